// SPDX-License-Identifier: MIT
// Loads Hidwire and nothing else, so its test sees exactly what the load routine writes.
#include <cstdio>

#include "hidwire.h"

int main()
{
    if (!HidwireInt())
        return 1;
    std::puts("initialised");
    return 0;
}
