#include "tests/common/WaitFor.h"

#include <thread>

namespace test_common {

Pause Sleep(std::chrono::milliseconds interval) {
  return [interval] { std::this_thread::sleep_for(interval); };
}

bool WaitFor(const std::function<bool()>& done, const Pause& pause, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    // A pause between the look and the clock may have outlasted the deadline: one last look.
    if (std::chrono::steady_clock::now() > deadline) return done();
    pause();
  }
  return true;
}

}  // namespace test_common
