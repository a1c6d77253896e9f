// The blocks with their multipliers looked up ahead against the blocks that
// look up every cell and flag per term, over random cells and flags, every
// scale an instance can name, absent and Low cells, and inputs up to full
// scale; the same blocks of two channels in vector lanes against them; and
// the guard that tells a program when to look them up again.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <utility>

#include "synth/sc88pro/insertion/insertion_lane_blocks.h"
#include "synth/sc88pro/insertion/insertion_resolved_blocks.h"

namespace {

using gs88::InsertionCoefficients;
namespace ins = gs88::insertion;
using ins::Scale;
constexpr int16_t kNo = ins::kNoCell;

// Cells in full range with a random flag each; the extremes come up often,
// so products of -8388608 and -128 (or a Low byte of 255) are well covered.
void randomCells(InsertionCoefficients& c, std::mt19937& rng) {
  std::uniform_int_distribution<int> byte(-128, 127), pick(0, 7), flag(0, 1);
  for (size_t i = 0; i < 32; ++i) {
    const int p = pick(rng);
    c.cells[i] = int8_t(p == 0 ? -128 : p == 1 ? 127 : p == 2 ? -1 : byte(rng));
    c.scalerFlags[i] = uint8_t(flag(rng));
  }
}

int32_t randomSample(std::mt19937& rng) {
  std::uniform_int_distribution<int32_t> any(-8388608, 8388607), pick(0, 5);
  const int p = pick(rng);
  return p == 0 ? -8388608 : p == 1 ? 8388607 : any(rng);
}

// Runs `body(c, x)` over 60 cell sets of 200 frames each.
template <class Body>
void overRandomCells(uint32_t seed, Body body) {
  std::mt19937 rng(seed);
  for (int set = 0; set < 60; ++set) {
    InsertionCoefficients c;
    randomCells(c, rng);
    for (int frame = 0; frame < 200; ++frame) body(c, randomSample(rng));
  }
}

TEST(InsertionResolvedBlocks, ShelfPairEqualsItsReference) {
  const ins::ShelfPair kInstances[] = {
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
      {0, kNo, 2, kNo, 4, kNo, 6, kNo, 8, kNo, 10, kNo},
  };
  for (const ins::ShelfPair& block : kInstances) {
    overRandomCells(1, [&, x1 = 0, z1 = 0, w1 = 0, rx1 = 0, rz1 = 0, rw1 = 0](const InsertionCoefficients& c,
                                                                           int32_t x) mutable {
      const int32_t expected = block.run(c, x, x1, z1, w1);
      ASSERT_EQ(ins::ResolvedShelfPair::of(block, c).run(x, rx1, rz1, rw1), expected);
      ASSERT_EQ(rz1, z1);
    });
  }
}

TEST(InsertionResolvedBlocks, EqualiserBandEqualsItsReferenceAtEveryScale) {
  const struct {
    const char* name;
    ins::EqualiserBand band;
  } kInstances[] = {
      {"flag scales, no Low cells",
       {{0, 1, 2, 3, kNo, 4, 5, kNo, 6, 7, kNo, 8, Scale::flag, Scale::flag, Scale::flag}, 9, 10}},
      {"fixed scales with Low cells",
       {{0, 1, 2, 3, 11, 4, 5, 12, 6, 7, 13, 8, Scale::times4, Scale::plain, Scale::plain}, 9, 10}},
      {"flag scales with Low cells",
       {{0, 1, 2, 3, 11, 4, 5, 12, 6, 7, 13, 8, Scale::flag, Scale::flag, Scale::flag}, 9, 10}},
      {"absent gains",
       {{kNo, 1, kNo, 3, 11, 4, kNo, 12, 6, 7, 13, 8, Scale::plain, Scale::times4, Scale::flag}, 9, 10}},
  };
  for (const auto& row : kInstances) {
    SCOPED_TRACE(row.name);
    overRandomCells(2, [&, x1 = 0, s1 = 0, s2 = 0, rs1 = 0, rs2 = 0](const InsertionCoefficients& c,
                                                                   int32_t x) mutable {
      const int32_t expected = row.band.run(c, x, x1, s1, s2);
      ASSERT_EQ(ins::ResolvedEqualiserBand::of(row.band, c).run(x, x1, rs1, rs2), expected);
      ASSERT_EQ(rs1, s1);
      ASSERT_EQ(rs2, s2);
      x1 = x;
    });
  }
}

TEST(InsertionResolvedBlocks, WrapperAndGainEqualTheirReference) {
  const ins::WrapperChannel wrapper{0, 1, 2, 3, 4, 5};
  overRandomCells(3, [&](const InsertionCoefficients& c, int32_t x) {
    const ins::ResolvedWrapperChannel resolved = ins::ResolvedWrapperChannel::of(wrapper, c);
    ASSERT_EQ(resolved.input(x), wrapper.input(c, x));
    ASSERT_EQ(resolved.output(x), wrapper.output(c, x));
    for (Scale scale : {Scale::plain, Scale::times4, Scale::flag}) {
      const ins::Gain gain{6, kNo, scale};
      ASSERT_EQ(ins::sat(ins::ResolvedGain::of(c, 6, scale).term(x)), gain.run(c, x));
    }
  });
}

#if defined(GS88_INSERTION_LANES)
// One frame of a shelving pair into a band, both channels in lanes; `words`
// holds each state word beside its other channel's: x1, z1, w1, s1, s2.
GS88_LANES_ENTRY std::pair<int32_t, int32_t> chainInLanes(const ins::LaneShelfPair& shelf,
                                                          const ins::LaneEqualiserBand& band, int32_t left,
                                                          int32_t right, int32_t* words) {
  using namespace ins;
  LaneSample x1 = lanesLoad(words), z1 = lanesLoad(words + 2), w1 = lanesLoad(words + 4);
  LaneSample s1 = lanesLoad(words + 6), s2 = lanesLoad(words + 8);
  const LaneSample previous = w1;
  const LaneSample out = band.run(shelf.run(lanesOf(left, right), x1, z1, w1), previous, s1, s2);
  for (auto [at, v] : {std::pair{0, x1}, {2, z1}, {4, w1}, {6, s1}, {8, s2}}) lanesStore(words + at, v);
  return {leftLane(out), rightLane(out)};
}

TEST(InsertionLaneBlocks, TwoChannelsInLanesEqualEachResolvedAlone) {
  if (!ins::lanesAvailable()) GTEST_SKIP() << "no lane form on this processor";
  const ins::ShelfPair kShelves[] = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23}};
  // Every Low cell present, scales by flag on one side and fixed on the other.
  const ins::EqualiserBand kBands[] = {
      {{24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, Scale::flag, Scale::flag, Scale::flag}, 36, 37},
      {{38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, Scale::times4, Scale::plain, Scale::times4}, 50, 51},
  };
  std::mt19937 rng(4);
  std::uniform_int_distribution<int> byte(-128, 127), pick(0, 7), flag(0, 1);
  for (int set = 0; set < 60; ++set) {
    InsertionCoefficients c;
    for (size_t i = 0; i < 52; ++i) {
      const int p = pick(rng);
      c.cells[i] = int8_t(p == 0 ? -128 : p == 1 ? 127 : byte(rng));
      c.scalerFlags[i] = uint8_t(flag(rng));
    }
    const ins::ResolvedShelfPair shelf[2] = {ins::ResolvedShelfPair::of(kShelves[0], c),
                                             ins::ResolvedShelfPair::of(kShelves[1], c)};
    const ins::ResolvedEqualiserBand band[2] = {ins::ResolvedEqualiserBand::of(kBands[0], c),
                                                ins::ResolvedEqualiserBand::of(kBands[1], c)};
    const ins::LaneShelfPair laneShelf = ins::LaneShelfPair::of(shelf[0], shelf[1]);
    const ins::LaneEqualiserBand laneBand = ins::LaneEqualiserBand::of(band[0], band[1]);
    int32_t words[10] = {};
    int32_t alone[2][5] = {};  // x1, z1, w1, s1, s2 of each channel
    for (int frame = 0; frame < 200; ++frame) {
      const int32_t in[2] = {randomSample(rng), randomSample(rng)};
      int32_t expected[2];
      for (int ch = 0; ch < 2; ++ch) {
        int32_t* s = alone[ch];
        const int32_t previous = s[2];
        expected[ch] = band[ch].run(shelf[ch].run(in[ch], s[0], s[1], s[2]), previous, s[3], s[4]);
      }
      const auto [left, right] = chainInLanes(laneShelf, laneBand, in[0], in[1], words);
      ASSERT_EQ(left, expected[0]) << "set " << set << " frame " << frame;
      ASSERT_EQ(right, expected[1]) << "set " << set << " frame " << frame;
      for (int i = 0; i < 5; ++i) ASSERT_EQ(words[2 * i], alone[0][i]) << i;
      for (int i = 0; i < 5; ++i) ASSERT_EQ(words[2 * i + 1], alone[1][i]) << i;
    }
  }
}
#endif

TEST(InsertionResolvedBlocks, GuardSeesEveryCellAndFlagWrite) {
  InsertionCoefficients c;
  ins::ResolvedCellsGuard<84> guard;
  EXPECT_TRUE(guard.changed(c)) << "the first look always resolves";
  EXPECT_FALSE(guard.changed(c));
  for (size_t i : {size_t(0), size_t(41), size_t(83)}) {
    c.cells[i] = -128;
    EXPECT_TRUE(guard.changed(c)) << "cell " << i;
    EXPECT_FALSE(guard.changed(c));
    c.scalerFlags[i] = 1;
    EXPECT_TRUE(guard.changed(c)) << "flag " << i;
    EXPECT_FALSE(guard.changed(c));
  }
}

}  // namespace
