// Palette look-ups of whole rows with the 256-entry table in registers, for
// hosts with AVX-512 word permutes. Each gives what the compositor's plain
// per-dot loop gives.
#pragma once

#include <cstdint>

namespace x68k_compose {

#if defined(__x86_64__)
// True when the functions below may run.
bool row_lookup_available();
// out[x] = table[codes[x]] for x < n, n a multiple of 16.
void lookup_codes_avx512(uint16_t* out, const uint8_t* codes, const uint16_t* table, int n);
// out[x] = words[x] ? high[words[x] >> 8] | low[words[x] & 0xFF] : 0 for
// x < n, n a multiple of 16.
void lookup_split_avx512(uint16_t* out, const uint16_t* words, const uint16_t* high, const uint16_t* low, int n);
#endif

}  // namespace x68k_compose
