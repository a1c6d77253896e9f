// Type 11 04 "OD / Rotary": an overdrive with its speaker simulation on
// the left input and a rotary speaker on the right input, each placed into
// both outputs.
#pragma once

#include <array>

#include "synth/sc88pro/insertion/insertion_drive_modules.h"
#include "synth/sc88pro/insertion/insertion_rotary_modules.h"
#include "synth/sc88pro/insertion/insertion_type.h"

namespace gs88::insertion_types::type_1104_OD_Rotary {

extern const InsertionType kType;

class Program final : public InsertionProgram {
 public:
  static constexpr size_t kPathWords = insertion::DriveStage::kWords + insertion::Amplifier::kWords;
  // The rotor speeds and phases move on at rest; everything else is signal
  // path.
  enum Word {
    overdrive,
    crossover = overdrive + kPathWords,
    trebleSpeed = crossover + insertion::RotaryCrossover::kWords,
    treblePhase,
    bassSpeed,
    bassPhase,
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
static_assert(Program::kWordCount == 58);

InsertionProgramPointer createProgram(InsertionProgramStorage& storage);

}  // namespace gs88::insertion_types::type_1104_OD_Rotary
