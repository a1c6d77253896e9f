// Rows of 8 x 8 BG cells drawn eight cells at a time, for hosts with byte
// permutes (AVX-512 VBMI) or byte shuffles (AVX2). The line compositor's own cell loop is the rule; this form gives
// the same text/sprite layer entries, and the compositor keeps the cells
// that do not fill a group of eight.
#pragma once

#include <cstdint>

namespace x68k_compose {

struct BgRow {
  const uint8_t* pcg;
  unsigned name_row;  // BG base + cell row x 128: the names of this row of cells
  int r;              // pattern row before a vertical flip
  bool bg_zero;       // cells of a non-zero colour block paint dot 0 where no sprite is
};

#if defined(__x86_64__)
// True when bg8_groups_avx512 may run.
bool bg8_groups_available();
// Draws `groups` x 8 cells from `column` (wrapping at 64) into the index and
// flag bytes from `at`. Needs bg8_groups_available().
void bg8_groups_avx512(const BgRow& row, int column, int groups, uint8_t* index, uint8_t* flags);
// The same for hosts with AVX2.
bool bg8_groups_avx2_available();
void bg8_groups_avx2(const BgRow& row, int column, int groups, uint8_t* index, uint8_t* flags);
#endif

}  // namespace x68k_compose
