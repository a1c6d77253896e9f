// AVX2 forms of the batch passes for x86-64 hosts that have it (checked at
// run time; the scalar passes serve the rest). Eight lanes hold the eight
// channels, or eight operators of one slot, so each NEON pair of four-lane
// groups is one vector here. Every function gives the scalar rule's result
// bit for bit. The target attribute keeps AVX2 code inside these functions:
// nothing inline from a header is compiled for AVX2 and shared with callers.
#if defined(__x86_64__)

#include <immintrin.h>

#include <array>

#include "machine/fmcore/fmcore_opm.h"
#include "platform/cpu_features.h"

#define FMCORE_X8 __attribute__((target("avx2"), always_inline))
#include "machine/fmcore/fmcore_fmout_x86.h"

namespace fmcore {

bool cpu_has_avx2() { return cpu_features::avx2(); }

namespace {

#define FMCORE_AVX2 __attribute__((target("avx2")))
// The slot passes sit on one dependency chain; inlined, their loads and
// table reads can start before the previous slot is done.
#define FMCORE_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

// The power table widened to 32 bits, so one gather reads an entry whole.
constexpr std::array<uint32_t, 256> make_power32() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) table[i] = g_power_table[i];
  return table;
}
alignas(64) constexpr std::array<uint32_t, 256> kPower32 = make_power32();

FMCORE_AVX2 inline __m256i load8(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
FMCORE_AVX2 inline void store8(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
FMCORE_AVX2 inline __m256i splat(int32_t v) { return _mm256_set1_epi32(v); }
// a where mask is all ones, else b.
FMCORE_AVX2 inline __m256i select(__m256i mask, __m256i a, __m256i b) { return _mm256_blendv_epi8(b, a, mask); }

// Entries of a 16-bit table: each lane reads the aligned pair holding its
// entry, so no read goes past the table's end, and keeps the half it wants.
FMCORE_AVX2 inline __m256i gather16(const uint16_t* table, __m256i index) {
  const __m256i pairs = _mm256_i32gather_epi32(reinterpret_cast<const int*>(table), _mm256_srli_epi32(index, 1), 4);
  const __m256i half_shift = _mm256_slli_epi32(_mm256_and_si256(index, splat(1)), 4);
  return _mm256_and_si256(_mm256_srlv_epi32(pairs, half_shift), splat(0xFFFF));
}

// Operator volumes of one slot, all on one waveform, by two table gathers.
struct GatheredSlot {
  const fm_output_block& b;
  FMCORE_AVX2_INLINE x8::signed_slot operator()(uint32_t op0, __m256i p, __m256i am) const {
    const __m256i w = gather16(b.waveforms[op0], _mm256_and_si256(p, splat(0x3FF)));
    const __m256i a = _mm256_add_epi32(_mm256_and_si256(w, splat(0x7FFF)), x8::envelope8(b, op0, am));
    const __m256i power = _mm256_i32gather_epi32(reinterpret_cast<const int*>(kPower32.data()),
                                                 _mm256_and_si256(a, splat(0xFF)), 4);
    const __m256i v = _mm256_srlv_epi32(power, _mm256_srli_epi32(a, 8));
    const __m256i negative = _mm256_cmpeq_epi32(_mm256_and_si256(w, splat(0x8000)), splat(0x8000));
    const __m256i silent = _mm256_cmpgt_epi32(x8::load8(b.attenuations + op0), splat(0x380));
    return {v, _mm256_andnot_si256(silent, _mm256_or_si256(negative, splat(1)))};
  }
};

// True when the eight operators of every slot share one waveform, which the
// gathers need; the engine always assigns the sine to all 32.
FMCORE_AVX2 bool one_waveform_per_slot(const fm_output_block& b) {
  for (uint32_t slot = 0; slot < 4; ++slot) {
    const uint16_t* const* w = b.waveforms + b.slot_base[slot];
    const __m256i first = _mm256_set1_epi64x(reinterpret_cast<long long>(w[0]));
    const __m256i same = _mm256_and_si256(_mm256_cmpeq_epi64(load8(w), first), _mm256_cmpeq_epi64(load8(w + 4), first));
    if (_mm256_movemask_epi8(same) != -1) return false;
  }
  return true;
}

}  // namespace

FMCORE_AVX2 void fm_output_4op_x8_avx2(const fm_output_block& b, int32_t* left, int32_t* right) {
  if (!one_waveform_per_slot(b)) {
    fm_output_4op_x8_scalar(b, left, right);
    return;
  }
  x8::output_4op(b, left, right, GatheredSlot{b});
}

FMCORE_AVX2 void eg_clock_avx2(const eg_block& b, uint32_t counter) {
  const __m256i c = splat(static_cast<int32_t>(counter));
  const __m256i attack = splat(EG_ATTACK);
  const __m256i decay = splat(EG_DECAY);
  const __m256i sustain = splat(EG_SUSTAIN);
  const __m256i zero = _mm256_setzero_si256();

  for (uint32_t i = 0; i + 8 <= b.count; i += 8) {
    __m256i att = load8(b.attenuations + i);
    __m256i state = load8(b.states + i);
    const __m256i sus = load8(b.sustain_levels + i);
    __m256i rate = load8(b.current_rates + i);
    __m256i word = load8(b.current_increments + i);

    // Attack ends at 0; decay ends at the sustain level, in the same step.
    // Attenuations and levels stay far below 2^31, so signed compares do.
    const __m256i to_decay = _mm256_and_si256(_mm256_cmpeq_epi32(state, attack), _mm256_cmpeq_epi32(att, zero));
    state = select(to_decay, decay, state);
    const __m256i below_sustain = _mm256_cmpgt_epi32(sus, att);
    const __m256i to_sustain = _mm256_andnot_si256(below_sustain, _mm256_cmpeq_epi32(state, decay));
    state = select(to_sustain, sustain, state);
    rate = select(to_decay, load8(b.rates_by_state + EG_DECAY * b.count + i), rate);
    word = select(to_decay, load8(b.increments_by_state + EG_DECAY * b.count + i), word);
    rate = select(to_sustain, load8(b.rates_by_state + EG_SUSTAIN * b.count + i), rate);
    word = select(to_sustain, load8(b.increments_by_state + EG_SUSTAIN * b.count + i), word);
    store8(b.states + i, state);
    store8(b.current_rates + i, rate);
    store8(b.current_increments + i, word);

    const __m256i shift = _mm256_srli_epi32(rate, 2);
    const __m256i x = _mm256_sllv_epi32(c, shift);
    const __m256i acts = _mm256_cmpeq_epi32(_mm256_and_si256(x, splat(0x7FF)), zero);
    if (_mm256_movemask_epi8(acts) == 0) continue;  // no lane steps at this count
    const __m256i group = _mm256_and_si256(_mm256_srlv_epi32(x, _mm256_max_epu32(shift, splat(11))), splat(7));
    const __m256i inc = _mm256_and_si256(_mm256_srlv_epi32(word, _mm256_slli_epi32(group, 2)), splat(0xF));

    // Attack: att += (~att x inc) >> 4 (arithmetic), kept to 16 bits.
    const __m256i product = _mm256_mullo_epi32(_mm256_xor_si256(att, splat(-1)), inc);
    const __m256i attacked = _mm256_and_si256(_mm256_add_epi32(att, _mm256_srai_epi32(product, 4)), splat(0xFFFF));
    const __m256i in_attack = _mm256_cmpeq_epi32(state, attack);
    const __m256i attack_value = select(_mm256_cmpgt_epi32(splat(62), rate), attacked, att);
    const __m256i other_value = _mm256_min_epu32(_mm256_add_epi32(att, inc), splat(0x3FF));
    const __m256i stepped = select(in_attack, attack_value, other_value);
    store8(b.attenuations + i, select(acts, stepped, att));
  }
}

FMCORE_AVX2 void dyn_step_clock_avx2(const dyn_step_block& b) {
  const __m256i pm = splat(b.pm);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i one = splat(1);
  const __m256i seven = splat(7);
  const __m256i octave = splat(768);
  const __m256i below_octave = splat(767);
  const __m256i bottom_step = splat(static_cast<int32_t>(g_phase_step_table[0] >> 7));
  const __m256i top_step = splat(static_cast<int32_t>(g_phase_step_table[767]));

  // Operator i belongs to channel i & 7: the channel values line up with
  // every run of eight operators.
  const __m256i pm_shift = load8(b.pm_shift);
  const __m256i pm_left = _mm256_sllv_epi32(pm, _mm256_max_epi32(pm_shift, zero));
  const __m256i pm_right = _mm256_srav_epi32(pm, _mm256_max_epi32(_mm256_sub_epi32(zero, pm_shift), zero));
  const __m256i pm_delta = _mm256_and_si256(select(_mm256_cmpgt_epi32(zero, pm_shift), pm_right, pm_left),
                                            load8(b.pm_mask));

  for (uint32_t i = 0; i + 8 <= b.count; i += 8) {
    __m256i eff = _mm256_add_epi32(load8(b.base_codes + i), _mm256_add_epi32(load8(b.dt2_deltas + i), pm_delta));
    __m256i block = load8(b.blocks + i);

    // Below the octave: wrap into the block below, or floor at block 0.
    const __m256i below = _mm256_cmpgt_epi32(zero, eff);
    eff = select(below, _mm256_add_epi32(eff, octave), eff);
    const __m256i floor = _mm256_and_si256(below, _mm256_cmpeq_epi32(block, zero));
    block = select(_mm256_andnot_si256(floor, below), _mm256_sub_epi32(block, one), block);

    // Above: one or two octaves up, capped at the top of block 7.
    const __m256i above = _mm256_cmpgt_epi32(eff, below_octave);
    eff = select(above, _mm256_sub_epi32(eff, octave), eff);
    const __m256i above2 = _mm256_and_si256(above, _mm256_cmpgt_epi32(eff, below_octave));
    eff = select(above2, _mm256_sub_epi32(eff, octave), eff);
    block = select(above2, _mm256_add_epi32(block, one), block);
    const __m256i ceiling = _mm256_and_si256(above, _mm256_cmpgt_epi32(block, _mm256_sub_epi32(seven, one)));
    block = select(_mm256_andnot_si256(ceiling, above), _mm256_add_epi32(block, one), block);

    // Lanes that took a fixed step still read a valid entry.
    const __m256i index = _mm256_min_epi32(_mm256_max_epi32(eff, zero), below_octave);
    const __m256i entry =
        _mm256_i32gather_epi32(reinterpret_cast<const int*>(g_phase_step_table.data()), index, 4);
    __m256i step = _mm256_srlv_epi32(entry, _mm256_and_si256(_mm256_xor_si256(block, seven), seven));
    step = select(floor, bottom_step, step);
    step = select(ceiling, top_step, step);

    const __m256i detuned = _mm256_add_epi32(step, load8(b.detunes + i));
    store8(b.steps + i, _mm256_srli_epi32(_mm256_mullo_epi32(detuned, load8(b.multiples_x8 + i)), 4));
  }
}

}  // namespace fmcore

#endif
