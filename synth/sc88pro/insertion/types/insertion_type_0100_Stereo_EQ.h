// Type 01 00 "Stereo-EQ": per channel a gain, a low and high shelving pair
// and two peaking bands, each band an svf2 section mixed back into its
// input with coefficients and scales from table 224.
#pragma once

#include <array>

#include "synth/sc88pro/insertion/insertion_type.h"

namespace gs88::insertion_types::type_0100_Stereo_EQ {

extern const InsertionType kType;

class Program final : public InsertionProgram {
 public:
  enum Word {
    shelfXLeft, shelfZLeft, shelfWLeft, band1S1Left, band1S2Left, band1OutputLeft, band2S1Left, band2S2Left,
    shelfXRight, shelfZRight, shelfWRight, band1S1Right, band1S2Right, band1OutputRight, band2S1Right, band2S2Right,
    pendingRight, pendingLeft, kWordCount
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

}  // namespace gs88::insertion_types::type_0100_Stereo_EQ
