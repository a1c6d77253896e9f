// What the x86-64 processor offers beyond the baseline, asked once per
// feature. Vector paths pick their form from these at run time; every form
// gives the same results, only faster. Each probe runs the compiler's CPU
// detection first, since static initialisers may ask before it has run.
#pragma once

#if defined(__x86_64__)

namespace cpu_features {

inline bool ssse3() {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return yes;
}

inline bool avx2() {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return yes;
}

inline bool bmi2() {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("bmi2") != 0;
  }();
  return yes;
}

inline bool fma() {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("fma") != 0;
  }();
  return yes;
}

// AVX-512 with word permutes on 128-, 256- and 512-bit vectors (F, BW, VL).
inline bool avx512bw() {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
           __builtin_cpu_supports("avx512vl") != 0;
  }();
  return yes;
}

// AVX-512 with byte permutes and mask moves on every width (F, BW, DQ, VL,
// VBMI).
inline bool avx512vbmi() {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
           __builtin_cpu_supports("avx512dq") != 0 && __builtin_cpu_supports("avx512vl") != 0 &&
           __builtin_cpu_supports("avx512vbmi") != 0;
  }();
  return yes;
}

// Affine transforms over GF(2) on bytes (bit-matrix transposes).
inline bool gfni() {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("gfni") != 0;
  }();
  return yes;
}

}  // namespace cpu_features

#endif
