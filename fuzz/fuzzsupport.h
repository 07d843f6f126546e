// SPDX-License-Identifier: MIT
// Shared by the fuzz targets that put a device of their own on the stand-in bus: a HID
// interface that answers with whatever the input says, the application object, and waiting
// for a condition with a deadline.
#pragma once

#include <QApplication>
#include <QByteArray>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "devicebus.h"

namespace fuzzsupport {

// A failed expectation names itself before the abort that makes it a finding.
inline void checkAt(bool condition, const char* text, int line)
{
    if (condition)
        return;
    std::fprintf(stderr, "fuzz check failed, line %d: %s\n", line, text);
    std::abort();
}
#define FUZZ_CHECK(condition) ::fuzzsupport::checkAt(bool(condition), #condition, __LINE__)

inline void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

// One application for the whole run, offscreen, with Qt's messages silenced.
inline QApplication* app()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("METERVIEW_HIDRAW", "0");
        qInstallMessageHandler(quiet);
        return new QApplication(argc, argv);
    }();
    return instance;
}

// Processes events until done() holds; false once the deadline has passed.
template <typename Done>
bool waitUntil(Done done, int deadlineMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > deadlineMs)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

inline std::u16string wide(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

// Text as the input gives it, any 16-bit units, NULs included.
inline std::u16string wideText(FuzzedDataProvider& in, size_t maxUnits)
{
    std::u16string text;
    const size_t n = in.ConsumeIntegralInRange<size_t>(0, maxUnits);
    for (size_t i = 0; i < n && in.remaining_bytes() > 0; ++i) {
        const uint8_t b = in.ConsumeIntegral<uint8_t>();
        // Mostly ASCII, sometimes any unit: the strings of real devices are mostly ASCII.
        text.push_back(b & 0x80 ? char16_t(in.ConsumeIntegral<uint16_t>()) : char16_t(b));
    }
    return text;
}

// A piece of a device instance ID: the characters Windows allows there.
inline std::u16string idText(FuzzedDataProvider& in, size_t maxUnits)
{
    static const char allowed[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_&-.";
    std::u16string text;
    const size_t n = in.ConsumeIntegralInRange<size_t>(0, maxUnits);
    for (size_t i = 0; i < n && in.remaining_bytes() > 0; ++i)
        text.push_back(char16_t(allowed[in.ConsumeIntegral<uint8_t>() % (sizeof allowed - 1)]));
    return text;
}

// A HID interface whose reports come from the input: feature and input-report requests are
// answered from queues (an empty queue answers zeros, a refused answer fails the call), and
// every interrupt-out report can release the next batch of interrupt-in reports.
class ScriptDevice : public devicebus::DeviceBehaviour
{
public:
    struct Answer {
        bool ok = true;
        std::vector<uint8_t> bytes;
    };

    void attached(devicebus::InputReportSink* s) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        sink = s;
    }
    void detached() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        sink = nullptr;
    }
    bool outputReport(devicebus::OutputChannel channel, const uint8_t* report, size_t length) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        outputs.emplace_back(report, report + length);
        ++outputCount;
        if (channel == devicebus::OutputChannel::Interrupt && !onWrite.empty()) {
            const std::vector<std::vector<uint8_t>> batch = onWrite.front();
            onWrite.pop_front();
            if (sink)
                for (const auto& r : batch)
                    sink->sendInputReport(r.data(), r.size());
        }
        return true;
    }
    bool getInputReport(uint8_t* report, size_t length) override { return answer(inputAnswers, report, length); }
    bool getFeature(uint8_t* report, size_t length) override { return answer(featureAnswers, report, length); }
    bool setFeature(const uint8_t* report, size_t length) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        features.emplace_back(report, report + length);
        return setFeatureOk;
    }

    bool send(const std::vector<uint8_t>& report)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!sink)
            return false;
        sink->sendInputReport(report.data(), report.size());
        return true;
    }

    std::mutex mutex;
    devicebus::InputReportSink* sink = nullptr;
    std::deque<Answer> inputAnswers;
    std::deque<Answer> featureAnswers;
    std::deque<std::vector<std::vector<uint8_t>>> onWrite;
    std::vector<std::vector<uint8_t>> outputs;
    std::vector<std::vector<uint8_t>> features;
    size_t outputCount = 0;
    bool setFeatureOk = true;

private:
    bool answer(std::deque<Answer>& queue, uint8_t* report, size_t length)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (queue.empty()) {
            // The requested report ID stays; the rest reads as zeros.
            if (length > 1)
                std::fill(report + 1, report + length, 0);
            return true;
        }
        const Answer a = queue.front();
        queue.pop_front();
        if (!a.ok)
            return false;
        std::fill(report, report + length, 0);
        std::copy_n(a.bytes.begin(), std::min(length, a.bytes.size()), report);
        return true;
    }
};

inline ScriptDevice::Answer answerFrom(FuzzedDataProvider& in, size_t maxBytes)
{
    ScriptDevice::Answer a;
    a.ok = in.ConsumeIntegralInRange<int>(0, 15) != 0;
    a.bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, maxBytes));
    return a;
}

} // namespace fuzzsupport
