// Type 01 02 "Enhancer": a high-frequency exciter per channel. The dc-blocked
// input passes a high-pass, a gain chain and a second high-pass, is mixed
// back into itself and leaves through a shelving pair.
#pragma once

#include <array>

#include "synth/sc88pro/insertion/insertion_type.h"

namespace gs88::insertion_types::type_0102_Enhancer {

extern const InsertionType kType;

class Program final : public InsertionProgram {
 public:
  // Per channel: the exciter's five words, then the shelving pair's; the
  // right pair's last output is the right latch.
  enum Word {
    dcOutputLeft, integratorLeft, highPassLeft, chainLeft, highPass2Left, mixLeft, shelfZLeft, shelfWLeft,
    dcOutputRight, integratorRight, highPassRight, chainRight, highPass2Right, mixRight, shelfZRight, shelfWRight,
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

InsertionProgramPointer createProgram(InsertionProgramStorage& storage);

}  // namespace gs88::insertion_types::type_0102_Enhancer
