// SPDX-License-Identifier: MIT
#include "cableaccess.h"

namespace cableaccess {

// The system's own driver decides who opens a HID interface: there is no rule to install.
QString accessRulePath()
{
    return QString();
}

} // namespace cableaccess
