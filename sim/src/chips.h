// SPDX-License-Identifier: MIT
// The two bridge chips as devices on the bus.
#pragma once

#include <deque>

#include "bridgebase.h"
#include "sim/sim.h"

namespace sim {

class Ch9329Device final : public BridgeBase, public Ch9329Chip
{
public:
    static constexpr uint16_t kVid = 0x1A86, kPid = 0xE429, kReportLength = 65;

    Ch9329Device(std::shared_ptr<Meter> meter, bool realisticTiming, uint32_t baud);

    bool outputReport(devicebus::OutputChannel channel, const uint8_t* report, size_t length) override;
    bool getInputReport(uint8_t* report, size_t length) override;

    Block configBlock() const override;
    void setConfigBlock(const Block& block) override;
    uint32_t baudRate() const override;
    void setBaudRate(uint32_t baud) override;
    void setRejectConfigReads(bool reject) override;
    unsigned configCommands(uint8_t command) const override;
    std::vector<std::vector<uint8_t>> dataReports() const override;
    void clearDataReports() override;
    uint64_t inputReportsSent() const override { return BridgeBase::inputReportsSent(); }

protected:
    bool linePasses() const override;
    uint32_t lineBaud() const override;
    void uartReceived(const uint8_t* data, size_t length) override;

private:
    bool configCommand(const uint8_t* report, size_t length);

    mutable std::mutex m_mutex; // guards everything below
    Block m_block;
    int m_readSegment = -1;     // offset of the segment the last A0 asked for; -1 none
    bool m_rejectReads = false;
    unsigned m_commands[4] = {0, 0, 0, 0};
    std::deque<std::vector<uint8_t>> m_dataReports;
};

class UartBridgeDevice final : public BridgeBase, public UartBridgeChip
{
public:
    static constexpr uint16_t kVid = 0x10C4, kPid = 0xEA80, kReportLength = 64;

    UartBridgeDevice(std::shared_ptr<Meter> meter, bool realisticTiming, uint32_t baud);

    bool outputReport(devicebus::OutputChannel channel, const uint8_t* report, size_t length) override;
    bool setFeature(const uint8_t* report, size_t length) override;
    bool getFeature(uint8_t* report, size_t length) override;

    UartConfig uartConfig() const override;
    void setUartConfig(const UartConfig& config) override;
    bool uartEnabled() const override;
    void setRejectFeatures(bool reject) override;
    void setRejectFeature(uint8_t reportId, bool reject) override;
    std::vector<uint8_t> bytesWritten() const override;
    void clearBytesWritten() override;
    uint64_t inputReportsSent() const override { return BridgeBase::inputReportsSent(); }
    std::vector<HostReport> hostReports() const override;
    void clearHostReports() override;

protected:
    bool linePasses() const override;
    uint32_t lineBaud() const override;
    void uartReceived(const uint8_t* data, size_t length) override;

private:
    bool applyFeature(const uint8_t* report, size_t length);
    bool answerFeature(uint8_t* report, size_t length);
    void keep(HostReport::Kind kind, const uint8_t* report, size_t length);

    mutable std::mutex m_mutex; // guards everything below
    std::deque<HostReport> m_hostReports;
    UartConfig m_config;
    bool m_enabled = false;
    bool m_rejectFeatures = false;
    bool m_rejected[256] = {};
    bool m_break = false;
    unsigned m_breakGeneration = 0; // which break a timed end belongs to
    uint16_t m_latch = 0xFFFF;
    std::deque<uint8_t> m_written;
};

// A keyboard: present on the bus, held by the system, answers nothing.
class KeyboardDevice final : public devicebus::DeviceBehaviour
{
public:
    bool outputReport(devicebus::OutputChannel, const uint8_t*, size_t) override { return false; }
};

} // namespace sim
