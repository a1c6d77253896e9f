// NEON form of the per-sample phase-step pass (PM active): the table reads
// are gathered lane by lane, everything else runs four operators at a time.
#if defined(__aarch64__)

#include <arm_neon.h>

#include "machine/fmcore/fmcore_phase.h"

namespace fmcore {

namespace {

uint32x4_t gather_phase_table(int32x4_t index) {
  uint32x4_t v = vdupq_n_u32(0);
  v = vsetq_lane_u32(g_phase_step_table[vgetq_lane_s32(index, 0)], v, 0);
  v = vsetq_lane_u32(g_phase_step_table[vgetq_lane_s32(index, 1)], v, 1);
  v = vsetq_lane_u32(g_phase_step_table[vgetq_lane_s32(index, 2)], v, 2);
  v = vsetq_lane_u32(g_phase_step_table[vgetq_lane_s32(index, 3)], v, 3);
  return v;
}

}  // namespace

void dyn_step_clock_neon(const dyn_step_block& b) {
  const int32x4_t pm = vdupq_n_s32(b.pm);
  const int32x4_t zero = vdupq_n_s32(0);
  const int32x4_t one = vdupq_n_s32(1);
  const int32x4_t seven = vdupq_n_s32(7);
  const int32x4_t octave = vdupq_n_s32(768);
  const int32x4_t last_index = vdupq_n_s32(767);
  const uint32x4_t bottom_step = vdupq_n_u32(g_phase_step_table[0] >> 7);
  const uint32x4_t top_step = vdupq_n_u32(g_phase_step_table[767]);

  for (uint32_t i = 0; i + 4 <= b.count; i += 4) {
    const uint32_t ch = i & 7;
    const int32x4_t pm_shift = vld1q_s32(b.pm_shift + ch);
    const int32x4_t pm_mask = vreinterpretq_s32_u32(vld1q_u32(b.pm_mask + ch));
    const int32x4_t pm_delta = vandq_s32(vshlq_s32(pm, pm_shift), pm_mask);
    int32x4_t eff = vaddq_s32(vld1q_s32(b.base_codes + i), vaddq_s32(vld1q_s32(b.dt2_deltas + i), pm_delta));
    int32x4_t block = vld1q_s32(b.blocks + i);

    // Below the octave: wrap into the block below, or floor at block 0.
    const uint32x4_t below = vcltq_s32(eff, zero);
    eff = vbslq_s32(below, vaddq_s32(eff, octave), eff);
    const uint32x4_t floor = vandq_u32(below, vceqq_s32(block, zero));
    block = vbslq_s32(vbicq_u32(below, floor), vsubq_s32(block, one), block);

    // Above: one or two octaves up, capped at the top of block 7.
    const uint32x4_t above = vcgeq_s32(eff, octave);
    eff = vbslq_s32(above, vsubq_s32(eff, octave), eff);
    const uint32x4_t above2 = vandq_u32(above, vcgeq_s32(eff, octave));
    eff = vbslq_s32(above2, vsubq_s32(eff, octave), eff);
    block = vbslq_s32(above2, vaddq_s32(block, one), block);
    const uint32x4_t ceiling = vandq_u32(above, vcgeq_s32(block, seven));
    block = vbslq_s32(vbicq_u32(above, ceiling), vaddq_s32(block, one), block);

    // Lanes that took a fixed step still read a valid entry.
    const int32x4_t index = vminq_s32(vmaxq_s32(eff, zero), last_index);
    const int32x4_t block_shift = vnegq_s32(vandq_s32(veorq_s32(block, seven), seven));
    uint32x4_t step = vshlq_u32(gather_phase_table(index), block_shift);
    step = vbslq_u32(floor, bottom_step, step);
    step = vbslq_u32(ceiling, top_step, step);

    const uint32x4_t detuned = vaddq_u32(step, vreinterpretq_u32_s32(vld1q_s32(b.detunes + i)));
    vst1q_u32(b.steps + i, vshrq_n_u32(vmulq_u32(detuned, vld1q_u32(b.multiples_x8 + i)), 4));
  }
}

}  // namespace fmcore

#endif
