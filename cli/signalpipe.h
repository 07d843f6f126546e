// SPDX-License-Identifier: MIT
// SIGINT, SIGTERM and SIGHUP turned into Qt signals on the main thread (a self-pipe read by
// the event loop), so that the handlers do nothing but write one byte.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace cli {

class SignalPipe : public QObject
{
    Q_OBJECT
public:
    explicit SignalPipe(QObject* parent = nullptr);
    ~SignalPipe() override;

    // A stop signal has come, also while the event loop was not running (a blocking wait asks).
    static bool stopPending();

signals:
    void stopRequested();   // SIGINT, SIGTERM
    void reopenRequested(); // SIGHUP

private:
    void drain();
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace cli
