# SPDX-License-Identifier: MIT
"""Reads an .xls file with xlrd and prints what a test needs to know about it as JSON.

usage: readxls.py FILE [ROW ...]   (with rows given, only the cells of those rows are listed)
"""
import json
import struct
import sys

import xlrd
from xlrd import compdoc


def sst_layout(data):
    """Record types that follow the SST record up to the next other record."""
    doc = compdoc.CompDoc(data, logfile=open('/dev/null', 'w'))
    mem, base, size = doc.locate_named_stream('Workbook')
    pos, end = base, base + size
    continues, in_sst = 0, False
    while pos + 4 <= end:
        rtype, length = struct.unpack('<HH', mem[pos:pos + 4])
        if rtype == 0x00FC:
            in_sst = True
        elif in_sst and rtype == 0x003C:
            continues += 1
        elif in_sst:
            break
        pos += 4 + length
    return continues


def main():
    path = sys.argv[1]
    rows = {int(r) for r in sys.argv[2:]}
    book = xlrd.open_workbook(path, formatting_info=True)
    out = {'datemode': book.datemode, 'sheets': []}
    for sheet in book.sheets():
        cells = []
        for r in (sorted(rows) if rows else range(sheet.nrows)):
            if r >= sheet.nrows:
                continue
            for c in range(sheet.ncols):
                cell = sheet.cell(r, c)
                if cell.ctype in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK):
                    continue
                fmt = book.format_map[book.xf_list[cell.xf_index].format_key].format_str
                item = {'r': r, 'c': c, 'type': xlrd.sheet.ctype_text[cell.ctype],
                        'format': fmt, 'value': cell.value}
                if cell.ctype == xlrd.XL_CELL_DATE:
                    item['date'] = list(xlrd.xldate_as_tuple(cell.value, book.datemode))
                cells.append(item)
        out['sheets'].append({
            'name': sheet.name, 'nrows': sheet.nrows, 'ncols': sheet.ncols, 'cells': cells,
            'widths': {str(c): info.width for c, info in sheet.colinfo_map.items()},
        })
    with open(path, 'rb') as f:
        out['sst_continues'] = sst_layout(f.read())
    json.dump(out, sys.stdout)


if __name__ == '__main__':
    main()
