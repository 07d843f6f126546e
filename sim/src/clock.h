// SPDX-License-Identifier: MIT
// The simulation's clock: one thread that runs timed events (bytes arriving on a wire,
// a cable pulled after a delay) in due order.
#pragma once

#include <chrono>
#include <functional>

namespace sim {

using SteadyTime = std::chrono::steady_clock::time_point;

// Runs fn at due (at once when due has passed), on the clock thread. Events with the same
// due time run in the order they were posted.
void postAt(SteadyTime due, std::function<void()> fn);

} // namespace sim
