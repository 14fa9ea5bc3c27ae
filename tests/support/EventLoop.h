#pragma once

#include <chrono>
#include <functional>

namespace tovari::test {

// Runs the Qt event loop until `condition` holds or `timeout` passes; returns the condition.
// Bounded in time: a test never waits forever for an event that does not come.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Runs the event loop for `duration`, for checks that something does *not* happen.
void runEventLoopFor(std::chrono::milliseconds duration);

}  // namespace tovari::test
