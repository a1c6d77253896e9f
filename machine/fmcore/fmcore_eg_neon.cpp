// NEON form of the envelope pass: four operators per vector, eight vectors.
#if defined(__aarch64__)

#include <arm_neon.h>

#include "machine/fmcore/fmcore_opm.h"

namespace fmcore {

// Steps envelopes only in whole groups of four operators: with count 10, operators 8 and 9 are
// left for other code. The result per lane matches the AVX2 pass, with unsigned compares in place
// of signed ones.
void eg_clock_neon(const eg_block& b, uint32_t counter) {
  const uint32x4_t c = vdupq_n_u32(counter);
  const uint32x4_t attack = vdupq_n_u32(EG_ATTACK);
  const uint32x4_t decay = vdupq_n_u32(EG_DECAY);
  const uint32x4_t sustain = vdupq_n_u32(EG_SUSTAIN);
  const uint32x4_t zero = vdupq_n_u32(0);
  const uint32x4_t low_mask = vdupq_n_u32(0x7FF);
  const uint32x4_t eleven = vdupq_n_u32(11);
  const uint32x4_t seven = vdupq_n_u32(7);
  const uint32x4_t nibble = vdupq_n_u32(0xF);
  const uint32x4_t max_att = vdupq_n_u32(0x3FF);
  const uint32x4_t word16 = vdupq_n_u32(0xFFFF);
  const uint32x4_t fastest = vdupq_n_u32(62);

  for (uint32_t i = 0; i + 4 <= b.count; i += 4) {
    uint32x4_t att = vld1q_u32(b.attenuations + i);
    uint32x4_t state = vld1q_u32(b.states + i);
    const uint32x4_t sus = vld1q_u32(b.sustain_levels + i);
    uint32x4_t rate = vld1q_u32(b.current_rates + i);
    uint32x4_t word = vld1q_u32(b.current_increments + i);

    // Attack ends at 0; decay ends at the sustain level, in the same step.
    const uint32x4_t to_decay = vandq_u32(vceqq_u32(state, attack), vceqq_u32(att, zero));
    state = vbslq_u32(to_decay, decay, state);
    // Tested on the state already updated above, so a lane that reaches 0 in attack with a sustain
    // level of 0 goes straight on to sustain in this same call.
    const uint32x4_t to_sustain = vandq_u32(vceqq_u32(state, decay), vcgeq_u32(att, sus));
    state = vbslq_u32(to_sustain, sustain, state);
    // The per-state tables are laid out state by state: state s of operator i sits at s × count +
    // i. Sustain's loads come after decay's, so a lane that passed both ends with sustain's rate
    // and increments.
    rate = vbslq_u32(to_decay, vld1q_u32(b.rates_by_state + EG_DECAY * b.count + i), rate);
    word = vbslq_u32(to_decay, vld1q_u32(b.increments_by_state + EG_DECAY * b.count + i), word);
    rate = vbslq_u32(to_sustain, vld1q_u32(b.rates_by_state + EG_SUSTAIN * b.count + i), rate);
    word = vbslq_u32(to_sustain, vld1q_u32(b.increments_by_state + EG_SUSTAIN * b.count + i), word);
    vst1q_u32(b.states + i, state);
    vst1q_u32(b.current_rates + i, rate);
    vst1q_u32(b.current_increments + i, word);

    const uint32x4_t shift = vshrq_n_u32(rate, 2);
    // A lane steps only when the low 11 bits of counter << (rate >> 2) are zero: rate 40 gives
    // shift 10, so it steps on even counter values.
    const uint32x4_t x = vshlq_u32(c, vreinterpretq_s32_u32(shift));
    const uint32x4_t acts = vceqq_u32(vandq_u32(x, low_mask), zero);
    const int32x4_t group_shift = vnegq_s32(vreinterpretq_s32_u32(vmaxq_u32(shift, eleven)));
    // A negative count makes vshlq shift right. The group picks one of the eight 4-bit increments
    // in the word: with shift 10 it is (counter >> 1) & 7.
    const uint32x4_t group = vandq_u32(vshlq_u32(x, group_shift), seven);
    const int32x4_t nibble_shift = vnegq_s32(vreinterpretq_s32_u32(vshlq_n_u32(group, 2)));
    const uint32x4_t inc = vandq_u32(vshlq_u32(word, nibble_shift), nibble);

    // Attack: att += (~att x inc) >> 4 (arithmetic), kept to 16 bits.
    const int32x4_t product = vreinterpretq_s32_u32(vmulq_u32(vmvnq_u32(att), inc));
    // The shift is arithmetic, as the comment above says, and the sum is masked back to 16 bits.
    const uint32x4_t attacked = vandq_u32(vaddq_u32(att, vreinterpretq_u32_s32(vshrq_n_s32(product, 4))), word16);
    const uint32x4_t in_attack = vceqq_u32(state, attack);
    // At rate 62 or more the attack step leaves the attenuation as it is here.
    const uint32x4_t attack_value = vbslq_u32(vcltq_u32(rate, fastest), attacked, att);
    // Other states add the increment and stop at 0x3FF.
    const uint32x4_t other_value = vminq_u32(vaddq_u32(att, inc), max_att);
    const uint32x4_t stepped = vbslq_u32(in_attack, attack_value, other_value);
    // Lanes that do not step keep their attenuation, though their state, rate and increment
    // changes were already stored above.
    att = vbslq_u32(acts, stepped, att);
    vst1q_u32(b.attenuations + i, att);
  }
}

}  // namespace fmcore

#endif
