// SPDX-License-Identifier: MIT
// Hidwire: the custom HID interface of the CH9329 USB bridge chip as plain C functions.
//
// Every function uses the Windows standard calling convention and is exported with its
// undecorated name. BOOL results are 1 for success and 0 for failure.
#pragma once

#include "winapi.h"

#if defined(HIDWIRE_INTERNAL)
// Compiled into another library (Linkpicker): the functions stay internal to it.
#  if defined(_WIN32)
#    define HIDWIRE_API
#  else
#    define HIDWIRE_API __attribute__((visibility("hidden")))
#  endif
#elif defined(_WIN32)
#  if defined(HIDWIRE_BUILDING)
#    define HIDWIRE_API __declspec(dllexport)
#  else
#    define HIDWIRE_API __declspec(dllimport)
#  endif
#else
#  define HIDWIRE_API __attribute__((visibility("default")))
#endif

// The chip's configuration block, opaque to this library; sent in four 32-byte segments.
typedef struct ChipConfig
{
    BYTE bytes[128];
} ChipConfig;

#ifdef __cplusplus
extern "C" {
#endif

// Initialises the library state unless that is done already (it is done at load).
HIDWIRE_API BOOL WINAPI HidwireInt(void);

HIDWIRE_API void WINAPI CH9329GetHidGuid(GUID* guid);

// Opens the first present HID interface with this vendor and product ID, or one interface
// by its path. INVALID_HANDLE_VALUE on failure, also when 128 handles are open already.
HIDWIRE_API HANDLE WINAPI CH9329OpenDevice(unsigned short vid, unsigned short pid);
HIDWIRE_API HANDLE WINAPI CH9329OpenDevicePath(const char* path);

// Upper-cased path of the index-th present HID interface. Past the last one the thread's
// last error is ERROR_NO_MORE_ITEMS, after any other call it is 0.
HIDWIRE_API BOOL WINAPI CH9329GetDevicePath(DWORD index, char* buffer, DWORD size);

HIDWIRE_API BOOL WINAPI CH9329GetAttributes(HANDLE h, unsigned short* vid, unsigned short* pid,
                                            unsigned short* version);

// Input and output report lengths of the device; every read and write of every handle
// uses the lengths of the last call. Devices with reports above 68 bytes are refused.
HIDWIRE_API BOOL WINAPI CH9329GetBufferLen(HANDLE h, unsigned short* inLength, unsigned short* outLength);

HIDWIRE_API BOOL WINAPI CH9329SetTimeOut(HANDLE h, DWORD readMs, DWORD writeMs);

// One input report's payload into buffer, which holds at least the input report length
// minus 2 bytes. A timeout is a success with *length 0. event: the caller's manual-reset event.
HIDWIRE_API BOOL WINAPI CH9329ReadData(HANDLE h, BYTE* buffer, DWORD* length, HANDLE event);

// One output report carrying up to 64 bytes. A timeout is a failure.
HIDWIRE_API BOOL WINAPI CH9329WriteData(HANDLE h, const BYTE* data, DWORD length, HANDLE event);

// The reader thread: reads reports into a queue until stopped; a failing read ends it and
// closes the device.
HIDWIRE_API BOOL WINAPI CH9329InitThreadData(HANDLE h);
HIDWIRE_API DWORD WINAPI CH9329GetThreadDataLen(HANDLE h);
HIDWIRE_API BOOL WINAPI CH9329ReadThreadData(HANDLE h, BYTE* buffer, DWORD* length);
HIDWIRE_API BOOL WINAPI CH9329ClearThreadData(HANDLE h);
HIDWIRE_API BOOL WINAPI CH9329StopThread(HANDLE h);

// The configuration block. These talk to the handle directly, registered or not.
HIDWIRE_API BOOL WINAPI CH9329GetCFG(HANDLE h, BYTE* config);
HIDWIRE_API BOOL WINAPI CH9329SetCFG(HANDLE h, ChipConfig config);
HIDWIRE_API BOOL WINAPI CH9329SetDEF(HANDLE h);
HIDWIRE_API BOOL WINAPI CH9329Reset(HANDLE h);

// Stops the reader, waits until no other call works with the handle, unregisters and closes it.
HIDWIRE_API BOOL WINAPI CH9329CloseDevice(HANDLE h);

#ifdef __cplusplus
} // extern "C"
#endif

#if defined(HIDWIRE_INTERNAL)
// The load-time work: the banner and the library state. It is the load routine of the
// library that compiles these sources in, unless that defines HIDWIRE_NO_LOAD_ROUTINE
// and calls this from its own.
HIDWIRE_API BOOL hidwireLoad(void);
#endif
