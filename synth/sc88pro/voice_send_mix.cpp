#include "synth/sc88pro/voice_send_mix.h"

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

// Eight frames at a time: the magnitude's split is shared by the sends, and
// each send reads its cell after the sends before it stored theirs. A first
// send masks its cell's old words away.
template <int kCount>
__attribute__((target("avx2"), always_inline)) inline void mixSendsAvx2(const SendTarget* sends,
                                                                        const int32_t* block, int frames) {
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
      const __m256i term = _mm256_sign_epi32(
          _mm256_add_epi32(_mm256_mullo_epi32(high, level[s]), _mm256_srli_epi32(_mm256_mullo_epi32(low, level[s]), 9)),
          v);
      __m256i* at = reinterpret_cast<__m256i*>(cell[s] + t);
      const __m256i sum = _mm256_add_epi32(_mm256_and_si256(_mm256_loadu_si256(at), keep[s]), term);
      _mm256_storeu_si256(at, _mm256_max_epi32(_mm256_min_epi32(sum, highest), lowest));
    }
  }
  mixTail(sends, kCount, block, t, frames);
}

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

const bool g_avx2 = cpu_features::avx2();

}  // namespace

void mixSends(const SendTarget* sends, int count, const int32_t* block, int frames) {
  if (g_avx2) return mixSendsAvx2(sends, count, block, frames);
  mixSendsPortable(sends, count, block, frames);
}

#else

void mixSends(const SendTarget* sends, int count, const int32_t* block, int frames) {
  mixSendsPortable(sends, count, block, frames);
}

#endif

}  // namespace gs88
