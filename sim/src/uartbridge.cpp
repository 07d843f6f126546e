// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cstring>

#include "bridgereports.h"
#include "chips.h"
#include "clock.h"

namespace sim {

namespace {

constexpr size_t kMaxData = hidtouart::kMaxDataId;
constexpr size_t kKeptBytes = 4096;
constexpr size_t kKeptReports = 256;

UartBridgeChip::UartConfig fromWire(const hidtouart::UartFormat& f)
{
    UartBridgeChip::UartConfig c;
    c.baudRate = f.baudRate;
    c.parity = f.parity;
    c.flowControl = f.flowControl;
    c.dataBits = f.dataBits;
    c.stopBits = f.stopBits;
    return c;
}

hidtouart::UartFormat toWire(const UartBridgeChip::UartConfig& c)
{
    hidtouart::UartFormat f;
    f.baudRate = c.baudRate;
    f.parity = c.parity;
    f.flowControl = c.flowControl;
    f.dataBits = c.dataBits;
    f.stopBits = c.stopBits;
    return f;
}

} // namespace

UartBridgeDevice::UartBridgeDevice(std::shared_ptr<Meter> meter, bool realisticTiming, uint32_t baud)
    : BridgeBase(std::move(meter), realisticTiming)
{
    m_config.baudRate = baud;
}

void UartBridgeDevice::keep(HostReport::Kind kind, const uint8_t* report, size_t length)
{
    m_hostReports.push_back({kind, std::vector<uint8_t>(report, report + length)});
    while (m_hostReports.size() > kKeptReports)
        m_hostReports.pop_front();
}

bool UartBridgeDevice::outputReport(devicebus::OutputChannel, const uint8_t* report, size_t length)
{
    if (length < 1)
        return false;
    const uint8_t id = report[0];
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        keep(HostReport::Data, report, length);
        if (id < 1 || id > hidtouart::kMaxDataId || id > length - 1)
            return false;
        m_written.insert(m_written.end(), report + 1, report + 1 + id);
        while (m_written.size() > kKeptBytes)
            m_written.pop_front();
    }
    uartTransmit(report + 1, id);
    return true;
}

bool UartBridgeDevice::setFeature(const uint8_t* report, size_t length)
{
    if (length < 1)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    keep(HostReport::SetFeature, report, length);
    return applyFeature(report, length);
}

bool UartBridgeDevice::applyFeature(const uint8_t* report, size_t length)
{
    const uint8_t id = report[0];
    // A report the bridge does not take, or shorter than its bytes, is refused as a whole.
    if (!hidtouart::featureSets(id) || length < 1 + hidtouart::featurePayload(id))
        return false;
    if (m_rejectFeatures || m_rejected[id])
        return false;
    switch (id) {
    case hidtouart::ResetDevice:
        m_enabled = false;
        m_break = false;
        ++m_breakGeneration;
        m_config = UartConfig();
        return true;
    case hidtouart::UartEnable:
        if (report[1] != hidtouart::kDisabled && report[1] != hidtouart::kEnabled)
            return false;
        m_enabled = report[1] == hidtouart::kEnabled;
        return true;
    case hidtouart::PurgeFifos:
        // Bytes are handed to USB as they arrive, so the FIFOs are always empty.
        return (report[1] & ~(hidtouart::kPurgeTransmit | hidtouart::kPurgeReceive)) == 0;
    case hidtouart::SetLatch: {
        const uint16_t value = hidtouart::get16(report + 1);
        const uint16_t mask = hidtouart::get16(report + 3);
        m_latch = static_cast<uint16_t>((m_latch & ~mask) | (value & mask));
        return true;
    }
    case hidtouart::UartConfig: {
        const hidtouart::UartFormat f = hidtouart::getUartFormat(report);
        if (!hidtouart::validUartFormat(f))
            return false;
        m_config = fromWire(f);
        return true;
    }
    case hidtouart::StartBreak: {
        m_break = true;
        const unsigned generation = ++m_breakGeneration;
        if (report[1] != 0) {
            // A timed break ends by itself, unless a newer break or a stop came first.
            std::weak_ptr<BridgeBase> self = shared_from_this();
            postAt(std::chrono::steady_clock::now() + std::chrono::milliseconds(report[1]), [self, generation] {
                if (auto chip = std::static_pointer_cast<UartBridgeDevice>(self.lock())) {
                    std::lock_guard<std::mutex> lock(chip->m_mutex);
                    if (chip->m_breakGeneration == generation)
                        chip->m_break = false;
                }
            });
        }
        return true;
    }
    case hidtouart::StopBreak:
        m_break = false;
        ++m_breakGeneration;
        return true;
    default:
        return false;
    }
}

bool UartBridgeDevice::getFeature(uint8_t* report, size_t length)
{
    if (length < 1)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    const bool ok = answerFeature(report, length);
    keep(HostReport::GetFeature, report, ok ? 1 + hidtouart::featurePayload(report[0]) : 1);
    return ok;
}

bool UartBridgeDevice::answerFeature(uint8_t* report, size_t length)
{
    const uint8_t id = report[0];
    if (!hidtouart::featureGets(id) || length < 1 + hidtouart::featurePayload(id))
        return false;
    if (m_rejectFeatures || m_rejected[id])
        return false;
    std::memset(report, 0, length);
    report[0] = id;
    switch (id) {
    case hidtouart::UartEnable:
        report[1] = m_enabled ? hidtouart::kEnabled : hidtouart::kDisabled;
        return true;
    case hidtouart::UartStatus:
        // Both FIFOs empty (see PurgeFifos), no line errors.
        report[6] = m_break ? hidtouart::kBreakActive : hidtouart::kBreakInactive;
        return true;
    case hidtouart::GetLatch:
        hidtouart::put16(report + 1, m_latch);
        return true;
    case hidtouart::PartNumber:
        report[1] = hidtouart::kPart;
        report[2] = hidtouart::kPartVersion;
        return true;
    case hidtouart::UartConfig:
        hidtouart::putUartFormat(report, toWire(m_config));
        return true;
    default:
        return false;
    }
}

std::vector<UartBridgeChip::HostReport> UartBridgeDevice::hostReports() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return {m_hostReports.begin(), m_hostReports.end()};
}

void UartBridgeDevice::clearHostReports()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hostReports.clear();
}

void UartBridgeDevice::uartReceived(const uint8_t* data, size_t length)
{
    uint8_t report[hidtouart::kReportLength];
    for (size_t i = 0; i < length; i += kMaxData) {
        const size_t n = std::min(kMaxData, length - i);
        std::memset(report, 0, sizeof report);
        report[0] = static_cast<uint8_t>(n);
        std::memcpy(report + 1, data + i, n);
        sendReport(report, sizeof report);
    }
}

bool UartBridgeDevice::linePasses() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_enabled && !m_break && m_config.baudRate == 9600;
}

uint32_t UartBridgeDevice::lineBaud() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_config.baudRate;
}

UartBridgeChip::UartConfig UartBridgeDevice::uartConfig() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_config;
}

void UartBridgeDevice::setUartConfig(const UartConfig& config)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_config = config;
}

bool UartBridgeDevice::uartEnabled() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_enabled;
}

void UartBridgeDevice::setRejectFeatures(bool reject)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rejectFeatures = reject;
}

void UartBridgeDevice::setRejectFeature(uint8_t reportId, bool reject)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rejected[reportId] = reject;
}

std::vector<uint8_t> UartBridgeDevice::bytesWritten() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return {m_written.begin(), m_written.end()};
}

void UartBridgeDevice::clearBytesWritten()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_written.clear();
}

} // namespace sim
