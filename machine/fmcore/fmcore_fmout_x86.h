// The wiring of the x86-64 channel output passes: feedback, the eight
// connection algorithms and the sums into left and right, over eight
// channels in 32-bit lanes. Each form differs only in how it reads the two
// ROM tables, so it brings its slot function and includes this after
// fmcore_fmout.h and after defining FMCORE_X8 as its target attribute (with
// always_inline): the code below is compiled once per form, for that form's
// instruction set only.
#pragma once

#if !defined(__x86_64__) || !defined(FMCORE_X8)
#error "include from an x86-64 pass file after defining FMCORE_X8"
#endif

#include <immintrin.h>

namespace fmcore {
namespace {  // each including file has its own copy, built for its own target
namespace x8 {

FMCORE_X8 inline __m256i load8(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
FMCORE_X8 inline void store8(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
FMCORE_X8 inline __m256i splat(int32_t v) { return _mm256_set1_epi32(v); }
// a where mask is all ones, else b.
FMCORE_X8 inline __m256i select(__m256i mask, __m256i a, __m256i b) { return _mm256_blendv_epi8(b, a, mask); }
// The sums of the lanes of a and of b, in one reduction.
FMCORE_X8 inline void lane_sums(__m256i a, __m256i b, int32_t* sum_a, int32_t* sum_b) {
  // Pairs of a and b side by side in each half, then the halves, then the pairs.
  const __m256i pairs = _mm256_hadd_epi32(a, b);
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1));
  s = _mm_hadd_epi32(s, s);
  *sum_a += _mm_cvtsi128_si32(s);
  *sum_b += _mm_extract_epi32(s, 1);
}

// The envelope half of an operator's volume, eight operators from op0:
// min((attenuation >> shift) + (AM & mask) + TL, 0x3FF) x 4.
FMCORE_X8 inline __m256i envelope8(const fm_output_block& b, uint32_t op0, __m256i am) {
  __m256i env = _mm256_srlv_epi32(load8(b.attenuations + op0), load8(b.eg_shifts + op0));
  env = _mm256_add_epi32(env, _mm256_and_si256(am, load8(b.am_masks + op0)));
  env = _mm256_add_epi32(env, load8(b.tl8 + op0));
  return _mm256_slli_epi32(_mm256_min_epu32(env, splat(0x3FF)), 2);
}

// One slot's operator outputs as a magnitude and a factor of +1, -1 or 0
// (below the audible floor) per lane: a use that wants the value only in some
// lanes masks the factor, off the chain from one slot to the next.
struct signed_slot {
  __m256i magnitude;
  __m256i factor;
};

FMCORE_X8 inline __m256i value_of(const signed_slot& s) { return _mm256_sign_epi32(s.magnitude, s.factor); }
// The value where mask is all ones, zero elsewhere.
FMCORE_X8 inline __m256i value_of(const signed_slot& s, __m256i mask) {
  return _mm256_sign_epi32(s.magnitude, _mm256_and_si256(s.factor, mask));
}

FMCORE_X8 inline __m256i phase_input(const fm_output_block& b, uint32_t op0, __m256i offset) {
  return _mm256_add_epi32(_mm256_srli_epi32(load8(b.phases + op0), 10), offset);
}

// A modulating value moves the phase by half its amount.
FMCORE_X8 inline __m256i half(__m256i value) { return _mm256_srai_epi32(value, 1); }

// All ones in the lanes whose index (0 to 7) is in the bit set: the set's
// bit for the lane's index moved to the top, then spread over the lane.
FMCORE_X8 inline __m256i index_in(__m256i index, int32_t set) {
  return _mm256_srai_epi32(_mm256_sllv_epi32(splat(set), _mm256_sub_epi32(splat(31), index)), 31);
}

// sum + value clamped to lo..hi in the lanes whose word has the bit (a single
// bit at position bit_index), sum elsewhere. The float blend only moves bits.
template <int bit_index>
FMCORE_X8 inline __m256i add_if(__m256i alg, __m256i sum, __m256i value, __m256i lo, __m256i hi) {
  const __m256i added = _mm256_max_epi32(_mm256_min_epi32(_mm256_add_epi32(sum, value), hi), lo);
  const __m256i top = _mm256_slli_epi32(alg, 31 - bit_index);
  return _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(sum), _mm256_castsi256_ps(added),
                                               _mm256_castsi256_ps(top)));
}

template <class SlotVolume>
FMCORE_X8 inline signed_slot slot(const fm_output_block& b, uint32_t slot_index, __m256i offset, __m256i am,
                              const SlotVolume& slot_volume) {
  const uint32_t base = b.slot_base[slot_index];
  const __m256i att = load8(b.attenuations + base);
  if (_mm256_movemask_epi8(_mm256_cmpgt_epi32(att, splat(0x380))) == -1) return {_mm256_setzero_si256(), _mm256_setzero_si256()};
  return slot_volume(base, phase_input(b, base, offset), am);
}

// What one sample leaves: O1 (the next samples' feedback) and the channels'
// results before the output masks.
struct sample_4op {
  __m256i o1;
  __m256i result;
};

// One sample's operator chain with O1's feedback offset given. slot_volume
// reads the same sample's operators as b.
template <class SlotVolume>
FMCORE_X8 inline sample_4op chain_4op(const fm_output_block& b, __m256i feedback, const SlotVolume& slot_volume) {
  const __m256i hi = splat(b.clip_max);
  const __m256i lo = splat(-b.clip_max - 1);
  const __m256i am = load8(b.am_offsets);
  const __m256i alg = load8(b.algorithm_words);

  // O1 with its feedback.
  const signed_slot s1 = slot(b, 0, feedback, am, slot_volume);
  const __m256i o1 = value_of(s1);

  // O2: from O1 or nothing.
  const __m256i in2 = value_of(s1, _mm256_srai_epi32(_mm256_slli_epi32(alg, 31), 31));
  const signed_slot s2 = slot(b, 1, half(in2), am, slot_volume);
  const __m256i o2 = value_of(s2);

  // The inputs of O3 and O4 (0, O1, O2, O3, -, O1+O2, O1+O3, O2+O3) as masked
  // sums: the masks follow the algorithm alone, so only a sign and an add
  // lie between one slot's output and the next slot's phase.
  const __m256i index3 = _mm256_and_si256(_mm256_srli_epi32(alg, 1), splat(7));
  const __m256i index4 = _mm256_and_si256(_mm256_srli_epi32(alg, 4), splat(7));
  // O3 and the sums with it do not exist yet for O3's input (zero, as in the
  // scalar rule): indices 3, 6 and 7 give 0 there.
  const __m256i o1_to_o3 = index_in(index3, (1 << 1) | (1 << 5));
  const __m256i o2_to_o3 = index_in(index3, (1 << 2) | (1 << 5));
  const __m256i o1_to_o4 = index_in(index4, (1 << 1) | (1 << 5) | (1 << 6));
  const __m256i o2_to_o4 = index_in(index4, (1 << 2) | (1 << 5) | (1 << 7));
  const __m256i o3_to_o4 = index_in(index4, (1 << 3) | (1 << 6) | (1 << 7));

  // O3.
  const __m256i in3 = _mm256_add_epi32(value_of(s1, o1_to_o3), value_of(s2, o2_to_o3));
  const signed_slot s3 = slot(b, 2, half(in3), am, slot_volume);
  const __m256i o3 = value_of(s3);

  // O4.
  const __m256i in12 = _mm256_add_epi32(value_of(s1, o1_to_o4), value_of(s2, o2_to_o4));
  const __m256i in4 = _mm256_add_epi32(in12, value_of(s3, o3_to_o4));

  __m256i r = value_of(slot(b, 3, half(in4), am, slot_volume));
  r = add_if<7>(alg, r, o1, lo, hi);
  r = add_if<8>(alg, r, o2, lo, hi);
  r = add_if<9>(alg, r, o3, lo, hi);
  return {o1, r};
}

// O1's phase offset from the last two O1 outputs.
FMCORE_X8 inline __m256i feedback_of(const fm_output_block& b, __m256i older, __m256i newer) {
  return _mm256_and_si256(_mm256_srav_epi32(_mm256_add_epi32(older, newer), load8(b.fb_shifts)), load8(b.fb_masks));
}

template <class SlotVolume>
FMCORE_X8 inline void output_4op(const fm_output_block& b, int32_t* left, int32_t* right,
                                 const SlotVolume& slot_volume) {
  const sample_4op s = chain_4op(b, feedback_of(b, load8(b.fb0), load8(b.fb1)), slot_volume);
  store8(b.fb_in, select(load8(b.active_masks), s.o1, load8(b.fb_in)));
  const __m256i r = _mm256_and_si256(s.result, load8(b.output_masks));
  lane_sums(_mm256_and_si256(r, load8(b.left_masks)), _mm256_and_si256(r, load8(b.right_masks)), left, right);
}

// Two samples in one pass (see fm_output_4op_x8_pair). Only O1 of the first
// feeds the second, so the second's chain runs beside the first's O2 to O4.
template <class SlotVolumeA, class SlotVolumeB>
FMCORE_X8 inline void output_4op_pair(const fm_output_block& a, const fm_output_block& b, int32_t* sums,
                                      int32_t* fb0, int32_t* fb1, const SlotVolumeA& volume_a,
                                      const SlotVolumeB& volume_b) {
  const __m256i active = load8(a.active_masks);
  const __m256i older = load8(a.fb1);
  const sample_4op first = chain_4op(a, feedback_of(a, load8(a.fb0), older), volume_a);
  // The second sample's clock moved the feedback on by one.
  const __m256i newer = select(active, first.o1, load8(a.fb_in));
  const sample_4op second = chain_4op(b, feedback_of(a, older, newer), volume_b);
  store8(fb0, older);
  store8(fb1, newer);
  store8(a.fb_in, select(active, second.o1, newer));
  const __m256i out = load8(a.output_masks);
  const __m256i left = load8(a.left_masks);
  const __m256i right = load8(a.right_masks);
  const __m256i r1 = _mm256_and_si256(first.result, out);
  const __m256i r2 = _mm256_and_si256(second.result, out);
  lane_sums(_mm256_and_si256(r1, left), _mm256_and_si256(r1, right), &sums[0], &sums[1]);
  lane_sums(_mm256_and_si256(r2, left), _mm256_and_si256(r2, right), &sums[2], &sums[3]);
}

}  // namespace x8
}  // namespace
}  // namespace fmcore
