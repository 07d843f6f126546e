// SPDX-License-Identifier: MIT
#include "alarmdialog.h"

#include "rule.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QVBoxLayout>

// Edits alarm rules, a command line and a recording trigger as plain text and numbers, and hands
// them back trimmed. The setters fill the widgets and the getters read them again, so the widgets
// are the only store. OK runs problem() over the entries through watch::Rule::parse, and the
// dialog closes as accepted only when that returns an empty text. The getters check nothing, so
// rules read before acceptance may not parse.
AlarmDialog::AlarmDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("alarmDialog"));
    setWindowTitle(tr("Alarms"));

    m_rules = new QPlainTextEdit(this);
    m_rules->setObjectName(QStringLiteral("alarmRules"));
    m_rules->setPlaceholderText(tr("One rule a line, e.g.\nbelow 3.0 V for 5s\nabove 1.5 A\noutside 4.75..5.25 V for 2s"));
    m_rules->setTabChangesFocus(true);
    m_states = new QLabel(this);
    m_states->setObjectName(QStringLiteral("alarmRuleStates"));
    m_states->setWordWrap(true);
    m_command = new QLineEdit(this);
    m_command->setObjectName(QStringLiteral("alarmCommand"));
    m_command->setPlaceholderText(tr("program and arguments, run without a shell"));

    m_trigger = new QGroupBox(tr("Record only from a rule on"), this);
    m_trigger->setObjectName(QStringLiteral("triggerGroup"));
    m_trigger->setCheckable(true);
    // Unchecking the group disables the fields inside it but keeps their contents, which trigger()
    // still returns with on set to false.
    m_trigger->setChecked(false);
    m_start = new QLineEdit(m_trigger);
    m_start->setObjectName(QStringLiteral("triggerStart"));
    m_start->setPlaceholderText(QStringLiteral("above 1.5 A"));
    m_stop = new QLineEdit(m_trigger);
    m_stop->setObjectName(QStringLiteral("triggerStop"));
    m_stop->setPlaceholderText(QStringLiteral("below 0.1 A for 10s"));
    m_stopAfter = new QSpinBox(m_trigger);
    m_stopAfter->setObjectName(QStringLiteral("triggerStopAfter"));
    m_stopAfter->setRange(0, 7 * 24 * 3600);
    m_stopAfter->setSuffix(tr(" s"));
    // Qt shows this text in place of the number at the range's minimum, so it stands for 0 only as
    // long as the range starts there.
    m_stopAfter->setSpecialValueText(tr("no limit"));
    m_preTrigger = new QSpinBox(m_trigger);
    m_preTrigger->setObjectName(QStringLiteral("triggerPreTrigger"));
    m_preTrigger->setRange(0, 3600);
    m_preTrigger->setSuffix(tr(" s"));
    m_preTrigger->setValue(10);
    auto* triggerForm = new QFormLayout(m_trigger);
    triggerForm->addRow(tr("Start when"), m_start);
    triggerForm->addRow(tr("Stop when"), m_stop);
    triggerForm->addRow(tr("Or stop after"), m_stopAfter);
    triggerForm->addRow(tr("Keep before the start"), m_preTrigger);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &AlarmDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &AlarmDialog::reject);

    auto* box = new QVBoxLayout(this);
    box->addWidget(new QLabel(tr("Rules (in the reading's base unit; prefixes such as 3000 mV are read)"), this));
    box->addWidget(m_rules, 1);
    box->addWidget(m_states);
    auto* form = new QFormLayout;
    form->addRow(tr("On alarm, run"), m_command);
    box->addLayout(form);
    box->addWidget(m_trigger);
    box->addWidget(buttons);
    resize(520, 480);
}

void AlarmDialog::setRules(const QStringList& rules)
{
    m_rules->setPlainText(rules.join(QLatin1Char('\n')));
}

QStringList AlarmDialog::rules() const
{
    QStringList out;
    // Dropping blank lines shifts positions: "a", "", "b" gives b index 1, although it is the
    // third line in the editor.
    for (const QString& line : m_rules->toPlainText().split(QLatin1Char('\n'))) {
        if (!line.trimmed().isEmpty())
            out << line.trimmed();
    }
    return out;
}

void AlarmDialog::setCommand(const QString& command)
{
    m_command->setText(command);
}

QString AlarmDialog::command() const
{
    return m_command->text().trimmed();
}

// The spin boxes clamp what they are given, so a preTriggerS of 5000 comes back from trigger() as
// 3600.
void AlarmDialog::setTrigger(const TriggerSettings& t)
{
    m_trigger->setChecked(t.on);
    m_start->setText(t.start);
    m_stop->setText(t.stop);
    m_stopAfter->setValue(t.stopAfterS);
    m_preTrigger->setValue(t.preTriggerS);
}

TriggerSettings AlarmDialog::trigger() const
{
    TriggerSettings t;
    t.on = m_trigger->isChecked();
    t.start = m_start->text().trimmed();
    t.stop = m_stop->text().trimmed();
    t.stopAfterS = m_stopAfter->value();
    t.preTriggerS = m_preTrigger->value();
    return t;
}

void AlarmDialog::setRuleStates(const QStringList& lines)
{
    m_states->setText(lines.join(QLatin1Char('\n')));
    // Hiding the label when the list is empty frees its place in the layout; a list holding one
    // empty string still shows it.
    m_states->setVisible(!lines.isEmpty());
}

// Stops at the first entry that fails: the rules from top to bottom, then start, then stop. The
// rule number counts non-blank lines only. The trigger's texts matter only while its group is
// checked, and an empty stop rule is allowed where an empty start rule is not.
QString AlarmDialog::problem() const
{
    QString error;
    const QStringList lines = rules();
    for (int i = 0; i < lines.size(); ++i) {
        // The rule and the error go into one arg() call, which fills both places in a single pass;
        // chained calls would replace a "%3" typed in the rule.
        if (!watch::Rule::parse(lines[i], &error))
            return tr("Rule %1, \"%2\": %3").arg(i + 1).arg(lines[i], error);
    }
    if (m_trigger->isChecked()) {
        if (m_start->text().trimmed().isEmpty())
            return tr("Recording from a rule on needs the rule it starts with.");
        if (!watch::Rule::parse(m_start->text(), &error))
            return tr("Start when \"%1\": %2").arg(m_start->text().trimmed(), error);
        if (!m_stop->text().trimmed().isEmpty() && !watch::Rule::parse(m_stop->text(), &error))
            return tr("Stop when \"%1\": %2").arg(m_stop->text().trimmed(), error);
    }
    return QString();
}

void AlarmDialog::accept()
{
    const QString text = problem();
    if (!text.isEmpty()) {
        QMessageBox::warning(this, windowTitle(), text, QMessageBox::Ok);
        // Returning without the base call keeps the dialog open with the entries as typed.
        return;
    }
    QDialog::accept();
}
