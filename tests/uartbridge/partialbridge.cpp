// SPDX-License-Identifier: MIT
// A bridge library that lacks most entry points: it lists one bridge but cannot open it.
// The plug-in must list through it and never call the open it does export.
#include <atomic>
#include <cstring>

namespace {
std::atomic<int> openCalls{0};
}

#define PARTIAL_EXPORT extern "C" __attribute__((visibility("default")))

PARTIAL_EXPORT int HidUart_GetNumDevices(unsigned* numDevices, unsigned short vid, unsigned short pid)
{
    *numDevices = vid == 0x10C4 && pid == 0xEA80 ? 1 : 0;
    return 0;
}

PARTIAL_EXPORT int HidUart_GetString(unsigned deviceNum, unsigned short, unsigned short, char* text, unsigned options)
{
    if (deviceNum != 0)
        return 1;
    std::strcpy(text, options == 4 ? "P1" : "\\\\?\\hid#vid_10c4&pid_ea80#partial#{4d1e55b2-f16f-11cf-88cb-001111000030}");
    return 0;
}

// Exported, but with no HidUart_Close beside it a handle it gave could never be closed.
PARTIAL_EXPORT int HidUart_Open(void** device, unsigned, unsigned short, unsigned short)
{
    ++openCalls;
    *device = reinterpret_cast<void*>(0x1);
    return 0;
}

PARTIAL_EXPORT int partial_open_calls()
{
    return openCalls.load();
}
