// SPDX-License-Identifier: MIT
// Simulated meter cables on the stand-in device bus. A cable is a meter behind a bridge
// chip (a CH9329 or a HID-to-UART bridge); plugging it puts the chip's HID interface on the
// bus, where the system finds it through SetupAPI and talks to it with HID reports.
//
//   auto cable = sim::plugCable({sim::Bridge::Ch9329});
//   cable->meter()->setFunction(sim::mode::RES);
//   cable->unplug();
//
// A cable list names several cables in one line: "ch9329", "uartbridge",
// "ch9329:variant2,uartbridge:serial=0042:fast" (see parseCableList).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "devicebus.h"
#include "sim/capture.h"
#include "sim/meter.h"

namespace sim {

enum class Bridge {
    Ch9329,     // VID 0x1A86, PID 0xE429, 65-byte reports
    Uartbridge, // VID 0x10C4, PID 0xEA80, a serial number, driven through SLABHIDtoUART
    Keyboard    // a HID keyboard the system holds exclusively; no meter
};

struct CableOptions {
    CableOptions(Bridge bridgeKind = Bridge::Ch9329, Variant meterVariant = Variant::First)
        : bridge(bridgeKind), variant(meterVariant)
    {
    }
    Bridge bridge;
    Variant variant;
    // Bytes take their 9600-baud time on the wire and reach the host in several reports;
    // off: every answer is in the host's queue by the time the write returns.
    bool realisticTiming = true;
    bool exclusive = false;          // the interface is held by the system: no read/write opens
    bool autoSerial = true;          // uartbridge: a serial number of its own ("SIM00001", ...)
    std::string serialNumber;        // used when autoSerial is false (empty: no serial string)
    uint32_t baudRate = 9600;        // the bridge's UART rate at power-up
    int function = -1;               // the meter's mode byte at power-up; -1: DCV
    uint32_t seed = 0;               // drift of the meter; 0: one per cable
    // The meter at power-up: the signal of its function in base units (NaN: its own default),
    // the drift (negative: the default), and the faults of Meter.
    double input = std::numeric_limits<double>::quiet_NaN();
    // A scripted signal, one value per poll (Meter::setInputScript): in a cable list
    // "script=4.2*10/4.2..2.8*50/2.8" holds 4.2 for 10 polls, ramps to 2.8 over 50, then stays.
    std::vector<Meter::InputStep> script;
    double drift = -1;
    bool lowBattery = false;
    bool overload = false;
    bool silent = false;
    // A pull while in use: unplugged once the meter has answered this many polls (0: never),
    // and plugged again this many milliseconds later (negative: stays out).
    uint64_t pullAfterPolls = 0;
    long replugAfterMs = -1;
    // The same once the meter has answered this many polls, but the transport fails instead of a
    // pull (Cable::failTransport); replugAfterMs then pulls and plugs it again that much later.
    uint64_t failAfterPolls = 0;
    bool brokenChecksum = false;     // every answer with a checksum off by one
    // The meter answers with the frames of this capture instead of measuring (Meter::setReplay).
    std::shared_ptr<const Capture> replay;
    double replaySpeed = 1.0;
};

// The CH9329 side of a cable: its 128-byte configuration block and what the host sent it.
class SIM_EXPORT Ch9329Chip
{
public:
    using Block = std::array<uint8_t, 128>;
    virtual ~Ch9329Chip() = default;
    // The block the chip leaves the factory with; bytes 6-9 hold 9600.
    static Block factoryBlock();
    virtual Block configBlock() const = 0;
    virtual void setConfigBlock(const Block& block) = 0;
    // Bytes 6-9 of the block, most significant first. Bytes reach the meter only at 9600.
    virtual uint32_t baudRate() const = 0;
    virtual void setBaudRate(uint32_t baud) = 0;
    // Fault: the read-segment command (A0) is refused, so the block cannot be read.
    virtual void setRejectConfigReads(bool reject) = 0;
    // Counts of configuration commands received: read segment, write segment, defaults, reset.
    virtual unsigned configCommands(uint8_t command) const = 0;
    // Data reports (report ID 0, count, bytes) received from the host, oldest first (last 256).
    virtual std::vector<std::vector<uint8_t>> dataReports() const = 0;
    virtual void clearDataReports() = 0;
    virtual uint64_t inputReportsSent() const = 0;
};

// The HID-to-UART bridge side of a cable.
class SIM_EXPORT UartBridgeChip
{
public:
    // In the bridge's wire codes (its 0x50 report). They have the numbers of the library's
    // codes in SLABHIDtoUART.h, but for parity, where odd and even trade places.
    struct UartConfig {
        uint32_t baudRate = 9600;
        uint8_t dataBits = 3;    // 0 five ... 3 eight data bits
        uint8_t parity = 0;      // 0 none, 1 even, 2 odd, 3 mark, 4 space
        uint8_t stopBits = 0;    // 0 one, 1 more than one
        uint8_t flowControl = 0; // 0 none, 1 RTS/CTS
        bool operator==(const UartConfig& o) const
        {
            return baudRate == o.baudRate && dataBits == o.dataBits && parity == o.parity
                   && stopBits == o.stopBits && flowControl == o.flowControl;
        }
    };
    virtual ~UartBridgeChip() = default;
    virtual UartConfig uartConfig() const = 0;
    virtual void setUartConfig(const UartConfig& config) = 0;
    virtual bool uartEnabled() const = 0;
    // Fault: the bridge refuses every feature report, so configuration calls fail.
    virtual void setRejectFeatures(bool reject) = 0;
    // Fault: the bridge refuses one feature report (get and set), e.g. 0x42, the UART status
    // that HidUart_SetTimeouts checks (see platform/slabhidtouart/bridgereports.h).
    virtual void setRejectFeature(uint8_t reportId, bool reject) = 0;
    // UART bytes the host wrote, oldest first (last 4096).
    virtual std::vector<uint8_t> bytesWritten() const = 0;
    virtual void clearBytesWritten() = 0;
    virtual uint64_t inputReportsSent() const = 0;

    // Every report the host sent the bridge, oldest first (last 256), byte for byte: interrupt-out
    // reports and set-feature reports as received (padding included); for a get-feature request
    // the report the bridge answered with, or only its ID when it refused.
    struct HostReport {
        enum Kind { Data, SetFeature, GetFeature };
        Kind kind;
        std::vector<uint8_t> bytes;
    };
    virtual std::vector<HostReport> hostReports() const = 0;
    virtual void clearHostReports() = 0;
};

class SIM_EXPORT Cable
{
public:
    virtual ~Cable() = default; // a cable that goes out of scope is unplugged
    virtual Bridge bridge() const = 0;
    virtual Meter* meter() = 0;             // null for a keyboard
    virtual Ch9329Chip* ch9329() = 0;       // null unless a CH9329 cable
    virtual UartBridgeChip* uartBridge() = 0; // null unless a HID-to-UART bridge cable

    virtual bool plugged() const = 0;
    virtual bool unplug() = 0;              // false when it was not plugged
    virtual bool replug() = 0;              // plugs the same cable again (a new device on the bus)
    // Pulls the cable after a delay, from the simulation's clock thread (mid-read faults).
    virtual void unplugAfter(std::chrono::milliseconds delay) = 0;
    virtual void setRealisticTiming(bool realistic) = 0;
    // Fault: the system (another program) holds the interface from now on, also after a
    // replug: read/write opens fail; handles already open stay open.
    virtual void holdExclusively(bool held) = 0;
    // Fault: the chip stops taking interrupt-out reports; writes pend until lifted (so they
    // time out), cancelled or the cable is pulled. Lasts until lifted or unplugged.
    virtual bool stallWrites(bool stalled) = 0;
    // Fault: the transport gives up on the device while the bus still lists it, as the hidraw
    // provider does for a node whose reads fail (EIO, or zero bytes) without a udev removal:
    // every transfer fails and no handle opens until the cable is unplugged.
    virtual void failTransport() = 0;
    // Puts bytes on the meter's transmit line as if it had sent them (noise, half a frame);
    // they reach the host like an answer.
    virtual void sendFromMeter(const std::vector<uint8_t>& bytes) = 0;

    virtual devicebus::DeviceId deviceId() const = 0; // 0 while unplugged
    virtual std::u16string instanceId() const = 0;
    virtual std::u16string interfacePath() const = 0; // empty while unplugged
    virtual devicebus::HidDeviceProfile profile() const = 0;
    // The chip's HID side, for a cable that reaches the host through another transport (a
    // mocked hidraw node) instead of the bus: attach it there, and never plug this cable too.
    virtual std::shared_ptr<devicebus::DeviceBehaviour> chip() = 0;
};

// Plugs one cable. The cable stays plugged until unplugged or destroyed.
SIM_EXPORT std::shared_ptr<Cable> plugCable(const CableOptions& options = CableOptions());

// Builds a cable without plugging it (see Cable::chip).
SIM_EXPORT std::shared_ptr<Cable> makeCable(const CableOptions& options = CableOptions());

// A cable list: items separated by commas, each a kind ("ch9329", "uartbridge", "keyboard")
// followed by options after colons: "variant1", "variant2", "fast" (no wire time),
// "exclusive", "serial=TEXT" (uartbridge; "serial=" for none), "baud=N", "mode=N" (the meter's
// function), "seed=N", "input=NUMBER" (the signal, in base units), "steady" (no drift),
// "lowbattery", "overload", "silent", "badsum" (answers that fail their checksum), "pullafter=N"
// (pulled once the meter has answered N polls), "failafter=N" (the transport fails then, see
// Cable::failTransport) and "replugafter=MS" (plugged again MS milliseconds after that pull or
// failure). "replay:FILE" is a cable that plays a wire capture back (see sim/capture.h), of
// the kind and serial the capture names; an item "speed=N" right after it plays it N times
// faster, without the wire's byte times. Spaces around items are ignored; an empty list holds
// no cables.
SIM_EXPORT bool parseCableList(const std::string& list, std::vector<CableOptions>* cables,
                               std::string* error = nullptr);
// Plugs every cable of a list; nothing is plugged when the list is bad (empty result, error set).
SIM_EXPORT std::vector<std::shared_ptr<Cable>> plugCables(const std::string& list, std::string* error = nullptr);

// The cables plugged by sim_plug_cables, which keeps them for the life of the process.
SIM_EXPORT std::vector<std::shared_ptr<Cable>> processCables();
SIM_EXPORT void unplugProcessCables();

} // namespace sim

// Plugs the cables of a list for the rest of the process (the environment variable
// METERVIEW_SIMULATE holds such a list; "1" stands for "ch9329"). Returns how many were
// plugged, or -1 for a bad list, in which case none is.
extern "C" SIM_EXPORT int sim_plug_cables(const char* list);
