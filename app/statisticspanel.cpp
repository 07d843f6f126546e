// SPDX-License-Identifier: MIT
#include "statisticspanel.h"

#include "readingrecord.h"

#include <QApplication>
#include <QClipboard>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Rounds the value before formatting it, then puts the unit after a space. An empty unit gives the
// bare number with no trailing space.
QString number(double value, const QString& unit)
{
    // Zero-filled with one char to spare, so fromLatin1 finds an end even after numberLength
    // characters without a terminator.
    char buffer[record::numberLength + 1] = {};
    record::formatNumber(record::rounded(value), buffer);
    QString s = QString::fromLatin1(buffer);
    return unit.isEmpty() ? s : s + QLatin1Char(' ') + unit;
}

QString timeText(qint64 ms, int offset)
{
    return record::dateTimeOf(ms, offset).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

} // namespace

StatisticsPanel::StatisticsPanel(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("statisticsPanel"));
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("<b>%1</b>").arg(tr("Session")), this), 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("<b>%1</b>").arg(tr("Visible range")), this), 0, 2);
    // In the order of enum Row, since r indexes both this array and the cells. The two "at" rows
    // are the times of the minimum and the maximum.
    const QString names[Rows] = {tr("Count"),        tr("Minimum"),  tr("at"),
                                 tr("Maximum"),      tr("at"),       tr("Mean"),
                                 tr("Std. deviation"), tr("Integral"), tr("Overloads"),
                                 tr("Non-numbers")};
    // Grid row 0 and column 0 hold the titles and names, so cells shift by one: Maximum (3) of
    // Visible (1) lands in grid row 4, column 2.
    for (int r = 0; r < Rows; ++r) {
        m_names[r] = new QLabel(names[r], this);
        grid->addWidget(m_names[r], r + 1, 0);
        for (int c = 0; c < 2; ++c) {
            m_cells[c][r] = new QLabel(this);
            m_cells[c][r]->setTextInteractionFlags(Qt::TextSelectableByMouse);
            grid->addWidget(m_cells[c][r], r + 1, c + 1);
        }
    }
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, 1);

    m_events = new QListWidget(this);
    m_events->setObjectName(QStringLiteral("statisticsEvents"));
    m_events->setMinimumHeight(48);
    m_copy = new QPushButton(tr("Copy"), this);
    m_copy->setObjectName(QStringLiteral("statisticsCopy"));
    connect(m_copy, &QPushButton::clicked, this, &StatisticsPanel::copy);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_copy);
    // Constructed on the panel, so it becomes the panel's layout. The grid and the button row have
    // no parent until addLayout hands them over.
    auto* box = new QVBoxLayout(this);
    box->addLayout(grid);
    box->addWidget(new QLabel(tr("Alarm events and markers"), this));
    box->addWidget(m_events, 1);
    box->addLayout(buttons);

    // Comes last because setFigures writes into the labels made above.
    for (int c = 0; c < 2; ++c)
        setFigures(Column(c), watch::Statistics(), QString(), 0);
}

void StatisticsPanel::setFigures(Column column, const watch::Statistics& s, const QString& unit, int offset)
{
    // Kept for text(), which formats the figures anew instead of reading the labels. The offset
    // serves only there: the times below carry their own.
    m_shown[column] = {s, unit, offset};
    QLabel* const* cells = m_cells[column];
    // Without a counted reading the derived figures stay blank rather than show a misleading
    // number; the three counts are written regardless.
    const bool any = s.count() > 0;
    cells[Count]->setText(QString::number(s.count()));
    cells[Minimum]->setText(any ? number(s.minimum(), unit) : QString());
    // Each time as the clock showed it then, also across a change of the clock.
    cells[MinimumTime]->setText(any ? timeText(s.minimumMs(), s.minimumOffset()) : QString());
    cells[Maximum]->setText(any ? number(s.maximum(), unit) : QString());
    cells[MaximumTime]->setText(any ? timeText(s.maximumMs(), s.maximumOffset()) : QString());
    cells[Mean]->setText(any ? number(s.mean(), unit) : QString());
    cells[StdDev]->setText(any ? number(s.standardDeviation(), unit) : QString());
    // Ah and Wh mean something; volt-hours do not.
    const bool integral = any && watch::Statistics::integralMeaningful(unit);
    // The h joins the unit before number() adds its space, so a unit of W is shown as Wh.
    cells[Integral]->setText(integral ? number(s.integral(), unit + QLatin1Char('h')) : QString());
    cells[Overloads]->setText(QString::number(s.overloads()));
    cells[NonNumbers]->setText(QString::number(s.nonNumbers()));
}

void StatisticsPanel::setEvents(const QStringList& lines)
{
    m_events->clear();
    m_events->addItems(lines);
    // The lines come oldest first, so the end of the list shows the newest.
    m_events->scrollToBottom();
}

// The indexes are not checked: row must be below Rows, which is itself an enum value but lies past
// the array.
QString StatisticsPanel::figure(Column column, Row row) const
{
    return m_cells[column][row]->text();
}

// Read back from the list widget, as the panel keeps no other copy of the lines.
QStringList StatisticsPanel::events() const
{
    QStringList lines;
    for (int i = 0; i < m_events->count(); ++i)
        lines << m_events->item(i)->text();
    return lines;
}

QString StatisticsPanel::text() const
{
    // The figures in the form the logger's summary prints, so that both read alike.
    QString out;
    // In the order of enum Column, as c also indexes m_shown.
    const QString titles[2] = {tr("Session"), tr("Visible range")};
    for (int c = 0; c < 2; ++c) {
        const Shown& s = m_shown[c];
        out += titles[c] + QLatin1Char('\n') + s.figures.text(s.unit, s.offset);
        out += QLatin1Char('\n');
    }
    // With no events the heading is left out too.
    const QStringList lines = events();
    if (!lines.isEmpty())
        out += tr("Alarm events and markers") + QLatin1Char('\n') + lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
    return out;
}

void StatisticsPanel::copy()
{
    QApplication::clipboard()->setText(text());
}
