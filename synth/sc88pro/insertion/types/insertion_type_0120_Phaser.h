// Type 01 20 "Phaser": per channel a chain of four swept all-pass sections
// with feedback, mixed with the dry input; one lfo sweeps both chains.
#pragma once

#include <array>

#include "synth/sc88pro/insertion/insertion_type.h"

namespace gs88::insertion_types::type_0120_Phaser {

extern const InsertionType kType;

class Program final : public InsertionProgram {
 public:
  enum Word {
    integratorLeft, integratorRight, phase, chainLeft, chainRight = chainLeft + 10, mixLeft = chainRight + 10,
    shelfZLeft, shelfWLeft, mixRight, shelfZRight, shelfWRight, pendingLeft, kWordCount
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

}  // namespace gs88::insertion_types::type_0120_Phaser
