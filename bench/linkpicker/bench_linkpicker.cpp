// SPDX-License-Identifier: MIT
// Linkpicker figures: how long a meter frame takes from the simulated cable to a receiver
// of Linkpicker::readyRead on the GUI thread, and how long one device listing takes.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "devicebus.h"
#include "linkpicker.h"
#include "sim/sim.h"

namespace {

using Clock = std::chrono::steady_clock;

const QByteArray poll = QByteArray::fromHex("abcd035e01d9");

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * double(v.size() - 1) + 0.5));
    return v[i];
}

void configure(Linkpicker& link, unsigned readTimeout)
{
    link.setCh9329VID(0x1A86);
    link.setCh9329PID(0xE429);
    link.setUartbridgeVID(0x10C4);
    link.setUartbridgePID(0xEA80);
    link.setBaudrate(9600);
    link.setReadTimeout(readTimeout);
    link.setWriteTimeout(100);
}

// Polls the meter frames times. With the wire delay off the meter answers inside write, so
// the clock starts just before it (an upper bound) and stops when the whole frame has reached
// the receiver.
void latency(const char* name, sim::Bridge bridge, unsigned readTimeout, int frames)
{
    sim::CableOptions options;
    options.bridge = bridge;
    options.realisticTiming = false;
    auto cable = sim::plugCable(options);
    Linkpicker link;
    configure(link, readTimeout);
    if (!link.open()) {
        std::printf("%s: could not open the cable\n", name);
        return;
    }
    std::vector<double> micros;
    micros.reserve(size_t(frames));
    QEventLoop loop;
    Clock::time_point start;
    int expected = 0;
    int got = 0;
    QObject::connect(&link, &Linkpicker::readyRead, &loop, [&](const byte* data, int len) {
        if (got == 0 && len >= 3)
            expected = 3 + data[2];
        got += len;
        if (expected > 0 && got >= expected) {
            micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            loop.quit();
        }
    });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, [&loop]() { loop.exit(1); });
    int lost = 0;
    for (int i = 0; i < frames; ++i) {
        got = 0;
        expected = 0;
        start = Clock::now();
        link.write(reinterpret_cast<const byte*>(poll.constData()), poll.size());
        guard.start(2000);
        if (loop.exec() != 0)
            ++lost;
        guard.stop();
    }
    link.close();
    std::printf("%-46s frames %6d  median %9.1f us  p99 %9.1f us  max %9.1f us  lost %d\n", name, frames,
                percentile(micros, 0.5), percentile(micros, 0.99), percentile(micros, 1.0), lost);
}

class QuietInterface : public devicebus::DeviceBehaviour
{
public:
    bool outputReport(devicebus::OutputChannel, const uint8_t*, size_t) override { return false; }
};

void listing(int interfaces)
{
    devicebus::unplugAll();
    for (int i = 0; i < interfaces; ++i) {
        devicebus::HidDeviceProfile profile;
        char id[64];
        std::snprintf(id, sizeof id, "HID\\VID_1A86&PID_E429\\7&%08X&0&0000", unsigned(i + 1));
        profile.instanceId = std::u16string(id, id + std::char_traits<char>::length(id));
        profile.vendorId = 0x1A86;
        profile.productId = 0xE429;
        profile.manufacturer = u"WCH";
        profile.product = u"USB Meter Cable";
        profile.serialNumber = u"0001";
        profile.deviceDescription = u"HID-compliant vendor-defined device";
        profile.inputReportLength = profile.outputReportLength = profile.featureReportLength = 65;
        devicebus::plug(profile, std::make_shared<QuietInterface>());
    }
    Linkpicker link;
    configure(link, 100);
    std::vector<double> micros;
    int listed = 0;
    for (int i = 0; i < 200; ++i) {
        const auto start = Clock::now();
        listed = link.getDeivces(ModelCh9329).size();
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    char label[64];
    std::snprintf(label, sizeof label, "getDeivces, %d HID interfaces (%d listed)", interfaces, listed);
    std::printf("%-46s %13s median %9.1f us  p99 %9.1f us\n", label, "", percentile(micros, 0.5),
                percentile(micros, 0.99));
    devicebus::unplugAll();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    latency("CH9329 -> readyRead (read timeout 100 ms)", sim::Bridge::Ch9329, 100, 10000);
    latency("Uartbridge -> readyRead (read timeout 1 ms)", sim::Bridge::Uartbridge, 1, 10000);
    // With the program's 100 ms a bridge read returns only at its time-out, so fewer frames.
    latency("Uartbridge -> readyRead (read timeout 100 ms)", sim::Bridge::Uartbridge, 100, 300);
    for (int n : {1, 16, 64})
        listing(n);
    return 0;
}
