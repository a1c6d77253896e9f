// The dynamics insertion types (01 30 Compressor, 01 31 Limiter): the
// programs against reference models written from the block rules with
// cells set directly, the look-ahead and the one-frame-late left input of
// an impulse, the recovery of the gain in silence, and the procedures on
// the synthetic control ROM.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <string_view>

#include "synth/sc88pro/insertion/insertion_registry.h"
#include "synth/sc88pro/insertion/types/insertion_type_0130_Compressor.h"
#include "synth/sc88pro/insertion/types/insertion_type_0131_Limiter.h"
#include "tests/support/sc88pro_insertion.h"
#include "tests/support/sc88pro_insertion_models.h"
#include "tests/support/sc88pro_rom.h"

namespace {

using namespace sc88pro_insertion_models;

// (hi:lo) as x * 2^15 + u(lo) * 2^7.
int64_t pairModel(const Cells& k, const std::string& name) { return k(name) * 32768 + k.low(name + "Low") * 128; }

// 01 30 and 01 31 from the rules, over their own delay memory.
struct DynamicsModel {
  // The model keeps references to the type and to the coefficient set, so both must outlive it.
  // Cells written through a Cells view over the same set after construction are seen by the next
  // frame.
  DynamicsModel(const InsertionType& t, const InsertionCoefficients& k) : type(t), c(k) {}
  const InsertionType& type;
  const InsertionCoefficients& c;
  DelayModel memory;
  // s is the DC blocker's integrator and e the gain state checked against stateWords()[1]. y1 is
  // the smoothed gain, bPrev the previous FIR input, heldLeft the left input kept for one frame,
  // and pendingRight the right output kept for one frame.
  int32_t s = 0, e = 0, y1 = 0, bPrev = 0, heldLeft = 0, pendingRight = 0;
  ShelfModel shelf{};
  bool limiter() const { return type.lsb == 0x31; }

  // Finds the named position by a linear search over the type's position list and returns the
  // value at the same index in the coefficient set. An unknown name fails the test and yields
  // position 0.
  int64_t pos(const char* name) const {
    for (size_t i = 0; i < type.positions.size(); ++i)
      if (std::string_view(name) == type.positions[i].name) return c.positions[i];
    ADD_FAILURE() << name;
    return 0;
  }
  // The envelope and, in the limiter, the curve: the new e and the value
  // the smoother takes.
  int32_t envelope(const Cells& k, int32_t v) {
    auto f = [&](const char* n) { return k(std::string("envelope_1.") + n); };
    auto lo = [&](const char* n) { return k.low(std::string("envelope_1.") + n); };
    // cg is scaled from the previous frame's e, so this must run before e is updated below.
    const int32_t cg = sat(fl(e, f("gain"), 5));
    const int32_t o = sat(sp(v, cg));
    const int32_t r = rectModel(o, f("gain2"));
    const int32_t t = sat(fl(r, f("gain3"), 5) + fl(r, lo("gain3Low"), 13));
    const int32_t d = sat(fl(t, f("gain4"), 5) + f("offset") * 32768 + lo("offsetLow") * 128);
    const int32_t ff = sat(fl(d, f("gain5"), 7) + f("offset2") * 131072);
    // A non-negative excess d is the attack branch, where e moves toward ff through sp. A negative
    // d is the recovery branch, where e gains the step offset3 * 32 + offset3Low / 8 plus a
    // rectified copy of itself. For example, 1:255 gives 32 + 31 = 63 per frame.
    if (d >= 0) {
      e = sat(sp(e, ff));
    } else if (!limiter()) {
      e = sat(f("offset3") * 32 + lo("offset3Low") / 8 + rectModel(e, f("gain6")));
    } else {
      const int32_t q = sat(fl(e, f("gain6"), 7) + fl(e, lo("gain6Low"), 15));
      e = sat(f("offset3") * 32 + lo("offset3Low") / 8 + rectModel(e, f("gain7")) + fl(q, f("gain8"), 7) +
              fl(q, lo("gain8Low"), 15));
    }
    // The compressor passes e straight to the smoother. The limiter first maps e through the
    // three-segment curve below.
    if (!limiter()) return e;
    auto p = [&](const char* n) { return k(std::string("piecewise_1.") + n); };
    auto pl = [&](const char* n) { return k.low(std::string("piecewise_1.") + n); };
    auto pr = [&](const char* n) { return pairModel(k, std::string("piecewise_1.") + n); };
    const int32_t p1 = sat(fl(e, p("gain"), 5) + pr("offset") + pr("offset2"));
    const int32_t p2 = sat(fl(e, p("gain4"), 5) + pr("offset5") + pr("offset6"));
    const int64_t q1 = fl(sat(fl(e, p("gain2"), 5) + fl(e, pl("gain2Low"), 13)), p("gain3"), 5) + pr("offset3") + pr("offset4");
    const int64_t q2 = fl(e, p("gain5"), 5) + fl(e, pl("gain5Low"), 13) + pr("offset7") + pr("offset8");
    const int64_t q3 = fl(e, p("gain6"), 7) + fl(e, pl("gain6Low"), 15) + fl(e, p("gain7"), 7) + fl(e, pl("gain7Low"), 15) +
                       pr("offset9") + pr("offset10");
    // p1 and p2 are breakpoint tests on e. A negative p1 picks segment q1, otherwise a negative p2
    // picks q2, and otherwise q3 is used.
    return p1 < 0 ? sat(q1) : p2 < 0 ? sat(q2) : sat(q3);
  }
  // A one-pole low-pass: y1 becomes x * b0 + y1 * a1, both at shift 7.
  void smooth(const Cells& k, int32_t x) { y1 = sat(fl(x, k("iir1_1.b0"), 7) + fl(y1, k("iir1_1.a1"), 7)); }

  StereoWord frame(const Cells& k, int32_t inRight, int32_t inLeft) {
    // heldLeft is last frame's left input, which is why a left impulse arrives one frame after a
    // right one.
    const int32_t m = sat(fl(inRight, k("mix_1.gain2"), 7) + fl(heldLeft, k("mix_1.gain"), 7));
    const int32_t g = sat(fl(m, k("gain_1.gain"), 7));
    // v uses the integrator s from before this frame's update. s is then advanced from v on the
    // next line, so swapping the two lines changes every output.
    const int32_t v = sat(fl(g, k("dcBlocker_1.gain2"), 7) + fl(g, k.low("dcBlocker_1.gain2Low"), 15) +
                          fl(s, k("dcBlocker_1.gain"), 5));
    s = sat(fl(s, k("dcBlocker_1.unity"), 5) + fl(v, k("dcBlocker_1.k"), 7) + fl(v, k.low("dcBlocker_1.kLow"), 15));
    int32_t compressed = 0;
    if (!limiter()) {
      // The compressor reads its tap before writing this frame's sample, while the limiter writes
      // first and then reads. Each order must match its program, or the memory comparison at the
      // end of the run fails.
      const int32_t delayed = memory.sample(pos("delayTap_1.tapPosition"));
      memory.store(pos("delayWrite_1.writePosition"), sat(fl(v, k("delayWrite_1.gain"), 5)));
      smooth(k, envelope(k, v));
      // Splits the smoothed gain y1 into a (hi:lo) multiplier: bits 16..23 as a signed high byte
      // at shift 5, and bits 8..15 as an unsigned low byte at shift 13.
      const int32_t a = sat(fl(delayed, int8_t(uint8_t(uint32_t(y1) >> 16)), 5) + fl(delayed, uint8_t(uint32_t(y1) >> 8), 13));
      const int32_t b = sat(fl(a, k("gain_2.gain"), 5) + fl(a, k.low("gain_2.gainLow"), 13));
      // A two-tap FIR over this and the previous b spreads an impulse over two frames, giving the
      // pair {32, 33} in the impulse test.
      const int32_t h = sat(fl(b, k("fir_1.gain2"), 5) + fl(bPrev, k("fir_1.gain"), 5));
      bPrev = b;
      compressed = sat(fl(sat(fl(h, k("gainChain_1.gain"), 5)), k("gainChain_1.gain2"), 5));
    } else {
      memory.store(pos("delayWrite_1.writePosition"), sat(fl(v, k("delayWrite_1.gain"), 5)));
      smooth(k, envelope(k, v));
      const int32_t a = sat(sp(memory.sample(pos("delayTap_1.tapPosition")), y1));
      compressed = sat(fl(sat(fl(sat(fl(a, k("gainChain_1.gain"), 7)), k("gainChain_1.gain2"), 5)), k("gainChain_1.gain3"), 5));
    }
    // mix_2 blends the dry DC-blocked signal v with the compressed path. The impulse test sets one
    // of the two gains to 0 to hear each path alone.
    const int32_t n = sat(fl(v, k("mix_2.gain"), 7) + fl(compressed, k("mix_2.gain2"), 7));
    const int32_t w = shelf.run(k, "shelfPair_1", n);
    const int32_t left = sat(fl(sat(fl(w, k("gainChain_2.gain"), 7)), k("gainChain_2.gain2"), 5));
    const int32_t right = sat(fl(sat(fl(w, k("gainChain_3.gain"), 7)), k("gainChain_3.gain2"), 5));
    // The right output sent now is last frame's value, so the right channel leaves one frame after
    // the left.
    const int32_t outRight = wrapperOut(k, "Right", pendingRight);
    pendingRight = right;
    heldLeft = inLeft;
    // The frame counter advances only after every access, so all reads and writes in one frame
    // share the same base.
    ++memory.frame;
    return StereoWord::pack(wrapperOut(k, "Left", left), outRight);
  }
};

// Each type with the cells its procedures write given values that keep the
// gain moving: a quick recovery, a detector loud inputs cross, a curve
// whose three segments all occur.
void setWorkingCells(const Cells& k, bool limiter, std::mt19937& rng) {
  std::uniform_int_distribution<int> byte(-128, 127);
  // The recovery step and detector gains are fixed so the gain keeps moving. Only the low bytes
  // are drawn at random.
  k.set("envelope_1.gain3", 40);
  k.set("envelope_1.gain3Low", byte(rng));
  if (!limiter) {
    k.set("envelope_1.offset3", 40);
    k.set("envelope_1.offset3Low", byte(rng));
    k.set("gain_2.gain", 48);
    k.set("gain_2.gainLow", byte(rng));
    k.set("gainChain_1.gain", 40);
    k.set("gainChain_1.gain2", 30);
  } else {
    k.set("envelope_1.offset3", 5);
    k.set("envelope_1.gain6", 2);
    k.set("envelope_1.gain6Low", byte(rng));
    k.set("envelope_1.gain8", 20);
    for (const char* f : {"offset3", "offset4", "offset7", "offset8", "offset9", "offset10"}) {
      // byte / 16 truncates toward zero, giving -8..7. This keeps the curve offsets small so all
      // three segments are reached.
      k.set(std::string("piecewise_1.") + f, byte(rng) / 16);
      k.set(std::string("piecewise_1.") + f + "Low", byte(rng));
    }
    for (const char* f : {"gain2", "gain5"}) {
      k.set(std::string("piecewise_1.") + f, 20 + byte(rng) / 16);
      k.set(std::string("piecewise_1.") + f + "Low", byte(rng));
    }
    for (const char* f : {"gain6", "gain7"}) {
      k.set(std::string("piecewise_1.") + f, 30 + byte(rng) / 16);
      k.set(std::string("piecewise_1.") + f + "Low", byte(rng));
    }
    k.set("gainChain_1.gain2", 40);
    k.set("gainChain_1.gain3", 36);
  }
  // Gives a dry mix gain in -64..63.
  k.set("mix_2.gain", byte(rng) / 2);
  setShelf(k, "shelfPair_1", rng, false);
  k.set("gainChain_2.gain", 100);
  k.set("gainChain_3.gain", -90);
  k.set("wrapper.levelLeft", 120);
  k.set("wrapper.levelRight", 110);
}

// Each case runs 20000 frames and compares the program's output and gain word with the model on
// every frame. It also checks that the gain spread over more than 20 distinct high parts and that
// both delay memories ended equal.
TEST(InsertionDynamics, ProgramsFollowTheRules) {
  const struct {
    const char* name;
    uint8_t lsb;
    int32_t loud;  // peak of the bursts
  } kCases[] = {
      {"compressor, moderate bursts", 0x30, 1500000},
      {"compressor, bursts near full scale", 0x30, 8000000},
      {"limiter, moderate bursts", 0x31, 1500000},
      {"limiter, bursts near full scale", 0x31, 8000000},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    const InsertionType& type = typeOf(0x01, row.lsb);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    // The seed depends on the level and the type, so each row is deterministic and differs from
    // the others.
    std::mt19937 rng(uint32_t(row.loud + row.lsb));
    setWorkingCells(k, row.lsb == 0x31, rng);
    DynamicsModel model{type, c};
    ProgramRun run(type);
    std::uniform_int_distribution<int32_t> noise(-row.loud, row.loud);
    std::set<int32_t> gains;
    for (int i = 0; i < 20000; ++i) {
      // The left channel bursts in frames 1501..2999 of every 4000. The right channel bursts in
      // frames 2001..3999, divided by 1, 2 or 3 depending on the block. Masking with ~63 clears
      // the six low bits.
      const int32_t inLeft = (i % 4000 > 1500 && i % 4000 < 3000 ? noise(rng) : 0) & ~63;
      const int32_t inRight = (i % 4000 > 2000 ? noise(rng) / ((i / 4000) % 3 + 1) : 0) & ~63;
      const StereoWord out = run.frame(c, StereoWord::pack(inLeft, inRight));
      // The model takes its inputs as they come out of the wrapper, with the right channel first.
      ASSERT_EQ(out, model.frame(k, wrapperIn(k, "Right", inRight), wrapperIn(k, "Left", inLeft))) << "frame " << i;
      ASSERT_EQ(run.program->stateWords()[1], model.e) << "frame " << i;
      // Buckets e by its bits from 16 upward to measure how far the gain travelled.
      gains.insert(model.e >> 16);
    }
    EXPECT_GT(gains.size(), 20u) << "the gain moved over a wide range";
    EXPECT_TRUE(std::equal(model.memory.words.begin(), model.memory.words.end(), run.memory.words.get()));
  }
}

// A small impulse (the gain stays up): the left input is used one frame
// late, the right at once; the compressed path lags by the look-ahead (the
// compressor's fir adds the next frame), the dry path does not; the right
// output leaves one frame after the left.
TEST(InsertionDynamics, ImpulsesLagByTheLookAheadAndTheLeftInputByOneFrame) {
  const struct {
    const char* name;
    uint8_t lsb;
    bool leftImpulse, dry;
    std::set<int> heardLeft;
  } kCases[] = {
      {"compressor, right impulse, compressed", 0x30, false, false, {32, 33}},
      {"compressor, left impulse, compressed", 0x30, true, false, {33, 34}},
      {"compressor, left impulse, dry", 0x30, true, true, {1}},
      {"limiter, right impulse, compressed", 0x31, false, false, {120}},
      {"limiter, left impulse, compressed", 0x31, true, false, {121}},
      {"limiter, right impulse, dry", 0x31, false, true, {0}},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    const InsertionType& type = typeOf(0x01, row.lsb);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    k.set("dcBlocker_1.gain", 0);  // no integrator: the impulse passes alone
    // With offset3 at 127 the recovery step is at least 127 * 32 = 4064 per frame. That step alone
    // reaches 8388607 in about 2064 frames, within the 4000 silent frames.
    k.set("envelope_1.offset3", 127);
    k.set("mix_2.gain", row.dry ? 127 : 0);
    k.set("mix_2.gain2", row.dry ? 0 : 127);
    ProgramRun run(type);
    // Silence first, until the gain has recovered to full.
    for (int i = 0; i < 4000; ++i) run.frame(c);
    // 8388607 is 2^23 - 1, the gain fully recovered.
    ASSERT_EQ(run.program->stateWords()[1], 8388607);
    std::set<int> heardLeft, heardRight;
    // rest is the output with no signal, the wrapper's rounding offset times 4. Any output more
    // than 200 away from it counts as heard.
    const int32_t rest = k("wrapper.roundingOffsetLeft") * 4;
    for (int i = 0; i < 200; ++i) {
      const int32_t impulse = i == 0 ? 8000 : 0;
      const StereoWord out =
          run.frame(c, row.leftImpulse ? StereoWord::pack(impulse, 0) : StereoWord::pack(0, impulse));
      if (std::abs(out.left() - rest) > 200) heardLeft.insert(i);
      // The right output is recorded at i - 1 to undo its one-frame lag, so both channels are
      // expected in the same frames.
      if (std::abs(out.right() - rest) > 200) heardRight.insert(i - 1);
    }
    EXPECT_EQ(heardLeft, row.heardLeft);
    EXPECT_EQ(heardRight, row.heardLeft);
  }
}

// In silence the excess level is below 0, so the gain grows by the
// recovery step (offset3 * 32 + offset3Low / 8) plus itself every frame,
// computed or resting alike.
TEST(InsertionDynamics, SilenceGrowsTheGainByTheRecoveryStepAlsoAtRest) {
  const struct {
    uint8_t lsb;
    int offset3, offset3Low, step;
  } kCases[] = {
      {0x30, 2, 0, 64}, {0x30, 1, 255, 63}, {0x30, 0, 7, 0}, {0x31, 0, 8, 1}, {0x31, 3, 100, 108},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(testing::Message() << int(row.lsb) << " " << row.offset3 << ":" << row.offset3Low);
    const InsertionType& type = typeOf(0x01, row.lsb);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    k.set("envelope_1.offset3", row.offset3);
    k.set("envelope_1.offset3Low", row.offset3Low);
    ProgramRun computed(type), resting(type);
    for (int i = 1; i <= 300; ++i) {
      computed.frame(c);
      // The resting program must report rest before each frame, and its shortcut must leave every
      // state word equal to the fully computed run.
      ASSERT_TRUE(resting.program->atRest(resting.memory, {}));
      resting.program->processFrameAtRest(c, resting.memory);
      const auto words = computed.program->stateWords();
      // The gain grows linearly, so after frame i it holds exactly step * i.
      ASSERT_EQ(words[1], int64_t(row.step) * i) << "frame " << i;
      ASSERT_TRUE(std::equal(words.begin(), words.end(), resting.program->stateWords().begin()));
    }
    EXPECT_TRUE(computed.program->atRest(computed.memory, {}));
  }
}

// Loads each type on the synthetic control ROM and checks that its procedures store the table
// values in cells. Pairs are split into the high byte in the named cell and the low byte in its
// Low cell.
TEST(InsertionDynamics, ProceduresWriteThePlantedTables) {
  using sc88pro_rom::insertionTableValue;
  for (const uint8_t lsb : {0x30, 0x31}) {
    SCOPED_TRACE(int(lsb));
    const bool limiter = lsb == 0x31;
    LoadedType t(0x01, lsb);
    auto expectPair = [&](const std::string& name, int table, int value) {
      EXPECT_EQ(t.cell(name), high8(insertionTableValue(table, value))) << name;
      EXPECT_EQ(t.cell(name + "Low"), low8(insertionTableValue(table, value))) << name;
    };
    if (!limiter) {
      expectPair("envelope_1.offset3", 54, 72);
      expectPair("envelope_1.gain3", 53, 100);
      expectPair("gain_2.gain", 53, 100);
      EXPECT_EQ(t.cell("gainChain_1.gain"), low8(insertionTableValue(55, 0)));
      EXPECT_EQ(t.cell("gainChain_1.gain2"), low8(insertionTableValue(56, 0)));
    } else {
      expectPair("envelope_1.gain3", 116, 85);
      expectPair("envelope_1.gain6", 117, 16);
      const struct {
        const char* field;
        int table;
      } kCurve[] = {{"gain6", 120}, {"gain7", 120}, {"offset9", 123}, {"offset10", 123}, {"gain5", 119},
                    {"offset7", 122}, {"offset8", 122}, {"gain2", 118}, {"offset3", 121}, {"offset4", 121}};
      for (const auto& f : kCurve) expectPair(std::string("piecewise_1.") + f.field, f.table, 3);
      EXPECT_EQ(t.cell("gainChain_1.gain2"), low8(insertionTableValue(55, 0)));
      EXPECT_EQ(t.cell("gainChain_1.gain3"), low8(insertionTableValue(56, 0)));
    }
    expectPair("shelfPair_1.b0", 198, 64);
    expectPair("shelfPair_1.a12", 196, 64);
    EXPECT_EQ(t.cell("gainChain_2.gain"), low8(insertionTableValue(188, 64)));
    EXPECT_EQ(t.cell("gainChain_3.gain"), low8(insertionTableValue(189, 64)));
    EXPECT_EQ(t.cell("wrapper.levelLeft"), low8(insertionTableValue(217, limiter ? 127 : 104)));
    // The high shelf walks both outputs to 0 before its coefficients move.
    EXPECT_TRUE(t.effect.setParameter(18, 20));
    bool silenced = false;
    for (int i = 0; i < 200000 && t.busy(); ++i) {
      t.driver.frame();
      if (t.cell("gainChain_2.gain2") == 0 && t.cell("gainChain_3.gain2") == 0) {
        silenced = true;
        EXPECT_EQ(t.cell("shelfPair_1.b02"), high8(insertionTableValue(200, 64))) << "moved before the outputs were 0";
      }
      if (silenced) break;
    }
    EXPECT_TRUE(silenced);
    // After settling, the shelf holds the values for 20 and both output gains are back at 32.
    ASSERT_TRUE(t.driver.settle());
    expectPair("shelfPair_1.b02", 200, 20);
    expectPair("shelfPair_1.a12", 196, 20);
    EXPECT_EQ(t.cell("gainChain_2.gain2"), 32);
    EXPECT_EQ(t.cell("gainChain_3.gain2"), 32);
    if (limiter) {
      // For the limiter, parameter 2 rewrites the curve from tables 118 and 123 at value 0.
      EXPECT_TRUE(t.effect.setParameter(2, 0));
      ASSERT_TRUE(t.driver.settle());
      expectPair("piecewise_1.gain2", 118, 0);
      expectPair("piecewise_1.offset10", 123, 0);
    }
  }
}

TEST(InsertionDynamics, SurviveNoiseAndFullScale) {
  // Runs the shared noise and full-scale check on both dynamics types.
  for (const uint8_t lsb : {0x30, 0x31}) expectSurvivesNoiseAndFullScale(0x01, lsb);
}

}  // namespace
