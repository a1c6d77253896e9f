// The sprite passes of the compositor for hosts with AVX-512 or AVX2: which
// of the 128 sprites show on a line, found eight (four) at a time, and a
// sprite's 16 dots drawn at once. Each gives what the compositor's plain rule gives.
#pragma once

#include <cstdint>

namespace x68k_compose {

#if defined(__x86_64__)
// True when the functions below may run.
bool sprite_passes_available();
// Bit n % 64 of on_line[n / 64] is set when sprite n (four words from
// sprite_ram + 4n) has a class, its row r = row_origin - (Y & 0x3FF) lies in
// 0-15, and its left entry (X + dx) & 0x3FF lies below limit.
void sprites_on_line_avx512(const uint16_t* sprite_ram, int row_origin, int dx, int limit, uint64_t on_line[2]);
// Draws one sprite row: dot k (byte k of the two words, 0-15) that is not 0
// and whose depth entry is at least `depth` (a lower-numbered sprite stays
// on top) sets index[k] = base + dot, flag bit 1 and depths[k] = depth.
void sprite_row_avx512(uint8_t* index, uint8_t* flags, uint16_t* depths, uint64_t dots_0_7, uint64_t dots_8_15,
                       unsigned base, uint16_t depth);
// The same for hosts with AVX2, whose layer holds colours rather than
// palette indices: the sprite's colour block `slice` holds the low bytes of
// its 16 colours, then their high bytes.
bool sprite_passes_avx2_available();
void sprites_on_line_avx2(const uint16_t* sprite_ram, int row_origin, int dx, int limit, uint64_t on_line[2]);
void sprite_row_avx2(uint16_t* colours, uint8_t* flags, uint16_t* depths, uint64_t dots_0_7, uint64_t dots_8_15,
                     const uint8_t* slice, uint16_t depth);
#endif

}  // namespace x68k_compose
