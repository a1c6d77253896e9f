// A host calendar stopped at 2026-03-07 14:05:09, a Saturday, for tests of
// what the RTC reads from the host's local time.
#pragma once

#include <ctime>

namespace fixed_clock {

inline void now(std::tm* out) {
  *out = std::tm{};
  out->tm_year = 2026 - 1900;
  out->tm_mon = 2;
  out->tm_mday = 7;
  out->tm_hour = 14;
  out->tm_min = 5;
  out->tm_sec = 9;
  out->tm_wday = 6;
}

}  // namespace fixed_clock
