// SPDX-License-Identifier: MIT
#include "dmmchart.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QMutexLocker>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "modetable.h"

namespace {

// Integer part of a computed coordinate or count. NaN, infinities and absurd magnitudes (from readings
// no meter sends) are held to a range the painter's fixed-point arithmetic survives.
int truncInt(double v)
{
    if (v != v)
        return 0;
    if (v >= 1e6)
        return 1000000;
    if (v <= -1e6)
        return -1000000;
    return int(v);
}

// The first multiple of 50 whose product with p reaches q.
double multipleOf50(double p, double q)
{
    if (!(p > 0.0) || !std::isfinite(q / p))
        return 50.0; // nothing would ever reach q
    double m = std::max(1.0, std::ceil(q / (50.0 * p)));
    if (m < 4503599627370496.0) { // below 2^52 the neighbours are exact: settle on what the walk finds
        while (m > 1.0 && (m - 1.0) * 50.0 * p >= q)
            m -= 1.0;
        while (m * 50.0 * p < q)
            m += 1.0;
    }
    return m * 50.0;
}

// Widest line of a text that may hold line feeds.
int textWidth(const QFontMetrics& fm, const QString& text)
{
    int w = 0;
    const QStringList parts = text.split(QLatin1Char('\n'));
    for (const QString& part : parts)
        w = std::max(w, fm.horizontalAdvance(part));
    return w;
}

} // namespace

DMMChart::DMMChart(QWidget* parent) : QFrame(parent)
{
    m_lines.append(new ChartLine(this));
    m_indicatorTimer.setParent(this);
    m_indicatorTimer.setSingleShot(true);
    m_indicatorTimer.setInterval(m_indicatorInterval);
    connect(&m_indicatorTimer, &QTimer::timeout, this, &DMMChart::slotTmrIndicatorTimeout);
    setAttribute(Qt::WA_MouseTracking);
    // Every paint covers the whole widget with the composed image.
    setAttribute(Qt::WA_OpaquePaintEvent);
    updatePlotRect();
}

DMMChart::~DMMChart()
{
    QMutexLocker lock(&m_mutex);
    qDeleteAll(m_lines);
    m_lines.clear();
}

void DMMChart::addPoint(ChartPoint* point, int lineIndex)
{
    if (!point)
        return;
    if (lineIndex < 0 || lineIndex >= m_lines.size()) {
        delete point;
        return;
    }
    m_lines.at(lineIndex)->addPoint(point);
    if (!m_selecting && !m_zoomed) {
        markAllStale();
        update();
    }
}

void DMMChart::addRows(const std::shared_ptr<const PackedReadings>& rows, int first, int count, int lineIndex)
{
    if (lineIndex < 0 || lineIndex >= m_lines.size() || count <= 0)
        return;
    m_lines.at(lineIndex)->addRows(rows, first, count);
    if (!m_selecting && !m_zoomed) {
        markAllStale();
        update();
    }
}

void DMMChart::clearPoints()
{
    {
        QMutexLocker lock(&m_mutex);
        for (ChartLine* line : qAsConst(m_lines))
            line->clearPoints();
        m_clearedSinceRepaint = true;
        m_timeLabels.clear();
    }
    markAllStale();
    update();
    emit viewChanged();
}

void DMMChart::setOverlay(std::function<void(QPainter&)> paint)
{
    m_overlay = std::move(paint);
    overlayChanged();
}

void DMMChart::overlayChanged()
{
    m_topStale = true;
    update();
}

QDateTime DMMChart::pointTime(int index) const
{
    if (m_lines.isEmpty() || index < 0 || index >= m_lines.first()->pointCount())
        return QDateTime();
    return m_lines.first()->time(index);
}

int DMMChart::pointX(int index) const
{
    if (m_lines.isEmpty() || index < m_first || index > m_last)
        return -1;
    const ChartLine* line = m_lines.first();
    const int k = index - m_first;
    if (k >= line->screenPositionCount())
        return -1;
    return m_plotRect.left() + line->screenPosition(k);
}

void DMMChart::setPrefixScaling(bool on)
{
    m_prefixScaling = on;
    markAllStale();
    update();
}

void DMMChart::setLeftMargin(int margin)
{
    m_leftMargin = margin;
    // The new left edge applies at once; the other margins wait for the next resize.
    m_plotRect = QRect(m_leftMargin, m_plotRect.top(), width() - m_leftMargin - m_rightMargin,
                       m_plotRect.height());
    markAllStale();
    update();
}

void DMMChart::setBottomMargin(int margin)
{
    m_bottomMargin = margin;
}

void DMMChart::setXTitle(const QString& title)
{
    if (title == m_xTitle)
        return;
    m_xTitle = title;
    markAllStale();
    update();
}

void DMMChart::setYTitle(const QString& title)
{
    if (title == m_yTitle)
        return;
    m_yTitle = title;
    markAllStale();
    update();
}

void DMMChart::setCurveDecimation(bool on)
{
    m_curveDecimation = on;
    m_linesStale = true;
    update();
}

bool DMMChart::saveImage(const QString& fileName)
{
    // A repaint may still be pending: the file gets the picture that repaint will show.
    {
        QMutexLocker lock(&m_mutex);
        updateLayers();
    }
    return m_topImage.save(fileName);
}

int DMMChart::zeroLine() const
{
    if (m_yMin >= 0 && m_yMax >= 0)
        return m_plotRect.bottom();
    if (m_yMin <= 0 && 0 <= m_yMax)
        return truncInt(m_plotRect.top() + m_yPerUnit * m_yMax);
    return m_plotRect.top();
}

int DMMChart::pointAt(int x) const
{
    if (m_lines.isEmpty())
        return -1;
    const ChartLine* line = m_lines.first();
    const int count = line->screenPositionCount();
    if (x < 0)
        return 0;
    if (x > m_plotRect.width())
        return count - 1;
    const int i = line->firstPositionAtOrAfter(x);
    if (i >= count)
        return count - 1;
    const int p = line->screenPosition(i);
    if (p == x)
        return i;
    const int prev = std::max(i - 1, 0);
    const int prevDistance = std::abs(x - line->screenPosition(prev));
    return prevDistance > p - x ? i : prev;
}

int DMMChart::integerStep(double p, double q)
{
    static const int steps[] = {1, 2, 3, 5, 10, 20, 30, 40};
    for (int s : steps) {
        if (s * p >= q)
            return s;
    }
    return int(std::min(multipleOf50(p, q), 1e9));
}

double DMMChart::fractionalStep(double p, double q)
{
    static const double steps[] = {1e-12, 1e-11, 1e-10, 1e-9, 1e-8, 1e-7, 1e-6, 1e-5,
                                   1e-4,  0.001, 0.01,  0.1,  0.2,  0.3,  0.5,  0.8,
                                   1,     2,     3,     5,    10,   20,   30,   40};
    for (double s : steps) {
        if (s * p >= q)
            return s;
    }
    return multipleOf50(p, q);
}

void DMMChart::markAllStale()
{
    m_backgroundStale = true;
}

void DMMChart::updatePlotRect()
{
    m_plotRect = QRect(m_leftMargin, m_topMargin, width() - m_leftMargin - m_rightMargin,
                       height() - m_topMargin - m_bottomMargin);
}

bool DMMChart::anyPoint() const
{
    for (const ChartLine* line : m_lines) {
        if (line->pointCount() > 0)
            return true;
    }
    return false;
}

void DMMChart::computeViewRange()
{
    const int count = m_lines.isEmpty() ? 0 : m_lines.first()->pointCount();
    // The zoomed points are gone after a clear: the zoom ends and the view shows what is stored now.
    if (m_zoomed && (m_clearedSinceRepaint || m_first < 0 || m_first > m_last || m_last >= count))
        m_zoomed = false;
    m_clearedSinceRepaint = false;
    if (!m_zoomed) {
        m_first = 0;
        m_last = count - 1;
    }
}

void DMMChart::computeScales()
{
    for (ChartLine* line : qAsConst(m_lines))
        line->computeExtremes(m_first, m_last);

    m_yMax = 1.0;
    m_yMin = -1.0;
    for (int i = 0; i < m_lines.size(); ++i) {
        const ChartLine* line = m_lines.at(i);
        if (i == 0) {
            m_yMax = line->lineMax();
            m_yMin = line->lineMin();
        } else {
            m_yMax = std::max(m_yMax, line->lineMax());
            m_yMin = std::min(m_yMin, line->lineMin());
        }
    }

    if (m_yMin >= 0 && m_yMax >= 0)
        m_span = m_yMax;
    else if (m_yMin < 0 && m_yMax < 0)
        m_span = std::fabs(m_yMin);
    else
        m_span = m_yMax - m_yMin;
    if (m_span == 0.0) {
        m_yMin = -1.0;
        m_yMax = 1.0;
        m_span = 2.0;
    }

    if (m_prefixScaling) {
        scaleToPrefix(m_span, m_factor, m_prefixText, 0, -1, -1);
        m_yMax *= m_factor;
        m_yMin *= m_factor;
        m_span *= m_factor;
    } else {
        scaleToPrefix(1.0, m_factor, m_prefixText, 0, -1, -1);
    }

    m_yPerUnit = m_plotRect.height() / m_span;
    const int n = m_last - m_first;
    m_xPerPoint = n >= 0 ? m_plotRect.width() / double(n + 1) : 0.0;
    for (ChartLine* line : qAsConst(m_lines))
        line->setScales(m_xPerPoint, m_yPerUnit);
}

void DMMChart::computeScreenPositions()
{
    for (ChartLine* line : qAsConst(m_lines))
        line->rebuildScreenPositions(m_first, m_last);
}

void DMMChart::computeGrid()
{
    if (!anyPoint()) {
        m_xDivisions = 0;
        m_yAbove = 0;
        m_yBelow = 0;
        return;
    }
    m_xLabelStep = integerStep(m_xPerPoint, 80);
    m_xGridStep = m_xLabelStep * m_xPerPoint;
    m_xDivisions = m_xGridStep > 0 ? std::max(0, truncInt(m_plotRect.width() / m_xGridStep)) : 0;

    m_yLabelStep = fractionalStep(m_yPerUnit, 30);
    m_yGridStep = m_yLabelStep * m_yPerUnit;
    m_yAbove = 0;
    m_yBelow = 0;
    if (!(m_yGridStep > 0)) // a plot without height
        return;
    if (m_yMin >= 0 && m_yMax >= 0) {
        m_yAbove = std::max(0, truncInt(m_yMax * m_yPerUnit / m_yGridStep));
    } else if (m_yMin <= 0) {
        m_yAbove = m_yMax >= 0 ? std::max(0, truncInt(m_yMax * m_yPerUnit / m_yGridStep)) : 0;
        m_yBelow = std::max(0, truncInt(m_yPerUnit * std::fabs(m_yMin) / m_yGridStep));
    }
}

int DMMChart::cachedWidth(const QFontMetrics& fm, const QString& text) const
{
    auto it = m_textWidths.constFind(text);
    if (it != m_textWidths.constEnd())
        return *it;
    if (m_textWidths.size() > 4096) // time labels of a long run; only the latest matter
        m_textWidths.clear();
    const int w = textWidth(fm, text);
    m_textWidths.insert(text, w);
    return w;
}

DMMChart::BackgroundLayout DMMChart::backgroundLayout()
{
    BackgroundLayout b;
    b.size = m_backgroundImage.size();
    b.plot = m_plotRect;
    b.leftMargin = m_leftMargin;
    b.topMargin = m_topMargin;
    b.bottomMargin = m_bottomMargin;
    b.font = font();
    b.background = m_backgroundColour;
    b.xTitle = m_xTitle;
    b.yTitle = m_yTitle;
    if (!(b.font == m_widthFont)) {
        m_textWidths.clear();
        m_widthFont = b.font;
    }
    const QFontMetrics fm(b.font, &m_backgroundImage);
    const int L = m_plotRect.left();

    b.xs.reserve(m_xDivisions);
    for (int k = 0; k < m_xDivisions; ++k)
        b.xs.append(truncInt(k * m_xGridStep + L + 0.5));

    // Time labels. Formatting a local time asks the C library for the time zone each time; the
    // labels of the previous full repaint are mostly the same points.
    QHash<int, QString> labels;
    const ChartLine* line0 = m_lines.isEmpty() ? nullptr : m_lines.first();
    if (line0 && anyPoint()) {
        for (int k = 0; k < b.xs.size(); ++k) {
            const qint64 index = m_first + qint64(k) * m_xLabelStep;
            if (index < 0 || index >= line0->pointCount())
                continue;
            QString text = m_timeLabels.value(int(index));
            if (text.isNull())
                text = line0->time(int(index)).toString(QStringLiteral("yy-MM-dd\nhh:mm:ss"));
            labels.insert(int(index), text);
            b.timeLabels.append({b.xs.at(k), cachedWidth(fm, text), text});
        }
    }
    m_timeLabels.swap(labels);

    // Horizontal grid and value labels, from the zero line up and down; j = 0 belongs to both.
    const int z = zeroLine();
    for (int sign : {-1, 1}) {
        const int count = sign < 0 ? m_yAbove : m_yBelow;
        QVector<Label>& row = sign < 0 ? b.upper : b.lower;
        row.reserve(count + 1);
        for (int j = 0; j <= count; ++j) {
            // 0 - x rather than -x, so that the zero line reads "0.00" and not "-0.00".
            const double number = sign < 0 ? j * m_yLabelStep : 0.0 - j * m_yLabelStep;
            const QString text = QString::number(number, 'f', m_decimals) + m_prefixText;
            row.append({truncInt(z + sign * (j * m_yGridStep)), cachedWidth(fm, text), text});
        }
    }
    b.yTitleWidth = cachedWidth(fm, m_yTitle);
    b.xTitleWidth = cachedWidth(fm, m_xTitle);
    b.marginTextWidth = cachedWidth(fm, QStringLiteral("000.0k "));
    return b;
}

void DMMChart::drawBackground(QPainter& p, const BackgroundLayout& b)
{
    const QRect& r = b.plot;
    const int L = r.left(), T = r.top(), Rt = r.right(), B = r.bottom(), W = r.width(), H = r.height();
    const int h = QFontMetrics(b.font, &m_backgroundImage).height();
    const QPen solid = p.pen();
    QPen dotted = solid;
    dotted.setStyle(Qt::DotLine);

    // Time axis, ticks, vertical grid.
    p.drawLine(L - 1, B + 1, Rt + 1, B + 1);
    for (int x : b.xs)
        p.drawLine(x, B, x, B + 5);
    p.setPen(dotted);
    for (int x : b.xs)
        p.drawLine(x, T, x, B);
    p.setPen(solid);

    for (const Label& l : b.timeLabels)
        p.drawText(QRect(l.at - l.width / 2, B + 7, l.width, 2 * h), Qt::AlignCenter, l.text);

    // Value axis.
    p.drawLine(b.leftMargin - 1, b.topMargin - 1, b.leftMargin - 1, B + 1);

    for (const QVector<Label>* row : {&b.upper, &b.lower}) {
        for (const Label& l : *row)
            p.drawLine(L, l.at, L - 5, l.at);
        p.setPen(dotted);
        for (const Label& l : *row)
            p.drawLine(L, l.at, L + W, l.at);
        p.setPen(solid);
        for (const Label& l : *row)
            p.drawText(QRect(L - 5 - l.width - 2, l.at - h / 2, l.width, h), Qt::AlignCenter, l.text);
    }

    // Value-axis title, reading upwards in the left margin, centred on the plot's height.
    {
        const int tw = b.yTitleWidth;
        const int tx = (b.leftMargin - b.marginTextWidth) / 2 - h / 2;
        const int ty = tw / 2 + H / 2 + T;
        p.save();
        p.translate(tx, ty);
        p.rotate(-90);
        p.drawText(QRect(0, 0, tw, h), Qt::AlignCenter, b.yTitle);
        p.restore();
    }

    // Time-axis title, centred under the plot.
    {
        const int tw = b.xTitleWidth;
        p.drawText(QRect(L + W / 2 - tw / 2, B + h + (b.bottomMargin - h) / 2, tw, h), Qt::AlignCenter, b.xTitle);
    }
}

QPolygon DMMChart::curvePolygon(const ChartLine* line, int zero) const
{
    const int end = std::min(m_last, line->pointCount() - 1);
    const int n = end - m_first + 1;
    QPolygon poly;
    if (m_first < 0 || n <= 0)
        return poly;
    // Point k of the view range is value base + k of the line's column.
    const ValueColumn& column = line->column();
    const int base = line->columnBase() + m_first;
    const double xp = m_xPerPoint;
    const int L = m_plotRect.left();
    auto xAt = [xp, L](int k) { return truncInt(k * xp + L); };
    const double yPerUnit = m_yPerUnit;
    const double f = m_prefixScaling ? m_factor : 1.0;
    auto rowOf = [yPerUnit, f, zero](double value) { return truncInt(zero - yPerUnit * value * f); };

    // A NaN among the points makes its column literal, beyond what the buffer below holds.
    double allLo = 0.0, allHi = 0.0;
    if (!m_curveDecimation || !(xp > 0.0) || xp >= 1.0 || !line->valueRange(m_first, m_first + n - 1, allLo, allHi)) {
        poly.reserve(n);
        for (int k = 0; k < n; ++k)
            poly.append(QPoint(xAt(k), rowOf(column.at(base + k))));
        return poly;
    }

    // Several points share each pixel column, and within a column the polyline only runs up and
    // down. The raster engine's thin-line stroker draws such a run as the span of rows between its
    // ends, always including the turning points; only how a span starts depends on the segment
    // before it. So a column keeps its first and last few points as they are (they meet the
    // neighbouring columns' segments), and the points between them become a run down or up to the
    // highest and lowest of them, entered and left in the directions the real points take. The path's
    // first segment starts without one before it, so the first column keeps its first two points;
    // the last column ends in a point kept as it is, so its cap is the same.
    const int keep = 1;
    // Every column gives at most 2 * keep + 5 points, or all of its own.
    const qint64 columns = qint64(xAt(n - 1)) - xAt(0) + 1;
    const qint64 widest = qint64(std::ceil(1.0 / xp)) + 2;
    poly.resize(int(std::min<qint64>(n, (2 * keep + 5) * columns + 2 * widest)));
    QPoint* out = poly.data();
    QPoint* const begin = out;
    auto put = [&out](int x, int y) { *out++ = QPoint(x, y); };
    auto add = [&out, begin](int x, int y) {
        if (out == begin || out[-1] != QPoint(x, y))
            *out++ = QPoint(x, y);
    };
    auto row = [&column, base, rowOf](int i) { return rowOf(column.at(base + i)); };
    // Columns far enough ahead to arrive in time, and near enough to stay in the cache.
    const double ahead = 8.0 / xp;
    int k = 0;
    while (k < n) {
        const double next = k + ahead;
        if (next < n)
            column.prefetch(base + int(next));
        const int x = xAt(k);
        const double guess = std::ceil((x + 1 - L) / xp);
        int e = guess >= n ? n : (guess <= k + 1 ? k + 1 : int(guess));
        while (e > k + 1 && xAt(e - 1) != x)
            --e;
        while (e < n && xAt(e) == x)
            ++e;

        const int mFirst = k + (k == 0 ? 2 : keep); // the middle points: mFirst .. mLast
        const int mLast = e - keep - 1;
        bool literal = mLast - mFirst < 3;
        int headLast = 0, tailFirst = 0, i = 0, j = 0;
        int top = 0; // the rows of the middle's extremes
        int bottom = 0;
        if (!literal)
            literal = !column.rowRange(base + mFirst, base + mLast, rowOf, top, bottom);
        if (!literal) {
            headLast = row(mFirst - 1);
            tailFirst = row(mLast + 1);
            const int r = top;
            if (r == bottom) {
                // The middle stays on one row: one step onto it and one off it; its other segments
                // have no length and draw nothing.
                for (int p = k; p < mFirst; ++p)
                    put(x, row(p));
                add(x, r);
                for (int p = mLast + 1; p < e; ++p)
                    put(x, row(p));
                k = e;
                continue;
            }
            // Rows that merely go on with the head's last row, or lead into the tail's first, belong
            // to the head or the tail: the run between them starts and ends with a real step. The
            // block extremes find where it starts and ends without reading the points between.
            i = column.firstNotOn(base + mFirst, base + mLast,
                                  [rowOf, headLast](double value) { return rowOf(value) == headLast; })
                - base;
            j = column.lastNotOn(base + i, base + mLast,
                                 [rowOf, tailFirst](double value) { return rowOf(value) == tailFirst; })
                - base;
            if (j < i) {
                // Only the step from the head's row to the tail's.
                for (int p = k; p < mFirst; ++p)
                    put(x, row(p));
                for (int p = mLast + 1; p < e; ++p)
                    put(x, row(p));
                k = e;
                continue;
            }
            // The points left out lie on the head's or the tail's row: only when an extreme does
            // too can the run's own extremes lie on other rows.
            const bool onEnds = top == headLast || top == tailFirst || bottom == headLast || bottom == tailFirst;
            if ((i != mFirst || j != mLast) && onEnds)
                column.rowRange(base + i, base + j, rowOf, top, bottom);
        }
        if (literal) {
            for (int p = k; p < e; ++p)
                put(x, row(p));
            k = e;
            continue;
        }

        for (int p = k; p < mFirst; ++p)
            put(x, row(p));
        const bool leavesDownwards = row(i) > headLast;
        const bool entersDownwards = tailFirst > row(j);
        const int firstTurn = leavesDownwards ? bottom : top;
        const int secondTurn = leavesDownwards ? top : bottom;
        const int lastTurn = entersDownwards ? top : bottom;
        add(x, firstTurn);
        add(x, secondTurn);
        add(x, lastTurn);
        for (int p = mLast + 1; p < e; ++p)
            put(x, row(p));
        k = e;
    }
    poly.resize(int(out - begin));
    return poly;
}

QRect DMMChart::drawCurves(QPainter& p)
{
    const int z = zeroLine();
    QRect drawn;
    for (const ChartLine* line : qAsConst(m_lines)) {
        if (line->pointCount() == 0)
            continue;
        p.setPen(QPen(line->colour(), 1, Qt::SolidLine));
        const QPolygon poly = curvePolygon(line, z);
        p.drawPolyline(poly);
        // A one-pixel pen stays within a pixel of the points.
        drawn |= poly.boundingRect().adjusted(-2, -2, 2, 2);
    }
    return drawn;
}

void DMMChart::drawSelection(QPainter& p)
{
    const int L = m_plotRect.left(), T = m_plotRect.top();
    QPolygon corners;
    corners << QPoint(L + m_selectionStart.x(), T + m_selectionStart.y())
            << QPoint(L + m_selectionEnd.x(), T + m_selectionStart.y())
            << QPoint(L + m_selectionEnd.x(), T + m_selectionEnd.y())
            << QPoint(L + m_selectionStart.x(), T + m_selectionEnd.y());
    p.setPen(QPen(Qt::black, 1, Qt::DotLine));
    p.setBrush(Qt::NoBrush);
    p.drawPolygon(corners);
}

void DMMChart::drawIndicator(QPainter& p)
{
    if (!anyPoint() || m_cursorIndex == -1)
        return;
    const ChartLine* line0 = m_lines.first();
    const int count = line0->screenPositionCount();
    if (m_cursorIndex >= count)
        m_cursorIndex = count - 1;
    if (m_cursorIndex < 0)
        return;

    const int L = m_plotRect.left(), T = m_plotRect.top(), Rt = m_plotRect.right(),
              B = m_plotRect.bottom();
    const QFontMetrics fm = p.fontMetrics();
    const int h = fm.height();
    p.setPen(m_indicatorColour);
    const int x = line0->screenPosition(m_cursorIndex) + L;
    p.drawLine(x, T, x, B);

    int y = T;
    for (const ChartLine* line : qAsConst(m_lines)) {
        const int index = m_first + m_cursorIndex;
        if (index < 0 || index >= line->pointCount())
            continue;
        const QString text = line->indicatorText(index);
        const int w = fm.horizontalAdvance(text);
        const int boxX = x + w + 2 < Rt ? x + 2 : x - w - 2;
        y -= h;
        p.drawText(QRect(boxX, y, w, h), Qt::AlignCenter, text);
        y += 1;
    }
}

void DMMChart::updateLayers()
{
    bool changed = false;
    if (m_backgroundStale) {
        m_backgroundStale = false;
        computeViewRange();
        computeScales();
        computeScreenPositions();
        computeGrid();
        if (m_backgroundImage.size() != size()) {
            m_backgroundImage = QPixmap(size());
            m_backgroundDrawn = false;
            ++m_backgroundVersion;
        }
        if (!m_backgroundImage.isNull()) {
            // Most new points move no grid line and no label: the picture stays as it is.
            BackgroundLayout layout = backgroundLayout();
            if (!m_backgroundDrawn || !(layout == m_background)) {
                m_backgroundImage.fill(m_backgroundColour);
                QPainter p(&m_backgroundImage);
                p.setClipRect(m_backgroundImage.rect());
                p.setFont(layout.font);
                p.save();
                drawBackground(p, layout);
                p.restore();
                m_background = std::move(layout);
                m_backgroundDrawn = true;
                ++m_backgroundVersion;
            }
        }
        changed = true;
    }
    if (m_linesStale || changed) {
        m_linesStale = false;
        if (anyPoint() && !m_backgroundImage.isNull()) {
            // Copy the background into the lines image's own buffer rather than into a new one:
            // the upper layers let go of it first, as they are rebuilt from it below anyway.
            m_selectionImage = QPixmap();
            m_topImage = QPixmap();
            // When the background is the one the lines image was made from, only what the last
            // curves covered differs from it.
            const bool sameBackground = m_linesImage.size() == m_backgroundImage.size()
                && m_linesImage.isDetached() && m_linesBackground == m_backgroundVersion;
            if (!sameBackground && (m_linesImage.size() != m_backgroundImage.size() || !m_linesImage.isDetached()))
                m_linesImage = QPixmap(m_backgroundImage.size());
            QPainter p(&m_linesImage);
            p.setCompositionMode(QPainter::CompositionMode_Source);
            if (sameBackground) {
                const QRect stale = m_curveArea & m_linesImage.rect();
                if (!stale.isEmpty())
                    p.drawPixmap(stale.topLeft(), m_backgroundImage, stale);
            } else {
                p.drawPixmap(0, 0, m_backgroundImage);
            }
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
            // The raster engine takes its fast path for thin lines only under a clip rectangle.
            p.setClipRect(m_linesImage.rect());
            p.save();
            m_curveArea = drawCurves(p);
            p.restore();
            m_linesBackground = m_backgroundVersion;
        } else {
            m_linesImage = m_backgroundImage;
        }
        changed = true;
    }
    if (m_selectionStale || changed) {
        m_selectionStale = false;
        m_selectionImage = m_linesImage;
        if (m_selecting && !m_selectionImage.isNull()) {
            QPainter p(&m_selectionImage);
            drawSelection(p);
        }
        changed = true;
    }
    if (m_topStale || changed) {
        if (!m_indicatorTimer.isActive())
            m_topStale = false;
        m_topImage = m_selectionImage;
        if (m_overlay && anyPoint() && !m_topImage.isNull()) {
            QPainter p(&m_topImage);
            p.setFont(font());
            m_overlay(p);
        }
        if (anyPoint() && m_indicatorVisible && !m_topImage.isNull()) {
            QPainter p(&m_topImage);
            p.setFont(font());
            p.save();
            drawIndicator(p);
            p.restore();
        }
    }
}

void DMMChart::paintEvent(QPaintEvent* event)
{
    {
        QPainter painter(this);
        {
            QMutexLocker lock(&m_mutex);
            updateLayers();
        }
        painter.drawPixmap(QRect(0, 0, width(), height()), m_topImage);
    }
    QFrame::paintEvent(event);
}

void DMMChart::resizeEvent(QResizeEvent* event)
{
    updatePlotRect();
    m_backgroundImage = QPixmap(size());
    m_backgroundDrawn = false;
    ++m_backgroundVersion;
    markAllStale();
    QFrame::resizeEvent(event);
}

void DMMChart::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && anyPoint()) {
        m_cursorIndex = -1;
        m_indicatorVisible = false;
        update();
        if (!m_selecting) {
            m_selecting = true;
            const QPoint pos = event->pos() - m_plotRect.topLeft();
            m_selectionStart = QPoint(qBound(0, pos.x(), m_plotRect.width()),
                                      qBound(0, pos.y(), m_plotRect.height()));
            // A press without a move selects nothing, whatever the previous drag ended on.
            m_selectionEnd = m_selectionStart;
        }
    }
    QFrame::mousePressEvent(event);
}

void DMMChart::mouseMoveEvent(QMouseEvent* event)
{
    const int cx = qBound(0, event->pos().x() - m_plotRect.left(), m_plotRect.width());
    if (m_selecting) {
        const QPoint pos = event->pos() - m_plotRect.topLeft();
        m_selectionEnd =
            QPoint(qBound(0, pos.x(), m_plotRect.width()), qBound(0, pos.y(), m_plotRect.height()));
        m_selectionStale = true;
        update();
    } else {
        const int idx = pointAt(cx);
        m_indicatorVisible = idx != m_cursorIndex && idx != -1;
        if (m_indicatorVisible) {
            m_cursorIndex = idx;
            m_indicatorTimer.stop();
            m_indicatorTimer.start(m_indicatorInterval);
            m_topStale = true;
            update();
        }
    }
    QFrame::mouseMoveEvent(event);
}

void DMMChart::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_selecting) {
        if (m_selectionEnd.x() > m_selectionStart.x() && m_selectionEnd.y() > m_selectionStart.y()) {
            const ChartLine* line0 = m_lines.first();
            const int count = line0->screenPositionCount();
            const int si = line0->firstPositionAtOrAfter(m_selectionStart.x());
            const int ei = line0->firstPositionAtOrAfter(m_selectionEnd.x());
            const int s = si < count ? si : 0;
            int e = ei < count ? std::max(ei - 1, 1) : count - 1;
            if (e > count - 1)
                e = count - 1;
            if (e - s > 0) {
                m_zoomed = true;
                m_last = m_first + e;
                m_first = m_first + s;
            }
        } else {
            m_zoomed = false;
        }
        m_selecting = false;
        markAllStale();
        update();
        emit viewChanged();
    }
    QFrame::mouseReleaseEvent(event);
}

void DMMChart::slotTmrIndicatorTimeout()
{
    m_indicatorVisible = false;
    update();
}
