#include <algorithm>
#include <cstring>

#include "bridgereports.h"
#include "chips.h"

namespace sim {

namespace {

constexpr size_t kMaxData = hidtouart::kMaxDataId;
constexpr size_t kKeptBytes = 4096;

} // namespace

UartBridgeDevice::UartBridgeDevice(std::shared_ptr<Meter> meter, bool realisticTiming, uint32_t baud)
    : BridgeBase(std::move(meter), realisticTiming)
{
    m_config.baudRate = baud;
}

bool UartBridgeDevice::outputReport(devicebus::OutputChannel, const uint8_t* report, size_t length)
{
    if (length < 1)
        return false;
    const uint8_t id = report[0];
    if (id < 1 || id > hidtouart::kMaxDataId || id > length - 1)
        return false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_written.insert(m_written.end(), report + 1, report + 1 + id);
        while (m_written.size() > kKeptBytes)
            m_written.pop_front();
    }
    uartTransmit(report + 1, id);
    return true;
}

bool UartBridgeDevice::setFeature(const uint8_t* report, size_t length)
{
    if (length < hidtouart::kReportLength)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_rejectFeatures || m_rejected[report[0]])
        return false;
    switch (report[0]) {
    case hidtouart::ResetDevice:
        m_enabled = false;
        m_break = false;
        m_config = UartConfig();
        return true;
    case hidtouart::UartEnable:
        if (report[1] > 1)
            return false;
        m_enabled = report[1] == 1;
        return true;
    case hidtouart::PurgeFifos:
        // Bytes are handed to USB as they arrive, so the FIFOs are always empty.
        return (report[1] & ~(hidtouart::kPurgeTransmit | hidtouart::kPurgeReceive)) == 0;
    case hidtouart::SetLatch: {
        const uint16_t value = static_cast<uint16_t>(report[1] << 8 | report[2]);
        const uint16_t mask = static_cast<uint16_t>(report[3] << 8 | report[4]);
        m_latch = static_cast<uint16_t>((m_latch & ~mask) | (value & mask));
        return true;
    }
    case hidtouart::UartConfig: {
        UartConfig c;
        c.baudRate = uint32_t(report[1]) << 24 | uint32_t(report[2]) << 16 | uint32_t(report[3]) << 8 | report[4];
        c.parity = report[5];
        c.flowControl = report[6];
        c.dataBits = report[7];
        c.stopBits = report[8];
        if (c.baudRate < 300 || c.baudRate > 1000000 || c.parity > 4 || c.flowControl > 1 || c.dataBits > 3
            || c.stopBits > 1)
            return false;
        m_config = c;
        return true;
    }
    case hidtouart::StartBreak:
        m_break = true;
        return true;
    case hidtouart::StopBreak:
        m_break = false;
        return true;
    default:
        return false;
    }
}

bool UartBridgeDevice::getFeature(uint8_t* report, size_t length)
{
    if (length < hidtouart::kReportLength)
        return false;
    const uint8_t id = report[0];
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_rejectFeatures || m_rejected[id])
        return false;
    std::memset(report, 0, length);
    report[0] = id;
    switch (id) {
    case hidtouart::UartEnable:
        report[1] = m_enabled ? 1 : 0;
        return true;
    case hidtouart::UartStatus:
        // Both FIFOs empty (see PurgeFifos), no errors.
        report[6] = m_break ? 1 : 0;
        return true;
    case hidtouart::GetLatch:
        report[1] = static_cast<uint8_t>(m_latch >> 8);
        report[2] = static_cast<uint8_t>(m_latch);
        return true;
    case hidtouart::PartNumber:
        report[1] = hidtouart::kPart;
        report[2] = hidtouart::kPartVersion;
        return true;
    case hidtouart::UartConfig:
        report[1] = static_cast<uint8_t>(m_config.baudRate >> 24);
        report[2] = static_cast<uint8_t>(m_config.baudRate >> 16);
        report[3] = static_cast<uint8_t>(m_config.baudRate >> 8);
        report[4] = static_cast<uint8_t>(m_config.baudRate);
        report[5] = m_config.parity;
        report[6] = m_config.flowControl;
        report[7] = m_config.dataBits;
        report[8] = m_config.stopBits;
        return true;
    default:
        return false;
    }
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
