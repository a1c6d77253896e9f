// NEON form of the phase accumulators.
#if defined(__aarch64__)

#include <arm_neon.h>

#include "machine/fmcore/fmcore_phase.h"

namespace fmcore {

void phase_clock_neon(uint32_t* phases, const uint32_t* steps, uint32_t count) {
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4) vst1q_u32(phases + i, vaddq_u32(vld1q_u32(phases + i), vld1q_u32(steps + i)));
  for (; i < count; ++i) phases[i] += steps[i];
}

}  // namespace fmcore

#endif
