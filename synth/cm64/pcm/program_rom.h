// The CM-32P program ROM as the control model reads it: reads beyond the
// image give FFh, so a short image behaves like an erased chip.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cm64sim::pcm {

struct ProgramRom {
  const uint8_t* data = nullptr;
  size_t size = 0;

  uint8_t at(size_t address) const { return address < size ? data[address] : uint8_t(0xFF); }
};

}  // namespace cm64sim::pcm
