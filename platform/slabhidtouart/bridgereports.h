// The HID reports between the HID-to-UART bridge library and the bridge. Every report is
// 64 bytes, report ID first.
//
// Interrupt reports 0x01-0x3F carry UART data in both directions: the report ID is the
// number of data bytes that follow it.
//
// Feature reports control the bridge (bytes after the ID; numbers most significant first):
//   0x40 reset          set: -
//   0x41 UART enable    get/set: 0 or 1
//   0x42 UART status    get: transmit FIFO count (2), receive FIFO count (2), error bits, break
//   0x43 purge FIFOs    set: bit 0 transmit, bit 1 receive
//   0x44 latch          get: value (2)
//   0x45 latch write    set: value (2), mask (2)
//   0x46 part number    get: part, version
//   0x50 UART config    get/set: baud rate (4), parity, flow control, data bits, stop bits
//   0x51 start break    set: duration in ms (0: until stopped)
//   0x52 stop break     set: -
#pragma once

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

constexpr uint8_t kPurgeTransmit = 0x01;
constexpr uint8_t kPurgeReceive = 0x02;

constexpr uint8_t kPart = 0x01;
constexpr uint8_t kPartVersion = 0x02;

} // namespace hidtouart
