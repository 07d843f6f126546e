// SPDX-License-Identifier: MIT
// The Statistics dock's contents: the figures of the whole session and of the chart's visible
// range side by side, the list of alarm events and markers, and Copy.
#pragma once

#include "statistics.h"

#include <QString>
#include <QStringList>
#include <QWidget>

class QLabel;
class QListWidget;
class QPushButton;

class StatisticsPanel : public QWidget
{
    Q_OBJECT
public:
    enum Column { Session, Visible };
    enum Row { Count, Minimum, MinimumTime, Maximum, MaximumTime, Mean, StdDev, Integral, Overloads, NonNumbers, Rows };

    explicit StatisticsPanel(QWidget* parent = nullptr);

    // The figures shown, in the readings' base unit; utcOffset is the clock's at the last reading,
    // for the copied text.
    void setFigures(Column column, const watch::Statistics& figures, const QString& baseUnit, int utcOffset);
    // The events and markers of the session, one line each, oldest first.
    void setEvents(const QStringList& lines);

    // What a cell shows, for tests and Copy.
    QString figure(Column column, Row row) const;
    QStringList events() const;
    // Everything the panel shows as plain text, as Copy puts it on the clipboard.
    QString text() const;

public slots:
    void copy();

private:
    struct Shown
    {
        watch::Statistics figures;
        QString unit;
        int offset = 0;
    };
    QLabel* m_cells[2][Rows] = {};
    QLabel* m_names[Rows] = {};
    Shown m_shown[2];
    QListWidget* m_events = nullptr;
    QPushButton* m_copy = nullptr;
};
