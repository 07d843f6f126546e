// SPDX-License-Identifier: MIT
#include "cableaccess.h"

namespace cableaccess {

// Where the package (and cmake --install with the /usr prefix) puts the rule.
QString accessRulePath()
{
    return QStringLiteral("/usr/lib/udev/rules.d/70-meterview.rules");
}

} // namespace cableaccess
