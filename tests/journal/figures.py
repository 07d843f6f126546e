# SPDX-License-Identifier: MIT
"""A session's figures per base unit, computed here from its CSV export, independently of the
program: two-pass mean and standard deviation over math.fsum, trapezoids between consecutive
valid readings of one unit. With a workbook as well, its Statistics and Events sheets as read by
openpyxl. Prints one JSON object: {"csv": {unit: figures}, "events": [...], "xlsx": {...}, "sheet": [...]}."""

import csv
import datetime
import json
import math
import sys


def millis(when):
    return round(when.timestamp() * 1000)


def from_csv(path):
    units, order = {}, []
    events = []
    with open(path, newline='', encoding='utf-8-sig') as f:
        rows = csv.reader(f)
        header = next(rows)
        at, base, unit_col = header.index('Date/Time'), header.index('Value in base unit'), header.index('Base unit')
        over, event = header.index('Overload'), header.index('Event')
        last_unit, last = None, None  # the previous reading's unit, and (ms, value) when it was valid
        for row in rows:
            ms = millis(datetime.datetime.fromisoformat(row[at]))
            unit = row[unit_col]
            u = units.setdefault(unit, {'values': [], 'count': 0, 'overloads': 0, 'nonNumbers': 0,
                                         'integral': [], 'min': None, 'max': None})
            if row[event]:
                events.append([int(row[0]), row[event]])
            if unit != last_unit:
                last = None
            last_unit = unit
            if row[over] != '0':
                u['overloads'] += 1
                last = None
                continue
            if row[base] == '':
                u['nonNumbers'] += 1
                last = None
                continue
            x = float(row[base])
            u['values'].append(x)
            if u['min'] is None or x < u['min'][0]:
                u['min'] = (x, ms)
            if u['max'] is None or x > u['max'][0]:
                u['max'] = (x, ms)
            if last is not None and ms > last[0]:
                u['integral'].append((ms - last[0]) / 3600000.0 * (last[1] + x) / 2.0)
            last = (ms, x)
    out = {}
    for unit, u in units.items():
        xs, n = u['values'], len(u['values'])
        figures = {'count': n, 'overloads': u['overloads'], 'nonNumbers': u['nonNumbers']}
        if n:
            mean = math.fsum(xs) / n
            figures.update(minimum=u['min'][0], minimumMs=u['min'][1], maximum=u['max'][0], maximumMs=u['max'][1],
                           mean=mean, sd=math.sqrt(math.fsum((x - mean) ** 2 for x in xs) / (n - 1)) if n > 1 else 0.0,
                           integral=math.fsum(u['integral']))
        out[unit] = figures
    return out, events


def sheet_ms(when, offset):
    sign = -1 if offset[0] == '-' else 1
    seconds = sign * (int(offset[1:3]) * 3600 + int(offset[4:6]) * 60)
    return round((when.replace(tzinfo=datetime.timezone.utc).timestamp() - seconds) * 1000)


def from_xlsx(path):
    import openpyxl
    book = openpyxl.load_workbook(path, read_only=True)
    rows = list(book['Statistics'].iter_rows(values_only=True))
    titles = list(rows[0])
    figures = {}
    for row in rows[1:]:
        cell = dict(zip(titles, row))
        f = {'count': int(cell['Count']), 'overloads': int(cell['Overloads']), 'nonNumbers': int(cell['Non-numbers'])}
        if f['count']:
            f.update(minimum=cell['Minimum'], maximum=cell['Maximum'], mean=cell['Mean'], sd=cell['Standard deviation'],
                     minimumMs=sheet_ms(cell['Minimum time'], cell['Minimum UTC offset']),
                     maximumMs=sheet_ms(cell['Maximum time'], cell['Maximum UTC offset']))
            if cell['Integral'] is not None:
                f['integral'] = cell['Integral']
                f['integralUnit'] = cell['Integral unit']
        figures[cell['Base unit'] or ''] = f
    events = []
    rows = list(book['Events'].iter_rows(values_only=True))
    for row in rows[1:]:
        when, offset, kind, text, value, unit = row
        events.append([sheet_ms(when, offset), offset, kind, text, value, unit])
    return figures, events, [list(r) for r in [rows[0]]]


result = {}
result['csv'], result['events'] = from_csv(sys.argv[1])
if len(sys.argv) > 2:
    result['xlsx'], result['sheet'], result['sheetTitles'] = from_xlsx(sys.argv[2])
print(json.dumps(result))
