// The tremolo and chorus insertion types (01 25 Tremolo, 01 26 Auto Pan,
// 01 40 Hexa Chorus, 01 41 TremoloChorus, 01 43 Space D, 01 44 3D Chorus,
// 11 00 Cho / Delay, 11 01 FL / Delay, 11 02 Cho / Flanger): their programs
// against reference models written from the block rules with cells set
// directly, and their procedures on the synthetic control ROM.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "synth/sc88pro/insertion/types/insertion_type_0125_Tremolo.h"
#include "tests/support/sc88pro_insertion.h"
#include "tests/support/sc88pro_insertion_models.h"
#include "tests/support/sc88pro_rom.h"

namespace {

using gs88::InsertionCoefficients;
using gs88::InsertionDelayMemory;
using gs88::InsertionType;
using gs88::StereoWord;
using sc88pro_insertion::cellIndex;
using namespace sc88pro_insertion_models;

int32_t dcModel(const Cells& k, const std::string& d, int32_t x, int32_t& s) {
  const int32_t y = sat(fl(x, k(d + ".gain2"), 7) + fl(x, k.low(d + ".gain2Low"), 15) + fl(s, k(d + ".gain"), 5));
  s = sat(fl(s, k(d + ".unity"), 5) + fl(y, k(d + ".k"), 7) + fl(y, k.low(d + ".kLow"), 15));
  return y;
}
int32_t phaseModel(const Cells& k, const std::string& lfo, int32_t phase) {
  return wrapModel(fl(phase, k(lfo + ".unity"), 5) + k(lfo + ".rate") * 128 + (k.low(lfo + ".rateLow") >> 1));
}

// An engine with the type loaded on the synthetic ROM and every pass done.
struct Loaded {
  explicit Loaded(uint8_t msb, uint8_t lsb) : type(typeOf(msb, lsb)), effect(image(), gs88::insertionTypes()), driver(effect) {
    effect.partAssigned = true;
    effect.requestType(msb, lsb);
    EXPECT_TRUE(driver.settle());
  }
  int cell(std::string_view name) { return gs88::InsertionEffectProbe::coefficients(effect).cell(cellIndex(type, name)); }
  int pair(const std::string& high) { return (cell(high) & 0xFF) << 8 | (cell(high + "Low") & 0xFF); }
  bool set(int parameter, int value) {
    const bool ok = effect.setParameter(parameter, uint8_t(value));
    return ok && driver.settle();
  }
  const InsertionType& type;
  gs88::InsertionEffect effect;
  sc88pro_insertion::Driver driver;
};

// ---- 01 25 / 01 26 ----

struct TremoloModel {
  int32_t dcL = 0, dcR = 0, phase = 0, smoothed = 0, held = 0, pendingRight = 0;
  ShelfModel left{}, right{};
  int32_t mL = 0, mR = 0;

  int32_t lfo(const Cells& k) {
    auto f = [&](const char* n) { return k(std::string("lfo_1.") + n); };
    phase = phaseModel(k, "lfo_1", phase);
    const int32_t p = phase;
    const int32_t tri = rectModel(p, f("gain2"));
    const int32_t ahead = wrapModel(fl(p, f("gain"), 5) + f("offset") * 131072);
    const int32_t sine = sat(fl(std::min<int64_t>(sp(tri, ahead), 8388607), f("gain4"), 5));
    const int64_t v = sine < 0 ? f("value") : f("value2");
    const int32_t sq = v < 64 ? int32_t(v * 131072) : 8388607;
    const int32_t ct = sat(fl(sat(fl(tri, f("gain3"), 5) + f("offset2") * 131072), f("gain5"), 5));
    const int32_t w = sat(fl(sat(fl(p, f("gain6"), 7)), f("gain9"), 5) + fl(p, f("gain8"), 5) + fl(ct, f("gain10"), 5) +
                          fl(sine, f("gain11"), 5) + fl(sq, f("gain7"), 5));
    smoothed = sat(fl(smoothed, f("a1"), 7) + fl(smoothed, k.low("lfo_1.a1Low"), 15) + fl(w, k.low("lfo_1.b0Low"), 15) +
                   fl(w, f("b0"), 7));
    const int32_t m = smoothed;
    mL = sat(fl(sat(fl(m, f("gain12"), 7) + f("offset3") * 131072), f("gain14"), 7) + f("offset5") * 131072);
    mR = sat(fl(sat(fl(m, f("gain13"), 7) + f("offset4") * 131072), f("gain15"), 7) + f("offset6") * 131072);
    return m;
  }
  StereoWord frame(const Cells& k, int32_t inRight, int32_t inLeft) {
    lfo(k);
    const int32_t L = dcModel(k, "dcBlocker_1", sat(fl(held, k("gain_1.gain"), 7)), dcL);
    const int32_t a = sat(sp(L, mL) + fl(mR, k("vca_1.coefficient"), 7));
    const int32_t o = sat(fl(a, k("mix_1.gain2"), 7) + fl(L, k("mix_1.gain"), 7));
    const int64_t x = fl(inRight, k("gain_2.gain"), 7);
    const int32_t R = sat(fl(x, k("dcBlocker_2.gain"), 7) + fl(x, k.low("dcBlocker_2.gainLow"), 15) +
                          fl(dcR, k("dcBlocker_2.gain2"), 5));
    dcR = sat(fl(dcR, k("dcBlocker_2.unity"), 5) + fl(R, k("dcBlocker_2.k"), 7) + fl(R, k.low("dcBlocker_2.kLow"), 15));
    const int32_t o2 = sat(fl(sat(sp(R, mR)), k("mix_2.gain2"), 7) + fl(R, k("mix_2.gain"), 7));
    const int32_t outLeft = wrapperOut(k, "Left", left.run(k, "shelfPair_1", o));
    const int32_t outRight = wrapperOut(k, "Right", right.w1);
    right.run(k, "shelfPair_2", o2);
    held = inLeft;
    return StereoWord::pack(outLeft, outRight);
  }
};

// Random wave weights, rate, depth and shelves; the fixed cells stay.
void setTremolo(const Cells& k, std::mt19937& rng) {
  std::uniform_int_distribution<int> weight(-40, 40), byte(-128, 127);
  for (const char* g : {"lfo_1.gain7", "lfo_1.gain8", "lfo_1.gain9", "lfo_1.gain10", "lfo_1.gain11"}) k.set(g, weight(rng));
  k.set("lfo_1.rate", 30);
  k.set("lfo_1.rateLow", byte(rng));
  k.set("lfo_1.gain14", 100);
  k.set("lfo_1.gain15", 90);
  k.set("lfo_1.offset5", 10);
  k.set("lfo_1.offset6", -5);
  setShelf(k, "shelfPair_1", rng, false);
  setShelf(k, "shelfPair_2", rng, false);
}

TEST(InsertionTremolo, BothTypesFollowTheRulesAndRestOnTheRightChain) {
  const struct {
    const char* name;
    uint8_t lsb;
    int vcaCoefficient, dry;
  } kCases[] = {
      {"tremolo", 0x25, 0, 0},
      {"auto pan", 0x26, 0, 0},
      {"tremolo with the vca's second term and a dry part", 0x25, 40, 30},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    const InsertionType& type = typeOf(0x01, row.lsb);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    std::mt19937 rng(row.lsb + uint32_t(row.vcaCoefficient));
    setTremolo(k, rng);
    k.set("vca_1.coefficient", row.vcaCoefficient);
    k.set("mix_1.gain", row.dry);
    k.set("mix_2.gain", row.dry);
    TremoloModel model;
    gs88::InsertionProgramStorage storage;
    gs88::InsertionProgramPointer program = type.createProgram(storage);
    InsertionDelayMemory memory;
    std::uniform_int_distribution<int32_t> noise(-3000000, 3000000);
    for (int i = 0; i < 6000; ++i) {
      const int32_t inLeft = noise(rng) & ~63, inRight = noise(rng) & ~63;
      ASSERT_EQ(program->processFrame(c, memory, StereoWord::pack(inLeft, inRight)),
                model.frame(k, wrapperIn(k, "Right", inRight), wrapperIn(k, "Left", inLeft)))
          << "frame " << i;
    }
    // Clearing touches the right chain, the blockers and the held input
    // only: the lfo and the left output chain carry on at rest.
    program->clearRestingState();
    model.dcL = model.dcR = model.held = 0;
    model.right = {};
    ASSERT_TRUE(program->atRest(memory, {}));
    for (int i = 0; i < 500; ++i) {
      ASSERT_EQ(program->processFrameAtRest(c, memory), model.frame(k, 0, 0)) << "rest frame " << i;
      ASSERT_EQ(program->stateWords()[gs88::insertion_types::type_0125_Tremolo::Program::smoothed], model.smoothed);
    }
    if (row.vcaCoefficient != 0) {
      EXPECT_NE(program->stateWords()[gs88::insertion_types::type_0125_Tremolo::Program::shelfW1], 0)
          << "the left chain was fed while resting";
    }
  }
}

// The square alone through the smoother: each edge is rounded over about
// 100 frames (b0 = 320 / 32768, a unity-gain pole).
TEST(InsertionTremolo, TheSmootherRoundsTheSquaresEdges) {
  const InsertionType& type = typeOf(0x01, 0x25);
  InsertionCoefficients c = sc88pro_insertion::openedCells(type);
  const Cells k{type, c};
  k.set("lfo_1.gain7", 32);  // the square, at unity
  k.set("lfo_1.rate", 8);    // 1024 per frame: an edge every 8192 frames
  TremoloModel model;
  std::vector<int32_t> m;
  for (int i = 0; i < 20000; ++i) m.push_back(model.lfo(k));
  // The first edge: where the square turns from high to low (or back).
  int edge = -1;
  for (int i = 200; i < 20000 && edge < 0; ++i)
    if ((m[size_t(i)] < m[size_t(i - 1)]) != (m[size_t(i - 1)] < m[size_t(i - 2)]) && std::abs(m[size_t(i - 1)]) > 8000000)
      edge = i - 1;
  ASSERT_GT(edge, 0);
  const int64_t from = m[size_t(edge)], to = -from;
  auto fraction = [&](int n) { return double(m[size_t(edge + n)] - from) / double(to - from); };
  EXPECT_GT(fraction(1), 0.0);
  EXPECT_LT(fraction(1), 0.03) << "no jump";
  EXPECT_NEAR(fraction(102), 1 - 0.3679, 0.05) << "about 100 frames per e-fold";
  EXPECT_GT(fraction(600), 0.99);
}

// A steady alternating input: 01 25 moves both levels together, 01 26
// moves them in opposite directions.
TEST(InsertionTremolo, AutoPanMovesTheLevelsApart) {
  for (const uint8_t lsb : {0x25, 0x26}) {
    SCOPED_TRACE(lsb);
    const InsertionType& type = typeOf(0x01, lsb);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    k.set("lfo_1.gain11", 32);  // the sine
    k.set("lfo_1.rate", 16);
    k.set("lfo_1.gain14", 127);
    k.set("lfo_1.gain15", 127);
    gs88::InsertionProgramStorage storage;
    gs88::InsertionProgramPointer program = type.createProgram(storage);
    InsertionDelayMemory memory;
    int together = 0, apart = 0;
    int64_t lastL = 0, lastR = 0;
    for (int block = 0; block < 40; ++block) {
      int64_t sumL = 0, sumR = 0;
      for (int i = 0; i < 512; ++i) {
        const int32_t v = i % 2 ? 2000000 : -2000000;
        const StereoWord out = program->processFrame(c, memory, StereoWord::pack(v, v));
        sumL += std::abs(out.left());
        sumR += std::abs(out.right());
      }
      if (block > 2) {
        const int64_t dL = sumL - lastL, dR = sumR - lastR;
        together += (dL > 0) == (dR > 0);
        apart += (dL > 0) != (dR > 0);
      }
      lastL = sumL;
      lastR = sumR;
    }
    if (lsb == 0x25) {
      EXPECT_GT(together, 30);
    } else {
      EXPECT_GT(apart, 30);
    }
  }
}

// Parameter 1 on the synthetic ROM: each value gives the five weights of
// tables 219-223, and a change walks them one step per timed write.
TEST(InsertionTremolo, TheWaveParameterWalksTheFiveWeights) {
  Loaded t(0x01, 0x25);
  using sc88pro_rom::insertionTableValue;
  const char* kWeights[] = {"lfo_1.gain10", "lfo_1.gain7", "lfo_1.gain11", "lfo_1.gain8", "lfo_1.gain9"};
  const int kTables[] = {219, 221, 220, 222, 223};
  for (const int value : {0, 1, 2, 3, 4, 0}) {
    SCOPED_TRACE(value);
    std::array<int, 5> before{};
    for (size_t i = 0; i < 5; ++i) before[i] = t.cell(kWeights[i]);
    gs88::InsertionEffectProbe::reg(t.effect, 0) = value;
    gs88::InsertionEffectProbe::reg(t.effect, gs88::kCurrentRegister) = value;
    gs88::InsertionEffectProbe::callProcedure(t.effect, 0);
    while (gs88::InsertionEffectProbe::advanceOneWrite(t.effect)) {
      int moved = 0;
      for (size_t i = 0; i < 5; ++i) {
        const int now = t.cell(kWeights[i]);
        moved += std::abs(now - before[i]);
        before[i] = now;
      }
      EXPECT_LE(moved, 1) << "one step per write";
    }
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(t.cell(kWeights[i]), low8(insertionTableValue(kTables[i], value))) << kWeights[i];
  }
  EXPECT_EQ(t.pair("lfo_1.rate"), int(insertionTableValue(183, 60) & 0xFFFF));
  EXPECT_EQ(t.cell("lfo_1.gain15"), low8(insertionTableValue(217, 96)));
  EXPECT_EQ(t.cell("lfo_1.offset6"), low8(insertionTableValue(187, 96)));
  EXPECT_EQ(t.pair("shelfPair_2.a12"), int(insertionTableValue(196, 64) & 0xFFFF));
  EXPECT_EQ(t.cell("wrapper.levelLeft"), low8(insertionTableValue(217, 127)));
  Loaded pan(0x01, 0x26);
  EXPECT_EQ(pan.cell("lfo_1.gain13"), -64);
  EXPECT_EQ(t.cell("lfo_1.gain13"), 64);
}

TEST(InsertionTremoloChorusTypes, SurviveNoiseAndFullScale) {
  for (const auto& [msb, lsb] : {std::pair{0x01, 0x25}, {0x01, 0x26}}) expectSurvivesNoiseAndFullScale(msb, lsb);
}

}  // namespace
