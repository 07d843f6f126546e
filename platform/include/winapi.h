// SPDX-License-Identifier: MIT
// The one include for Windows interfaces. On Windows it is the SDK; elsewhere it is
// our stand-in layer, which declares only what this system calls.
#pragma once

#ifdef _WIN32
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  include <windows.h>
#  include <setupapi.h>
#  include <dbt.h>
#  include <shellapi.h>
extern "C" {
#  include <hidsdi.h>
#  include <hidpi.h>
}
// WINAPI_LOAD_ROUTINE(fn): fn, a `BOOL fn(void)` declared before, runs once when the library
// is loaded into a process. Here it is the library's DllMain; FALSE refuses the load.
#  define WINAPI_LOAD_ROUTINE(fn)                                                            \
      extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)                      \
      {                                                                                    \
          return reason == DLL_PROCESS_ATTACH ? fn() : TRUE;                               \
      }
// HidLastErrorTextW: see below. Windows keeps nothing beyond the error code: always empty.
inline DWORD HidLastErrorTextW(LPCWSTR, LPWSTR Buffer, DWORD BufferLength)
{
    if (Buffer && BufferLength)
        Buffer[0] = 0;
    return 0;
}
#else
#  include "win/types.h"
#  include "win/kernel.h"
// Further areas join as their headers exist (some live in their own stand-in library).
#  if __has_include("win/setupapi.h")
#    include "win/setupapi.h"
#  endif
#  if __has_include("win/hid.h")
#    include "win/hid.h"
#  endif
#  if __has_include("win/dbt.h")
#    include "win/dbt.h"
#  endif
#  if __has_include("win/shellapi.h")
#    include "win/shellapi.h"
#  endif
#  include <cstdio>
// Not a Windows call. What the platform said about the latest failing call on the HID
// interface at DevicePath (e.g. "sending a feature report to /dev/hidraw3: Broken pipe"),
// empty once a transfer has worked again. Copies what fits, zero-terminated; returns the text's
// full length in characters.
extern "C" WINAPI_EXPORT DWORD WINAPI HidLastErrorTextW(LPCWSTR DevicePath, LPWSTR Buffer, DWORD BufferLength);
// WINAPI_LOAD_ROUTINE(fn): fn, a `BOOL fn(void)` declared before, runs once when the library
// is loaded into a process. A shared object cannot refuse its load here, so FALSE is reported
// on standard error instead.
#  define WINAPI_LOAD_ROUTINE(fn)                                                            \
      __attribute__((constructor)) static void winapiLoadRoutine_##fn()                   \
      {                                                                                    \
          if (!fn())                                                                       \
              std::fputs("load routine " #fn " failed\n", stderr);                         \
      }
#endif
