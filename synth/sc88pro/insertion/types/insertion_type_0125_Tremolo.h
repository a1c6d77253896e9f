// Types 01 25 "Tremolo" and 01 26 "Auto Pan", one program: a five-wave lfo
// blended and smoothed into one modulation wave that scales each channel
// by its own offset copy, then a shelving pair per channel. The types
// differ in one fixed cell: 01 26 inverts the right copy, so the level
// moves from side to side. 01 26's unit uses this program and these cells.
#pragma once

#include <array>

#include "synth/sc88pro/insertion/insertion_equaliser_modules.h"
#include "synth/sc88pro/insertion/insertion_type.h"
#include "synth/sc88pro/insertion/insertion_type_builder.h"

namespace gs88::insertion_types::type_0125_Tremolo {

// The descriptor of type 01 25. 01 26 builds its own descriptor from the cells, commands, ranges
// and parameters below.
extern const InsertionType kType;

// Keeps its whole running state in m_words, which stateWords exposes. 01 26's createProgram makes
// this same class, so both types process frames with one body of code.
class Program final : public InsertionProgram {
 public:
  // The lfo and the left output chain run on at rest; the rest is tested.
  enum Word {
    // Each name indexes m_words. kWordCount comes last, so it equals the number of words.
    integratorLeft, integratorRight, phase, smoothed, shelfX1, shelfX2, shelfZ1, shelfW1, shelfZ2, shelfW2, heldLeft,
    kWordCount
  };

  StereoWord processFrame(const InsertionCoefficients& c, InsertionDelayMemory& memory, StereoWord input) override;
  bool atRest(const InsertionDelayMemory& memory, StereoWord input) const override;
  StereoWord processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory& memory) override;
  void clearRestingState() override;
  // A read-only view of every word in enum order; a span refers to the array and does not copy it.
  std::span<const int32_t> stateWords() const override { return m_words; }

 private:
  // Zero-initialised, so a new program starts with every word at zero.
  std::array<int32_t, kWordCount> m_words{};
};
// Pins the count at eleven, so adding or dropping a word breaks the build until this check is
// changed too.
static_assert(Program::kWordCount == 11);

// The 85 cells in the order the program reads them, with the right copy's
// gain (64 in 01 25, -64 in 01 26).
constexpr std::array<InsertionCell, 85> cellsWithRightGain(int8_t rightGain) {
  // Only lfo_1.gain13 takes the argument, so the other 84 cells are the same in both types. The
  // wave cells gain7 to gain11 start at zero, and so do the depth cells gain14, gain15, offset5
  // and offset6, until the wave and depth procedures step them.
  return {{
      {"wrapper.levelRight", 127, false},
      {"wrapper.inputFadeRight", 0, false},
      {"wrapper.outputGainRight", -128, false},
      {"wrapper.inputGainRight", 16, false},
      {"wrapper.roundingOffsetRight", 32, false},
      {"wrapper.outputFadeRight", 0, false},
      {"gain_1.gain", 127, false},
      {"gain_2.gain", 127, false},
      {"dcBlocker_1.gain", 32, false},
      {"dcBlocker_1.gain2", 127, false},
      {"dcBlocker_1.gain2Low", -64, false},
      {"dcBlocker_1.unity", 32, false},
      {"dcBlocker_1.k", -1, false},
      {"dcBlocker_1.kLow", -128, false},
      {"dcBlocker_2.gain", 127, false},
      {"dcBlocker_2.gainLow", -64, false},
      {"dcBlocker_2.gain2", 32, false},
      {"dcBlocker_2.unity", 32, false},
      {"dcBlocker_2.k", -1, false},
      {"dcBlocker_2.kLow", -128, false},
      {"lfo_1.unity", 32, false},
      {"lfo_1.rate", 0, false},
      {"lfo_1.rateLow", 0, false},
      {"lfo_1.offset", 64, false},
      {"lfo_1.gain", 32, false},
      {"lfo_1.gain2", -128, false},
      {"lfo_1.gain3", 32, false},
      {"lfo_1.offset2", -32, false},
      {"lfo_1.gain4", -128, false},
      {"lfo_1.gain5", 64, false},
      {"lfo_1.value", -64, false},
      {"lfo_1.value2", 64, false},
      {"lfo_1.gain6", -128, false},
      {"lfo_1.gain7", 0, false},
      {"lfo_1.gain8", 0, false},
      {"lfo_1.gain9", 0, false},
      {"lfo_1.gain10", 0, false},
      {"lfo_1.gain11", 0, false},
      {"lfo_1.b0", 1, false},
      {"lfo_1.b0Low", 64, false},
      {"lfo_1.a1", 126, false},
      {"lfo_1.a1Low", -64, false},
      {"lfo_1.gain12", 64, false},
      {"lfo_1.gain13", rightGain, false},
      {"lfo_1.offset3", 32, false},
      {"lfo_1.offset4", 32, false},
      {"lfo_1.gain14", 0, false},
      {"lfo_1.gain15", 0, false},
      {"lfo_1.offset5", 0, false},
      {"lfo_1.offset6", 0, false},
      {"vca_1.coefficient", 0, false},
      {"mix_1.gain", 0, false},
      {"mix_1.gain2", 127, false},
      {"mix_2.gain", 0, false},
      {"mix_2.gain2", 127, false},
      {"shelfPair_1.b0", 32, false},
      {"shelfPair_1.b0Low", 0, false},
      {"shelfPair_1.b1", 0, false},
      {"shelfPair_1.b1Low", 0, false},
      {"shelfPair_1.a1", 0, false},
      {"shelfPair_1.a1Low", 0, false},
      {"shelfPair_1.b02", 32, false},
      {"shelfPair_1.b02Low", 0, false},
      {"shelfPair_1.b12", 0, false},
      {"shelfPair_1.b12Low", 0, false},
      {"shelfPair_1.a12", 0, false},
      {"shelfPair_1.a12Low", 0, false},
      {"shelfPair_2.b0", 32, false},
      {"shelfPair_2.b0Low", 0, false},
      {"shelfPair_2.b1", 0, false},
      {"shelfPair_2.b1Low", 0, false},
      {"shelfPair_2.a1", 0, false},
      {"shelfPair_2.a1Low", 0, false},
      {"shelfPair_2.b02", 32, false},
      {"shelfPair_2.b02Low", 0, false},
      {"shelfPair_2.b12", 0, false},
      {"shelfPair_2.b12Low", 0, false},
      {"shelfPair_2.a12", 0, false},
      {"shelfPair_2.a12Low", 0, false},
      {"wrapper.levelLeft", 127, false},
      {"wrapper.inputFadeLeft", 0, false},
      {"wrapper.outputGainLeft", -128, false},
      {"wrapper.inputGainLeft", 16, false},
      {"wrapper.roundingOffsetLeft", 32, false},
      {"wrapper.outputFadeLeft", 0, false},
  }};
}

// The procedures both types run, in parameter order: wave, rate, depth,
// EQ low, EQ high, level.
enum Procedure : int16_t { wave, rate, depth, eqLow, eqHigh, level };

// Builds the command list in the order of the Procedure enum, so each procedure's commands form
// one block. kSharedProcedures records where each block starts and how long it is.
consteval auto commandsOf(const insertion_build::Builder& b) {
  using namespace insertion_build;
  // Bound to the same builder, so its steps resolve names against the same cell table.
  const EqualiserProcedures eq{b};
  // Both shelf pairs, one per channel, receive the same EQ settings.
  constexpr std::array<std::string_view, 2> kPairs = {"shelfPair_1", "shelfPair_2"};
  // Wave steps five lfo blend gains from five tables. Depth writes gain14 and gain15 from one
  // table and offset5 and offset6 from another, so both copies get the same depth. The EQ-high
  // block first zeroes the level, then rewrites the high shelves, then reruns the level procedure
  // with parameter 19's current value.
  return join(std::array{b.stepCell("lfo_1.gain10", T(219)), b.stepCell("lfo_1.gain7", T(221)),
                         b.stepCell("lfo_1.gain11", T(220)), b.stepCell("lfo_1.gain8", T(222)),
                         b.stepCell("lfo_1.gain9", T(223))},
              one(b.stepPair("lfo_1.rate", "lfo_1.rateLow", T(183))),
              std::array{b.stepCell("lfo_1.gain14", T(217)), b.stepCell("lfo_1.gain15", T(217)),
                         b.stepCell("lfo_1.offset5", T(187)), b.stepCell("lfo_1.offset6", T(187))},
              eq.section(kPairs, false, 198, 202, 194),
              join(eq.levelToZero(), eq.section(kPairs, true, 200, 204, 196), one(b.callWithCurrent(19, level))),
              eq.level());
}
// Start and length in the command list for each Procedure: wave 0 to 4, rate 5, depth 6 to 9, EQ
// low 10 to 15, EQ high 16 to 24, level 25 to 26. These starts follow from the block lengths in
// commandsOf, so a block of a different length shifts every later start.
inline constexpr ProcedureRange kSharedProcedures[] = {{0, 5}, {5, 1}, {6, 4}, {10, 6}, {16, 9}, {25, 2}};

// Only slots 0, 1, 2, 16, 17 and 19 carry parameters; the others stay default-constructed. Wave
// runs 0 to 4 and starts at 1, rate starts at 60, depth at 96, both EQs at 64 and level at 127.
constexpr std::array<InsertionParameterDef, 20> sharedParameters() {
  using insertion_build::parameter;
  std::array<InsertionParameterDef, 20> p{};
  p[0] = parameter(0, 4, 1, wave);
  p[1] = parameter(0, 127, 60, rate);
  p[2] = parameter(0, 127, 96, depth);
  p[16] = parameter(0, 127, 64, eqLow);
  p[17] = parameter(0, 127, 64, eqHigh);
  p[19] = parameter(0, 127, 127, level);
  return p;
}

InsertionProgramPointer createProgram(InsertionProgramStorage& storage);

}  // namespace gs88::insertion_types::type_0125_Tremolo
