// Type 00 00 "Thru": the wrapper alone, both channels delayed by one frame.
// It is the type at power-on and after a GS reset, and the fallback of every
// request no type matches; its parameters cannot be set from outside.
#pragma once

#include <array>

#include "synth/sc88pro/insertion/insertion_type.h"

namespace gs88::insertion_types::type_0000_Thru {

extern const InsertionType kType;

class Program final : public InsertionProgram {
 public:
  enum Word { pendingRight, pendingLeft, kWordCount };

  StereoWord processFrame(const InsertionCoefficients& c, InsertionDelayMemory& memory, StereoWord input) override;
  bool atRest(const InsertionDelayMemory& memory, StereoWord input) const override;
  StereoWord processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory& memory) override;
  void clearRestingState() override;
  std::span<const int32_t> stateWords() const override { return m_words; }

 private:
  std::array<int32_t, kWordCount> m_words{};
};

InsertionProgramPointer createProgram(InsertionProgramStorage& storage);

}  // namespace gs88::insertion_types::type_0000_Thru
