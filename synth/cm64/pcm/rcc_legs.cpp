/*
 * Builds the per-slot sums that fold a stretch of saturating voice additions into one clamp, and
 * converts a block's input words into per-voice sample rows, always over 32 frames. Each public
 * entry picks a portable form or an AVX2 form on its first call and keeps it in a function-local
 * static. convertVoices fills the rows that the adders read. A slot's first leg in a block passes
 * first, so that slot's arrays need no reset.
 */
#include "synth/cm64/pcm/rcc_legs.h"

#include "synth/cm64/pcm/rcc_arith.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include "platform/cpu_features.h"
#endif

namespace cm64sim::pcm::rcc {

namespace {

// The loops, written once; each form below compiles them for its own
// instruction set. The products first, then the sums: both vectorise (the
// arrays never overlap, which the compiler is told).
// First: the stretch's earlier sums are taken at rest instead of read, so
// the first leg of a block needs no reset before it.
template <int Shift, bool First>
__attribute__((always_inline)) inline void fromZeroBody(int32_t* __restrict sum, const int32_t* __restrict sample,
                                                        int32_t coef) {
  // Each addition saturates at 24 bits: a sum of 7FFFF0h plus a product of 20h gives 7FFFFFh, and
  // the next leg starts from that value.
  for (int t = 0; t < 32; ++t)
    sum[t] = clampTo((First ? 0 : sum[t]) + legProduct(coef, Shift, sample[t]), kMin, kMax);
}

template <int Shift, bool First>
__attribute__((always_inline)) inline void clampedBody(int32_t* __restrict sum, int32_t* __restrict lo,
                                                       int32_t* __restrict hi, const int32_t* __restrict sample,
                                                       int32_t coef, int32_t limit) {
  // lo and hi are where a register that starts at kMin or at kMax ends after the same saturating
  // additions, so clamp(x + sum, lo, hi) gives the stretch's result for a 24-bit start x. With
  // products of +10h and then -10h, hi goes 7FFFFFh, 7FFFEFh while sum ends at 0.
  int32_t p[32];
  for (int t = 0; t < 32; ++t) p[t] = legProduct(coef, Shift, sample[t]);
  for (int t = 0; t < 32; ++t) {
    // Only the sum is bounded, by the caller's limit rather than by 24 bits; lo and hi saturate
    // the way the register does.
    sum[t] = clampTo((First ? 0 : sum[t]) + p[t], -limit, limit);
    lo[t] = clampTo((First ? kMin : lo[t]) + p[t], kMin, kMax);
    hi[t] = clampTo((First ? kMax : hi[t]) + p[t], kMin, kMax);
  }
}

// Any shift other than 4 takes the Shift 0 body, because legProduct multiplies by 8 for every
// shift but 4; fixing the shift and first as constants leaves each loop free of branches.
__attribute__((always_inline)) inline void fromZeroForms(int32_t* sum, const int32_t* sample, int32_t coef,
                                                         int32_t shift, bool first) {
  if (first) {
    if (shift == 4) fromZeroBody<4, true>(sum, sample, coef);
    else fromZeroBody<0, true>(sum, sample, coef);
  } else {
    if (shift == 4) fromZeroBody<4, false>(sum, sample, coef);
    else fromZeroBody<0, false>(sum, sample, coef);
  }
}

__attribute__((always_inline)) inline void clampedForms(int32_t* sum, int32_t* lo, int32_t* hi,
                                                        const int32_t* sample, int32_t coef, int32_t shift,
                                                        int32_t limit, bool first) {
  if (first) {
    if (shift == 4) clampedBody<4, true>(sum, lo, hi, sample, coef, limit);
    else clampedBody<0, true>(sum, lo, hi, sample, coef, limit);
  } else {
    if (shift == 4) clampedBody<4, false>(sum, lo, hi, sample, coef, limit);
    else clampedBody<0, false>(sum, lo, hi, sample, coef, limit);
  }
}

void fromZeroPortable(int32_t* sum, const int32_t* sample, int32_t coef, int32_t shift, bool first) {
  fromZeroForms(sum, sample, coef, shift, first);
}

void clampedPortable(int32_t* sum, int32_t* lo, int32_t* hi, const int32_t* sample, int32_t coef, int32_t shift,
                     int32_t limit, bool first) {
  clampedForms(sum, lo, hi, sample, coef, shift, limit, first);
}

// The input is frame-major, 32 voices per frame, and the rows come out voice-major; frames n to 31
// are zero, so the adders' fixed 32-frame loops add nothing for them.
void convertPortable(const int* in, int n, unsigned c, int32_t (*sample)[32]) {
  for (int t = 0; t < 32; ++t)
    for (int v = 0; v < 32; ++v) sample[v][t] = t < n ? converted(in, t, v, c) : 0;
}

using FromZero = void (*)(int32_t*, const int32_t*, int32_t, int32_t, bool);
using Convert = void (*)(const int*, int, unsigned, int32_t (*)[32]);
using Clamped = void (*)(int32_t*, int32_t*, int32_t*, const int32_t*, int32_t, int32_t, int32_t, bool);

#if defined(__x86_64__)
__attribute__((target("avx2"))) void fromZeroAvx2(int32_t* sum, const int32_t* sample, int32_t coef, int32_t shift,
                                                  bool first) {
  fromZeroForms(sum, sample, coef, shift, first);
}

__attribute__((target("avx2"))) void clampedAvx2(int32_t* sum, int32_t* lo, int32_t* hi, const int32_t* sample,
                                                 int32_t coef, int32_t shift, int32_t limit, bool first) {
  clampedForms(sum, lo, hi, sample, coef, shift, limit, first);
}

// Eight frames of eight voices at a time: convert the rows as they lie in
// the input, then transpose the 8x8 tile in registers.
__attribute__((target("avx2"))) void convertAvx2(const int* in, int n, unsigned c, int32_t (*sample)[32]) {
  const __m256i field = _mm256_set1_epi32(0x3FFFF), offset = _mm256_set1_epi32(int(c));
  for (int t0 = 0; t0 < 32; t0 += 8) {
    for (int v0 = 0; v0 < 32; v0 += 8) {
      __m256i r[8];
      for (int i = 0; i < 8; ++i) {
        // Frames at or past n are never loaded, so in only has to hold n frames, and those rows
        // are zero as in the portable form.
        if (t0 + i < n) {
          const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32 * (t0 + i) + v0));
          const __m256i w = _mm256_xor_si256(_mm256_and_si256(x, field), offset);
          // Shifting left 14 and then arithmetically right 14 sign-extends from bit 17, so a field
          // of 3FFFFh after the XOR becomes -1.
          r[i] = _mm256_srai_epi32(_mm256_slli_epi32(w, 14), 14);
        } else {
          r[i] = _mm256_setzero_si256();
        }
      }
      // An 8x8 transpose: the 32-bit unpacks pair frames i and i+1 for each voice within a 128-bit
      // half, and the 64-bit unpacks gather four frames of one voice (voices 0-3 in the low half,
      // 4-7 in the high half).
      __m256i a[8], b[8];
      for (int i = 0; i < 8; i += 2) {
        a[i] = _mm256_unpacklo_epi32(r[i], r[i + 1]);
        a[i + 1] = _mm256_unpackhi_epi32(r[i], r[i + 1]);
      }
      for (int i = 0; i < 8; i += 4) {
        b[i] = _mm256_unpacklo_epi64(a[i], a[i + 2]);
        b[i + 1] = _mm256_unpackhi_epi64(a[i], a[i + 2]);
        b[i + 2] = _mm256_unpacklo_epi64(a[i + 1], a[i + 3]);
        b[i + 3] = _mm256_unpackhi_epi64(a[i + 1], a[i + 3]);
      }
      for (int j = 0; j < 4; ++j) {
        // Selector 20h joins the two low halves, giving frames t0 to t0+7 of voice v0+j; 31h joins
        // the two high halves, giving voice v0+j+4.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sample[v0 + j] + t0),
                            _mm256_permute2x128_si256(b[j], b[j + 4], 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sample[v0 + j + 4] + t0),
                            _mm256_permute2x128_si256(b[j], b[j + 4], 0x31));
      }
    }
  }
}

FromZero pickFromZero() { return cpu_features::avx2() ? fromZeroAvx2 : fromZeroPortable; }
Convert pickConvert() { return cpu_features::avx2() ? convertAvx2 : convertPortable; }
Clamped pickClamped() { return cpu_features::avx2() ? clampedAvx2 : clampedPortable; }
#else
FromZero pickFromZero() { return fromZeroPortable; }
Clamped pickClamped() { return clampedPortable; }
Convert pickConvert() { return convertPortable; }
#endif

}  // namespace

void addLegFromZero(int32_t* sum, const int32_t* sample, int32_t coef, int32_t shift, bool first) {
  static const FromZero form = pickFromZero();
  form(sum, sample, coef, shift, first);
}

void addLegClamped(int32_t* sum, int32_t* lo, int32_t* hi, const int32_t* sample, int32_t coef, int32_t shift,
                   int32_t limit, bool first) {
  static const Clamped form = pickClamped();
  form(sum, lo, hi, sample, coef, shift, limit, first);
}

void convertVoices(const int* in, int n, unsigned c, int32_t (*sample)[32]) {
  static const Convert form = pickConvert();
  form(in, n, c, sample);
}

}  // namespace cm64sim::pcm::rcc
