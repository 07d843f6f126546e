// SPDX-License-Identifier: MIT
// The machine's real HID interfaces (Linux hidraw) on the device bus. A process starts the
// provider when it first lists devices, opens one or registers for device changes, unless
// METERVIEW_HIDRAW is "0", and stops it at exit; tests start it by hand once their mocked
// devices exist.
#pragma once

#include <string>

#include "win/types.h"

namespace hidrawprovider {

// Lists the present hidraw interfaces onto the bus and watches udev for arrivals and removals.
// True when running (also when it was already); false, with the reason, when udev fails.
WINAPI_EXPORT bool start(std::string* error = nullptr);
// Ends the watch and unplugs every interface the provider plugged.
WINAPI_EXPORT void stop();
WINAPI_EXPORT bool running();

} // namespace hidrawprovider
