// The monotonic clock the runtime's threads stamp and pace by, and their
// sleep. Tests swap in a simulated clock so that pacing is checked by
// counting simulated time instead of measuring real time.
#pragma once

#include <cstdint>

namespace mac {

struct HostClock {
  uint64_t (*now_ns)();
  void (*sleep_us)(uint64_t us);
};

// The monotonic clock and usleep.
HostClock system_clock();

// Replaces the clock; only while no runtime thread runs.
void set_host_clock(HostClock clock);

uint64_t now_ns();
inline uint64_t now_us() { return now_ns() / 1000; }
inline double now_seconds() { return static_cast<double>(now_ns()) / 1e9; }
// A sleep of 0 still yields the processor.
void sleep_us(uint64_t us);

}  // namespace mac
