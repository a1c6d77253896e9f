// The cells of ROT as the rotary types list them, written once: the
// crossover's fixed filters, the rotors' taps and horn amplitudes, and the
// bass line's fixed taps with the output mixes. Each type names its own
// instances where they differ (template arguments); the speed glides are
// listed in a different field order by each type and stay with it.
#pragma once

#include <array>
#include <cstdint>

#include "synth/sc88pro/insertion/insertion_type.h"
#include "synth/sc88pro/insertion/insertion_type_builder.h"

namespace gs88::insertion_build {

// The crossover's high-pass biquad_1 and low-pass iir1_1, 16-bit and fixed.
inline constexpr std::array<InsertionCell, 10> kRotaryHighPassCells =
    instanceCells<"biquad_1", "b0", "b0Low", "b1", "b1Low", "b2", "b2Low", "a1", "a1Low", "a2", "a2Low">(
        {118, -105, -60, -75, 118, -105, 56, -13, -119, 112});
inline constexpr std::array<InsertionCell, 6> kRotaryLowPassCells =
    instanceCells<"iir1_1", "b0", "b0Low", "b1", "b1Low", "a1", "a1Low">({21, 61, 21, 61, 85, -122});
// The split with each filter's line write after it, both writes silent
// until the load writes the levels.
inline constexpr std::array<InsertionCell, 18> kSilentRotarySplitCells =
    joinCells(kRotaryHighPassCells, instanceCells<"delayWrite_1", "gain">({0}), kRotaryLowPassCells,
              instanceCells<"delayWrite_2", "gain">({0}));

// The treble horns' modulation on lfo_1 after its glide: the first horn's
// triangle, phase and amplitude, the second horn's phase offset and
// triangle; the amplitude depth (`amplitude`, `amplitudeOffset`) as the
// type starts it.
constexpr std::array<InsertionCell, 9> firstHornCells(int8_t amplitude, int8_t amplitudeOffset) {
  return instanceCells<"lfo_1", "gain3", "gain4", "gain5", "offset3", "gain6", "offset4", "gain7", "offset5", "gain8">(
      {32, -128, 32, 32, amplitude, amplitudeOffset, 32, 64, -128});
}
// The second horn's phase and amplitude.
constexpr std::array<InsertionCell, 4> secondHornCells(int8_t amplitude, int8_t amplitudeOffset) {
  return instanceCells<"lfo_1", "gain9", "offset6", "gain10", "offset7">({32, -32, amplitude, amplitudeOffset});
}

// A horn's tap (interpTap_1, interpTap_2) and the bass rotor's
// (interpTap_3) at their resting depths and offsets.
template <CellNamePart Tap>
constexpr std::array<InsertionCell, 5> hornTapCells() {
  return instanceCells<Tap, "gain", "gainLow", "offset", "offset2", "gain2">({0, -123, 0, 0, 32});
}
inline constexpr std::array<InsertionCell, 5> kBassTapCells =
    instanceCells<"interpTap_3", "gain", "gainLow", "offset", "offset2", "gain2">({0, -96, 64, 64, 32});

// The output mixes: the left takes the first horn, the right the second,
// both the bass lines' taps.
template <CellNamePart Left, CellNamePart Right>
constexpr std::array<InsertionCell, 10> rotaryOutputMixCells() {
  return joinCells(instanceCells<Left, "gain", "gain2", "gain3", "gain4", "gain5">({127, 0, -128, 0, -48}),
                   instanceCells<Right, "gain", "gain2", "gain3", "gain4", "gain5">({0, 127, 0, -128, -48}));
}
// The bass rotor's tap, the gains of the bass line's two fixed taps and
// the output mixes, as 01 22, 03 00 and 11 04 list them.
template <CellNamePart Fixed3, CellNamePart Fixed4, CellNamePart Left, CellNamePart Right>
constexpr std::array<InsertionCell, 17> rotaryBassAndOutputCells() {
  return joinCells(kBassTapCells, instanceCells<Fixed3, "gain">({32}), instanceCells<Fixed4, "gain">({32}),
                   rotaryOutputMixCells<Left, Right>());
}

// The two lines and their taps: the treble line is written at 0, the bass
// line at 16384; the fixed taps lie 123 and 901 frames behind the treble
// write and 328 and 1188 behind the bass write.
inline constexpr std::array<InsertionPosition, 12> kRotaryPositions = {{
    {"delayWrite_1.writePosition", 0},
    {"delayWrite_2.writePosition", 16384},
    {"interpTap_1.secondTapBase", 1},
    {"interpTap_1.secondTapBase2", 0},
    {"delayTap_1.tapPosition", 123},
    {"interpTap_2.secondTapBase", 1},
    {"interpTap_2.secondTapBase2", 0},
    {"delayTap_2.tapPosition", 901},
    {"interpTap_3.secondTapBase", 1},
    {"interpTap_3.secondTapBase2", 0},
    {"delayTap_3.tapPosition", 16712},
    {"delayTap_4.tapPosition", 17572},
}};

}  // namespace gs88::insertion_build
