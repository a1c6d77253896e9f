// The reverb and chorus processor: the tap map of a reverb set-up, the
// reverb-time ramp, the 20-bit clamps and a pinned output vector.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

#include "support/fnv1a.h"
#include "support/sc55_roms.h"
#include "synth/sc55/effect_unit.h"
#include "synth/sc55/effects_control.h"

namespace {

TEST(Sc55EffectUnit, ReverbSetUpFillsTheTaps) {
  sc55::ReverbSetup s;
  for (int i = 0; i < 28; ++i) s.words[i] = uint16_t(100 + i);
  s.words[21] = 0x2010;
  s.words[25] = 0xF0E8;
  s.words[26] = 0x4020;
  auto unit = std::make_unique<sc55::EffectUnit>();
  unit->configureReverb(s);
  // Tap k takes word: t0-t5 s0-s5, then the feedback taps, then the output
  // taps of the left and right sums.
  const int word[21] = {0, 1, 2, 3, 4, 5, 8, 9, 12, 13, 16, 17, 20, 6, 10, 14, 18, 7, 11, 15, 19};
  for (int t = 0; t < 21; ++t) EXPECT_EQ(unit->taps[t], 100 + word[t]) << "t" << t;
  EXPECT_EQ(unit->taps[21], 0);
  EXPECT_EQ(unit->coefficients[3].hi, 1.0f);
  EXPECT_EQ(unit->coefficients[3].lo, 0.5f);
  EXPECT_EQ(unit->coefficients[3].large, 1);
  EXPECT_EQ(unit->coefficients[2].hi, -0.5f);  // 0xF0 = -16
  EXPECT_EQ(unit->coefficients[2].lo, -0.75f);
  EXPECT_EQ(unit->coefficients[2].hiHalf, -0.25f);
  EXPECT_EQ(unit->coefficients[7].hi, 2.0f);
  EXPECT_EQ(unit->coefficients[8].lo, 1.0f);
  EXPECT_EQ(unit->coefficients[5].lo, float(100 + 23) / 32);  // s23
  EXPECT_EQ(unit->timeRamp.control, 127);
}

TEST(Sc55EnvelopeRamp, AdvanceByTheRules) {
  using Stage = sc55::EnvelopeRamp::Stage;
  struct Case {
    const char* name;
    uint16_t control, value;
    Stage stage;
    uint16_t clock;
    bool running, gate;
    uint16_t result, newValue;
  };
  const Case cases[] = {
      // Curved, shift 0: the whole distance at once, plus the dither of
      // clock 5 reversed (10), lost in the shift.
      {"jump", 0x40BA, 0, Stage::Run, 5, true, true, 0x2000, 0x2000},
      // Linear 0x1400 >> 9 = 10, plus dither 10: 20 >> 4.
      {"linear rise", 0x400A, 0, Stage::Run, 5, true, true, 0, 1},
      // Falling past the target: reported and stored as the target.
      {"crossing", 0x0010, 1, Stage::Run, 0, true, true, 0, 0},
      {"crossing, not reported", 0x0010, 1, Stage::FromZero, 0, true, true, 0x7FFE, 0},
      // Not running: nothing is stored and the ramp counts as curved, with
      // the word's own shift 9: 0x1000 + 10 + (0x1F000 >> 9) = 0x1102.
      {"stopped", 0x400A, 0x100, Stage::Run, 5, false, true, 0x110, 0x100},
      // Gated kind (mask 3, dither from clock bits 2-5, shift 10 - 4): with
      // the gate only clocks with bits 0-1 clear store; 8 + 0x800 = 0x808.
      {"gated off-beat", 0x40C4, 0, Stage::Run, 5, true, true, 0x80, 0},
      {"gated on the beat", 0x40C4, 0, Stage::Run, 4, true, true, 0x80, 0x80},
      {"gated without the gate", 0x40C4, 0, Stage::Run, 5, true, false, 0x80, 0x80},
  };
  for (const Case& c : cases) {
    sc55::EnvelopeRamp ramp{c.control, c.value};
    const uint16_t result = ramp.advance(c.stage, sc55::EnvelopeClock::of(c.clock, c.running), c.gate);
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(ramp.value, c.newValue) << c.name;
  }
}

// An impulse, then a burst of noise at the edge of the 20-bit range, into
// both effect inputs of a processor set up by the firmware control.
TEST(Sc55EffectUnit, PinnedOutputStaysInTwentyBits) {
  const sc55::EffectsTables tables = sc55_roms::effects_tables(114);
  auto unit = std::make_unique<sc55::EffectUnit>();
  bool warm = false;
  sc55::EffectsControl control;
  control.reverb.request({4, 3, 110, 90, 0, 100});
  control.chorus.request({2, 100, 80, 12, 10, 24, 90});
  while (control.reverb.stage != 0 || control.chorus.stage != 0) ASSERT_TRUE(control.advance(tables, 4, *unit, warm));

  std::mt19937 random(4114);
  uint64_t hash = fnv1a::kOffsetBasis;
  uint16_t clock = 0;
  bool bounded = true;
  float loudestReverb = 0, loudestChorus = 0;
  for (int frame = 0; frame < 6000; ++frame) {
    float reverbIn = 0, chorusIn = 0;
    if (frame == 10) reverbIn = chorusIn = 400000.0f;
    if (frame >= 1000 && frame < 1500) {
      reverbIn = float(int32_t(random() % 1048576) - 524288);
      chorusIn = float(int32_t(random() % 1048576) - 524288);
    }
    clock = uint16_t((clock - 1) & 0x3FFF);
    float main[6], send[6];
    unit->process(sc55::EnvelopeClock::of(clock, true), warm, reverbIn, chorusIn, main, send);
    loudestReverb = std::max({loudestReverb, std::abs(main[0]), std::abs(main[1])});
    loudestChorus = std::max({loudestChorus, std::abs(main[2]), std::abs(main[5])});
    for (int k = 0; k < 6; ++k) {
      fnv1a::add_float(hash, main[k]);
      fnv1a::add_float(hash, send[k]);
      bounded &= main[k] >= -524288.0f && main[k] <= 524287.0f && send[k] >= -524288.0f && send[k] <= 524287.0f;
    }
    if (frame % 50 == 0) {
      for (float m : unit->memory) bounded &= m >= -524288.0f && m <= 524287.0f;
    }
  }
  EXPECT_TRUE(bounded);
  EXPECT_GT(loudestReverb, 1000.0f);
  EXPECT_GT(loudestChorus, 1000.0f);
  EXPECT_EQ(hash, 0xcac534aa5f2c1806ull) << std::hex << hash;
}

// Tables shaped like a unit's own hold every reverb type stable: at the
// longest time and delay feedback, a loud burst rings on and then falls to
// exact silence in the integer mix, and the delay memory empties with it.
TEST(Sc55EffectUnit, AStableNetworkDiesAwayAtTheLongestTimeOfEveryType) {
  const sc55::EffectsTables tables = sc55_roms::playable_effects_tables();
  std::mt19937 random(55);
  for (uint8_t type = 0; type < 8; ++type) {
    auto unit = std::make_unique<sc55::EffectUnit>();
    bool warm = false;
    sc55::EffectsControl control;
    control.reverb.stage = control.chorus.stage = 2;  // a full set-up, as after a reset
    control.reverb.request({type, 0, 127, 127, 127, 0});
    control.chorus.request({0, 0, 0, 0, 0, 0, 0});
    while (control.reverb.stage != 0 || control.chorus.stage != 0) {
      ASSERT_TRUE(control.advance(tables, type, *unit, warm));
    }
    uint16_t clock = 0;
    int lastHeard = -1;
    float loudest = 0;
    constexpr int kFrames = 20 * 32000;
    for (int frame = 0; frame < kFrames && frame < lastHeard + 32000; ++frame) {
      const float in = frame < 3200 ? float(int32_t(random() % 1048576) - 524288) : 0.0f;
      clock = uint16_t((clock - 1) & 0x3FFF);
      float main[6], send[6];
      unit->process(sc55::EnvelopeClock::of(clock, true), true, in, 0.0f, main, send);
      loudest = std::max({loudest, std::abs(main[0]), std::abs(main[1])});
      if (std::lrintf(main[0]) != 0 || std::lrintf(main[1]) != 0) lastHeard = frame;
    }
    EXPECT_GT(loudest, 10000.0f) << "type " << int(type);
    EXPECT_GT(lastHeard, 3200 + 16000) << "type " << int(type) << " rings on";
    EXPECT_LT(lastHeard, kFrames - 32000) << "type " << int(type) << " falls silent";
    const float rest = *std::max_element(unit->memory.begin(), unit->memory.end(),
                                         [](float a, float b) { return std::abs(a) < std::abs(b); });
    EXPECT_LT(std::abs(rest), 1.0f) << "type " << int(type);
  }
}

// Every coefficient at its largest: the network runs away and the clamps
// hold it inside 20 bits.
TEST(Sc55EffectUnit, ClampsHoldARunawayNetwork) {
  auto unit = std::make_unique<sc55::EffectUnit>();
  for (auto& c : unit->coefficients) c = sc55::EffectCoefficient::of(0x7F7F);
  for (int t = 0; t < 22; ++t) unit->taps[t] = int16_t(t * 37);
  unit->timeRamp.control = 0x7FBA;
  unit->lfoLow = 100;
  unit->lfoHigh = 300;
  unit->lfoPosition = 200;
  unit->lfoRate = 5000;
  std::mt19937 random(7);
  bool bounded = true, clamped = false;
  uint16_t clock = 0;
  for (int frame = 0; frame < 2000; ++frame) {
    const float in = frame < 200 ? float(int32_t(random() % 1048576) - 524288) : 0.0f;
    clock = uint16_t((clock - 1) & 0x3FFF);
    float main[6], send[6];
    unit->process(sc55::EnvelopeClock::of(clock, true), true, in, in, main, send);
    for (int k = 0; k < 6; ++k) {
      for (float v : {main[k], send[k]}) {
        bounded &= v >= -524288.0f && v <= 524287.0f;
        clamped |= v == -524288.0f || v == 524287.0f;
      }
    }
    for (float v : {unit->reverbFilter, unit->chorusFilter, unit->dampA, unit->dampB})
      bounded &= v >= -524288.0f && v <= 524287.0f;
    if (frame % 20 == 0) {
      for (float m : unit->memory) bounded &= m >= -524288.0f && m <= 524287.0f;
    }
  }
  EXPECT_TRUE(bounded);
  EXPECT_TRUE(clamped);
}

}  // namespace
