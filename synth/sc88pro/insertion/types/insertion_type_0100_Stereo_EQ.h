// Type 01 00 "Stereo-EQ": per channel a gain, a low and high shelving pair
// and two peaking bands, each band an svf2 section mixed back into its
// input with coefficients and scales from table 224.
#pragma once

#include <array>

#include "synth/sc88pro/insertion/insertion_resolved_blocks.h"
#include "synth/sc88pro/insertion/insertion_type.h"

namespace gs88::insertion_types::type_0100_Stereo_EQ {

extern const InsertionType kType;

class Program final : public InsertionProgram {
 public:
  enum Word {
    shelfXLeft, shelfZLeft, shelfWLeft, band1S1Left, band1S2Left, band1OutputLeft, band2S1Left, band2S2Left,
    shelfXRight, shelfZRight, shelfWRight, band1S1Right, band1S2Right, band1OutputRight, band2S1Right, band2S2Right,
    pendingRight, pendingLeft, kWordCount
  };
  // One channel's multipliers, looked up again only when a cell changes.
  struct ResolvedChannel {
    insertion::ResolvedWrapperChannel wrapper;
    insertion::ResolvedGain inputGain;
    insertion::ResolvedShelfPair shelf;
    insertion::ResolvedEqualiserBand band1, band2;
    insertion::ResolvedGain outputGain;
  };
  static constexpr size_t kCellCount = 84;

  StereoWord processFrame(const InsertionCoefficients& c, InsertionDelayMemory& memory, StereoWord input) override;
  bool atRest(const InsertionDelayMemory& memory, StereoWord input) const override;
  StereoWord processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory& memory) override;
  void clearRestingState() override;
  std::span<const int32_t> stateWords() const override { return m_words; }

 private:
  void resolve(const InsertionCoefficients& c);

  std::array<int32_t, kWordCount> m_words{};
  insertion::ResolvedCellsGuard<kCellCount> m_resolvedCells;
  ResolvedChannel m_left{}, m_right{};
};

InsertionProgramPointer createProgram(InsertionProgramStorage& storage);

}  // namespace gs88::insertion_types::type_0100_Stereo_EQ
