// What the control model has written into one effect DSP. Later effect
// changes are computed against it and sent to the board as event lists;
// the power-on list programs the DSP from the program ROM.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "synth/cm64/pcm/pcm_board.h"
#include "synth/cm64/pcm/program_rom.h"

namespace cm64sim::pcm {

class RccImage {
 public:
  static constexpr int kPowerOnEvents = 300;
  static constexpr uint32_t kProgramAt = 0x9644;  // 256 step words, three bytes each, high first
  static constexpr uint32_t kSystemAt = 0x4802;

  // An event list being filled; what does not fit is counted, not stored.
  struct Out {
    RccEvent* items = nullptr;
    size_t capacity = 0;
    uint32_t* overflow = nullptr;
    int32_t count = 0;

    void append(uint8_t kind, uint8_t index, uint32_t value);
    // Tap word `tap` into steps first ... first + 3, top nibble first, one
    // step event each. Offsets of 4000h and above lose one 4000h.
    void tap(RccImage& image, int first, uint16_t tap);
  };

  explicit RccImage(ProgramRom rom = {}) : program(rom) {}

  // Resets the image and appends the power-on list; the count stored.
  int powerOn(std::span<RccEvent> out, bool test = false);

  ProgramRom program;
  std::array<uint32_t, 256> words{};
  std::array<uint8_t, 17> system{};
  // Working state of the later effect updates; only their power-on values
  // are fixed here.
  std::array<uint8_t, 2> stateBytes{};
  uint8_t systemByte1 = 0;
  uint8_t systemByte2 = 0;
  uint8_t stateByte = 0;
  std::array<uint16_t, 3> stateWords{};
  uint8_t passCount = 0;
  uint32_t overflow = 0;
};

}  // namespace cm64sim::pcm
