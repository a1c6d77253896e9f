// Type 01 22 "Rotary": a speaker with a treble horn and a bass rotor. The
// mono sum is split into a treble and a bass delay line; two horns half a
// turn apart and one bass tap read them at the rotors' gliding speeds.
#pragma once

#include <array>

#include "synth/sc88pro/insertion/insertion_type.h"

namespace gs88::insertion_types::type_0122_Rotary {

extern const InsertionType kType;

class Program final : public InsertionProgram {
 public:
  // The rotors' speeds and phases run on at rest; the crossover, the pairs
  // and the latches are signal path.
  enum Word {
    crossover, trebleSpeed = crossover + 6, treblePhase, bassSpeed, bassPhase, shelfX1, shelfZ1, shelfW1, shelfX2,
    shelfZ2, shelfW2, pendingRight, pendingLeft, kWordCount
  };

  StereoWord processFrame(const InsertionCoefficients& c, InsertionDelayMemory& memory, StereoWord input) override;
  bool atRest(const InsertionDelayMemory& memory, StereoWord input) const override;
  StereoWord processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory& memory) override;
  void clearRestingState() override;
  std::span<const int32_t> stateWords() const override { return m_words; }

 private:
  std::array<int32_t, kWordCount> m_words{};
};
static_assert(Program::kWordCount == 18);

InsertionProgramPointer createProgram(InsertionProgramStorage& storage);

}  // namespace gs88::insertion_types::type_0122_Rotary
