// SPDX-License-Identifier: MIT
// What both bridge chips share: the HID side (the bus's sink) and the UART between the chip
// and its meter, with the wire's byte times.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "clock.h"
#include "devicebus.h"
#include "sim/meter.h"

namespace sim {

class BridgeBase : public devicebus::DeviceBehaviour, public std::enable_shared_from_this<BridgeBase>
{
public:
    explicit BridgeBase(std::shared_ptr<Meter> meter, bool realisticTiming);

    void attached(devicebus::InputReportSink* sink) override;
    void detached() override;

    void setRealisticTiming(bool realistic) { m_realistic = realistic; }
    // Bytes the meter puts on its transmit line towards the chip.
    void meterSends(std::vector<uint8_t> bytes);
    // The same after the meter thought for that long.
    void meterSends(std::vector<uint8_t> bytes, std::chrono::milliseconds think);
    uint64_t inputReportsSent() const { return m_reportsSent; }
    // The transport gives up on the device while it stays listed (see Cable::failTransport).
    void transportLost();
    // Called after the meter has taken bytes from the host (and answered them, or not). Set
    // before the chip is plugged; runs on whichever thread fed the meter.
    void setMeterObserver(std::function<void()> observer) { m_observer = std::move(observer); }

protected:
    // Bytes the host handed the chip for its UART.
    void uartTransmit(const uint8_t* data, size_t length);
    // Sends one input report; false while no host is attached.
    bool sendReport(const uint8_t* report, size_t length);

    // The chip's UART rate and whether bytes pass at all (the meter listens at 9600 only).
    virtual bool linePasses() const = 0;
    virtual uint32_t lineBaud() const = 0;
    // Bytes from the meter that the chip sends on to the host.
    virtual void uartReceived(const uint8_t* data, size_t length) = 0;

private:
    void meterReceives(std::vector<uint8_t> bytes);
    void deliver(std::vector<uint8_t> bytes);
    void schedule(SteadyTime due, void (BridgeBase::*step)(std::vector<uint8_t>), std::vector<uint8_t> bytes);

    std::shared_ptr<Meter> m_meter;
    std::function<void()> m_observer; // fixed once plugged
    std::atomic<bool> m_realistic;
    std::atomic<uint64_t> m_reportsSent{0};

    std::mutex m_sinkMutex; // guards m_sink; held while a report goes out, so detached() waits for it
    devicebus::InputReportSink* m_sink = nullptr;

    std::mutex m_lineMutex; // guards the line times and m_pending
    SteadyTime m_txFree{}, m_rxFree{};
    int m_pending = 0;      // events of this chip still on the clock
};

// Instance IDs that look like those Windows gives, unique within the process.
std::u16string makeInstanceId(uint16_t vid, uint16_t pid, bool interfaceNumber);

} // namespace sim
