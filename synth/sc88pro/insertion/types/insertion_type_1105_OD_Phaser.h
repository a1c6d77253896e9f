// Type 11 05 "OD / Phaser": a drive-and-amplifier path on the left input
// and a phaser chain on the right input, each panned onto both outputs.
#pragma once

#include <array>

#include "synth/sc88pro/insertion/insertion_drive_modules.h"
#include "synth/sc88pro/insertion/insertion_phaser_modules.h"
#include "synth/sc88pro/insertion/insertion_type.h"

namespace gs88::insertion_types::type_1105_OD_Phaser {

extern const InsertionType kType;

class Program final : public InsertionProgram {
 public:
  static constexpr size_t kPathWords = insertion::DriveStage::kWords + insertion::Amplifier::kWords;
  // The phase runs on at rest; everything else is signal path.
  enum Word {
    path1, integrator = path1 + kPathWords, phase, chain, pendingRight = chain + insertion::PhaserChain::kWords,
    pendingLeft, kWordCount
  };

  StereoWord processFrame(const InsertionCoefficients& c, InsertionDelayMemory& memory, StereoWord input) override;
  bool atRest(const InsertionDelayMemory& memory, StereoWord input) const override;
  StereoWord processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory& memory) override;
  void clearRestingState() override;
  std::span<const int32_t> stateWords() const override { return m_words; }

 private:
  std::array<int32_t, kWordCount> m_words{};
};
static_assert(Program::kWordCount == 60);

InsertionProgramPointer createProgram(InsertionProgramStorage& storage);

}  // namespace gs88::insertion_types::type_1105_OD_Phaser
