// Type 01 01 "Spectrum": eight fixed bands with adjustable gains, in
// series on a mono sum of both inputs; each band an svf2 section mixed into
// its input with coefficients and scales from table 224.
#pragma once

#include <array>

#include "synth/sc88pro/insertion/insertion_resolved_blocks.h"
#include "synth/sc88pro/insertion/insertion_type.h"

namespace gs88::insertion_types::type_0101_Spectrum {

extern const InsertionType kType;

class Program final : public InsertionProgram {
 public:
  // bandInput n: band n's input of the previous frame (the stored output of
  // the mix before it); then each band's two integrators.
  enum Word {
    bandInput1, bandInput8 = bandInput1 + 7, integrators, pendingRight = integrators + 16, pendingLeft, kWordCount
  };
  static constexpr size_t kCellCount = 104;

  StereoWord processFrame(const InsertionCoefficients& c, InsertionDelayMemory& memory, StereoWord input) override;
  bool atRest(const InsertionDelayMemory& memory, StereoWord input) const override;
  StereoWord processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory& memory) override;
  void clearRestingState() override;
  std::span<const int32_t> stateWords() const override { return m_words; }

 private:
  // The multipliers, looked up again only when a cell changes.
  struct Resolved {
    insertion::ResolvedWrapperChannel left, right;
    insertion::ResolvedGain sumLeft, sumRight, gain1, gain2;
    std::array<insertion::ResolvedEqualiserBand, 8> bands;
  };
  void resolve(const InsertionCoefficients& c);

  std::array<int32_t, kWordCount> m_words{};
  insertion::ResolvedCellsGuard<kCellCount> m_resolvedCells;
  Resolved m_resolved{};
};

InsertionProgramPointer createProgram(InsertionProgramStorage& storage);

}  // namespace gs88::insertion_types::type_0101_Spectrum
