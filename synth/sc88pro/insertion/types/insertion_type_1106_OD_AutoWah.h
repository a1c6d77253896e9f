// Type 11 06 "OD / AutoWah": an overdrive with its speaker simulation on
// the left input and an auto-wah on the right input, each placed into
// both outputs.
#pragma once

#include <array>

#include "synth/sc88pro/insertion/insertion_drive_modules.h"
#include "synth/sc88pro/insertion/insertion_type.h"

namespace gs88::insertion_types::type_1106_OD_AutoWah {

extern const InsertionType kType;

class Program final : public InsertionProgram {
 public:
  static constexpr size_t kPathWords = insertion::DriveStage::kWords + insertion::Amplifier::kWords;
  // The wah's lfo phase, envelope and smoothed control move on at rest;
  // everything else is signal path.
  enum Word {
    overdrive,
    previousInput = overdrive + kPathWords,
    wahPhase,
    firstOutput,
    secondOutput,
    envelope,
    sweep,
    bandPass,
    lowPass,
    pendingRight,
    pendingLeft,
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

InsertionProgramPointer createProgram(InsertionProgramStorage& storage);

}  // namespace gs88::insertion_types::type_1106_OD_AutoWah
