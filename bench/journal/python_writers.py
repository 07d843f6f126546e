# The same rows as bench_journal_export writes, through Python's csv module and through
# xlsxwriter in constant-memory mode; only the writing is timed. Run with Debian's python3.
import csv, datetime, sys, tempfile, time, os
import xlsxwriter

n = int(sys.argv[1]) if len(sys.argv) > 1 else 1000000
base = datetime.datetime(2025, 12, 6, 6, 46, 40)
rows = []
for i in range(n):
    v = 1.2345 + (i % 100) * 0.0001
    t = base + datetime.timedelta(seconds=i)
    rows.append((i + 1, t, 'DCmV', '600', '%.4f' % v, 'mV', v / 1000))
iso = [(r[0], r[1].isoformat(timespec='milliseconds') + '+01:00') + r[2:] for r in rows]
out = tempfile.mkdtemp()

start = time.perf_counter()
with open(os.path.join(out, 'p.csv'), 'w', newline='', encoding='utf-8-sig') as f:
    w = csv.writer(f)
    w.writerow(['No.', 'Date/Time', 'Function', 'Range', 'Value', 'Unit', 'Value in base unit'])
    w.writerows(iso)
csv_s = time.perf_counter() - start
print('python csv   %9d rows %8.3f s %10.0f rows/s' % (n, csv_s, n / csv_s))

start = time.perf_counter()
book = xlsxwriter.Workbook(os.path.join(out, 'p.xlsx'), {'constant_memory': True})
date = book.add_format({'num_format': 'yyyy-mm-dd hh:mm:ss.000'})
sheet = book.add_worksheet('Readings')
sheet.write_row(0, 0, ['No.', 'Date/Time', 'Function', 'Range', 'Value', 'Unit', 'Value in base unit'])
r = 1
for row in rows:
    if r > 1048575:
        sheet = book.add_worksheet()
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
print('python xlsx  %9d rows %8.3f s %10.0f rows/s' % (n, x_s, n / x_s))
