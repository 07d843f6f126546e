// SPDX-License-Identifier: MIT
#include "chartmarks.h"

#include "dmmchart.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QHash>
#include <QPainter>

void ChartMarks::attach(DMMChart* chart)
{
    m_charts.append(chart);
    chart->setOverlay([this, chart](QPainter& p) { draw(p, *chart, m_marks); });
}

void ChartMarks::setMarks(const QVector<ChartMark>& marks)
{
    m_marks = marks;
    for (DMMChart* c : qAsConst(m_charts))
        c->overlayChanged();
}

int ChartMarks::indexOf(const DMMChart& chart, qint64 utcMs)
{
    const int count = chart.lines().isEmpty() ? 0 : chart.lines().first()->pointCount();
    // The first point later than the mark; the one before it holds the mark.
    int lo = 0;
    int hi = count;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (chart.pointTime(mid).toMSecsSinceEpoch() <= utcMs)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo - 1;
}

int ChartMarks::xOf(const DMMChart& chart, qint64 utcMs)
{
    const int index = indexOf(chart, utcMs);
    return index < 0 ? -1 : chart.pointX(index);
}

void ChartMarks::draw(QPainter& p, const DMMChart& chart, const QVector<ChartMark>& marks)
{
    draw(p, chart.plotRect(), marks, [&chart](qint64 utcMs) { return xOf(chart, utcMs); });
}

void ChartMarks::draw(QPainter& p, const QRect& plot, const QVector<ChartMark>& marks,
                      const std::function<int(qint64)>& xOf)
{
    const QFontMetrics fm(p.font());
    QHash<int, int> labelsAt; // labels already at a column, stacked downwards
    for (const ChartMark& m : marks) {
        const int x = xOf(m.utcMs);
        if (x < 0)
            continue;
        p.setPen(QPen(m.colour, 1, Qt::DashLine));
        p.drawLine(x, plot.top(), x, plot.bottom());
        if (m.label.isEmpty())
            continue;
        const QString text = fm.elidedText(m.label, Qt::ElideRight, 120);
        const int row = labelsAt[x]++;
        const int w = fm.horizontalAdvance(text) + 4;
        const int left = x + 2 + w < plot.right() ? x + 2 : x - 2 - w;
        const QRect box(left, plot.top() + 1 + row * fm.height(), w, fm.height());
        p.fillRect(box, QColor(255, 255, 255, 200));
        p.setPen(m.colour);
        p.drawText(box, Qt::AlignCenter, text);
    }
}

QVector<ChartMark> ChartMarks::marksOf(const journal::SessionNotes& notes, const QColor& colour)
{
    QVector<ChartMark> marks;
    for (const journal::AlarmEvent& e : notes.events) {
        ChartMark m;
        m.utcMs = e.timeMs;
        m.colour = colour;
        if (e.kind == journal::AlarmEvent::Kind::Fired)
            m.label = e.rule;
        else if (e.kind == journal::AlarmEvent::Kind::Cleared)
            m.label = QCoreApplication::translate("ChartMarks", "cleared");
        marks << m;
    }
    for (const journal::Marker& k : notes.markers) {
        ChartMark m;
        m.utcMs = k.timeMs;
        m.colour = colour;
        m.label = k.text;
        marks << m;
    }
    return marks;
}
