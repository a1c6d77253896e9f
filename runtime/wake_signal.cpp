/*
 * A flag held under a mutex is set by notify and consumed by wait_us, so a notify made before the
 * wait starts still ends it at once.
 */
#include "runtime/wake_signal.h"

#include <chrono>

namespace mac {

void WakeSignal::notify() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ = true;
  }
  arrived_.notify_one();
}

void WakeSignal::wait_us(uint64_t bound_us) {
  std::unique_lock<std::mutex> lock(mutex_);
  arrived_.wait_for(lock, std::chrono::microseconds(bound_us), [this] { return pending_; });
  pending_ = false;
}

}  // namespace mac
