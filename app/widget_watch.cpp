// SPDX-License-Identifier: MIT
// The window's watch over its readings: the Statistics dock, the alarm rules with their banner,
// sound, desktop notification and command, markers on the charts and in the table, and
// recording from a rule on.
#include "widget.h"

#include "ui_widget.h"

#include "alarmcommand.h"
#include "alarmdialog.h"
#include "alarmsignals.h"
#include "datamodel.h"
#include "dmmchart.h"
#include "dmmdata.h"
#include "iconned_dock_style.h"
#include "journal.h"
#include "readingrecord.h"
#include "statisticspanel.h"
#include "windowwatch.h"

#include <QDockWidget>
#include <QFrame>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QStyleFactory>
#include <QToolBar>

#include <algorithm>
#include <limits>

namespace {

// A marker's text is a few words on the chart and in a tooltip.
constexpr int markerTextLength = 60;

QString baseUnitOf(const QString& unit)
{
    // The view handed to record::baseUnitOf borrows this array's bytes, so the array is a named
    // local that lives until the result has been turned back into a QString.
    const QByteArray utf8 = unit.toUtf8();
    const std::string_view base = record::baseUnitOf(std::string_view(utf8.constData(), size_t(utf8.size())));
    return QString::fromUtf8(base.data(), int(base.size()));
}

QString baseUnitOf(const DmmData* data)
{
    // Callers with a whole reading come through here, so that live readings and table rows get
    // their base unit by the same conversion.
    return baseUnitOf(data->unit());
}

// A table row's reading into figures, as the reading itself entered them when it was recorded.
void addRow(watch::Statistics& figures, const PackedReadings& rows, int row)
{
    // A row without a time enters the figures with time 0 and offset 0; its value still counts.
    const bool timed = rows.hasTime(row);
    // The value goes in converted to its base unit, and an overload code of 0 is what marks it as
    // a usable number.
    figures.add(timed ? rows.utcMs(row) : 0, record::baseValueOf(rows.value(row), rows.modeEntry(row)),
                rows.overload(row) == 0, timed ? rows.utcOffset(row) : 0);
}

// The offset is the one stored with the instant, so a reading or event keeps the clock time it was
// taken at even if the computer's zone has changed since.
QString clockText(qint64 ms, int offset)
{
    return record::dateTimeOf(ms, offset).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

// A value that is not finite gives an empty text, which refreshEvents and refreshBanner test for
// to leave out the brackets around it. The unit follows after a space only if there is one, so a
// bare number has no trailing blank.
QString valueText(double value, const QString& unit)
{
    if (!std::isfinite(value))
        return QString();
    // One byte more than the longest number, all zero at first, so the text is terminated when
    // fromLatin1 looks for its end.
    char buffer[record::numberLength + 1] = {};
    record::formatNumber(record::rounded(value), buffer);
    return QString::fromLatin1(buffer) + (unit.isEmpty() ? QString() : QLatin1Char(' ') + unit);
}

} // namespace

// Builds the state and widgets that the other watch methods use through m_watch without a check,
// so it has to run before them. It needs the form's widgets and dataModel to exist already, and
// ends by applying the settings as WindowWatch starts with them.
void Widget::initWatch()
{
    // Resources linked in from a static library are registered only when this macro is run; it has
    // to come before anything loads the sounds.
    Q_INIT_RESOURCE(sounds);
    m_watch = new WindowWatch;
    WindowWatch* w = m_watch;

    // The Statistics dock, beside the others and hidden until asked for; saveState keeps it.
    w->dock = new QDockWidget(tr("Statistics"), this);
    // saveState and restoreState recognise a dock by its object name, so a changed name would lose
    // the user's stored place for it.
    w->dock->setObjectName(QStringLiteral("dwStatistics"));
    // Scrolled rather than growing the window: the figures and the list want more height than
    // the record table's place may have.
    auto* scroll = new QScrollArea(w->dock);
    scroll->setFrameShape(QFrame::NoFrame);
    // The panel follows the width of the scroll area; without this it would stay at its own size
    // hint.
    scroll->setWidgetResizable(true);
    w->panel = new StatisticsPanel(scroll);
    scroll->setWidget(w->panel);
    w->dock->setWidget(scroll);
    {
        // A separate instance of the style the chart dock is using, so that the icon drawn for
        // this dock does not touch the other one.
        QStyle* base = QStyleFactory::create(ui->dwChart->style()->objectName());
        auto* style = new iconned_dock_style(QIcon(QStringLiteral(":/image/number.png")), base);
        // setStyle does not take ownership, so the window is made the parent that destroys the
        // style.
        style->setParent(this);
        w->dock->setStyle(style);
    }
    // A tab beside the record table: the chart stays in full view, to zoom into the range whose
    // figures the dock shows.
    tabifyDockWidget(ui->dwRecord, w->dock);
    // Hidden after being tabbed, so that it already has its place beside the record table when it
    // is first shown.
    w->dock->hide();
    // The triggered signal comes from the user's click and not from a programmatic change of the
    // check mark. A tabbed dock that is shown may still lie behind the record table, hence the
    // raise.
    connect(w->dock->toggleViewAction(), &QAction::triggered, this, [this](bool on) {
        if (on)
            m_watch->dock->raise();
    });
    // The signal also comes when the dock's tab is brought to the front. It catches up on the
    // figures that refreshStatistics put off while nobody could see them.
    connect(w->dock, &QDockWidget::visibilityChanged, this, [this](bool visible) {
        if (visible && m_watch->statisticsStale)
            refreshStatistics();
    });

    // Text buttons on the main toolbar, before the space that pushes Options to the right.
    w->alarmsAction = new QAction(tr("Alarms"), this);
    w->alarmsAction->setObjectName(QStringLiteral("actionAlarms"));
    w->alarmsAction->setToolTip(tr("Alarm rules, the command run on an alarm, and recording from a rule on"));
    connect(w->alarmsAction, &QAction::triggered, this, &Widget::editAlarms);
    w->markerAction = new QAction(tr("Marker"), this);
    w->markerAction->setObjectName(QStringLiteral("actionMarker"));
    w->markerAction->setShortcut(QKeySequence(Qt::Key_M));
    w->markerAction->setToolTip(tr("Put a marker with a short text at the current time (M)"));
    connect(w->markerAction, &QAction::triggered, this, [this] {
        // The time is taken before the dialog opens, so the seconds spent typing the text do not
        // move the marker.
        const record::Instant now = record::instantOf(QDateTime::currentDateTime());
        askMarker(now.utcMs, now.offset);
    });
    QAction* statistics = w->dock->toggleViewAction();
    statistics->setObjectName(QStringLiteral("actionStatistics"));
    const QList<QAction*> actions = ui->mainToolBar->actions();
    // The action just before Options is the stretching space, and the new buttons go in front of
    // it: with Options at index 7 they are inserted before index 6. If Options is first or not on
    // the toolbar, it serves as the anchor itself; insertActions appends when the anchor is not
    // among the actions.
    const int options = actions.indexOf(ui->actionOption);
    QAction* before = options > 0 ? actions.at(options - 1) : ui->actionOption;
    ui->mainToolBar->insertActions(before, {w->alarmsAction, w->markerAction, statistics});
    addAction(w->markerAction); // M works wherever the focus is in the window

    // The banner: a bar of its own under the toolbars, shown while an alarm waits for its
    // acknowledgement.
    w->bannerBar = new QToolBar(tr("Alarm"), this);
    w->bannerBar->setObjectName(QStringLiteral("alarmBanner"));
    w->bannerBar->setMovable(false);
    w->bannerBar->setFloatable(false);
    // The main window's context menu lists toolbars by these actions; an invisible one keeps the
    // banner out of it, so that refreshBanner alone decides when it shows.
    w->bannerBar->toggleViewAction()->setVisible(false);
    auto* banner = new QFrame(w->bannerBar);
    banner->setObjectName(QStringLiteral("alarmBannerBox"));
    // The selector names the frame's object name, so the border and background do not spread to
    // the label and the button inside. It has to match the name set above.
    banner->setStyleSheet(QStringLiteral("QFrame#alarmBannerBox { background: #ffd6cc; border: 1px solid #d04020; }"
                                         "QLabel { color: #780000; font-weight: bold; }"));
    w->bannerText = new QLabel(banner);
    w->bannerText->setObjectName(QStringLiteral("alarmBannerText"));
    w->acknowledge = new QPushButton(tr("Acknowledge"), banner);
    w->acknowledge->setObjectName(QStringLiteral("alarmAcknowledge"));
    connect(w->acknowledge, &QPushButton::clicked, this, &Widget::acknowledgeAlarms);
    auto* line = new QHBoxLayout(banner);
    line->setContentsMargins(8, 2, 8, 2);
    // The stretch gives the text all the spare width and keeps the button at the right end.
    line->addWidget(w->bannerText, 1);
    line->addWidget(w->acknowledge);
    banner->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    w->bannerBar->addWidget(banner);
    // The break starts a new toolbar row; without it the banner would be squeezed in beside the
    // main toolbar.
    addToolBarBreak(Qt::TopToolBarArea);
    addToolBar(Qt::TopToolBarArea, w->bannerBar);
    w->bannerBar->hide();

    w->alarmStatus = new QLabel(ui->statusBar);
    w->alarmStatus->setObjectName(QStringLiteral("alarmStatus"));
    w->alarmStatus->setContentsMargins(8, 0, 4, 0);
    // Permanent widgets are not covered by showMessage, so the alarm and recording states stay
    // readable while a temporary message is up.
    ui->statusBar->addPermanentWidget(w->alarmStatus);
    w->triggerStatus = new QLabel(ui->statusBar);
    w->triggerStatus->setObjectName(QStringLiteral("triggerStatus"));
    w->triggerStatus->setContentsMargins(8, 0, 4, 0);
    ui->statusBar->addPermanentWidget(w->triggerStatus);

    w->sound = new AlarmSound(this);
    w->notifier = new DesktopNotifier(this);

    // Both charts get the same marks and menu. The handler captures the chart's pointer by value,
    // since the loop variable is gone by the time a menu is asked for.
    for (DMMChart* c : {ui->chart, ui->chart2}) {
        w->marks.attach(c);
        // Only with this policy does the widget emit customContextMenuRequested.
        c->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(c, &QWidget::customContextMenuRequested, this, [this, c](const QPoint& pos) { chartContextMenu(c, pos); });
    }
    // The first chart alone decides which range the visible figures cover.
    connect(ui->chart, &DMMChart::viewChanged, this, &Widget::refreshVisibleStatistics);

    // The table asks for this text when the tooltip of a row's time is wanted. An empty string
    // means that there is nothing to tell about the row.
    dataModel->setDateTimeToolTip([this](int row) {
        const std::shared_ptr<const PackedReadings> rows = dataModel->records();
        if (row < 0 || row >= rows->size() || !rows->hasTime(row))
            return QString();
        // A row answers for the events from its own time up to, but not including, the next row's.
        // With rows at 1000 and 2000 ms, an event at 1999 belongs to the first and one at 2000 to
        // the second. The last row, or one followed by a row without a time, takes everything
        // later.
        const qint64 from = rows->utcMs(row);
        const qint64 to = row + 1 < rows->size() && rows->hasTime(row + 1) ? rows->utcMs(row + 1)
                                                                          : std::numeric_limits<qint64>::max();
        QStringList lines;
        for (const WatchEvent& e : qAsConst(m_watch->events)) {
            if (e.utcMs < from || e.utcMs >= to)
                continue;
            switch (e.kind) {
            case WatchEvent::Kind::Marker: lines << tr("Marker: %1").arg(e.text); break;
            case WatchEvent::Kind::Fired: lines << tr("Alarm: %1").arg(e.text); break;
            case WatchEvent::Kind::Cleared: lines << tr("Alarm cleared: %1").arg(e.text); break;
            case WatchEvent::Kind::Acknowledged: lines << tr("Alarm acknowledged: %1").arg(e.text); break;
            }
        }
        return lines.join(QLatin1Char('\n'));
    });
    applyWatchSettings();
}

// The widgets and actions made in initWatch have parents in the window, which destroy them; this
// frees the state that ties them together. After it, no watch method that reads m_watch may run
// until initWatch has made a new one.
void Widget::deleteWatch()
{
    delete m_watch;
    m_watch = nullptr;
}

// The settings as one element of options.xml.
QString Widget::watchSettingsText() const
{
    const WindowWatch* w = m_watch;
    QJsonObject trigger{{QStringLiteral("on"), w->trigger.on},
                        {QStringLiteral("start"), w->trigger.start},
                        {QStringLiteral("stop"), w->trigger.stop},
                        {QStringLiteral("stopAfter"), w->trigger.stopAfterS},
                        {QStringLiteral("preTrigger"), w->trigger.preTriggerS}};
    // The rules are saved as typed, not as parsed, so a text that rebuildRules had to pass over is
    // still there for the user to correct.
    QJsonObject o{{QStringLiteral("rules"), QJsonArray::fromStringList(w->ruleTexts)},
                  {QStringLiteral("command"), w->command},
                  {QStringLiteral("sound"), w->sound->isEnabled()},
                  {QStringLiteral("trigger"), trigger}};
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

void Widget::restoreWatchSettings(const QString& text)
{
    // Text that is not valid JSON gives an empty object, and each value below then takes its
    // default: no rules, no command, sound on, recording by rule off, 10 seconds of pre-trigger.
    const QJsonObject o = QJsonDocument::fromJson(text.toUtf8()).object();
    WindowWatch* w = m_watch;
    w->ruleTexts.clear();
    for (const QJsonValue& v : o.value(QStringLiteral("rules")).toArray())
        w->ruleTexts << v.toString();
    w->command = o.value(QStringLiteral("command")).toString();
    // The default is true, so settings saved without this key leave the sound on.
    w->sound->setEnabled(o.value(QStringLiteral("sound")).toBool(true));
    const QJsonObject t = o.value(QStringLiteral("trigger")).toObject();
    w->trigger.on = t.value(QStringLiteral("on")).toBool(false);
    w->trigger.start = t.value(QStringLiteral("start")).toString();
    w->trigger.stop = t.value(QStringLiteral("stop")).toString();
    // Negative times are raised to 0. For the stop time, 0 means no limit (see armTrigger); for
    // the pre-trigger time it means that no earlier readings are asked for.
    w->trigger.stopAfterS = qMax(0, t.value(QStringLiteral("stopAfter")).toInt(0));
    w->trigger.preTriggerS = qMax(0, t.value(QStringLiteral("preTrigger")).toInt(10));
    applyWatchSettings();
}

// Both halves start afresh: fired states are forgotten, and a recording that was waiting or
// running is dropped and set up again. editAlarms calls the two separately to avoid that where
// nothing has changed.
void Widget::applyWatchSettings()
{
    rebuildRules();
    armTrigger();
}

// New rules start from nothing: a rule edited while it was fired does not carry that over.
void Widget::rebuildRules()
{
    WindowWatch* w = m_watch;
    // These two lists run in parallel: watchedTexts[i] is the text of rules[i]. They must be
    // cleared and filled together.
    w->rules.clear();
    w->watchedTexts.clear();
    for (const QString& text : qAsConst(w->ruleTexts)) {
        // A text that does not parse is skipped without a message, so positions here can differ
        // from those in ruleTexts. Of three texts with a bad second one, the third becomes rule 1.
        if (const std::optional<watch::NamedRule> rule = watch::NamedRule::parse(text, nullptr)) {
            w->rules.emplace_back(rule->rule);
            w->watchedTexts << rule->text;
        }
    }
    refreshAlarmStatus();
}

void Widget::refreshAlarmStatus()
{
    WindowWatch* w = m_watch;
    if (w->rules.empty()) {
        w->alarmStatus->hide();
        return;
    }
    // Counts and tooltip lines are gathered in one pass. The tooltip has one line per rule in
    // force, and editAlarms splits it again to show the rules' states in the dialog, so a rule's
    // line must not be broken in two.
    int inactive = 0;
    int fired = 0;
    QStringList lines;
    for (size_t i = 0; i < w->rules.size(); ++i) {
        const watch::RuleWatch& r = w->rules[i];
        const QString& name = w->watchedTexts.at(int(i));
        // Being inactive is tested first, so such a rule is not counted as fired as well.
        if (!r.active()) {
            ++inactive;
            lines << tr("%1: inactive, %2").arg(name, r.reason());
        } else if (r.fired()) {
            ++fired;
            lines << tr("%1: fired").arg(name);
        } else {
            lines << tr("%1: watching").arg(name);
        }
    }
    // Zero counts are left out: three rules with one fired and one inactive give "Alarms: 3, 1
    // fired, 1 inactive", three quiet ones just "Alarms: 3".
    QString text = tr("Alarms: %1").arg(int(w->rules.size()));
    if (fired > 0)
        text += tr(", %1 fired").arg(fired);
    if (inactive > 0)
        text += tr(", %1 inactive").arg(inactive);
    w->alarmStatus->setText(text);
    w->alarmStatus->setToolTip(lines.join(QLatin1Char('\n')));
    w->alarmStatus->show();
}

QString Widget::triggerState() const
{
    // An empty result means that no recording by rule is set up; the callers hide the status label
    // on it.
    const WindowWatch* w = m_watch;
    if (!w->recording)
        return QString();
    // The state's words as the logger prints them, in the user's language.
    const watch::Trigger& t = w->recording->trigger();
    switch (t.state()) {
    case watch::Trigger::State::Armed:
        return tr("Armed");
    case watch::Trigger::State::Recording:
        return tr("Recording");
    case watch::Trigger::State::Stopped:
        break;
    }
    // The trigger gives its reason for stopping only as an English sentence, so it is compared
    // with the untranslated pattern. If the trigger's wording changes, this pattern has to change
    // with it, or a stop by rule would be reported as a stop after a time.
    const QString text = t.stateText();
    if (t.settings().stop && text == QStringLiteral("Stopped by %1").arg(t.settings().stop->text))
        return tr("Stopped by %1").arg(t.settings().stop->text);
    return tr("Stopped after %1 s").arg(w->trigger.stopAfterS);
}

// A new recording from a rule on, or none: what was kept for the last one goes.
void Widget::armTrigger()
{
    WindowWatch* w = m_watch;
    w->recording.reset();
    if (w->trigger.on) {
        watch::Trigger::Settings settings;
        // A start rule that does not parse leaves this empty, and then nothing is armed below
        // although the setting is on; readings are recorded as if it were off.
        settings.start = watch::NamedRule::parse(w->trigger.start, nullptr);
        if (!w->trigger.stop.isEmpty())
            settings.stop = watch::NamedRule::parse(w->trigger.stop, nullptr);
        // 0 seconds becomes -1, for no time limit, and 5 seconds becomes 5000 ms. The widening
        // comes before the multiplication, so a large number of seconds does not overflow an int.
        settings.durationMs = w->trigger.stopAfterS > 0 ? qint64(w->trigger.stopAfterS) * 1000 : -1;
        settings.preTriggerMs = qint64(w->trigger.preTriggerS) * 1000;
        if (settings.start) {
            w->recording = std::make_unique<WindowWatch::Recording>(settings);
            // What is recorded from here on is a session of its own.
            endJournalSession();
        }
    }
    // Read after the recording has been made or dropped, since triggerState looks at exactly that.
    const QString state = triggerState();
    w->triggerStatus->setText(state);
    w->triggerStatus->setVisible(!state.isEmpty());
}

// While recording waits for its rule, the reading is kept back (or let go); on the start the
// kept readings of the pre-trigger time are recorded before it.
bool Widget::watchHolds(const DmmData* data)
{
    // The result tells who owns the reading. On false the caller keeps it and records it as usual;
    // on true it has been taken over here, and the caller must not use or delete it.
    WindowWatch* w = m_watch;
    if (!w->recording)
        return false;
    using State = watch::Trigger::State;
    // The state is taken before and after the feed, because one reading can start the recording,
    // stop it or leave it alone, and the steps below depend on the change.
    const State before = w->recording->trigger().state();
    const record::Instant at = record::instantOf(data->dateTime());
    // The trigger takes ownership of the reading and hands back those to be recorded now: none
    // while it waits, and on the start the kept ones too. From here on data may already be
    // destroyed, so its figures are read in the call itself.
    std::vector<std::unique_ptr<const DmmData>> out =
        w->recording->feed(at.utcMs, record::baseValueOf(*data), baseUnitOf(data), data->overload() == 0,
                           std::unique_ptr<const DmmData>(data));
    const State after = w->recording->trigger().state();
    if (before == State::Armed && after != State::Armed && !out.empty()) {
        // The window shows the recording that starts: the table and charts begin with its first
        // reading, the events from then on stay.
        const qint64 first = out.front()->dateTime().toMSecsSinceEpoch();
        // This must come before the loop that records the readings, or they would be wiped out
        // again.
        dataModel->clearRecords();
        ui->chart->clearPoints();
        ui->chart2->clearPoints();
        // The figures start over with the table, and the zoom flag is dropped because the range it
        // referred to is gone from the charts.
        w->session = watch::Statistics();
        w->zoomed = false;
        // Unlike watchCleared, which empties the list, this keeps events from the first recorded
        // reading on. With a first reading at 5000 ms, an alarm at 4999 goes and one at 5000
        // stays.
        w->events.erase(std::remove_if(w->events.begin(), w->events.end(),
                                       [first](const WatchEvent& e) { return e.utcMs < first; }),
                        w->events.end());
        refreshEvents();
        refreshStatistics();
    }
    // release passes ownership on to recordReading; the emptied pointers left in the vector delete
    // nothing.
    for (std::unique_ptr<const DmmData>& d : out)
        recordReading(d.release());
    // The order matters: the last readings are recorded first, then the waiting events are
    // written, and only then does the session end. With the session ended first, storeWatchEvents
    // would find none and discard the events.
    if (after == State::Stopped && before != State::Stopped) {
        storeWatchEvents();
        endJournalSession();
    }
    // The label is touched only on a change of state, not for each reading.
    if (before != after) {
        const QString state = triggerState();
        w->triggerStatus->setText(state);
        w->triggerStatus->setVisible(!state.isEmpty());
    }
    // True also when the reading was only kept back or let go: it is dealt with as far as the
    // caller is concerned.
    return true;
}

void Widget::editAlarms()
{
    WindowWatch* w = m_watch;
    AlarmDialog dialog(this);
    // The dialog works on copies, so cancelling leaves the rules, the command and the recording
    // untouched.
    dialog.setRules(w->ruleTexts);
    dialog.setCommand(w->command);
    dialog.setTrigger(w->trigger);
    dialog.setRuleStates(w->alarmStatus->toolTip().split(QLatin1Char('\n'), Qt::SkipEmptyParts));
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QStringList rules = dialog.rules();
    // Rules are rebuilt only if their texts differ, so that pressing OK without a change does not
    // make a fired rule forget that it has fired.
    const bool rulesChanged = rules != w->ruleTexts;
    w->ruleTexts = rules;
    w->command = dialog.command();
    const TriggerSettings trigger = dialog.trigger();
    // New settings arm the recording anew, and OK arms one that has stopped; one that is waiting or
    // recording with the same settings goes on.
    const bool stopped = w->recording && w->recording->trigger().state() == watch::Trigger::State::Stopped;
    const bool rearm = !(trigger == w->trigger) || stopped;
    // Stored before armTrigger, which takes its settings from here.
    w->trigger = trigger;
    if (rulesChanged)
        rebuildRules();
    if (rearm)
        armTrigger();
}

// Every reading that arrives, recorded or not: a rule must see a value that repeats.
void Widget::watchArrived(const DmmData* data)
{
    // The reading is only looked at here and stays the caller's, unlike in watchHolds.
    WindowWatch* w = m_watch;
    if (w->rules.empty())
        return;
    const record::Instant at = record::instantOf(data->dateTime());
    const QString unit = baseUnitOf(data);
    const double value = record::baseValueOf(*data);
    bool changed = false;
    for (size_t i = 0; i < w->rules.size(); ++i) {
        watch::RuleWatch& r = w->rules[i];
        // Feeding a reading can switch a rule between active and inactive without producing an
        // event, and the status text has to follow that too.
        const bool wasActive = r.active();
        const std::optional<watch::RuleWatch::Event> e = r.feed(at.utcMs, value, unit, data->overload() == 0);
        changed = changed || wasActive != r.active();
        if (!e)
            continue;
        changed = true;
        WatchEvent event;
        event.kind = e->kind == watch::RuleWatch::Event::Kind::Fired ? WatchEvent::Kind::Fired
                                                                     : WatchEvent::Kind::Cleared;
        // The time and the value are those the rule reports; the offset comes from the reading
        // that was just fed.
        event.utcMs = e->utcMs;
        event.utcOffset = at.offset;
        event.text = w->watchedTexts.at(int(i));
        event.value = e->value;
        event.unit = unit;
        addWatchEvent(event);
        // A cleared alarm is only listed. It makes no sound, starts no command and does not take
        // the fired one off the banner, which waits for the user.
        if (event.kind != WatchEvent::Kind::Fired)
            continue;
        w->unacknowledged.append(event);
        w->sound->play();
        w->notifier->notify(tr("Alarm: %1").arg(event.text),
                            tr("%1 at %2").arg(valueText(event.value, unit), clockText(event.utcMs, event.utcOffset)));
        if (!w->command.isEmpty()) {
            watch::AlarmContext context;
            context.event = QStringLiteral("fired");
            context.rule = event.text;
            context.utcMs = event.utcMs;
            context.utcOffset = event.utcOffset;
            context.value = event.value;
            context.unit = unit;
            context.function = data->function();
            // The command gets the text as displayed beside the number in base units, without the
            // padding around it.
            context.display = data->valueText().trimmed();
            QString problem;
            // Each firing starts the command once. A failure is kept in commandProblem and shown
            // in the status bar until another message replaces it; the remaining rules are still
            // fed.
            if (watch::startAlarmCommand(w->command, context, &problem)) {
                ++w->commandsStarted;
            } else {
                w->commandProblem = problem;
                ui->statusBar->showMessage(tr("The alarm command did not start: %1").arg(problem));
            }
        }
        refreshBanner();
    }
    // Once after all the rules, however many of them changed.
    if (changed)
        refreshAlarmStatus();
}

void Widget::addWatchEvent(const WatchEvent& event, bool store)
{
    QVector<WatchEvent>& events = m_watch->events;
    // The list is kept in time order, and an event goes behind those with the same time: with
    // events at 100, 200 and 200, a new one at 200 lands at index 3. So a late marker in the past
    // still finds its place, and simultaneous events keep the order they came in.
    const auto at = std::upper_bound(events.begin(), events.end(), event.utcMs,
                                     [](qint64 ms, const WatchEvent& e) { return ms < e.utcMs; });
    events.insert(at, event);
    refreshEvents();
    // The window's list has the event by now in any case; what follows is only about the journal.
    // watchShown passes false for store, because its events come from there and would be written
    // twice.
    if (!store || !m_journal || !m_journal->isOpen())
        return;
    switch (event.kind) {
    case WatchEvent::Kind::Marker: {
        journal::Marker m;
        m.timeMs = event.utcMs;
        m.utcOffset = event.utcOffset;
        m.text = event.text;
        // The session recording now, or the one on the table (e.g. restored after a crash).
        if (m_journal->currentSession() != 0)
            m_journal->addMarker(m);
        else if (shownSession != 0)
            m_journal->addMarker(shownSession, m);
        break;
    }
    case WatchEvent::Kind::Fired:
    case WatchEvent::Kind::Cleared:
        // Into the session of the reading that made it, once that reading is journaled.
        m_watch->toStore.append(event);
        break;
    case WatchEvent::Kind::Acknowledged:
        // An acknowledgement is not tied to a reading, so it is written at once, and with it
        // whatever was still waiting, in order.
        m_watch->toStore.append(event);
        storeWatchEvents();
        break;
    }
}

// Events go to the session being recorded; with none (armed, or no cable) they stay in the window.
void Widget::storeWatchEvents()
{
    WindowWatch* w = m_watch;
    if (w->toStore.isEmpty())
        return;
    if (m_journal && m_journal->isOpen() && m_journal->currentSession() != 0) {
        for (const WatchEvent& e : qAsConst(w->toStore))
            m_journal->addEvent(alarmEventOf(e));
    }
    // Emptied even when nothing could be written, so that events from before a session do not end
    // up in the next one.
    w->toStore.clear();
}

// Meant for alarm events only: a marker would come out as acknowledged. notesOf sorts the markers
// out first, and addWatchEvent puts none into toStore.
journal::AlarmEvent alarmEventOf(const WatchEvent& e)
{
    journal::AlarmEvent a;
    a.timeMs = e.utcMs;
    a.utcOffset = e.utcOffset;
    a.kind = e.kind == WatchEvent::Kind::Fired     ? journal::AlarmEvent::Kind::Fired
             : e.kind == WatchEvent::Kind::Cleared ? journal::AlarmEvent::Kind::Cleared
                                                   : journal::AlarmEvent::Kind::Acknowledged;
    a.rule = e.text;
    a.value = e.value;
    a.unit = e.unit;
    return a;
}

// Splits the window's single list into the journal's two kinds. Each part keeps its time order,
// but how markers and alarms interleave is then told only by their times.
journal::SessionNotes notesOf(const QVector<WatchEvent>& events)
{
    journal::SessionNotes notes;
    for (const WatchEvent& e : events) {
        if (e.kind != WatchEvent::Kind::Marker) {
            notes.events << alarmEventOf(e);
            continue;
        }
        journal::Marker m;
        m.timeMs = e.utcMs;
        m.utcOffset = e.utcOffset;
        m.text = e.text;
        notes.markers << m;
    }
    return notes;
}

// Chart marks and panel lines are rebuilt from the whole list in one pass, so both show the same
// events in the same order. Called after each change to the list.
void Widget::refreshEvents()
{
    WindowWatch* w = m_watch;
    QVector<ChartMark> marks;
    QStringList lines;
    for (const WatchEvent& e : qAsConst(w->events)) {
        ChartMark m;
        m.utcMs = e.utcMs;
        QString kind;
        switch (e.kind) {
        case WatchEvent::Kind::Fired:
            m.colour = QColor(210, 0, 0);
            m.label = e.text;
            kind = tr("Alarm");
            break;
        case WatchEvent::Kind::Cleared:
            m.colour = QColor(0, 140, 0);
            m.label = tr("cleared");
            kind = tr("Cleared");
            break;
        // No label here: the chart gets a plain grey mark, and the rule's text is found in the
        // panel's line.
        case WatchEvent::Kind::Acknowledged:
            m.colour = QColor(130, 130, 130);
            kind = tr("Acknowledged");
            break;
        case WatchEvent::Kind::Marker:
            m.colour = QColor(0, 90, 200);
            m.label = e.text;
            kind = tr("Marker");
            break;
        }
        marks << m;
        QString line = QStringLiteral("%1  %2  %3").arg(clockText(e.utcMs, e.utcOffset), kind, e.text);
        const QString value = valueText(e.value, e.unit);
        if (!value.isEmpty())
            line += QStringLiteral("  (%1)").arg(value);
        lines << line;
    }
    w->marks.setMarks(marks);
    w->panel->setEvents(lines);
    combinedNotes();
}

void Widget::refreshBanner()
{
    WindowWatch* w = m_watch;
    // The banner follows from the list alone, so callers change the list first and then call this.
    if (w->unacknowledged.isEmpty()) {
        w->bannerBar->hide();
        return;
    }
    const WatchEvent& last = w->unacknowledged.last();
    QString text = tr("Alarm: %1 at %2").arg(last.text, clockText(last.utcMs, last.utcOffset));
    const QString value = valueText(last.value, last.unit);
    if (!value.isEmpty())
        text += QStringLiteral(" (%1)").arg(value);
    // Only the newest alarm is spelled out; the others are counted. With three waiting, the text
    // ends in "and 2 earlier".
    if (w->unacknowledged.size() > 1)
        text += tr(", and %1 earlier").arg(w->unacknowledged.size() - 1);
    w->bannerText->setText(text);
    w->bannerBar->show();
}

void Widget::acknowledgeAlarms()
{
    WindowWatch* w = m_watch;
    // One time for all of them, since a single click acknowledges them together.
    const record::Instant now = record::instantOf(QDateTime::currentDateTime());
    // Each waiting alarm gets an event of its own, so a rule that fired twice is acknowledged
    // twice. addWatchEvent changes other lists than the one walked here.
    for (const WatchEvent& fired : qAsConst(w->unacknowledged)) {
        WatchEvent e;
        e.kind = WatchEvent::Kind::Acknowledged;
        e.utcMs = now.utcMs;
        e.utcOffset = now.offset;
        e.text = fired.text;
        addWatchEvent(e);
    }
    // Cleared before the refresh, which hides the bar only when the list is empty.
    w->unacknowledged.clear();
    refreshBanner();
}

void Widget::addMarker(qint64 utcMs, int utcOffset, const QString& text)
{
    WatchEvent e;
    e.kind = WatchEvent::Kind::Marker;
    e.utcMs = utcMs;
    e.utcOffset = utcOffset;
    // Line breaks and runs of blanks become single spaces before the cut, so that the 60
    // characters are spent on text and the marker stays on one line. An empty text still makes a
    // marker.
    e.text = text.simplified().left(markerTextLength);
    addWatchEvent(e);
}

void Widget::askMarker(qint64 utcMs, int utcOffset)
{
    QInputDialog dialog(this);
    dialog.setObjectName(QStringLiteral("markerDialog"));
    dialog.setWindowTitle(tr("Marker"));
    dialog.setLabelText(tr("Marker at %1:").arg(clockText(utcMs, utcOffset)));
    dialog.setInputMode(QInputDialog::TextInput);
    // A cancelled dialog leaves no marker behind.
    if (dialog.exec() != QDialog::Accepted)
        return;
    addMarker(utcMs, utcOffset, dialog.textValue());
}

void Widget::chartContextMenu(DMMChart* chart, const QPoint& pos)
{
    // pointAt expects a position within the plot, so the plot's left edge is taken off, and it
    // counts from the first visible point. With viewFirst at 200 and a result of 15, the reading
    // is point 215. A negative result means there is no reading there.
    const int inView = chart->pointAt(pos.x() - chart->plotRect().left());
    // The time is read before the menu opens: readings go on arriving while it is up, and the view
    // may have moved on by the time the user chooses.
    const QDateTime at = inView < 0 ? QDateTime() : chart->pointTime(chart->viewFirst() + inView);
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("chartMenu"));
    QAction* here = menu.addAction(tr("Marker at this reading..."));
    here->setObjectName(QStringLiteral("actionMarkerHere"));
    here->setEnabled(at.isValid());
    // A dismissed menu returns null, which differs from the action too.
    if (menu.exec(chart->mapToGlobal(pos)) != here)
        return;
    const record::Instant instant = record::instantOf(at);
    askMarker(instant.utcMs, instant.offset);
}

// A recorded reading enters the session's figures.
void Widget::watchRecorded(const DmmData* data)
{
    WindowWatch* w = m_watch;
    const record::Instant at = record::instantOf(data->dateTime());
    // The figures grow by one reading at a time and are not recomputed from the table. An
    // overloaded reading is passed on marked as such.
    w->session.add(at.utcMs, record::baseValueOf(*data), data->overload() == 0, at.offset);
    // The panel shows one unit and one offset for all its figures, those of the latest reading.
    w->unit = baseUnitOf(data);
    w->utcOffset = at.offset;
    refreshStatistics();
}

// Rows from first on came in at once, with their figures (those of the readings as recorded).
void Widget::watchRecordedRows(const PackedReadings& rows, int first, const watch::Statistics& figures)
{
    WindowWatch* w = m_watch;
    const int end = rows.size();
    // Nothing came in if first lies at or behind the end, and reading the last row's unit below
    // needs at least one row.
    if (first < 0 || first >= end)
        return;
    // Merging keeps what the session had before these rows, so rows can be added in several
    // batches.
    w->session.merge(figures);
    w->unit = baseUnitOf(rows.unit(end - 1));
    w->utcOffset = rows.hasTime(end - 1) ? rows.utcOffset(end - 1) : 0;
    refreshStatistics();
}

void Widget::watchCleared()
{
    WindowWatch* w = m_watch;
    // The alarms not yet acknowledged are not touched here, so their banner stays up when the
    // table is emptied.
    w->session = watch::Statistics();
    w->zoomed = false;
    w->events.clear();
    refreshEvents();
    refreshStatistics();
}

// A session from the journal is on the table and the charts: its events and markers with it.
void Widget::watchShown(qint64 sessionId)
{
    WindowWatch* w = m_watch;
    w->events.clear();
    // The journal must be there and open, as it is used without a check. Events and markers come
    // as two lists; addWatchEvent puts them together again in time order.
    for (const journal::AlarmEvent& a : m_journal->events(sessionId)) {
        WatchEvent e;
        e.kind = a.kind == journal::AlarmEvent::Kind::Fired     ? WatchEvent::Kind::Fired
                 : a.kind == journal::AlarmEvent::Kind::Cleared ? WatchEvent::Kind::Cleared
                                                                : WatchEvent::Kind::Acknowledged;
        e.utcMs = a.timeMs;
        e.utcOffset = a.utcOffset;
        e.text = a.rule;
        e.value = a.value;
        e.unit = a.unit;
        addWatchEvent(e, false);
    }
    for (const journal::Marker& m : m_journal->markers(sessionId)) {
        WatchEvent e;
        e.kind = WatchEvent::Kind::Marker;
        e.utcMs = m.timeMs;
        e.utcOffset = m.utcOffset;
        e.text = m.text;
        addWatchEvent(e, false);
    }
    refreshStatistics();
}

void Widget::refreshStatistics()
{
    WindowWatch* w = m_watch;
    // Twenty texts a reading are worth setting only where someone sees them.
    if (!w->dock->isVisible()) {
        // The session's figures are up to date all the same; only showing them is put off until
        // the dock becomes visible.
        w->statisticsStale = true;
        return;
    }
    w->statisticsStale = false;
    w->panel->setFigures(StatisticsPanel::Session, w->session, w->unit, w->utcOffset);
    // Unzoomed, the chart shows the whole session; a zoomed view lies in the past and stays as it is.
    if (!w->zoomed)
        w->panel->setFigures(StatisticsPanel::Visible, w->session, w->unit, w->utcOffset);
}

void Widget::refreshVisibleStatistics()
{
    WindowWatch* w = m_watch;
    DMMChart* c = ui->chart;
    // A zoomed chart without points has no times to ask for, so it counts as unzoomed. The flag
    // also tells refreshStatistics whether the visible figures may follow the session.
    w->zoomed = c->isZoomed() && !c->lines().isEmpty() && c->lines().first()->pointCount() > 0;
    if (!w->zoomed) {
        w->panel->setFigures(StatisticsPanel::Visible, w->session, w->unit, w->utcOffset);
        return;
    }
    // Both ends are times of points in view, and both belong to the range.
    const qint64 from = c->pointTime(c->viewFirst()).toMSecsSinceEpoch();
    const qint64 to = c->pointTime(c->viewLast()).toMSecsSinceEpoch();
    // The rows are in time order: the first of the range by bisection, then up to its end.
    const std::shared_ptr<const PackedReadings> rows = dataModel->records();
    // Finds the first row not before from. With times 10, 20, 30, 40 and from at 25, the middle
    // row 2 (30) gives hi = 2, then row 1 (20) gives lo = 2, and the search ends at row 2. If all
    // rows are earlier, lo ends at the row count and the loop below does nothing.
    int lo = 0;
    int hi = rows->size();
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (rows->utcMs(mid) < from)
            lo = mid + 1;
        else
            hi = mid;
    }
    watch::Statistics visible;
    // The end is inclusive, so the reading at the last visible point counts.
    for (int row = lo; row < rows->size() && rows->utcMs(row) <= to; ++row)
        addRow(visible, *rows, row);
    // Set apart from the session's figures, which stay whole; refreshStatistics leaves these alone
    // while the chart is zoomed.
    w->panel->setFigures(StatisticsPanel::Visible, visible, w->unit, w->utcOffset);
}
