// The resolved blocks of the left and right channel side by side, one in
// each of two vector lanes, where a type runs the same chain on both: each
// term a widening multiply and a shift for both channels at once. The
// scalar resolved blocks (insertion_resolved_blocks.h) are the reference,
// and these equal them bit for bit on the inputs the programs give them:
// every sample that enters a term lies within [-2^23, 2^23] (a saturated
// sample, or one plain product of one), so a term lies within 2^25, a sum
// of at most seven within 2^31, and each floored product and sum fits the
// 32-bit lane the forms keep it in.
//
// Sums use the vectors' own +, the terms of the newest input last, so the
// chain from one block to the next waits on one multiply and two adds. x86-64 with AVX2 (asked at run time; the
// caller picks the form): a sample's two lanes are dwords 0 and 2, the ones the signed 32 x 32 -> 64
// multiply reads; a 64-bit logical shift leaves the floored product in the
// low dword. AArch64: a widening multiply and an arithmetic shift, then a
// narrowing of the sum. Elsewhere there is no lane form.
#pragma once

#include <cstdint>

#include "synth/sc88pro/insertion/insertion_resolved_blocks.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include "platform/cpu_features.h"
#define GS88_INSERTION_LANES 1
// Functions that run the lanes: the callers' entry points carry the target,
// the blocks are inlined into them.
#define GS88_LANES_ENTRY __attribute__((target("avx2")))
#define GS88_LANES __attribute__((target("avx2"), always_inline)) inline
#elif defined(__aarch64__)
#include <arm_neon.h>
#define GS88_INSERTION_LANES 1
#define GS88_LANES_ENTRY
#define GS88_LANES [[gnu::always_inline]] inline
#endif

#if defined(GS88_INSERTION_LANES)

namespace gs88::insertion {

// Whether this processor runs the lane form.
inline bool lanesAvailable() {
#if defined(__x86_64__)
  return cpu_features::avx2();
#else
  return true;
#endif
}

#if defined(__x86_64__)
using LaneSample = __m128i;
using LaneSum = __m128i;
struct LaneMultiplier {
  alignas(16) int64_t lanes[2];
};

GS88_LANES LaneSum lanesBy(LaneSample x, const LaneMultiplier& m) {
  return _mm_srli_epi64(_mm_mul_epi32(x, _mm_load_si128(reinterpret_cast<const __m128i*>(m.lanes))), 7);
}
GS88_LANES LaneSum lanesByLow(LaneSample x, const LaneMultiplier& m) {
  return _mm_srli_epi64(_mm_mul_epi32(x, _mm_load_si128(reinterpret_cast<const __m128i*>(m.lanes))), 15);
}
GS88_LANES LaneSample lanesSat(LaneSum s) {
  return _mm_min_epi32(_mm_max_epi32(s, _mm_set1_epi32(kSampleMin)), _mm_set1_epi32(kSampleMax));
}
GS88_LANES LaneSample lanesOf(int32_t left, int32_t right) { return _mm_setr_epi32(left, 0, right, 0); }
GS88_LANES int32_t leftLane(LaneSample v) { return _mm_cvtsi128_si32(v); }
GS88_LANES int32_t rightLane(LaneSample v) { return _mm_extract_epi32(v, 2); }
// Two adjacent words, left then right.
GS88_LANES LaneSample lanesLoad(const int32_t* pair) {
  return _mm_cvtepi32_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pair)));
}
GS88_LANES void lanesStore(int32_t* pair, LaneSample v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(pair), _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 1, 2, 0)));
}
inline LaneMultiplier lanePair(int64_t left, int64_t right) { return {{left, right}}; }
#else
using LaneSample = int32x2_t;
using LaneSum = int64x2_t;
struct LaneMultiplier {
  int32_t lanes[2];
};

GS88_LANES LaneSum lanesBy(LaneSample x, const LaneMultiplier& m) { return vshrq_n_s64(vmull_s32(x, vld1_s32(m.lanes)), 7); }
GS88_LANES LaneSum lanesByLow(LaneSample x, const LaneMultiplier& m) {
  return vshrq_n_s64(vmull_s32(x, vld1_s32(m.lanes)), 15);
}
GS88_LANES LaneSample lanesSat(LaneSum s) {
  return vmin_s32(vmax_s32(vmovn_s64(s), vdup_n_s32(kSampleMin)), vdup_n_s32(kSampleMax));
}
GS88_LANES LaneSample lanesOf(int32_t left, int32_t right) { return vset_lane_s32(right, vdup_n_s32(left), 1); }
GS88_LANES int32_t leftLane(LaneSample v) { return vget_lane_s32(v, 0); }
GS88_LANES int32_t rightLane(LaneSample v) { return vget_lane_s32(v, 1); }
GS88_LANES LaneSample lanesLoad(const int32_t* pair) { return vld1_s32(pair); }
GS88_LANES void lanesStore(int32_t* pair, LaneSample v) { vst1_s32(pair, v); }
// The multipliers are cells times at most 4 (a Low byte 1020): 32 bits hold them.
inline LaneMultiplier lanePair(int64_t left, int64_t right) { return {{int32_t(left), int32_t(right)}}; }
#endif

struct LaneGain {
  LaneMultiplier m;

  static LaneGain of(const ResolvedGain& left, const ResolvedGain& right) { return {lanePair(left.m, right.m)}; }
  GS88_LANES LaneSum term(LaneSample x) const { return lanesBy(x, m); }
};

struct LaneShelfPair {
  LaneMultiplier b0, b0Low, b1, b1Low, a1, a1Low, b02, b02Low, b12, b12Low, a12, a12Low;

  static LaneShelfPair of(const ResolvedShelfPair& l, const ResolvedShelfPair& r) {
    return {lanePair(l.b0, r.b0),     lanePair(l.b0Low, r.b0Low),   lanePair(l.b1, r.b1),
            lanePair(l.b1Low, r.b1Low), lanePair(l.a1, r.a1),       lanePair(l.a1Low, r.a1Low),
            lanePair(l.b02, r.b02),   lanePair(l.b02Low, r.b02Low), lanePair(l.b12, r.b12),
            lanePair(l.b12Low, r.b12Low), lanePair(l.a12, r.a12),   lanePair(l.a12Low, r.a12Low)};
  }
  GS88_LANES LaneSample run(LaneSample x, LaneSample& x1, LaneSample& z1, LaneSample& w1) const {
    const LaneSample z = lanesSat(lanesBy(x1, b1) + lanesByLow(x1, b1Low) + lanesBy(z1, a1) + lanesByLow(z1, a1Low) +
                                  (lanesBy(x, b0) + lanesByLow(x, b0Low)));
    const LaneSample w = lanesSat(lanesBy(z1, b12) + lanesByLow(z1, b12Low) + lanesBy(w1, a12) +
                                  lanesByLow(w1, a12Low) + (lanesBy(z, b02) + lanesByLow(z, b02Low)));
    x1 = x;
    z1 = z;
    w1 = w;
    return w;
  }
};

struct LaneSvf2FormA {
  LaneMultiplier gain, gain2, gain3, gain4, gain4Low, gain5, k, kLow, unity, k2, k2Low, unity2;

  static LaneSvf2FormA of(const ResolvedSvf2FormA& l, const ResolvedSvf2FormA& r) {
    return {lanePair(l.gain, r.gain),   lanePair(l.gain2, r.gain2), lanePair(l.gain3, r.gain3),
            lanePair(l.gain4, r.gain4), lanePair(l.gain4Low, r.gain4Low), lanePair(l.gain5, r.gain5),
            lanePair(l.k, r.k),         lanePair(l.kLow, r.kLow),   lanePair(l.unity, r.unity),
            lanePair(l.k2, r.k2),       lanePair(l.k2Low, r.k2Low), lanePair(l.unity2, r.unity2)};
  }
  GS88_LANES LaneSample run(LaneSample x, LaneSample x1, LaneSample& s1, LaneSample& s2) const {
    const LaneSample s1n = lanesSat(lanesBy(s1, unity) + lanesBy(s2, k) + lanesByLow(s2, kLow));
    const LaneSample ts = lanesSat(lanesBy(x1, gain2) + lanesBy(s2, gain3) + lanesBy(s2, gain4) +
                                   lanesByLow(s2, gain4Low) + lanesBy(s1n, gain5) + lanesBy(x, gain));
    const LaneSample s2n = lanesSat(lanesBy(s2, unity2) + (lanesBy(ts, k2) + lanesByLow(ts, k2Low)));
    s1 = s1n;
    s2 = s2n;
    return s2n;
  }
};

struct LaneEqualiserBand {
  LaneSvf2FormA svf;
  LaneMultiplier mixGain, mixGain2;

  static LaneEqualiserBand of(const ResolvedEqualiserBand& l, const ResolvedEqualiserBand& r) {
    return {LaneSvf2FormA::of(l.svf, r.svf), lanePair(l.mixGain, r.mixGain), lanePair(l.mixGain2, r.mixGain2)};
  }
  GS88_LANES LaneSample run(LaneSample x, LaneSample x1, LaneSample& s1, LaneSample& s2) const {
    const LaneSample y = svf.run(x, x1, s1, s2);
    return lanesSat(lanesBy(x, mixGain) + lanesBy(y, mixGain2));
  }
};

}  // namespace gs88::insertion

#endif
