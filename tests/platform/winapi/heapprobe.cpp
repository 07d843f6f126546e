// SPDX-License-Identifier: MIT
// Two threads allocating from one heap: "unlocked" uses a heap without serialisation and no
// lock, which must stop the process; "locked" guards every call with a critical section and
// "serialized" uses a heap with its own serialisation, which must both run to the end.
#include "winapi.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const bool unlocked = std::strcmp(argv[1], "unlocked") == 0;
    const bool locked = std::strcmp(argv[1], "locked") == 0;
    const bool serialized = std::strcmp(argv[1], "serialized") == 0;
    if (!unlocked && !locked && !serialized)
        return 2;
    HANDLE heap = HeapCreate(serialized ? 0 : HEAP_NO_SERIALIZE, 0, 0);
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    // The misuse is found at the first overlap; a correct use ends after a fixed amount of work.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto work = [&] {
        for (int i = 0; unlocked ? std::chrono::steady_clock::now() < deadline : i < 20000; ++i) {
            if (locked)
                EnterCriticalSection(&section);
            void* block = HeapAlloc(heap, HEAP_ZERO_MEMORY, 80);
            if (locked)
                LeaveCriticalSection(&section);
            if (locked)
                EnterCriticalSection(&section);
            HeapFree(heap, 0, block);
            if (locked)
                LeaveCriticalSection(&section);
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    DeleteCriticalSection(&section);
    HeapDestroy(heap);
    return unlocked ? 3 : 0; // 3: two unserialised threads never met
}
