// The auto wah and rotary insertion types (01 21 Auto Wah, 01 22 Rotary):
// their programs against reference models written from the block rules
// with cells set directly, the sweep and the speed glide, and their
// procedures on the synthetic control ROM.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <utility>

#include "synth/sc88pro/insertion/types/insertion_type_0121_Auto_Wah.h"
#include "synth/sc88pro/insertion/types/insertion_type_0122_Rotary.h"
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

// The auto wah from the rules: detector, envelope and its curve, lfo, the
// joining curve, the smoother, the loop control, the swept section and the
// integrators' mix.
struct WahModel {
  int32_t previous = 0, phase = 0, y1 = 0, y2 = 0, e = 0, sweep = 0, s1 = 0, s2 = 0;

  static int64_t pair(const Cells& k, const std::string& high, int shift) {
    return (k(high) << (shift + 8)) + (k.low(high + "Low") << shift);
  }
  // The sweep alone, from a rectified level r.
  int32_t sweepStep(const Cells& k, int64_t r) {
    const int32_t d = sat(fl(e, k.low("envelope_1.gainLow"), 15) + fl(e, k("envelope_1.gain"), 7) + r);
    const int32_t h = sat(rectModel(e, k("envelope_1.gain3")));
    e = d < 0 ? sat(fl(e, k.low("envelope_1.gain2Low"), 15) + fl(e, k("envelope_1.gain2"), 7))
              : sat(fl(h, k("envelope_1.gain4"), 5) + k("envelope_1.offset") + fl(h, k.low("envelope_1.gain4Low"), 13));
    const int32_t p = sat(pair(k, "piecewise_1.offset", 7) + rectModel(e, k("piecewise_1.gain")));
    const int32_t kk = sat(fl(e, k("piecewise_1.gain2"), 5));
    const int32_t shaped = sat(p < 0 ? fl(kk, k("piecewise_1.gain3"), 5)
                                     : pair(k, "piecewise_1.offset2", 7) + fl(e, k.low("piecewise_1.gain4Low"), 15) +
                                           fl(e, k("piecewise_1.gain4"), 7));
    phase = int32_t(uint32_t(int32_t(fl(phase, k("lfo_1.unity"), 5) + k("lfo_1.rate") * 128 + (k.low("lfo_1.rateLow") >> 1))) << 8) >> 8;
    const int32_t t = rectModel(phase, k("lfo_1.gain"));
    const int32_t w = sat(fl(t, k("lfo_1.gain2"), 7) + fl(t, k.low("lfo_1.gain2Low"), 15));
    auto j = [&](const char* f) { return k(std::string("piecewise_2.") + f); };
    int32_t q = sat(fl(w, j("gain"), 7) + (j("offset2") + j("offset") + j("offset3")) * 32768 +
                    k.low("piecewise_2.offset3Low") * 128 + fl(shaped, j("gain2"), 7));
    q = sat(fl(q, j("gain3"), 5) + j("offset4") * 131072);
    const int32_t z = sat(fl(q, j("gain4"), 5) + j("offset5") * 131072);
    const int32_t sign = sat(rectModel(z, j("gain5")) + j("offset6") * 32768);
    const int64_t k2 = sign < 0 ? pair(k, "piecewise_2.offset7", 9) + fl(z, j("gain6"), 7) + fl(z, k.low("piecewise_2.gain6Low"), 15)
                                : pair(k, "piecewise_2.offset8", 9) + fl(z, j("gain7"), 5) + fl(z, k.low("piecewise_2.gain7Low"), 13);
    const int32_t k3 = sat(int32_t(k2));
    sweep = sat(fl(sweep, k.low("iir1_3.a1Low"), 15) + fl(sweep, k("iir1_3.a1"), 7) + fl(k3, k.low("iir1_3.b0Low"), 15) +
                fl(k3, k("iir1_3.b0"), 7));
    return sweep;
  }

  int32_t run(const Cells& k, int32_t a) {
    const int32_t h1 = sat(fl(a, k("iir1_1.b0"), 7) + fl(previous, k("iir1_1.b1"), 7) + fl(y1, k("iir1_1.a1"), 7));
    const int32_t h2 = sat(fl(h1, k("iir1_2.b0"), 7) + fl(y1, k("iir1_2.b1"), 7) + fl(y2, k("iir1_2.a1"), 7));
    y1 = h1;
    y2 = h2;
    const int32_t g = sat(fl(sat(fl(h2, k("gainChain_1.gain"), 5)), k("gainChain_1.gain2"), 5));
    const int64_t product = int64_t(g) * k("rectifier_1.gain");
    const int64_t r = int32_t(uint32_t(uint64_t(product))) >= 0 ? product >> 7 : -(product >> 7);  // unlimited
    const int32_t c = sweepStep(k, r);
    const int32_t o = sat(fl(c, k("gain_2.gain"), 5));
    const int32_t o1 = sat(pair(k, "offset_1.offset", 9) + fl(o, k("offset_1.gain"), 7) + fl(o, k.low("offset_1.gainLow"), 15));
    const int32_t o2 = sat(pair(k, "offset_2.offset", 9) + fl(o1, k("offset_2.gain"), 5));
    const int32_t c1 = sat(fl(o2, k("gain_3.gain"), 5) + fl(o2, k.low("gain_3.gainLow"), 13));
    const int32_t t = sat(fl(a, k("svf2_1.gain"), 7) + fl(previous, k("svf2_1.gain2"), 7) + fl(s1, k("svf2_1.gain3"), 7) +
                          fl(s1, k.low("svf2_1.gain3Low"), 15));
    const int32_t u = sat(sp(t, c1) + fl(s2, k("svf2_1.gain4"), 7));
    s1 = sat(sp(u, c) + fl(s1, k("svf2_1.gain5"), 5));
    s2 = sat(sp(s1, c) + fl(s2, k("svf2_1.gain6"), 5));
    previous = a;
    return sat(fl(s2, k("mix_2.gain"), 7) + fl(s1, k("mix_2.gain2"), 5));
  }
};

TEST(InsertionAutoWah, ProgramFollowsTheRules) {
  const InsertionType& type = typeOf(0x01, 0x21);
  const struct {
    const char* name;
    bool bandPass;
    int sensitivity, rate;
  } kCases[] = {
      {"low-pass, envelope and lfo", false, 90, 30},
      {"band-pass, envelope and lfo", true, 60, 80},
      {"sensitivity 0: the lfo and the manual offsets alone", false, 0, 50},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    std::mt19937 rng(row.rate);
    k.set("mix_2.gain", row.bandPass ? 0 : 127);
    k.set("mix_2.gain2", row.bandPass ? 32 : 0);
    k.set("gain_3.gain", row.bandPass ? 20 : 32);
    k.set("gain_3.gainLow", row.bandPass ? 99 : 0);
    k.set("svf2_1.gain3", row.bandPass ? -128 : -40);
    k.set("svf2_1.gain3Low", row.bandPass ? 0 : 77);
    k.set("offset_2.gain", 40);
    k.set("offset_2.offset", -20);
    k.set("offset_2.offsetLow", 11);
    k.set("gainChain_1.gain2", row.sensitivity);
    k.set("piecewise_2.offset", 10);
    k.set("piecewise_2.offset2", 10);
    k.set("piecewise_2.gain2", 40);
    k.set("piecewise_2.offset3", -3);
    k.set("piecewise_2.offset3Low", 20);
    k.set("piecewise_2.gain", 60);
    k.set("lfo_1.rate", row.rate);
    k.set("lfo_1.rateLow", 201);
    k.set("lfo_1.gain2", 70);
    k.set("lfo_1.gain2Low", 33);
    k.set("gain_4.gain", 30);
    k.set("gain_5.gain", -25);
    setShelf(k, "shelfPair_1", rng, false);
    WahModel wah;
    ShelfModel shelf{};
    gs88::insertion_types::type_0121_Auto_Wah::Program program;
    InsertionDelayMemory memory;
    std::uniform_int_distribution<int32_t> noise(-2000000, 2000000);
    int32_t leftLatch = 0, rightLatch = 0, previousLeft = 0, moving = 0;
    for (int i = 0; i < 6000; ++i) {
      const int32_t inLeft = (i % 1500 < 700 ? noise(rng) : 0) & ~63, inRight = noise(rng) / 4 & ~63;
      const StereoWord out = program.processFrame(c, memory, StereoWord::pack(inLeft, inRight));
      const int32_t r = wrapperIn(k, "Right", inRight);
      const int32_t m = sat(fl(r, k("mix_1.gain2"), 7) + fl(leftLatch, k("mix_1.gain"), 7));
      const int32_t y = shelf.run(k, "shelfPair_1", wah.run(k, sat(fl(m, k("gain_1.gain"), 7))));
      const int32_t expectRight = wrapperOut(k, "Right", rightLatch);
      const int32_t expectLeft = wrapperOut(k, "Left", sat(fl(y, k("gain_4.gain"), 5)));
      rightLatch = sat(fl(y, k("gain_5.gain"), 5));
      leftLatch = wrapperIn(k, "Left", inLeft);
      ASSERT_EQ(out, StereoWord::pack(expectLeft, expectRight)) << "frame " << i;
      moving += out.left() != previousLeft && std::abs(out.left()) < 8000000;
      previousLeft = out.left();
    }
    EXPECT_GT(moving, 1000) << "the comparison ran on a live, unsaturated signal";
    // At rest the envelope, the lfo and the sweep run on as the rules say.
    for (int i = 0; i < 3; ++i) program.processFrame(c, memory, {});
    program.clearRestingState();
    ASSERT_TRUE(program.atRest(memory, {}));
    wah.e = program.stateWords()[gs88::insertion_types::type_0121_Auto_Wah::Program::envelope];
    wah.phase = program.stateWords()[gs88::insertion_types::type_0121_Auto_Wah::Program::phase];
    wah.sweep = program.stateWords()[gs88::insertion_types::type_0121_Auto_Wah::Program::sweep];
    for (int i = 0; i < 500; ++i) {
      ASSERT_EQ(program.processFrameAtRest(c, memory), StereoWord::pack(128, 128));
      ASSERT_EQ(program.stateWords()[gs88::insertion_types::type_0121_Auto_Wah::Program::sweep], wah.sweepStep(k, 0));
      ASSERT_EQ(program.stateWords()[gs88::insertion_types::type_0121_Auto_Wah::Program::envelope], wah.e);
    }
  }
}

// The filter type moves the peak: the low-pass type sets the control's gain
// to unity and walks the section's loop gain to table 15, the band-pass
// type fixes the loop gain at -1 and walks the control's gain to table 7.
TEST(InsertionAutoWah, FilterTypeMovesThePeak) {
  using sc88pro_rom::insertionTableValue;
  const InsertionType& type = typeOf(0x01, 0x21);
  gs88::InsertionEffect effect(image(), gs88::insertionTypes());
  effect.partAssigned = true;
  effect.requestType(0x01, 0x21);
  sc88pro_insertion::Driver driver(effect);
  ASSERT_TRUE(driver.settle());
  const InsertionCoefficients& c = gs88::InsertionEffectProbe::coefficients(effect);
  auto cell = [&](std::string_view name) { return c.cell(cellIndex(type, name)); };
  auto expectPair = [&](const std::string& high, int64_t v) {
    EXPECT_EQ(cell(high), high8(v)) << high;
    EXPECT_EQ(cell(high + "Low"), low8(v)) << high;
  };
  const struct {
    int filter, peak;
  } kSteps[] = {{1, 62}, {0, 62}, {0, 100}, {1, 9}};
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.filter * 1000 + step.peak);
    if (step.filter != 1 || step.peak != 62) {
      EXPECT_TRUE(effect.setParameter(1, uint8_t(step.filter)));
      EXPECT_TRUE(effect.setParameter(4, uint8_t(step.peak)));
      ASSERT_TRUE(driver.settle());
    }
    if (step.filter == 0) {
      expectPair("gain_3.gain", 0x2000);
      expectPair("svf2_1.gain3", insertionTableValue(15, step.peak));
    } else {
      expectPair("svf2_1.gain3", 0x8000);
      expectPair("gain_3.gain", insertionTableValue(7, step.peak));
    }
    EXPECT_EQ(cell("mix_2.gain2"), low8(insertionTableValue(9, step.filter)));
    EXPECT_EQ(cell("mix_2.gain"), low8(insertionTableValue(8, step.filter)));
    EXPECT_EQ(cell("offset_2.gain"), low8(insertionTableValue(10, step.filter)));
    expectPair("offset_2.offset", insertionTableValue(11, step.filter));
  }
  // The other parameters at their defaults and after a change.
  EXPECT_TRUE(effect.setParameter(2, 33));
  EXPECT_TRUE(effect.setParameter(3, 44));
  EXPECT_TRUE(effect.setParameter(7, 0));
  ASSERT_TRUE(driver.settle());
  EXPECT_EQ(cell("gainChain_1.gain2"), low8(insertionTableValue(217, 33)));
  EXPECT_EQ(cell("piecewise_2.offset"), low8(insertionTableValue(217, 44)));
  EXPECT_EQ(cell("piecewise_2.offset2"), low8(insertionTableValue(217, 44)));
  expectPair("lfo_1.rate", insertionTableValue(183, 40));
  expectPair("lfo_1.gain2", insertionTableValue(180, 72));
  EXPECT_EQ(cell("piecewise_2.gain2"), low8(insertionTableValue(13, 0)));
  expectPair("piecewise_2.offset3", insertionTableValue(14, 0));
  EXPECT_EQ(cell("piecewise_2.gain"), low8(insertionTableValue(12, 0)));
  EXPECT_EQ(cell("gain_4.gain"), low8(insertionTableValue(188, 64)));
  EXPECT_EQ(cell("wrapper.levelLeft"), low8(insertionTableValue(217, 96)));
}

// The rotary from the rules, over its own delay memory.
struct RotaryModel {
  explicit RotaryModel(const InsertionType& t) : type(t) {}
  const InsertionType& type;
  DelayModel memory;
  int32_t integrator = 0, x1 = 0, x2 = 0, y1 = 0, y2 = 0, low = 0;
  int32_t trebleSpeed = 0, treblePhase = 0, bassSpeed = 0, bassPhase = 0;
  ShelfModel left{}, right{};
  int32_t pendingRight = 0, heldLeft = 0;

  static int64_t pair7(const Cells& k, const std::string& high) { return k(high) * 32768 + k.low(high + "Low") * 128; }
  static int32_t glide(const Cells& k, const std::string& lfo, int32_t& speed, int32_t& phase) {
    const int32_t g = sat(pair7(k, lfo + ".offset") + fl(speed, k(lfo + ".gain"), 7) + pair7(k, lfo + ".offset2"));
    const int64_t a = std::min<int64_t>(fl(g, k(lfo + ".gain2"), 7) + fl(g, k.low(lfo + ".gain2Low"), 15), 8388607);
    speed = sat(fl(sat(a), k(lfo + ".k"), 7) + fl(speed, k(lfo + ".unity"), 5));
    phase = wrapModel(fl(phase, k(lfo + ".gain3"), 5) + (speed >> 9));
    return phase;
  }
  int32_t tap(const Cells& k, const std::string& t, int32_t m) const {
    const int64_t d = fl(m, k(t + ".gain"), 7) + fl(m, k.low(t + ".gainLow"), 15) + (k(t + ".offset") + k(t + ".offset2")) * 131072;
    return memory.interpolated(d, positionOf(type, t + ".secondTapBase"), positionOf(type, t + ".secondTapBase2"),
                               k(t + ".gain2"));
  }
  static int32_t squared(int32_t phase, int64_t gain) {
    const int32_t t = rectModel(phase, gain);
    return sat(std::min<int64_t>(sp(t, t), 8388607));
  }
  int32_t horn(const Cells& k, const std::string& t, const std::string& mix, const std::string& reflection, int32_t phase,
               int32_t m, const char* phaseGain, const char* phaseOffset, const char* gain, const char* offset) const {
    const int64_t r = fl(tap(k, t, m), k(mix + ".gain"), 7) + fl(memory.sample(positionOf(type, reflection)), k(mix + ".gain2"), 7);
    const int32_t shifted = wrapModel(fl(phase, k(std::string("lfo_1.") + phaseGain), 5) + k(std::string("lfo_1.") + phaseOffset) * 131072);
    const int64_t e = rectModel(shifted, k(std::string("lfo_1.") + gain)) + k(std::string("lfo_1.") + offset) * 131072;
    return sat(std::min<int64_t>(sp(sat(r), sat(e)), 8388607));
  }
  static int32_t outputMix(const Cells& k, const std::string& mix, int32_t h1, int32_t h2, int32_t f3, int32_t f4, int32_t b) {
    return sat(fl(h1, k(mix + ".gain"), 5) + fl(f3, k(mix + ".gain3"), 7) + fl(f4, k(mix + ".gain4"), 7) +
               fl(b, k(mix + ".gain5"), 5) + fl(h2, k(mix + ".gain2"), 5));
  }
  auto wide(const Cells& k, const std::string& n, int64_t x, int shift) const {
    return fl(x, k(n), shift) + fl(x, k.low(n + "Low"), shift + 8);
  }

  StereoWord frame(const Cells& k, int32_t inRight, int32_t inLeft) {
    const int32_t m = sat(fl(inRight, k("mix_1.gain2"), 7) + fl(heldLeft, k("mix_1.gain"), 7));
    const int32_t g = sat(fl(m, k("gain_1.gain"), 7));
    const int32_t d = sat(fl(g, k("dcBlocker_1.gain2"), 7) + fl(g, k.low("dcBlocker_1.gain2Low"), 15) +
                          fl(integrator, k("dcBlocker_1.gain"), 5));
    integrator = sat(fl(integrator, k("dcBlocker_1.unity"), 5) + fl(d, k("dcBlocker_1.k"), 7) + fl(d, k.low("dcBlocker_1.kLow"), 15));
    const int32_t x = sat(fl(d, k("gain_2.gain"), 7));
    const int32_t h = sat(wide(k, "biquad_1.b0", x, 7) + wide(k, "biquad_1.b1", x1, 5) + wide(k, "biquad_1.b2", x2, 7) +
                          wide(k, "biquad_1.a1", y1, 5) + wide(k, "biquad_1.a2", y2, 7));
    memory.store(positionOf(type, "delayWrite_1.writePosition"), sat(fl(h, k("delayWrite_1.gain"), 7)));
    low = sat(wide(k, "iir1_1.b0", x, 7) + wide(k, "iir1_1.b1", x1, 7) + wide(k, "iir1_1.a1", low, 7));
    memory.store(positionOf(type, "delayWrite_2.writePosition"), sat(fl(low, k("delayWrite_2.gain"), 7)));
    const int32_t i = glide(k, "lfo_1", trebleSpeed, treblePhase);
    const int32_t h1 = horn(k, "interpTap_1", "mix_2", "delayTap_1.tapPosition", i, squared(i, k("lfo_1.gain4")), "gain5",
                            "offset3", "gain6", "offset4");
    const int32_t i2 = wrapModel(fl(i, k("lfo_1.gain7"), 5) + k("lfo_1.offset5") * 131072);
    const int32_t h2 = horn(k, "interpTap_2", "mix_3", "delayTap_2.tapPosition", i, squared(i2, k("lfo_1.gain8")), "gain9",
                            "offset6", "gain10", "offset7");
    const int32_t z = glide(k, "lfo_2", bassSpeed, bassPhase);
    const int32_t bass = tap(k, "interpTap_3", rectModel(z, k("lfo_2.gain4")));
    const int32_t f3 = sat(fl(memory.sample(positionOf(type, "delayTap_3.tapPosition")), k("gain_3.gain"), 5));
    const int32_t f4 = sat(fl(memory.sample(positionOf(type, "delayTap_4.tapPosition")), k("gain_4.gain"), 5));
    const int32_t outRight = wrapperOut(k, "Right", pendingRight);
    pendingRight = sat(fl(right.run(k, "shelfPair_2", outputMix(k, "mix_5", h1, h2, f3, f4, bass)), k("gain_6.gain"), 5));
    const int32_t outLeft =
        wrapperOut(k, "Left", sat(fl(left.run(k, "shelfPair_1", outputMix(k, "mix_4", h1, h2, f3, f4, bass)), k("gain_5.gain"), 5)));
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = h;
    heldLeft = inLeft;
    ++memory.frame;
    return StereoWord::pack(outLeft, outRight);
  }
};

TEST(InsertionRotary, ProgramFollowsTheRules) {
  const InsertionType& type = typeOf(0x01, 0x22);
  const struct {
    const char* name;
    int trebleRate, bassRate, acceleration, depth;
  } kCases[] = {
      {"slow rotors, shallow amplitude", 17, 6, 120, 20},
      {"fast rotors, deep amplitude", 120, 113, 127, 100},
      {"rotors accelerating from rest", 90, 70, 3, 60},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    std::mt19937 rng(uint32_t(row.trebleRate));
    for (const char* lfo : {"lfo_1", "lfo_2"}) {
      const int rate = std::string_view(lfo) == "lfo_1" ? row.trebleRate : row.bassRate;
      const std::string l(lfo);
      k.set(l + ".offset", rate / 2);
      k.set(l + ".offsetLow", 77);
      k.set(l + ".offset2", rate / 2);
      k.set(l + ".offset2Low", 77);
      k.set(l + ".gain2", row.acceleration);
      k.set(l + ".gain2Low", 200);
    }
    k.set("lfo_1.gain6", row.depth);
    k.set("lfo_1.gain10", row.depth);
    k.set("lfo_1.offset4", 64 - row.depth / 2);
    k.set("lfo_1.offset7", 64 - row.depth / 2);
    k.set("delayWrite_1.gain", 100);
    k.set("delayWrite_2.gain", 127);
    setShelf(k, "shelfPair_1", rng, false);
    setShelf(k, "shelfPair_2", rng, false);
    k.set("gain_5.gain", 32);
    k.set("gain_6.gain", 30);
    RotaryModel model(type);
    gs88::insertion_types::type_0122_Rotary::Program program;
    InsertionDelayMemory memory;
    std::uniform_int_distribution<int32_t> noise(-3000000, 3000000);
    int32_t moving = 0, previous = 0;
    for (int i = 0; i < 12000; ++i) {
      const int32_t inLeft = (i % 5000 < 3000 ? noise(rng) : 0) & ~63, inRight = noise(rng) / 2 & ~63;
      const StereoWord out = program.processFrame(c, memory, StereoWord::pack(inLeft, inRight));
      ++memory.frameCounter;
      const StereoWord expected = model.frame(k, wrapperIn(k, "Right", inRight), wrapperIn(k, "Left", inLeft));
      ASSERT_EQ(out, expected) << "frame " << i;
      moving += out.left() != previous && std::abs(out.left()) < 8000000;
      previous = out.left();
    }
    EXPECT_GT(moving, 6000) << "the comparison ran on a live, unsaturated signal";
    EXPECT_TRUE(std::equal(model.memory.words.begin(), model.memory.words.end(), memory.words.get()));
  }
}

// The speed glide: F moves toward the rate by (target - F) * c / 8 a frame,
// c the acceleration; 32767, the init value, arrives almost at once.
TEST(InsertionRotary, TheSpeedGlidesAtTheAcceleration) {
  namespace rotary = gs88::insertion_types::type_0122_Rotary;
  const InsertionType& type = typeOf(0x01, 0x22);
  const struct {
    const char* lfo;
    rotary::Program::Word speed;
    int acceleration;
    int atLeast, atMost;  // frames to come within 1% of the target
  } kCases[] = {{"lfo_1", rotary::Program::trebleSpeed, 32767, 30, 45},
                {"lfo_1", rotary::Program::trebleSpeed, 0x0800, 500, 700},
                {"lfo_2", rotary::Program::bassSpeed, 32767, 30, 45},
                {"lfo_2", rotary::Program::bassSpeed, 0x0100, 4000, 5000}};
  for (const auto& row : kCases) {
    SCOPED_TRACE(testing::Message() << row.lfo << " " << row.acceleration);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    const std::string lfo(row.lfo);
    k.set(lfo + ".offset", 30);
    k.set(lfo + ".offset2", 30);
    k.set(lfo + ".gain2", row.acceleration >> 8);
    k.set(lfo + ".gain2Low", row.acceleration & 255);
    rotary::Program program;
    InsertionDelayMemory memory;
    const int32_t target = 2 * 30 * 32768;  // both pairs, the sum of the two table halves
    int frames = 0;
    while (frames < 100000 && std::abs(program.stateWords()[row.speed] - target) > target / 100) {
      program.processFrameAtRest(c, memory);
      ++frames;
    }
    EXPECT_GE(frames, row.atLeast);
    EXPECT_LE(frames, row.atMost);
  }
}

// On the synthetic ROM: the rates follow the speed switch in R22; a rate of
// the speed not in use writes nothing until the switch; a type change
// leaves R22 at 0 (slow).
TEST(InsertionRotary, TheSpeedSwitchPicksTheRates) {
  using sc88pro_rom::insertionTableValue;
  const InsertionType& type = typeOf(0x01, 0x22);
  gs88::InsertionEffect effect(image(), gs88::insertionTypes());
  effect.partAssigned = true;
  effect.requestType(0x01, 0x22);
  sc88pro_insertion::Driver driver(effect);
  ASSERT_TRUE(driver.settle());
  const InsertionCoefficients& c = gs88::InsertionEffectProbe::coefficients(effect);
  auto cell = [&](std::string_view name) { return c.cell(cellIndex(type, name)); };
  auto expectRates = [&](int bass, int treble) {
    for (const char* pair : {"lfo_2.offset", "lfo_2.offset2"}) {
      EXPECT_EQ(cell(pair), high8(insertionTableValue(183, bass))) << pair;
      EXPECT_EQ(cell(std::string(pair) + "Low"), low8(insertionTableValue(183, bass))) << pair;
    }
    for (const char* pair : {"lfo_1.offset", "lfo_1.offset2"}) {
      EXPECT_EQ(cell(pair), high8(insertionTableValue(183, treble))) << pair;
      EXPECT_EQ(cell(std::string(pair) + "Low"), low8(insertionTableValue(183, treble))) << pair;
    }
  };
  {
    SCOPED_TRACE("after the load: slow");
    EXPECT_EQ(gs88::InsertionEffectProbe::reg(effect, 22), 0);
    expectRates(6, 17);
    // The deferred accelerations ran after the init's 32767.
    EXPECT_EQ(cell("lfo_2.gain2"), high8(insertionTableValue(103, 24)));
    EXPECT_EQ(cell("lfo_1.gain2Low"), low8(insertionTableValue(103, 88)));
  }
  EXPECT_TRUE(effect.setParameter(2, 50));
  EXPECT_TRUE(effect.setParameter(6, 60));
  ASSERT_TRUE(driver.settle());
  {
    SCOPED_TRACE("a fast rate while slow writes nothing");
    expectRates(6, 17);
  }
  EXPECT_TRUE(effect.setParameter(11, 100));
  ASSERT_TRUE(driver.settle());
  {
    SCOPED_TRACE("switched to fast");
    EXPECT_EQ(gs88::InsertionEffectProbe::reg(effect, 22), 100);
    expectRates(50, 60);
  }
  EXPECT_TRUE(effect.setParameter(1, 9));
  ASSERT_TRUE(driver.settle());
  {
    SCOPED_TRACE("a slow rate while fast writes nothing");
    expectRates(50, 60);
  }
  EXPECT_TRUE(effect.setParameter(11, 10));
  ASSERT_TRUE(driver.settle());
  {
    SCOPED_TRACE("back to slow");
    expectRates(9, 17);
  }
  EXPECT_TRUE(effect.setParameter(11, 127));
  ASSERT_TRUE(driver.settle());
  effect.requestType(0x01, 0x21);
  ASSERT_TRUE(driver.settle());
  effect.requestType(0x01, 0x22);
  ASSERT_TRUE(driver.settle());
  {
    SCOPED_TRACE("a type change leaves the switch slow");
    EXPECT_EQ(gs88::InsertionEffectProbe::reg(effect, 22), 0);
    expectRates(6, 17);
  }
  // The other procedures.
  EXPECT_EQ(cell("delayWrite_2.gain"), low8(insertionTableValue(217, 127)));
  EXPECT_EQ(cell("delayWrite_1.gain"), low8(insertionTableValue(217, 64)));
  EXPECT_EQ(cell("lfo_1.gain10"), low8(insertionTableValue(217, 96)));
  EXPECT_EQ(cell("lfo_1.offset7"), low8(insertionTableValue(187, 96)));
  EXPECT_EQ(cell("shelfPair_2.b0"), high8(insertionTableValue(198, 64)));
  EXPECT_EQ(cell("shelfPair_1.a12Low"), low8(insertionTableValue(196, 64)));
  EXPECT_EQ(cell("gain_5.gain"), 32);
  EXPECT_EQ(cell("wrapper.levelRight"), low8(insertionTableValue(217, 127)));
}

TEST(InsertionWahRotaryTypes, SurviveNoiseAndFullScale) {
  for (const auto& [msb, lsb] : {std::pair{0x01, 0x21}, {0x01, 0x22}}) expectSurvivesNoiseAndFullScale(msb, lsb);
}

}  // namespace
