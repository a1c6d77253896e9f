// The coefficient block an insertion program reads: the active type's cells
// with their scaler flags, and its delay positions. Only the insertion
// engine writes it, through its timed writes.
#pragma once

#include <array>
#include <cstdint>

namespace gs88 {

struct InsertionCoefficients {
  static constexpr int kCells = 256;
  static constexpr int kPositions = 64;

  std::array<int8_t, kCells> cells{};
  std::array<uint8_t, kCells> scalerFlags{};  // nonzero: the cell's term is at the four-times scale
  std::array<int16_t, kPositions> positions{};

  int8_t cell(int index) const { return cells[size_t(index)]; }
  bool scaler(int index) const { return scalerFlags[size_t(index)] != 0; }
  int16_t position(int index) const { return positions[size_t(index)]; }
};

}  // namespace gs88
