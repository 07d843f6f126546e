// SPDX-License-Identifier: MIT
// Links against Hidwire.dll's import library, so every export must resolve by its name
// from a __stdcall caller; also checks the structure sizes the library relies on.
#include "hidwire.h"

static_assert(sizeof(void*) == 4, "the target is 32-bit Windows");
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) == 5, "detail size field");
static_assert(sizeof(HIDD_ATTRIBUTES) == 12, "attributes size field");
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == 28, "interface data size field");
static_assert(sizeof(ChipConfig) == 128, "configuration block");

int main()
{
    if (!HidwireInt())
        return 1;
    GUID guid;
    CH9329GetHidGuid(&guid);
    HANDLE h = CH9329OpenDevice(0x1A86, 0xE429);
    if (h == INVALID_HANDLE_VALUE)
        h = CH9329OpenDevicePath("\\\\?\\no-such-device");
    char path[260];
    CH9329GetDevicePath(0, path, sizeof path);
    unsigned short vid, pid, version, in, out;
    CH9329GetAttributes(h, &vid, &pid, &version);
    CH9329GetBufferLen(h, &in, &out);
    CH9329SetTimeOut(h, 100, 100);
    HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    BYTE buffer[64] = {};
    DWORD length = sizeof buffer;
    CH9329ReadData(h, buffer, &length, event);
    CH9329WriteData(h, buffer, 1, event);
    CH9329InitThreadData(h);
    CH9329GetThreadDataLen(h);
    CH9329ReadThreadData(h, buffer, &length);
    CH9329ClearThreadData(h);
    CH9329StopThread(h);
    ChipConfig config = {};
    CH9329GetCFG(h, config.bytes);
    CH9329SetCFG(h, config);
    CH9329SetDEF(h);
    CH9329Reset(h);
    CH9329CloseDevice(h);
    CloseHandle(event);
    return 0;
}
