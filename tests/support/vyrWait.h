#pragma once
// Bounded polling for tests: waits until a condition holds or a deadline passes. Use it where
// nothing can be waited on directly; it checks every millisecond and never waits past the deadline.
#include <chrono>
#include <functional>
#include <thread>

namespace vyrtest {

// True as soon as aCondition() is true; false when aTimeout passed first (aCondition is checked
// once more at the deadline, so a condition that became true at the last moment still counts).
inline bool WaitUntil(const std::function<bool()>& aCondition,
                      std::chrono::milliseconds aTimeout = std::chrono::milliseconds(5000)) {
  const auto deadline = std::chrono::steady_clock::now() + aTimeout;
  for (;;) {
    if (aCondition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return aCondition();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace vyrtest
