// Type 01 00 "Stereo-EQ": per channel a gain, a low and high shelving pair
// and two peaking bands, each band an svf2 section mixed back into its
// input with coefficients and scales from table 224.
#pragma once

#include <array>

#include "synth/sc88pro/insertion/insertion_lane_blocks.h"
#include "synth/sc88pro/insertion/insertion_resolved_blocks.h"
#include "synth/sc88pro/insertion/insertion_type.h"

namespace gs88::insertion_types::type_0100_Stereo_EQ {

extern const InsertionType kType;

class Program final : public InsertionProgram {
 public:
  // Each word of the chain beside its other channel's, so that the two
  // channels load and store as one pair.
  enum Word {
    shelfXLeft, shelfXRight, shelfZLeft, shelfZRight, shelfWLeft, shelfWRight, band1S1Left, band1S1Right,
    band1S2Left, band1S2Right, band1OutputLeft, band1OutputRight, band2S1Left, band2S1Right, band2S2Left,
    band2S2Right, pendingRight, pendingLeft, kWordCount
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
  // Whether the two channels' chains run side by side in vector lanes where
  // the processor can (the default) or one after the other: the same words.
  void allowLanes(bool allow);

 private:
  void resolve(const InsertionCoefficients& c);

  std::array<int32_t, kWordCount> m_words{};
  insertion::ResolvedCellsGuard<kCellCount> m_resolvedCells;
  ResolvedChannel m_left{}, m_right{};
#if defined(GS88_INSERTION_LANES)
  // The chain from the shelving pair to the output gain, both channels at
  // once; the wrapper and input gains stay one channel at a time.
  struct LaneChannels {
    insertion::LaneShelfPair shelf;
    insertion::LaneEqualiserBand band1, band2;
    insertion::LaneGain outputGain;
  };
  GS88_LANES_ENTRY StereoWord processFrameInLanes(const InsertionCoefficients& c, StereoWord input);

  LaneChannels m_lanes{};
  bool m_inLanes = insertion::lanesAvailable();
#endif
};

InsertionProgramPointer createProgram(InsertionProgramStorage& storage);

}  // namespace gs88::insertion_types::type_0100_Stereo_EQ
