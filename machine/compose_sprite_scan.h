// Which of the 128 sprites show on a line, found eight at a time for hosts
// with AVX-512. Gives what the compositor's sprite-by-sprite scan finds.
#pragma once

#include <cstdint>

namespace x68k_compose {

#if defined(__x86_64__)
// True when sprites_on_line_avx512 may run.
bool sprite_scan_available();
// Bit n % 64 of on_line[n / 64] is set when sprite n (four words from
// sprite_ram + 4n) has a class, its row r = row_origin - (Y & 0x3FF) lies in
// 0-15, and its left entry (X + dx) & 0x3FF lies below limit.
void sprites_on_line_avx512(const uint16_t* sprite_ram, int row_origin, int dx, int limit, uint64_t on_line[2]);
#endif

}  // namespace x68k_compose
