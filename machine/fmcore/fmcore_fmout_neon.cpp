// NEON form of the channel output: the eight channels run as two groups of
// four lanes, one operator slot at a time. Table reads (sine, power) are
// gathered lane by lane; everything else follows the scalar channel rule.
#if defined(__aarch64__)

#include <arm_neon.h>

#include "machine/fmcore/fmcore_fmout.h"

namespace fmcore {

namespace {

// Cuts a value to signed 16 bits, as the chip's operator outputs are.
inline int32x4_t to_int16(int32x4_t x) { return vshrq_n_s32(vshlq_n_s32(x, 16), 16); }

// Operator volume for the four operators op0 .. op0 + 3.
int32x4_t volume4(const fm_output_block& b, uint32_t op0, uint32x4_t p, uint32x4_t am) {
  // A lane whose attenuation is above 0x380 is below the audible floor; the mask built here zeroes
  // that lane's result at the end, whatever the tables give.
  const uint32x4_t att = vld1q_u32(b.attenuations + op0);
  const uint32x4_t silent = vcgtq_u32(att, vdupq_n_u32(0x380));
  const uint32x4_t index = vandq_u32(p, vdupq_n_u32(0x3FF));

  uint32x4_t w = vdupq_n_u32(0);
  // NEON has no gather, so each lane reads its own operator's waveform table at its own 10-bit
  // index, one lane at a time.
  w = vsetq_lane_u32(b.waveforms[op0 + 0][vgetq_lane_u32(index, 0)], w, 0);
  w = vsetq_lane_u32(b.waveforms[op0 + 1][vgetq_lane_u32(index, 1)], w, 1);
  w = vsetq_lane_u32(b.waveforms[op0 + 2][vgetq_lane_u32(index, 2)], w, 2);
  w = vsetq_lane_u32(b.waveforms[op0 + 3][vgetq_lane_u32(index, 3)], w, 3);

  // vshlq with a negative count shifts right, so this gives attenuation >> eg_shift per lane.
  const int32x4_t eg_shift = vnegq_s32(vreinterpretq_s32_u32(vld1q_u32(b.eg_shifts + op0)));
  uint32x4_t env = vshlq_u32(att, eg_shift);
  env = vaddq_u32(env, vandq_u32(am, vld1q_u32(b.am_masks + op0)));
  env = vaddq_u32(env, vld1q_u32(b.tl8 + op0));
  // The clamp keeps env within 10 bits before it is scaled by 4 into the same units as the
  // waveform value.
  env = vminq_u32(env, vdupq_n_u32(0x3FF));

  // Bits 0-7 of a index the power table and the bits above give the right shift. For example, a =
  // 0x305 gives g_power_table[5] >> 3.
  const uint32x4_t a = vaddq_u32(vandq_u32(w, vdupq_n_u32(0x7FFF)), vshlq_n_u32(env, 2));
  const uint32x4_t power_index = vandq_u32(a, vdupq_n_u32(0xFF));
  uint32x4_t power = vdupq_n_u32(0);
  power = vsetq_lane_u32(g_power_table[vgetq_lane_u32(power_index, 0)], power, 0);
  power = vsetq_lane_u32(g_power_table[vgetq_lane_u32(power_index, 1)], power, 1);
  power = vsetq_lane_u32(g_power_table[vgetq_lane_u32(power_index, 2)], power, 2);
  power = vsetq_lane_u32(g_power_table[vgetq_lane_u32(power_index, 3)], power, 3);
  const int32x4_t power_shift = vnegq_s32(vreinterpretq_s32_u32(vshrq_n_u32(a, 8)));
  const int32x4_t v = vreinterpretq_s32_u32(vshlq_u32(power, power_shift));

  // Bit 15 of the waveform value carries the sign, and bits 0-14 carry the magnitude added above.
  const uint32x4_t negative = vtstq_u32(w, vdupq_n_u32(0x8000));
  const int32x4_t signed_v = vbslq_s32(negative, vnegq_s32(v), v);
  // vbic clears the silent lanes after the sign is applied, so a silent operator always yields 0.
  return vreinterpretq_s32_u32(vbicq_u32(vreinterpretq_u32_s32(signed_v), silent));
}

// One slot of all eight channels; zeros at once when every operator is silent.
void slot_volume(const fm_output_block& b, uint32_t slot, const uint32x4_t p[2], const uint32x4_t am[2],
                 int32x4_t out[2]) {
  const uint32_t base = b.slot_base[slot];
  // The eight operators of a slot are contiguous from slot_base, so the minimum over both halves
  // shows whether any of them can be heard. If none can, both gathers are skipped; the result
  // equals what the per-lane silent masks would produce.
  const uint32x4_t quietest = vminq_u32(vld1q_u32(b.attenuations + base), vld1q_u32(b.attenuations + base + 4));
  if (vminvq_u32(quietest) > 0x380) {
    out[0] = vdupq_n_s32(0);
    out[1] = vdupq_n_s32(0);
    return;
  }
  // to_int16 wraps rather than saturates: 0x18000 becomes -0x8000.
  out[0] = to_int16(volume4(b, base, p[0], am[0]));
  out[1] = to_int16(volume4(b, base + 4, p[1], am[1]));
}

// Phase input of a slot: (phase >> 10) + offset.
uint32x4_t phase_input(const fm_output_block& b, uint32_t op0, int32x4_t offset) {
  // A negative offset is added as a wrapped unsigned value. Only the low 10 bits are used later,
  // in volume4, so the wrap is harmless.
  const uint32x4_t phase = vshrq_n_u32(vld1q_u32(b.phases + op0), 10);
  return vaddq_u32(phase, vreinterpretq_u32_s32(offset));
}

// A modulating value moves the phase by half its amount.
inline int32x4_t half(int32x4_t value) { return vshrq_n_s32(value, 1); }

// The modulation value chosen by a 3-bit input index.
int32x4_t select_input(uint32x4_t index, int32x4_t o1, int32x4_t o2, int32x4_t o3, int32x4_t s12,
                       int32x4_t s13, int32x4_t s23) {
  // Indices 0 and 4 match no compare and stay 0. Each other index matches exactly one compare, so
  // the order of the selects does not matter.
  int32x4_t v = vdupq_n_s32(0);
  v = vbslq_s32(vceqq_u32(index, vdupq_n_u32(1)), o1, v);
  v = vbslq_s32(vceqq_u32(index, vdupq_n_u32(2)), o2, v);
  v = vbslq_s32(vceqq_u32(index, vdupq_n_u32(3)), o3, v);
  v = vbslq_s32(vceqq_u32(index, vdupq_n_u32(5)), s12, v);
  v = vbslq_s32(vceqq_u32(index, vdupq_n_u32(6)), s13, v);
  v = vbslq_s32(vceqq_u32(index, vdupq_n_u32(7)), s23, v);
  return v;
}

// The clamped sum is taken only in lanes whose algorithm word has bit set; other lanes keep sum
// unchanged.
int32x4_t add_if(uint32x4_t alg, uint32_t bit, int32x4_t sum, int32x4_t value, int32x4_t lo, int32x4_t hi) {
  const int32x4_t added = vmaxq_s32(vminq_s32(vaddq_s32(sum, value), hi), lo);
  return vbslq_s32(vtstq_u32(alg, vdupq_n_u32(bit)), added, sum);
}

}  // namespace

void fm_output_4op_x8_neon(const fm_output_block& b, int32_t* left, int32_t* right) {
  const int32x4_t zero = vdupq_n_s32(0);
  const int32x4_t hi = vdupq_n_s32(b.clip_max);
  // With clip_max 32767, the range is -32768 to 32767.
  const int32x4_t lo = vdupq_n_s32(-b.clip_max - 1);
  uint32x4_t am[2], alg[2], active[2];
  for (int g = 0; g < 2; ++g) {
    am[g] = vld1q_u32(b.am_offsets + 4 * g);
    alg[g] = vld1q_u32(b.algorithm_words + 4 * g);
    active[g] = vld1q_u32(b.active_masks + 4 * g);
  }

  // O1 with its feedback.
  uint32x4_t p[2];
  for (int g = 0; g < 2; ++g) {
    // Feedback starts from the sum of O1's last two outputs, shifted right by fb_shift. The fb
    // mask zeroes it when feedback is 0.
    const int32x4_t sum = vaddq_s32(vld1q_s32(b.fb0 + 4 * g), vld1q_s32(b.fb1 + 4 * g));
    const int32x4_t shift = vnegq_s32(vld1q_s32(b.fb_shifts + 4 * g));
    const int32x4_t feedback = vandq_s32(vshlq_s32(sum, shift), vreinterpretq_s32_u32(vld1q_u32(b.fb_masks + 4 * g)));
    p[g] = phase_input(b, b.slot_base[0] + 4 * g, feedback);
  }
  int32x4_t o1[2];
  slot_volume(b, 0, p, am, o1);
  // Only active channels record this O1 for the following samples' feedback; inactive lanes keep
  // their stored value.
  for (int g = 0; g < 2; ++g)
    vst1q_s32(b.fb_in + 4 * g, vbslq_s32(active[g], o1[g], vld1q_s32(b.fb_in + 4 * g)));

  // O2: from O1 or nothing.
  for (int g = 0; g < 2; ++g) {
    // Bit 0 of the algorithm word feeds O1 into O2.
    const uint32x4_t from_o1 = vtstq_u32(alg[g], vdupq_n_u32(1));
    p[g] = phase_input(b, b.slot_base[1] + 4 * g, half(vandq_s32(o1[g], vreinterpretq_s32_u32(from_o1))));
  }
  int32x4_t o2[2];
  slot_volume(b, 1, p, am, o2);

  // O3: O3 and the sums with it do not exist yet (zero, as in the scalar rule).
  int32x4_t s12[2];
  for (int g = 0; g < 2; ++g) {
    s12[g] = to_int16(vaddq_s32(o1[g], o2[g]));
    // Bits 1-3 of the algorithm word pick O3's input.
    const uint32x4_t index = vandq_u32(vshrq_n_u32(alg[g], 1), vdupq_n_u32(7));
    p[g] = phase_input(b, b.slot_base[2] + 4 * g, half(select_input(index, o1[g], o2[g], zero, s12[g], zero, zero)));
  }
  int32x4_t o3[2];
  slot_volume(b, 2, p, am, o3);

  // O4.
  for (int g = 0; g < 2; ++g) {
    const int32x4_t s13 = to_int16(vaddq_s32(o1[g], o3[g]));
    const int32x4_t s23 = to_int16(vaddq_s32(o2[g], o3[g]));
    // Bits 4-6 pick O4's input; here O3 and its sums exist.
    const uint32x4_t index = vandq_u32(vshrq_n_u32(alg[g], 4), vdupq_n_u32(7));
    p[g] = phase_input(b, b.slot_base[3] + 4 * g, half(select_input(index, o1[g], o2[g], o3[g], s12[g], s13, s23)));
  }
  int32x4_t o4[2];
  slot_volume(b, 3, p, am, o4);

  int32x4_t sum_left = zero;
  int32x4_t sum_right = zero;
  for (int g = 0; g < 2; ++g) {
    int32x4_t r = o4[g];
    // Bits 7, 8 and 9 add O1, O2 and O3 to O4's output, clamping after each add.
    r = add_if(alg[g], 0x080, r, o1[g], lo, hi);
    r = add_if(alg[g], 0x100, r, o2[g], lo, hi);
    r = add_if(alg[g], 0x200, r, o3[g], lo, hi);
    // The output mask zeroes channels that are not selected or have neither side enabled.
    r = vandq_s32(r, vreinterpretq_s32_u32(vld1q_u32(b.output_masks + 4 * g)));
    sum_left = vaddq_s32(sum_left, vandq_s32(r, vreinterpretq_s32_u32(vld1q_u32(b.left_masks + 4 * g))));
    sum_right = vaddq_s32(sum_right, vandq_s32(r, vreinterpretq_s32_u32(vld1q_u32(b.right_masks + 4 * g))));
  }
  *left += vaddvq_s32(sum_left);
  *right += vaddvq_s32(sum_right);
}

void lfo_am_offsets_x8_neon(uint32_t* offsets, const uint8_t* ams_registers, uint32_t lfo_am) {
  const uint16x8_t ams = vmovl_u8(vand_u8(vld1_u8(ams_registers), vdup_n_u8(3)));
  const uint32x4_t am = vdupq_n_u32(lfo_am);
  const int32x4_t minus_one = vdupq_n_s32(-1);
  const uint32x4_t halves[2] = {vmovl_u16(vget_low_u16(ams)), vmovl_u16(vget_high_u16(ams))};
  for (int g = 0; g < 2; ++g) {
    // Each lane gives lfo_am << (ams - 1). For example, ams 3 with lfo_am 0x40 gives 0x100, and
    // ams 1 leaves lfo_am unchanged. For ams 0 the count is -1, which shifts right.
    const uint32x4_t shifted = vshlq_u32(am, vaddq_s32(vreinterpretq_s32_u32(halves[g]), minus_one));
    // vtst of a value with itself is all ones only when ams is nonzero, so ams 0 gives an offset
    // of 0.
    vst1q_u32(offsets + 4 * g, vandq_u32(shifted, vtstq_u32(halves[g], halves[g])));
  }
}

}  // namespace fmcore

#endif
