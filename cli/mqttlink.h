// SPDX-License-Identifier: MIT
// The logger's publisher for one cable: settings from the command line, the session and sequence
// number of each reading, its messages on standard error, presses from the broker.
#pragma once

#include <QObject>

#include <memory>

#include "linkpicker.h"
#include "logoptions.h"
#include "publisher.h"
#include "readingrecord.h"

namespace journal {
class Journal;
}

namespace cli {

class StatusLine;

class MqttLink : public QObject
{
    Q_OBJECT
public:
    MqttLink(const LogOptions& options, const HIDDeviceInfo& cable, const QString& cableKind, StatusLine* status);
    ~MqttLink() override;

    // Reads the password; false with a one-line reason when publishing cannot begin.
    bool prepare(QString* error);
    void start();
    // A reading written to the output; journaled when the journal took it.
    void reading(const record::Reading& r, journal::Journal* journal, bool journaled);
    void pressDone(const QString& result);
    // Sends what waits for at most a moment, says what could not be sent.
    void finish();
    QString statusText() const;

signals:
    void pressRequested(quint8 command);

private:
    LogOptions m_options;
    StatusLine* m_status;
    mqtt::Settings m_settings;
    std::unique_ptr<mqtt::Publisher> m_publisher;
    qint64 m_session = 0;
    qint64 m_seq = 0;
    bool m_ownSession = false;   // numbered by the link itself: no journal, or the journal failed it
    QString m_state;
};

} // namespace cli
