// Types 01 10 "Overdrive" and 01 11 "Distortion", one program: the mono sum
// through the drive stage and the amplifier simulation, then a shelving
// pair and the balance of the two outputs. The two types differ only in
// their fixed cells, defaults and one table; 01 11's unit uses this
// program.
#pragma once

#include <array>

#include "synth/sc88pro/insertion/insertion_drive_modules.h"
#include "synth/sc88pro/insertion/insertion_type.h"

namespace gs88::insertion_types::type_0110_Overdrive {

extern const InsertionType kType;

class Program final : public InsertionProgram {
 public:
  enum Word {
    drive, amplifier = drive + insertion::DriveStage::kWords, shelfX = amplifier + insertion::Amplifier::kWords, shelfZ,
    shelfW, pendingRight, pendingLeft, kWordCount
  };

  StereoWord processFrame(const InsertionCoefficients& c, InsertionDelayMemory& memory, StereoWord input) override;
  bool atRest(const InsertionDelayMemory& memory, StereoWord input) const override;
  StereoWord processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory& memory) override;
  void clearRestingState() override;
  std::span<const int32_t> stateWords() const override { return m_words; }

 private:
  std::array<int32_t, kWordCount> m_words{};
};
static_assert(Program::kWordCount == 51);

InsertionProgramPointer createProgram(InsertionProgramStorage& storage);

}  // namespace gs88::insertion_types::type_0110_Overdrive
