// SPDX-License-Identifier: MIT
// The combined view's chart: the curves of a timeline on one wall-clock axis, a value axis per
// unit (two units: left and right; more: one chart above the other), a legend naming each curve.
// Each curve's points are kept in a trend-chart line, whose block extremes let a repaint cost a
// few reads per pixel column whatever the number of points.
#pragma once

#include <QColor>
#include <QFrame>
#include <QPolygon>
#include <QRect>
#include <QString>
#include <QVector>

#include <map>
#include <memory>
#include <vector>

#include "chartmarks.h"
#include "timeline.h"

class ChartLine;
class QPainter;

class CombinedChart : public QFrame
{
    Q_OBJECT
public:
    explicit CombinedChart(QWidget* parent = nullptr);
    ~CombinedChart() override;

    // The curves shown; the chart follows the timeline's changes once told of them.
    void setTimeline(const watch::Timeline* timeline);
    // The timeline's curve changed from index from on (see Timeline::changed).
    void curveChanged(int id, size_t from);
    // The timeline lost curves, or got new ones.
    void curvesChanged();

    // A curve's alarm events and markers, drawn at their instants in the curve's plot and colour
    // while the curve is shown; replaces those it had.
    void setMarks(int id, const QVector<ChartMark>& marks);
    QVector<ChartMark> marksOf(int id) const;

    void setCurveVisible(int id, bool visible);
    bool isCurveVisible(int id) const;
    QColor colourOf(int id) const;

    // Draws the whole chart into a rectangle of a painter (the widget, an image, a printer).
    void render(QPainter& painter, const QRect& rect);

    // What the last render laid out, for tests and the window's status.
    struct Axis
    {
        QString unit;
        QRect plot;      // the plot the axis belongs to
        bool right = false;
        double lo = 0.0; // the values at the plot's bottom and top edges
        double hi = 0.0;
        QStringList labels;
        std::vector<int> curves;
    };
    const std::vector<Axis>& axes() const { return m_axes; }
    qint64 firstMs() const { return m_firstMs; }
    qint64 lastMs() const { return m_lastMs; }
    // Points the last render drew per curve (after the per-column reduction), by id.
    const std::map<int, int>& drawnPoints() const { return m_drawnPoints; }
    // Pixel x of an instant and y of a value on axis k, as the last render placed them.
    int xOf(qint64 ms) const;
    int yOf(size_t axis, double value) const;

    // Points stored for a curve (the timeline's readings, as the chart holds them).
    int pointCount(int id) const;

    // A time range instead of everything: it stays while new readings come. A drag to the right
    // and down over the plots zooms into the instants it spans; any other drag, or a click,
    // returns to the whole range.
    void zoomTo(qint64 fromMs, qint64 toMs);
    void resetZoom();
    bool isZoomed() const { return m_zoomed; }

    // The pointer's instant and every shown curve's latest reading at it, "name: value unit", then
    // the labels of the marks under it, "name: label", as the last render showed them; empty while
    // the pointer is not over a plot.
    QStringList indicatorTexts() const { return m_indicator; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    struct Line;
    Line* lineOf(int id);
    void sync(int id, size_t from);
    void layOut(const QRect& rect, const QFontMetrics& fm);
    // The curve's polylines, broken at overloads, at most a few points per pixel column.
    std::vector<QPolygon> polylines(const Line& line, const Axis& axis) const;
    qint64 instantAt(int x) const;
    void drawIndicator(QPainter& painter, const QFontMetrics& fm);

    const watch::Timeline* m_timeline = nullptr;
    std::map<int, std::unique_ptr<Line>> m_lines;
    std::map<int, QVector<ChartMark>> m_marks;
    std::vector<Axis> m_axes;
    qint64 m_firstMs = 0;
    qint64 m_lastMs = 0;
    QRect m_timeRect; // the plots' common horizontal extent
    QRect m_legend;
    std::map<int, int> m_drawnPoints;
    int m_nextColour = 0;

    bool m_zoomed = false;
    qint64 m_zoomFrom = 0;
    qint64 m_zoomTo = 0;
    bool m_selecting = false;
    QPoint m_selectionStart;
    QPoint m_selectionEnd;
    int m_pointerX = -1; // over a plot, -1 when not
    QStringList m_indicator;
};
