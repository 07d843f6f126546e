// SPDX-License-Identifier: MIT
// Helpers shared by the chart tests: filling a chart and driving it with synthetic mouse events.
#pragma once

#include <QApplication>
#include <QDateTime>
#include <QImage>
#include <QMouseEvent>
#include <QVector>

#include "dmmchart.h"

namespace chartfixture {

// Margins are the chart's defaults (left 60, right 20, top 40, bottom 40).
inline void setPlotSize(DMMChart& chart, int plotWidth, int plotHeight)
{
    chart.resize(plotWidth + 80, plotHeight + 80);
}

inline QDateTime start()
{
    return QDateTime(QDate(2026, 3, 7), QTime(9, 0, 0));
}

inline ChartPoint* point(double value, int second)
{
    const QDateTime t = start().addSecs(second);
    return new ChartPoint(value, t, QString("%1: DCV %2 V").arg(t.toString("yyyy-MM-dd hh:mm:ss")).arg(value));
}

inline void fill(DMMChart& chart, const QVector<double>& values, int firstSecond = 0)
{
    for (int i = 0; i < values.size(); ++i)
        chart.addPoint(point(values.at(i), firstSecond + i));
}

// Runs a paint, rebuilding whatever is stale, and returns what the widget shows.
inline QImage render(DMMChart& chart)
{
    return chart.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

inline void mouse(QWidget& w, QEvent::Type type, QPoint pos, Qt::MouseButton button = Qt::NoButton,
                  Qt::MouseButtons buttons = Qt::NoButton)
{
    QMouseEvent event(type, QPointF(pos), w.mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&w, &event);
}

inline void move(QWidget& w, QPoint pos, Qt::MouseButtons buttons = Qt::NoButton)
{
    mouse(w, QEvent::MouseMove, pos, Qt::NoButton, buttons);
}

// A left-button drag from a to b, in widget coordinates.
inline void drag(QWidget& w, QPoint a, QPoint b)
{
    mouse(w, QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton);
    move(w, b, Qt::LeftButton);
    mouse(w, QEvent::MouseButtonRelease, b, Qt::LeftButton, Qt::NoButton);
}

// Pixels of one colour in a rectangle of the image.
inline int countColour(const QImage& image, const QRect& area, QRgb colour)
{
    int n = 0;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += (image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF) ? 1 : 0;
    return n;
}

const QRgb orange = qRgb(250, 150, 0);
const QRgb indicatorBlue = qRgb(0, 100, 250);
const QRgb black = qRgb(0, 0, 0);

} // namespace chartfixture
