// What the SC-55 engine hands to its display view: the part settings the
// panel shows, the voices' levels for the meters, the engine's state and a
// copy of the player's display log. Built on the synth thread only when the
// view has asked for one, and copied whole through a triple buffer.
#pragma once

#include <array>
#include <cstdint>

#include "synth/sc55/display_events.h"

namespace sc55 {

struct DisplayPart {
  uint8_t channel = 0;  // receive channel 0-15; 16 or more: off
  uint8_t program = 0;
  uint8_t extra1 = 0;  // further part values the panel does not show
  uint8_t level = 0;
  uint8_t extra2 = 0;
  uint8_t pan = 64;  // 64: centre
  uint8_t reverb = 0;
  uint8_t chorus = 0;
  uint8_t keyShift = 64;  // 64: none
  uint8_t extra3 = 0;
  uint8_t rhythm = 0;  // the part plays a rhythm set
  uint8_t extraFlag = 0;
  // The melodic tone's or the rhythm set's name, blank-padded.
  std::array<uint8_t, 12> name{};
  uint16_t meterPeak = 0;  // worked out by the view
};

struct DisplayVoice {
  uint16_t level0 = 0;  // ramp 0 and ramp 1 levels, 15 bits
  uint16_t level1 = 0;
  uint8_t part = 0;  // display-order part index
  uint8_t valid = 0;
};

struct DisplaySnapshot {
  static constexpr int kParts = 16;
  static constexpr int kVoices = 128;

  // Display order: record 0 is part 10, records 1-9 parts 1-9, records
  // 10-15 parts 11-16.
  std::array<DisplayPart, kParts> parts{};
  std::array<DisplayVoice, kVoices> voices{};
  uint64_t frameCount = 0;
  std::array<uint64_t, 2> activeVoices{};
  uint32_t activeVoicesLow = 0;  // the mask's first 32 bits again
  uint8_t selectedPart = 0;
  uint8_t halted = 0;
  uint8_t suspended = 0;
  uint8_t allParts = 0;
  std::array<uint8_t, 10> systemValues{};
  DisplayEvents events;
};

// The record of display-order part (or meter column) i: part 10 comes first.
constexpr int displayRecord(int i) { return i == 9 ? 0 : i < 9 ? i + 1 : i; }

}  // namespace sc55
