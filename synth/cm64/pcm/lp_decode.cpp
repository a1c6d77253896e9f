#include "synth/cm64/pcm/lp_decode.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include "platform/cpu_features.h"
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

#include "synth/cm64/pcm/lp_tables.h"

namespace cm64sim::pcm::lp_decode {

namespace {

inline int32_t wrapTo12(int32_t v) { return int32_t(uint32_t(v) << 20) >> 20; }

// The running value matters only in its low 12 bits, and wrapping commutes
// with addition, so the vector forms sum in 16-bit lanes. A wave byte's
// delta is (mantissa + base) x scale, base and scale picked by its high
// nibble: the exponent codes of the delta table.
constexpr int8_t kBase[16] = {0, 16, 16, 16, 16, 16, 16, 16, -32, -32, -32, -32, -32, -32, -32, -16};
constexpr uint8_t kScale[16] = {1, 1, 2, 4, 8, 16, 32, 64, 64, 32, 16, 8, 4, 2, 1, 1};

int32_t forwardScalar(const uint8_t* bytes, int first, int count, int32_t value, int16_t* d, int16_t* s) {
  for (int k = first; k < count; ++k) {
    d[k] = lp_tab::kDelta[bytes[k]];
    s[k] = int16_t(wrapTo12(value));
    value += d[k];
  }
  return wrapTo12(value);
}

// The last step, only partly wanted, is decoded into scratch: its first
// `left` values go out, and the running value after them is returned.
inline int32_t keepPart(const int16_t* dd, const int16_t* ss, int left, int16_t* d, int16_t* s) {
  for (int j = 0; j < left; ++j) {
    d[j] = dd[j];
    s[j] = ss[j];
  }
  return ss[left - 1] + dd[left - 1];
}

#if defined(__x86_64__)
// One step of sixteen bytes: their deltas and the running values before
// them, and the running value carried on past them.
__attribute__((target("avx2"), always_inline)) inline void stepAvx2(const uint8_t* bytes, __m256i& carry,
                                                                    __m256i& delta, __m256i& before) {
  const __m128i base = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kBase));
  const __m128i scale = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kScale));
  const __m128i nibble = _mm_set1_epi8(0x0F);
  // Element 7 of each 128-bit half in every element of that half.
  const __m256i lastOfHalf = _mm256_set1_epi16(0x0F0E);
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  const __m128i high = _mm_and_si128(_mm_srli_epi16(b, 4), nibble);
  const __m256i m = _mm256_cvtepu8_epi16(_mm_and_si128(b, nibble));
  const __m256i bs = _mm256_cvtepi8_epi16(_mm_shuffle_epi8(base, high));
  const __m256i sc = _mm256_cvtepu8_epi16(_mm_shuffle_epi8(scale, high));
  delta = _mm256_mullo_epi16(_mm256_add_epi16(m, bs), sc);
  // Inclusive sums within each half, then the low half's total onto the
  // high half.
  __m256i sum = _mm256_add_epi16(delta, _mm256_slli_si256(delta, 2));
  sum = _mm256_add_epi16(sum, _mm256_slli_si256(sum, 4));
  sum = _mm256_add_epi16(sum, _mm256_slli_si256(sum, 8));
  const __m256i halfTotals = _mm256_shuffle_epi8(sum, lastOfHalf);
  sum = _mm256_add_epi16(sum, _mm256_permute2x128_si256(halfTotals, halfTotals, 0x08));
  before = _mm256_sub_epi16(_mm256_add_epi16(carry, sum), delta);
  before = _mm256_srai_epi16(_mm256_slli_epi16(before, 4), 4);
  const __m256i total = _mm256_shuffle_epi8(sum, lastOfHalf);
  carry = _mm256_add_epi16(carry, _mm256_permute2x128_si256(total, total, 0x11));
}

// Sixteen bytes per step, the last step a part of one where `room` lets it
// read a whole step of bytes; returns how many it decoded and leaves the
// running value in `value`.
__attribute__((target("avx2"))) int forwardAvx2(const uint8_t* bytes, int count, int room, int32_t& value, int16_t* d,
                                                int16_t* s) {
  __m256i carry = _mm256_set1_epi16(int16_t(wrapTo12(value)));
  __m256i delta, before;
  int k = 0;
  for (; k + 16 <= count; k += 16) {
    stepAvx2(bytes + k, carry, delta, before);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + k), delta);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(s + k), before);
  }
  value = int16_t(_mm256_cvtsi256_si32(carry));
  if (k < count && k + 16 <= room) {
    stepAvx2(bytes + k, carry, delta, before);
    alignas(32) int16_t dd[16], ss[16];
    _mm256_store_si256(reinterpret_cast<__m256i*>(dd), delta);
    _mm256_store_si256(reinterpret_cast<__m256i*>(ss), before);
    value = keepPart(dd, ss, count - k, d + k, s + k);
    k = count;
  }
  return k;
}
#elif defined(__ARM_NEON)
// Sixteen bytes per step, as two halves of eight.
int forwardNeon(const uint8_t* bytes, int count, int room, int32_t& value, int16_t* d, int16_t* s) {
  const int8x16_t base = vld1q_s8(kBase);
  const uint8x16_t scale = vld1q_u8(kScale);
  const uint8x16_t nibble = vdupq_n_u8(0x0F);
  const int16x8_t zero = vdupq_n_s16(0);
  int16x8_t carry = vdupq_n_s16(int16_t(wrapTo12(value)));
  auto half = [&](uint8x8_t m, int8x8_t bs, uint8x8_t sc, int16_t* dd, int16_t* ss) {
    const int16x8_t delta = vreinterpretq_s16_u16(
        vmulq_u16(vreinterpretq_u16_s16(vaddq_s16(vreinterpretq_s16_u16(vmovl_u8(m)), vmovl_s8(bs))), vmovl_u8(sc)));
    int16x8_t sum = vaddq_s16(delta, vextq_s16(zero, delta, 7));
    sum = vaddq_s16(sum, vextq_s16(zero, sum, 6));
    sum = vaddq_s16(sum, vextq_s16(zero, sum, 4));
    const int16x8_t before = vsubq_s16(vaddq_s16(carry, sum), delta);
    vst1q_s16(dd, delta);
    vst1q_s16(ss, vshrq_n_s16(vshlq_n_s16(before, 4), 4));
    carry = vaddq_s16(carry, vdupq_laneq_s16(sum, 7));
  };
  auto step = [&](int k, int16_t* dd, int16_t* ss) {
    const uint8x16_t b = vld1q_u8(bytes + k);
    const uint8x16_t high = vshrq_n_u8(b, 4);
    const uint8x16_t m = vandq_u8(b, nibble);
    const int8x16_t bs = vqtbl1q_s8(base, high);
    const uint8x16_t sc = vqtbl1q_u8(scale, high);
    half(vget_low_u8(m), vget_low_s8(bs), vget_low_u8(sc), dd, ss);
    half(vget_high_u8(m), vget_high_s8(bs), vget_high_u8(sc), dd + 8, ss + 8);
  };
  int k = 0;
  for (; k + 16 <= count; k += 16) step(k, d + k, s + k);
  value = vgetq_lane_s16(carry, 0);
  if (k < count && k + 16 <= room) {
    int16_t dd[16], ss[16];
    step(k, dd, ss);
    value = keepPart(dd, ss, count - k, d + k, s + k);
    k = count;
  }
  return k;
}
#endif

}  // namespace

int32_t forward(const uint8_t* bytes, int count, int room, int32_t value, int16_t* d, int16_t* s, bool wide) {
  int first = 0;
  if (wide) {
#if defined(__x86_64__)
    if (cpu_features::avx2()) first = forwardAvx2(bytes, count, room, value, d, s);
#elif defined(__ARM_NEON)
    first = forwardNeon(bytes, count, room, value, d, s);
#endif
  }
  (void)room;
  return forwardScalar(bytes, first, count, value, d, s);
}

}  // namespace cm64sim::pcm::lp_decode
