// SPDX-License-Identifier: MIT
// The CH9329 configuration exchange pauses 100 ms between reports so that a real chip keeps
// up; the fuzz devices answer at once, so the pauses shrink to a millisecond. Defined in the
// fuzz program, this Sleep takes the place of the stand-in's for every library it loads.
#include <chrono>
#include <thread>

#include "winapi.h"

extern "C" void WINAPI Sleep(DWORD dwMilliseconds)
{
    if (dwMilliseconds == 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
