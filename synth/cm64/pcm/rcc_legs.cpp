#include "synth/cm64/pcm/rcc_legs.h"

#include "synth/cm64/pcm/rcc_arith.h"

#if defined(__x86_64__)
#include "platform/cpu_features.h"
#endif

namespace cm64sim::pcm::rcc {

namespace {

// The loops, written once; each form below compiles them for its own
// instruction set. The products first, then the sums: both vectorise (the
// arrays never overlap, which the compiler is told).
template <int Shift>
__attribute__((always_inline)) inline void fromZeroBody(int32_t* __restrict sum, const int32_t* __restrict sample,
                                                        int32_t coef) {
  for (int t = 0; t < 32; ++t) sum[t] = clampTo(sum[t] + legProduct(coef, Shift, sample[t]), kMin, kMax);
}

template <int Shift>
__attribute__((always_inline)) inline void clampedBody(int32_t* __restrict sum, int32_t* __restrict lo,
                                                       int32_t* __restrict hi, const int32_t* __restrict sample,
                                                       int32_t coef, int32_t limit) {
  int32_t p[32];
  for (int t = 0; t < 32; ++t) p[t] = legProduct(coef, Shift, sample[t]);
  for (int t = 0; t < 32; ++t) {
    sum[t] = clampTo(sum[t] + p[t], -limit, limit);
    lo[t] = clampTo(lo[t] + p[t], kMin, kMax);
    hi[t] = clampTo(hi[t] + p[t], kMin, kMax);
  }
}

void fromZeroPortable(int32_t* sum, const int32_t* sample, int32_t coef, int32_t shift) {
  if (shift == 4) fromZeroBody<4>(sum, sample, coef);
  else fromZeroBody<0>(sum, sample, coef);
}

void clampedPortable(int32_t* sum, int32_t* lo, int32_t* hi, const int32_t* sample, int32_t coef, int32_t shift,
                     int32_t limit) {
  if (shift == 4) clampedBody<4>(sum, lo, hi, sample, coef, limit);
  else clampedBody<0>(sum, lo, hi, sample, coef, limit);
}

using FromZero = void (*)(int32_t*, const int32_t*, int32_t, int32_t);
using Clamped = void (*)(int32_t*, int32_t*, int32_t*, const int32_t*, int32_t, int32_t, int32_t);

#if defined(__x86_64__)
__attribute__((target("avx2"))) void fromZeroAvx2(int32_t* sum, const int32_t* sample, int32_t coef, int32_t shift) {
  if (shift == 4) fromZeroBody<4>(sum, sample, coef);
  else fromZeroBody<0>(sum, sample, coef);
}

__attribute__((target("avx2"))) void clampedAvx2(int32_t* sum, int32_t* lo, int32_t* hi, const int32_t* sample,
                                                 int32_t coef, int32_t shift, int32_t limit) {
  if (shift == 4) clampedBody<4>(sum, lo, hi, sample, coef, limit);
  else clampedBody<0>(sum, lo, hi, sample, coef, limit);
}

FromZero pickFromZero() { return cpu_features::avx2() ? fromZeroAvx2 : fromZeroPortable; }
Clamped pickClamped() { return cpu_features::avx2() ? clampedAvx2 : clampedPortable; }
#else
FromZero pickFromZero() { return fromZeroPortable; }
Clamped pickClamped() { return clampedPortable; }
#endif

}  // namespace

void addLegFromZero(int32_t* sum, const int32_t* sample, int32_t coef, int32_t shift) {
  static const FromZero form = pickFromZero();
  form(sum, sample, coef, shift);
}

void addLegClamped(int32_t* sum, int32_t* lo, int32_t* hi, const int32_t* sample, int32_t coef, int32_t shift,
                   int32_t limit) {
  static const Clamped form = pickClamped();
  form(sum, lo, hi, sample, coef, shift, limit);
}

}  // namespace cm64sim::pcm::rcc
