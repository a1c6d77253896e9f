// The CM-32P's parameter memory: six part records, the system block and the
// part levels, with their power-on values from the program ROM.
#pragma once

#include <array>
#include <cstdint>
#include <span>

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

  // Results of applyDt1.
  static constexpr int kIgnored = 0;
  static constexpr int kPatchWritten = 3;
  static constexpr int kSystemWritten = 4;
  static constexpr int kReset = 8;

  // Checks one whole message (F0h ... F7h) as a Roland DT1 for device 10h,
  // model 16h and applies it: patch area 50 00 00h-50 00 7Dh, system area
  // 52 00 00h-52 00 10h, 7Fh a reset. `touched` gets a bit per part written.
  int applyDt1(std::span<const uint8_t> message, uint8_t& touched);
  // Bytes from patch offset `offset` (part p byte b at 21p + b), clamped to
  // each byte's maximum; bytes past the last part are dropped.
  int writePatch(unsigned offset, const uint8_t* data, unsigned count, uint8_t& touched);
  int writeSystem(unsigned offset, const uint8_t* data, unsigned count);
  // A part's level, expression and pan as the targets of its voices' two
  // effect ramps; note-on rounds ramp B, a retarget does not.
  void rampTargets(int part, bool roundB, uint8_t& a, uint8_t& b) const;
  // Patch bytes 0-18 of a program; pan and level stay.
  void loadPatch(int part, uint8_t number);

  // Bytes 0-1 of a record select its tone: byte 0 = 0 internal, else card;
  // byte 1 the tone number. System bytes 10-15 are the parts' channels.
  std::array<std::array<uint8_t, kPartBytes>, kParts> parts{};
  std::array<uint8_t, kSystemBytes> system{};
  std::array<uint8_t, kParts> expression{};  // controller 11 as a level
  uint8_t systemWritten = 0;
  ProgramRom program;
};

}  // namespace cm64sim::pcm
