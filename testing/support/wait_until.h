#pragma once
// Test support: waits until a condition holds, checking it again every millisecond, or until the timeout
// passes. Answers whether the condition held. Header-only.

#include <chrono>
#include <thread>

namespace marovex::testing {

template <class Condition>
bool waitUntil(Condition&& condition, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace marovex::testing
