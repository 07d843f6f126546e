// SPDX-License-Identifier: MIT
// Configuration replies of a CH9329 from the input: CH9329GetCFG must assemble exactly the
// 32 bytes after the report ID of each of the four replies, or fail when one is refused;
// the block CH9329SetCFG sends must arrive segment by segment as given.
//
// Input: four replies (a refusal flag and up to 70 bytes each), then the block to write.
#include <cstring>

#include "fuzzsupport.h"
#include "hidwire.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    auto device = std::make_shared<fuzzsupport::ScriptDevice>();
    std::vector<fuzzsupport::ScriptDevice::Answer> replies;
    for (int i = 0; i < 4; ++i)
        replies.push_back(fuzzsupport::answerFrom(in, 70));
    for (const auto& r : replies)
        device->inputAnswers.push_back(r);
    ChipConfig block;
    std::memset(block.bytes, 0, sizeof block.bytes);
    const auto written = in.ConsumeBytes<uint8_t>(sizeof block.bytes);
    std::copy(written.begin(), written.end(), block.bytes);

    devicebus::HidDeviceProfile profile;
    profile.instanceId = u"HID\\VID_1A86&PID_E429\\7&FUZZCFG&0&0000";
    profile.vendorId = 0x1A86;
    profile.productId = 0xE429;
    profile.inputReportLength = profile.outputReportLength = profile.featureReportLength = 65;
    const devicebus::DeviceId id = devicebus::plug(profile, device);
    FUZZ_CHECK(id != 0);
    const std::u16string widePath = devicebus::interfacePath(id);
    HANDLE h = CH9329OpenDevicePath(std::string(widePath.begin(), widePath.end()).c_str());
    FUZZ_CHECK(h != INVALID_HANDLE_VALUE);

    BYTE config[128];
    std::memset(config, 0xEE, sizeof config);
    const BOOL read = CH9329GetCFG(h, config);
    bool refused = false;
    std::vector<uint8_t> expected;
    for (const auto& r : replies) {
        if (!r.ok) {
            refused = true;
            break;
        }
        std::vector<uint8_t> report(65, 0);
        std::copy_n(r.bytes.begin(), std::min<size_t>(65, r.bytes.size()), report.begin());
        expected.insert(expected.end(), report.begin() + 1, report.begin() + 33);
    }
    FUZZ_CHECK(read == (refused ? FALSE : TRUE));
    if (read)
        FUZZ_CHECK(std::equal(expected.begin(), expected.end(), config));
    else
        for (BYTE b : config)
            FUZZ_CHECK(b == 0xEE); // a failed read leaves the caller's block as it was

    {
        std::lock_guard<std::mutex> lock(device->mutex);
        device->outputs.clear();
    }
    FUZZ_CHECK(CH9329SetCFG(h, block) == TRUE);
    {
        std::lock_guard<std::mutex> lock(device->mutex);
        FUZZ_CHECK(device->outputs.size() == 4);
        for (size_t s = 0; s < 4; ++s) {
            const auto& out = device->outputs[s];
            FUZZ_CHECK(out.size() == 65 && out[2] == s * 32 && out[3] == 32);
            FUZZ_CHECK(std::equal(out.begin() + 4, out.begin() + 36, block.bytes + s * 32));
        }
    }
    FUZZ_CHECK(CH9329CloseDevice(h) == TRUE);
    devicebus::unplug(id);
    return 0;
}
