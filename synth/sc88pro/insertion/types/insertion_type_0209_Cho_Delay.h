// Types 02 09 "Cho -> Delay" and 02 0A "FL -> Delay", one program: the
// mono sum through a two-tap modulated delay (a chorus, or a flanger that
// squares its triangle and feeds its first tap back), whose two sides are
// summed into a feedback delay in the second area of the delay memory; the
// echo returns to both sides. 02 0A's unit uses this program, these cells
// and the procedures they share.
#pragma once

#include <array>

#include "synth/sc88pro/insertion/insertion_type.h"
#include "synth/sc88pro/insertion/insertion_type_builder.h"

namespace gs88::insertion_types::type_0209_Cho_Delay {

extern const InsertionType kType;

class Program final : public InsertionProgram {
 public:
  // The phase runs on at rest; everything else is signal path.
  enum Word {
    integratorFirst, phase, firstTap, integratorDelay, echo, shelfX1, shelfZ1, shelfW1, shelfX2, shelfZ2, shelfW2,
    heldLeft, kWordCount
  };

  StereoWord processFrame(const InsertionCoefficients& c, InsertionDelayMemory& memory, StereoWord input) override;
  bool atRest(const InsertionDelayMemory& memory, StereoWord input) const override;
  StereoWord processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory& memory) override;
  void clearRestingState() override;
  std::span<const int32_t> stateWords() const override { return m_words; }

 private:
  std::array<int32_t, kWordCount> m_words{};
};
static_assert(Program::kWordCount == 12);

// The 99 cells in the order the program reads them. The chorus sweeps with
// two plain triangles half a cycle apart (linear 32, square 0, offset 64),
// the flanger with one squared triangle on both taps (linear 0, square 32,
// offset 0); `feedback` is mix_2.gain, fixed at 0 in the chorus.
constexpr std::array<InsertionCell, 99> cellsWithSweep(int8_t linear, int8_t square, int8_t offset, int8_t feedback) {
  return {{
      {"wrapper.levelRight", 127, false},
      {"wrapper.inputFadeRight", 0, false},
      {"wrapper.outputGainRight", -128, false},
      {"wrapper.inputGainRight", 16, false},
      {"wrapper.roundingOffsetRight", 32, false},
      {"wrapper.outputFadeRight", 0, false},
      {"mix_1.gain", 32, false},
      {"mix_1.gain2", 32, false},
      {"mix_2.gain", feedback, false},
      {"mix_2.gain2", 127, false},
      {"dcBlocker_1.gain", 32, false},
      {"dcBlocker_1.gain2", 127, false},
      {"dcBlocker_1.gain2Low", -64, false},
      {"dcBlocker_1.unity", 32, false},
      {"dcBlocker_1.k", -1, false},
      {"dcBlocker_1.kLow", -128, false},
      {"delayWrite_1.gain", 32, false},
      {"lfo_1.unity", 32, false},
      {"lfo_1.rate", 0, false},
      {"lfo_1.rateLow", 0, false},
      {"lfo_1.gain", -128, false},
      {"lfo_1.gain2", linear, false},
      {"lfo_1.gain3", square, false},
      {"lfo_1.gain4", 32, false},
      {"lfo_1.offset", offset, false},
      {"lfo_1.gain5", -128, false},
      {"lfo_1.gain6", linear, false},
      {"lfo_1.gain7", square, false},
      {"interpTap_1.offset", 0, false},
      {"interpTap_1.offsetLow", 0, false},
      {"interpTap_1.offset2", 0, false},
      {"interpTap_1.offset2Low", 0, false},
      {"interpTap_1.gain", 0, false},
      {"interpTap_1.gainLow", 0, false},
      {"interpTap_1.gain2", 32, false},
      {"gain_1.gain", 32, false},
      {"mix_3.gain", 127, false},
      {"mix_3.gain2", 0, false},
      {"interpTap_2.offset", 0, false},
      {"interpTap_2.offsetLow", 0, false},
      {"interpTap_2.offset2", 0, false},
      {"interpTap_2.offset2Low", 0, false},
      {"interpTap_2.gain", 0, false},
      {"interpTap_2.gainLow", 0, false},
      {"interpTap_2.gain2", 32, false},
      {"gain_2.gain", 32, false},
      {"mix_4.gain", 127, false},
      {"mix_4.gain2", 0, false},
      {"mix_5.gain", 32, false},
      {"mix_5.gain2", 32, false},
      {"mix_6.gain", 0, false},
      {"mix_6.gain2", 127, false},
      {"dcBlocker_2.gain", 32, false},
      {"dcBlocker_2.gain2", 127, false},
      {"dcBlocker_2.gain2Low", -64, false},
      {"dcBlocker_2.unity", 32, false},
      {"dcBlocker_2.k", -1, false},
      {"dcBlocker_2.kLow", -128, false},
      {"delayWrite_2.gain", 32, false},
      {"inert.cell1", 0, false},
      {"inert.cell2", 0, false},
      {"gainChain_1.gain", 0, false},
      {"gainChain_1.gainLow", 0, false},
      {"gainChain_1.coefficient", 0, false},
      {"gainChain_1.gain2", 32, false},
      {"mix_7.gain", 127, false},
      {"mix_7.gain2", 0, false},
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
      {"mix_8.gain", 127, false},
      {"mix_8.gain2", 0, false},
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
inline constexpr InsertionPosition kSharedPositions[] = {
    {"delayWrite_1.writePosition", 0},    {"interpTap_1.secondTapBase", 1},  {"interpTap_1.secondTapBase2", 0},
    {"interpTap_2.secondTapBase", 1},     {"interpTap_2.secondTapBase2", 0}, {"delayWrite_2.writePosition", 16384},
    {"delayTap_1.tapPosition", 24384},
};

// The delay's procedures, the same in both types: time (the echo and its
// feedback silenced by procedure `muteEcho` while the tap moves, the
// feedback back from parameter 7 at procedure `feedback`, which is the next
// one), feedback and damping (whose right half goes to the inert pair).
consteval auto delayCommands(const insertion_build::Builder& b, int16_t muteEcho, int16_t feedback) {
  using namespace insertion_build;
  return std::array{b.call(muteEcho),
                    b.setPosition("delayTap_1.tapPosition", T(190).plus(16384)),
                    b.callWithCurrent(6, feedback),
                    b.stepCell("gainChain_1.gain2", K(32)),
                    b.stepCell("mix_6.gain", T(214)),
                    b.stepPair("gainChain_1.gain", "gainChain_1.gainLow", T(192)),
                    b.stepPair("inert.cell1", "inert.cell2", T(191))};
}
consteval std::array<ProcedureRange, 3> delayProcedures(uint32_t firstCommand) {
  return {{{firstCommand, 4}, {firstCommand + 4, 1}, {firstCommand + 5, 2}}};
}
consteval auto muteEchoCommands(const insertion_build::Builder& b) {
  using namespace insertion_build;
  return std::array{b.stepCell("gainChain_1.gain2", K(0)), b.stepCell("mix_6.gain", K(0))};
}

InsertionProgramPointer createProgram(InsertionProgramStorage& storage);

}  // namespace gs88::insertion_types::type_0209_Cho_Delay
