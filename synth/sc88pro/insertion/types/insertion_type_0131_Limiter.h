// Type 01 31 "Limiter": a mono look-ahead limiter. The envelope of the
// undelayed signal passes a three-segment gain curve and is applied to the
// signal 120 frames later, then mixed with the dry signal, equalised and
// spread to both sides.
#pragma once

#include <array>

#include "synth/sc88pro/insertion/insertion_type.h"

namespace gs88::insertion_types::type_0131_Limiter {

extern const InsertionType kType;

class Program final : public InsertionProgram {
 public:
  enum Word { integrator, envelope, smoothedGain, shelfX1, shelfZ1, shelfW1, pendingRight, pendingLeft, kWordCount };

  StereoWord processFrame(const InsertionCoefficients& c, InsertionDelayMemory& memory, StereoWord input) override;
  bool atRest(const InsertionDelayMemory& memory, StereoWord input) const override;
  StereoWord processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory& memory) override;
  void clearRestingState() override;
  std::span<const int32_t> stateWords() const override { return m_words; }

 private:
  std::array<int32_t, kWordCount> m_words{};
};
static_assert(Program::kWordCount == 8);

InsertionProgramPointer createProgram(InsertionProgramStorage& storage);

}  // namespace gs88::insertion_types::type_0131_Limiter
