// SPDX-License-Identifier: MIT
// MyDmm with a link: the pacing thread writes polls and button commands to a CH9329 cable
// whose replies come from the input, so reply matching (acknowledgements, answers to the poll,
// stray frames) runs against arbitrary bytes on the real road through Linkpicker.
//
// Input: a flags byte, then per command written one reply: [button byte][reports...]; a button
// byte with its top bit set queues that button command when the reply has been sent.
#include <QByteArray>

#include "dmmdata.h"
#include "fuzzsupport.h"
#include "linkpicker.h"
#include "modetable.h"
#include "mydmm.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::app();
    FuzzedDataProvider in(data, size);
    const uint8_t flags = in.ConsumeIntegral<uint8_t>();

    auto device = std::make_shared<fuzzsupport::ScriptDevice>();
    std::vector<uint8_t> buttons;
    while (in.remaining_bytes() > 0 && device->onWrite.size() < 24) {
        buttons.push_back(in.ConsumeIntegral<uint8_t>());
        std::vector<std::vector<uint8_t>> batch;
        const size_t reports = in.ConsumeIntegralInRange<size_t>(0, 4);
        for (size_t i = 0; i < reports; ++i) {
            // A data report: ID 0, the count, the bytes (count and bytes from the input).
            std::vector<uint8_t> r(65, 0);
            r[1] = in.ConsumeIntegral<uint8_t>();
            const auto bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 63));
            std::copy(bytes.begin(), bytes.end(), r.begin() + 2);
            batch.push_back(r);
        }
        device->onWrite.push_back(batch);
    }
    const size_t replies = device->onWrite.size();
    if (replies == 0)
        return 0;

    devicebus::HidDeviceProfile profile;
    profile.instanceId = u"HID\\VID_1A86&PID_E429\\7&FUZZLINK&0&0000";
    profile.vendorId = 0x1A86;
    profile.productId = 0xE429;
    profile.inputReportLength = profile.outputReportLength = profile.featureReportLength = 65;
    const devicebus::DeviceId id = devicebus::plug(profile, device);
    FUZZ_CHECK(id != 0);

    int shown = 0;
    {
        Linkpicker link;
        link.setCh9329VID(0x1A86);
        link.setCh9329PID(0xE429);
        link.setReadTimeout(2);
        MyDmm dmm(&link);
        dmm.setPacingTimes(5, 0);
        dmm.setSampleRate(0); // every frame is shown
        if (flags & 1)
            dmm.setModel(QStringLiteral("QM-E"));
        QObject::connect(&dmm, &Dmm::display, [&shown](const DmmData* d) {
            FUZZ_CHECK(d && d->modeEntry() && d->overload() >= -1 && d->overload() <= 1);
            ++shown;
            delete d;
        });
        FUZZ_CHECK(dmm.open());
        size_t queued = 0;
        // Until the cable has answered every command it was given (configuration writes go
        // through the control channel and count for nothing here).
        FUZZ_CHECK(fuzzsupport::waitUntil([&] {
            std::lock_guard<std::mutex> lock(device->mutex);
            const size_t answered = replies - device->onWrite.size();
            for (; queued < answered && queued < buttons.size(); ++queued)
                if (buttons[queued] & 0x80)
                    dmm.sendCommand(QByteArray(1, char(buttons[queued] & 0x7F)));
            return device->onWrite.empty();
        }));
        // What the last reply carries is delivered, or dropped by the close below.
        QApplication::processEvents();
        FUZZ_CHECK(dmm.bufferedBytes() <= MyDmm::MaxPendingBytes);
        dmm.close();
        FUZZ_CHECK(!dmm.isOpen() && !dmm.hasCurrentCommand());
    }
    // Every command the driver wrote is a whole frame: AB CD, length, payload, sum.
    for (const auto& out : device->outputs) {
        if (out.size() < 2 || out[1] == 0 || out[1] > 63 || out[0] != 0)
            continue; // configuration reports
        const QByteArray frame(reinterpret_cast<const char*>(out.data()) + 2, out[1]);
        FUZZ_CHECK(frame.size() >= 5 && quint8(frame[0]) == 0xAB && quint8(frame[1]) == 0xCD);
        FUZZ_CHECK(MyDmm::buildFrame(frame.mid(3, frame.size() - 5)) == frame);
    }
    devicebus::unplug(id);
    (void)shown;
    return 0;
}
