// Type 01 30 "Compressor": a mono look-ahead compressor. The gain comes
// from the undelayed signal and is applied to the signal 32 frames later,
// then made up, mixed with the dry signal, equalised and spread to both
// sides.
#pragma once

#include <array>

#include "synth/sc88pro/insertion/insertion_type.h"

namespace gs88::insertion_types::type_0130_Compressor {

extern const InsertionType kType;

class Program final : public InsertionProgram {
 public:
  enum Word { integrator, envelope, smoothedGain, madeUpPrevious, shelfX1, shelfZ1, shelfW1, pendingRight, pendingLeft, kWordCount };

  StereoWord processFrame(const InsertionCoefficients& c, InsertionDelayMemory& memory, StereoWord input) override;
  bool atRest(const InsertionDelayMemory& memory, StereoWord input) const override;
  StereoWord processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory& memory) override;
  void clearRestingState() override;
  std::span<const int32_t> stateWords() const override { return m_words; }

 private:
  std::array<int32_t, kWordCount> m_words{};
};
static_assert(Program::kWordCount == 9);

InsertionProgramPointer createProgram(InsertionProgramStorage& storage);

}  // namespace gs88::insertion_types::type_0130_Compressor
