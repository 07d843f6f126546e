// SPDX-License-Identifier: MIT
// The bridge library's entry points, resolved at run time from the file the client names.
// The plug-in has no build-time tie to the library, so the signatures are declared here.
#pragma once

#include <QString>

#include "winapi.h"

namespace hidtouart {

using Device = void*;
using Status = int;

constexpr Status Success = 0x00;
constexpr Status InvalidDeviceObject = 0x03;

constexpr DWORD PathString = 0x03;
constexpr DWORD SerialString = 0x04;

using GetNumDevices = Status(WINAPI*)(DWORD* numDevices, WORD vid, WORD pid);
using GetString = Status(WINAPI*)(DWORD deviceNum, WORD vid, WORD pid, char* deviceString, DWORD options);
using GetOpenedString = Status(WINAPI*)(Device device, char* deviceString, DWORD options);
using GetIndexedString = Status(WINAPI*)(DWORD deviceNum, WORD vid, WORD pid, DWORD stringIndex, char* deviceString);
using GetAttributes = Status(WINAPI*)(DWORD deviceNum, WORD vid, WORD pid, WORD* deviceVid, WORD* devicePid,
                                      WORD* releaseNumber);
using GetOpenedAttributes = Status(WINAPI*)(Device device, WORD* deviceVid, WORD* devicePid, WORD* releaseNumber);
using Open = Status(WINAPI*)(Device* device, DWORD deviceNum, WORD vid, WORD pid);
using Close = Status(WINAPI*)(Device device);
using IsOpened = Status(WINAPI*)(Device device, BOOL* opened);
using SetUartEnable = Status(WINAPI*)(Device device, BOOL enable);
using GetUartEnable = Status(WINAPI*)(Device device, BOOL* enable);
using Read = Status(WINAPI*)(Device device, BYTE* buffer, DWORD numBytesToRead, DWORD* numBytesRead);
using Write = Status(WINAPI*)(Device device, BYTE* buffer, DWORD numBytesToWrite, DWORD* numBytesWritten);
using FlushBuffers = Status(WINAPI*)(Device device, BOOL flushTransmit, BOOL flushReceive);
using SetTimeouts = Status(WINAPI*)(Device device, DWORD readTimeout, DWORD writeTimeout);
using GetTimeouts = Status(WINAPI*)(Device device, DWORD* readTimeout, DWORD* writeTimeout);
using GetUartStatus = Status(WINAPI*)(Device device, WORD* transmitFifoSize, WORD* receiveFifoSize, BYTE* errorStatus,
                                      BYTE* lineBreakStatus);
using SetUartConfig = Status(WINAPI*)(Device device, DWORD baudRate, BYTE dataBits, BYTE parity, BYTE stopBits,
                                      BYTE flowControl);
using GetUartConfig = Status(WINAPI*)(Device device, DWORD* baudRate, BYTE* dataBits, BYTE* parity, BYTE* stopBits,
                                      BYTE* flowControl);
using StartBreak = Status(WINAPI*)(Device device, BYTE duration);
using StopBreak = Status(WINAPI*)(Device device);
using Reset = Status(WINAPI*)(Device device);
using ReadLatch = Status(WINAPI*)(Device device, WORD* latchValue);
using WriteLatch = Status(WINAPI*)(Device device, WORD latchValue, WORD latchMask);
using GetPartNumber = Status(WINAPI*)(Device device, BYTE* partNumber, BYTE* version);
using GetLibraryVersion = Status(WINAPI*)(BYTE* major, BYTE* minor, BOOL* release);
using GetHidLibraryVersion = Status(WINAPI*)(BYTE* major, BYTE* minor, BOOL* release);
using GetHidGuid = Status(WINAPI*)(void* guid);

// Every entry point, in the order they are resolved; a null one is missing and never called.
struct Library
{
    GetNumDevices getNumDevices = nullptr;
    GetString getString = nullptr;
    GetOpenedString getOpenedString = nullptr;
    GetIndexedString getIndexedString = nullptr;
    GetAttributes getAttributes = nullptr;
    GetOpenedAttributes getOpenedAttributes = nullptr;
    Open open = nullptr;
    Close close = nullptr;
    IsOpened isOpened = nullptr;
    SetUartEnable setUartEnable = nullptr;
    GetUartEnable getUartEnable = nullptr;
    Read read = nullptr;
    Write write = nullptr;
    FlushBuffers flushBuffers = nullptr;
    SetTimeouts setTimeouts = nullptr;
    GetTimeouts getTimeouts = nullptr;
    GetUartStatus getUartStatus = nullptr;
    SetUartConfig setUartConfig = nullptr;
    GetUartConfig getUartConfig = nullptr;
    StartBreak startBreak = nullptr;
    StopBreak stopBreak = nullptr;
    Reset reset = nullptr;
    ReadLatch readLatch = nullptr;
    WriteLatch writeLatch = nullptr;
    GetPartNumber getPartNumber = nullptr;
    GetLibraryVersion getLibraryVersion = nullptr;
    GetHidLibraryVersion getHidLibraryVersion = nullptr;
    GetHidGuid getHidGuid = nullptr;

    // Loads the file (it stays loaded for the life of the process) and resolves every name.
    // False when the file cannot be loaded (nothing resolved) or a name is missing.
    bool load(const QString& fileName);

    bool canList() const { return getNumDevices && getString; }
    // What an open bridge needs: opening, configuring, reading, writing and closing.
    bool canOpen() const { return open && setUartConfig && setTimeouts && flushBuffers && read && write && close; }
};

} // namespace hidtouart
