// The CM-32P's parameter memory: six part records, the system block and the
// part levels, with their power-on values from the program ROM.
#pragma once

#include <array>
#include <cstdint>

#include "synth/cm64/pcm/program_rom.h"

namespace cm64sim::pcm {

inline constexpr int kParts = 6;
inline constexpr int kPartBytes = 21;
inline constexpr int kSystemBytes = 17;
inline constexpr int kDefaultBytes = kSystemBytes + kParts * kPartBytes;  // 143

// Program ROM 4802h-4812h (the system block), then 4816h-4893h (the part
// records); FFh beyond the image.
std::array<uint8_t, kDefaultBytes> powerOnDefaults(const ProgramRom& rom);

struct Cm32pParams {
  explicit Cm32pParams(ProgramRom rom = {}) : program(rom) { loadDefaults(); }
  // Every record from the program ROM, part levels 100, nothing changed.
  void loadDefaults();

  // Bytes 0-1 of a record select its tone: byte 0 = 0 internal, else card;
  // byte 1 the tone number. System bytes 10-15 are the parts' channels.
  std::array<std::array<uint8_t, kPartBytes>, kParts> parts{};
  std::array<uint8_t, kSystemBytes> system{};
  std::array<uint8_t, kParts> partLevel{};
  uint8_t changed = 0;
  ProgramRom program;
};

}  // namespace cm64sim::pcm
