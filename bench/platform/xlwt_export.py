# SPDX-License-Identifier: MIT
"""Writes the export's cells with xlwt, for comparison; prints the seconds the writing took.

usage: xlwt_export.py ROWS FILE
"""
import datetime
import sys
import time

import xlwt


def main():
    rows, path = int(sys.argv[1]), sys.argv[2]
    start = datetime.datetime(2026, 12, 18, 8, 0, 0)
    data = [(r + 1, start + datetime.timedelta(seconds=r), 'DC V', '20V',
             '%.3f' % (1.234 + r * 0.001), 'V') for r in range(rows)]
    titles = ['No.', 'Date/Time', 'Function', 'Range', 'Value', 'Unit']

    began = time.perf_counter()
    book = xlwt.Workbook(encoding='utf-8')
    sheet = book.add_sheet('Sheet1')
    date_style = xlwt.easyxf(num_format_str='yyyy-MM-dd hh:mm:ss')
    text_style = xlwt.easyxf(num_format_str='@')
    for c, title in enumerate(titles):
        sheet.write(0, c, title)
    for r, row in enumerate(data, start=1):
        sheet.write(r, 0, row[0])
        sheet.write(r, 1, row[1], date_style)
        for c in range(2, 6):
            sheet.write(r, c, row[c], text_style)
    for c, width in enumerate([5, 19, 8, 5, 6, 4]):
        sheet.col(c).width = width * 256 + 184
    book.save(path)
    print('%.6f' % (time.perf_counter() - began))


if __name__ == '__main__':
    main()
