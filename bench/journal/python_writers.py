# The same rows as bench_journal_export writes, through Python's csv module and through
# xlsxwriter in constant-memory mode, with the same sheet names, header format and column
# widths; only the writing is timed, each into a new file. Run with Debian's python3 (it has
# xlsxwriter). Usage: python_writers.py N REPEATS [csv] [xlsx]
import csv, datetime, sys, tempfile, time, os
import xlsxwriter

n = int(sys.argv[1]) if len(sys.argv) > 1 else 1000000
repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 1
kinds = sys.argv[3:] or ['csv', 'xlsx']
base = datetime.datetime(2025, 12, 6, 6, 46, 40)
rows = []
for i in range(n):
    v = 1.2345 + (i % 100) * 0.0001
    t = base + datetime.timedelta(seconds=i)
    rows.append((i + 1, t, 'DCmV', '600', '%.4f' % v, 'mV', v / 1000))
iso = [(r[0], r[1].isoformat(timespec='milliseconds') + '+01:00') + r[2:] for r in rows]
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
        w.writerow(['No.', 'Date/Time', 'Function', 'Range', 'Value', 'Unit', 'Value in base unit'])
        w.writerows(iso)
    csv_s = time.perf_counter() - start
    return csv_s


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
        s.set_column(1, 1, 24)
        s.set_column(2, 2, 12)
        s.set_column(6, 6, 18)
        s.write_row(0, 0, ['No.', 'Date/Time', 'Function', 'Range', 'Value', 'Unit', 'Value in base unit'], bold)
        return s
    sheet = new_sheet()
    r = 1
    for row in rows:
        if r > 1048575:
            sheet = new_sheet()
            r = 1
        sheet.write_number(r, 0, row[0])
        sheet.write_datetime(r, 1, row[1], date)
        sheet.write_string(r, 2, row[2])
        sheet.write_string(r, 3, row[3])
        sheet.write_string(r, 4, row[4])
        sheet.write_string(r, 5, row[5])
        sheet.write_number(r, 6, row[6])
        r += 1
    book.close()
    x_s = time.perf_counter() - start
    return x_s

for name, writer in (('csv', write_csv), ('xlsx', write_xlsx)):
    if name not in kinds:
        continue
    times = sorted(writer() for _ in range(repeats))
    median = times[len(times) // 2]
    print('python %-5s %9d rows  median %8.3f s of %d (%s)  %10.0f rows/s'
          % (name, n, median, repeats, ' '.join('%.3f' % t for t in times), n / median))
    sys.stdout.flush()
