// Palette look-ups of whole rows with the 256-entry table in registers, for
// hosts with AVX-512 word permutes, or by gathers on AVX2 hosts. Each gives what the compositor's plain
// per-dot loop gives.
#pragma once

#include <cstdint>

namespace x68k_compose {

#if defined(__x86_64__)
// True when the functions below may run.
bool row_lookup_available();
// out[x] = table[codes[x]] for x < n, n a multiple of 16.
void lookup_codes_avx512(uint16_t* out, const uint8_t* codes, const uint16_t* table, int n);
// The same for codes below 16, such as the text screen's; reads the table's
// first 32 entries.
void lookup_codes16_avx512(uint16_t* out, const uint8_t* codes, const uint16_t* table, int n);
// out[x] = words[x] ? high[words[x] >> 8] | low[words[x] & 0xFF] : 0 for
// x < n, n a multiple of 16.
void lookup_split_avx512(uint16_t* out, const uint16_t* words, const uint16_t* high, const uint16_t* low, int n);
// The same for hosts with AVX2; lookup_codes_avx2 reads one entry past the
// end of its table. The 65536-colour form takes the palette
// bytes that a pixel's high and low byte pick as 32 slices of 32 bytes
// (1024 bytes, 32-byte aligned), made by lookup_slices_avx2 from the words
// high_byte[v] | low_byte[v] << 8, and converts the colour itself.
bool row_lookup_avx2_available();
void lookup_codes_avx2(uint16_t* out, const uint8_t* codes, const uint16_t* table, int n);
void lookup_slices_avx2(uint8_t* slices, const uint16_t* table);
void lookup_split_avx2(uint16_t* out, const uint16_t* words, const uint8_t* slices, int n);
#endif

}  // namespace x68k_compose
