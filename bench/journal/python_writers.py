# SPDX-License-Identifier: MIT
# The rows bench_journal_export exported, through Python's csv module and through xlsxwriter in
# constant-memory mode, with the same sheet names and header format; the rows are read from the
# export's CSV and typed by the exported fields' types (not timed), only the writing is timed,
# each into a new file. Run with Debian's python3 (it has xlsxwriter).
# Usage: python_writers.py ROWS.csv TYPES REPEATS [csv] [xlsx]   (TYPES: one a column, comma-separated)
import csv, datetime, sys, tempfile, time, os
import xlsxwriter

source = sys.argv[1]
types = sys.argv[2].split(',')
repeats = int(sys.argv[3]) if len(sys.argv) > 3 else 1
kinds = sys.argv[4:] or ['csv', 'xlsx']


def typed(kind, text):
    if kind == 'integer':
        return int(text)
    if kind == 'number':
        return float(text) if text else None
    if kind == 'flag':
        return text == '1'
    if kind == 'time':
        # a spreadsheet date is the clock's time, without the offset
        return datetime.datetime.fromisoformat(text).replace(tzinfo=None)
    return text


with open(source, newline='', encoding='utf-8-sig') as f:
    reader = csv.reader(f)
    header = next(reader)
    texts = list(reader)
rows = [[typed(k, t) for k, t in zip(types, row)] for row in texts]
n = len(rows)
out = tempfile.mkdtemp()


def fresh(name):
    path = os.path.join(out, name)
    if os.path.exists(path):
        os.remove(path)
    return path


def write_csv():
    path = fresh('p.csv')
    start = time.perf_counter()
    with open(path, 'w', newline='', encoding='utf-8-sig') as f:
        w = csv.writer(f)
        w.writerow(header)
        w.writerows(texts)
    return time.perf_counter() - start


def write_xlsx():
    path = fresh('p.xlsx')
    start = time.perf_counter()
    book = xlsxwriter.Workbook(path, {'constant_memory': True})
    date = book.add_format({'num_format': 'yyyy-mm-dd hh:mm:ss.000'})
    bold = book.add_format({'bold': True})
    sheets = 0

    def new_sheet():
        nonlocal sheets
        sheets += 1
        s = book.add_worksheet('Readings' if sheets == 1 else 'Readings %d' % sheets)
        s.write_row(0, 0, header, bold)
        return s
    sheet = new_sheet()
    r = 1
    for row in rows:
        if r > 1048575:
            sheet = new_sheet()
            r = 1
        for c, (kind, v) in enumerate(zip(types, row)):
            if kind == 'time':
                sheet.write_datetime(r, c, v, date)
            elif kind == 'flag':
                sheet.write_boolean(r, c, v)
            elif kind in ('integer', 'number'):
                if v is not None:
                    sheet.write_number(r, c, v)
            elif v:
                sheet.write_string(r, c, v)
        r += 1
    book.close()
    return time.perf_counter() - start


for name, writer in (('csv', write_csv), ('xlsx', write_xlsx)):
    if name not in kinds:
        continue
    times = sorted(writer() for _ in range(repeats))
    median = times[len(times) // 2]
    print('python %-5s %9d rows  median %8.3f s of %d (%s)  %10.0f rows/s'
          % (name, n, median, repeats, ' '.join('%.3f' % t for t in times), n / median))
    sys.stdout.flush()
