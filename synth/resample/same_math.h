// Elementary functions for the kernel design that give the same doubles on
// every machine. The C library's sin, cos, exp and log may differ in the last
// bit between x86-64 and AArch64 (different code paths, fused multiply-adds),
// and a difference that survives into a kernel tap changes the sound; these
// use only IEEE-exact operations (+ - x / sqrt, scaling by powers of two), so
// with contraction off they round the same everywhere. Accuracy is a few ulp.
#pragma once

#include <cmath>
#include <cstdint>

namespace patchsrc::same_math {

// Reduces x to r in [-pi/4, pi/4] with x = r + k pi/2; returns k mod 4.
// pi/2 in three parts of 33 bits each, so k x part is exact for |k| < 2^20.
inline int reduce_half_pi(double x, double& r) {
  constexpr double kTwoOverPi = 6.36619772367581382433e-01;
  constexpr double kPio2Part1 = 1.57079632673412561417e+00;
  constexpr double kPio2Part2 = 6.07710050630396597660e-11;
  constexpr double kPio2Part3 = 2.02226624871116645580e-21;
  constexpr double kPio2Tail = 8.47842766036889956997e-32;
  const double k = std::nearbyint(x * kTwoOverPi);
  r = (((x - k * kPio2Part1) - k * kPio2Part2) - k * kPio2Part3) - k * kPio2Tail;
  return static_cast<int>(static_cast<long long>(k) & 3);
}

// Taylor coefficients (-1)^k / n!, folded at compile time.
constexpr double inverse_factorial(int n) {
  double f = 1.0;
  for (int i = 2; i <= n; ++i) f *= i;
  return 1.0 / f;
}

template <int Count>
struct Coefficients {
  double value[Count];
};

// value[i] is the coefficient of x^(first + step i); alternating signs start
// negative (the series after its first term).
template <int Count>
constexpr Coefficients<Count> taylor(int first, int step, bool alternate) {
  Coefficients<Count> c{};
  for (int i = 0; i < Count; ++i) c.value[i] = (alternate && !(i & 1) ? -1.0 : 1.0) * inverse_factorial(first + step * i);
  return c;
}

inline constexpr Coefficients<11> kSin = taylor<11>(3, 2, true);   // -1/3!, +1/5!, ... x^3 .. x^23
inline constexpr Coefficients<11> kCos = taylor<11>(2, 2, true);   // -1/2!, +1/4!, ... x^2 .. x^22
inline constexpr Coefficients<19> kExp = taylor<19>(0, 1, false);  // 1/n!, x^0 .. x^18

// Taylor series on |r| <= pi/4 in Horner form (truncation below 1e-22).
inline double sin_kernel(double r) {
  const double r2 = r * r;
  double p = kSin.value[10];
  for (int i = 9; i >= 0; --i) p = kSin.value[i] + r2 * p;
  return r + r * r2 * p;
}

inline double cos_kernel(double r) {
  const double r2 = r * r;
  double p = kCos.value[10];
  for (int i = 9; i >= 0; --i) p = kCos.value[i] + r2 * p;
  return 1.0 + r2 * p;
}

inline double sin(double x) {
  double r;
  switch (reduce_half_pi(x, r)) {
    case 0: return sin_kernel(r);
    case 1: return cos_kernel(r);
    case 2: return -sin_kernel(r);
    default: return -cos_kernel(r);
  }
}

inline double cos(double x) {
  double r;
  switch (reduce_half_pi(x, r)) {
    case 0: return cos_kernel(r);
    case 1: return -sin_kernel(r);
    case 2: return -cos_kernel(r);
    default: return sin_kernel(r);
  }
}

inline constexpr double kLn2High = 6.93147180369123816490e-01;  // 32 bits
inline constexpr double kLn2Low = 1.90821492927058770002e-10;

// e^x = 2^k e^r with |r| <= ln2 / 2.
inline double exp(double x) {
  if (x > 709.0) return HUGE_VAL;
  if (x < -745.0) return 0.0;
  constexpr double kInvLn2 = 1.44269504088896338700e+00;
  const double k = std::nearbyint(x * kInvLn2);
  const double r = (x - k * kLn2High) - k * kLn2Low;
  double p = kExp.value[18];
  for (int n = 17; n >= 0; --n) p = kExp.value[n] + r * p;
  return std::ldexp(p, static_cast<int>(k));
}

// ln x for x > 0: x = m 2^e with m in [sqrt(1/2), sqrt(2)), ln m = 2 atanh(z).
inline double log(double x) {
  int e;
  double m = std::frexp(x, &e);  // m in [0.5, 1)
  if (m < 0.70710678118654752440) {
    m *= 2.0;
    e -= 1;
  }
  const double z = (m - 1.0) / (m + 1.0);  // |z| < 0.1716
  const double z2 = z * z;
  constexpr double kOdd[16] = {1.0,        1.0 / 3.0,  1.0 / 5.0,  1.0 / 7.0,  1.0 / 9.0,  1.0 / 11.0,
                               1.0 / 13.0, 1.0 / 15.0, 1.0 / 17.0, 1.0 / 19.0, 1.0 / 21.0, 1.0 / 23.0,
                               1.0 / 25.0, 1.0 / 27.0, 1.0 / 29.0, 1.0 / 31.0};
  double p = 1.0 / 33.0;
  for (int k = 15; k >= 1; --k) p = kOdd[k] + z2 * p;
  const double atanh_z = z + z * z2 * p;
  return (e * kLn2High + 2.0 * atanh_z) + e * kLn2Low;
}

inline double hypot(double a, double b) { return std::sqrt(a * a + b * b); }

// lrint(v) in the default rounding mode, for |v| < 2^22 (the caller proves
// its bound), without the library call the compiler keeps for errno: past
// 1.5 x 2^23 floats are whole numbers, so the addition rounds v to the
// nearest one, ties to even (the constant is even), and the subtraction is
// exact.
inline int32_t round_nearest(float v) {
  constexpr float kWhole = 12582912.0f;
  return static_cast<int32_t>((v + kWhole) - kWhole);
}

}  // namespace patchsrc::same_math
