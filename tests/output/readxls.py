# SPDX-License-Identifier: MIT
"""Reads an .xls workbook with xlrd and prints its first sheet as JSON.

usage: readxls.py FILE [FIRST_ROW]   (rows before FIRST_ROW, counted from 0, are left out)
"""
import json
import sys

import xlrd


def main():
    path = sys.argv[1]
    first = int(sys.argv[2]) if len(sys.argv) > 2 else 0
    book = xlrd.open_workbook(path, formatting_info=True)
    sheet = book.sheet_by_index(0)
    cells = []
    for r in range(first, sheet.nrows):
        for c in range(sheet.ncols):
            cell = sheet.cell(r, c)
            if cell.ctype in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK):
                continue
            fmt = book.format_map[book.xf_list[cell.xf_index].format_key].format_str
            item = {'r': r, 'c': c, 'type': xlrd.sheet.ctype_text[cell.ctype],
                    'format': fmt, 'value': cell.value}
            if cell.ctype == xlrd.XL_CELL_DATE:
                item['date'] = '%04d-%02d-%02d %02d:%02d:%02d' % xlrd.xldate_as_tuple(
                    cell.value, book.datemode)
            cells.append(item)
    json.dump({'sheets': book.nsheets, 'nrows': sheet.nrows, 'ncols': sheet.ncols,
               'cells': cells}, sys.stdout)


if __name__ == '__main__':
    main()
