// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cstring>

#include "chips.h"

namespace sim {

namespace {

constexpr uint8_t kReadSegment = 0xA0, kWriteSegment = 0xA1, kDefaults = 0xA2, kReset = 0xA3;
constexpr uint8_t kSegmentLength = 0x20;
constexpr size_t kMaxPayload = Ch9329Device::kReportLength - 2;
constexpr size_t kKeptReports = 256;

void putBaud(Ch9329Chip::Block& block, uint32_t baud)
{
    block[6] = static_cast<uint8_t>(baud >> 24);
    block[7] = static_cast<uint8_t>(baud >> 16);
    block[8] = static_cast<uint8_t>(baud >> 8);
    block[9] = static_cast<uint8_t>(baud);
}

uint32_t getBaud(const Ch9329Chip::Block& block)
{
    return uint32_t(block[6]) << 24 | uint32_t(block[7]) << 16 | uint32_t(block[8]) << 8 | block[9];
}

} // namespace

Ch9329Chip::Block Ch9329Chip::factoryBlock()
{
    // Working mode, serial mode, address, then the baud rate; the rest are settings the
    // host never changes here, kept non-zero so that a test sees them survive a write.
    Block b{};
    b[0] = 0x80;
    b[1] = 0x80;
    b[2] = 0x00;
    putBaud(b, 9600);
    b[10] = 0x00;
    b[11] = 0x03;
    b[12] = 0x1A;
    b[13] = 0x86;
    b[14] = 0xE4;
    b[15] = 0x29;
    for (size_t i = 16; i < b.size(); ++i)
        b[i] = static_cast<uint8_t>(0x11 * (i % 15) + i / 15);
    return b;
}

Ch9329Device::Ch9329Device(std::shared_ptr<Meter> meter, bool realisticTiming, uint32_t baud)
    : BridgeBase(std::move(meter), realisticTiming), m_block(factoryBlock())
{
    putBaud(m_block, baud);
}

bool Ch9329Device::outputReport(devicebus::OutputChannel, const uint8_t* report, size_t length)
{
    if (length < 2 || report[0] != 0x00)
        return false;
    const uint8_t count = report[1];
    if (count >= kReadSegment && count <= kReset)
        return configCommand(report, length);
    if (count > kMaxPayload + 1)
        return false;
    // A count beyond what the report holds is cut to the bytes that arrived.
    const size_t n = std::min<size_t>({count, length - 2, kMaxPayload});
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_dataReports.emplace_back(report, report + length);
        if (m_dataReports.size() > kKeptReports)
            m_dataReports.pop_front();
    }
    uartTransmit(report + 2, n);
    return true;
}

bool Ch9329Device::configCommand(const uint8_t* report, size_t length)
{
    const uint8_t command = report[1];
    if (length < 4 || report[3] != kSegmentLength)
        return false;
    const uint8_t offset = report[2];
    std::lock_guard<std::mutex> lock(m_mutex);
    switch (command) {
    case kReadSegment:
        if (m_rejectReads || offset % kSegmentLength || offset >= m_block.size())
            return false;
        m_readSegment = offset;
        break;
    case kWriteSegment:
        if (offset % kSegmentLength || offset >= m_block.size() || length < 4u + kSegmentLength)
            return false;
        std::memcpy(m_block.data() + offset, report + 4, kSegmentLength);
        break;
    case kDefaults:
        m_block = factoryBlock();
        break;
    case kReset:
        m_readSegment = -1;
        break;
    }
    ++m_commands[command - kReadSegment];
    return true;
}

bool Ch9329Device::getInputReport(uint8_t* report, size_t length)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_readSegment < 0 || length < 1u + kSegmentLength)
        return false;
    std::memset(report, 0, length);
    std::memcpy(report + 1, m_block.data() + m_readSegment, kSegmentLength);
    return true;
}

void Ch9329Device::uartReceived(const uint8_t* data, size_t length)
{
    uint8_t report[kReportLength];
    for (size_t i = 0; i < length; i += kMaxPayload) {
        const size_t n = std::min(kMaxPayload, length - i);
        std::memset(report, 0, sizeof report);
        report[1] = static_cast<uint8_t>(n);
        std::memcpy(report + 2, data + i, n);
        sendReport(report, sizeof report);
    }
}

bool Ch9329Device::linePasses() const
{
    return lineBaud() == 9600;
}

uint32_t Ch9329Device::lineBaud() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return getBaud(m_block);
}

Ch9329Chip::Block Ch9329Device::configBlock() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_block;
}

void Ch9329Device::setConfigBlock(const Block& block)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_block = block;
}

uint32_t Ch9329Device::baudRate() const
{
    return lineBaud();
}

void Ch9329Device::setBaudRate(uint32_t baud)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    putBaud(m_block, baud);
}

void Ch9329Device::setRejectConfigReads(bool reject)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rejectReads = reject;
}

unsigned Ch9329Device::configCommands(uint8_t command) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (command < kReadSegment || command > kReset)
        return 0;
    return m_commands[command - kReadSegment];
}

std::vector<std::vector<uint8_t>> Ch9329Device::dataReports() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return {m_dataReports.begin(), m_dataReports.end()};
}

void Ch9329Device::clearDataReports()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_dataReports.clear();
}

} // namespace sim
