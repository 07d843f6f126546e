// SPDX-License-Identifier: MIT
// Shared by the Linkpicker tests: simulated cables, the meter's frames, the debug log.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <vector>

#include "linkpicker.h"
#include "sim/sim.h"

namespace fixture {

constexpr quint16 ch9329Vid = 0x1A86;
constexpr quint16 ch9329Pid = 0xE429;
constexpr quint16 bridgeVid = 0x10C4;
constexpr quint16 bridgePid = 0xEA80;

inline QByteArray pollFrame()
{
    return QByteArray::fromHex("abcd035e01d9");
}

// A cable whose answers are queued by the time the write returns.
inline std::shared_ptr<sim::Cable> plug(sim::Bridge bridge, sim::CableOptions options = sim::CableOptions())
{
    options.bridge = bridge;
    options.realisticTiming = false;
    return sim::plugCable(options);
}

inline QString pathOf(const std::shared_ptr<sim::Cable>& cable)
{
    const std::u16string path = cable->interfacePath();
    return QString::fromUtf16(path.data(), static_cast<int>(path.size())).toUpper();
}

inline QString instanceIdOf(const std::shared_ptr<sim::Cable>& cable)
{
    const std::u16string id = cable->instanceId();
    return QString::fromUtf16(id.data(), static_cast<int>(id.size()));
}

// True when bytes are exactly one well-formed meter frame: AB CD, length, payload, sum.
inline bool isMeterFrame(const QByteArray& bytes)
{
    if (bytes.size() < 5 || static_cast<quint8>(bytes[0]) != 0xAB || static_cast<quint8>(bytes[1]) != 0xCD)
        return false;
    const int length = static_cast<quint8>(bytes[2]);
    if (length < 2 || bytes.size() != 3 + length)
        return false;
    std::vector<uint8_t> payload(bytes.begin() + 3, bytes.begin() + 3 + length - 2);
    const std::vector<uint8_t> rebuilt = sim::frame(payload);
    return QByteArray(reinterpret_cast<const char*>(rebuilt.data()), static_cast<int>(rebuilt.size())) == bytes;
}

// Number of whole meter frames that bytes consist of; -1 when they hold anything else.
inline int countFrames(const QByteArray& bytes)
{
    int frames = 0;
    for (int at = 0; at < bytes.size();) {
        if (at + 3 > bytes.size())
            return -1;
        const int length = 3 + static_cast<quint8>(bytes[at + 2]);
        if (!isMeterFrame(bytes.mid(at, length)))
            return -1;
        at += length;
        ++frames;
    }
    return frames;
}

inline void configure(Linkpicker& link)
{
    link.setCh9329VID(ch9329Vid);
    link.setCh9329PID(ch9329Pid);
    link.setUartbridgeVID(bridgeVid);
    link.setUartbridgePID(bridgePid);
    link.setBaudrate(9600);
    link.setReadTimeout(100);
    link.setWriteTimeout(100);
}

// Collects qDebug lines from every thread (one log at a time) and passes them on.
class DebugLog
{
public:
    DebugLog()
    {
        previous().store(qInstallMessageHandler(&DebugLog::handler));
        active().store(this);
    }
    ~DebugLog()
    {
        active().store(nullptr);
        qInstallMessageHandler(previous().load());
    }
    QStringList lines() const
    {
        QMutexLocker locker(&mutex);
        return captured;
    }
    int count(const QString& text) const
    {
        int n = 0;
        for (const QString& line : lines())
            n += line.contains(text) ? 1 : 0;
        return n;
    }

private:
    static std::atomic<DebugLog*>& active()
    {
        static std::atomic<DebugLog*> log{nullptr};
        return log;
    }
    static std::atomic<QtMessageHandler>& previous()
    {
        static std::atomic<QtMessageHandler> handler{nullptr};
        return handler;
    }
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (DebugLog* log = active().load()) {
            QMutexLocker locker(&log->mutex);
            log->captured.append(message);
        }
        if (QtMessageHandler next = previous().load())
            next(type, context, message);
    }
    mutable QMutex mutex;
    QStringList captured;
};

} // namespace fixture
