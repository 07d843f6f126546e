// SPDX-License-Identifier: MIT
// WM_DEVICECHANGE messages built from the input and handed to a window the way the system
// hands them: through Qt's native event path, with a broadcast block exactly as large as
// it says it is (at least its header, as every broadcast the system sends).
#pragma once

#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzzsupport.h"
#include "winapi.h"

namespace fuzzsupport {

struct DeviceChangeMessage {
    WPARAM event = DBT_DEVICEARRIVAL;
    std::vector<uint8_t> block; // empty: lParam 0
};

// knownName: an interface name the receiver may recognise (the fuzzer picks it, in any case).
inline DeviceChangeMessage deviceChangeFrom(FuzzedDataProvider& in, const std::u16string& knownName)
{
    DeviceChangeMessage m;
    static const WPARAM events[] = {DBT_DEVICEARRIVAL, DBT_DEVICEREMOVECOMPLETE, 0x0007 /* DBT_DEVNODES_CHANGED */,
                                    0x8001 /* DBT_DEVICEQUERYREMOVE */};
    m.event = in.ConsumeBool() ? events[in.ConsumeIntegralInRange<int>(0, 3)] : in.ConsumeIntegral<uint16_t>();
    if (in.ConsumeIntegralInRange<int>(0, 7) == 0)
        return m;
    std::u16string name;
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
        name = knownName;
        break;
    case 1:
        for (char16_t c : knownName)
            name.push_back(c < 0x80 ? char16_t(std::tolower(int(c))) : c);
        break;
    default:
        name = wideText(in, 200);
        break;
    }
    const size_t offset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
    const size_t exact = offset + (name.size() + 1) * sizeof(WCHAR);
    size_t declared = exact;
    if (in.ConsumeBool()) // a size that does not fit the name: shorter, or with room after it
        declared = in.ConsumeIntegralInRange<size_t>(sizeof(DEV_BROADCAST_HDR), exact + 16);
    m.block.assign(declared, 0);
    DEV_BROADCAST_DEVICEINTERFACE_W head;
    std::memset(&head, 0, sizeof head);
    head.dbcc_size = DWORD(declared);
    head.dbcc_devicetype = in.ConsumeIntegralInRange<int>(0, 7) ? DBT_DEVTYP_DEVICEINTERFACE : in.ConsumeIntegral<DWORD>();
    head.dbcc_classguid = GUID{0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
    if (in.ConsumeIntegralInRange<int>(0, 7) == 0)
        head.dbcc_classguid.Data1 = in.ConsumeIntegral<uint32_t>();
    std::memcpy(m.block.data(), &head, std::min(declared, offset));
    std::vector<uint8_t> text(name.size() * sizeof(WCHAR) + sizeof(WCHAR), 0);
    std::memcpy(text.data(), name.data(), name.size() * sizeof(WCHAR));
    if (declared > offset)
        std::memcpy(m.block.data() + offset, text.data(), std::min(declared - offset, text.size()));
    return m;
}

// Whether the window took the message (a receiver declines what it does not handle).
inline bool deliver(QWindow* window, const DeviceChangeMessage& m)
{
    if (!window)
        return false;
    std::vector<uint8_t> copy = m.block; // exactly its size, on the heap: ASan sees past it
    MSG msg{};
    msg.message = WM_DEVICECHANGE;
    msg.wParam = m.event;
    msg.lParam = copy.empty() ? 0 : reinterpret_cast<LPARAM>(copy.data());
    long result = 0;
    return QWindowSystemInterface::handleNativeEvent(window, QByteArrayLiteral("windows_generic_MSG"), &msg, &result);
}

} // namespace fuzzsupport
