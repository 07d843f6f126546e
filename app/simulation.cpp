// SPDX-License-Identifier: MIT
#include "simulation.h"

#include <sim/sim.h>

#include <vector>

namespace simulation {

std::shared_ptr<void> plugCables(const QString& list, QString* error)
{
    std::string reason;
    auto cables = std::make_shared<std::vector<std::shared_ptr<sim::Cable>>>(
        sim::plugCables(list.toStdString(), &reason));
    if (cables->empty()) {
        *error = reason.empty() ? QStringLiteral("the list names no cable") : QString::fromStdString(reason);
        return nullptr;
    }
    return cables;
}

} // namespace simulation
