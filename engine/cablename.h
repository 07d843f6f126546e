// SPDX-License-Identifier: MIT
// How a cable is named to the user and found again from that name: by its serial number, or by
// its interface path when it has none. The window title and the command lines use the same rule.
#pragma once

#include <QString>

#include "linkpicker.h"

namespace cable {

// The serial number, or the interface path of a cable without one.
QString nameOf(const HIDDeviceInfo& info);

// True when text names this cable: its interface path (in any case, as Windows compares
// paths) or its serial number (exactly).
bool isNamed(const HIDDeviceInfo& info, const QString& text);

// The cable's kind as recordings, captures and published readings name it: "CH9329" or "Uartbridge".
QString kindOf(const HIDDeviceInfo& info);

} // namespace cable
