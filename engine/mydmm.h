// SPDX-License-Identifier: MIT
// Driver for the supported meter family: framing, pacing, receive buffer, display throttle.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include "dmm.h"
#include "modetable.h"

class Command;
class CommandPool;
class CommandPoolThread;
class LoopCommandPool;
class OnceCommandPool;
class QTimerEvent;
class WireCapture;

class MyDmm : public Dmm
{
    Q_OBJECT
public:
    // Bytes an unfinished frame can keep buffered between reads: a header with the largest
    // length byte, one byte short of the 258 the frame would need.
    static constexpr int MaxPendingBytes = 257;
    static constexpr quint8 PollCommand = 0x5E;
    static constexpr quint8 AckByte = 0xFF;

    explicit MyDmm(Linkpicker* link, QObject* parent = nullptr);
    ~MyDmm() override;

    bool open() override;
    void close() override;
    bool isOpen() const override;
    void handleFrame(const QByteArray& frame) override;

    virtual void sendCommand(const QByteArray& payload);
    virtual void acknowledge();
    virtual void setModel(const QString& model);

    QString model() const { return m_model; }
    int sampleRate() const { return m_sampleRate; }
    void setSampleRate(int ms);
    int samplePoints() const { return m_samplePoints; }
    void setSamplePoints(int points) { m_samplePoints = points; }
    bool infinite() const { return m_infinite; }
    void setInfinite(bool infinite) { m_infinite = infinite; }
    bool skipRepeat() const { return m_skipRepeat; }
    void setSkipRepeat(bool skip) { m_skipRepeat = skip; }

    // AB CD, payload length + 2, payload, 16-bit sum of all of it (high byte first).
    static QByteArray buildFrame(const QByteArray& payload);
    // Every byte as "%02x ", upper-cased: "AB CD 03 5E 01 D9 ".
    static QString hexDump(const QByteArray& frame);
    // Whether a received frame answers the outstanding command: while the poll is outstanding
    // any frame does; a button command only an acknowledgement (byte 3 0xFF).
    static bool answers(const QByteArray& commandFrame, bool needsReply, const QByteArray& frame);

    // Every frame written to the meter and every byte read from it also go to capture (not
    // owned; null for none), on the driver's thread.
    void setWireCapture(WireCapture* capture) { m_capture = capture; }
    WireCapture* wireCapture() const { return m_capture; }
    // What to tell someone whose meter does not answer at all.
    static QString noAnswerHint();

    // Reply time-out and pause of the pacing threads that later opens start (ms).
    void setPacingTimes(unsigned long replyTimeout, unsigned long pause);

    // Read-only views for diagnostics and tests.
    const ModeTable& modeTable1() const { return m_modeTable1; }
    const ModeTable& modeTable2() const { return m_modeTable2; }
    const ModeTable& activeModes() const { return m_activeModes; }
    int bufferedBytes() const { return rxBuffer.size(); }
    QByteArray lastFrame() const { return m_lastFrame; }
    bool hasCurrentCommand() const { return m_hasCurrentCommand; }
    QByteArray currentCommandBytes() const { return m_currentBytes; }
    bool displayTimerActive() const { return timerId != 0; }
    CommandPoolThread* pacingThread() const { return poolThread; }
    int pendingButtonCommands() const;

public slots:
    void slotSerialDeviceRead(const uint8_t* data, int len) override;
    void slotUSBRemoved();
    void slotCommandPoolThreadNextCommand(Command* command);

signals:
    // A button command was answered by the meter (its acknowledgement frame).
    void buttonAcknowledged();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void queueCommand(CommandPool* pool, const QByteArray& payload, bool needsReply);
    bool extractFrame();
    void releasePoolThread(bool immediately = false);
    void startDisplayTimer();
    void stopDisplayTimer();

    CommandPoolThread* poolThread = nullptr;
    QList<CommandPoolThread*> releasedThreads; //!< stopped, deletion queued behind their calls
    OnceCommandPool* oncePool = nullptr;
    LoopCommandPool* loopPool = nullptr;
    // The driver's own copy of the command last handed out; the Command itself may be gone.
    bool m_hasCurrentCommand = false;
    QByteArray m_currentBytes;
    bool m_currentNeedsReply = false;
    ModeTable m_modeTable1;
    ModeTable m_modeTable2;
    ModeTable m_activeModes;
    QByteArray rxBuffer;
    QByteArray m_lastFrame;
    QString m_model = QStringLiteral("QM20A+");
    int timerId = 0;
    bool displayDue = true;
    bool m_skipRepeat = false;
    int m_sampleRate = 1000;
    int m_samplePoints = 1000;
    bool m_infinite = true;
    unsigned long m_replyTimeout;
    unsigned long m_pause;
    WireCapture* m_capture = nullptr;
};
