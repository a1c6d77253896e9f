/*
 * Gives the scalar rule for operator and channel output, which every vector form must match bit
 * for bit. It also picks, once, the fastest eight-channel form the host offers, reports whether
 * the two-sample pair pass exists (only on AVX-512 hosts) and computes the channels' AM offsets.
 */
#include "machine/fmcore/fmcore_fmout.h"

#include <algorithm>
#include <bit>

namespace fmcore {

namespace {

// Above 0x380 the operator is silent. Otherwise the envelope, capped at 0x3FF and scaled by 4, is
// added to the waveform's log value; the low 8 bits index the power table and the rest is a right
// shift, so a = 0x105 gives g_power_table[5] >> 1.
inline int32_t volume(const fm_output_block& b, uint32_t op, uint32_t p, uint32_t am) {
  const uint32_t attenuation = b.attenuations[op];
  if (attenuation > 0x380) return 0;
  const uint32_t w = b.waveforms[op][p & 0x3FF];
  const uint32_t env = std::min<uint32_t>(
      (attenuation >> b.eg_shifts[op]) + (am & b.am_masks[op]) + b.tl8[op], 0x3FF);
  const uint32_t a = (w & 0x7FFF) + (env << 2);
  const int32_t v = g_power_table[a & 0xFF] >> (a >> 8);
  return (w & 0x8000) ? -v : v;
}

int32_t clamp_add(int32_t sum, int32_t value, int32_t clip_max) {
  // The range is [-clip_max - 1, clip_max]: 32767 gives -32768 to 32767.
  return std::clamp(sum + value, -clip_max - 1, clip_max);
}

}  // namespace

int32_t fm_operator_volume(const fm_output_block& b, uint32_t op, uint32_t p, uint32_t am) {
  return volume(b, op, p, am);
}

int32_t fm_channel_output(const fm_output_block& b, uint32_t ch, bool noise, uint32_t noise_state) {
  const uint32_t am = b.am_offsets[ch];
  const uint32_t op1 = b.slot_base[0] + ch;
  const uint32_t op2 = b.slot_base[1] + ch;
  const uint32_t op3 = b.slot_base[2] + ch;
  const uint32_t op4 = b.slot_base[3] + ch;

  // Operator 1 modulates itself through the average of its last two outputs.
  const int32_t feedback = ((b.fb0[ch] + b.fb1[ch]) >> b.fb_shifts[ch]) & static_cast<int32_t>(b.fb_masks[ch]);
  const int16_t o1 = static_cast<int16_t>(volume(b, op1, (b.phases[op1] >> 10) + feedback, am));
  // Stored before the output-mask test, so a muted channel still keeps its feedback history.
  b.fb_in[ch] = o1;
  if (!b.output_masks[ch]) return 0;

  const uint32_t alg = b.algorithm_words[ch];
  // Slot 4 stays 0. Modulation inputs are halved and the sums wrap to 16 bits.
  int16_t values[8] = {0, o1, 0, 0, 0, 0, 0, 0};
  const int32_t in2 = (alg & 1) ? values[1] : 0;
  const int16_t o2 = static_cast<int16_t>(volume(b, op2, (b.phases[op2] >> 10) + (in2 >> 1), am));
  values[2] = o2;
  values[5] = static_cast<int16_t>(o1 + o2);
  const int32_t in3 = values[(alg >> 1) & 7];
  const int16_t o3 = static_cast<int16_t>(volume(b, op3, (b.phases[op3] >> 10) + (in3 >> 1), am));
  values[3] = o3;
  values[6] = static_cast<int16_t>(o1 + o3);
  values[7] = static_cast<int16_t>(o2 + o3);
  const int32_t in4 = values[(alg >> 4) & 7];

  int32_t result;
  if (noise) {
    // The noise level follows O4's envelope, without the sine's quiet cut-off.
    const uint32_t env = std::min<uint32_t>(b.attenuations[op4] + (am & b.am_masks[op4]) + b.tl8[op4], 0x3FF);
    // Env 0 gives the loudest level, 0x7FE; env 0x3FF gives 0.
    const int32_t level = static_cast<int32_t>((env ^ 0x3FF) << 1);
    result = (noise_state & 1) ? -level : level;
  } else {
    result = static_cast<int16_t>(volume(b, op4, (b.phases[op4] >> 10) + (in4 >> 1), am));
  }
  // Word 53 feeds O2 from O1 (bit 0), O3 from O2 ((53 >> 1) & 7 = 2) and O4 from O3 ((53 >> 4) & 7
  // = 3). Bits 7 to 9 are clear, so only O4 is output.
  if (alg & 0x080) result = clamp_add(result, o1, b.clip_max);
  if (alg & 0x100) result = clamp_add(result, o2, b.clip_max);
  if (alg & 0x200) result = clamp_add(result, o3, b.clip_max);
  return result;
}

void fm_output_4op_x8_scalar(const fm_output_block& b, int32_t* left, int32_t* right) {
  for (uint32_t ch = 0; ch < 8; ++ch) {
    if (!b.active_masks[ch]) continue;
    // The masks are ANDed: 0 drops the value and all ones passes it whole.
    const int32_t r = fm_channel_output(b, ch, false, 0) & static_cast<int32_t>(b.output_masks[ch]);
    *left += r & static_cast<int32_t>(b.left_masks[ch]);
    *right += r & static_cast<int32_t>(b.right_masks[ch]);
  }
}

void lfo_am_offsets_x8_scalar(uint32_t* offsets, const uint8_t* ams_registers, uint32_t lfo_am) {
  for (uint32_t ch = 0; ch < 8; ++ch) {
    const uint32_t ams = ams_registers[ch] & 3;
    // AMS 3 gives lfo_am << 2.
    offsets[ch] = ams ? lfo_am << (ams - 1) : 0;
  }
}

namespace {

// On x86-64, AVX-512 is preferred, then AVX2, then the scalar form.
fm_output_form pick_output_form() {
#if defined(__aarch64__)
  return fm_output_4op_x8_neon;
#elif defined(__x86_64__)
  if (cpu_has_avx512bw()) return fm_output_4op_x8_avx512;
  if (cpu_has_avx2()) return fm_output_4op_x8_avx2;
  return fm_output_4op_x8_scalar;
#else
  return fm_output_4op_x8_scalar;
#endif
}

}  // namespace

fm_output_form fm_output_4op_x8_form() {
  // Picked once: the pass runs every sample.
  static const fm_output_form form = pick_output_form();
  return form;
}

bool fm_output_4op_x8_pair(const fm_output_block& a, const fm_output_block& b, int32_t* sums, int32_t* fb0,
                           int32_t* fb1) {
#if defined(__x86_64__)
  static const bool avx512 = cpu_has_avx512bw();
  // Without AVX-512, the pair pass returns false before touching sums or feedback.
  return avx512 && fm_output_4op_x8_pair_avx512(a, b, sums, fb0, fb1);
#else
  (void)a;
  (void)b;
  (void)sums;
  (void)fb0;
  (void)fb1;
  return false;
#endif
}

bool fm_output_pair_pass_available() {
#if defined(__x86_64__)
  static const bool avx512 = cpu_has_avx512bw();
  return avx512;
#else
  return false;
#endif
}

void lfo_am_offsets_x8(uint32_t* offsets, const uint8_t* ams_registers, uint32_t lfo_am) {
#if defined(__aarch64__)
  lfo_am_offsets_x8_neon(offsets, ams_registers, lfo_am);
#else
  lfo_am_offsets_x8_scalar(offsets, ams_registers, lfo_am);
#endif
}

}  // namespace fmcore
