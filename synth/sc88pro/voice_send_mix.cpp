#include "synth/sc88pro/voice_send_mix.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>

#include "platform/cpu_features.h"
#endif

namespace gs88 {

namespace {

// addSend in 32 bits: outputs are 24-bit and levels 10-bit, so v x level
// / 512 splits exactly at bit 9 of |v|, and the sign goes back on after.
inline int32_t sendTerm(int32_t v, int32_t level) {
  const uint32_t magnitude = v < 0 ? 0u - uint32_t(v) : uint32_t(v);
  const int32_t term = int32_t((magnitude >> 9) * uint32_t(level) + (((magnitude & 511) * uint32_t(level)) >> 9));
  return v < 0 ? -term : term;
}

inline int32_t saturate24(int32_t sum) { return sum < -0x800000 ? -0x800000 : sum > 0x7FFFFF ? 0x7FFFFF : sum; }

// Frames [from, frames) of every send, in order.
inline void mixTail(const SendTarget* sends, int count, const int32_t* block, int from, int frames) {
  for (int t = from; t < frames; ++t) {
    for (int s = 0; s < count; ++s) {
      int32_t* cell = sends[s].cell;
      cell[t] = saturate24((sends[s].first ? 0 : cell[t]) + sendTerm(block[t], sends[s].level));
    }
  }
}

}  // namespace

namespace {

// Four frames to a vector of the compiler's own (NEON on AArch64, SSE on
// x86-64), so the form every processor can run needs no intrinsics.
using Lanes = int32_t __attribute__((vector_size(16)));
using UnsignedLanes = uint32_t __attribute__((vector_size(16)));

inline Lanes loadLanes(const int32_t* at) {
  Lanes v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

inline void storeLanes(int32_t* at, Lanes v) { std::memcpy(at, &v, sizeof v); }

}  // namespace

void mixSendsGenericVector(const SendTarget* sends, int count, const int32_t* block, int frames) {
  int t = 0;
  for (; t + 4 <= frames; t += 4) {
    // The magnitude's split is shared by the sends; each send reads its
    // cell after the sends before it stored theirs.
    const Lanes v = loadLanes(block + t);
    const Lanes sign = v >> 31;
    const UnsignedLanes magnitude = UnsignedLanes((v ^ sign) - sign);
    const UnsignedLanes high = magnitude >> 9;
    const UnsignedLanes low = magnitude & 511u;
    for (int s = 0; s < count; ++s) {
      const uint32_t level = uint32_t(sends[s].level);
      const Lanes term = Lanes(high * level + ((low * level) >> 9));
      const Lanes before = sends[s].first ? Lanes{} : loadLanes(sends[s].cell + t);
      Lanes sum = before + ((term ^ sign) - sign);
      sum = sum < -0x800000 ? Lanes{} - 0x800000 : sum;
      sum = sum > 0x7FFFFF ? Lanes{} + 0x7FFFFF : sum;
      storeLanes(sends[s].cell + t, sum);
    }
  }
  mixTail(sends, count, block, t, frames);
}

void mixSendsPortable(const SendTarget* sends, int count, const int32_t* block, int frames) {
  for (int s = 0; s < count; ++s) {
    int32_t* cell = sends[s].cell;
    for (int t = 0; t < frames; ++t) {
      cell[t] = saturate24((sends[s].first ? 0 : cell[t]) + sendTerm(block[t], sends[s].level));
    }
  }
}

#if defined(__x86_64__)

namespace {

// One send's share of eight frames: the magnitude, split into its high part
// and its low nine bits, times the level, with the frame's sign.
__attribute__((target("avx2"), always_inline)) inline __m256i sendTermAvx2(__m256i v, __m256i high, __m256i low,
                                                                           __m256i level) {
  return _mm256_sign_epi32(
      _mm256_add_epi32(_mm256_mullo_epi32(high, level), _mm256_srli_epi32(_mm256_mullo_epi32(low, level), 9)), v);
}

// Eight frames at a time: the magnitude's split is shared by the sends, and
// each send reads its cell after the sends before it stored theirs. A first
// send masks its cell's old words away.
template <int kCount>
__attribute__((target("avx2"), always_inline)) inline void mixSendsAvx2(const SendTarget* sends, const int32_t* block,
                                                                        int frames) {
  const __m256i lowest = _mm256_set1_epi32(-0x800000);
  const __m256i highest = _mm256_set1_epi32(0x7FFFFF);
  const __m256i lowBits = _mm256_set1_epi32(511);
  __m256i level[kCount], keep[kCount];
  int32_t* cell[kCount];
  for (int s = 0; s < kCount; ++s) {
    level[s] = _mm256_set1_epi32(sends[s].level);
    keep[s] = _mm256_set1_epi32(sends[s].first ? 0 : -1);
    cell[s] = sends[s].cell;
  }
  int t = 0;
  for (; t + 8 <= frames; t += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + t));
    const __m256i magnitude = _mm256_abs_epi32(v);
    const __m256i high = _mm256_srli_epi32(magnitude, 9);
    const __m256i low = _mm256_and_si256(magnitude, lowBits);
    for (int s = 0; s < kCount; ++s) {
      const __m256i term = sendTermAvx2(v, high, low, level[s]);
      __m256i* at = reinterpret_cast<__m256i*>(cell[s] + t);
      const __m256i sum = _mm256_add_epi32(_mm256_and_si256(_mm256_loadu_si256(at), keep[s]), term);
      _mm256_storeu_si256(at, _mm256_max_epi32(_mm256_min_epi32(sum, highest), lowest));
    }
  }
  if (t == frames) return;
  // The last few frames under a mask: blocks end wherever an event stops
  // them, so most have such a tail, and its words past the block stay
  // untouched (masked lanes neither read nor write).
  const __m256i inBlock = _mm256_cmpgt_epi32(_mm256_set1_epi32(frames - t), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  const __m256i v = _mm256_maskload_epi32(block + t, inBlock);
  const __m256i magnitude = _mm256_abs_epi32(v);
  const __m256i high = _mm256_srli_epi32(magnitude, 9);
  const __m256i low = _mm256_and_si256(magnitude, lowBits);
  for (int s = 0; s < kCount; ++s) {
    const __m256i term = sendTermAvx2(v, high, low, level[s]);
    const __m256i sum = _mm256_add_epi32(_mm256_and_si256(_mm256_maskload_epi32(cell[s] + t, inBlock), keep[s]), term);
    _mm256_maskstore_epi32(cell[s] + t, inBlock, _mm256_max_epi32(_mm256_min_epi32(sum, highest), lowest));
  }
}

#define GS88_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vl"), always_inline)) inline

// Sixteen frames at a time, the last few under a mask, so no block needs
// the plain loop. AVX-512 has no sign instruction: negative frames take the
// term's negation under their mask.
template <int kCount>
GS88_AVX512 void mixSendsAvx512(const SendTarget* sends, const int32_t* block, int frames) {
  const __m512i lowest = _mm512_set1_epi32(-0x800000);
  const __m512i highest = _mm512_set1_epi32(0x7FFFFF);
  const __m512i lowBits = _mm512_set1_epi32(511);
  const __m512i zero = _mm512_setzero_si512();
  __m512i level[kCount];
  int32_t* cell[kCount];
  for (int s = 0; s < kCount; ++s) {
    level[s] = _mm512_set1_epi32(sends[s].level);
    cell[s] = sends[s].cell;
  }
  for (int t = 0; t < frames; t += 16) {
    const __mmask16 inBlock = frames - t >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << (frames - t)) - 1);
    const __m512i v = _mm512_maskz_loadu_epi32(inBlock, block + t);
    const __mmask16 negative = _mm512_cmplt_epi32_mask(v, zero);
    const __m512i magnitude = _mm512_maskz_abs_epi32(__mmask16(0xFFFF), v);
    const __m512i high = _mm512_maskz_srli_epi32(__mmask16(0xFFFF), magnitude, 9);
    const __m512i low = _mm512_and_si512(magnitude, lowBits);
    for (int s = 0; s < kCount; ++s) {
      __m512i term = _mm512_add_epi32(_mm512_mullo_epi32(high, level[s]),
                                      _mm512_maskz_srli_epi32(__mmask16(0xFFFF), _mm512_mullo_epi32(low, level[s]), 9));
      term = _mm512_mask_sub_epi32(term, negative, zero, term);
      const __m512i before = sends[s].first ? zero : _mm512_maskz_loadu_epi32(inBlock, cell[s] + t);
      const __m512i sum = _mm512_add_epi32(before, term);
      _mm512_mask_storeu_epi32(
          cell[s] + t, inBlock,
          _mm512_maskz_max_epi32(__mmask16(0xFFFF), _mm512_maskz_min_epi32(__mmask16(0xFFFF), sum, highest), lowest));
    }
  }
}

const bool g_avx2 = cpu_features::avx2();
const bool g_avx512 = cpu_features::avx512bw();

}  // namespace

__attribute__((target("avx2"))) void mixSendsAvx2(const SendTarget* sends, int count, const int32_t* block,
                                                  int frames) {
  switch (count) {
    case 1: return mixSendsAvx2<1>(sends, block, frames);
    case 2: return mixSendsAvx2<2>(sends, block, frames);
    case 3: return mixSendsAvx2<3>(sends, block, frames);
    case 4: return mixSendsAvx2<4>(sends, block, frames);
    default: return;
  }
}

__attribute__((target("avx2,avx512f,avx512bw,avx512vl"))) void mixSendsAvx512(const SendTarget* sends, int count,
                                                                              const int32_t* block, int frames) {
  switch (count) {
    case 1: return mixSendsAvx512<1>(sends, block, frames);
    case 2: return mixSendsAvx512<2>(sends, block, frames);
    case 3: return mixSendsAvx512<3>(sends, block, frames);
    case 4: return mixSendsAvx512<4>(sends, block, frames);
    default: return;
  }
}

bool mixSendsHasAvx2() { return g_avx2; }
bool mixSendsHasAvx512() { return g_avx512; }

void mixSends(const SendTarget* sends, int count, const int32_t* block, int frames) {
  if (g_avx512) return mixSendsAvx512(sends, count, block, frames);
  if (g_avx2) return mixSendsAvx2(sends, count, block, frames);
  mixSendsPortable(sends, count, block, frames);
}

#else

void mixSends(const SendTarget* sends, int count, const int32_t* block, int frames) {
  mixSendsGenericVector(sends, count, block, frames);
}

#endif

}  // namespace gs88
