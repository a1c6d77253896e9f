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
  // The AVX2 form's colour blocks: 32 bytes for each, the low bytes of its
  // 16 colours, then the high bytes.
  const uint8_t* slices = nullptr;
};

#if defined(__x86_64__)
// True when bg8_groups_avx512 may run.
bool bg8_groups_available();
// Draws `groups` x 8 cells from `column` (wrapping at 64) into the index and
// flag bytes from `at`. Needs bg8_groups_available().
void bg8_groups_avx512(const BgRow& row, int column, int groups, uint8_t* index, uint8_t* flags);
// The AVX2 form draws colours into a layer of colours rather than palette
// indices: `cells` 8 x 8 cells from `column` (any number of them), and one
// 16 x 16 cell's row of dots (0-15, left first) in the colour block `slice`;
// `zero` when the cell paints its dot-0 colour where no sprite is.
bool bg8_groups_avx2_available();
void bg8_cells_avx2(const BgRow& row, int column, int cells, uint16_t* colours, uint8_t* flags);
void bg16_cell_avx2(uint16_t* colours, uint8_t* flags, uint64_t dots_0_7, uint64_t dots_8_15, const uint8_t* slice,
                    bool zero);
#endif

}  // namespace x68k_compose
