// A thread with nothing to do waits here instead of waking on a short timer:
// every wake-up costs the host a context switch and keeps a battery device's
// core out of its idle states. Another thread that hands it work says so.
// A signal given before the wait starts is kept, so none is lost; the wait
// still ends after its bound, which covers work nobody signals.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace mac {

class WakeSignal {
 public:
  // Any thread: the waiter has work, or may have.
  void notify();
  // Returns once a signal has come since the last return, or after `bound_us`.
  void wait_us(uint64_t bound_us);

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  bool pending_ = false;  // under mutex_
};

}  // namespace mac
