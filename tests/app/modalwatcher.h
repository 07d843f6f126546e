// SPDX-License-Identifier: MIT
// Answers the message boxes a test provokes: records each box and presses the chosen button.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

struct SeenBox
{
    QString title;
    QString text;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton;
};

class ModalWatcher : public QObject
{
public:
    explicit ModalWatcher(QMessageBox::StandardButton answer = QMessageBox::Ok) : m_answer(answer)
    {
        connect(&m_timer, &QTimer::timeout, this, &ModalWatcher::poll);
        m_timer.start(5);
    }
    void setAnswer(QMessageBox::StandardButton answer) { m_answer = answer; }
    const QList<SeenBox>& seen() const { return m_seen; }
    QStringList texts() const
    {
        QStringList t;
        for (const SeenBox& b : m_seen)
            t << b.text;
        return t;
    }

private:
    void poll()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        QAbstractButton* def = box->defaultButton();
        m_seen.append({box->windowTitle(), box->text(), box->icon(), box->standardButtons(),
                       def ? box->standardButton(def) : QMessageBox::NoButton});
        QAbstractButton* button = box->button(m_answer);
        if (button)
            button->click();
        else
            box->reject();
    }

    QTimer m_timer;
    QMessageBox::StandardButton m_answer;
    QList<SeenBox> m_seen;
};
