// Type 01 21 "Auto Wah": the mono sum through a resonant filter swept by an
// lfo and by the envelope of the input, then a shelving pair and the
// balance of the two outputs.
#pragma once

#include <array>

#include "synth/sc88pro/insertion/insertion_type.h"

namespace gs88::insertion_types::type_0121_Auto_Wah {

extern const InsertionType kType;

class Program final : public InsertionProgram {
 public:
  // The envelope, the lfo phase and the sweep run on at rest; the rest is
  // the signal path.
  enum Word {
    previousInput, phase, firstOutput, secondOutput, envelope, sweep, s1, s2, shelfX, shelfZ, shelfW, pendingRight,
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

}  // namespace gs88::insertion_types::type_0121_Auto_Wah
