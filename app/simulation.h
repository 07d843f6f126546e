// SPDX-License-Identifier: MIT
// Simulated cables for a start without hardware (--simulate). They live on the stand-in layer's
// device bus; where the system's own device interfaces serve, there is none to plug.
#pragma once

#include <QString>

#include <memory>

namespace simulation {

// Plugs the cables of LIST (the simulation's cable list) for as long as the holder lives.
// Null, with the reason in error, when none could be plugged.
std::shared_ptr<void> plugCables(const QString& list, QString* error);

} // namespace simulation
