// Voice level: the velocity cross-fade between a patch's partials, the
// output level with its tremolo, the output steps and the stereo placement.
#include <gtest/gtest.h>

#include "synth/sc55/voice_level.h"

namespace {

using namespace sc55;

// Curve 0 is the identity, so a cross-fade reads its own position.
Curves TestCurves() {
  Curves c{};
  for (int i = 0; i < 256; ++i) c[0][i] = uint8_t(i);
  c[1].fill(200);
  return c;
}

SC55Partial Ranged(uint8_t bound65, uint8_t bound67, uint8_t level66 = 100, uint8_t far68 = 20) {
  SC55Partial p;
  p.present = true;
  p.bytes[64] = 0;  // cross-fade curve 0
  p.bytes[65] = bound65;
  p.bytes[66] = level66;
  p.bytes[67] = bound67;
  p.bytes[68] = far68;
  p.bytes[36] = 0;
  return p;
}

TEST(Sc55VoiceLevel, VelocityOutsideARangeMutesOnlyThatPartial) {
  const Curves curves = TestCurves();
  struct Case {
    uint8_t velocity;
    uint8_t enabled;
  };
  const Case cases[] = {{0, 1}, {63, 1}, {64, 2}, {127, 2}};
  for (const Case& c : cases) {
    const PreparedNoteVelocity v = PreparePatchVelocity(3, c.velocity, Ranged(0, 63), Ranged(64, 127), 0, false, curves);
    EXPECT_EQ(v.enableBits, c.enabled) << int(c.velocity);
    EXPECT_EQ(v.partials[0].valid, (c.enabled & 1) != 0) << int(c.velocity);
    EXPECT_EQ(v.partials[1].valid, (c.enabled & 2) != 0) << int(c.velocity);
  }
  // A disabled partial stays out whatever its range.
  EXPECT_EQ(PreparePatchVelocity(2, 10, Ranged(0, 127), Ranged(0, 127), 0, false, curves).enableBits, 2);
  EXPECT_EQ(PreparePatchVelocity(1, 10, Ranged(0, 128), Ranged(0, 127), 0, false, curves).enableBits, 0);
}

TEST(Sc55VoiceLevel, CrossFadeRunsAcrossTheRange) {
  const Curves curves = TestCurves();
  struct Case {
    uint8_t b65, b67, velocity;
    uint8_t level;
  };
  const Case cases[] = {
      {0, 127, 0, 100},    // near end: base level
      {0, 127, 127, 20},   // far end: (80 x 127 x 2 + 254) >> 8 = 80 down
      {0, 127, 64, 60},    // position 64: 40 down
      {127, 0, 127, 100},  // a reversed range reads the curve backwards
      {127, 0, 0, 20},
      {80, 80, 80, 100},   // equal bounds use curve entry 0
  };
  for (const Case& c : cases) {
    const PreparedNoteVelocity v = PreparePatchVelocity(1, c.velocity, Ranged(c.b65, c.b67), Ranged(0, 0), 0, false, curves);
    ASSERT_TRUE(v.partials[0].valid) << int(c.b65) << " " << int(c.velocity);
    EXPECT_EQ(v.partials[0].crossfadedLevel, c.level) << int(c.b65) << "-" << int(c.b67) << " at " << int(c.velocity);
    EXPECT_EQ(v.partials[0].baseLevel, 100);
  }
  EXPECT_FALSE(PreparePatchVelocity(1, 79, Ranged(80, 80), Ranged(0, 0), 0, false, curves).partials[0].valid);
  // The level offset moves the base; a level byte of 0 becomes 1.
  EXPECT_EQ(PreparePatchVelocity(1, 0, Ranged(0, 127), Ranged(0, 0), 10, false, curves).partials[0].baseLevel, 110);
  EXPECT_EQ(PreparePatchVelocity(1, 0, Ranged(0, 127, 0, 0), Ranged(0, 0), 0, false, curves).partials[0].crossfadedLevel,
            1);
}

TEST(Sc55VoiceLevel, VelocityCurveValueCanBeReduced) {
  Curves curves = TestCurves();
  SC55Partial p = Ranged(0, 127);
  EXPECT_EQ(PreparePatchVelocity(1, 127, p, p, 0, false, curves).partials[0].velocityCurveValue, 127);
  EXPECT_EQ(PreparePatchVelocity(1, 127, p, p, 0, true, curves).partials[0].velocityCurveValue, 91);
  p.bytes[36] = 0x31;  // low nibble: curve 1
  EXPECT_EQ(PreparePatchVelocity(1, 127, p, p, 0, false, curves).partials[0].velocityCurveValue, 200);
}

TEST(Sc55VoiceLevel, OutputLevel) {
  struct Case {
    LevelInputs in;
    uint16_t level;
  };
  const LevelInputs full{127, 127, 127};
  auto with = [&](auto change) {
    LevelInputs in = full;
    change(in);
    return in;
  };
  const Case cases[] = {
      {full, 32762},
      {with([](LevelInputs& in) { in.expression = 0; }), 0},
      {with([](LevelInputs& in) { in.drumFlag = 1, in.drumNoteLevel = 127; }), 32760},
      {with([](LevelInputs& in) { in.amplitudeControl = -32768; }), 0},
      {with([](LevelInputs& in) { in.amplitudeControl = 13381; }), 65278},  // H = 45893, the largest below saturation
      {with([](LevelInputs& in) { in.amplitudeControl = 13382; }), 0xFFFF},
      // Depth and control pulling together are capped at 0x7F00.
      {with([](LevelInputs& in) { in.lfo1Depth = 32512, in.lfo1DepthControl = 32512, in.lfo1Value = 32767; }), 0xFFFF},
      {with([](LevelInputs& in) { in.lfo2Depth = 32512, in.lfo2Value = -32767; }), 0},
      // The sum is a 16-bit quantity: 32512 + 32512 + 32512 wraps to 32000.
      {with([](LevelInputs& in) { in.amplitudeControl = 32512, in.lfo1Depth = 32512, in.lfo1Value = 32767; }), 31738},
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(ComputeLevel(cases[i].in), cases[i].level) << "case " << i;
}

PanTable LinearPan() {
  PanTable t{};
  for (int i = 0; i <= 128; ++i) t[i] = uint8_t(i);
  return t;
}

TEST(Sc55VoiceLevel, OutputStepsFadeInAndSkipSmallMoves) {
  const PanTable pan = LinearPan();
  VoiceOutputState out;
  out.startFade = 0;
  out.outputLevel = 0;
  const LevelInputs level{127, 127, 127};
  const SpatialInputs spatial;
  ASSERT_TRUE(out.spatial.initialize(spatial, pan, 0));
  ASSERT_EQ(out.advance(0, level, spatial, pan), 2);
  EXPECT_EQ(out.startFade, 8192);
  EXPECT_EQ(out.outputLevel, 32762 * 8192 >> 16);
  EXPECT_EQ(out.controlWord, 0x0FB4);
  for (int i = 0; i < 7; ++i) out.advance(2, level, spatial, pan);
  EXPECT_EQ(out.startFade, 0xFFFF);
  EXPECT_EQ(out.outputLevel, 32762 * 0xFFFF >> 16);
  EXPECT_EQ(out.advance(10, level, spatial, pan), 2);
  EXPECT_EQ(out.controlWord, kKeepRamp);
  LevelInputs quieter = level;
  quieter.lfo1Depth = 4, quieter.lfo1Value = -32767;  // moves the level by less than 17
  out.advance(10, quieter, spatial, pan);
  EXPECT_EQ(out.controlWord, kKeepRamp);
  EXPECT_LT(out.outputLevel, 32761);
  const VoiceOutputState before = out;
  EXPECT_EQ(out.advance(14, level, spatial, pan), 1);  // stopped voices are left alone
  EXPECT_EQ(out.outputLevel, before.outputLevel);
}

TEST(Sc55VoiceLevel, RandomPanIsPickedOncePerNote) {
  const PanTable pan = LinearPan();
  SpatialInputs in;
  in.partPan = 0;
  SpatialState s;
  ASSERT_TRUE(s.initialize(in, pan, 0x5400));  // noise >> 9 = 42
  EXPECT_EQ(s.position, SpatialState::kRandomPosition);
  EXPECT_EQ(s.panGains, (128 - 42) << 8 | 42);
  in.partPan = 127;
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(s.advance(in, pan));
  EXPECT_EQ(s.panGains, (128 - 42) << 8 | 42);

  SpatialInputs drum;
  drum.drumFlag = 1;
  drum.drumPan = 0;
  ASSERT_TRUE(s.initialize(drum, pan, 0xFFFF));
  EXPECT_EQ(s.position, SpatialState::kRandomPosition);
  EXPECT_EQ(s.panGains & 0xFF, 127);
}

TEST(Sc55VoiceLevel, PanAndSendsStepTowardTheirTargets) {
  const PanTable pan = LinearPan();
  SpatialInputs in;
  in.partPan = 100;
  in.partialPan = 74;
  in.masterPan = 54;
  in.reverbSend = 40;
  in.chorusSend = 10;
  SpatialState s;
  ASSERT_TRUE(s.initialize(in, pan, 0));
  EXPECT_EQ(s.position, 100);  // 100 + 10, then 54 + 110 - 64
  EXPECT_EQ(s.panGains, 28 << 8 | 100);
  EXPECT_EQ(s.sends, 40 << 8 | 10);
  in.partPan = 0;  // no longer random once the note runs: it counts as 0
  in.reverbSend = 42;
  ASSERT_TRUE(s.advance(in, pan));
  EXPECT_EQ(s.position, 99);
  EXPECT_EQ(s.panGains, 29 << 8 | 99);
  EXPECT_EQ(s.sends, 41 << 8 | 10);
  in.partPan = 128;
  EXPECT_FALSE(s.advance(in, pan));
  // Drum notes scale each send by its own depth and clamp the combined pan.
  SpatialInputs drum;
  drum.drumFlag = 1;
  drum.partPan = 120;
  drum.drumPan = 127;
  drum.reverbSend = 100;
  drum.drumReverbDepth = 64;
  drum.chorusSend = 100;
  drum.drumChorusDepth = 127;
  ASSERT_TRUE(s.initialize(drum, pan, 0));
  EXPECT_EQ(s.position, 127);
  EXPECT_EQ(s.sends, (100 * 64 * 2 + 255) >> 8 << 8 | (100 * 127 * 2 + 255) >> 8);
}

}  // namespace
