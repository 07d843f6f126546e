// SPDX-License-Identifier: MIT
// Marks on the trend chart: alarm events and the user's markers, each a vertical line at the
// reading it belongs to, drawn as a layer of its own over the curves.
#pragma once

#include <QColor>
#include <QString>
#include <QVector>

#include <functional>

#include "notes.h"

class DMMChart;
class QPainter;
class QRect;

struct ChartMark
{
    qint64 utcMs = 0;
    QColor colour;
    QString label; // a few words at the line's top
};

class ChartMarks
{
public:
    // Draws the marks on the chart from now on; the chart must outlive this object's use by it.
    void attach(DMMChart* chart);
    void setMarks(const QVector<ChartMark>& marks);
    const QVector<ChartMark>& marks() const { return m_marks; }

    // A mark belongs to the last reading at or before its time: the index of that point of the
    // chart's first line, -1 when the mark is older than every point.
    static int indexOf(const DMMChart& chart, qint64 utcMs);
    // The pixel column a mark is drawn at after the chart's last repaint, -1 when out of view.
    static int xOf(const DMMChart& chart, qint64 utcMs);

    static void draw(QPainter& painter, const DMMChart& chart, const QVector<ChartMark>& marks);
    // The one way a mark looks, on any chart: a dashed line across the plot at the column xOf
    // gives (-1 for out of view), its label at the top.
    static void draw(QPainter& painter, const QRect& plot, const QVector<ChartMark>& marks,
                     const std::function<int(qint64 utcMs)>& xOf);

    // A recording's alarm events and markers as marks of one colour, labelled as the trend chart
    // labels them: the rule of a fired alarm, "cleared", nothing for an acknowledgement, a marker's text.
    static QVector<ChartMark> marksOf(const journal::SessionNotes& notes, const QColor& colour);

private:
    QVector<ChartMark> m_marks;
    QVector<DMMChart*> m_charts;
};
