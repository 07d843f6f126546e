// SPDX-License-Identifier: MIT
// Publishes one cable's readings to an MQTT broker. The caller hands readings over and never
// waits for the network: a thread of the publisher's own takes them from a bounded queue and
// hands them to libmosquitto, whose threaded loop does the network I/O. While the broker is away
// the readings wait; those that no longer fit in memory are read back from the journal later,
// oldest first, or, without a journal, counted as lost.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

#include "messages.h"
#include "readingrecord.h"

namespace mqtt {

struct Settings
{
    Endpoint endpoint;
    QString password;       // empty: none
    QString caFile;         // mqtts: the CA certificates to trust; empty: the system's store
    QString prefix;         // PREFIX of PREFIX/reading, ...
    bool discovery = false; // the home automation discovery config, retained
    bool control = false;   // subscribe to PREFIX/press and pass the presses on
    QStringList buttons;    // the names a press may carry
    // The journal file the readings marked as journaled can be read back from; empty: none.
    QString journalPath;
    // Readings kept in memory for the broker; 0: queueWithJournal or queueWithoutJournal.
    int queueLimit = 0;
    Meta meta;              // model, cable, serial and version; function and unit follow the readings
    // The back-off between attempts to reach the broker: doubled after each failure.
    int firstRetryMs = 1000;
    int maxRetryMs = 60000;
    // A connection that lasted this long counts as working again (the back-off starts over).
    int stableMs = 10000;
};

class Publisher : public QObject
{
    Q_OBJECT
public:
    // Readings held in memory while the broker is away. With a journal only a short stretch: the
    // rest is read back from the file. Without one, about three hours of one reading a second.
    static constexpr int queueWithJournal = 1000;
    static constexpr int queueWithoutJournal = 10000;
    // Readings handed to libmosquitto and not yet acknowledged, at most.
    static constexpr int window = 64;

    explicit Publisher(const Settings& settings, QObject* parent = nullptr);
    ~Publisher() override; // stop(2000) if still running

    void start();
    // Queues a reading; returns at once whatever the broker does. seq counts the session's
    // readings from 1; journaled says the reading can be read back from the journal by them.
    void add(const record::Reading& reading, qint64 session, qint64 seq, bool journaled);
    // The outcome of a press asked for through pressRequested, to PREFIX/press/result.
    void pressDone(const QString& result);
    // Sends what is still waiting for at most deadlineMs, then "offline", and disconnects.
    void stop(int deadlineMs);
    // The same without waiting for it: several publishers end within one deadline. A stop()
    // after it waits for the deadline given here.
    void requestStop(int deadlineMs);

    struct Counts
    {
        qint64 added = 0;
        qint64 acknowledged = 0; // readings the broker took
        qint64 fromJournal = 0;  // of those, read back from the journal
        qint64 lost = 0;         // left out: memory full without a journal, refused, too large
        qint64 waiting = 0;      // not yet acknowledged
        qint64 cpuNs = 0;        // CPU time of the publishing thread
    };
    Counts counts() const;
    bool isConnected() const;
    // "connected" or "waiting: REASON".
    QString stateText() const;

    // The back-off before attempt n (0: the first retry), within the settings' bounds.
    static int retryDelay(int attempt, int firstMs, int maxMs);

signals:
    // A line for the user; never holds the password. Emitted from the publisher's thread.
    void message(const QString& text);
    void stateChanged(const QString& text);
    // A press that came in on PREFIX/press (with Settings::control only).
    void pressRequested(const QString& button);

private:
    struct Impl;
    std::shared_ptr<Impl> d;
};

} // namespace mqtt
