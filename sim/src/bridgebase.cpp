// SPDX-License-Identifier: MIT
#include "bridgebase.h"

#include <algorithm>
#include <cstdio>

namespace sim {

namespace {

// USB delivers what the UART collected about every few milliseconds.
constexpr std::chrono::microseconds kPackInterval(8000);

std::chrono::nanoseconds byteTime(uint32_t baud)
{
    // Start bit, eight data bits, stop bit.
    return std::chrono::nanoseconds(10ull * 1000000000ull / std::max<uint32_t>(baud, 1));
}

} // namespace

BridgeBase::BridgeBase(std::shared_ptr<Meter> meter, bool realisticTiming)
    : m_meter(std::move(meter)), m_realistic(realisticTiming)
{
}

void BridgeBase::attached(devicebus::InputReportSink* sink)
{
    std::lock_guard<std::mutex> lock(m_sinkMutex);
    m_sink = sink;
}

void BridgeBase::detached()
{
    std::lock_guard<std::mutex> lock(m_sinkMutex);
    m_sink = nullptr;
}

void BridgeBase::transportLost()
{
    std::lock_guard<std::mutex> lock(m_sinkMutex);
    if (m_sink)
        m_sink->deviceLost();
}

bool BridgeBase::sendReport(const uint8_t* report, size_t length)
{
    std::lock_guard<std::mutex> lock(m_sinkMutex);
    if (!m_sink)
        return false;
    m_sink->sendInputReport(report, length);
    ++m_reportsSent;
    return true;
}

void BridgeBase::schedule(SteadyTime due, void (BridgeBase::*step)(std::vector<uint8_t>), std::vector<uint8_t> bytes)
{
    {
        std::lock_guard<std::mutex> lock(m_lineMutex);
        ++m_pending;
    }
    std::weak_ptr<BridgeBase> self = shared_from_this();
    postAt(due, [self, step, bytes = std::move(bytes)]() mutable {
        if (auto chip = self.lock()) {
            {
                std::lock_guard<std::mutex> lock(chip->m_lineMutex);
                --chip->m_pending;
            }
            ((*chip).*step)(std::move(bytes));
        }
    });
}

void BridgeBase::uartTransmit(const uint8_t* data, size_t length)
{
    if (!length || !linePasses())
        return;
    std::vector<uint8_t> bytes(data, data + length);
    const auto now = std::chrono::steady_clock::now();
    bool immediate;
    SteadyTime arrival;
    {
        std::lock_guard<std::mutex> lock(m_lineMutex);
        immediate = !m_realistic && m_pending == 0;
        // The transmit line sends one byte after the other.
        const SteadyTime start = std::max(now, m_txFree);
        arrival = start + (m_realistic ? byteTime(lineBaud()) * static_cast<long>(length) : std::chrono::nanoseconds(0));
        m_txFree = arrival;
    }
    if (immediate)
        meterReceives(std::move(bytes));
    else
        schedule(arrival, &BridgeBase::meterReceives, std::move(bytes));
}

void BridgeBase::meterReceives(std::vector<uint8_t> bytes)
{
    if (!linePasses())
        return;
    for (Meter::Answer& answer : m_meter->receiveTimed(bytes.data(), bytes.size()))
        meterSends(std::move(answer.bytes), std::chrono::milliseconds(answer.delayMs));
    if (m_observer)
        m_observer();
}

void BridgeBase::meterSends(std::vector<uint8_t> answer)
{
    meterSends(std::move(answer), std::chrono::milliseconds(m_meter->responseDelay()));
}

void BridgeBase::meterSends(std::vector<uint8_t> answer, std::chrono::milliseconds think)
{
    if (answer.empty())
        return;
    const auto now = std::chrono::steady_clock::now();
    const bool realistic = m_realistic;
    std::vector<std::pair<SteadyTime, std::vector<uint8_t>>> chunks;
    bool immediate;
    {
        std::lock_guard<std::mutex> lock(m_lineMutex);
        immediate = !realistic && think.count() == 0 && m_pending == 0;
        SteadyTime t = std::max(now + think, m_rxFree);
        if (realistic) {
            // Each byte arrives one byte time after the last; the chip packs what arrived
            // within one USB interval into a report.
            const auto bt = byteTime(lineBaud());
            const size_t perChunk = std::max<size_t>(
                1, static_cast<size_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(kPackInterval) / bt));
            for (size_t i = 0; i < answer.size(); i += perChunk) {
                const size_t n = std::min(perChunk, answer.size() - i);
                t += bt * static_cast<long>(n);
                chunks.emplace_back(t, std::vector<uint8_t>(answer.begin() + static_cast<std::ptrdiff_t>(i),
                                                            answer.begin() + static_cast<std::ptrdiff_t>(i + n)));
            }
        } else {
            chunks.emplace_back(t, std::move(answer));
        }
        m_rxFree = t;
    }
    if (immediate) {
        deliver(std::move(chunks.front().second));
        return;
    }
    for (auto& chunk : chunks)
        schedule(chunk.first, &BridgeBase::deliver, std::move(chunk.second));
}

void BridgeBase::deliver(std::vector<uint8_t> bytes)
{
    if (!linePasses())
        return;
    uartReceived(bytes.data(), bytes.size());
}

std::u16string makeInstanceId(uint16_t vid, uint16_t pid, bool interfaceNumber)
{
    static std::atomic<unsigned> counter{0};
    const unsigned n = ++counter;
    char text[96];
    std::snprintf(text, sizeof text, "HID\\VID_%04X&PID_%04X%s\\7&%08X&0&%04X", vid, pid,
                  interfaceNumber ? "&MI_00" : "", 0x2B5C1E00u + n * 0x1F3u, n - 1);
    std::u16string id;
    for (const char* p = text; *p; ++p)
        id.push_back(static_cast<char16_t>(*p));
    return id;
}

} // namespace sim
