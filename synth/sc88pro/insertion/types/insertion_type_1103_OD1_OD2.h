// Type 11 03 "OD1 / OD2": two drive-and-amplifier paths side by side, the
// left input through the first and the right input through the second,
// each panned onto both outputs.
#pragma once

#include <array>

#include "synth/sc88pro/insertion/insertion_drive_modules.h"
#include "synth/sc88pro/insertion/insertion_type.h"

namespace gs88::insertion_types::type_1103_OD1_OD2 {

extern const InsertionType kType;

class Program final : public InsertionProgram {
 public:
  static constexpr size_t kPathWords = insertion::DriveStage::kWords + insertion::Amplifier::kWords;
  enum Word { path1, path2 = path1 + kPathWords, pendingRight = path2 + kPathWords, pendingLeft, kWordCount };

  StereoWord processFrame(const InsertionCoefficients& c, InsertionDelayMemory& memory, StereoWord input) override;
  bool atRest(const InsertionDelayMemory& memory, StereoWord input) const override;
  StereoWord processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory& memory) override;
  void clearRestingState() override;
  std::span<const int32_t> stateWords() const override { return m_words; }

 private:
  std::array<int32_t, kWordCount> m_words{};
};
static_assert(Program::kWordCount == 94);

InsertionProgramPointer createProgram(InsertionProgramStorage& storage);

}  // namespace gs88::insertion_types::type_1103_OD1_OD2
