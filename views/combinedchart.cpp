// SPDX-License-Identifier: MIT
#include "combinedchart.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "chartline.h"
#include "chartpoint.h"
#include "dmmchart.h"
#include "modetable.h"
#include "readingrecord.h"

namespace {

// The trend chart's own curve colour first.
const QColor curveColours[] = {QColor(250, 150, 0), QColor(0, 100, 250), QColor(0, 160, 60),  QColor(220, 30, 30),
                          QColor(140, 60, 200), QColor(120, 80, 20), QColor(0, 150, 160), QColor(200, 0, 150)};

// Time label steps, in milliseconds.
const qint64 timeSteps[] = {1,       2,       5,        10,       20,       50,       100,      200,
                            500,     1000,    2000,     5000,     10000,    15000,    30000,    60000,
                            120000,  300000,  600000,   900000,   1800000,  3600000,  7200000,  10800000,
                            21600000, 43200000, 86400000, 172800000, 604800000, 2592000000LL};

int clampInt(double v)
{
    if (!(v > -1e6))
        return -1000000;
    if (v > 1e6)
        return 1000000;
    return int(std::floor(v));
}

// Counts the decimals a step needs by trying powers of ten until the product is whole: 0.05 gives
// 0.05, 0.5, then 5, so 2. The tolerance absorbs binary rounding, and the count ends at 9.
int decimalsOf(double step)
{
    int d = 0;
    while (d < 9 && std::fabs(step * std::pow(10.0, d) - std::round(step * std::pow(10.0, d))) > 1e-6)
        ++d;
    return d;
}

} // namespace

// A curve's drawing state. Point i of the line and times[i] come from the same sample i of the
// timeline, so the two must grow and be cleared together; sync() does both.
struct CombinedChart::Line
{
    explicit Line(const QColor& c) : colour(c), line(nullptr, c) {}
    QColor colour;
    bool visible = true;
    ChartLine line;        // the values, with the block extremes a repaint reads
    QVector<qint64> times; // each point's instant
};

CombinedChart::CombinedChart(QWidget* parent) : QFrame(parent)
{
    // render() fills the whole rectangle itself, so Qt need not erase the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Move events must come without a button held, as the indicator follows the bare pointer.
    setMouseTracking(true);
    setMinimumSize(320, 200);
}

// Defined here, where Line is complete: the header only declares it, and the map's unique_ptr
// needs the full type to delete it.
CombinedChart::~CombinedChart() = default;

// The timeline is kept as a bare pointer and read at every repaint, so it must stay alive until
// another one, or null, is set. The lines are dropped first because an id of the new timeline may
// equal an old one, whose points would otherwise stay.
void CombinedChart::setTimeline(const watch::Timeline* timeline)
{
    m_timeline = timeline;
    m_lines.clear();
    curvesChanged();
}

CombinedChart::Line* CombinedChart::lineOf(int id)
{
    auto it = m_lines.find(id);
    return it == m_lines.end() ? nullptr : it->second.get();
}

// Brings a line up to its curve's samples. With 100 points stored and 103 samples, a change from
// index 100 appends three points, while a change from index 40 clears the line and adds all 103.
// The layout and drawing search the times by halves, so the samples must come in ascending order
// of time.
void CombinedChart::sync(int id, size_t from)
{
    Line* l = lineOf(id);
    const watch::Curve* c = m_timeline ? m_timeline->curve(id) : nullptr;
    if (!l || !c)
        return;
    // Readings that went in before the end: the line is built again.
    if (from < size_t(l->times.size()) || c->samples.size() < size_t(l->times.size())) {
        l->line.clearPoints();
        l->times.clear();
    }
    for (size_t i = size_t(l->times.size()); i < c->samples.size(); ++i) {
        const watch::Sample& s = c->samples[i];
        // An overload goes in as NaN rather than being left out: the indexes stay those of the
        // samples, and polylines() breaks the curve there.
        l->line.addPoint(new ChartPoint(s.valid ? s.value : std::numeric_limits<double>::quiet_NaN(),
                                        QDateTime::fromMSecsSinceEpoch(s.utcMs, Qt::UTC), QVariant()));
        l->times.append(s.utcMs);
    }
}

void CombinedChart::curveChanged(int id, size_t from)
{
    // A curve not seen before gets its line, with all its samples, from curvesChanged(), so there
    // is nothing left to sync.
    if (!lineOf(id)) {
        curvesChanged();
        return;
    }
    sync(id, from);
    update();
}

// Matches the lines to the timeline's ids. Curves that stay keep their line, colour and
// visibility, and their points are not synced here; that is left to curveChanged().
void CombinedChart::curvesChanged()
{
    const std::vector<int> ids = m_timeline ? m_timeline->ids() : std::vector<int>();
    for (auto it = m_lines.begin(); it != m_lines.end();) {
        if (std::find(ids.begin(), ids.end(), it->first) == ids.end()) {
            // The marks go first, while the iterator still gives the id; they would otherwise show
            // on a later curve with the same id.
            m_marks.erase(it->first);
            it = m_lines.erase(it);
        } else {
            ++it;
        }
    }
    for (int id : ids) {
        if (!lineOf(id)) {
            // The colour counter only goes up, so removing a curve does not recolour the others.
            // After the eighth colour the list starts again: the ninth curve gets the first one.
            m_lines[id] = std::make_unique<Line>(curveColours[m_nextColour++ % int(sizeof curveColours / sizeof curveColours[0])]);
            sync(id, 0);
        }
    }
    update();
}

void CombinedChart::setMarks(int id, const QVector<ChartMark>& marks)
{
    // Marks for an id without a line are dropped, so the curve must be known to the chart before
    // its marks are set.
    if (!lineOf(id))
        return;
    if (marks.isEmpty())
        m_marks.erase(id);
    else
        m_marks[id] = marks;
    update();
}

QVector<ChartMark> CombinedChart::marksOf(int id) const
{
    auto it = m_marks.find(id);
    return it == m_marks.end() ? QVector<ChartMark>() : it->second;
}

// A hidden curve keeps its points and goes on being synced. The next layout leaves it out, so it
// no longer counts for the axes, the legend or the whole time range.
void CombinedChart::setCurveVisible(int id, bool visible)
{
    if (Line* l = lineOf(id)) {
        l->visible = visible;
        update();
    }
}

bool CombinedChart::isCurveVisible(int id) const
{
    auto it = m_lines.find(id);
    return it != m_lines.end() && it->second->visible;
}

QColor CombinedChart::colourOf(int id) const
{
    auto it = m_lines.find(id);
    // An unknown id gives an invalid QColor.
    return it == m_lines.end() ? QColor() : it->second->colour;
}

int CombinedChart::pointCount(int id) const
{
    auto it = m_lines.find(id);
    return it == m_lines.end() ? 0 : it->second->line.pointCount();
}

// Maps the first instant to the left column and the last to the right one. With a range of 0 to
// 1000 ms, a left edge of 50 and a width of 101, 500 ms falls on column 100. An instant out of
// range gives a column outside the plot, not -1.
int CombinedChart::xOf(qint64 ms) const
{
    const double span = double(std::max<qint64>(1, m_lastMs - m_firstMs));
    return m_timeRect.left() + clampInt(double(ms - m_firstMs) * (m_timeRect.width() - 1) / span);
}

// Pixel rows grow downwards, so the offset is taken from the bottom: with lo 0, hi 10, a height of
// 100 and the bottom at 199, the value 5 lies at 149. The index is not checked, and layOut() keeps
// hi above lo so that the division holds.
int CombinedChart::yOf(size_t axis, double value) const
{
    const Axis& a = m_axes[axis];
    return a.plot.bottom() - clampInt((value - a.lo) * a.plot.height() / (a.hi - a.lo));
}

// Works out the axes, the time range, the legend's height and the plots. render() calls it before
// it draws, as xOf(), yOf(), polylines() and instantAt() read what it leaves in the members.
void CombinedChart::layOut(const QRect& rect, const QFontMetrics& fm)
{
    m_axes.clear();
    // One axis per unit, in the order the curves came.
    const std::vector<int> ids = m_timeline ? m_timeline->ids() : std::vector<int>();
    bool any = false;
    m_firstMs = 0;
    m_lastMs = 0;
    for (int id : ids) {
        const Line* l = lineOf(id);
        const watch::Curve* c = m_timeline->curve(id);
        if (!l || !c || !l->visible)
            continue;
        auto axis = std::find_if(m_axes.begin(), m_axes.end(), [c](const Axis& a) { return a.unit == c->unit; });
        if (axis == m_axes.end()) {
            m_axes.push_back(Axis());
            m_axes.back().unit = c->unit;
            axis = m_axes.end() - 1;
        }
        // A curve without readings still joins its axis, so it has its place in the legend, but it
        // must not touch the time range.
        axis->curves.push_back(id);
        if (l->times.isEmpty())
            continue;
        // The times ascend, so the first and last are the curve's extremes. The flag is needed
        // because the initial 0 would otherwise count as an instant and stretch the range back to
        // 1970.
        m_firstMs = any ? std::min(m_firstMs, l->times.front()) : l->times.front();
        m_lastMs = any ? std::max(m_lastMs, l->times.back()) : l->times.back();
        any = true;
    }
    if (m_zoomed) {
        m_firstMs = m_zoomFrom;
        m_lastMs = m_zoomTo;
    }
    // A single instant, or no reading at all, is widened to one second, so that the divisions by
    // the span hold and the lone reading sits in the middle.
    if (m_lastMs == m_firstMs) {
        m_firstMs -= 500;
        m_lastMs += 500;
    }

    // The legend: each curve's name in its colour, wrapped into rows.
    const int h = fm.height();
    int x = rect.left() + 8, rows = 1;
    for (const Axis& a : m_axes) {
        for (int id : a.curves) {
            const int w = 16 + fm.horizontalAdvance(m_timeline->curve(id)->name) + 16;
            // Widths and wrapping must match the legend loop in render(), since the rows counted
            // here reserve its height. A name too wide for the rectangle stays on the row it
            // starts, without an empty row before it.
            if (x + w > rect.right() && x > rect.left() + 8) {
                ++rows;
                x = rect.left() + 8;
            }
            x += w;
        }
    }
    m_legend = QRect(rect.left(), rect.top(), rect.width(), rows * (h + 4) + 6);

    const bool stacked = m_axes.size() > 2;
    // Room for a wide value label, the turned unit title and the tick marks; the right side gets
    // the same only when it carries the second axis.
    const int left = rect.left() + fm.horizontalAdvance(QStringLiteral("-000.000")) + h + 14;
    const int right = rect.right() - (m_axes.size() == 2 ? fm.horizontalAdvance(QStringLiteral("-000.000")) + h + 14 : 20);
    const int top = m_legend.bottom() + 10;
    const int bottom = rect.bottom() - 2 * h - 12;
    // In a very small rectangle the plots keep at least two columns and two rows, so width - 1
    // never becomes zero.
    m_timeRect = QRect(QPoint(left, top), QPoint(std::max(left + 1, right), std::max(top + 1, bottom)));
    const int count = std::max<int>(1, int(m_axes.size()));
    const int gap = stacked ? h : 0;
    // Stacked plots share the height left after the gaps: three plots in 340 pixels with gaps of
    // 20 get 100 each, starting 120 apart.
    const int each = stacked ? (m_timeRect.height() - gap * (count - 1)) / count : m_timeRect.height();
    for (size_t k = 0; k < m_axes.size(); ++k) {
        Axis& a = m_axes[k];
        a.right = !stacked && k == 1;
        const int plotTop = stacked ? top + int(k) * (each + gap) : top;
        a.plot = QRect(m_timeRect.left(), plotTop, m_timeRect.width(), std::max(1, each));

        bool found = false;
        for (int id : a.curves) {
            Line* l = lineOf(id);
            // The readings within the time range.
            const qint64* t = l->times.constData();
            // Both ends count: for times 10, 20, 30 and a range of 15 to 30, first is 1 and last
            // is 2. Without a reading in range, first ends up above last.
            const int first = int(std::lower_bound(t, t + l->times.size(), m_firstMs) - t);
            const int last = int(std::upper_bound(t, t + l->times.size(), m_lastMs) - t) - 1;
            if (first > last)
                continue;
            // The value axis fits only the readings in the time range, so zooming in time rescales
            // it too. lineMin() and lineMax() are read right after this call, as they belong to
            // the range it was given.
            l->line.computeExtremes(first, last);
            const double lo = l->line.lineMin(), hi = l->line.lineMax();
            if (!std::isfinite(lo) || !std::isfinite(hi))
                continue;
            a.lo = found ? std::min(a.lo, lo) : lo;
            a.hi = found ? std::max(a.hi, hi) : hi;
            found = true;
        }
        if (!found) { // nothing but overloads, or no reading in the time range
            a.lo = -1.0;
            a.hi = 1.0;
        }
        // Five percent of the span, but at least five percent of the upper value, so a flat curve
        // gets some height: a constant 5 is shown from 4.75 to 5.25. The tiny floor keeps hi above
        // lo when all values are zero.
        const double pad = std::max(std::fabs(a.hi - a.lo) * 0.05, std::max(std::fabs(a.hi), 1e-12) * 0.05);
        a.lo -= pad;
        a.hi += pad;
    }
}

std::vector<QPolygon> CombinedChart::polylines(const Line& l, const Axis& axis) const
{
    std::vector<QPolygon> out;
    const int n = l.line.pointCount();
    if (n == 0)
        return out;
    const ChartLine& v = l.line;
    const qint64* t = l.times.constData();
    const int L = m_timeRect.left();
    // The last instant in the plot's last column.
    const double scale = double(m_timeRect.width() - 1) / double(std::max<qint64>(1, m_lastMs - m_firstMs));
    const int bottom = axis.plot.bottom();
    const double yScale = axis.plot.height() / (axis.hi - axis.lo);
    const double lo0 = axis.lo;
    auto column = [&](int i) { return clampInt(double(t[i] - m_firstMs) * scale); };
    auto row = [&](double value) { return bottom - clampInt((value - lo0) * yScale); };

    QPolygon current;
    auto flush = [&] {
        if (current.size() == 1)
            current.append(current.first()); // a lone reading between overloads shows as a dot
        if (!current.isEmpty())
            out.push_back(current);
        current = QPolygon();
    };
    auto put = [&](int x, double value) {
        // Only NaN differs from itself: an overload ends the current polyline, and the next
        // reading starts another.
        if (value != value) {
            flush();
            return;
        }
        const QPoint p(L + x, row(value));
        // Successive readings on the same pixel add one point.
        if (current.isEmpty() || current.last() != p)
            current.append(p);
    };

    // From the last reading before the range to the first after it: the curve runs on to the edges.
    int k = std::max(0, int(std::lower_bound(t, t + n, m_firstMs) - t) - 1);
    // With times 10, 20, 30, 40 and a range of 22 to 28, k is 1 and end is 3: no reading lies in
    // range, yet the line from 20 to 30 still crosses the plot.
    const int end = std::min(n, int(std::upper_bound(t, t + n, m_lastMs) - t) + 1);
    while (k < end) {
        const int c = column(k);
        // The readings of this pixel column: the first index past it by a binary search.
        const double limit = double(c + 1);
        // The search starts at k + 1, so e is always past k and the loop moves on even if the
        // column holds one reading.
        const int e = int(std::lower_bound(t + k + 1, t + end, limit,
                                           [&](qint64 ms, double lim) { return double(ms - m_firstMs) * scale < lim; })
                          - t);
        double lo = 0.0, hi = 0.0;
        // Between its first and last reading, a column draws the span of the rest.
        if (e - k > 4 && l.line.valueRange(k + 1, e - 2, lo, hi)) {
            put(c, v.value(k));
            // All four points share one column: the first reading, the two extremes and the last,
            // so a thousand readings cost four points. The extremes are ordered along the curve's
            // direction, high before low when it falls. Up to four readings, or a column for which
            // valueRange() gives no span, are put one by one.
            const bool falling = v.value(e - 1) < v.value(k);
            put(c, falling ? hi : lo);
            put(c, falling ? lo : hi);
            put(c, v.value(e - 1));
        } else {
            for (int i = k; i < e; ++i)
                put(c, v.value(i));
        }
        k = e;
    }
    flush();
    return out;
}

void CombinedChart::render(QPainter& p, const QRect& rect)
{
    p.save();
    p.fillRect(rect, Qt::white);
    p.setPen(Qt::black);
    const QFontMetrics fm = p.fontMetrics();
    const int h = fm.height();
    layOut(rect, fm);
    // Curves hidden since the last render must not keep their old counts.
    m_drawnPoints.clear();

    // Legend.
    {
        int x = rect.left() + 8, y = rect.top() + 4;
        for (const Axis& a : m_axes) {
            for (int id : a.curves) {
                const QString name = m_timeline->curve(id)->name;
                const int w = 16 + fm.horizontalAdvance(name) + 16;
                if (x + w > rect.right() && x > rect.left() + 8) {
                    x = rect.left() + 8;
                    y += h + 4;
                }
                p.fillRect(QRect(x, y + h / 2 - 2, 12, 4), lineOf(id)->colour);
                p.drawText(QRect(x + 16, y, w - 16, h), Qt::AlignLeft | Qt::AlignVCenter, name);
                x += w;
            }
        }
    }

    QPen dotted(Qt::gray, 1, Qt::DotLine);
    // Value axes with their labels and grid.
    for (size_t k = 0; k < m_axes.size(); ++k) {
        Axis& a = m_axes[k];
        const QRect& r = a.plot;
        double factor = 1.0;
        QString prefix;
        // The factor turns values in the axis's unit into the labels' prefixed unit. With a factor
        // of 1000, 0.012 is labelled 12, so positions have to be divided by it again before yOf().
        scaleToPrefix(std::max(std::fabs(a.lo), std::fabs(a.hi)), factor, prefix);
        prefix = prefix.trimmed();
        const double pixelsPerUnit = r.height() / ((a.hi - a.lo) * factor);
        const double step = DMMChart::fractionalStep(pixelsPerUnit, 30);
        const int decimals = decimalsOf(step);
        const int axisX = a.right ? r.right() + 1 : r.left() - 1;
        p.setPen(Qt::black);
        p.drawLine(axisX, r.top(), axisX, r.bottom());
        a.labels.clear();
        // Each line is a whole multiple of the step rather than a running sum, so rounding errors
        // don't add up. For -0.5 to 10.5 and a step of 2 the lines are 0, 2, up to 10. The small
        // allowance keeps a line that falls just on the upper edge.
        for (double s = std::ceil(a.lo * factor / step); s * step <= a.hi * factor + 1e-9 * step; s += 1.0) {
            const double value = s * step;
            const int y = yOf(k, value / factor);
            // Rounding up a small negative start gives minus zero, which would be labelled "-0".
            const QString text = QString::number(value == 0.0 ? 0.0 : value, 'f', decimals);
            a.labels << text;
            p.setPen(dotted);
            p.drawLine(r.left(), y, r.right(), y);
            p.setPen(Qt::black);
            p.drawLine(axisX, y, a.right ? axisX + 4 : axisX - 4, y);
            const int tw = fm.horizontalAdvance(text);
            p.drawText(QRect(a.right ? axisX + 6 : axisX - 6 - tw, y - h / 2, tw, h), Qt::AlignCenter, text);
        }
        // The unit, reading upwards beside the labels.
        const QString title = prefix + a.unit;
        p.save();
        const int tx = a.right ? rect.right() - 4 : rect.left() + h + 2;
        // After the turn the text runs upwards from this origin, so the origin lies half the
        // text's length below the plot's centre.
        p.translate(tx, r.center().y() + fm.horizontalAdvance(title) / 2);
        p.rotate(-90);
        p.drawText(QRect(0, -h, fm.horizontalAdvance(title) + 2, h), Qt::AlignCenter, title);
        p.restore();
        p.setPen(Qt::black);
        // Qt draws an outline one pixel beyond a rectangle's width and height, so it is shrunk to
        // stay within the plot.
        p.drawRect(r.adjusted(0, 0, -1, -1));
    }

    // The time axis, under the lowest plot, with its grid through every plot.
    {
        const qint64 span = m_lastMs - m_firstMs;
        const double perMs = m_timeRect.width() / double(span);
        qint64 step = timeSteps[sizeof timeSteps / sizeof timeSteps[0] - 1];
        for (qint64 s : timeSteps) {
            // Takes the shortest step whose labels are at least 90 pixels apart: 60 s over 900
            // pixels gives 75 for 5 s and 150 for 10 s, so 10 s. If none is long enough, the
            // longest stays.
            if (s * perMs >= 90) {
                step = s;
                break;
            }
        }
        // Steps fall on round times of the local clock.
        const qint64 offset = qint64(QDateTime::fromMSecsSinceEpoch(m_firstMs).offsetFromUtc()) * 1000;
        qint64 tick = (m_firstMs + offset) / step * step - offset;
        // The division rounds towards zero, so the tick may lie before the left edge: 12300 with a
        // step of 5000 gives 10000, which moves on to 15000.
        if (tick < m_firstMs)
            tick += step;
        const QString format = step < 1000 ? QStringLiteral("yy-MM-dd\nhh:mm:ss.zzz") : QStringLiteral("yy-MM-dd\nhh:mm:ss");
        const int bottom = m_timeRect.bottom();
        for (; tick <= m_lastMs; tick += step) {
            const int x = xOf(tick);
            p.setPen(dotted);
            for (const Axis& a : m_axes)
                p.drawLine(x, a.plot.top(), x, a.plot.bottom());
            p.setPen(Qt::black);
            p.drawLine(x, bottom, x, bottom + 4);
            const QString text = QDateTime::fromMSecsSinceEpoch(tick).toString(format);
            p.drawText(QRect(x - 60, bottom + 6, 120, 2 * h), Qt::AlignHCenter | Qt::AlignTop, text);
        }
    }

    // The curves, each within its plot.
    for (size_t k = 0; k < m_axes.size(); ++k) {
        const Axis& a = m_axes[k];
        p.save();
        // The polylines run on to a reading beyond each edge of the range, so the plot has to cut
        // them off.
        p.setClipRect(a.plot);
        for (int id : a.curves) {
            const Line* l = lineOf(id);
            p.setPen(QPen(l->colour, 1));
            int drawn = 0;
            for (const QPolygon& poly : polylines(*l, a)) {
                p.drawPolyline(poly);
                drawn += poly.size();
            }
            m_drawnPoints[id] = drawn;
        }
        p.restore();
    }

    // The curves' marks over them, each in its curve's plot and colour; none outside the time range.
    for (const Axis& a : m_axes) {
        p.save();
        p.setClipRect(a.plot);
        for (int id : a.curves) {
            auto it = m_marks.find(id);
            if (it == m_marks.end())
                continue;
            // A copy is recoloured, so the stored marks, which marksOf() returns, keep the colours
            // they were given.
            QVector<ChartMark> marks = it->second;
            for (ChartMark& m : marks)
                m.colour = lineOf(id)->colour;
            ChartMarks::draw(p, a.plot, marks, [this](qint64 ms) {
                // The range is tested on the instant, since xOf() gives a column outside the plot
                // instead of the -1 that draw() takes for out of view.
                return ms < m_firstMs || ms > m_lastMs ? -1 : xOf(ms);
            });
        }
        p.restore();
    }

    if (m_selecting) {
        p.setPen(QPen(Qt::black, 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRect(m_selectionStart, m_selectionEnd).normalized());
    }
    // Drawn last, so its box lies over the curves and marks.
    drawIndicator(p, fm);
    p.restore();
}

// The inverse of xOf(): with a range of 0 to 1000 ms, a left edge of 50 and a width of 101, column
// 100 gives 500 ms. Columns outside the plots give instants outside the range, so callers limit x
// first.
qint64 CombinedChart::instantAt(int x) const
{
    const double span = double(std::max<qint64>(1, m_lastMs - m_firstMs));
    return m_firstMs + qint64(std::floor(double(x - m_timeRect.left()) * span / std::max(1, m_timeRect.width() - 1)));
}

// At the pointer: its instant, and each shown curve's latest reading then, as the channels pair them.
void CombinedChart::drawIndicator(QPainter& p, const QFontMetrics& fm)
{
    // Cleared before the early return, so no old text remains once the pointer has left the plots.
    m_indicator.clear();
    if (m_pointerX < m_timeRect.left() || m_pointerX > m_timeRect.right() || m_axes.empty() || !m_timeline)
        return;
    const qint64 at = instantAt(m_pointerX);
    m_indicator << QDateTime::fromMSecsSinceEpoch(at).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
    // One colour per indicator line, the instant's black first. Every line added below needs its
    // colour too, as the drawing loop uses one index for both.
    std::vector<QColor> colours{Qt::black};
    for (const Axis& a : m_axes) {
        for (int id : a.curves) {
            const watch::Curve* c = m_timeline->curve(id);
            // Finds the first sample after the instant; the one before it is the latest reading:
            // for 10, 20, 30 and the instant 25 that is 20. A curve that has not begun by then
            // gets no line.
            auto it = std::upper_bound(c->samples.begin(), c->samples.end(), at,
                                       [](qint64 ms, const watch::Sample& s) { return ms < s.utcMs; });
            if (it == c->samples.begin())
                continue;
            const watch::Sample& s = *(it - 1);
            char number[record::numberLength + 1] = {};
            if (s.valid)
                record::formatNumber(record::rounded(s.value), number);
            // The arguments are filled in by one call, so a "%2" inside a curve's name is not
            // replaced.
            m_indicator << QStringLiteral("%1: %2 %3").arg(c->name, s.valid ? QString::fromLatin1(number) : tr("overload"),
                                                          c->unit);
            colours.push_back(lineOf(id)->colour);
        }
    }
    // The marks under the pointer, their labels in full.
    for (const Axis& a : m_axes) {
        for (int id : a.curves) {
            auto it = m_marks.find(id);
            if (it == m_marks.end())
                continue;
            for (const ChartMark& m : it->second) {
                const bool inRange = m.utcMs >= m_firstMs && m.utcMs <= m_lastMs;
                // A mark counts as under the pointer up to two columns away, as its line is hard
                // to hit. The range test keeps out a mark that lies just past the edge and is not
                // drawn.
                if (m.label.isEmpty() || !inRange || std::abs(xOf(m.utcMs) - m_pointerX) > 2)
                    continue;
                m_indicator << QStringLiteral("%1: %2").arg(m_timeline->curve(id)->name, m.label);
                colours.push_back(lineOf(id)->colour);
            }
        }
    }
    p.setPen(QColor(0, 100, 250));
    p.drawLine(m_pointerX, m_timeRect.top(), m_pointerX, m_timeRect.bottom());
    int w = 0;
    for (const QString& line : qAsConst(m_indicator))
        w = std::max(w, fm.horizontalAdvance(line));
    const int h = fm.height();
    // The box goes to the right of the pointer line, or to its left where it would not fit before
    // the plot's edge.
    const int x = m_pointerX + 6 + w < m_timeRect.right() ? m_pointerX + 6 : m_pointerX - 6 - w;
    QRect box(x - 2, m_timeRect.top() + 2, w + 4, h * m_indicator.size() + 4);
    p.fillRect(box, QColor(255, 255, 255, 220));
    for (int i = 0; i < m_indicator.size(); ++i) {
        p.setPen(colours[size_t(i)]);
        p.drawText(QRect(x, box.top() + 2 + i * h, w, h), Qt::AlignLeft | Qt::AlignVCenter, m_indicator[i]);
    }
}

void CombinedChart::zoomTo(qint64 fromMs, qint64 toMs)
{
    // An empty or reversed range is ignored and the view stays as it is, so the layout can rely on
    // the zoom's end lying after its start.
    if (toMs <= fromMs)
        return;
    m_zoomed = true;
    m_zoomFrom = fromMs;
    m_zoomTo = toMs;
    update();
}

void CombinedChart::resetZoom()
{
    m_zoomed = false;
    update();
}

void CombinedChart::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_selecting = true;
        // Both corners start at the same point, so a click without a move has no extent and counts
        // as a reset on release.
        m_selectionStart = m_selectionEnd = event->pos();
        update();
    }
    QFrame::mousePressEvent(event);
}

void CombinedChart::mouseMoveEvent(QMouseEvent* event)
{
    if (m_selecting)
        m_selectionEnd = event->pos();
    // -1 means over no plot; drawIndicator() then shows nothing.
    m_pointerX = m_timeRect.contains(event->pos()) ? event->pos().x() : -1;
    update();
    QFrame::mouseMoveEvent(event);
}

void CombinedChart::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_selecting && event->button() == Qt::LeftButton) {
        m_selecting = false;
        const QPoint a = m_selectionStart, b = event->pos();
        if (b.x() > a.x() && b.y() > a.y()) {
            // The drag is cut to the plots' columns: from 40 to 300 with the left edge at 80, the
            // zoom starts at 80. The instants come from the range now shown, so a drag in a zoomed
            // view zooms in further. A drag wholly beside the plots changes nothing.
            const int from = std::max(a.x(), m_timeRect.left());
            const int to = std::min(b.x(), m_timeRect.right());
            if (to > from)
                zoomTo(instantAt(from), instantAt(to));
        } else {
            resetZoom();
        }
        update();
    }
    QFrame::mouseReleaseEvent(event);
}

void CombinedChart::leaveEvent(QEvent* event)
{
    // No move event comes from outside the widget, so the indicator has to be taken away here.
    m_pointerX = -1;
    update();
    QFrame::leaveEvent(event);
}

void CombinedChart::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    render(p, rect());
}
