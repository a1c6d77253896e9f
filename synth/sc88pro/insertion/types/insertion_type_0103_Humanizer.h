// Type 01 03 "Humanizer": a mono distortion followed by two banks of vowel
// formant filters; a control signal glides between the banks so that a new
// vowel, loaded into the silent bank, fades in.
#pragma once

#include <array>

#include "synth/sc88pro/insertion/insertion_type.h"

namespace gs88::insertion_types::type_0103_Humanizer {

extern const InsertionType kType;

class Program final : public InsertionProgram {
 public:
  enum Word {
    integrator, previousFormantInput, formantS1, formantS2 = formantS1 + 4, glide = formantS2 + 4, shelfX, shelfZ,
    shelfW, pendingRight, pendingLeft, kWordCount
  };

  StereoWord processFrame(const InsertionCoefficients& c, InsertionDelayMemory& memory, StereoWord input) override;
  bool atRest(const InsertionDelayMemory& memory, StereoWord input) const override;
  StereoWord processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory& memory) override;
  void clearRestingState() override;
  std::span<const int32_t> stateWords() const override { return m_words; }

 private:
  std::array<int32_t, kWordCount> m_words{};
};

InsertionProgramPointer createProgram(InsertionProgramStorage& storage);

}  // namespace gs88::insertion_types::type_0103_Humanizer
