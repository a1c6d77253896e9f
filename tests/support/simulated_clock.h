// A host clock for the runtime that moves only when a runtime thread sleeps,
// so pacing can be checked by counting simulated time: a run paced to 48 kHz
// advances it by exactly the audio's duration, however fast the test runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "runtime/host_clock.h"

namespace simulated_clock {

// Starts well past 0, which the runtime reads as "never".
inline std::atomic<uint64_t> time_ns{10'000'000'000};

inline uint64_t now_ns() { return time_ns.load(); }

inline void sleep_us(uint64_t us) {
  time_ns.fetch_add(us * 1000);
  std::this_thread::yield();
}

inline void install() { mac::set_host_clock({now_ns, sleep_us}); }

}  // namespace simulated_clock
