// SPDX-License-Identifier: MIT
// A small HID device on the stand-in bus for shapes the simulated cables do not make:
// chosen report lengths, arbitrary input reports, refused output reports.
#pragma once

#include <QString>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devicebus.h"

namespace hidwiretest {

class TestDevice : public devicebus::DeviceBehaviour
{
public:
    struct Output {
        devicebus::OutputChannel channel;
        std::vector<uint8_t> bytes;
    };

    void attached(devicebus::InputReportSink* sink) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sink = sink;
    }
    void detached() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sink = nullptr;
    }
    bool outputReport(devicebus::OutputChannel channel, const uint8_t* report, size_t length) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_outputs.push_back({channel, std::vector<uint8_t>(report, report + length)});
        return m_acceptOutput;
    }
    bool getInputReport(uint8_t* report, size_t length) override
    {
        (void)report;
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_inputReportRequests;
        return m_acceptOutput && length > 0;
    }

    // An interrupt-in report as the device sends it (report ID first).
    bool send(const std::vector<uint8_t>& report)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_sink)
            return false;
        m_sink->sendInputReport(report.data(), report.size());
        return true;
    }
    // A data report: ID 0, the count, the payload.
    bool sendPayload(const std::vector<uint8_t>& payload)
    {
        std::vector<uint8_t> report(payload.size() + 2, 0);
        report[1] = static_cast<uint8_t>(payload.size());
        std::copy(payload.begin(), payload.end(), report.begin() + 2);
        return send(report);
    }

    void setAcceptOutput(bool accept)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_acceptOutput = accept;
    }
    std::vector<Output> outputs() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_outputs;
    }
    int inputReportRequests() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_inputReportRequests;
    }

private:
    mutable std::mutex m_mutex; // guards everything below
    devicebus::InputReportSink* m_sink = nullptr;
    std::vector<Output> m_outputs;
    bool m_acceptOutput = true;
    int m_inputReportRequests = 0;
};

struct DeviceShape {
    uint16_t vid = 0x1A86;
    uint16_t pid = 0xE429;
    uint16_t version = 0x0100;
    uint16_t inputLength = 65;
    uint16_t outputLength = 65;
    uint16_t featureLength = 65;
    bool exclusive = false;
};

// One plugged test device; unplugged when it goes out of scope.
struct Plugged {
    std::shared_ptr<TestDevice> device;
    devicebus::DeviceId id = 0;

    Plugged() = default;
    Plugged(const Plugged&) = delete;
    Plugged& operator=(const Plugged&) = delete;
    ~Plugged()
    {
        if (id)
            devicebus::unplug(id);
    }

    std::string path() const { return QString::fromStdU16String(devicebus::interfacePath(id)).toStdString(); }
    int openHandles() const { return devicebus::openHandleCount(id); }
};

inline std::unique_ptr<Plugged> plugTestDevice(const DeviceShape& shape = DeviceShape())
{
    static std::atomic<int> serial{0};
    const int n = ++serial;
    devicebus::HidDeviceProfile profile;
    profile.instanceId = QStringLiteral("HID\\VID_%1&PID_%2\\7&%3&0&0000")
                          .arg(shape.vid, 4, 16, QLatin1Char('0'))
                          .arg(shape.pid, 4, 16, QLatin1Char('0'))
                          .arg(0x10000000 + n, 8, 16, QLatin1Char('0'))
                          .toUpper()
                          .toStdU16String();
    profile.vendorId = shape.vid;
    profile.productId = shape.pid;
    profile.versionNumber = shape.version;
    profile.product = u"Test device";
    profile.inputReportLength = shape.inputLength;
    profile.outputReportLength = shape.outputLength;
    profile.featureReportLength = shape.featureLength;
    profile.exclusive = shape.exclusive;
    auto plugged = std::make_unique<Plugged>();
    plugged->device = std::make_shared<TestDevice>();
    plugged->id = devicebus::plug(profile, plugged->device);
    return plugged;
}

} // namespace hidwiretest
