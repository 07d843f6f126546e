// SPDX-License-Identifier: MIT
// The Alarms dialog: the rules the window watches, the command run on an alarm, and recording
// that starts and stops on a rule.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;

// Recording that waits for a rule: armed, it keeps the last preTriggerS seconds of readings and
// starts the session with them when start fires; stop (or stopAfterS seconds) ends it.
struct TriggerSettings
{
    bool on = false;
    QString start;
    QString stop;       // empty: only the duration, or nothing, stops it
    int stopAfterS = 0; // 0: no limit
    int preTriggerS = 10;
    bool operator==(const TriggerSettings& o) const
    {
        return on == o.on && start == o.start && stop == o.stop && stopAfterS == o.stopAfterS
            && preTriggerS == o.preTriggerS;
    }
};

class AlarmDialog : public QDialog
{
    Q_OBJECT
public:
    explicit AlarmDialog(QWidget* parent = nullptr);

    void setRules(const QStringList& rules);
    // The non-empty lines, each a rule that parses.
    QStringList rules() const;
    void setCommand(const QString& command);
    QString command() const;
    void setTrigger(const TriggerSettings& trigger);
    TriggerSettings trigger() const;
    // How each rule stands with the readings now, one line each.
    void setRuleStates(const QStringList& lines);

    // The first problem of the entries, empty when they can be taken.
    QString problem() const;

public slots:
    void accept() override;

private:
    QPlainTextEdit* m_rules;
    QLabel* m_states;
    QLineEdit* m_command;
    QGroupBox* m_trigger;
    QLineEdit* m_start;
    QLineEdit* m_stop;
    QSpinBox* m_stopAfter;
    QSpinBox* m_preTrigger;
};
