# SPDX-License-Identifier: MIT
"""Writes the same cells as the record export with xlwt and prints the seconds it took.

usage: xlwt_write.py CELLS.json OUT.xls   (CELLS.json: {"header": [...], "rows": [[...], ...]}, the
table's texts)
Reading the input and parsing its numbers and dates are not timed (the export gets them as values
from the model too); building the sheet and saving it is.
"""
import datetime
import json
import sys
import time

import xlwt


def main():
    with open(sys.argv[1], encoding='utf-8') as f:
        cells = json.load(f)
    header, records = cells['header'], cells['rows']
    numbers = [int(rec[0]) for rec in records]
    dates = [datetime.datetime.strptime(rec[1], '%Y-%m-%d %H:%M:%S') for rec in records]
    start = time.perf_counter()
    book = xlwt.Workbook(encoding='utf-8')
    sheet = book.add_sheet('Sheet1')
    date_style = xlwt.easyxf(num_format_str='yyyy-MM-dd hh:mm:ss')
    text_style = xlwt.easyxf(num_format_str='@')
    for c, title in enumerate(header):
        sheet.write(0, c, title)
    for r, (rec, number, date) in enumerate(zip(records, numbers, dates), start=1):
        sheet.write(r, 0, number)
        sheet.write(r, 1, date, date_style)
        for c in range(2, 6):
            sheet.write(r, c, rec[c], text_style)
    book.save(sys.argv[2])
    print('%.6f' % (time.perf_counter() - start))


if __name__ == '__main__':
    main()
