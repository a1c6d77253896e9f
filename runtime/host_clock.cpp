/*
 * Keeps the runtime's clock and sleep as two atomic function pointers that default to the
 * monotonic clock and usleep. set_host_clock can swap in a simulated pair, and every call to
 * now_ns and sleep_us then goes through it.
 */
#include "runtime/host_clock.h"

#include <time.h>
#include <unistd.h>

#include <atomic>

namespace mac {

namespace {

uint64_t monotonic_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

void system_sleep_us(uint64_t us) {
  // usleep takes at most a second on some systems; longer waits are split.
  while (us >= 1000000) {
    usleep(999999);
    us -= 999999;
  }
  usleep(static_cast<useconds_t>(us));
}

std::atomic<uint64_t (*)()> clock_now{monotonic_ns};
std::atomic<void (*)(uint64_t)> clock_sleep{system_sleep_us};

}  // namespace

HostClock system_clock() { return {monotonic_ns, system_sleep_us}; }

void set_host_clock(HostClock clock) {
  clock_now.store(clock.now_ns, std::memory_order_relaxed);
  clock_sleep.store(clock.sleep_us, std::memory_order_relaxed);
}

uint64_t now_ns() { return clock_now.load(std::memory_order_relaxed)(); }

void sleep_us(uint64_t us) { clock_sleep.load(std::memory_order_relaxed)(us); }

}  // namespace mac
