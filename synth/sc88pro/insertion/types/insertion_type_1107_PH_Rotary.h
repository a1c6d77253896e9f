// Type 11 07 "PH / Rotary": a phaser on the left input and a rotary
// speaker on the right, each panned into both outputs with its own level.
#pragma once

#include <array>

#include "synth/sc88pro/insertion/insertion_type.h"

namespace gs88::insertion_types::type_1107_PH_Rotary {

extern const InsertionType kType;

class Program final : public InsertionProgram {
 public:
  enum Word {
    crossover,  // six words: the rotary input's dc blocker and split
    trebleSpeed = crossover + 6,
    treblePhase,
    bassSpeed,
    bassPhase,
    phaser,  // the phaser half's twelve words, its lfo phase second
    phaserPhase = phaser + 1,
    pendingRight = phaser + 12,
    pendingLeft,
    kWordCount
  };

  StereoWord processFrame(const InsertionCoefficients& c, InsertionDelayMemory& memory, StereoWord input) override;
  bool atRest(const InsertionDelayMemory& memory, StereoWord input) const override;
  StereoWord processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory& memory) override;
  void clearRestingState() override;
  std::span<const int32_t> stateWords() const override { return m_words; }

 private:
  std::array<int32_t, kWordCount> m_words{};
};
static_assert(Program::kWordCount == 24);

InsertionProgramPointer createProgram(InsertionProgramStorage& storage);

}  // namespace gs88::insertion_types::type_1107_PH_Rotary
