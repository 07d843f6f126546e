// SPDX-License-Identifier: MIT
#include "mydmm.h"

#include <QCoreApplication>
#include <QDebug>
#include <QTimerEvent>

#include "commandpool.h"
#include "commandpoolthread.h"
#include "dmmdata.h"
#include "framedecoder.h"
#include "linkpicker.h"
#include "threadjoin.h"
#include "wirecapture.h"
#include "wirelog.h"

MyDmm::MyDmm(Linkpicker* link_, QObject* parent)
    : Dmm(link_, parent), m_replyTimeout(CommandPoolThread::DefaultReplyTimeout),
      m_pause(CommandPoolThread::DefaultPause)
{
    buildModeTables(m_modeTable1, m_modeTable2);
    m_activeModes = m_modeTable1;
    setModel(QStringLiteral("QM20A+"));
    loopPool = new LoopCommandPool(nullptr);
    queueCommand(loopPool, QByteArray(1, char(PollCommand)), true);
    oncePool = new OnceCommandPool(nullptr);
}

MyDmm::~MyDmm()
{
    // Nothing queued for this object is delivered after it is gone: no need to defer.
    releasePoolThread(true);
    qDeleteAll(releasedThreads);
    releasedThreads.clear();
    MyDmm::close();
    delete oncePool;
    delete loopPool;
    m_activeModes.clear();
    deleteModeTable(m_modeTable1);
    deleteModeTable(m_modeTable2);
}

QByteArray MyDmm::buildFrame(const QByteArray& payload)
{
    QByteArray frame;
    frame.reserve(payload.size() + 5);
    frame.append(char(0xAB));
    frame.append(char(0xCD));
    frame.append(char(quint8(payload.size() + 2)));
    frame.append(payload);
    quint16 sum = 0;
    for (char c : qAsConst(frame))
        sum = quint16(sum + quint8(c));
    frame.append(char(sum >> 8));
    frame.append(char(sum & 0xFF));
    return frame;
}

QString MyDmm::hexDump(const QByteArray& frame)
{
    QString text;
    text.reserve(frame.size() * 3);
    for (char c : frame)
        text += QString::asprintf("%02x ", unsigned(quint8(c)));
    return text.toUpper();
}

bool MyDmm::answers(const QByteArray& commandFrame, bool needsReply, const QByteArray& frame)
{
    if (!needsReply)
        return false;
    const bool pollOutstanding = commandFrame.size() > 3 && quint8(commandFrame.at(3)) == PollCommand;
    const bool acknowledgement = frame.size() > 3 && quint8(frame.at(3)) == AckByte;
    return pollOutstanding || acknowledgement;
}

QString MyDmm::noAnswerHint()
{
    return QCoreApplication::translate(
        "MyDmm", "The meter does not answer. It may be switched off (or have switched itself off), its dial may be "
                 "on OFF, or it may not be sending to the PC. Switch it on, turn the dial to a measurement, check that "
                 "the cable sits fully in the meter's socket, and if the meter has a button or setting that starts "
                 "sending to the PC, use it.");
}

void MyDmm::setPacingTimes(unsigned long replyTimeout, unsigned long pause)
{
    m_replyTimeout = replyTimeout;
    m_pause = pause;
}

int MyDmm::pendingButtonCommands() const
{
    return oncePool->count();
}

void MyDmm::queueCommand(CommandPool* pool, const QByteArray& payload, bool needsReply)
{
    pool->add(new Command(buildFrame(payload), needsReply, QVariant(0)));
}

void MyDmm::sendCommand(const QByteArray& payload)
{
    queueCommand(oncePool, payload, true);
}

void MyDmm::acknowledge()
{
    if (poolThread)
        poolThread->signalReply();
}

void MyDmm::setModel(const QString& model_)
{
    m_model = model_;
    const ModeTable& wanted = m_model.toLower().contains(QLatin1Char('e')) ? m_modeTable2 : m_modeTable1;
    if (m_activeModes != wanted)
        m_activeModes = wanted;
}

void MyDmm::setSampleRate(int ms)
{
    m_sampleRate = ms;
    if (isOpen()) {
        stopDisplayTimer();
        startDisplayTimer();
    }
}

void MyDmm::startDisplayTimer()
{
    if (timerId == 0 && m_sampleRate > 0)
        timerId = startTimer(m_sampleRate, Qt::CoarseTimer);
}

void MyDmm::stopDisplayTimer()
{
    if (timerId != 0) {
        killTimer(timerId);
        timerId = 0;
    }
}

void MyDmm::releasePoolThread(bool immediately)
{
    if (!poolThread)
        return;
    if (poolThread->isRunning() && !poolThread->stop())
        threadjoin::wait(poolThread); // it must be finished before it is released
    poolThread->disconnect(this);
    // Calls it queued before it stopped may still be waiting here; while they are, the object
    // must stay alive, so that a new thread cannot take its address and pass for their sender.
    if (immediately) {
        delete poolThread;
    } else {
        CommandPoolThread* released = poolThread;
        releasedThreads.append(released);
        QMetaObject::invokeMethod(
            this,
            [this, released] {
                releasedThreads.removeOne(released);
                delete released;
            },
            Qt::QueuedConnection);
    }
    poolThread = nullptr;
}

bool MyDmm::open()
{
    if (!Dmm::open())
        return false;
    releasePoolThread(); // left over when the link was lost without close()
    oncePool->clear();
    poolThread = new CommandPoolThread(oncePool, loopPool);
    poolThread->setReplyTimeout(DWORD(m_replyTimeout));
    poolThread->setPause(m_pause);
    connect(poolThread, &CommandPoolThread::nextCommand, this, &MyDmm::slotCommandPoolThreadNextCommand);
    if (!poolThread->isRunning())
        poolThread->start(QThread::TimeCriticalPriority);
    startDisplayTimer();
    return true;
}

void MyDmm::close()
{
    if (m_capture)
        m_capture->flushPending();
    releasePoolThread();
    stopDisplayTimer();
    m_hasCurrentCommand = false;
    m_currentBytes.clear();
    m_currentNeedsReply = false;
    Dmm::close();
}

bool MyDmm::isOpen() const
{
    return Dmm::isOpen();
}

void MyDmm::slotUSBRemoved()
{
    close();
}

void MyDmm::slotCommandPoolThreadNextCommand(Command* command)
{
    // A call still queued from a pacing thread released since (close and open in one go)
    // must not write its stale command on the new connection.
    if (!command || sender() != poolThread)
        return;
    m_hasCurrentCommand = true;
    m_currentBytes = command->bytes();
    m_currentNeedsReply = command->needsReply();
    if (link && link->isActived()) {
        link->write(reinterpret_cast<const byte*>(m_currentBytes.constData()), m_currentBytes.size());
        if (m_capture)
            m_capture->sent(m_currentBytes);
    }
}

bool MyDmm::extractFrame()
{
    if (rxBuffer.size() < 3)
        return false;
    if (quint8(rxBuffer.at(0)) != 0xAB || quint8(rxBuffer.at(1)) != 0xCD) {
        rxBuffer.clear();
        return false;
    }
    const int n = int(quint8(rxBuffer.at(2))) + 3;
    if (rxBuffer.size() < n) {
        // A stray header can announce up to 255 bytes that never come, and every poll would
        // time out until they were made up. A later frame that is complete and sums up shows
        // the pending one was noise: what lies before it goes.
        for (int at = 1; at + 3 <= rxBuffer.size(); ++at) {
            if (completeFrameAt(rxBuffer, at)) {
                rxBuffer.remove(0, at);
                return extractFrame();
            }
        }
        return false;
    }
    const quint16 received = quint16(quint8(rxBuffer.at(n - 2)) * 256 + quint8(rxBuffer.at(n - 1)));
    if (received != frameSum(rxBuffer, 0, n - 2)) {
        rxBuffer.clear();
        return false;
    }
    m_lastFrame = rxBuffer.left(n);
    rxBuffer.remove(0, n);
    return true;
}

void MyDmm::slotSerialDeviceRead(const uint8_t* data, int len)
{
    if (!data || len <= 0)
        return;
    if (m_capture)
        m_capture->received(reinterpret_cast<const char*>(data), len);
    rxBuffer.append(reinterpret_cast<const char*>(data), len);
    while (extractFrame()) {
        qCDebug(wireLog).noquote() << hexDump(m_lastFrame); // formatted only when enabled
        if (m_hasCurrentCommand && answers(m_currentBytes, m_currentNeedsReply, m_lastFrame))
            acknowledge();
        handleFrame(m_lastFrame);
    }
}

void MyDmm::handleFrame(const QByteArray& frame)
{
    if (frame.size() > 3 && quint8(frame.at(3)) == AckByte) {
        emit buttonAcknowledged();
        return;
    }
    if (!displayDue && m_sampleRate != 0)
        return;
    displayDue = false; // used up even when the frame then does not decode
    if (DmmData* reading = decodeFrame(frame, m_activeModes))
        emit display(reading);
}

void MyDmm::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != timerId) {
        Dmm::timerEvent(event);
        return;
    }
    displayDue = true;
    qCDebug(wireLog) << "timerEvent";
}
