// SPDX-License-Identifier: MIT
#include "simulation.h"

namespace simulation {

std::shared_ptr<void> plugCables(const QString&, QString* error)
{
    *error = QStringLiteral("simulated cables exist only with the stand-in layer, not on this system");
    return nullptr;
}

} // namespace simulation
