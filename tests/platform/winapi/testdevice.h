// SPDX-License-Identifier: MIT
// A tiny device for the bus tests: records what the host sends and answers from fixed reports.
#pragma once

#include "devicebus.h"
#include "winapi.h"

#include <mutex>
#include <string>
#include <vector>

class TestDevice : public devicebus::DeviceBehaviour
{
public:
    struct Output
    {
        devicebus::OutputChannel channel;
        std::vector<uint8_t> bytes;
    };

    void attached(devicebus::InputReportSink* s) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        sink = s;
        // Would deadlock if the bus held a lock around this call.
        presentSeenAtAttach = devicebus::presentDevices().size();
    }
    void detached() override
    {
        devicebus::presentDevices();
        std::lock_guard<std::mutex> lock(mutex);
        sink = nullptr;
        ++detachCount;
    }
    bool outputReport(devicebus::OutputChannel channel, const uint8_t* report, size_t length) override
    {
        devicebus::InputReportSink* s;
        {
            std::lock_guard<std::mutex> lock(mutex);
            outputs.push_back({channel, std::vector<uint8_t>(report, report + length)});
            if (!acceptOutput)
                return false;
            s = echo ? sink : nullptr;
        }
        // Answers from inside the call, through the bus, as a fast device would.
        if (s)
            s->sendInputReport(report, length);
        return true;
    }
    bool getInputReport(uint8_t* report, size_t length) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        requestedInputId = report[0];
        if (inputAnswer.empty())
            return false;
        std::copy(inputAnswer.begin(), inputAnswer.begin() + std::min(length, inputAnswer.size()), report);
        return true;
    }
    bool setFeature(const uint8_t* report, size_t length) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        feature.assign(report, report + length);
        return true;
    }
    bool getFeature(uint8_t* report, size_t length) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (feature.empty())
            return false;
        std::copy(feature.begin(), feature.begin() + std::min(length, feature.size()), report);
        return true;
    }

    void send(std::vector<uint8_t> report)
    {
        devicebus::InputReportSink* s;
        {
            std::lock_guard<std::mutex> lock(mutex);
            s = sink;
        }
        if (s)
            s->sendInputReport(report.data(), report.size());
    }

    std::mutex mutex; // guards everything below
    devicebus::InputReportSink* sink = nullptr;
    std::vector<Output> outputs;
    std::vector<uint8_t> inputAnswer;
    std::vector<uint8_t> feature;
    uint8_t requestedInputId = 0xEE;
    bool acceptOutput = true;
    bool echo = false;
    size_t presentSeenAtAttach = 0;
    int detachCount = 0;
};

inline devicebus::HidDeviceProfile testProfile(const std::u16string& instanceId, uint16_t length = 65)
{
    devicebus::HidDeviceProfile profile;
    profile.instanceId = instanceId;
    profile.vendorId = 0x1A86;
    profile.productId = 0xE429;
    profile.versionNumber = 0x0100;
    profile.manufacturer = u"Test Works";
    profile.product = u"Test Cable";
    profile.serialNumber = u"SN0001";
    profile.deviceDescription = u"USB Input Device";
    profile.inputReportLength = length;
    profile.outputReportLength = length;
    profile.featureReportLength = length;
    return profile;
}

inline std::u16string u16(const char* text)
{
    std::u16string s;
    while (*text)
        s += char16_t(static_cast<unsigned char>(*text++));
    return s;
}
