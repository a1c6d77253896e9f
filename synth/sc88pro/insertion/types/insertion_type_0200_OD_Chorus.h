// Types 02 00 "OD -> Chorus", 02 01 "OD -> Flanger", 02 03 "DS -> Chorus"
// and 02 04 "DS -> Flanger", one program: the drive-series front end feeds
// one delay line read back by two swept, interpolated taps, the first for
// the left output (and fed back), the second for the right. The chorus
// sweeps the taps with the triangle half a period apart and feeds nothing
// back; the flanger sweeps them in phase with the squared triangle and
// feeds the first tap back. The other three units use this program, these
// cells and these procedures.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "synth/sc88pro/insertion/insertion_type.h"
#include "synth/sc88pro/insertion/types/insertion_drive_series.h"

namespace gs88::insertion_types::type_0200_OD_Chorus {

extern const InsertionType kType;

class Program final : public InsertionProgram {
 public:
  // The lfo phase runs on at rest; everything else is signal path.
  enum Word : size_t {
    frontEnd,
    dcMemory2 = frontEnd + insertion::DriveSeriesFrontEnd::kWords,
    lfoPhase,
    tapOutput,
    leftMix,
    leftShelf1,
    leftShelf2,
    rightMix,
    rightShelf1,
    rightShelf2,
    previousLeftInput,
    kWordCount
  };

  StereoWord processFrame(const InsertionCoefficients& c, InsertionDelayMemory& memory, StereoWord input) override;
  bool atRest(const InsertionDelayMemory& memory, StereoWord input) const override;
  StereoWord processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory& memory) override;
  void clearRestingState() override;
  std::span<const int32_t> stateWords() const override { return m_words; }

 private:
  std::array<int32_t, kWordCount> m_words{};
};
static_assert(Program::kWordCount == 56);

enum class Sweep : uint8_t { chorus, flanger };

// The 164 cells in the order the program reads them. The wet gains start
// at 0 and the dry ones open until the load's parameter pass writes them.
constexpr std::array<InsertionCell, 164> cellsFor(insertion_build::DriveKind kind, Sweep sweep) {
  const bool chorus = sweep == Sweep::chorus;
  const int8_t linear = chorus ? 32 : 0, square = chorus ? 0 : 32;
  const std::array<InsertionCell, 42> modulation = {{
      {"mix_3.gain", 64, false},
      {"mix_3.gain2", 64, false},
      {"mix_4.gain", 0, false},
      {"mix_4.gain2", 127, false},
      {"dcBlocker_2.gain", 32, false},
      {"dcBlocker_2.gain2", 127, false},
      {"dcBlocker_2.gain2Low", -64, false},
      {"dcBlocker_2.unity", 32, false},
      {"dcBlocker_2.k", -1, false},
      {"dcBlocker_2.kLow", -128, false},
      {"delayWrite_1.gain", 32, false},
      {"lfo_1.unity", 32, false},
      {"lfo_1.rate", 0, false},
      {"lfo_1.rateLow", 0, false},
      {"lfo_1.gain", -128, false},
      {"lfo_1.gain2", linear, false},
      {"lfo_1.gain3", square, false},
      {"lfo_1.gain4", 32, false},
      // Half the 24-bit phase range: the chorus taps move against each other.
      {"lfo_1.offset", int8_t(chorus ? 64 : 0), false},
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
      {"interpTap_2.offset", 0, false},
      {"interpTap_2.offsetLow", 0, false},
      {"interpTap_2.offset2", 0, false},
      {"interpTap_2.offset2Low", 0, false},
      {"interpTap_2.gain", 0, false},
      {"interpTap_2.gainLow", 0, false},
      {"interpTap_2.gain2", 32, false},
      {"gain_6.gain", 0, false},
      {"gain_7.gain", 0, false},
      {"mix_5.gain", 127, false},
      {"mix_5.gain2", 0, false},
      {"mix_6.gain", 127, false},
      {"mix_6.gain2", 0, false},
  }};
  return insertion_build::joinCells(insertion_build::driveSeriesHeadCells(kind), modulation,
                                    insertion_build::kDriveSeriesTailCells);
}
inline constexpr InsertionPosition kPositions[] = {
    {"delayWrite_1.writePosition", 0}, {"interpTap_1.secondTapBase", 1}, {"interpTap_1.secondTapBase2", 0},
    {"interpTap_2.secondTapBase", 1},  {"interpTap_2.secondTapBase2", 0},
};

// The procedures between the drive-series front and closing ones. The taps
// move only while both wet gains (and the flanger's feedback) are down.
enum ModulationProcedure : int16_t { preDelay = 6, mute = 7 };
inline constexpr int16_t kFeedbackRegister = 8;  // parameter 9, the flanger's feedback

consteval std::array<ProcedureCommand, 15> chorusCommands(const insertion_build::Builder& b) {
  using namespace insertion_build;
  const ModulatedDelayProcedures mod{b};
  const std::array<std::string_view, 2> wet = {"gain_6.gain", "gain_7.gain"};
  return join(one(b.call(mute)),
              std::array{b.stepPairOf("interpTap_1", "offset", T(212)), b.stepPairOf("interpTap_1", "offset2", T(212)),
                         b.stepPairOf("interpTap_2", "offset", T(212)), b.stepPairOf("interpTap_2", "offset2", T(212))},
              mod.unmute(wet), mod.mute(wet), one(b.stepPair("lfo_1.rate", "lfo_1.rateLow", T(183))),
              one(b.call(mute)), mod.depth("interpTap_1", "interpTap_2", true), mod.unmute(wet));
}
inline constexpr std::array<uint32_t, 4> kChorusCounts = {7, 2, 1, 5};

consteval std::array<ProcedureCommand, 19> flangerCommands(const insertion_build::Builder& b) {
  using namespace insertion_build;
  constexpr int16_t kFeedback = 8;  // the flanger's procedure of parameter 9
  const ModulatedDelayProcedures mod{b};
  const std::array<std::string_view, 2> wet = {"gain_6.gain", "gain_7.gain"};
  return join(one(b.call(mute)),
              std::array{b.stepPairOf("interpTap_1", "offset", T(212)), b.stepPairOf("interpTap_1", "offset2", T(212)),
                         b.stepPairOf("interpTap_2", "offset", T(212)), b.stepPairOf("interpTap_2", "offset2", T(212)),
                         b.callWithCurrent(kFeedbackRegister, kFeedback)},
              mod.unmute(wet), mod.mute(std::array<std::string_view, 3>{"gain_6.gain", "gain_7.gain", "mix_4.gain"}),
              one(b.stepCell("mix_4.gain", T(214))), one(b.stepPair("lfo_1.rate", "lfo_1.rateLow", T(183))),
              one(b.call(mute)), mod.depth("interpTap_1", "interpTap_2", true),
              one(b.callWithCurrent(kFeedbackRegister, kFeedback)), mod.unmute(wet));
}
inline constexpr std::array<uint32_t, 5> kFlangerCounts = {8, 3, 1, 1, 6};

// The parameters, by the defaults that differ between the four types.
struct Defaults {
  uint8_t preDelay, rate, depth, feedback, balance, level;
};
constexpr std::array<InsertionParameterDef, 20> parametersFor(Sweep sweep, const Defaults& d) {
  using namespace insertion_build;
  const bool flanger = sweep == Sweep::flanger;
  const int16_t shift = flanger ? 1 : 0;  // the feedback procedure sits after the mute
  std::array<InsertionParameterDef, 20> p{};
  p[0] = parameter(0, 127, 48, drive);
  p[1] = parameter(0, 127, 64, pan);
  p[2] = parameter(0, 3, 1, amplifierType);
  p[3] = parameter(0, 1, 0, amplifierSwitch);
  p[5] = parameter(0, 127, d.preDelay, preDelay);
  p[6] = parameter(0, 127, d.rate, int16_t(8 + shift));
  p[7] = parameter(0, 127, d.depth, int16_t(9 + shift));
  if (flanger) p[8] = parameter(0, 127, d.feedback, 8);
  p[9] = parameter(0, 127, d.balance, int16_t(10 + shift));
  p[16] = parameter(0, 127, 64, int16_t(11 + shift));
  p[17] = parameter(0, 127, 64, int16_t(12 + shift));
  p[19] = parameter(0, 127, d.level, int16_t(13 + shift));
  return p;
}

InsertionProgramPointer createProgram(InsertionProgramStorage& storage);

}  // namespace gs88::insertion_types::type_0200_OD_Chorus
