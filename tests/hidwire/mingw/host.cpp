// SPDX-License-Identifier: MIT
// A library that compiles the Hidwire sources in as its own, as Linkpicker does; it exports
// only this probe, so none of the CH9329 functions may show up among its exports.
#include "hidwire.h"

extern "C" __declspec(dllexport) BOOL WINAPI hostProbe(void)
{
    return CH9329GetThreadDataLen(INVALID_HANDLE_VALUE) == 0;
}
