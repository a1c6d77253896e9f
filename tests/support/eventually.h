// Waits on the real clock until a condition another thread brings about
// holds. The 30-second limit only guards against a hang: nothing here
// measures time.
#pragma once

#include <chrono>
#include <thread>

namespace test_wait {

// True once `condition` holds; false if it still does not after 30 seconds.
template <typename Condition>
bool eventually(Condition condition) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace test_wait
