// The equaliser and enhancer insertion types: their programs against
// reference models written from the block rules with cells set directly,
// and their procedures on the synthetic control ROM.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

#include "synth/sc88pro/insertion/insertion_registry.h"
#include "synth/sc88pro/insertion/types/insertion_type_0100_Stereo_EQ.h"
#include "synth/sc88pro/insertion/types/insertion_type_0101_Spectrum.h"
#include "synth/sc88pro/insertion/types/insertion_type_0102_Enhancer.h"
#include "synth/sc88pro/insertion/types/insertion_type_0103_Humanizer.h"
#include "synth/sc88pro/insertion/types/insertion_type_0120_Phaser.h"
#include "tests/support/sc88pro_insertion.h"
#include "tests/support/sc88pro_insertion_models.h"
#include "tests/support/sc88pro_rom.h"

namespace {

using namespace sc88pro_insertion_models;

// The equalisers beside their models on 3000 frames of noise at both inputs.
template <class Model>
int latchedChannelsOnNoise(ProgramRun& run, const InsertionCoefficients& c, const Cells& k, std::mt19937& rng,
                           Model model) {
  // Each input is drawn in ±3000000 and has its low 6 bits cleared; left is drawn before right so
  // one seed always gives the same pair.
  std::uniform_int_distribution<int32_t> noise(-3000000, 3000000);
  return latchedChannelsBesideModel(
      run, c, k, 3000,
      [&](int) {
        const int32_t inLeft = noise(rng) & ~63;
        return std::pair{inLeft, noise(rng) & ~63};
      },
      model, [](StereoWord, StereoWord) { return true; });
}

// One enhancer channel: dc blocker, high-pass, the chain, high-pass, mix,
// shelving pair.
struct EnhancerModel {
  // Cell-name prefixes of the blocks one channel uses, in signal order.
  std::string dc, hp, chain, hp2, mix, shelf;
  // s carries the dc blocker across frames; d1 and h1 hold the first section's previous input and
  // output, g1 and k1 the second's.
  int32_t s = 0, d1 = 0, h1 = 0, g1 = 0, k1 = 0;
  ShelfModel pair{};

  int32_t run(const Cells& c, int32_t a) {
    // The dc blocker's output uses s from the previous frame; s is updated only on the next line.
    const int32_t d = sat(fl(a, c(dc + ".gain2"), 7) + fl(a, c.low(dc + ".gain2Low"), 15) + fl(s, c(dc + ".gain"), 5));
    s = sat(fl(s, c(dc + ".unity"), 5) + fl(d, c(dc + ".k"), 7) + fl(d, c.low(dc + ".kLow"), 15));
    // The first section reads last frame's d1 and h1, and both are replaced only after h is
    // computed.
    const int32_t h = sat(fl(d, c(hp + ".b0"), 7) + fl(d1, c(hp + ".b1"), 7) + fl(h1, c(hp + ".a1"), 7));
    d1 = d;
    h1 = h;
    // Four gains in a row; each result goes through sat before the next.
    int32_t g = sat(fl(h, c(chain + ".gain"), 5));
    g = sat(fl(g, c(chain + ".gain2"), 5));
    g = sat(fl(g, c(chain + ".gain3"), 5));
    g = sat(fl(g, c(chain + ".gain4"), 7));
    // The second section follows the same order as the first, on the gain chain's output.
    const int32_t k = sat(fl(g, c(hp2 + ".b0"), 7) + fl(g1, c(hp2 + ".b1"), 7) + fl(k1, c(hp2 + ".a1"), 7));
    g1 = g;
    k1 = k;
    // The mix adds the second section's output to the dc-blocked signal d, which is what the cases
    // with mix gain2 0 rely on.
    const int32_t m = sat(fl(k, c(mix + ".gain2"), 7) + fl(d, c(mix + ".gain"), 5));
    return pair.run(c, shelf, m);
  }
};


TEST(InsertionEnhancer, ProgramFollowsTheBlockRulesOnBothChannels) {
  namespace enhancer = gs88::insertion_types::type_0102_Enhancer;
  const InsertionType& type = typeOf(0x01, 0x02);
  const struct {
    const char* name;
    int sensitivity, mix;  // gainChain gain, mix gain2
    bool neutralShelves;
  } kCases[] = {
      {"mix gain2 0: the dc-blocked input alone", 40, 0, true},
      {"mix gain2 0 through shaped shelves", 40, 0, false},
      {"full excitation, neutral shelves", 64, 127, true},
      {"excitation through shaped shelves", 20, 90, false},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    std::mt19937 rng(7);
    // Both channels get the same sensitivity and mix values, so the two models differ only in
    // their cells.
    for (const char* chain : {"gainChain_1.gain", "gainChain_2.gain"}) k.set(chain, row.sensitivity);
    for (const char* mix : {"mix_1.gain2", "mix_2.gain2"}) k.set(mix, row.mix);
    setShelf(k, "shelfPair_1", rng, row.neutralShelves);
    setShelf(k, "shelfPair_2", rng, row.neutralShelves);

    // The left channel uses sections iir1_1 and iir1_2, the right one iir1_3 and iir1_4.
    EnhancerModel left{"dcBlocker_1", "iir1_1", "gainChain_1", "iir1_2", "mix_1", "shelfPair_1"};
    EnhancerModel right{"dcBlocker_2", "iir1_3", "gainChain_2", "iir1_4", "mix_2", "shelfPair_2"};
    ProgramRun run(std::in_place_type<enhancer::Program>);
    std::uniform_int_distribution<int32_t> noise(-3000000, 3000000);
    latchedChannelsBesideModel(
        run, c, k, 3000,
        [&](int i) {
          // The left input carries a +1500000 offset for the first 1500 frames and none after,
          // giving the dc blocker a step to remove.
          const int32_t inLeft = (noise(rng) + (i < 1500 ? 1500000 : 0)) & ~63;
          return std::pair{inLeft, noise(rng) & ~63};
        },
        [&](int32_t heldLeft, int32_t inR) {
          // The left model's input is the latched left word through gain_1 and sat; the right one
          // takes gain_2 with only a narrowing cast.
          const int32_t l = left.run(k, sat(fl(heldLeft, k("gain_1.gain"), 7)));
          return std::pair{l, right.run(k, int32_t(fl(inR, k("gain_2.gain"), 7)))};
        },
        [](StereoWord, StereoWord) { return true; });
  }
}

// With the mix closed and neutral shelves the high band is gone and the
// dc blocker removes a constant: the output of a held level decays to
// within a few floors of the rounding value (the floors leave a small
// residue on the negative side).
TEST(InsertionEnhancer, MixClosedRemovesAHeldLevel) {
  namespace enhancer = gs88::insertion_types::type_0102_Enhancer;
  const InsertionType& type = typeOf(0x01, 0x02);
  InsertionCoefficients c = sc88pro_insertion::openedCells(type);
  // Default opened cells, which this test relies on for the closed mix and neutral shelves.
  ProgramRun run(std::in_place_type<enhancer::Program>);
  const StereoWord held = StereoWord::pack(4000000, -4000000);
  StereoWord first{}, out{};
  for (int i = 0; i < 40000; ++i) {
    out = run.frame(c, held);
    // The third output word is kept to show the held level first passes almost unchanged.
    if (i == 2) first = out;
  }
  EXPECT_GT(first.left(), 900000);
  EXPECT_LT(first.right(), -900000);
  // After 40000 frames both sides sit within 4096 of 128 on either sign of input.
  EXPECT_LT(std::abs(out.left() - 128), 4096);
  EXPECT_LT(std::abs(out.right() - 128), 4096);
}


// On the synthetic ROM, a type load and later parameter changes leave the
// named cells at the planted table values.
TEST(InsertionEnhancer, ProceduresWriteThePlantedTables) {
  // Loads type 01 02 through the engine on the synthetic ROM.
  LoadedType t(0x01, 0x02);
  using sc88pro_rom::insertionTableValue;
  // The named cell holds the high byte of the table value and its "Low" partner the low byte.
  auto expectPair = [&](const std::string& high, int table, int index) {
    const int64_t v = insertionTableValue(table, index);
    EXPECT_EQ(t.cell(high), high8(v)) << high;
    EXPECT_EQ(t.cell(high + "Low"), low8(v)) << high << "Low";
  };
  // Arguments are the table indexes: sensitivity into table 58, mix into 217, the first and second
  // shelf rows into tables 199/203/195 and 200/204/196, and the level into 217.
  auto expectAfterLoad = [&](int sensitivity, int mix, int first, int second, int level) {
    for (const char* n : {"gainChain_1.gain", "gainChain_2.gain"})
      EXPECT_EQ(t.cell(n), low8(insertionTableValue(58, sensitivity))) << n;
    for (const char* n : {"mix_1.gain2", "mix_2.gain2"}) EXPECT_EQ(t.cell(n), low8(insertionTableValue(217, mix))) << n;
    for (const std::string p : {"shelfPair_1", "shelfPair_2"}) {
      expectPair(p + ".b0", 199, first);
      expectPair(p + ".b1", 203, first);
      expectPair(p + ".a1", 195, first);
      expectPair(p + ".b02", 200, second);
      expectPair(p + ".b12", 204, second);
      expectPair(p + ".a12", 196, second);
    }
    for (const char* n : {"wrapper.levelLeft", "wrapper.levelRight"})
      EXPECT_EQ(t.cell(n), low8(insertionTableValue(217, level))) << n;
  };
  {
    SCOPED_TRACE("defaults");
    expectAfterLoad(64, 127, 67, 64, 127);
  }
  // The second sections silence the levels while they move and bring them
  // back from parameter 20.
  EXPECT_TRUE(t.effect.setParameter(20, 90));
  // From the two calls: parameter 1 moves the sensitivity to index 3, parameter 2 the mix to 10,
  // 17 and 18 the shelf rows to 100 and 5, and 20 the level to 90.
  EXPECT_TRUE(t.effect.setParameter(1, 3));
  EXPECT_TRUE(t.effect.setParameter(2, 10));
  EXPECT_TRUE(t.effect.setParameter(17, 100));
  EXPECT_TRUE(t.effect.setParameter(18, 5));
  ASSERT_TRUE(t.driver.settle());
  {
    SCOPED_TRACE("after changes");
    expectAfterLoad(3, 10, 100, 5, 90);
  }
  // Parameters 3, 16 and 19 have no use in this type and refuse a value of 1.
  for (int p : {3, 16, 19}) EXPECT_FALSE(t.effect.setParameter(p, 1)) << "parameter " << p << " is unused";
}

TEST(InsertionEqualiserTypes, SurviveNoiseAndFullScale) {
  for (const uint8_t lsb : {0x00, 0x01, 0x02, 0x03, 0x20}) expectSurvivesNoiseAndFullScale(0x01, lsb);
}

// A form A section whose gain, gain2, gain3, gain4, k and k2 follow their
// flags, mixed into its input by a flagged gain2.
struct BandModel {
  std::string svf, mix;
  // Set to 5 or 7 to fix k2's shift; any negative value lets its scaler flag choose.
  int k2Shift = -1;  // -1: k2 follows its flag
  // s1 and s2 are the section's two states carried between frames.
  int32_t s1 = 0, s2 = 0;

  int32_t run(const Cells& k, int32_t x, int32_t x1) {
    // Shift 5 when the named cell's scaler flag is set, otherwise 7.
    auto f = [&](const std::string& name, int64_t v) {
      const int i = k.index(name);
      return fl(v, k.c.cells[size_t(i)], k.c.scalerFlags[size_t(i)] ? 5 : 7);
    };
    const std::string p = svf + ".";
    // The new s1 reads the old s2; both states are replaced only after s2n is known.
    const int32_t s1n = sat(fl(s1, k(p + "unity"), 5) + f(p + "k", s2));
    // t sums the current input, the previous input x1, the old s2 through two gains, and the new
    // s1.
    const int64_t t = f(p + "gain", x) + f(p + "gain2", x1) + f(p + "gain3", s2) + f(p + "gain4", s2) +
                      fl(s1n, k(p + "gain5"), 5);
    const int64_t k2 = k2Shift < 0 ? f(p + "k2", sat(t)) : fl(sat(t), k(p + "k2"), k2Shift);
    const int32_t s2n = sat(k2 + fl(s2, k(p + "unity2"), 5));
    s1 = s1n;
    s2 = s2n;
    // The mix's gain cell always uses shift 5; only gain2 follows its flag.
    return sat(f(mix + ".gain2", s2n) + fl(x, k(mix + ".gain"), 5));
  }
};

struct EqChannelModel {
  std::string shelf;
  BandModel band1, band2;
  std::string outputGain;
  // Shelf pair applied first, before the two bands.
  ShelfModel pair{};
  int32_t previousD = 0;

  int32_t run(const Cells& k, int32_t a) {
    // pair.w1 is read before pair.run updates the pair, so band 1's second input is w1 as the
    // previous frame left it.
    const int32_t previousB = pair.w1;
    const int32_t b = pair.run(k, shelf, a);
    const int32_t d = band1.run(k, b, previousB);
    const int32_t f = band2.run(k, d, previousD);
    // Band 2's second input is band 1's output from the previous frame.
    previousD = d;
    return sat(fl(f, k(outputGain), 5));
  }
};

TEST(InsertionStereoEq, ProgramFollowsTheBandRules) {
  namespace eq = gs88::insertion_types::type_0100_Stereo_EQ;
  const InsertionType& type = typeOf(0x01, 0x00);
  const struct {
    const char* name;
    bool bandsOpen, neutralShelves;
  } kCases[] = {
      {"mix gain2 0 and neutral pairs: 127/128 per side", false, true},
      {"bands open, neutral pairs", true, true},
      {"bands open through shaped pairs", true, false},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    // Each case starts from freshly opened cells and a reseeded generator, so cases do not leak
    // into each other.
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    std::mt19937 rng(11);
    setShelf(k, "shelfPair_1", rng, row.neutralShelves);
    setShelf(k, "shelfPair_2", rng, row.neutralShelves);
    if (row.bandsOpen) {
      // Stable peaking sections: small loop coefficients, some flags set.
      std::uniform_int_distribution<int> small(-12, 12), flag(0, 1);
      for (const char* svf : {"svf2_1", "svf2_2", "svf2_3", "svf2_4"})
        for (const char* f : {"gain", "gain2", "gain3", "gain4", "k", "k2"}) {
          const std::string n = std::string(svf) + "." + f;
          // small is −12..12, so k becomes −small/3 − 8, in −12..−4; k2 is fixed at 20 and the
          // gains take small directly.
          k.set(n, std::string_view(f) == "k" ? -small(rng) / 3 - 8 : std::string_view(f) == "k2" ? 20 : small(rng));
          c.scalerFlags[size_t(k.index(n))] = uint8_t(flag(rng));
        }
      for (const char* mix : {"mix_1.gain2", "mix_2.gain2", "mix_3.gain2", "mix_4.gain2"}) {
        k.set(mix, 40);
        c.scalerFlags[size_t(k.index(mix))] = uint8_t(flag(rng));
      }
    }
    // Left: shelfPair_1, then svf2_1/mix_1 and svf2_2/mix_2, scaled by gain_2; right uses the _2
    // shelf, svf2_3/4, mix_3/4 and gain_4.
    EqChannelModel left{"shelfPair_1", {"svf2_1", "mix_1"}, {"svf2_2", "mix_2"}, "gain_2.gain"};
    EqChannelModel right{"shelfPair_2", {"svf2_3", "mix_3"}, {"svf2_4", "mix_4"}, "gain_4.gain"};
    ProgramRun run(std::in_place_type<eq::Program>);
    latchedChannelsOnNoise(run, c, k, rng, [&](int32_t heldLeft, int32_t inR) {
      const int32_t a = sat(fl(heldLeft, k("gain_1.gain"), 7));
      const int32_t l = left.run(k, a);
      const int32_t nextRight = right.run(k, int32_t(fl(inR, k("gain_3.gain"), 7)));
      // With the bands closed and neutral shelves each side must equal its input through a gain of
      // 127, the 127/128 named in the case.
      if (!row.bandsOpen && row.neutralShelves) {
        EXPECT_EQ(wrapperOut(k, "Left", int32_t(fl(heldLeft, 127, 7))), wrapperOut(k, "Left", l));
        EXPECT_EQ(nextRight, int32_t(fl(inR, 127, 7)));
      }
      return std::pair{l, nextRight};
    });
  }
}

// Both channels' chains in vector lanes against one channel at a time, word
// for word, through cells written between frames and full-scale input.
TEST(InsertionStereoEq, LanesGiveTheWordsOfOneChannelAtATime) {
  namespace eq = gs88::insertion_types::type_0100_Stereo_EQ;
  const InsertionType& type = typeOf(0x01, 0x00);
  InsertionCoefficients c = sc88pro_insertion::openedCells(type);
  const Cells k{type, c};
  std::mt19937 rng(29);
  setShelf(k, "shelfPair_1", rng, false);
  setShelf(k, "shelfPair_2", rng, false);
  // Two programs read the same cells and the same delay memory; only the lane setting differs.
  eq::Program inLanes, oneByOne;
  inLanes.allowLanes(true);
  oneByOne.allowLanes(false);
  gs88::InsertionDelayMemory memory;
  std::uniform_int_distribution<int> cell(0, int(type.cells.size()) - 1), byte(-128, 127), flag(0, 1), every(0, 3);
  std::uniform_int_distribution<int32_t> noise(-8388608, 8388607);
  for (int i = 0; i < 20000; ++i) {
    // One frame in four changes a random cell: its value on even frames, its flag on odd ones.
    if (every(rng) == 0) {
      const size_t n = size_t(cell(rng));
      if (i % 2 == 0) c.cells[n] = int8_t(byte(rng));
      else c.scalerFlags[n] = uint8_t(flag(rng));
    }
    // Left is at negative full scale for the first 60 frames of every 700; right is at positive
    // full scale, low 6 bits cleared, for the first 60 of every 900.
    const int32_t left = i % 700 < 60 ? -8388608 : noise(rng) & ~63;
    const int32_t right = i % 900 < 60 ? 8388607 & ~63 : noise(rng) & ~63;
    const StereoWord input = StereoWord::pack(left, right);
    // Output words and every state word must match each frame; ASSERT stops at the first mismatch
    // and names the frame.
    ASSERT_EQ(inLanes.processFrame(c, memory, input), oneByOne.processFrame(c, memory, input)) << "frame " << i;
    ASSERT_TRUE(std::ranges::equal(inLanes.stateWords(), oneByOne.stateWords())) << "frame " << i;
  }
}

// The table-224 cells and their flags as a band's procedures leave them.
void expectBand(const InsertionType& type, const InsertionCoefficients& c, const std::string& svf,
                const std::string& mix, int64_t i) {
  using sc88pro_rom::insertionTableValue;
  // The flag byte sits 4 elements past the start of the band's row.
  const int64_t flags = insertionTableValue(224, i + 4);
  const struct {
    std::string cell;
    int offset, bit;
  } kFields[] = {{svf + ".gain", 0, 7}, {svf + ".gain2", 0, 7}, {svf + ".gain3", 1, 6},
                 {svf + ".gain4", 1, 6}, {svf + ".k", 2, 5},    {mix + ".gain2", 3, 4}};
  for (const auto& f : kFields) {
    const int n = cellIndex(type, f.cell);
    EXPECT_EQ(c.cell(n), low8(insertionTableValue(224, i + f.offset))) << f.cell << " at element " << i;
    EXPECT_EQ(c.scaler(n), ((flags >> f.bit) & 1) != 0) << f.cell << " flag at element " << i;
  }
}

TEST(InsertionStereoEq, ProceduresPickTheirTableRows) {
  LoadedType t(0x01, 0x00);
  using sc88pro_rom::insertionTableValue;
  // Start element of each band-frequency block; a block holds rows of 25 elements.
  const int64_t kBases[] = {34, 660, 1286, 1912, 2538, 3164, 3790, 4416, 5042, 5668, 6294, 6920, 7546, 8172, 8798, 9424};
  {
    SCOPED_TRACE("defaults");
    // Band 1: frequency 72 (f 9), gain 72 (row 20); band 2: 56 (f 7), 56 (row 4).
    expectBand(t.type, t.coefficients(), "svf2_1", "mix_1", kBases[9] + 20 * 25);
    expectBand(t.type, t.coefficients(), "svf2_3", "mix_3", kBases[9] + 20 * 25);
    expectBand(t.type, t.coefficients(), "svf2_2", "mix_2", kBases[7] + 4 * 25);
    expectBand(t.type, t.coefficients(), "svf2_4", "mix_4", kBases[7] + 4 * 25);
    // k2 of the first band on each channel comes from element 18, with its flag in bit 7 of
    // element 19.
    for (const char* k2 : {"svf2_1.k2", "svf2_3.k2"}) {
      EXPECT_EQ(t.cell(k2), low8(insertionTableValue(224, 18))) << k2;
      EXPECT_EQ(t.coefficients().scaler(cellIndex(t.type, k2)), ((insertionTableValue(224, 19) >> 7) & 1) != 0) << k2;
    }
    for (const std::string p : {"shelfPair_1", "shelfPair_2"}) {
      EXPECT_EQ(t.cell(p + ".b0"), high8(insertionTableValue(199, 69)));
      EXPECT_EQ(t.cell(p + ".b0Low"), low8(insertionTableValue(199, 69)));
      EXPECT_EQ(t.cell(p + ".a12"), high8(insertionTableValue(197, 52)));
      EXPECT_EQ(t.cell(p + ".a12Low"), low8(insertionTableValue(197, 52)));
    }
    EXPECT_EQ(t.cell("wrapper.levelLeft"), low8(insertionTableValue(217, 127)));
    // Both output gains open at 32.
    EXPECT_EQ(t.cell("gain_2.gain"), 32);
    EXPECT_EQ(t.cell("gain_4.gain"), 32);
  }
  // Band gain values clamp to rows 0..24; the width adds 5 per step.
  const struct {
    int gain, width, row;
  } kGains[] = {{0, 0, 0}, {52, 1, 0}, {53, 2, 1}, {64, 4, 12}, {76, 0, 24}, {127, 3, 24}};
  for (const auto& g : kGains) {
    SCOPED_TRACE(g.gain);
    // Parameter 7 sets band 1's gain and parameter 6 the width, and both channels' first bands
    // follow.
    ASSERT_TRUE(t.effect.setParameter(7, g.gain));
    ASSERT_TRUE(t.effect.setParameter(6, g.width));
    ASSERT_TRUE(t.driver.settle());
    expectBand(t.type, t.coefficients(), "svf2_1", "mix_1", kBases[9] + g.row * 25 + g.width * 5);
    expectBand(t.type, t.coefficients(), "svf2_3", "mix_3", kBases[9] + g.row * 25 + g.width * 5);
  }
  // Shelf types: low value 0 reads the first tables, the high value 0 the
  // second set of its own.
  ASSERT_TRUE(t.effect.setParameter(1, 0));
  ASSERT_TRUE(t.effect.setParameter(3, 0));
  // With parameters 1 and 3 at 0 and parameter 2 at 20, both pairs read index 20 of tables 202 and
  // 194 and index 52 of table 204.
  ASSERT_TRUE(t.effect.setParameter(2, 20));
  ASSERT_TRUE(t.driver.settle());
  for (const std::string p : {"shelfPair_1", "shelfPair_2"}) {
    EXPECT_EQ(t.cell(p + ".b1"), high8(insertionTableValue(202, 20)));
    EXPECT_EQ(t.cell(p + ".a1Low"), low8(insertionTableValue(194, 20)));
    EXPECT_EQ(t.cell(p + ".b12"), high8(insertionTableValue(204, 52)));
  }
}

// Opens every band with small stable coefficients and random flags.
void openBands(const Cells& k, InsertionCoefficients& c, std::mt19937& rng, int bands) {
  // The same ranges as the Stereo-EQ case: k in −12..−4, gains in −12..12, mix gain2 in 8..32.
  std::uniform_int_distribution<int> small(-12, 12), flag(0, 1);
  for (int n = 1; n <= bands; ++n) {
    const std::string svf = "svf2_" + std::to_string(n);
    for (const char* f : {"gain", "gain2", "gain3", "gain4", "k"}) {
      const std::string name = svf + "." + f;
      k.set(name, std::string_view(f) == "k" ? -small(rng) / 3 - 8 : small(rng));
      c.scalerFlags[size_t(k.index(name))] = uint8_t(flag(rng));
    }
    // Band n mixes through mix_(n+1); mix_1 forms the mono sum in front of the bands.
    const std::string mix = "mix_" + std::to_string(n + 1) + ".gain2";
    k.set(mix, 20 + small(rng));
    c.scalerFlags[size_t(k.index(mix))] = uint8_t(flag(rng));
  }
}

TEST(InsertionSpectrum, ProgramRunsTheBandsOnAMonoSum) {
  namespace spectrum = gs88::insertion_types::type_0101_Spectrum;
  const InsertionType& type = typeOf(0x01, 0x01);
  const struct {
    const char* name;
    int gain1, gain2;
  } kCases[] = {{"equal output gains", 100, 100}, {"left louder", 127, 40}, {"right inverted", 90, -70}};
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    std::mt19937 rng(5);
    // All eight bands open, with the output gains set per case.
    openBands(k, c, rng, 8);
    k.set("gain_1.gain", row.gain1);
    k.set("gain_2.gain", row.gain2);
    BandModel bands[8];
    for (int n = 0; n < 8; ++n)
      bands[n] = {"svf2_" + std::to_string(n + 1), "mix_" + std::to_string(n + 2), n == 7 ? 5 : 7};
    // bandInput[n] holds the input band n saw on the previous frame, its x1.
    int32_t bandInput[8] = {};
    ProgramRun run(std::in_place_type<spectrum::Program>);
    std::uniform_int_distribution<int32_t> noise(-3000000, 3000000);
    int frame = 0;
    latchedChannelsBesideModel(
        run, c, k, 3000,
        [&](int) {
          const int32_t inLeft = noise(rng) & ~63;
          return std::pair{inLeft, noise(rng) & ~63};
        },
        [&](int32_t heldLeft, int32_t inR) {
          // The mono sum takes the right input through mix_1's gain2 and the latched left through
          // its gain.
          int32_t z = sat(fl(inR, k("mix_1.gain2"), 7) + fl(heldLeft, k("mix_1.gain"), 7));
          for (int n = 0; n < 8; ++n) {
            // The previous input is saved before being overwritten, then the band's output feeds
            // the next band.
            const int32_t x1 = bandInput[n];
            bandInput[n] = z;
            z = bands[n].run(k, z, x1);
          }
          // The two outputs are the same signal through gain_1 and gain_2.
          return std::pair{sat(fl(z, row.gain1, 7)), sat(fl(z, row.gain2, 7))};
        },
        [&](StereoWord out, StereoWord previous) {
          // Both sides carry one signal; the right one a frame later.
          if (row.gain1 == row.gain2 && frame > 0) {
            // previous is the frame before, so with equal gains each right word equals the left
            // word of the frame before; frame 0 has no previous and is skipped.
            EXPECT_EQ(out.right(), previous.left()) << "frame " << frame;
          }
          ++frame;
          return true;
        });
  }
}

// Cells and flags written between frames, as the engine's timed writes land
// (any cell of the type, wrapper ones too), with loud and full-scale input:
// the program follows its model on the very frame after each write.
template <class Program, class Model>
void followsCellsWrittenBetweenFrames(const InsertionType& type, InsertionCoefficients& c, const Cells& k,
                                      std::mt19937& rng, Model model) {
  // One frame in four rewrites a random cell of the type, its value on even frames and its flag on
  // odd ones.
  std::uniform_int_distribution<int> cell(0, int(type.cells.size()) - 1), byte(-128, 127), flag(0, 1), every(0, 3);
  std::uniform_int_distribution<int32_t> noise(-8388608, 8388607);
  ProgramRun run(std::in_place_type<Program>);
  latchedChannelsBesideModel(
      run, c, k, 6000,
      [&](int i) {
        if (every(rng) == 0) {
          const size_t n = size_t(cell(rng));
          if (i % 2 == 0) c.cells[n] = int8_t(byte(rng));
          else c.scalerFlags[n] = uint8_t(flag(rng));
        }
        // The left input holds negative full scale for the first 50 frames of every 500.
        const int32_t loud = i % 500 < 50 ? -8388608 : noise(rng) & ~63;
        return std::pair{loud, noise(rng) & ~63};
      },
      model, [](StereoWord, StereoWord) { return true; });
}

TEST(InsertionEqualisers, ProgramsFollowCellsWrittenBetweenFrames) {
  {
    SCOPED_TRACE("01 00 Stereo-EQ");
    const InsertionType& type = typeOf(0x01, 0x00);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    std::mt19937 rng(23);
    setShelf(k, "shelfPair_1", rng, false);
    setShelf(k, "shelfPair_2", rng, false);
    EqChannelModel left{"shelfPair_1", {"svf2_1", "mix_1"}, {"svf2_2", "mix_2"}, "gain_2.gain"};
    EqChannelModel right{"shelfPair_2", {"svf2_3", "mix_3"}, {"svf2_4", "mix_4"}, "gain_4.gain"};
    // Same channel models as the band-rules test, now with cells changing under them.
    followsCellsWrittenBetweenFrames<gs88::insertion_types::type_0100_Stereo_EQ::Program>(
        type, c, k, rng, [&](int32_t heldLeft, int32_t inR) {
          const int32_t l = left.run(k, sat(fl(heldLeft, k("gain_1.gain"), 7)));
          return std::pair{l, right.run(k, int32_t(fl(inR, k("gain_3.gain"), 7)))};
        });
  }
  {
    SCOPED_TRACE("01 01 Spectrum");
    const InsertionType& type = typeOf(0x01, 0x01);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    std::mt19937 rng(31);
    openBands(k, c, rng, 8);
    BandModel bands[8];
    for (int n = 0; n < 8; ++n)
      bands[n] = {"svf2_" + std::to_string(n + 1), "mix_" + std::to_string(n + 2), n == 7 ? 5 : 7};
    int32_t bandInput[8] = {};
    // The model reads gain_1 and gain_2 from the cells on each frame, so their rewrites are
    // followed too.
    followsCellsWrittenBetweenFrames<gs88::insertion_types::type_0101_Spectrum::Program>(
        type, c, k, rng, [&](int32_t heldLeft, int32_t inR) {
          int32_t z = sat(fl(inR, k("mix_1.gain2"), 7) + fl(heldLeft, k("mix_1.gain"), 7));
          for (int n = 0; n < 8; ++n) {
            const int32_t x1 = bandInput[n];
            bandInput[n] = z;
            z = bands[n].run(k, z, x1);
          }
          return std::pair{sat(fl(z, k("gain_1.gain"), 7)), sat(fl(z, k("gain_2.gain"), 7))};
        });
  }
}

TEST(InsertionSpectrum, BandGainsAndTheWidthPickTheirRows) {
  LoadedType t(0x01, 0x01);
  // Start element of each of the eight bands' blocks, fixed per band.
  const int64_t kBases[8] = {660, 2538, 4416, 5042, 6294, 7546, 8172, 10050};
  const int kDefaults[8] = {60, 65, 67, 70, 66, 63, 60, 59};
  // Gains under 52 read row 0 and gains above 76 row 24, so 53 reads row 1 and 127 row 24.
  auto row = [](int gain) { return gain < 52 ? 0 : std::min(gain, 76) - 52; };
  auto expectAll = [&](const int (&gains)[8], int width) {
    for (int n = 0; n < 8; ++n)
      expectBand(t.type, t.coefficients(), "svf2_" + std::to_string(n + 1), "mix_" + std::to_string(n + 2),
                 kBases[n] + row(gains[n]) * 25 + width * 5);
  };
  {
    SCOPED_TRACE("defaults, width 2");
    // The defaults use width 2, i.e. 10 elements past the row start.
    expectAll(kDefaults, 2);
  }
  {
    SCOPED_TRACE("width 4 reruns every band with its own gain");
    // Parameter 9 sets the width; every band moves to its new element while keeping its gain row.
    ASSERT_TRUE(t.effect.setParameter(9, 4));
    ASSERT_TRUE(t.driver.settle());
    expectAll(kDefaults, 4);
  }
  {
    SCOPED_TRACE("band gains at the clamp edges");
    const int gains[8] = {0, 52, 53, 76, 127, 63, 60, 59};
    // Parameters 1..5 set the first five bands' gains; bands 6..8 keep their defaults.
    for (int n = 0; n < 5; ++n) ASSERT_TRUE(t.effect.setParameter(n + 1, gains[n]));
    ASSERT_TRUE(t.driver.settle());
    expectAll(gains, 4);
  }
  using sc88pro_rom::insertionTableValue;
  // Parameter 19 sets both output gains, gain_1 from table 188 and gain_2 from table 189 at index
  // 30.
  ASSERT_TRUE(t.effect.setParameter(19, 30));
  ASSERT_TRUE(t.driver.settle());
  EXPECT_EQ(t.cell("gain_1.gain"), low8(insertionTableValue(188, 30)));
  EXPECT_EQ(t.cell("gain_2.gain"), low8(insertionTableValue(189, 30)));
}

// The pairs a vowel loads into a bank, with the tables they read.
struct BankPair {
  // Name of the high cell; its low byte lives in the cell with "Low" appended.
  const char* cell;
  int table;
};
// Bank A: sections svf2_1 and svf2_2 with mixes 4 and 5.
const BankPair kBankA[] = {{"svf2_1.k", 112}, {"svf2_1.k2", 112}, {"svf2_1.gain4", 111}, {"mix_4.gain", 107},
                           {"mix_4.gain2", 108}, {"svf2_2.k", 114}, {"svf2_2.k2", 114}, {"svf2_2.gain4", 113},
                           {"mix_5.gain2", 110}, {"mix_5.gain", 109}};
// Bank B uses the same tables for sections svf2_3 and svf2_4 with mixes 7 and 8.
const BankPair kBankB[] = {{"svf2_3.k", 112}, {"svf2_3.k2", 112}, {"svf2_3.gain4", 111}, {"mix_7.gain", 107},
                           {"mix_7.gain2", 108}, {"svf2_4.k", 114}, {"svf2_4.k2", 114}, {"svf2_4.gain4", 113},
                           {"mix_8.gain2", 110}, {"mix_8.gain", 109}};

void expectBank(const InsertionType& type, const InsertionCoefficients& c, const BankPair (&bank)[10], int vowel) {
  for (const BankPair& p : bank) {
    // Every pair of a bank reads the vowel's index in its own table.
    const int64_t v = sc88pro_rom::insertionTableValue(p.table, vowel);
    EXPECT_EQ(c.cell(cellIndex(type, p.cell)), high8(v)) << p.cell << " vowel " << vowel;
    EXPECT_EQ(c.cell(cellIndex(type, std::string(p.cell) + "Low")), low8(v)) << p.cell << "Low vowel " << vowel;
  }
}

TEST(InsertionHumanizer, VowelsLoadTheBanksInTurn) {
  const InsertionType& type = typeOf(0x01, 0x03);
  gs88::InsertionEffect effect(image(), gs88::insertionTypes());
  effect.partAssigned = true;
  // Register 22 holds parameter 23's value; it is planted at 3 before the type change to show the
  // change clears it.
  gs88::InsertionEffectProbe::reg(effect, 22) = 3;  // a vowel left over from an earlier type
  effect.requestType(0x01, 0x03);
  sc88pro_insertion::Driver driver(effect);
  ASSERT_TRUE(driver.settle());
  const InsertionCoefficients& c = gs88::InsertionEffectProbe::coefficients(effect);
  auto cell = [&](std::string_view name) { return c.cell(cellIndex(type, name)); };
  using sc88pro_rom::insertionTableValue;
  {
    SCOPED_TRACE("after the type load");
    EXPECT_EQ(gs88::InsertionEffectProbe::reg(effect, 22), 0) << "the type change forgets the vowel";
    expectBank(type, c, kBankA, 0);
    // An offset of 0 selects bank A; −64 is written when bank B is loaded.
    EXPECT_EQ(cell("control_1.offset"), 0);
    // The init procedure's fast glide gives way to the deferred speed.
    EXPECT_EQ(cell("control_1.gain2"), high8(insertionTableValue(103, 127)));
    EXPECT_EQ(cell("control_1.gain2Low"), low8(insertionTableValue(103, 127)));
    EXPECT_EQ(cell("mix_2.gain"), low8(insertionTableValue(58, 48)));
    EXPECT_EQ(cell("gainChain_2.gain2"), low8(insertionTableValue(104, 48)));
    EXPECT_EQ(cell("mix_3.gain"), low8(insertionTableValue(105, 1)));
    EXPECT_EQ(cell("mix_3.gain2"), low8(insertionTableValue(106, 1)));
    EXPECT_EQ(cell("gain_4.gain"), low8(insertionTableValue(188, 64)));
    EXPECT_EQ(cell("gain_5.gain"), low8(insertionTableValue(189, 64)));
  }
  {
    SCOPED_TRACE("the same vowel again writes nothing");
    // A copy of the cells, compared after asking again for the vowel already loaded.
    const InsertionCoefficients before = c;
    ASSERT_TRUE(effect.setParameter(3, 0));
    ASSERT_TRUE(driver.settle());
    EXPECT_EQ(before.cells, c.cells);
  }
  {
    SCOPED_TRACE("a new vowel loads bank B and glides to it");
    ASSERT_TRUE(effect.setParameter(3, 3));
    ASSERT_TRUE(driver.settle());
    // Vowel 3 goes to bank B, while bank A keeps vowel 0 from the load.
    expectBank(type, c, kBankB, 3);
    expectBank(type, c, kBankA, 0);
    EXPECT_EQ(cell("control_1.offset"), -64);
    EXPECT_EQ(cell("control_1.gain2"), high8(insertionTableValue(103, 127))) << "the speed is restored";
  }
  {
    SCOPED_TRACE("the next one loads bank A and glides back");
    // The next vowel alternates back into bank A, leaving bank B on vowel 3 and the offset at 0.
    ASSERT_TRUE(effect.setParameter(3, 2));
    ASSERT_TRUE(driver.settle());
    expectBank(type, c, kBankA, 2);
    expectBank(type, c, kBankB, 3);
    EXPECT_EQ(cell("control_1.offset"), 0);
  }
}


// The whole mono path written again from the rules.
struct HumanizerModel {
  // i is the dc blocker's state, previousF the previous frame's section input, s1/s2 the four
  // sections' states and glide the bank-fade state.
  int32_t i = 0, previousF = 0, s1[4] = {}, s2[4] = {}, glide = 0;
  ShelfModel shelf{};

  int32_t run(const Cells& k, int32_t l, int32_t r) {
    // The two inputs are mixed to mono first.
    const int32_t s = sat(fl(l, k("mix_1.gain"), 7) + fl(r, k("mix_1.gain2"), 7));
    const int32_t a = sat(fl(s, k("gain_1.gain"), 7));
    const int32_t y = sat(fl(a, k("dcBlocker_1.gain2"), 7) + fl(a, k.low("dcBlocker_1.gain2Low"), 15) +
                          fl(i, k("dcBlocker_1.gain"), 5));
    i = sat(fl(i, k("dcBlocker_1.unity"), 5) + fl(y, k("dcBlocker_1.k"), 7) + fl(y, k.low("dcBlocker_1.kLow"), 15));
    const int32_t b = sat(fl(i, k("mix_2.gain2"), 7) + fl(y, k("mix_2.gain"), 5));
    int32_t u = b;
    for (const char* g : {"gain", "gain2", "gain3", "gain4", "gain5"}) u = sat(fl(u, k(std::string("gainChain_1.") + g), 5));
    const int64_t product = int64_t(u) * k("piecewise_1.gain");
    // The sign is taken from the low 32 bits of the product; negative products are negated after
    // the shift.
    const int64_t rect = int32_t(uint32_t(uint64_t(product))) >= 0 ? product >> 7 : -(product >> 7);
    // The rectified value is capped at 8388607 before the offset is added.
    int32_t p = sat(std::min<int64_t>(rect, 8388607) + k("piecewise_1.offset") * 32768);
    // A negative result is replaced by the value cell.
    if (p < 0) p = int32_t(k("piecewise_1.value"));
    const int32_t q = sat(fl(p, k("offset_1.gain"), 7) + k("offset_1.offset") * 32768);
    const int32_t v = sat(fl(q, k("offset_2.gain"), 7) + k("offset_2.offset") * 131072);
    // v's bits 16..23 act as a signed gain and bits 8..15 as an unsigned low gain on u, and the
    // sum is negated.
    const int32_t w = sat(-fl(u, int8_t(uint8_t(uint32_t(v) >> 16)), 7) - fl(u, uint8_t(uint32_t(v) >> 8), 15));
    const int64_t w2 = fl(sat(fl(w, k("gainChain_2.gain"), 7)), k("gainChain_2.gain2"), 7);
    const int32_t f = sat(fl(sat(fl(y, k("mix_3.gain"), 5) + fl(w2, k("mix_3.gain2"), 5)), k("gain_2.gain"), 7));
    int32_t s1n[4], m[4], s2n[4];
    for (int n = 0; n < 4; ++n) {
      const std::string x = "svf2_" + std::to_string(n + 1) + ".";
      // Sections 1 and 3 use shift 7, sections 2 and 4 shift 5; their "Low" cells use 8 more.
      const int sh = n % 2 == 0 ? 7 : 5;
      s1n[n] = sat(fl(s1[n], k(x + "unity"), 5) + fl(s2[n], k(x + "k"), sh) + fl(s2[n], k.low(x + "kLow"), sh + 8));
      const int32_t t = sat(fl(f, k(x + "gain"), 7) + fl(previousF, k(x + "gain2"), 7) + fl(s2[n], k(x + "gain3"), 7));
      m[n] = sat(fl(t, k(x + "gain4"), 7) + fl(t, k.low(x + "gain4Low"), 15) + fl(s1n[n], k(x + "gain5"), 7));
      s2n[n] = sat(fl(m[n], k(x + "k2"), sh) + fl(m[n], k.low(x + "k2Low"), sh + 8) + fl(s2[n], k(x + "unity2"), 5));
      s1[n] = s1n[n];
      s2[n] = s2n[n];
    }
    // previousF is updated only after all four sections have read it.
    previousF = f;
    auto pairMix = [&](const std::string& mix, int32_t x1, int32_t x2) {
      // Each "Low" cell uses shift 13, eight more than its high cell.
      return sat(fl(x1, k(mix + ".gain"), 5) + fl(x1, k.low(mix + ".gainLow"), 13) + fl(x2, k(mix + ".gain2"), 5) +
                 fl(x2, k.low(mix + ".gain2Low"), 13));
    };
    // Bank A mixes sections 1 and 2, bank B sections 3 and 4; the second section of each bank
    // contributes m rather than s1n.
    const int32_t bankA = sat(fl(pairMix("mix_4", s1n[0], s2n[0]), k("mix_6.gain"), 5) +
                              fl(pairMix("mix_5", m[1], s2n[1]), k("mix_6.gain2"), 5));
    const int32_t bankB = sat(fl(pairMix("mix_7", s1n[2], s2n[2]), k("mix_9.gain"), 5) +
                              fl(pairMix("mix_8", m[3], s2n[3]), k("mix_9.gain2"), 5));
    // The glide's target is the offset cell times 131072.
    const int32_t e = sat(fl(glide, k("control_1.gain"), 7) + k("control_1.offset") * 131072);
    const int32_t e2 = sat(fl(e, k("control_1.gain2"), 7) + fl(e, k.low("control_1.gain2Low"), 15));
    glide = sat(fl(glide, k("control_1.unity"), 5) + fl(e2, k("control_1.k"), 7));
    const int64_t g = fl(glide, k("control_1.gain4"), 5);
    // Bank A uses the glide plus offset2, bank B the glide alone, and the sum passes through
    // gain_3.
    const int32_t o = sat(fl(sat(sp(bankA, sat(g + k("control_1.offset2") * 131072)) + sp(bankB, sat(g))), k("gain_3.gain"), 5));
    return shelf.run(k, "shelfPair_1", o);
  }
};

TEST(InsertionHumanizer, ProgramFollowsTheRules) {
  namespace humanizer = gs88::insertion_types::type_0103_Humanizer;
  const InsertionType& type = typeOf(0x01, 0x03);
  const struct {
    const char* name;
    int drive, wet, offset;  // mix_2.gain, mix_3.gain2, control_1.offset
  } kCases[] = {
      {"drive switch off: the dc-blocked signal alone", 40, 0, 0},
      {"distorted, gliding to bank B", 90, 60, -64},
      {"distorted, on bank A", 30, 100, 0},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> byte(-128, 127), small(-6, 6);
    // mix_2.gain sets the drive and mix_3.gain2 the wet level; the other loop cells are small to
    // keep the sections stable.
    k.set("mix_2.gain", row.drive);
    k.set("gainChain_2.gain2", 100);
    k.set("mix_3.gain", 32);
    k.set("mix_3.gain2", row.wet);
    k.set("control_1.offset", row.offset);
    k.set("control_1.gain2", 3);
    k.set("control_1.gain2Low", byte(rng));
    // Output gains 120 and −90, which the model applies on the last line of the lambda.
    k.set("gain_4.gain", 120);
    k.set("gain_5.gain", -90);
    for (int n = 1; n <= 4; ++n) {
      const std::string x = "svf2_" + std::to_string(n) + ".";
      for (const char* f : {"k", "k2", "gain4"}) {
        k.set(x + f, small(rng));
        k.set(x + f + "Low", byte(rng));
      }
    }
    for (const char* mix : {"mix_4", "mix_5", "mix_7", "mix_8"})
      for (const char* f : {"gain", "gain2"}) {
        k.set(std::string(mix) + "." + f, small(rng) * 4);
        k.set(std::string(mix) + "." + f + "Low", byte(rng));
      }
    setShelf(k, "shelfPair_1", rng, false);
    HumanizerModel model;
    ProgramRun run(std::in_place_type<humanizer::Program>);
    latchedChannelsOnNoise(run, c, k, rng, [&](int32_t heldLeft, int32_t inR) {
      const int32_t h = model.run(k, heldLeft, inR);
      // The model yields one mono signal; the two sides differ only by gain_4 and gain_5.
      return std::pair{sat(fl(h, 120, 7)), sat(fl(h, -90, 7))};
    });
  }
}

// Resting keeps the glide: c moves toward the bank B target on silence as
// it does while computing.
TEST(InsertionHumanizer, TheGlideRunsOnAtRest) {
  namespace humanizer = gs88::insertion_types::type_0103_Humanizer;
  const InsertionType& type = typeOf(0x01, 0x03);
  InsertionCoefficients c = sc88pro_insertion::openedCells(type);
  const Cells k{type, c};
  k.set("control_1.offset", -64);
  k.set("control_1.gain2", 2);
  ProgramRun run(std::in_place_type<humanizer::Program>);
  run.frame(c, StereoWord::pack(1 << 20, 1 << 20));
  // Clears the state the loud frame left so that the program is at rest on silence.
  run.program->clearRestingState();
  ASSERT_TRUE(run.program->atRest(run.memory, {}));
  // e = sat(-c + offset * 2^17), e2 = e * gain2 / 128, c' = c + e2 * 16 / 128.
  int64_t expected = run.program->stateWords()[humanizer::Program::glide];
  for (int i = 0; i < 200; ++i) {
    // Each rest frame outputs 128 on both sides while the glide state moves on.
    EXPECT_EQ(run.program->processFrameAtRest(c, run.memory), StereoWord::pack(128, 128));
    const int32_t e = sat(fl(expected, -128, 7) - 64 * 131072);
    const int32_t e2 = sat(fl(e, 2, 7));
    expected = sat(fl(expected, 32, 5) + fl(e2, 16, 7));
    ASSERT_EQ(run.program->stateWords()[humanizer::Program::glide], expected) << "frame " << i;
  }
  // After 200 frames the glide has travelled well toward the negative bank B target.
  EXPECT_LT(expected, -100000);
  EXPECT_TRUE(run.program->atRest(run.memory, {}));
}

TEST(InsertionPhaser, ProgramFollowsTheRules) {
  namespace phaser = gs88::insertion_types::type_0120_Phaser;
  const InsertionType& type = typeOf(0x01, 0x20);
  const struct {
    const char* name;
    int depth, rate, resonance;
  } kCases[] = {
      {"depth 0: a fixed all-pass chain without feedback", 0, 40, 0},
      {"swept with feedback", 90, 70, 50},
      {"fast sweep, negative feedback", 127, 127, -60},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    std::mt19937 rng(9);
    // The depth's low cell is 77 whenever the depth is non-zero, so the 0 case has no sweep at
    // all.
    k.set("lfo_1.gain2", row.depth);
    k.set("lfo_1.gain2Low", row.depth ? 77 : 0);
    k.set("lfo_1.rate", row.rate);
    k.set("lfo_1.rateLow", 200);
    k.set("lfo_1.offset", 20);
    k.set("lfo_1.offsetLow", 99);
    k.set("lfo_1.gain3", 50);
    k.set("mix_1.gain", row.resonance);
    k.set("mix_2.gain", row.resonance);
    k.set("mix_3.gain2", 100);
    k.set("mix_4.gain2", -100);
    setShelf(k, "shelfPair_1", rng, false);
    setShelf(k, "shelfPair_2", rng, false);
    PhaserChainModel chainL, chainR;
    int32_t integratorL = 0, integratorR = 0, phase = 0;
    ShelfModel shelfL{}, shelfR{};
    // The same dc blocker structure as EnhancerModel, with the state passed by reference so each
    // channel keeps its own.
    auto dc = [&](const std::string& d, int32_t x, int32_t& s) {
      const int32_t y = sat(fl(x, k(d + ".gain2"), 7) + fl(x, k.low(d + ".gain2Low"), 15) + fl(s, k(d + ".gain"), 5));
      s = sat(fl(s, k(d + ".unity"), 5) + fl(y, k(d + ".k"), 7) + fl(y, k.low(d + ".kLow"), 15));
      return y;
    };
    ProgramRun run(std::in_place_type<phaser::Program>);
    latchedChannelsOnNoise(run, c, k, rng, [&](int32_t l, int32_t r) {
      const int32_t a = sat(fl(l, k("gain_1.gain"), 7));
      // The feedback reads the chain's last stage before this frame's run, so it is one frame old.
      const int32_t dL = dc("dcBlocker_1", sat(fl(a, k("mix_1.gain2"), 7) + fl(chainL.y1[3], k("mix_1.gain"), 7)), integratorL);
      const int32_t dR = dc("dcBlocker_2",
                            sat(fl(fl(r, k("gain_2.gain"), 7), k("mix_2.gain2"), 7) + fl(chainR.y1[3], k("mix_2.gain"), 7)),
                            integratorR);
      // The phase adds rate * 128 + rateLow / 2 each frame and wraps to a signed 24-bit value by
      // shifting left 8 and back.
      phase = int32_t(uint32_t(phase + k("lfo_1.rate") * 128 + (k.low("lfo_1.rateLow") >> 1)) << 8) >> 8;
      const int32_t t = std::min<int64_t>(std::abs(int64_t(phase)), 8388607);  // gain -128
      const int32_t a1 = sat(fl(t, k("lfo_1.gain2"), 7) + fl(t, k.low("lfo_1.gain2Low"), 15));
      const int32_t a2 = sat(k("lfo_1.offset") * 131072 + k.low("lfo_1.offsetLow") * 512 + fl(a1, k("lfo_1.gain3"), 7));
      const int32_t a3 = sat(fl(a2, k("lfo_1.gain4"), 7) + fl(a2, k.low("lfo_1.gain4Low"), 15));
      // m1 is capped at 8388607; m2 is a3 combined with itself through sp.
      const int32_t m1 = int32_t(std::min<int64_t>(fl(a3, k("lfo_1.gain5"), 7), 8388607)), m2 = sat(sp(a3, a3));
      // The left chain uses offset 1 and the right one offset 5.
      const int32_t fL = chainL.run(k, 1, sat(fl(dL, k("gain_3.gain"), 5)), m1, m2);
      const int32_t fR = chainR.run(k, 5, sat(fl(dR, k("gain_4.gain"), 5)), m1, m2);
      // Each side mixes its wet chain output with its dry input, then goes through its own shelf
      // pair.
      const int32_t e = sat(fl(sat(fl(fL, k("gain_5.gain"), 5)), k("mix_3.gain2"), 5) + fl(l, k("mix_3.gain"), 5));
      const int32_t outLeft = shelfL.run(k, "shelfPair_1", e);
      const int32_t o = sat(fl(sat(fl(fR, k("gain_6.gain"), 5)), k("mix_4.gain2"), 5) + fl(r, k("mix_4.gain"), 5));
      return std::pair{outLeft, shelfR.run(k, "shelfPair_2", o)};
    });
  }
}

TEST(InsertionPhaser, TheSweepKeepsItsPhaseThroughRest) {
  namespace phaser = gs88::insertion_types::type_0120_Phaser;
  const InsertionType& type = typeOf(0x01, 0x20);
  InsertionCoefficients c = sc88pro_insertion::openedCells(type);
  const Cells k{type, c};
  k.set("lfo_1.rate", 100);
  k.set("lfo_1.rateLow", 7);
  ProgramRun run(std::in_place_type<phaser::Program>);
  run.frame(c, StereoWord::pack(1 << 20, 1 << 20));
  // Clears the state left by the loud frame so the program rests.
  run.program->clearRestingState();
  ASSERT_TRUE(run.program->atRest(run.memory, {}));
  const int32_t before = run.program->stateWords()[phaser::Program::phase];
  // One frame at rate 100 and rateLow 7: 100 * 128 + (7 >> 1) = 12803.
  EXPECT_EQ(before, 100 * 128 + 3);
  for (int i = 0; i < 1000; ++i) run.program->processFrameAtRest(c, run.memory);
  // 1000 rest frames add the same step, so after 1001 steps the phase is 12815803 wrapped to 24
  // bits, −3961413.
  EXPECT_EQ(run.program->stateWords()[phaser::Program::phase], (before * 1001) << 8 >> 8);
}

TEST(InsertionPhaser, ProceduresWriteThePlantedTables) {
  LoadedType t(0x01, 0x20);
  // Parameter 2 picks the rate row: 99 is read from table 183.
  ASSERT_TRUE(t.effect.setParameter(2, 99));
  ASSERT_TRUE(t.driver.settle());
  using sc88pro_rom::insertionTableValue;
  const struct {
    const char* high;
    const char* low;
    int table, index;
  } kPairs[] = {{"lfo_1.offset", "lfo_1.offsetLow", 182, 36}, {"lfo_1.rate", "lfo_1.rateLow", 183, 99},
                {"lfo_1.gain2", "lfo_1.gain2Low", 180, 64}, {"shelfPair_2.b02", "shelfPair_2.b02Low", 200, 64}};
  for (const auto& p : kPairs) {
    EXPECT_EQ(t.cell(p.high), high8(insertionTableValue(p.table, p.index))) << p.high;
    EXPECT_EQ(t.cell(p.low), low8(insertionTableValue(p.table, p.index))) << p.low;
  }
  EXPECT_EQ(t.cell("lfo_1.gain3"), low8(insertionTableValue(181, 36)));
  EXPECT_EQ(t.cell("mix_2.gain"), low8(insertionTableValue(184, 16)));
  EXPECT_EQ(t.cell("mix_4.gain2"), low8(insertionTableValue(217, 127)));
  EXPECT_EQ(t.cell("wrapper.levelRight"), low8(insertionTableValue(217, 104)));
}

}  // namespace
