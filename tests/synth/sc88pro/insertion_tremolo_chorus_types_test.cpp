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
#include "synth/sc88pro/insertion/types/insertion_type_0141_TremoloChorus.h"
#include "synth/sc88pro/insertion/types/insertion_type_0144_3D_Chorus.h"
#include "tests/support/sc88pro_insertion.h"
#include "tests/support/sc88pro_insertion_models.h"
#include "tests/support/sc88pro_rom.h"

namespace {

using namespace sc88pro_insertion_models;

// Advances an lfo phase by one frame. The old phase goes through the lfo's unity cell, then rate *
// 131072 and half of the rateLow byte are added, and wrapModel folds the sum. For example, rate 30
// with rateLow 0 adds 3932160 before the wrap, and rateLow 100 adds a further 50.
int32_t phaseModel(const Cells& k, const std::string& lfo, int32_t phase) {
  return wrapModel(fl(phase, k(lfo + ".unity"), 5) + k(lfo + ".rate") * 128 + (k.low(lfo + ".rateLow") >> 1));
}

using Loaded = LoadedType;

// ---- 01 25 / 01 26 ----

struct TremoloModel {
  // The left chain's blocker state is dcL and the right's is dcR. smoothed is the smoother's
  // output and the word checked against the program's state at rest. held is the previous frame's
  // left input, so the left chain always runs one frame behind the right.
  int32_t dcL = 0, dcR = 0, phase = 0, smoothed = 0, held = 0, pendingRight = 0;
  // Each output has its own shelf pair. The right output reads right.w1 before that shelf runs, so
  // the right output also leaves one frame late.
  ShelfModel left{}, right{};
  // These are the two modulation words written by lfo() and read by frame() in the same call. mL
  // scales the left chain and mR the right; mR also reaches the left chain through
  // vca_1.coefficient.
  int32_t mL = 0, mR = 0;

  // Advances the phase and forms five waves from it: the raw phase p, the triangle tri, sine, the
  // square sq and ct. It weights them into w with gain6 to gain11 and smooths w. It then derives
  // mL and mR from the smoothed value and returns that value.
  int32_t lfo(const Cells& k) {
    auto f = [&](const char* n) { return k(std::string("lfo_1.") + n); };
    phase = phaseModel(k, "lfo_1", phase);
    const int32_t p = phase;
    const int32_t tri = rectModel(p, f("gain2"));
    // ahead is the phase shifted by offset * 131072 and wrapped again. It is the second operand
    // that shapes sine out of the triangle.
    const int32_t ahead = wrapModel(fl(p, f("gain"), 5) + f("offset") * 131072);
    // The sp result is capped at 8388607 (2^23 - 1) before gain4 and the final saturation.
    const int32_t sine = sat(fl(std::min<int64_t>(sp(tri, ahead), 8388607), f("gain4"), 5));
    // The sign of sine picks the square's level: value below zero, value2 otherwise.
    const int64_t v = sine < 0 ? f("value") : f("value2");
    // A level below 64 is scaled by 131072 (for example, 32 gives 4194304). A level of 64 or more
    // pins at 8388607.
    const int32_t sq = v < 64 ? int32_t(v * 131072) : 8388607;
    const int32_t ct = sat(fl(sat(fl(tri, f("gain3"), 5) + f("offset2") * 131072), f("gain5"), 5));
    // The raw phase takes two steps, gain6 at shift 7 then gain9. Every other wave is weighted
    // once, at shift 5.
    const int32_t w = sat(fl(sat(fl(p, f("gain6"), 7)), f("gain9"), 5) + fl(p, f("gain8"), 5) + fl(ct, f("gain10"), 5) +
                          fl(sine, f("gain11"), 5) + fl(sq, f("gain7"), 5));
    // The smoother is one pole. Both a1 and b0 are split into a high cell at shift 7 and a low
    // byte at shift 15, so each coefficient is finer than the high cell alone allows. The state is
    // read and replaced within the same statement.
    smoothed = sat(fl(smoothed, f("a1"), 7) + fl(smoothed, k.low("lfo_1.a1Low"), 15) + fl(w, k.low("lfo_1.b0Low"), 15) +
                   fl(w, f("b0"), 7));
    const int32_t m = smoothed;
    // Each side's modulation applies the depth (gain12 or gain13), then an offset, then a second
    // gain (14 or 15), then a second offset, with saturation after each stage.
    mL = sat(fl(sat(fl(m, f("gain12"), 7) + f("offset3") * 131072), f("gain14"), 7) + f("offset5") * 131072);
    mR = sat(fl(sat(fl(m, f("gain13"), 7) + f("offset4") * 131072), f("gain15"), 7) + f("offset6") * 131072);
    return m;
  }
  // The arguments come right first. The left chain works on held, the input of the previous frame,
  // while the right chain works on inRight from this frame.
  StereoWord frame(const Cells& k, int32_t inRight, int32_t inLeft) {
    lfo(k);
    // The left input passes through gain_1 and then the shared dcModel blocker.
    const int32_t L = dcModel(k, "dcBlocker_1", sat(fl(held, k("gain_1.gain"), 7)), dcL);
    // mR scaled by vca_1.coefficient is added independently of L. With a nonzero coefficient the
    // left chain therefore stays driven even when the inputs are silent.
    const int32_t a = sat(sp(L, mL) + fl(mR, k("vca_1.coefficient"), 7));
    const int32_t o = sat(fl(a, k("mix_1.gain2"), 7) + fl(L, k("mix_1.gain"), 7));
    // The right blocker is written out in full instead of through dcModel. The input gain and the
    // k gain each have a high cell and a low byte, and dcR is updated only after R has used the
    // old state.
    const int64_t x = fl(inRight, k("gain_2.gain"), 7);
    const int32_t R = sat(fl(x, k("dcBlocker_2.gain"), 7) + fl(x, k.low("dcBlocker_2.gainLow"), 15) +
                          fl(dcR, k("dcBlocker_2.gain2"), 5));
    dcR = sat(fl(dcR, k("dcBlocker_2.unity"), 5) + fl(R, k("dcBlocker_2.k"), 7) + fl(R, k.low("dcBlocker_2.kLow"), 15));
    const int32_t o2 = sat(fl(sat(sp(R, mR)), k("mix_2.gain2"), 7) + fl(R, k("mix_2.gain"), 7));
    const int32_t outLeft = wrapperOut(k, "Left", left.run(k, "shelfPair_1", o));
    // The right output is read from right.w1 before the shelf runs on o2. This keeps the right
    // side one frame late, matching the program.
    const int32_t outRight = wrapperOut(k, "Right", right.w1);
    right.run(k, "shelfPair_2", o2);
    // held is replaced last, so the next frame's left chain sees this frame's left input.
    held = inLeft;
    return StereoWord::pack(outLeft, outRight);
  }
};

// Random wave weights, rate, depth and shelves; the fixed cells stay.
void setTremolo(const Cells& k, std::mt19937& rng) {
  // Each wave weight is drawn from -40 to 40, and a byte covers the full signed low-cell range.
  std::uniform_int_distribution<int> weight(-40, 40), byte(-128, 127);
  for (const char* g : {"lfo_1.gain7", "lfo_1.gain8", "lfo_1.gain9", "lfo_1.gain10", "lfo_1.gain11"}) k.set(g, weight(rng));
  // The rate, the second gains and the offsets are fixed, so every row runs through the same
  // modulation stages. Only the wave mix and the shelves vary.
  k.set("lfo_1.rate", 30);
  k.set("lfo_1.rateLow", byte(rng));
  k.set("lfo_1.gain14", 100);
  k.set("lfo_1.gain15", 90);
  k.set("lfo_1.offset5", 10);
  k.set("lfo_1.offset6", -5);
  setShelf(k, "shelfPair_1", rng, false);
  setShelf(k, "shelfPair_2", rng, false);
}

// Both 0x25 and 0x26 are checked against the same TremoloModel. Only their cells differ, for
// instance lfo_1.gain13 (see the last test on parameter 1). The third row adds the vca's mR term
// and a dry part, so the rest check below sees a fed left chain.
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
    // The seed mixes in the vca coefficient, so the two 0x25 rows draw different noise and
    // weights.
    std::mt19937 rng(row.lsb + uint32_t(row.vcaCoefficient));
    setTremolo(k, rng);
    k.set("vca_1.coefficient", row.vcaCoefficient);
    k.set("mix_1.gain", row.dry);
    k.set("mix_2.gain", row.dry);
    TremoloModel model;
    ProgramRun run(type);
    std::uniform_int_distribution<int32_t> noise(-3000000, 3000000);
    for (int i = 0; i < 6000; ++i) {
      // Clearing the low six bits of each noise sample gives the program and the model identical
      // inputs at their input resolution.
      const int32_t inLeft = noise(rng) & ~63, inRight = noise(rng) & ~63;
      // The program is fed a packed left/right word. The model receives the same samples after
      // wrapperIn, right first to match its frame() signature.
      ASSERT_EQ(run.program->processFrame(c, run.memory, StereoWord::pack(inLeft, inRight)),
                model.frame(k, wrapperIn(k, "Right", inRight), wrapperIn(k, "Left", inLeft)))
          << "frame " << i;
    }
    // Clearing touches the right chain, the blockers and the held input
    // only: the lfo and the left output chain carry on at rest.
    run.program->clearRestingState();
    // These resets mirror clearRestingState. The model's phase, smoothed value and left shelf are
    // left alone, exactly as the program keeps them.
    model.dcL = model.dcR = model.held = 0;
    model.right = {};
    ASSERT_TRUE(run.program->atRest(run.memory, {}));
    for (int i = 0; i < 500; ++i) {
      // Each rest frame runs the model with zero inputs, and the program's smoothed state word
      // must track the model. This shows that the lfo keeps turning while at rest.
      ASSERT_EQ(run.program->processFrameAtRest(c, run.memory), model.frame(k, 0, 0)) << "rest frame " << i;
      ASSERT_EQ(run.program->stateWords()[gs88::insertion_types::type_0125_Tremolo::Program::smoothed], model.smoothed);
    }
    // Only the row with a nonzero vca coefficient feeds mR into the left chain with no input. Only
    // there must the left shelf's w1 word have moved off zero.
    if (row.vcaCoefficient != 0) {
      EXPECT_NE(run.program->stateWords()[gs88::insertion_types::type_0125_Tremolo::Program::shelfW1], 0)
          << "the left chain was fed while resting";
    }
  }
}

// The square alone through the smoother: each edge is rounded over about
// 100 frames (b0 = 320 / 32768, a unity-gain pole).
TEST(InsertionTremolo, TheSmootherRoundsTheSquaresEdges) {
  // The lfo is driven alone, without a ProgramRun, so only the model's smoother is observed.
  const InsertionType& type = typeOf(0x01, 0x25);
  InsertionCoefficients c = sc88pro_insertion::openedCells(type);
  const Cells k{type, c};
  k.set("lfo_1.gain7", 32);  // the square, at unity
  k.set("lfo_1.rate", 8);    // 1024 per frame: an edge every 8192 frames
  TremoloModel model;
  std::vector<int32_t> m;
  // Twenty thousand frames at this rate cover at least two square edges.
  for (int i = 0; i < 20000; ++i) m.push_back(model.lfo(k));
  // The first edge: where the square turns from high to low (or back).
  int edge = -1;
  // The scan starts at frame 200 to skip the start-up rise. An edge is the frame where the
  // direction of change flips while the previous value sits beyond 8000000, on a square plateau.
  for (int i = 200; i < 20000 && edge < 0; ++i)
    if ((m[size_t(i)] < m[size_t(i - 1)]) != (m[size_t(i - 1)] < m[size_t(i - 2)]) && std::abs(m[size_t(i - 1)]) > 8000000)
      edge = i - 1;
  ASSERT_GT(edge, 0);
  // The square is symmetric, so the target of the edge is the negated plateau.
  const int64_t from = m[size_t(edge)], to = -from;
  // The fraction measures how far the output has gone from the old plateau toward the new one: 0
  // at the old level, 1 at the new.
  auto fraction = [&](int n) { return double(m[size_t(edge + n)] - from) / double(to - from); };
  EXPECT_GT(fraction(1), 0.0);
  EXPECT_LT(fraction(1), 0.03) << "no jump";
  // With b0 = 320 / 32768 the time constant is 32768 / 320, about 102.4 frames. After 102 frames
  // the output should therefore have covered 1 - e^-1, about 63 percent of the step.
  EXPECT_NEAR(fraction(102), 1 - 0.3679, 0.05) << "about 100 frames per e-fold";
  // Six hundred frames is about 5.9 time constants, which leaves less than 1 percent of the step
  // still to go.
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
    // Only the sine is weighted, at 32. Full second gains of 127 on both sides make the level
    // swing large enough to tell apart per block.
    k.set("lfo_1.gain11", 32);  // the sine
    k.set("lfo_1.rate", 16);
    k.set("lfo_1.gain14", 127);
    k.set("lfo_1.gain15", 127);
    ProgramRun run(type);
    int together = 0, apart = 0;
    int64_t lastL = 0, lastR = 0;
    for (int block = 0; block < 40; ++block) {
      int64_t sumL = 0, sumR = 0;
      for (int i = 0; i < 512; ++i) {
        // The input alternates between +2000000 and -2000000 on every frame and is the same on
        // both sides, so any difference between the sides comes from the modulation.
        const int32_t v = i % 2 ? 2000000 : -2000000;
        const StereoWord out = run.program->processFrame(c, run.memory, StereoWord::pack(v, v));
        // Summed magnitudes over a 512-frame block serve as each side's level for that block.
        sumL += std::abs(out.left());
        sumR += std::abs(out.right());
      }
      // Blocks 0 to 2 are skipped while the lfo settles. That leaves 37 comparisons, of which more
      // than 30 must agree with the type.
      if (block > 2) {
        const int64_t dL = sumL - lastL, dR = sumR - lastR;
        // A pair of blocks counts as together when both levels moved in the same direction, and as
        // apart otherwise.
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
  // This loads type 01 25 on the synthetic control ROM, so its procedures have already written
  // their default cells.
  Loaded t(0x01, 0x25);
  using sc88pro_rom::insertionTableValue;
  // The weight cells and tables pair up by position: gain10 reads table 219, gain7 reads 221,
  // gain11 reads 220, gain8 reads 222 and gain9 reads 223.
  const char* kWeights[] = {"lfo_1.gain10", "lfo_1.gain7", "lfo_1.gain11", "lfo_1.gain8", "lfo_1.gain9"};
  const int kTables[] = {219, 221, 220, 222, 223};
  // The list ends back at 0, so the walk is also checked on its way down from 4.
  for (const int value : {0, 1, 2, 3, 4, 0}) {
    SCOPED_TRACE(value);
    std::array<int, 5> before{};
    for (size_t i = 0; i < 5; ++i) before[i] = t.cell(kWeights[i]);
    // Register 0 and the current register are set by hand and procedure 0 is called directly. The
    // test can then step through the timed writes one at a time instead of settling them all.
    gs88::InsertionEffectProbe::reg(t.effect, 0) = value;
    gs88::InsertionEffectProbe::reg(t.effect, gs88::kCurrentRegister) = value;
    gs88::InsertionEffectProbe::callProcedure(t.effect, 0);
    // advanceOneWrite performs one pending timed write and returns false once none remain.
    while (gs88::InsertionEffectProbe::advanceOneWrite(t.effect)) {
      int moved = 0;
      for (size_t i = 0; i < 5; ++i) {
        const int now = t.cell(kWeights[i]);
        // The total absolute change across all five weights in one write must not exceed 1: a
        // single cell moving by a single step.
        moved += std::abs(now - before[i]);
        before[i] = now;
      }
      EXPECT_LE(moved, 1) << "one step per write";
    }
    // After the walk each weight must equal the low byte of its table entry at the new value.
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(t.cell(kWeights[i]), low8(insertionTableValue(kTables[i], value))) << kWeights[i];
  }
  // These are the defaults that the load procedures left behind, each read from its table at a
  // fixed index.
  EXPECT_EQ(t.pair("lfo_1.rate"), int(insertionTableValue(183, 60) & 0xFFFF));
  EXPECT_EQ(t.cell("lfo_1.gain15"), low8(insertionTableValue(217, 96)));
  EXPECT_EQ(t.cell("lfo_1.offset6"), low8(insertionTableValue(187, 96)));
  EXPECT_EQ(t.pair("shelfPair_2.a12"), int(insertionTableValue(196, 64) & 0xFFFF));
  EXPECT_EQ(t.cell("wrapper.levelLeft"), low8(insertionTableValue(217, 127)));
  Loaded pan(0x01, 0x26);
  // The only difference between the pan type and the tremolo checked here is the sign of gain13:
  // -64 against 64. This inverts the right side's modulation depth.
  EXPECT_EQ(pan.cell("lfo_1.gain13"), -64);
  EXPECT_EQ(t.cell("lfo_1.gain13"), 64);
}

// ---- the chorus types ----

int32_t phaseOffsetModel(const Cells& k, int32_t p, const std::string& gain, const std::string& offset,
                         const std::string& offsetLow = "") {
  // This is the same wrapped phase as phaseModel's, but the offset moves it rather than the rate
  // advancing it. An empty offsetLow name adds nothing; otherwise each unit of the low byte adds
  // 512.
  return wrapModel(fl(p, k(gain), 5) + k(offset) * 131072 + (offsetLow.empty() ? 0 : k.low(offsetLow) * 512));
}

// What every chorus model shares: the delay memory, the interpolating tap
// and the closing shelves with the right output one frame late.
struct ChorusModelBase {
  // The model keeps a reference to the type, so the InsertionType must outlive the model.
  explicit ChorusModelBase(const InsertionType& t) : type(t) {}
  const InsertionType& type;
  DelayModel memory;
  ShelfModel left{}, right{};
  // held is the left input of the previous frame. Every chorus model mixes it in as the left dry
  // or mono signal.
  int32_t held = 0;

  // The tap's delay value, d = offset pairs + m * gain:gainLow.
  int64_t tapDelay(const Cells& k, const std::string& t, int32_t m) const {
    // Each offset cell unit adds 131072, which is 128 frames after the shift by 10, and each
    // low-byte unit adds 512, which is half a frame. Both pairs are summed. For example, offsets
    // of 2 and 2 with zero low bytes give 524288, or 512 frames.
    return (k(t + ".offset") + k(t + ".offset2")) * 131072 + (k.low(t + ".offsetLow") + k.low(t + ".offset2Low")) * 512 +
           fl(m, k(t + ".gain"), 7) + fl(m, k.low(t + ".gainLow"), 15);
  }
  // The interpolation sum before its saturation.
  int64_t tapSum(const Cells& k, const std::string& t, int32_t m) const {
    const int64_t d = tapDelay(k, t, m);
    // n is the whole frame count of the delay, and f is the seven bits below it (0 to 127) that
    // weight the two neighbouring samples.
    const int32_t n = int32_t(d >> 10);
    const int64_t f = (d >> 3) & 127;
    // Both samples sit n frames behind their own base positions, secondTapBase and secondTapBase2.
    const int64_t a = memory.sample(positionOf(type, t + ".secondTapBase") + n);
    const int64_t b = memory.sample(positionOf(type, t + ".secondTapBase2") + n);
    // The sum is f*a - f*b plus b through gain2, all before one saturation. Any rounding must
    // match the program term for term, so the sum is not simplified.
    return fl(f, a, 7) + fl(b, k(t + ".gain2"), 5) - fl(f, b, 7);
  }
  int32_t tap(const Cells& k, const std::string& t, int32_t m) const { return sat(tapSum(k, t, m)); }
  // A value is stored at the named write block's position. All of a frame's stores and taps use
  // the same frame counter until finish() advances it.
  void store(const std::string& write, int32_t v) { memory.store(positionOf(type, write + ".writePosition"), v); }
  StereoWord outputs(const Cells& k, int32_t left1, int32_t right1) {
    const int32_t outLeft = wrapperOut(k, "Left", left.run(k, "shelfPair_1", left1));
    const int32_t outRight = wrapperOut(k, "Right", right.w1);
    right.run(k, "shelfPair_2", right1);
    return StereoWord::pack(outLeft, outRight);
  }
  // held and the memory's frame counter advance only after all of the frame's stores and taps.
  // Advancing earlier would shift every tap by one frame against the program.
  StereoWord finish(StereoWord out, int32_t inLeft) {
    held = inLeft;
    ++memory.frame;
    return out;
  }
};

// The frame count is split over two offset cells, frames / 256 each. Since each unit of an offset
// cell is 128 frames, the pair gives about the requested delay. For example, 700 gives 2 + 2
// units, or 512 frames. The random low bytes then move it by -128 to +127 frames.
void setChorusTap(const Cells& k, const std::string& t, std::mt19937& rng, int frames, int depth) {
  std::uniform_int_distribution<int> byte(-128, 127);
  k.set(t + ".offset", frames / 256);
  k.set(t + ".offsetLow", byte(rng));
  k.set(t + ".offset2", frames / 256);
  k.set(t + ".offset2Low", byte(rng));
  k.set(t + ".gain", depth);
  k.set(t + ".gainLow", byte(rng));
}

// The two output mixes the model tests open: the left's at 50 and 100,
// the right's at -60 and 110.
void setOutputMixes(const Cells& k, const std::string& left, const std::string& right) {
  // These mixes are fixed and unequal on purpose, so that dry and wet weights are never confused
  // between the two sides without the test noticing.
  k.set(left + ".gain", 50);
  k.set(left + ".gain2", 100);
  k.set(right + ".gain", -60);
  k.set(right + ".gain2", 110);
}

// Runs a program and its model side by side on noise (the left input
// switched off now and then); the output must match frame by frame on a
// live signal, and so must the delay memory at the end.
template <class Model>
void expectFollows(const InsertionType& type, InsertionCoefficients& c, Model& model, std::mt19937& rng, int frames = 8000) {
  const Cells k{type, c};
  ProgramRun run(type);
  std::uniform_int_distribution<int32_t> noise(-2000000, 2000000);
  // The generator, the model step and the predicate for a moving frame are handed to
  // liveFramesBesideModel. The count it returns is then held against half the frames.
  const int moving = liveFramesBesideModel(
      run, c, frames,
      [&](int i) {
        // The left input is silent for 1000 of every 3000 frames and the right for 1000 of every
        // 5000. The comparison therefore also covers decays and one-sided input.
        const int32_t left = (i % 3000 < 2000 ? noise(rng) : 0) & ~63;
        return std::pair{left, (i % 5000 < 4000 ? noise(rng) : 0) & ~63};
      },
      [&](int32_t left, int32_t right) {
        return model.frame(k, wrapperIn(k, "Right", right), wrapperIn(k, "Left", left));
      },
      [](StereoWord out, StereoWord previous) {
        // A frame counts as live when the left output changed and stays below 8000000 in
        // magnitude, away from saturation.
        return out.left() != previous.left() && std::abs(out.left()) < 8000000;
      });
  EXPECT_GT(moving, frames / 2) << "the comparison ran on a live, unsaturated signal";
  // After the run every word of the model's delay memory must equal the program's, so stores that
  // never reach the output are checked too.
  EXPECT_TRUE(std::equal(model.memory.words.begin(), model.memory.words.end(), run.memory.words.get()));
}

// ---- 01 40 ----

struct HexaChorusModel : ChorusModelBase {
  using ChorusModelBase::ChorusModelBase;
  // dc is the blocker state on the mono sum, and phase is the single lfo phase from which all six
  // taps take offsets.
  int32_t dc = 0, phase = 0;

  StereoWord frame(const Cells& k, int32_t inRight, int32_t inLeft) {
    // The right input and the held left input are summed through mix_1, then scaled by gain_1. The
    // result is capped at 8388607 but not floored before the blocker.
    const int32_t x = int32_t(std::min<int64_t>(
        fl(sat(fl(inRight, k("mix_1.gain2"), 7) + fl(held, k("mix_1.gain"), 7)), k("gain_1.gain"), 7), 8388607));
    const int32_t y = dcModel(k, "dcBlocker_1", x, dc);
    store("delayWrite_1", sat(fl(y, k("delayWrite_1.gain"), 5)));
    phase = phaseModel(k, "lfo_1", phase);
    std::array<int32_t, 6> a{};
    // Tap 1 reads the lfo phase unshifted. Taps 2 to 6 each shift it through their own row in
    // kPhaseCells.
    a[0] = tap(k, "interpTap_1", rectModel(phase, k("lfo_1.gain")));
    // Each row holds, in order, the phase gain, the offset, the offset's low byte and the
    // rectModel gain for one of taps 2 to 6.
    const char* kPhaseCells[5][4] = {{"gain2", "offset", "offsetLow", "gain3"},  {"gain4", "offset2", "offset2Low", "gain5"},
                                     {"gain6", "offset3", "offset3Low", "gain7"}, {"gain8", "offset4", "offset4Low", "gain9"},
                                     {"gain10", "offset5", "offset5Low", "gain11"}};
    for (int t = 1; t < 6; ++t) {
      const auto& n = kPhaseCells[t - 1];
      const std::string l = "lfo_1.";
      const int32_t pk = phaseOffsetModel(k, phase, l + n[0], l + n[1], l + n[2]);
      a[size_t(t)] = tap(k, "interpTap_" + std::to_string(t + 1), rectModel(pk, k(l + n[3])));
    }
    const char* kWeights[] = {"gain", "gain2", "gain3", "gain4", "gain5", "gain6"};
    int64_t wL = 0, wR = 0;
    for (size_t t = 0; t < 6; ++t) {
      const std::string l = std::string("mix_2.") + kWeights[t], r = std::string("mix_4.") + kWeights[t];
      // Each tap's weight for the left mix (mix_2) and the right mix (mix_4) has a high cell at
      // shift 7 and a low byte at shift 15. The sums stay unsaturated until all six taps are in.
      wL += fl(a[t], k(l), 7) + fl(a[t], k.low(l + "Low"), 15);
      wR += fl(a[t], k(r), 7) + fl(a[t], k.low(r + "Low"), 15);
    }
    const int32_t l = sat(fl(sat(wL), k("gain_2.gain"), 5));
    const int32_t r = sat(fl(sat(wR), k("gain_3.gain"), 5));
    // The left output's dry part is held, the previous frame's left input, while the right's dry
    // part is the current inRight.
    const StereoWord out = outputs(k, sat(fl(l, k("mix_3.gain2"), 7) + fl(held, k("mix_3.gain"), 7)),
                                   sat(fl(r, k("mix_5.gain2"), 7) + fl(inRight, k("mix_5.gain"), 7)));
    return finish(out, inLeft);
  }
};

TEST(InsertionHexaChorus, FollowsTheRules) {
  const InsertionType& type = typeOf(0x01, 0x40);
  InsertionCoefficients c = sc88pro_insertion::openedCells(type);
  const Cells k{type, c};
  std::mt19937 rng(40);
  std::uniform_int_distribution<int> byte(-128, 127), weight(0, 63);
  // Taps 2 to 6 lie 300 + 97 * t frames back (494 to 882 frames), with depth 10 + t. This spreads
  // their delays and modulation apart.
  for (int t = 2; t <= 6; ++t) setChorusTap(k, "interpTap_" + std::to_string(t), rng, 300 + 97 * t, 10 + t);
  // Only tap 1's depth is set. Its delay stays at the opened default.
  k.set("interpTap_1.gain", 6);
  k.set("lfo_1.rate", 50);
  k.set("lfo_1.rateLow", byte(rng));
  // Both output mixes get random non-negative weights for all six taps, together with random low
  // bytes.
  for (const char* m : {"mix_2", "mix_4"})
    for (const char* f : {"gain", "gain2", "gain3", "gain4", "gain5", "gain6"}) {
      k.set(std::string(m) + "." + f, weight(rng));
      k.set(std::string(m) + "." + f + "Low", byte(rng));
    }
  setOutputMixes(k, "mix_3", "mix_5");
  setShelf(k, "shelfPair_1", rng, false);
  setShelf(k, "shelfPair_2", rng, false);
  HexaChorusModel model(type);
  expectFollows(type, c, model, rng);
}

// On the synthetic ROM: the delay spread, the pan spread and the depth
// spread's nudges, whose signs alternate below 64 (a sign-magnitude step
// whose multiples lose the sign bit).
TEST(InsertionHexaChorus, SpreadsFollowThePlantedTables) {
  using sc88pro_rom::insertionTableValue;
  Loaded t(0x01, 0x40);
  // The expected offset for tap 2 and later is table 212 at the pre-delay plus 32 * spread per tap
  // after the first, kept to 16 bits. For example, pre-delay 24, spread 5, tap 6 adds 32 * 5 * 5 =
  // 800.
  auto pre = [](int value, int spread, int tap) { return int((insertionTableValue(212, value) + 32 * spread * (tap - 1)) & 0xFFFF); };
  const struct {
    int preDelay, spread;
  } kDelays[] = {{24, 5}, {24, 0}, {100, 20}, {3, 13}};
  for (const auto& d : kDelays) {
    SCOPED_TRACE(testing::Message() << "pre-delay " << d.preDelay << ", spread " << d.spread);
    // t.set goes through the parameter path and reports whether the write settled.
    ASSERT_TRUE(t.set(1, d.preDelay));
    ASSERT_TRUE(t.set(4, d.spread));
    for (int tap = 2; tap <= 6; ++tap) {
      const std::string n = "interpTap_" + std::to_string(tap);
      EXPECT_EQ(t.pair(n + ".offset"), pre(d.preDelay, d.spread, tap)) << n;
      EXPECT_EQ(t.pair(n + ".offset2"), pre(d.preDelay, d.spread, tap)) << n;
    }
    EXPECT_EQ(t.pair("interpTap_1.offset"), 76) << "tap 1 stays at 76 frames";
    EXPECT_EQ(t.pair("interpTap_1.offset2"), 76);
    EXPECT_EQ(t.cell("gain_2.gain"), 32);
    EXPECT_EQ(t.cell("gain_3.gain"), 32);
  }
  // A spread above 20 (out of range through the register) keeps R30.
  gs88::InsertionEffectProbe::reg(t.effect, 3) = 40;
  gs88::InsertionEffectProbe::reg(t.effect, gs88::kCurrentRegister) = 40;
  // Procedure 3 is called directly with 40, a value the register path would not accept. Tap 6 must
  // keep the offset from the last accepted pair, pre-delay 3 and spread 13.
  gs88::InsertionEffectProbe::callProcedure(t.effect, 3);
  ASSERT_TRUE(t.driver.settle());
  EXPECT_EQ(t.pair("interpTap_6.offset"), pre(3, 13, 6));

  for (const int pan : {0, 16, 20}) {
    SCOPED_TRACE(testing::Message() << "pan spread " << pan);
    ASSERT_TRUE(t.set(6, pan));
    // A pan spread adds pan * step to each tap's left weight and subtracts it from the right
    // weight around the centre 8192. The steps are symmetric and fall from 408 to -408 across the
    // six taps.
    const int kSteps[] = {408, 272, 136, -136, -272, -408};
    const char* kWeights[] = {"gain", "gain2", "gain3", "gain4", "gain5", "gain6"};
    for (size_t w = 0; w < 6; ++w) {
      EXPECT_EQ(t.pair(std::string("mix_2.") + kWeights[w]), 8192 + pan * kSteps[w]) << kWeights[w];
      EXPECT_EQ(t.pair(std::string("mix_4.") + kWeights[w]), 8192 - pan * kSteps[w]) << kWeights[w];
    }
  }
  // The loop ended on pan 20, so tap 1 holds 8192 + 20 * 408 = 16352 on the left and 8192 - 8160 =
  // 32 on the right.
  EXPECT_EQ(t.pair("mix_2.gain"), 16352);
  EXPECT_EQ(t.pair("mix_4.gain"), 32);

  // A depth index maps to table 180 shifted down by 4 and kept to 16 bits.
  auto depth = [](int index) { return int((insertionTableValue(180, index) >> 4) & 0xFFFF); };
  const struct {
    int depth, spread;
    std::array<int, 6> indices;
  } kDepths[] = {
      {64, 64, {64, 64, 64, 64, 64, 64}},
      {64, 60, {64, 60, 68, 56, 72, 52}},   // below 64: down, up, down, up, down
      {64, 70, {64, 70, 82, 100, 124, 127}},  // above: every nudge up, clamped at 127
      {10, 44, {10, 0, 40, 0, 80, 0}},       // 148: down 20, up 40, down 60, up 80, down 100
  };
  for (const auto& d : kDepths) {
    SCOPED_TRACE(testing::Message() << "depth " << d.depth << ", spread " << d.spread);
    // Parameter 3 sets the depth and parameter 5 its spread. The six tap depths must read table
    // 180 at the indices listed for each case.
    ASSERT_TRUE(t.set(3, d.depth));
    ASSERT_TRUE(t.set(5, d.spread));
    for (int tap = 1; tap <= 6; ++tap)
      EXPECT_EQ(t.pair("interpTap_" + std::to_string(tap) + ".gain"), depth(d.indices[size_t(tap - 1)])) << "tap " << tap;
  }
  // These defaults are checked once, after the parameter writes above, which shows that those
  // writes left these cells alone.
  EXPECT_EQ(t.pair("lfo_1.rate"), int(insertionTableValue(183, 8) & 0xFFFF));
  EXPECT_EQ(t.cell("mix_5.gain2"), low8(insertionTableValue(216, 64)));
  EXPECT_EQ(t.cell("mix_3.gain"), low8(insertionTableValue(215, 64)));
  EXPECT_EQ(t.cell("wrapper.levelRight"), low8(insertionTableValue(217, 112)));
}

// ---- 01 41 ----

struct TremoloChorusModel : ChorusModelBase {
  using ChorusModelBase::ChorusModelBase;
  // tremolo is the second lfo's phase, which drives the amplitude modulation of both wet channels.
  int32_t dc = 0, phase = 0, tremolo = 0;

  // One wet channel: a chorus tap on a cascaded line plus the previous line's tap fed in through
  // gain3. This is mixed with that previous tap by mix gains, modulated through sp by the tremolo
  // word m, and scaled by the wet level.
  int32_t channel(const Cells& k, const std::string& t, const std::string& mix, int32_t tri, int32_t previous,
                  const char* depth, const char* offset, int32_t q, const char* wet) const {
    const int32_t w = sat(std::min<int64_t>(tapSum(k, t, tri) + fl(previous, k(t + ".gain3"), 5), 8388607));
    const int32_t ch = int32_t(std::min<int64_t>(fl(previous, k(mix + ".gain2"), 5) + fl(w, k(mix + ".gain"), 5), 8388607));
    // The tremolo word applies the depth cell named by depth to the rectified tremolo phase q and
    // adds the offset cell times 131072.
    const int32_t m = sat(fl(q, k(std::string("lfo_2.") + depth), 7) + k(std::string("lfo_2.") + offset) * 131072);
    return sat(fl(sat(std::min<int64_t>(sp(sat(ch), m), 8388607)), k(wet), 5));
  }
  StereoWord frame(const Cells& k, int32_t inRight, int32_t inLeft) {
    const int32_t x = int32_t(std::min<int64_t>(
        fl(sat(fl(inRight, k("mix_1.gain2"), 7) + fl(held, k("mix_1.gain"), 7)), k("gain_1.gain"), 7), 8388607));
    store("delayWrite_1", sat(fl(dcModel(k, "dcBlocker_1", x, dc), k("delayWrite_1.gain"), 5)));
    phase = phaseModel(k, "lfo_1", phase);
    const int32_t c1 = tap(k, "interpTap_1", rectModel(phase, k("lfo_1.gain")));
    store("delayWrite_2", sat(fl(c1, k("delayWrite_2.gain2"), 7) + fl(held, k("delayWrite_2.gain"), 7)));
    const int32_t c2 = tap(k, "interpTap_2", rectModel(phaseOffsetModel(k, phase, "lfo_1.gain2", "lfo_1.offset"), k("lfo_1.gain3")));
    store("delayWrite_3", sat(fl(c2, k("delayWrite_3.gain2"), 7) + fl(inRight, k("delayWrite_3.gain"), 7)));
    const int32_t t3 = rectModel(phaseOffsetModel(k, phase, "lfo_1.gain4", "lfo_1.offset2"), k("lfo_1.gain5"));
    // The second lfo advances after all three stores. Its phase, rectified by lfo_2.gain, drives
    // the left channel directly.
    tremolo = phaseModel(k, "lfo_2", tremolo);
    const int32_t a = channel(k, "interpTap_3", "mix_2", t3, c1, "gain2", "offset", rectModel(tremolo, k("lfo_2.gain")), "gain_2.gain");
    const int32_t t4 = rectModel(phaseOffsetModel(k, phase, "lfo_1.gain6", "lfo_1.offset3"), k("lfo_1.gain7"));
    // The right channel's tremolo phase is offset through lfo_2.gain3, offset2 and offset2Low. The
    // test moves offset2 to 30 so that the two sides differ.
    const int32_t q2 = phaseOffsetModel(k, tremolo, "lfo_2.gain3", "lfo_2.offset2", "lfo_2.offset2Low");
    const int32_t b = channel(k, "interpTap_4", "mix_4", t4, c2, "gain5", "offset3", rectModel(q2, k("lfo_2.gain4")), "gain_3.gain");
    const StereoWord out = outputs(k, sat(fl(a, k("mix_3.gain2"), 7) + fl(held, k("mix_3.gain"), 7)),
                                   sat(fl(b, k("mix_5.gain2"), 7) + fl(inRight, k("mix_5.gain"), 7)));
    return finish(out, inLeft);
  }
};

TEST(InsertionTremoloChorus, FollowsTheRules) {
  const InsertionType& type = typeOf(0x01, 0x41);
  InsertionCoefficients c = sc88pro_insertion::openedCells(type);
  const Cells k{type, c};
  std::mt19937 rng(41);
  std::uniform_int_distribution<int> byte(-128, 127);
  setChorusTap(k, "interpTap_1", rng, 700, 12);
  setChorusTap(k, "interpTap_2", rng, 700, 12);
  for (const char* t : {"interpTap_3", "interpTap_4"}) {
    k.set(std::string(t) + ".gain", 10);
    k.set(std::string(t) + ".gainLow", byte(rng));
  }
  k.set("lfo_1.rate", 45);
  k.set("lfo_1.rateLow", byte(rng));
  k.set("lfo_2.rate", 20);
  k.set("lfo_2.rateLow", byte(rng));
  // The tremolo depths, offsets and phase spread are all moved off their defaults, so each term of
  // channel() has an effect on the output.
  k.set("lfo_2.offset2", 30);
  k.set("lfo_2.offset2Low", byte(rng));
  k.set("lfo_2.gain2", 100);
  k.set("lfo_2.gain5", 90);
  k.set("lfo_2.offset", 8);
  k.set("lfo_2.offset3", -4);
  setOutputMixes(k, "mix_3", "mix_5");
  setShelf(k, "shelfPair_1", rng, false);
  setShelf(k, "shelfPair_2", rng, false);
  TremoloChorusModel model(type);
  expectFollows(type, c, model, rng);
}

// With the first line silenced (no mono sum, so both chorus taps read
// silence), line 2 holds exactly a quarter of the left input and line 3 a
// quarter of the right one; the taps' quarters are in the model above.
TEST(InsertionTremoloChorus, TheCascadedLinesTakeQuarters) {
  const InsertionType& type = typeOf(0x01, 0x41);
  InsertionCoefficients c = sc88pro_insertion::openedCells(type);
  const Cells k{type, c};
  k.set("mix_1.gain", 0);
  k.set("mix_1.gain2", 0);
  // The program is built from its type alone, without a ROM, so only the opened cells and the
  // mix_1 changes are in effect.
  ProgramRun run(std::in_place_type<gs88::insertion_types::type_0141_TremoloChorus::Program>);
  // Both inputs are multiples of 4 once wrapped, so a quarter of each is exact.
  const int32_t left = 4000000, right = -2400000;
  run.frame(c, StereoWord::pack(left, right));
  const int32_t inLeft = wrapperIn(k, "Left", left), inRight = wrapperIn(k, "Right", right);
  // This gives the word that DelayModel holds for a value written at address 0, so the comparison
  // includes the memory's word format.
  auto stored = [](int32_t v) {
    DelayModel d;
    d.store(0, v);
    return d.words[0];
  };
  EXPECT_EQ(run.memory.load(24576 + 1), stored(inRight >> 2)) << "line 3, one frame back: R / 4";
  // The second frame's stores, read before the counter moves on.
  run.program->processFrame(c, run.memory, {});
  EXPECT_EQ(run.memory.load(16384), stored(inLeft >> 2)) << "line 2: the held left input / 4";
  EXPECT_EQ(run.memory.nonzeroCount, 2) << "line 1 and the taps stayed silent";
}

TEST(InsertionTremoloChorus, ProceduresWriteThePlantedTables) {
  using sc88pro_rom::insertionTableValue;
  Loaded t(0x01, 0x41);
  // Parameter 1 sets the pre-delay to 33 and parameter 3 sets the depth to 77. Taps 1 and 2 follow
  // the pre-delay, and all four taps follow the depth.
  ASSERT_TRUE(t.set(1, 33));
  ASSERT_TRUE(t.set(3, 77));
  for (const char* tap : {"interpTap_1", "interpTap_2"}) {
    EXPECT_EQ(t.pair(std::string(tap) + ".offset"), int(insertionTableValue(212, 33) & 0xFFFF));
    EXPECT_EQ(t.pair(std::string(tap) + ".offset2"), int(insertionTableValue(212, 33) & 0xFFFF));
  }
  // 64 << 8 is 16384 and does not move with the pre-delay.
  EXPECT_EQ(t.pair("interpTap_3.offset"), 64 << 8) << "fixed on line 2";
  for (const char* tap : {"interpTap_1", "interpTap_2", "interpTap_3", "interpTap_4"})
    EXPECT_EQ(t.pair(std::string(tap) + ".gain"), int((insertionTableValue(180, 77) >> 4) & 0xFFFF)) << tap;
  EXPECT_EQ(t.pair("lfo_2.offset2"), int(insertionTableValue(213, 40) & 0xFFFF));
  EXPECT_EQ(t.pair("lfo_2.rate"), int(insertionTableValue(183, 60) & 0xFFFF));
  EXPECT_EQ(t.pair("lfo_1.rate"), int(insertionTableValue(183, 8) & 0xFFFF));
  EXPECT_EQ(t.cell("lfo_2.gain5"), low8(insertionTableValue(217, 96)));
  EXPECT_EQ(t.cell("lfo_2.offset3"), low8(insertionTableValue(187, 96)));
  EXPECT_EQ(t.cell("mix_5.gain2"), low8(insertionTableValue(216, 127)));
  // The shelves read tables 199 and 195. Type 01 44 reads table 198 for its b0 (see below).
  EXPECT_EQ(t.pair("shelfPair_1.b0"), int(insertionTableValue(199, 64) & 0xFFFF)) << "its own low-shelf tables";
  EXPECT_EQ(t.pair("shelfPair_2.a1"), int(insertionTableValue(195, 64) & 0xFFFF));
  EXPECT_EQ(t.cell("gain_2.gain"), 32);
  EXPECT_EQ(t.cell("gain_3.gain"), 32);
}

// ---- 01 43 ----

struct SpaceDModel : ChorusModelBase {
  using ChorusModelBase::ChorusModelBase;
  // The two lines have separate blocker states: dcL on the held left input and dcR on the right
  // input.
  int32_t dcL = 0, dcR = 0, phase = 0;

  StereoWord frame(const Cells& k, int32_t inRight, int32_t inLeft) {
    // The left input, one frame late, goes through gain_1 and the blocker and is stored without a
    // further gain.
    store("delayWrite_1", dcModel(k, "dcBlocker_1", sat(fl(held, k("gain_1.gain"), 7)), dcL));
    const int64_t h = fl(inRight, k("gain_2.gain"), 7);
    // The right blocker is written out inline, with the right input scaled by gain_2 and fed in at
    // shifts 7 and 15, and the state fed back through gain.
    const int32_t f = sat(fl(h, k("dcBlocker_2.gain2"), 7) + fl(h, k.low("delayWrite_2.writePositionLow"), 15) +
                          fl(dcR, k("dcBlocker_2.gain"), 5));
    dcR = sat(fl(dcR, k("dcBlocker_2.unity"), 5) + fl(f, k("dcBlocker_2.k"), 7) + fl(f, k.low("dcBlocker_2.kLow"), 15));
    store("delayWrite_2", f);
    phase = phaseModel(k, "lfo_1", phase);
    const int32_t cL = tap(k, "interpTap_1", rectModel(phase, k("lfo_1.gain")));
    const int32_t p2 = phaseOffsetModel(k, phase, "lfo_1.gain2", "lfo_1.offset", "lfo_1.offsetLow");
    const int32_t cR = tap(k, "interpTap_2", rectModel(p2, k("lfo_1.gain3")));
    // Each output mixes both taps. The cell for the crossed tap is applied at shift 5 and the one
    // for the own tap at shift 7, and each sum is then scaled by its gain_3 or gain_4.
    const int32_t l = sat(fl(sat(fl(cR, k("mix_1.gain2"), 7) + fl(cL, k("mix_1.gain"), 5)), k("gain_3.gain"), 5));
    const int32_t r = sat(fl(sat(fl(cR, k("mix_3.gain2"), 5) + fl(cL, k("mix_3.gain"), 7)), k("gain_4.gain"), 5));
    const StereoWord out = outputs(k, sat(fl(l, k("mix_2.gain2"), 7) + fl(held, k("mix_2.gain"), 7)),
                                   sat(fl(r, k("mix_4.gain2"), 7) + fl(inRight, k("mix_4.gain"), 7)));
    return finish(out, inLeft);
  }
};

TEST(InsertionSpaceD, FollowsTheRules) {
  const InsertionType& type = typeOf(0x01, 0x43);
  InsertionCoefficients c = sc88pro_insertion::openedCells(type);
  const Cells k{type, c};
  std::mt19937 rng(43);
  std::uniform_int_distribution<int> byte(-128, 127);
  setChorusTap(k, "interpTap_1", rng, 500, 3);
  // Tap 2's frame count includes 16384 to reach the right line, plus 16 more frames than tap 1.
  setChorusTap(k, "interpTap_2", rng, 500 + 16384 + 16, 3);
  k.set("lfo_1.rate", 45);
  k.set("lfo_1.rateLow", byte(rng));
  // Offsetting the second tap's phase by 70 keeps the two taps' sweeps apart.
  k.set("lfo_1.offset", 70);
  k.set("lfo_1.offsetLow", byte(rng));
  setOutputMixes(k, "mix_2", "mix_4");
  setShelf(k, "shelfPair_1", rng, false);
  setShelf(k, "shelfPair_2", rng, false);
  SpaceDModel model(type);
  expectFollows(type, c, model, rng);
}

// The right tap's pairs carry 16400 more than the left ones (the right
// line plus 16 frames) for every pre-delay; the depth is table 180 >> 6.
TEST(InsertionSpaceD, TheRightTapKeepsItsDistance) {
  using sc88pro_rom::insertionTableValue;
  Loaded t(0x01, 0x43);
  for (const int value : {0, 32, 90, 127}) {
    SCOPED_TRACE(value);
    ASSERT_TRUE(t.set(1, value));
    ASSERT_TRUE(t.set(3, value));
    // The left pair is table 212 at the pre-delay. The right pair must be exactly 16400 more,
    // wrapped to 16 bits.
    const int left = int(insertionTableValue(212, value) & 0xFFFF);
    EXPECT_EQ(t.pair("interpTap_1.offset"), left);
    EXPECT_EQ(t.pair("interpTap_1.offset2"), left);
    EXPECT_EQ(t.pair("interpTap_2.offset"), (left + 16400) & 0xFFFF);
    EXPECT_EQ(t.pair("interpTap_2.offset2"), (left + 16400) & 0xFFFF);
    for (const char* tap : {"interpTap_1", "interpTap_2"})
      EXPECT_EQ(t.pair(std::string(tap) + ".gain"), int(insertionTableValue(180, value) >> 6)) << tap;
    EXPECT_EQ(t.cell("gain_3.gain"), 32);
    EXPECT_EQ(t.cell("gain_4.gain"), 32);
  }
  EXPECT_EQ(t.pair("lfo_1.offset"), int(insertionTableValue(213, 90) & 0xFFFF));
  EXPECT_EQ(t.pair("shelfPair_2.b1"), int(insertionTableValue(203, 64) & 0xFFFF));
  EXPECT_EQ(t.cell("mix_4.gain2"), low8(insertionTableValue(216, 64)));
  EXPECT_EQ(t.cell("wrapper.levelLeft"), low8(insertionTableValue(217, 96)));
}

// ---- 01 44 ----

struct ThreeDChorusModel : ChorusModelBase {
  using ChorusModelBase::ChorusModelBase;
  // x2Last and x4Last are the previous frame's outputs of sections 2 and 4, each fed back through
  // its own gain3.
  int32_t dc = 0, phase = 0, x2Last = 0, x4Last = 0;
  std::array<int32_t, 28> A{}, B{};  // [n]: n frames back, [0] unused
  // C and D keep seven frames of sections 5 and 6, of which only [1] and [7] are read.
  std::array<int32_t, 8> C{}, D{};

  // Entries shift up by one, the oldest falls off, and v lands at [1], so [n] always holds the
  // value from n frames back. Entry [0] is never written.
  static void push(auto& h, int32_t v) {
    for (size_t i = h.size() - 1; i > 1; --i) h[i] = h[i - 1];
    h[1] = v;
  }
  // Sections 1 to 6 read histories that were pushed in earlier frames. All pushes wait until the
  // outputs are formed, so a section never reads its own value from this frame.
  StereoWord frame(const Cells& k, int32_t inRight, int32_t inLeft) {
    auto r = [&](int n, const char* f) { return k("recursive_" + std::to_string(n) + "." + f); };
    const int32_t m = sat(fl(inRight, k("mix_1.gain2"), 7) + fl(held, k("mix_1.gain"), 7));
    store("delayWrite_1", sat(fl(dcModel(k, "dcBlocker_1", m, dc), k("delayWrite_1.gain"), 5)));
    phase = phaseModel(k, "lfo_1", phase);
    const int32_t c1 = tap(k, "interpTap_1", rectModel(phase, k("lfo_1.gain")));
    const int32_t p2 = phaseOffsetModel(k, phase, "lfo_1.gain2", "lfo_1.offset", "lfo_1.offsetLow");
    const int32_t c2 = tap(k, "interpTap_2", rectModel(p2, k("lfo_1.gain3")));
    // Section 4 takes the right side's history B at 22 and 27 frames back, and section 1 takes the
    // left side's A at 2 and 4. Their mix sL crosses the two sides.
    const int32_t x4 = sat(fl(B[22], r(4, "gain"), 7) + fl(B[27], r(4, "gain2"), 7) + fl(x4Last, r(4, "gain3"), 7));
    const int32_t x1 = sat(fl(A[2], r(1, "gain2"), 7) + fl(A[4], r(1, "gain3"), 7) + fl(c1, r(1, "gain"), 5));
    const int32_t sL = sat(fl(x4, k("mix_2.gain2"), 5) + fl(x1, k("mix_2.gain"), 5));
    store("delayWrite_2", sL);
    // Section 2 reads A at the same depths from which section 4 read B, which forms the mirror
    // pair for the right sum sR.
    const int32_t x2 = sat(fl(A[22], r(2, "gain"), 7) + fl(A[27], r(2, "gain2"), 7) + fl(x2Last, r(2, "gain3"), 7));
    const int32_t x3 = sat(fl(B[2], r(3, "gain2"), 7) + fl(B[4], r(3, "gain3"), 7) + fl(c2, r(3, "gain"), 5));
    const int32_t sR = sat(fl(x3, k("mix_3.gain2"), 5) + fl(x2, k("mix_3.gain"), 5));
    store("delayWrite_3", sR);
    // The fixed delay taps d1 and d2 read their positions directly and feed sections 5 and 6.
    const int32_t d1 = memory.sample(positionOf(type, "delayTap_1.tapPosition"));
    const int32_t d2 = memory.sample(positionOf(type, "delayTap_2.tapPosition"));
    // Each fir mixes its own side's sum with the seventh history word of both C and D.
    const int32_t g1 = sat(fl(sL, k("fir_1.gain"), 5) + fl(C[7], k("fir_1.gain2"), 5) + fl(D[7], k("fir_1.gain3"), 5));
    const int32_t a = sat(fl(sat(fl(sL, k("mix_4.gain2"), 5) + fl(g1, k("mix_4.gain"), 5)), k("gain_1.gain"), 5));
    const int32_t x5 = sat(fl(d1, r(5, "gain2"), 7) + fl(C[1], r(5, "gain4"), 7) + fl(C[7], r(5, "gain5"), 7) +
                           fl(sL, r(5, "gain"), 7) + fl(g1, r(5, "gain3"), 7));
    const int32_t g2 = sat(fl(sR, k("fir_2.gain"), 5) + fl(D[7], k("fir_2.gain2"), 5) + fl(C[7], k("fir_2.gain3"), 5));
    const int32_t x6 = sat(fl(d2, r(6, "gain2"), 7) + fl(D[1], r(6, "gain4"), 7) + fl(D[7], r(6, "gain5"), 7) +
                           fl(sR, r(6, "gain"), 7) + fl(g2, r(6, "gain3"), 7));
    const int32_t bR = sat(fl(sat(fl(sR, k("mix_5.gain2"), 5) + fl(g2, k("mix_5.gain"), 5)), k("gain_2.gain"), 5));
    // The left output weights the side signal a with mix_6.gain and the held input with gain2. The
    // right output puts mix_7's cells the other way round: gain on bR and gain2 on inRight.
    const StereoWord out = outputs(k, sat(fl(a, k("mix_6.gain"), 7) + fl(held, k("mix_6.gain2"), 7)),
                                   sat(fl(inRight, k("mix_7.gain2"), 7) + fl(bR, k("mix_7.gain"), 7)));
    // Pushing here means the next frame's A[1] is this frame's x1.
    push(A, x1);
    push(B, x3);
    push(C, x5);
    push(D, x6);
    x2Last = x2;
    x4Last = x4;
    return finish(out, inLeft);
  }
};

TEST(InsertionThreeDChorus, FollowsTheRulesInBothOutputModes) {
  const InsertionType& type = typeOf(0x01, 0x44);
  // The two modes differ only in the mixes. With firs false, mix_4 and mix_5 give the fir outputs
  // weight 0, so only the side signals reach the outputs.
  for (const bool firs : {false, true}) {
    SCOPED_TRACE(firs ? "side signals and fir outputs" : "side signals only");
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    // The seed differs between the modes, so each mode sees its own random cells and noise.
    std::mt19937 rng(44 + firs);
    std::uniform_int_distribution<int> byte(-128, 127);
    setChorusTap(k, "interpTap_1", rng, 300, 12);
    setChorusTap(k, "interpTap_2", rng, 300, 12);
    k.set("lfo_1.rate", 45);
    k.set("lfo_1.rateLow", byte(rng));
    k.set("mix_4.gain", firs ? 20 : 0);
    k.set("mix_5.gain", firs ? 20 : 0);
    k.set("mix_4.gain2", firs ? 12 : 32);
    k.set("mix_5.gain2", firs ? 12 : 32);
    k.set("mix_6.gain", 100);
    k.set("mix_6.gain2", 40);
    k.set("mix_7.gain", 110);
    k.set("mix_7.gain2", -50);
    setShelf(k, "shelfPair_1", rng, false);
    setShelf(k, "shelfPair_2", rng, false);
    ThreeDChorusModel model(type);
    expectFollows(type, c, model, rng);
  }
}

// Rest needs every history and filter word back at exactly 0, besides an
// empty memory: one nonzero word anywhere keeps the program computing.
TEST(InsertionThreeDChorus, RestsOnlyWhenEveryHistoryWordIsZero) {
  namespace chorus = gs88::insertion_types::type_0144_3D_Chorus;
  const InsertionType& type = typeOf(0x01, 0x44);
  InsertionCoefficients c = sc88pro_insertion::openedCells(type);
  // The raw rate cell is set so that the phase moves during the run and is nonzero when rest is
  // tested.
  c.cells[size_t(cellIndex(type, "lfo_1.rate"))] = 20;
  ProgramRun run(std::in_place_type<chorus::Program>);
  gs88::InsertionProgram& program = *run.program;
  std::mt19937 rng(7);
  std::uniform_int_distribution<int32_t> noise(-2000000, 2000000);
  for (int i = 0; i < 500; ++i)
    program.processFrame(c, run.memory, StereoWord::pack(noise(rng) & ~63, noise(rng) & ~63));
  int nonzero = 0;
  // The phase word is left out of the count, so that only history and filter words count toward
  // live state.
  for (size_t w = 0; w < program.stateWords().size(); ++w) nonzero += w != chorus::Program::phase && program.stateWords()[w] != 0;
  EXPECT_GT(nonzero, 70) << "the histories are live";
  // With the delay memory wiped, only the state words can keep the program from rest. A single
  // nonzero word must keep atRest false.
  run.memory.wipe();
  EXPECT_FALSE(program.atRest(run.memory, {}));
  program.clearRestingState();
  EXPECT_TRUE(program.atRest(run.memory, {}));
  // clearRestingState must zero the histories but not the lfo phase.
  EXPECT_NE(program.stateWords()[chorus::Program::phase], 0) << "the phase survives";
}

TEST(InsertionThreeDChorus, OutputModeWalksTheMixesWhileMuted) {
  using sc88pro_rom::insertionTableValue;
  Loaded t(0x01, 0x44);
  for (const int mode : {1, 0}) {
    SCOPED_TRACE(mode);
    // Mode 1 is set first, then mode 0, so each pass changes the mode that the previous pass left.
    ASSERT_TRUE(t.effect.setParameter(15, uint8_t(mode)));
    bool mutedWhileMoving = true, moved = false;
    int last = t.cell("mix_4.gain2");
    // The loop runs frames until the effect is idle with no pending work, or until 100000 frames
    // have passed.
    for (int i = 0; i < 100000 && !(t.effect.stage == gs88::InsertionEffect::Stage::Idle && !t.effect.hasPendingWork()); ++i) {
      t.driver.frame();
      const int now = t.cell("mix_4.gain2");
      if (now != last) {
        moved = true;
        // On every frame where mix_4.gain2 has changed, both gain_1 and gain_2 must read zero.
        // Mixes never move while sound is passing.
        mutedWhileMoving = mutedWhileMoving && t.cell("gain_1.gain") == 0 && t.cell("gain_2.gain") == 0;
      }
      last = now;
    }
    EXPECT_TRUE(mutedWhileMoving);
    // The mixes need to move only if table 106 holds different low bytes for the two modes.
    EXPECT_EQ(moved, low8(insertionTableValue(106, mode)) != low8(insertionTableValue(106, 1 - mode)));
    for (const char* m : {"mix_4", "mix_5"}) {
      EXPECT_EQ(t.cell(std::string(m) + ".gain2"), low8(insertionTableValue(106, mode))) << m;
      EXPECT_EQ(t.cell(std::string(m) + ".gain"), low8(insertionTableValue(105, mode))) << m;
    }
    // Once the walk is over, both output gains are back at 32.
    EXPECT_EQ(t.cell("gain_1.gain"), 32);
    EXPECT_EQ(t.cell("gain_2.gain"), 32);
  }
  // These are defaults from load, unchanged by the mode walks above.
  EXPECT_EQ(t.pair("interpTap_2.offset"), int(insertionTableValue(212, 10) & 0xFFFF));
  EXPECT_EQ(t.pair("interpTap_1.gain"), int(insertionTableValue(180, 72) >> 4));
  EXPECT_EQ(t.cell("mix_7.gain"), low8(insertionTableValue(216, 64)));
  EXPECT_EQ(t.cell("mix_6.gain2"), low8(insertionTableValue(215, 64)));
  EXPECT_EQ(t.pair("shelfPair_1.b0"), int(insertionTableValue(198, 64) & 0xFFFF));
}

// ---- 11 00 / 11 01 / 11 02 ----

// Program A of 11 00 and 11 01 from the rules.
struct ChoDelayModel : ChorusModelBase {
  using ChorusModelBase::ChorusModelBase;
  int32_t dcL = 0, dcR = 0, phase = 0, firstTap = 0, delayTap = 0;

  // Rectifies the phase, passes it through sp with itself, capped at 8388607, and weights it by
  // the square cell. The rectified phase is added by the linear cell, and the result is saturated.
  static int32_t sweep(const Cells& k, int32_t p, const char* rect, const char* square, const char* linear) {
    const int32_t t = rectModel(p, k(std::string("lfo_1.") + rect));
    return sat(fl(sat(std::min<int64_t>(sp(t, t), 8388607)), k(std::string("lfo_1.") + square), 5) +
               fl(t, k(std::string("lfo_1.") + linear), 5));
  }
  StereoWord frame(const Cells& k, int32_t inRight, int32_t inLeft) {
    const int32_t m1 = sat(fl(held, k("mix_1.gain2"), 7) + fl(firstTap, k("mix_1.gain"), 7));
    store("delayWrite_1", sat(fl(dcModel(k, "dcBlocker_1", m1, dcL), k("delayWrite_1.gain"), 5)));
    const int32_t m4 = sat(fl(inRight, k("mix_4.gain2"), 7) + fl(delayTap, k("mix_4.gain"), 7));
    store("delayWrite_2", sat(fl(dcModel(k, "dcBlocker_2", m4, dcR), k("delayWrite_2.gain"), 5)));
    phase = phaseModel(k, "lfo_1", phase);
    const int32_t a1 = tap(k, "interpTap_1", sweep(k, phase, "gain", "gain3", "gain2"));
    const int32_t a2 = tap(k, "interpTap_2", sweep(k, phaseOffsetModel(k, phase, "lfo_1.gain4", "lfo_1.offset"), "gain5", "gain7", "gain6"));
    const int32_t z = memory.sample(positionOf(type, "delayTap_1.tapPosition"));
    // The fixed tap's sample is scaled three ways, by gain, coefficient and the gainLow byte, and
    // these are summed before saturation.
    const int32_t g = sat(fl(z, k("gainChain_1.gain"), 7) + fl(z, k("gainChain_1.coefficient"), 7) +
                          fl(z, k.low("gainChain_1.gainLow"), 15));
    // delayTap is replaced here, before D reads it. The delay output in this frame and the
    // feedback in the next frame therefore see the same value.
    delayTap = sat(fl(g, k("gainChain_1.gain2"), 5));
    const int32_t w = sat(fl(sat(fl(a2, k("mix_2.gain2"), 7) + fl(a1, k("mix_2.gain"), 7)), k("gain_1.gain"), 5));
    // E is the chorus effect with held as its dry part. D is the delay effect with inRight as its
    // dry part. Each is capped at 8388607 without a floor.
    const int32_t E = int32_t(std::min<int64_t>(
        fl(sat(fl(w, k("mix_3.gain2"), 7) + fl(held, k("mix_3.gain"), 7)), k("gain_2.gain"), 7), 8388607));
    const int32_t D = int32_t(std::min<int64_t>(
        fl(sat(fl(delayTap, k("mix_5.gain2"), 7) + fl(inRight, k("mix_5.gain"), 7)), k("gain_3.gain"), 7), 8388607));
    // mix_6 places D and E on the left output and mix_7 places them on the right, so either effect
    // can go to either side.
    const StereoWord out = outputs(k, sat(fl(D, k("mix_6.gain2"), 7) + fl(E, k("mix_6.gain"), 7)),
                                   sat(fl(D, k("mix_7.gain2"), 7) + fl(E, k("mix_7.gain"), 7)));
    firstTap = a1;
    return finish(out, inLeft);
  }
};

// Program B of 11 02 from the rules.
struct ChoFlangerModel : ChorusModelBase {
  using ChorusModelBase::ChorusModelBase;
  int32_t dcL = 0, dcR = 0, phase = 0, flangerPhase = 0, flangerTap = 0;

  // Rectifies the second lfo's phase and passes it through sp with itself, capped. It is then
  // weighted by the gain cell and capped again.
  int32_t squared(const Cells& k, int32_t p, const char* rect, const char* gain) const {
    const int32_t u = rectModel(p, k(std::string("lfo_2.") + rect));
    return sat(std::min<int64_t>(fl(sat(std::min<int64_t>(sp(u, u), 8388607)), k(std::string("lfo_2.") + gain), 5), 8388607));
  }
  StereoWord frame(const Cells& k, int32_t inRight, int32_t inLeft) {
    store("delayWrite_1", sat(fl(dcModel(k, "dcBlocker_1", sat(fl(held, k("gain_1.gain"), 7)), dcL), k("delayWrite_1.gain"), 5)));
    const int32_t m3 = sat(fl(inRight, k("mix_3.gain2"), 7) + fl(flangerTap, k("mix_3.gain"), 7));
    store("delayWrite_2", sat(fl(dcModel(k, "dcBlocker_2", m3, dcR), k("delayWrite_2.gain"), 5)));
    phase = phaseModel(k, "lfo_1", phase);
    const int32_t a1 = tap(k, "interpTap_1", rectModel(phase, k("lfo_1.gain")));
    const int32_t a2 = tap(k, "interpTap_2", rectModel(phaseOffsetModel(k, phase, "lfo_1.gain2", "lfo_1.offset"), k("lfo_1.gain3")));
    flangerPhase = phaseModel(k, "lfo_2", flangerPhase);
    const int32_t b1 = tap(k, "interpTap_3", squared(k, flangerPhase, "gain", "gain2"));
    flangerTap = b1;
    const int32_t b2 = tap(k, "interpTap_4", squared(k, phaseOffsetModel(k, flangerPhase, "lfo_2.gain3", "lfo_2.offset"), "gain4", "gain5"));
    // An effect sums its two taps through the taps mix and scales them by tapsGain. It then mixes
    // them with the dry signal through mix and scales the result by level, capping at 8388607
    // where the program does.
    auto effect = [&](int32_t first, int32_t second, int32_t dry, const char* taps, const char* tapsGain, const char* mix,
                      const char* level) {
      const std::string t(taps), m(mix);
      const int64_t c = std::min<int64_t>(fl(sat(fl(second, k(t + ".gain2"), 7) + fl(first, k(t + ".gain"), 7)), k(tapsGain), 5), 8388607);
      return int32_t(std::min<int64_t>(fl(sat(fl(sat(c), k(m + ".gain2"), 7) + fl(dry, k(m + ".gain"), 7)), k(level), 7), 8388607));
    };
    // The chorus effect uses held, the previous left input, as dry. The flanger uses the current
    // right input.
    const int32_t C = effect(a1, a2, held, "mix_1", "gain_2.gain", "mix_2", "gain_3.gain");
    const int32_t F = effect(b1, b2, inRight, "mix_4", "gain_4.gain", "mix_5", "gain_5.gain");
    const StereoWord out = outputs(k, sat(fl(F, k("mix_6.gain2"), 7) + fl(C, k("mix_6.gain"), 7)),
                                   sat(fl(F, k("mix_7.gain2"), 7) + fl(C, k("mix_7.gain"), 7)));
    return finish(out, inLeft);
  }
};

// The four placement weights are random from -100 to 100, so both effects reach both outputs with
// mixed signs.
void setPlacements(const Cells& k, std::mt19937& rng) {
  std::uniform_int_distribution<int> weight(-100, 100);
  for (const char* m : {"mix_6.gain", "mix_6.gain2", "mix_7.gain", "mix_7.gain2"}) k.set(m, weight(rng));
}

TEST(InsertionParallelPairs, ProgramAFollowsTheRulesInBothTypes) {
  const struct {
    const char* name;
    uint8_t lsb;
    int feedback, delayFeedback, chainGain;
  } kCases[] = {
      {"chorus and delay", 0x00, 0, 100, 127},
      {"flanger with feedback and a loud delay chain", 0x01, -110, -120, 127},
      {"flanger, quiet chain", 0x01, 90, 60, 20},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    const InsertionType& type = typeOf(0x11, row.lsb);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    // The seed includes the chain gain, so the two 11 01 rows differ.
    std::mt19937 rng(row.lsb + 1100u + uint32_t(row.chainGain));
    std::uniform_int_distribution<int> byte(-128, 127);
    setChorusTap(k, "interpTap_1", rng, 400, 9);
    setChorusTap(k, "interpTap_2", rng, 400, 9);
    k.set("lfo_1.rate", 45);
    k.set("lfo_1.rateLow", byte(rng));
    // mix_1.gain is the chorus line's feedback and mix_4.gain is the delay line's. Negative values
    // check the signed paths.
    k.set("mix_1.gain", row.feedback);
    k.set("mix_4.gain", row.delayFeedback);
    // The gain chain's high cell sets how loud the fixed delay tap returns.
    k.set("gainChain_1.gain", row.chainGain);
    k.set("gainChain_1.gainLow", byte(rng));
    setOutputMixes(k, "mix_3", "mix_5");
    setPlacements(k, rng);
    ChoDelayModel model(type);
    expectFollows(type, c, model, rng, 20000);  // the delay tap lies 8000 frames back
  }
}

TEST(InsertionParallelPairs, ProgramBFollowsTheRules) {
  const InsertionType& type = typeOf(0x11, 0x02);
  InsertionCoefficients c = sc88pro_insertion::openedCells(type);
  const Cells k{type, c};
  std::mt19937 rng(1102);
  std::uniform_int_distribution<int> byte(-128, 127);
  setChorusTap(k, "interpTap_1", rng, 400, 9);
  setChorusTap(k, "interpTap_2", rng, 400, 9);
  setChorusTap(k, "interpTap_3", rng, 16384 + 100, 3);
  setChorusTap(k, "interpTap_4", rng, 16384 + 100, 3);
  k.set("lfo_1.rate", 45);
  k.set("lfo_1.rateLow", byte(rng));
  k.set("lfo_2.rate", 12);
  k.set("lfo_2.rateLow", byte(rng));
  // A strong negative flanger feedback through mix_3.gain.
  k.set("mix_3.gain", -105);
  setOutputMixes(k, "mix_2", "mix_5");
  setPlacements(k, rng);
  ChoFlangerModel model(type);
  expectFollows(type, c, model, rng);
}

// A signal on one input reaches the outputs only through that input's
// effect: with the effect placed nowhere, the outputs stay silent (the
// rounding offsets alone) while the other effect is as loud as it goes.
TEST(InsertionParallelPairs, EachInputReachesTheOutputsOnlyThroughItsEffect) {
  for (const uint8_t lsb : {0x00, 0x01, 0x02}) {
    for (const bool leftInput : {true, false}) {
      SCOPED_TRACE(testing::Message() << int(lsb) << (leftInput ? " left" : " right"));
      Loaded t(0x11, lsb);
      // Place the input's own effect nowhere, the other one on both sides.
      ASSERT_TRUE(t.set(leftInput ? 17 : 19, 0));
      InsertionCoefficients& c = gs88::InsertionEffectProbe::coefficients(t.effect);
      const Cells k{t.type, c};
      for (const char* m : {"mix_6", "mix_7"}) {
        // mix_6.gain and mix_7.gain weight the effect driven by the left input. gain2 weights the
        // one driven by the right input.
        k.set(std::string(m) + (leftInput ? ".gain" : ".gain2"), 0);
        k.set(std::string(m) + (leftInput ? ".gain2" : ".gain"), 127);
      }
      // The synthetic table's pre-delays reach beyond a line's 16384
      // frames into the other line; keep the taps on their own lines.
      for (int n = 1; n <= (lsb == 0x02 ? 4 : 2); ++n) {
        const std::string tap = "interpTap_" + std::to_string(n);
        const int frames = n <= 2 ? 300 : 16384 + 300;
        for (const char* f : {".offset", ".offset2"}) {
          // The frame count is split into a high cell and a low byte. For example, 300 gives 1 and
          // 44, and 16684 gives 65 and 44.
          k.set(tap + f, frames >> 8);
          k.set(tap + f + "Low", frames & 255);
        }
      }
      ProgramRun run(t.type);
      std::mt19937 rng(lsb);
      std::uniform_int_distribution<int32_t> noise(-4000000, 4000000);
      for (int i = 0; i < 20000; ++i) {
        const int32_t v = noise(rng) & ~63;
        const StereoWord out = run.frame(c, leftInput ? StereoWord::pack(v, 0) : StereoWord::pack(0, v));
        // Every output word must be exactly pack(128, 128), so not a single step of the fed effect
        // leaks through.
        ASSERT_EQ(out, StereoWord::pack(128, 128)) << "frame " << i;
      }
      // More than 1000 nonzero memory words show that the input's effect was still running and
      // writing its lines.
      EXPECT_GT(run.memory.nonzeroCount, 1000) << "the effect was busy";
    }
  }
}

// Parameter 6 of 11 00 and 11 01: the delay output walks to 0, the tap
// moves after five time-only writes, the feedback is re-applied and the
// output walks back up.
TEST(InsertionParallelPairs, TheDelayTimeMovesTheTapWhileSilenced) {
  using sc88pro_rom::insertionTableValue;
  for (const uint8_t lsb : {0x00, 0x01}) {
    SCOPED_TRACE(int(lsb));
    Loaded t(0x11, lsb);
    // The delay tap's position is the last entry in the type's position list. The assertion pins
    // that index to the named block.
    const int tap = int(t.type.positions.size()) - 1;
    ASSERT_STREQ(t.type.positions[size_t(tap)].name, "delayTap_1.tapPosition");
    auto position = [&] { return int(uint16_t(gs88::InsertionEffectProbe::coefficients(t.effect).position(tap))); };
    // At load the position is table 190 at 111 plus 16384, wrapped to 16 bits.
    EXPECT_EQ(position(), int((insertionTableValue(190, 111) + 16384) & 0xFFFF));
    // Register 5 is the new delay time, 30, and register 6 is the feedback level, 12. Procedure 4
    // (11 00) or 5 (11 01) then runs in single steps.
    gs88::InsertionEffectProbe::reg(t.effect, 5) = 30;
    gs88::InsertionEffectProbe::reg(t.effect, 6) = 12;
    gs88::InsertionEffectProbe::reg(t.effect, gs88::kCurrentRegister) = 30;
    gs88::InsertionEffectProbe::callProcedure(t.effect, lsb == 0x00 ? 4 : 5);
    std::vector<int> gains;
    // writesAtZero stays at -1 until the output gain first reaches 0, then counts the writes at 0
    // before the position moves.
    int writesAtZero = -1, writesAfterMove = 0;
    bool moved = false;
    while (gs88::InsertionEffectProbe::advanceOneWrite(t.effect)) {
      const int gain = t.cell("gainChain_1.gain2");
      // At the first write that changes the position, the gain must already be 0. Five writes must
      // also have happened since the write that first brought it to 0.
      if (!moved && position() != int((insertionTableValue(190, 111) + 16384) & 0xFFFF)) {
        moved = true;
        EXPECT_EQ(gain, 0) << "silent while the tap moves";
        EXPECT_EQ(writesAtZero, 5) << "five time-only writes, then the position";
      }
      // The write that brings the gain to 0 lifts the count from -1 to 0. Each later write at 0
      // before the move adds 1, so five time-only writes give 5.
      if (gain == 0 && !moved) ++writesAtZero;
      if (moved) {
        ++writesAfterMove;
        gains.push_back(gain);
      }
      if (gain == 0 && writesAtZero < 0) writesAtZero = 0;
    }
    EXPECT_TRUE(moved);
    // The position ends at table 190 at 30 plus 16384.
    EXPECT_EQ(position(), int((insertionTableValue(190, 30) + 16384) & 0xFFFF));
    EXPECT_EQ(t.cell("mix_4.gain"), low8(insertionTableValue(214, 12))) << "the feedback re-applied";
    ASSERT_FALSE(gains.empty());
    EXPECT_EQ(gains.back(), 32);
    // After the move the gain never falls, and it ends at 32.
    EXPECT_TRUE(std::is_sorted(gains.begin(), gains.end())) << "walks back up";
  }
}

TEST(InsertionParallelPairs, ProceduresWriteThePlantedTables) {
  using sc88pro_rom::insertionTableValue;
  const struct {
    uint8_t lsb;
    int preDelay, depth, leftLevel, rightLevel, level;
    const char* leftLevelCell;
    const char* rightLevelCell;
  } kTypes[] = {{0x00, 10, 120, 127, 127, 96, "gain_2.gain", "gain_3.gain"},
                {0x01, 16, 24, 127, 127, 96, "gain_2.gain", "gain_3.gain"},
                {0x02, 16, 120, 127, 127, 88, "gain_3.gain", "gain_5.gain"}};
  for (const auto& row : kTypes) {
    SCOPED_TRACE(int(row.lsb));
    Loaded t(0x11, row.lsb);
    EXPECT_EQ(t.pair("interpTap_2.offset2"), int(insertionTableValue(212, row.preDelay) & 0xFFFF));
    EXPECT_EQ(t.pair("interpTap_1.gain"), int(insertionTableValue(180, row.depth) >> 4));
    EXPECT_EQ(t.cell("mix_6.gain"), low8(insertionTableValue(188, 0)));
    EXPECT_EQ(t.cell("mix_7.gain"), low8(insertionTableValue(189, 0)));
    EXPECT_EQ(t.cell("mix_6.gain2"), low8(insertionTableValue(188, 127)));
    EXPECT_EQ(t.cell("mix_7.gain2"), low8(insertionTableValue(189, 127)));
    EXPECT_EQ(t.cell(row.leftLevelCell), low8(insertionTableValue(217, row.leftLevel)));
    EXPECT_EQ(t.cell(row.rightLevelCell), low8(insertionTableValue(217, row.rightLevel)));
    EXPECT_EQ(t.cell("wrapper.levelRight"), low8(insertionTableValue(217, row.level)));
    EXPECT_EQ(t.pair("shelfPair_1.b0"), 32 << 8) << "the equalisers stay neutral";
    // Only 11 02 has the flanger's taps 3 and 4 and their cells. The other two types have the
    // delay tap's gain chain instead.
    if (row.lsb == 0x02) {
      EXPECT_EQ(t.pair("interpTap_3.offset"), int((insertionTableValue(212, 16) + 16384) & 0xFFFF));
      EXPECT_EQ(t.pair("interpTap_4.gain"), int(insertionTableValue(180, 24) >> 4));
      EXPECT_EQ(t.cell("mix_3.gain"), low8(insertionTableValue(214, 104)));
      EXPECT_EQ(t.cell("gain_4.gain"), 32);
      EXPECT_EQ(t.cell("mix_5.gain2"), low8(insertionTableValue(216, 64)));
    } else {
      EXPECT_EQ(t.pair("gainChain_1.gain"), int(insertionTableValue(192, 127) & 0xFFFF));
      EXPECT_EQ(t.cell("inert.cell1"), high8(insertionTableValue(191, 127)));
      EXPECT_EQ(t.cell("inert.cell2"), low8(insertionTableValue(191, 127)));
      EXPECT_EQ(t.cell("mix_4.gain"), low8(insertionTableValue(214, 80)));
      // 11 00 loads with no chorus feedback, while 11 01 reads its flanger feedback from table 214
      // at 104.
      EXPECT_EQ(t.cell("mix_1.gain"), row.lsb == 0x00 ? 0 : low8(insertionTableValue(214, 104)));
      EXPECT_EQ(t.cell("mix_5.gain2"), low8(insertionTableValue(216, row.lsb == 0x00 ? 40 : 48)));
      EXPECT_EQ(t.cell("gainChain_1.gain2"), 32);
      EXPECT_EQ(t.cell("gain_1.gain"), 32);
    }
  }
  // 11 02's flanger depth silences the flanger's taps and feedback first.
  Loaded t(0x11, 0x02);
  // Parameter 8 on 11 02 sets the flanger depth to 90. The loop runs frames until the work
  // finishes.
  ASSERT_TRUE(t.effect.setParameter(8, 90));
  bool silenced = false;
  for (int i = 0; i < 100000 && !(t.effect.stage == gs88::InsertionEffect::Stage::Idle && !t.effect.hasPendingWork()); ++i) {
    t.driver.frame();
    // silenced latches once gain_4 and mix_3.gain have both been zero on the same frame.
    silenced = silenced || (t.cell("gain_4.gain") == 0 && t.cell("mix_3.gain") == 0);
  }
  EXPECT_TRUE(silenced);
  EXPECT_EQ(t.pair("interpTap_3.gain"), int(insertionTableValue(180, 90) >> 4));
  // After the depth change, the flanger feedback is restored to its load value.
  EXPECT_EQ(t.cell("mix_3.gain"), low8(insertionTableValue(214, 104)));
}

TEST(InsertionTremoloChorusTypes, SurviveNoiseAndFullScale) {
  // Each of the nine types is run through expectSurvivesNoiseAndFullScale.
  for (const auto& [msb, lsb] : {std::pair{0x01, 0x25}, {0x01, 0x26}, {0x01, 0x40}, {0x01, 0x41}, {0x01, 0x43}, {0x01, 0x44},
                                 {0x11, 0x00}, {0x11, 0x01}, {0x11, 0x02}}) expectSurvivesNoiseAndFullScale(msb, lsb);
}

}  // namespace
