#include "synth/sc88pro/effects/part_send_sum.h"

#include "synth/sc88pro/effects/effect_arithmetic.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include "platform/cpu_features.h"
#endif

namespace gs88::fx {

int64_t partSendSumScalar(const int32_t* cells, const int32_t* levels) {
  int64_t sum = 0;
  for (int p = 0; p < 32; ++p) sum += scale(cells[p], levels[p]);
  return sum;
}

#if defined(__x86_64__)

namespace {

// A product of two int32 is at most 2^62 in magnitude, so its absolute
// value fits and truncation toward zero is a logical shift of it with the
// sign put back; 32 truncated terms stay far inside 64 bits.
__attribute__((target("avx2"))) int64_t partSendSumAvx2(const int32_t* cells, const int32_t* levels) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i sum = zero;
  for (int p = 0; p < 32; p += 4) {
    const __m256i c = _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cells + p)));
    const __m256i l = _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(levels + p)));
    const __m256i product = _mm256_mul_epi32(c, l);
    const __m256i sign = _mm256_cmpgt_epi64(zero, product);
    const __m256i magnitude = _mm256_sub_epi64(_mm256_xor_si256(product, sign), sign);
    const __m256i quotient = _mm256_srli_epi64(magnitude, 13);
    sum = _mm256_add_epi64(sum, _mm256_sub_epi64(_mm256_xor_si256(quotient, sign), sign));
  }
  const __m128i pair = _mm_add_epi64(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
  return _mm_cvtsi128_si64(pair) + _mm_extract_epi64(pair, 1);
}

}  // namespace

int64_t partSendSum(const int32_t* cells, const int32_t* levels) {
  return cpu_features::avx2() ? partSendSumAvx2(cells, levels) : partSendSumScalar(cells, levels);
}

#else

int64_t partSendSum(const int32_t* cells, const int32_t* levels) { return partSendSumScalar(cells, levels); }

#endif

}  // namespace gs88::fx
