// SPDX-License-Identifier: MIT
// The trend chart: readings against their arrival order, with a value indicator and drag-to-zoom.
#pragma once

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QFrame>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QPixmap>
#include <QPoint>
#include <QPolygon>
#include <QRect>
#include <QString>
#include <QTimer>
#include <QVector>

#include "chartline.h"
#include "chartpoint.h"

#include <functional>

class QPainter;

class DMMChart : public QFrame
{
    Q_OBJECT
public:
    explicit DMMChart(QWidget* parent = nullptr);
    ~DMMChart() override;

    // Takes ownership of the point, also when the line does not exist (it is then destroyed).
    void addPoint(ChartPoint* point, int lineIndex = 0);
    // Rows first .. first + count - 1 of a record as points of a line, at once (a recorded session
    // shown in one step). The chart keeps the rows, not copies of them.
    void addRows(const std::shared_ptr<const PackedReadings>& rows, int first, int count, int lineIndex = 0);
    void clearPoints();

    void setPrefixScaling(bool on);
    bool prefixScaling() const { return m_prefixScaling; }
    void setLeftMargin(int margin);
    void setBottomMargin(int margin);
    int leftMargin() const { return m_leftMargin; }
    int rightMargin() const { return m_rightMargin; }
    int topMargin() const { return m_topMargin; }
    int bottomMargin() const { return m_bottomMargin; }
    void setXTitle(const QString& title);
    void setYTitle(const QString& title);
    QString xTitle() const { return m_xTitle; }
    QString yTitle() const { return m_yTitle; }
    void setDecimals(int decimals) { m_decimals = decimals; }
    int decimals() const { return m_decimals; }

    // Writes the composed picture; the format follows the file name's suffix.
    bool saveImage(const QString& fileName);

    // How long the indicator stays after the pointer last moved onto another point.
    void setIndicatorInterval(int msec) { m_indicatorInterval = msec; }
    int indicatorInterval() const { return m_indicatorInterval; }

    // Draws each curve through every point instead of each pixel column's first, lowest, highest
    // and last point. Both give the same pixels; the full polyline is only slower.
    void setCurveDecimation(bool on);
    bool curveDecimation() const { return m_curveDecimation; }

    // State of the last full repaint.
    const QList<ChartLine*>& lines() const { return m_lines; }
    QRect plotRect() const { return m_plotRect; }
    double yMin() const { return m_yMin; }
    double yMax() const { return m_yMax; }
    double span() const { return m_span; }
    double xPerPoint() const { return m_xPerPoint; }
    double yPerUnit() const { return m_yPerUnit; }
    double xGridStep() const { return m_xGridStep; }
    double yGridStep() const { return m_yGridStep; }
    int xDivisions() const { return m_xDivisions; }
    int yAbove() const { return m_yAbove; }
    int yBelow() const { return m_yBelow; }
    int xLabelStep() const { return m_xLabelStep; }
    double yLabelStep() const { return m_yLabelStep; }
    double factor() const { return m_factor; }
    QString prefixText() const { return m_prefixText; }
    int viewFirst() const { return m_first; }
    int viewLast() const { return m_last; }
    bool isZoomed() const { return m_zoomed; }
    // Pixel row of the value 0.
    int zeroLine() const;

    // Interaction state.
    int cursorIndex() const { return m_cursorIndex; }
    bool isIndicatorVisible() const { return m_indicatorVisible; }
    bool isSelecting() const { return m_selecting; }
    QPoint selectionStart() const { return m_selectionStart; }
    QPoint selectionEnd() const { return m_selectionEnd; }
    bool isIndicatorTimerActive() const { return m_indicatorTimer.isActive(); }
    // The composed picture, as drawn on the widget.
    QPixmap topImage() const { return m_topImage; }

    // Index, within the view range, of the first line's point nearest to x pixels from the plot's
    // left edge; -1 when there is none.
    int pointAt(int x) const;

    // A drawing of its own on top of the curves, below the indicator, e.g. markers. It is called
    // at a repaint with the scales and positions of that repaint; overlayChanged() asks for one.
    void setOverlay(std::function<void(QPainter&)> paint);
    void overlayChanged();
    // The time of the first line's point at index (of all its points), and the pixel column of it
    // from the widget's left edge at the last repaint, -1 outside the view range.
    QDateTime pointTime(int index) const;
    int pointX(int index) const;

    // Label step choosers: the first step whose product with p reaches q pixels.
    static int integerStep(double p, double q);
    static double fractionalStep(double p, double q);

signals:
    // The view range was zoomed or unzoomed, or its points cleared (which ends a zoom at the next
    // repaint).
    void viewChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void slotTmrIndicatorTimeout();

private:
    void markAllStale();
    void updatePlotRect();
    // Rebuilds the stale layers; the caller holds m_mutex.
    void updateLayers();
    void computeViewRange();
    void computeScales();
    void computeScreenPositions();
    void computeGrid();
    // What the background image shows, with the texts' widths.
    struct Label
    {
        int at; // x of a time label's centre, y of a value label's grid line
        int width;
        QString text;
        bool operator==(const Label& o) const { return at == o.at && width == o.width && text == o.text; }
    };
    struct BackgroundLayout
    {
        QSize size;
        QRect plot;
        int leftMargin = 0;
        int topMargin = 0;
        int bottomMargin = 0;
        QFont font;
        QColor background;
        QVector<int> xs;
        QVector<Label> timeLabels;
        QVector<Label> upper;
        QVector<Label> lower;
        QString xTitle;
        QString yTitle;
        int xTitleWidth = 0;
        int yTitleWidth = 0;
        int marginTextWidth = 0;
        bool operator==(const BackgroundLayout& o) const
        {
            return size == o.size && plot == o.plot && leftMargin == o.leftMargin && topMargin == o.topMargin
                && bottomMargin == o.bottomMargin && font == o.font && background == o.background && xs == o.xs
                && timeLabels == o.timeLabels && upper == o.upper && lower == o.lower && xTitle == o.xTitle
                && yTitle == o.yTitle;
        }
    };
    BackgroundLayout backgroundLayout();
    void drawBackground(QPainter& painter, const BackgroundLayout& layout);
    int cachedWidth(const QFontMetrics& fm, const QString& text) const;
    // Returns the area the curves may have touched.
    QRect drawCurves(QPainter& painter);
    void drawSelection(QPainter& painter);
    void drawIndicator(QPainter& painter);
    bool anyPoint() const;
    QPolygon curvePolygon(const ChartLine* line, int zero) const;

    // Margins and plot rectangle.
    int m_leftMargin = 60;
    int m_rightMargin = 20;
    int m_topMargin = 40;
    int m_bottomMargin = 40;
    QRect m_plotRect;

    QList<ChartLine*> m_lines;

    // Scales and grid, recomputed at every full repaint.
    double m_yMin = 0.0;
    double m_yMax = 0.0;
    double m_span = 0.0;
    double m_xPerPoint = 0.0;
    double m_yPerUnit = 0.0;
    double m_xGridStep = 0.0;
    double m_yGridStep = 0.0;
    int m_xDivisions = 0;
    int m_yAbove = 0;
    int m_yBelow = 0;
    int m_xLabelStep = 0;
    double m_yLabelStep = 0.0;
    int m_first = 0;
    int m_last = 0;
    bool m_zoomed = false;
    bool m_clearedSinceRepaint = false;

    QString m_xTitle;
    QString m_yTitle;
    int m_decimals = 2;
    bool m_prefixScaling = false;
    double m_factor = 1.0;
    QString m_prefixText;

    // Interaction.
    bool m_selecting = false;
    QPoint m_selectionStart;
    QPoint m_selectionEnd;
    int m_cursorIndex = -1;
    bool m_indicatorVisible = false;
    QTimer m_indicatorTimer;
    int m_indicatorInterval = 6000;

    // Layers, each the one before plus its own drawing.
    QPixmap m_backgroundImage;
    QPixmap m_linesImage;
    QPixmap m_selectionImage;
    QPixmap m_topImage;
    bool m_backgroundStale = true;
    bool m_linesStale = true;
    bool m_topStale = false;
    bool m_selectionStale = false;
    QColor m_backgroundColour = Qt::white;
    QColor m_indicatorColour = QColor(0, 100, 250);
    bool m_curveDecimation = true;
    QHash<int, QString> m_timeLabels; // time label texts of the last full repaint, by point index
    BackgroundLayout m_background;    // what the background image shows, when m_backgroundDrawn
    bool m_backgroundDrawn = false;
    quint64 m_backgroundVersion = 0; // counts every new picture in the background image
    quint64 m_linesBackground = ~quint64(0); // the version the lines image was made from
    QRect m_curveArea; // what the curves in the lines image cover
    mutable QHash<QString, int> m_textWidths; // label widths in m_widthFont
    QFont m_widthFont;

    std::function<void(QPainter&)> m_overlay;

    QMutex m_mutex; // guards the points against a clear while a repaint uses them
};
