#pragma once
// Waiting for a condition with a generous deadline (never a timing assertion).
#include <chrono>
#include <functional>

namespace test_common {

// What runs between two looks at the condition: a sleep, or a loop's events.
using Pause = std::function<void()>;

Pause Sleep(std::chrono::milliseconds interval);

// Looks at `done` until it holds, pausing between looks; false when it still does
// not once `timeout` has passed.
bool WaitFor(const std::function<bool()>& done, const Pause& pause = Sleep(std::chrono::milliseconds(10)),
             std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace test_common
