// Types 02 06 "EH -> Chorus" and 02 07 "EH -> Flanger", one program: the
// left input excited by an enhancer, joined by the plain right input into
// one modulated delay line read by two taps (a chorus, or a flanger that
// squares its triangle and feeds its first tap back); each tap goes to one
// side. 02 07's unit uses this program, these cells and the procedures they
// share.
#pragma once

#include <array>

#include "synth/sc88pro/insertion/insertion_equaliser_modules.h"
#include "synth/sc88pro/insertion/insertion_modulated_delay_modules.h"
#include "synth/sc88pro/insertion/insertion_type.h"
#include "synth/sc88pro/insertion/insertion_type_builder.h"

namespace gs88::insertion_types::type_0206_EH_Chorus {

extern const InsertionType kType;

class Program final : public InsertionProgram {
 public:
  // The phase runs on at rest; everything else is signal path.
  enum Word {
    dcOutputLeft, integratorLeft, highPassLeft, chainLeft, highPass2Left, integratorRight, integratorLine, phase,
    firstTap, shelfX1, shelfZ1, shelfW1, shelfX2, shelfZ2, shelfW2, heldLeft, kWordCount
  };

  StereoWord processFrame(const InsertionCoefficients& c, InsertionDelayMemory& memory, StereoWord input) override;
  bool atRest(const InsertionDelayMemory& memory, StereoWord input) const override;
  StereoWord processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory& memory) override;
  void clearRestingState() override;
  std::span<const int32_t> stateWords() const override { return m_words; }

 private:
  std::array<int32_t, kWordCount> m_words{};
};
static_assert(Program::kWordCount == 16);

// The 107 cells in the order the program reads them. The chorus sweeps
// with two plain triangles half a cycle apart (linear 32, square 0, offset
// 64), the flanger with one squared triangle on both taps (linear 0,
// square 32, offset 0); `feedback` is mix_3.gain, fixed at 0 in the chorus.
constexpr std::array<InsertionCell, 107> cellsWithSweep(int8_t linear, int8_t square, int8_t offset, int8_t feedback) {
  return {{
      {"wrapper.levelRight", 127, false},
      {"wrapper.inputFadeRight", 0, false},
      {"wrapper.outputGainRight", -128, false},
      {"wrapper.inputGainRight", 16, false},
      {"wrapper.roundingOffsetRight", 32, false},
      {"wrapper.outputFadeRight", 0, false},
      {"gain_1.gain", 127, false},
      {"dcBlocker_1.gain", 32, false},
      {"dcBlocker_1.gain2", 127, false},
      {"dcBlocker_1.gain2Low", -64, false},
      {"dcBlocker_1.unity", 32, false},
      {"dcBlocker_1.k", -1, false},
      {"dcBlocker_1.kLow", -128, false},
      {"iir1_1.b0", 73, false},
      {"iir1_1.b1", -73, false},
      {"iir1_1.a1", 18, false},
      {"gainChain_1.gain", 0, false},
      {"gainChain_1.gain2", -128, false},
      {"gainChain_1.gain3", -128, false},
      {"gainChain_1.gain4", 16, false},
      {"iir1_2.b0", 67, false},
      {"iir1_2.b1", -67, false},
      {"iir1_2.a1", 6, false},
      {"mix_1.gain", 32, false},
      {"mix_1.gain2", 0, false},
      {"gain_2.gain", 127, false},
      {"dcBlocker_2.gain", 32, false},
      {"dcBlocker_2.gain2", 127, false},
      {"dcBlocker_2.gain2Low", -64, false},
      {"dcBlocker_2.unity", 32, false},
      {"dcBlocker_2.k", -1, false},
      {"dcBlocker_2.kLow", -128, false},
      {"inert.cell1", 0, false},
      {"inert.cell2", 0, false},
      {"gain_3.gain", 32, false},
      {"mix_2.gain", 32, false},
      {"mix_2.gain2", 32, false},
      {"mix_3.gain", feedback, false},
      {"mix_3.gain2", 127, false},
      {"dcBlocker_3.gain", 32, false},
      {"dcBlocker_3.gain2", 127, false},
      {"dcBlocker_3.gain2Low", -64, false},
      {"dcBlocker_3.unity", 32, false},
      {"dcBlocker_3.k", -1, false},
      {"dcBlocker_3.kLow", -128, false},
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
      {"gain_4.gain", 32, false},
      {"mix_4.gain", 127, false},
      {"mix_4.gain2", 0, false},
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
      {"interpTap_2.offset", 0, false},
      {"interpTap_2.offsetLow", 0, false},
      {"interpTap_2.offset2", 0, false},
      {"interpTap_2.offset2Low", 0, false},
      {"interpTap_2.gain", 0, false},
      {"interpTap_2.gainLow", 0, false},
      {"interpTap_2.gain2", 32, false},
      {"gain_5.gain", 32, false},
      {"mix_5.gain", 127, false},
      {"mix_5.gain2", 0, false},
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
    {"delayWrite_1.writePosition", 0}, {"interpTap_1.secondTapBase", 1}, {"interpTap_1.secondTapBase2", 0},
    {"interpTap_2.secondTapBase", 1},  {"interpTap_2.secondTapBase2", 0},
};

// The procedures both types share, in their order: sensitivity and
// enhancer mix (the right channel has no enhancer, so its half of each goes
// to the inert pair), then balance (of the two output mixes), low EQ, high
// EQ and level, the last at procedure `level`. 02 08 ends the same way.
consteval auto enhancerCommands(const insertion_build::Builder& b) {
  using namespace insertion_build;
  return std::array{b.stepCell("gainChain_1.gain", T(58)), b.stepCell("inert.cell1", T(58)),
                    b.stepCell("mix_1.gain2", T(217)), b.stepCell("inert.cell2", T(217))};
}
consteval auto outputCommands(const insertion_build::Builder& b, std::string_view leftMix, std::string_view rightMix,
                              int16_t level) {
  using namespace insertion_build;
  constexpr std::array<std::string_view, 2> kPairs = {"shelfPair_1", "shelfPair_2"};
  const EqualiserProcedures eq{b};
  return join(ModulatedDelayProcedures{b}.balance(leftMix, rightMix), eq.section(kPairs, false, 198, 202, 194),
              eq.levelToZero(), eq.section(kPairs, true, 200, 204, 196), one(b.callWithCurrent(19, level)),
              eq.level());
}
// Their ranges: the enhancer's two from command 0, the output's four from
// `firstCommand`.
inline constexpr std::array<ProcedureRange, 2> kEnhancerProcedures = {{{0, 2}, {2, 2}}};
consteval std::array<ProcedureRange, 4> outputProcedures(uint32_t firstCommand) {
  return {{{firstCommand, 4}, {firstCommand + 4, 6}, {firstCommand + 10, 9}, {firstCommand + 19, 2}}};
}

InsertionProgramPointer createProgram(InsertionProgramStorage& storage);

}  // namespace gs88::insertion_types::type_0206_EH_Chorus
