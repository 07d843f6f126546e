// SPDX-License-Identifier: MIT
#include "cablename.h"

namespace cable {

// Chooses the name a user sees for a cable and matches typed text back to it.
QString nameOf(const HIDDeviceInfo& info)
{
    return info.serialNumber.isEmpty() ? info.path : info.serialNumber;
}

bool isNamed(const HIDDeviceInfo& info, const QString& text)
{
    if (text.isEmpty())
        return false;
    if (!info.path.isEmpty() && info.path.compare(text, Qt::CaseInsensitive) == 0)
        return true;
    return !info.serialNumber.isEmpty() && info.serialNumber == text;
}

// Every model other than ModelUartbridge is reported as CH9329, including one added later.
QString kindOf(const HIDDeviceInfo& info)
{
    return info.model == ModelUartbridge ? QStringLiteral("Uartbridge") : QStringLiteral("CH9329");
}

} // namespace cable
