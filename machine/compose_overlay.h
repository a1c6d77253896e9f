// The overlay of one colour row on another where the layer flags allow, 32
// dots at a time for hosts with AVX-512 BW, 16 with AVX2. Gives what the
// compositor's plain loop gives.
#pragma once

#include <cstdint>

namespace x68k_compose {

#if defined(__x86_64__)
// True when overlay_where_avx512 may run.
bool overlay_available();
// dst[x] = src[x] where flags[x] has `bit` and src[x] is not 0, for x < n,
// n a multiple of 16.
void overlay_where_avx512(uint16_t* dst, const uint16_t* src, const uint8_t* flags, uint8_t bit, int n);
// The same for hosts with AVX2; `bit` is a single bit.
bool overlay_avx2_available();
void overlay_where_avx2(uint16_t* dst, const uint16_t* src, const uint8_t* flags, uint8_t bit, int n);
// dst[x] = src[x] where src[x] is not 0, for x < n, n a multiple of 16.
void overlay_avx2(uint16_t* dst, const uint16_t* src, int n);
// dst[x] = value for x < n, n a multiple of 16.
void fill_avx2(uint16_t* dst, uint16_t value, int n);
#endif

}  // namespace x68k_compose
