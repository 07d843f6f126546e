// SPDX-License-Identifier: MIT
// Stands in for the simulation library in the start-up test: plugs one silent device per
// name in the list.
#include "devicebus.h"

#include <memory>
#include <sstream>
#include <string>

namespace {

class Silent : public devicebus::DeviceBehaviour
{
public:
    bool outputReport(devicebus::OutputChannel, const uint8_t*, size_t) override { return true; }
};

} // namespace

#ifndef FAKESIM_WITHOUT_ENTRY
extern "C" __attribute__((visibility("default"))) int sim_plug_cables(const char* list)
{
    std::istringstream names(list);
    std::string name;
    int plugged = 0;
    while (std::getline(names, name, ',')) {
        devicebus::HidDeviceProfile profile;
        std::u16string id = u"HID\\VID_0F0F&PID_0001\\";
        for (char c : name)
            id += char16_t(c);
        profile.instanceId = id;
        profile.inputReportLength = 65;
        if (devicebus::plug(profile, std::make_shared<Silent>()))
            ++plugged;
    }
    return plugged;
}
#else
extern "C" __attribute__((visibility("default"))) int sim_something_else()
{
    return 0;
}
#endif
