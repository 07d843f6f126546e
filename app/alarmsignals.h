// SPDX-License-Identifier: MIT
// How an alarm reaches someone away from the window: the alarm sound and the desktop's
// notification.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

class QSoundEffect;

class AlarmSound : public QObject
{
    Q_OBJECT
public:
    explicit AlarmSound(QObject* parent = nullptr);

    // The sound that ships with the program, in the program's resources.
    static QUrl defaultSource();

    void setEnabled(bool on) { m_enabled = on; }
    bool isEnabled() const { return m_enabled; }
    // Starts the sound unless it is off; true when it was started.
    bool play();
    // How often it was started, and what it plays.
    int playCount() const { return m_plays; }
    QUrl source() const;

private:
    QSoundEffect* effect();

    bool m_enabled = true;
    int m_plays = 0;
    QSoundEffect* m_effect = nullptr; // made at the first use: it opens the audio system
};

class DesktopNotifier : public QObject
{
    Q_OBJECT
public:
    static const QString service;

    explicit DesktopNotifier(QObject* parent = nullptr);

    // Hands the notification to the desktop's notification service without waiting for it;
    // false, and nothing sent, when no such service runs on the session bus.
    bool notify(const QString& summary, const QString& body);
    int sent() const { return m_sent; }

private:
    int m_sent = 0;
};
