// Four floats to a vector of the compiler's own (SSE on x86-64, NEON on
// AArch64), loaded and stored where they lie without alignment demands:
// the MU2000's rows are plain float arrays.
#pragma once

#include <cstring>

namespace mu2000 {

using float_lanes = float __attribute__((vector_size(16)));

inline float_lanes load_lanes(const float* from) {
  float_lanes v;
  std::memcpy(&v, from, sizeof v);
  return v;
}

inline void store_lanes(float* to, float_lanes v) { std::memcpy(to, &v, sizeof v); }

}  // namespace mu2000
