// SPDX-License-Identifier: MIT
// The HID reports between the HID-to-UART bridge library and the bridge, in the bridge's own
// wire format. The library (host side) and the simulated bridge (device side) both use this.
//
// Interrupt reports carry UART data in both directions: report IDs 0x01-0x3F, the ID being the
// number of data bytes that follow it. The interface's interrupt reports are 64 bytes, ID included.
//
// Feature reports control the bridge. Bytes after the ID; numbers most significant byte first:
//   ID    report        direction  bytes  layout
//   0x40  reset         set        1      0x00
//   0x41  UART enable   get/set    1      0x00 disabled, 0x01 enabled
//   0x42  UART status   get        6      transmit FIFO count (2), receive FIFO count (2),
//                                         error bits (0x01 parity, 0x02 overrun), break (0x00/0x01)
//   0x43  purge FIFOs   set        1      0x01 transmit, 0x02 receive, 0x03 both
//   0x44  GPIO latch    get        2      latch value
//   0x45  GPIO latch    set        4      latch value (2), mask (2)
//   0x46  version       get        2      part number, device version
//   0x50  UART config   get/set    8      baud rate (4), parity, flow control, data bits, stop bits
//   0x51  start break   set        1      duration in ms (0: until stopped)
//   0x52  stop break    set        1      0x00
// A feature report travels in a buffer of the interface's feature report length: these bytes
// first, zeros after them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hidtouart {

constexpr unsigned kReportLength = 64;
constexpr uint8_t kMaxDataId = 0x3F;

enum Feature : uint8_t {
    ResetDevice = 0x40,
    UartEnable = 0x41,
    UartStatus = 0x42,
    PurgeFifos = 0x43,
    GetLatch = 0x44,
    SetLatch = 0x45,
    PartNumber = 0x46,
    UartConfig = 0x50,
    StartBreak = 0x51,
    StopBreak = 0x52,
};

// Bytes after the ID; 0 for a report ID that is no feature report of the bridge.
constexpr size_t featurePayload(uint8_t id)
{
    switch (id) {
    case ResetDevice: return 1;
    case UartEnable: return 1;
    case UartStatus: return 6;
    case PurgeFifos: return 1;
    case GetLatch: return 2;
    case SetLatch: return 4;
    case PartNumber: return 2;
    case UartConfig: return 8;
    case StartBreak: return 1;
    case StopBreak: return 1;
    default: return 0;
    }
}

constexpr bool featureGets(uint8_t id)
{
    return id == UartEnable || id == UartStatus || id == GetLatch || id == PartNumber || id == UartConfig;
}

constexpr bool featureSets(uint8_t id)
{
    return id == ResetDevice || id == UartEnable || id == PurgeFifos || id == SetLatch || id == UartConfig
           || id == StartBreak || id == StopBreak;
}

// The smallest feature report length that holds every feature report above.
constexpr size_t kFeatureMinimum = 1 + 8;

// Codes inside the reports.
constexpr uint8_t kDisabled = 0x00, kEnabled = 0x01;
constexpr uint8_t kPurgeTransmit = 0x01, kPurgeReceive = 0x02;
constexpr uint8_t kErrorParity = 0x01, kErrorOverrun = 0x02;
constexpr uint8_t kBreakInactive = 0x00, kBreakActive = 0x01;

// The chip numbers parity in another order than the library's constants (odd 1, even 2).
constexpr uint8_t kParityNone = 0x00, kParityEven = 0x01, kParityOdd = 0x02, kParityMark = 0x03,
                  kParitySpace = 0x04;
constexpr uint8_t kFlowNone = 0x00, kFlowHardware = 0x01; // hardware: RTS/CTS
constexpr uint8_t kDataBits5 = 0x00, kDataBits6 = 0x01, kDataBits7 = 0x02, kDataBits8 = 0x03;
constexpr uint8_t kStopShort = 0x00, kStopLong = 0x01; // long: 1.5 bits with 5 data bits, else 2
constexpr uint32_t kMinBaud = 300, kMaxBaud = 1000000;

constexpr uint8_t kPart = 0x0A; // the HID-to-UART bridge's part number
constexpr uint8_t kPartVersion = 0x01;

inline void put16(uint8_t* at, uint16_t value)
{
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}

inline uint16_t get16(const uint8_t* at)
{
    return static_cast<uint16_t>(at[0] << 8 | at[1]);
}

inline void put32(uint8_t* at, uint32_t value)
{
    put16(at, static_cast<uint16_t>(value >> 16));
    put16(at + 2, static_cast<uint16_t>(value));
}

inline uint32_t get32(const uint8_t* at)
{
    return uint32_t(get16(at)) << 16 | get16(at + 2);
}

// The fields of the 0x50 report, in wire codes.
struct UartFormat {
    uint32_t baudRate = 9600;
    uint8_t parity = kParityNone;
    uint8_t flowControl = kFlowNone;
    uint8_t dataBits = kDataBits8;
    uint8_t stopBits = kStopShort;
};

// report: the ID byte and at least eight more.
inline void putUartFormat(uint8_t* report, const UartFormat& f)
{
    report[0] = UartConfig;
    put32(report + 1, f.baudRate);
    report[5] = f.parity;
    report[6] = f.flowControl;
    report[7] = f.dataBits;
    report[8] = f.stopBits;
}

inline UartFormat getUartFormat(const uint8_t* report)
{
    UartFormat f;
    f.baudRate = get32(report + 1);
    f.parity = report[5];
    f.flowControl = report[6];
    f.dataBits = report[7];
    f.stopBits = report[8];
    return f;
}

inline bool validUartFormat(const UartFormat& f)
{
    return f.baudRate >= kMinBaud && f.baudRate <= kMaxBaud && f.parity <= kParitySpace
           && f.flowControl <= kFlowHardware && f.dataBits <= kDataBits8 && f.stopBits <= kStopLong;
}

} // namespace hidtouart
