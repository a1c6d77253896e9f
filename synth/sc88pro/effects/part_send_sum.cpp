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

bool partCellsSilent(const int32_t* cells) {
  // An OR of all the words, with no early exit, so it vectorises.
  int32_t any = 0;
  for (int p = 0; p < 32; ++p) any |= cells[p];
  return any == 0;
}

namespace {

// The pair one part at a time. With every level 0 (no part sends to either
// effect, as after a reset) every term is 0: one look at the 64 levels
// instead of 64 products, which the handheld's path would form each frame.
void partSendSumPairScalar(const int32_t* cells, const int32_t* levelsA, const int32_t* levelsB,
                           int64_t sums[2]) {
  int32_t anyLevel = 0;
  for (int p = 0; p < 32; ++p) anyLevel |= levelsA[p] | levelsB[p];
  if (anyLevel == 0) {
    sums[0] = sums[1] = 0;
    return;
  }
  sums[0] = partSendSumScalar(cells, levelsA);
  sums[1] = partSendSumScalar(cells, levelsB);
}

}  // namespace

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

// Four truncated products of sign-extended 32-bit operands.
__attribute__((target("avx2"))) inline __m256i truncatedProducts(__m256i c, __m256i l) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i product = _mm256_mul_epi32(c, l);
  const __m256i sign = _mm256_cmpgt_epi64(zero, product);
  const __m256i magnitude = _mm256_sub_epi64(_mm256_xor_si256(product, sign), sign);
  const __m256i quotient = _mm256_srli_epi64(magnitude, 13);
  return _mm256_sub_epi64(_mm256_xor_si256(quotient, sign), sign);
}

__attribute__((target("avx2"))) int64_t horizontalSum(__m256i sum) {
  const __m128i pair = _mm_add_epi64(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
  return _mm_cvtsi128_si64(pair) + _mm_extract_epi64(pair, 1);
}

// Each term is exact and the sum of 32 of them cannot wrap, so the order of
// the additions does not matter.
__attribute__((target("avx2"))) void partSendSumPairAvx2(const int32_t* cells, const int32_t* levelsA,
                                                         const int32_t* levelsB, int64_t sums[2]) {
  // With every level 0 (no part sends to either effect, as after a reset)
  // every term is 0: one look at the 64 levels instead of 64 products.
  __m256i anyLevel = _mm256_setzero_si256();
  for (int p = 0; p < 32; p += 8) {
    anyLevel = _mm256_or_si256(anyLevel, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(levelsA + p)));
    anyLevel = _mm256_or_si256(anyLevel, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(levelsB + p)));
  }
  if (_mm256_testz_si256(anyLevel, anyLevel)) {
    sums[0] = sums[1] = 0;
    return;
  }
  __m256i sumA = _mm256_setzero_si256(), sumB = _mm256_setzero_si256();
  for (int p = 0; p < 32; p += 4) {
    const __m256i c = _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cells + p)));
    const __m256i a = _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(levelsA + p)));
    const __m256i b = _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(levelsB + p)));
    sumA = _mm256_add_epi64(sumA, truncatedProducts(c, a));
    sumB = _mm256_add_epi64(sumB, truncatedProducts(c, b));
  }
  sums[0] = horizontalSum(sumA);
  sums[1] = horizontalSum(sumB);
}

const bool g_partSendsAvx2 = cpu_features::avx2();

}  // namespace

int64_t partSendSum(const int32_t* cells, const int32_t* levels) {
  return g_partSendsAvx2 ? partSendSumAvx2(cells, levels) : partSendSumScalar(cells, levels);
}

void partSendSumPair(const int32_t* cells, const int32_t* levelsA, const int32_t* levelsB, int64_t sums[2]) {
  if (g_partSendsAvx2) {
    partSendSumPairAvx2(cells, levelsA, levelsB, sums);
    return;
  }
  partSendSumPairScalar(cells, levelsA, levelsB, sums);
}

#else

int64_t partSendSum(const int32_t* cells, const int32_t* levels) { return partSendSumScalar(cells, levels); }

void partSendSumPair(const int32_t* cells, const int32_t* levelsA, const int32_t* levelsB, int64_t sums[2]) {
  partSendSumPairScalar(cells, levelsA, levelsB, sums);
}

#endif

}  // namespace gs88::fx
