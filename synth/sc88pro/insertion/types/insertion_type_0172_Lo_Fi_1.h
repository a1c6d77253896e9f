// Type 01 72 "Lo-Fi 1": the mono sum through a level normaliser that looks
// 32 frames ahead, a pre-filter, a requantiser that throws away low-order
// bits, a sample-and-hold that lowers the rate and a post-filter, then a
// balance against the direct signal, a pan and a shelving pair per side.
#pragma once

#include <array>

#include "synth/sc88pro/insertion/insertion_type.h"

namespace gs88::insertion_types::type_0172_Lo_Fi_1 {

extern const InsertionType kType;

class Program final : public InsertionProgram {
 public:
  enum Word {
    dcMemory1, levelGain, smoothedGain, preOutput, blendOutput, preFilterOutput, gain3Output, iir3Output, gain4Output,
    svf1Band, svf1Low, dcMemory2, heldSample, holdCountdown, gain6Output, fir2Output, iir4Output, gain7Output,
    iir5Output, gain8Output, svf2Band, svf2Low, leftMix, leftShelf1, leftShelf2, rightMix, rightShelf1, rightShelf2,
    previousLeftInput, kWordCount
  };

  StereoWord processFrame(const InsertionCoefficients& c, InsertionDelayMemory& memory, StereoWord input) override;
  bool atRest(const InsertionDelayMemory& memory, StereoWord input) const override;
  StereoWord processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory& memory) override;
  void clearRestingState() override;
  std::span<const int32_t> stateWords() const override { return m_words; }

 private:
  StereoWord frame(const InsertionCoefficients& c, InsertionDelayMemory& memory, StereoWord input, bool resting);

  std::array<int32_t, kWordCount> m_words{};
};
static_assert(Program::kWordCount == 29);

InsertionProgramPointer createProgram(InsertionProgramStorage& storage);

}  // namespace gs88::insertion_types::type_0172_Lo_Fi_1
