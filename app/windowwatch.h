// SPDX-License-Identifier: MIT
// What the window watches for its user: the session's statistics, the alarm rules with their
// banner, sound, notification and command, the markers, and recording from a rule on.
#pragma once

#include "alarmdialog.h"
#include "chartmarks.h"
#include "dmmdata.h"
#include "notes.h"
#include "rule.h"
#include "statistics.h"
#include "trigger.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <cmath>
#include <memory>
#include <vector>

class AlarmSound;
class DesktopNotifier;
class QAction;
class QDockWidget;
class QLabel;
class QPushButton;
class QToolBar;
class StatisticsPanel;

struct WatchEvent
{
    enum class Kind { Fired, Cleared, Acknowledged, Marker };
    Kind kind = Kind::Marker;
    qint64 utcMs = 0;
    int utcOffset = 0;
    QString text;  // the rule's text, or the marker's
    double value = std::nan(""); // the reading that made the event, base unit
    QString unit;
};

// The journal's form of a window's events: alarm events and markers apart.
journal::AlarmEvent alarmEventOf(const WatchEvent& event);
journal::SessionNotes notesOf(const QVector<WatchEvent>& events);

struct WindowWatch
{
    // Interface.
    QDockWidget* dock = nullptr;
    StatisticsPanel* panel = nullptr;
    QToolBar* bannerBar = nullptr;
    QLabel* bannerText = nullptr;
    QPushButton* acknowledge = nullptr;
    QLabel* alarmStatus = nullptr;
    QLabel* triggerStatus = nullptr;
    QAction* alarmsAction = nullptr;
    QAction* markerAction = nullptr;
    AlarmSound* sound = nullptr;
    DesktopNotifier* notifier = nullptr;
    ChartMarks marks;

    // Settings, kept in options.xml.
    QStringList ruleTexts;
    QString command;
    TriggerSettings trigger;

    std::vector<watch::RuleWatch> rules; // of the ruleTexts that parse
    QStringList watchedTexts;            // their texts as written, which name them to the user
    QVector<WatchEvent> events;          // of the session shown, oldest first
    QVector<WatchEvent> unacknowledged; // fired events the banner shows
    QVector<WatchEvent> toStore;         // the last reading's events, journaled once it is
    QString commandProblem;              // why the last alarm command did not start
    int commandsStarted = 0;

    // The figures of the session shown.
    watch::Statistics session;
    QString unit; // base unit of its readings
    int utcOffset = 0;
    // Recording from a rule on; null while it is off. Armed, it owns the readings it keeps.
    using Recording = watch::TriggeredRecording<std::unique_ptr<const DmmData>>;
    std::unique_ptr<Recording> recording;

    // The chart is zoomed: its visible range is a part of the session. A clear ends the zoom.
    bool zoomed = false;
    bool statisticsStale = false; // the dock was hidden when they last changed
};
