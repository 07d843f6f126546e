// SPDX-License-Identifier: MIT
// Prints the devices on the bus at start: one interface path a line.
#include "devicebus.h"

#include <cstdio>

int main()
{
    for (devicebus::DeviceId id : devicebus::presentDevices()) {
        for (char16_t c : devicebus::interfacePath(id))
            std::putchar(c < 0x80 ? char(c) : '?');
        std::putchar('\n');
    }
    devicebus::unplugAll();
    return 0;
}
