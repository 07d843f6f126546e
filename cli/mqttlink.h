// SPDX-License-Identifier: MIT
// The logger's publisher for one cable: settings from the command line, the session and sequence
// number of each reading, its messages on standard error, presses from the broker.
#pragma once

#include <QObject>

#include <memory>

#include "linkpicker.h"
#include "numbering.h"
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
    MqttLink(const LogOptions& options, const QString& prefix, const QString& password, const QString& cableKind,
             const HIDDeviceInfo& cable, StatusLine* status);
    ~MqttLink() override;

    // Starts publishing; readings the journal at journalPath took can be read back from it.
    void start(const QString& journalPath);
    // A reading written to the output; journaled when the journal took it.
    void reading(const record::Reading& r, journal::Journal* journal, bool journaled);
    void pressDone(const QString& result);
    // Sends what waits for at most a moment; summaryLine() then says how it went.
    void finish();
    // Begins that without waiting, so that the cables of one process end together.
    void beginFinish();
    QString summaryLine() const { return m_summary; }
    QString statusText() const;

signals:
    void pressRequested(quint8 command);

private:
    LogOptions m_options;
    StatusLine* m_status;
    mqtt::Settings m_settings;
    std::unique_ptr<mqtt::Publisher> m_publisher;
    mqtt::Numbering m_numbering;
    bool m_ownNumbers = false;   // no journal, or the journal lost a reading: not all can be read back
    QString m_state;
    QString m_summary;
};

} // namespace cli
