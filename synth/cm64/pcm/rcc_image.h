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
    // Stores a new word in the image and appends it.
    void word(RccImage& image, uint8_t index, uint32_t value);
    // Tap word `tap` into steps first ... first + 3, top nibble first, one
    // step event each. Offsets of 4000h and above lose one 4000h.
    void tap(RccImage& image, int first, uint16_t tap);
  };

  explicit RccImage(ProgramRom rom = {}) : program(rom) {}

  // Resets the image and appends the power-on list; the count stored.
  int powerOn(std::span<RccEvent> out, bool test = false);
  // A voice's routing and send words at note-on (v and partner within the
  // DSP's half; partner 255 for none); 8 events per voice.
  int voiceOn(int v, uint8_t a, uint8_t b, bool reverb, std::span<RccEvent> out, int partner);
  // One main-loop pass of the reverb reload and the level ramps.
  int runPass(uint16_t addTicks, std::span<RccEvent> out);
  // The reverb program of the current mode and time.
  void load(Out& out);
  // Sets the low byte of word `index` (bits 8-23 kept, 24-31 cleared) and
  // appends the word.
  void setLowByte(Out& out, uint8_t index, uint8_t value);
  // The output level the reverb level and time call for.
  uint16_t targetLevel() const;
  // Bits 2-7 of rampBits mean nothing: FFh marks both ramps pending.
  bool idle() const { return reloadStep == 0 && (rampBits & 3) == 0; }

  static constexpr uint32_t kRampA = 0x9581;  // word number of voice v's ramp A at kRampA + v
  static constexpr uint32_t kRampB = 0x95A1;

  ProgramRom program;
  std::array<uint32_t, 256> words{};
  std::array<uint8_t, 17> system{};
  uint8_t reloadStep = 0;  // 0 idle, 1-5 the steps of a reverb reload
  uint8_t rampBits = 0;    // bit 0 delay ramp pending (mode 3), bit 1 output-level ramp pending
  uint8_t savedMode = 0;   // the reverb settings last acted on
  uint8_t savedTime = 0;
  uint8_t savedLevel = 0;
  uint16_t outLevel = 0;    // 9 bits; 256 is held through a reload
  uint16_t fadeIn = 0;      // the fade-in value of a reload's last step
  uint16_t delayLevel = 0;  // word 112's value in reverb mode 3
  uint8_t ticks = 0;        // timer ticks since a reload's clear step
  uint32_t dropped = 0;     // events that found no room in the caller's span
};

}  // namespace cm64sim::pcm
