// SPDX-License-Identifier: MIT
// A HID interface opened the way the system opens one, with overlapped reads that give up.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "winapi.h"

using Bytes = std::vector<uint8_t>;

class HidPort
{
public:
    explicit HidPort(const std::u16string& path, DWORD access = GENERIC_READ | GENERIC_WRITE)
    {
        h = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                        FILE_FLAG_OVERLAPPED, nullptr);
        error = GetLastError();
        event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        PHIDP_PREPARSED_DATA data = nullptr;
        if (h != INVALID_HANDLE_VALUE && HidD_GetPreparsedData(h, &data)) {
            HIDP_CAPS caps;
            std::memset(&caps, 0, sizeof caps);
            HidP_GetCaps(data, &caps);
            inLength = caps.InputReportByteLength;
            outLength = caps.OutputReportByteLength;
            HidD_FreePreparsedData(data);
        }
    }
    ~HidPort()
    {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        CloseHandle(event);
    }
    HidPort(const HidPort&) = delete;
    HidPort& operator=(const HidPort&) = delete;

    bool ok() const { return h != INVALID_HANDLE_VALUE; }

    // Writes one report of the interface's output length: the bytes, zero-filled.
    bool write(const Bytes& start)
    {
        Bytes report(outLength, 0);
        std::memcpy(report.data(), start.data(), std::min(start.size(), report.size()));
        OVERLAPPED ov;
        std::memset(&ov, 0, sizeof ov);
        ov.hEvent = event;
        DWORD n = 0;
        if (WriteFile(h, report.data(), outLength, &n, &ov))
            return true;
        return GetLastError() == ERROR_IO_PENDING && GetOverlappedResult(h, &ov, &n, TRUE);
    }

    // One input report, or an empty one when none came within the time.
    Bytes read(DWORD timeoutMs, DWORD* lastError = nullptr)
    {
        Bytes report(inLength, 0);
        OVERLAPPED ov;
        std::memset(&ov, 0, sizeof ov);
        ov.hEvent = event;
        DWORD n = 0;
        if (lastError)
            *lastError = 0;
        if (!ReadFile(h, report.data(), inLength, &n, &ov)) {
            if (GetLastError() != ERROR_IO_PENDING) {
                if (lastError)
                    *lastError = GetLastError();
                return {};
            }
            if (WaitForSingleObject(event, timeoutMs) != WAIT_OBJECT_0)
                CancelIo(h);
            if (!GetOverlappedResult(h, &ov, &n, TRUE)) {
                if (lastError)
                    *lastError = GetLastError();
                return {};
            }
        }
        report.resize(n);
        return report;
    }

    HANDLE h = INVALID_HANDLE_VALUE;
    HANDLE event = nullptr;
    DWORD error = 0;
    USHORT inLength = 0, outLength = 0;
};
