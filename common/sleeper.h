#pragma once
// A wait of a given length that tests replace, so that they do not sleep for real. Header-only.

#include <chrono>
#include <functional>
#include <thread>

namespace marovex::common {

using Sleeper = std::function<void(std::chrono::milliseconds)>;

// The real wait: the calling thread sleeps.
inline void sleepFor(std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); }

}  // namespace marovex::common
