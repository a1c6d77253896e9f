// The firmware's reverb and chorus control: full reconfigurations with
// their fade-out, clear, 33-step wait, set-up and fade-in, and the glides
// of changes that need no reprogramming.
#include <gtest/gtest.h>

#include "support/sc55_roms.h"
#include "synth/sc55/effects_control.h"

namespace {

using sc55::EffectsControl;

// Bundles the 114-entry tables, the processor, its warm flag and the control, so advance needs
// only the reverb type.
struct Rig {
  sc55::EffectsTables tables = sc55_roms::effects_tables(114);
  sc55::EffectUnit unit;
  bool warm = false;
  EffectsControl control;

  bool advance(uint8_t type = 0) { return control.advance(tables, type, unit, warm); }
  // Steps until both controls rest; returns the steps taken.
  int settle(uint8_t type = 0) {
    int steps = 0;
    while (control.reverb.stage != 0 || control.chorus.stage != 0) {
      // Each step must succeed, and settle gives up after 1000 steps so a control that never rests
      // fails instead of hanging.
      EXPECT_TRUE(advance(type)) << "step " << steps;
      if (++steps > 1000) {
        ADD_FAILURE() << "never settles";
        break;
      }
    }
    return steps;
  }
  float level(int block, bool hi) const {
    // Coefficients hold levels divided by 32, so multiplying by 32 gives back the request's units:
    // level 90 is stored as 2.8125.
    return hi ? unit.coefficients[block].hi * 32 : unit.coefficients[block].lo * 32;
  }
};

TEST(Sc55EffectsControl, DelayTypesSetTheirLengthThroughTheTaps) {
  struct Case {
    uint8_t type;
    int16_t t13_16, t17_20;
  };
  // Type 6 puts the full delay into both groups of taps; type 7 gives the first group the shorter
  // length.
  const Case cases[] = {{6, 1142, 1142}, {7, 582, 1142}};  // 112 x 10 + 22, 56 x 10 + 22
  for (const Case& c : cases) {
    Rig rig;
    // Request fields: type, filter, level, time, feedback, and a last value that comes back halved
    // (90 gives 45 at level(8, false)).
    rig.control.reverb.request({c.type, 2, 100, 10, 40, 90});
    rig.settle(c.type);
    const auto& t = rig.unit.taps;
    for (int i = 13; i <= 16; ++i) EXPECT_EQ(t[i], c.t13_16) << "type " << int(c.type) << " t" << i;
    for (int i = 17; i <= 20; ++i) EXPECT_EQ(t[i], c.t17_20) << "type " << int(c.type) << " t" << i;
    // t12 keeps the full length for both types.
    EXPECT_EQ(t[12], 1142);
    // The rest come from the record: t0..t5 = r0..r5, t6 = r8.
    const auto& r = rig.tables.reverbRecords[c.type];
    EXPECT_EQ(t[0], int16_t(r[0]));
    EXPECT_EQ(t[6], int16_t(r[8]));
    // Feedback 40 sets the decay: (40 << 1) << 8 | 0xBA.
    EXPECT_EQ(rig.unit.timeRamp.control, 0x50BA);
    EXPECT_EQ(rig.level(7, true), 100);
    EXPECT_EQ(rig.level(8, false), 45);
  }
}

TEST(Sc55EffectsControl, TypeChangeFadesOutWaitsAndFadesIn) {
  Rig rig;
  // Settling on type 1 first gives the later type change levels to fade from.
  rig.control.reverb.request({1, 0, 90, 64, 0, 80});
  rig.settle();
  ASSERT_EQ(rig.level(7, true), 90);

  // Changing the type reprograms the processor: levels fall by 3 to 0, the
  // processor is cleared, 33 steps pass, then the input filter fades in.
  rig.control.reverb.request({3, 0, 90, 64, 0, 80});
  // A new type starts at stage 2, the fade-out.
  EXPECT_EQ(rig.control.reverb.stage, 2);
  std::vector<int> highs;
  int waits = 0;
  while (rig.control.reverb.stage == 2) {
    ASSERT_TRUE(rig.advance());
    highs.push_back(int(rig.level(7, true)));
  }
  // The first step already lowers 90 to 87, so 30 steps reach 0 exactly.
  EXPECT_EQ(highs.size(), 30u);  // 90 / 3
  EXPECT_EQ(highs.front(), 87);
  EXPECT_EQ(highs.back(), 0);
  EXPECT_EQ(rig.level(7, false), 0);  // 40 falls to 0 first
  ASSERT_TRUE(rig.advance());         // clear
  // The clear leaves these fixed words in the time ramp and the taps before the new set-up.
  EXPECT_EQ(rig.unit.timeRamp.control, 0x00B6);
  EXPECT_EQ(rig.unit.taps[3], 3);
  EXPECT_EQ(rig.unit.taps[9], 0x2001);
  // Stage 6 is the wait between the clear and the set-up.
  while (rig.control.reverb.stage == 6) {
    ASSERT_TRUE(rig.advance());
    ++waits;
  }
  EXPECT_EQ(waits, 33);
  // One step does the whole set-up and moves on to the fade-in at stage 10.
  ASSERT_TRUE(rig.advance());  // set-up
  EXPECT_EQ(rig.control.reverb.stage, 10);
  // Time 64: 64 x 454 >> 8 = 113.
  EXPECT_EQ(rig.unit.timeRamp.control, 113 << 8 | 0xBA);
  const uint16_t target = rig.tables.reverbInputLevels[0];
  // The input filter starts from the target's high byte with a low byte of 0 and climbs from
  // there.
  EXPECT_EQ(rig.control.reverb.filterWord, target & 0xFF00);
  int fadeIn = 0;
  while (rig.control.reverb.stage == 10) {
    ASSERT_TRUE(rig.advance());
    ++fadeIn;
  }
  EXPECT_EQ(rig.control.reverb.filterWord, target);
  // Half the low byte rounded up, plus one: a low byte of 0x15 would give 11 + 1 = 12 steps.
  EXPECT_EQ(fadeIn, (target & 0xFF) / 2 + ((target & 0xFF) % 2 ? 1 : 0) + 1);
}

TEST(Sc55EffectsControl, ReverbInputFilterFadesDownThenUpToTheNewWord) {
  Rig rig;
  rig.tables.reverbInputLevels[0] = 0x2010;
  rig.tables.reverbInputLevels[3] = 0x3015;
  rig.control.reverb.request({1, 0, 64, 64, 0, 64});
  rig.settle();
  ASSERT_EQ(rig.control.reverb.filterWord, 0x2010);

  // Only the filter changed, so no reprogramming: stage 12 adjusts the filter word in place.
  rig.control.reverb.request({1, 3, 64, 64, 0, 64});
  EXPECT_EQ(rig.control.reverb.stage, 12);
  std::vector<uint16_t> words;  // c0 as a level word after each step
  while (rig.control.reverb.stage != 0) {
    ASSERT_TRUE(rig.advance());
    const auto& c0 = rig.unit.coefficients[0];
    // Rebuilds the level word from c0, high byte from hi and low byte from lo.
    words.push_back(uint16_t(int(c0.hi * 32) << 8 | int(c0.lo * 32)));
  }
  // The first step leaves the old word; the low byte falls by 3 until another step would pass 0,
  // then jumps to the new high byte, climbs by 2 and ends exactly on 0x15.
  const std::vector<uint16_t> expected = {
      0x2010, 0x200D, 0x200A, 0x2007, 0x2004, 0x2001,  // down by 3
      0x3000,                                          // at 0: the new word's high byte
      0x3002, 0x3004, 0x3006, 0x3008, 0x300A, 0x300C, 0x300E, 0x3010, 0x3012, 0x3014, 0x3015,
  };
  EXPECT_EQ(words, expected);
}

TEST(Sc55EffectsControl, ChorusLevelGlidesWithoutFadingOut) {
  Rig rig;
  rig.control.chorus.request({2, 64, 80, 10, 3, 20, 60});
  rig.settle();
  ASSERT_EQ(rig.level(9, true), 64);
  ASSERT_EQ(rig.level(9, false), 30);
  struct Glide {
    uint8_t to;
    std::vector<int> levels;
  };
  // Up by 2 and down by 3 per step, with the last step landing on the target: 62 down to 60 is a
  // single step.
  const Glide glides[] = {{71, {66, 68, 70, 71}}, {62, {68, 65, 62}}, {60, {60}}};
  for (const Glide& g : glides) {
    rig.control.chorus.request({2, g.to, 80, 10, 3, 20, 60});
    // A level change alone goes straight to the glide at stage 10, with no fade-out.
    EXPECT_EQ(rig.control.chorus.stage, 10);
    std::vector<int> levels;
    while (rig.control.chorus.stage != 0) {
      ASSERT_TRUE(rig.advance());
      levels.push_back(int(rig.level(9, true)));
      // Coefficient 12 follows coefficient 9 on every step.
      EXPECT_EQ(rig.level(12, true), levels.back());
      EXPECT_EQ(rig.level(9, false), 30);  // the send stays
    }
    EXPECT_EQ(levels, g.levels) << "to " << int(g.to);
  }
}

TEST(Sc55EffectsControl, ChorusSetUpProgramsTheSweep) {
  Rig rig;
  rig.control.chorus.request({1, 100, 40, 8, 3, 20, 70});
  // q holds the request as stored, with fields 2 and 6 halved: 40 gives 20 and 70 gives 35.
  EXPECT_EQ(rig.control.chorus.q[2], 20);  // stored halved
  EXPECT_EQ(rig.control.chorus.q[6], 35);
  rig.settle();
  const sc55::EffectUnit& u = rig.unit;
  // Worked: lfoLow 14385, lfoPosition one more at 14386, lfoHigh 14595, lfoRate 600 >> 3 = 75.
  EXPECT_EQ(u.lfoLow, 6 * 8 + 14337);
  EXPECT_EQ(u.lfoPosition, 6 * 8 + 14338);
  EXPECT_EQ(u.lfoHigh, 6 * 8 + 10 * 20 + 14347);
  EXPECT_EQ(u.lfoRate, 10 * 20 * 3 >> 3);
  EXPECT_EQ(u.taps[21], 0x3800);
  EXPECT_TRUE(rig.warm);
  EXPECT_EQ(rig.level(9, true), 100);
  EXPECT_EQ(rig.level(9, false), 35);
  EXPECT_EQ(rig.level(10, false), 20);
  EXPECT_EQ(rig.level(12, true), 100);
  EXPECT_EQ(rig.level(12, false), 0);
  EXPECT_EQ(u.coefficients[9].large, 1);  // 35 = 0x23: bit 5
  EXPECT_EQ(u.coefficients[10].large, 1);
}

TEST(Sc55EffectsControl, RequestDuringReconfigurationStartsOver) {
  Rig rig;
  rig.control.reverb.request({4, 0, 30, 64, 0, 30});
  rig.control.chorus.request({0, 30, 30, 5, 5, 5, 30});
  while (rig.control.reverb.stage != 6) ASSERT_TRUE(rig.advance());
  ASSERT_EQ(rig.control.chorus.stage, 4);
  // Repeating the same values mid-reconfiguration still restarts both controls at stage 2.
  rig.control.reverb.request({4, 0, 30, 64, 0, 30});  // the same values
  rig.control.chorus.request({0, 30, 30, 5, 5, 5, 30});
  EXPECT_EQ(rig.control.reverb.stage, 2);
  EXPECT_EQ(rig.control.chorus.stage, 2);
  // A changed delay time on a delay type reprograms as well.
  rig.settle();
  // On delay type 6 even a time change of one (64 to 65) starts a full reconfiguration.
  rig.control.reverb.request({6, 0, 30, 64, 0, 30});
  rig.settle(6);
  rig.control.reverb.request({6, 0, 30, 65, 0, 30});
  EXPECT_EQ(rig.control.reverb.stage, 2);
}

TEST(Sc55EffectsControl, IndexAboveSevenHalts) {
  struct Case {
    const char* name;
    std::array<uint8_t, 6> reverb;
    std::array<uint8_t, 7> chorus;
  };
  const Case cases[] = {
      {"reverb type 8", {8, 0, 64, 64, 0, 64}, {0, 64, 0, 5, 5, 5, 0}},
      {"reverb filter 8", {1, 8, 64, 64, 0, 64}, {0, 64, 0, 5, 5, 5, 0}},
      {"chorus type 8", {1, 0, 64, 64, 0, 64}, {8, 64, 0, 5, 5, 5, 0}},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.control.reverb.request(c.reverb);
    rig.control.chorus.request(c.chorus);
    int steps = 0;
    while (rig.advance()) ASSERT_LT(++steps, 100) << c.name;
    // Each case fails only after at least the clear and the 33 waiting steps have passed.
    EXPECT_GE(steps, 34) << c.name << ": fails only at the set-up";
  }
  // In the adjust stage the filter index is checked at once. (Type 0 on a
  // fresh control is the type already there: no reprogramming.)
  Rig rig;
  rig.control.reverb.request({0, 0, 64, 64, 0, 64});
  rig.settle();
  // Filter index 9 fails on the very first adjust step, with no fade first.
  rig.control.reverb.request({0, 9, 64, 64, 0, 64});
  EXPECT_EQ(rig.control.reverb.stage, 12);
  EXPECT_FALSE(rig.advance());
}

TEST(Sc55EffectsControl, AdvancesThroughThePlayersWriter) {
  const std::array<sc55_roms::Bytes, 3> waves = sc55_roms::chip_waves(3);
  auto generator = sc55_roms::tone_generator(waves, 24);
  // A writer holding only the tone generator takes the place of the processor and warm flag; the
  // set-up reaches generator->effects and generator->warm.
  struct EffectWriter {
    sc55::ToneGenerator& toneGenerator;
  };
  const sc55::EffectsTables tables = sc55_roms::effects_tables(114);
  EffectsControl control;
  control.chorus.request({1, 100, 40, 8, 3, 20, 70});
  int steps = 0;
  while (control.chorus.stage != 0 && steps++ < 100) ASSERT_TRUE(control.advance(tables, 0, EffectWriter{*generator}));
  // The 100-step bound in the loop keeps a control that never rests from hanging the test.
  EXPECT_TRUE(generator->warm);
  EXPECT_EQ(generator->effects.taps[21], 0x3800);
}

TEST(Sc55EffectsControl, TimeAndFeedbackFollowTheCurrentType) {
  Rig rig;
  rig.control.reverb.request({2, 0, 64, 64, 0, 64});
  rig.settle(2);
  rig.control.reverb.request({2, 0, 64, 100, 70, 64});
  // Time and feedback both changed on the same type: flags mark the change and no reprogramming
  // follows.
  EXPECT_EQ(rig.control.reverb.flags, 0x0C);
  ASSERT_TRUE(rig.advance(2));
  // 100 x 454 = 45400 = 0xB158; the feedback is ignored for a reverb.
  EXPECT_EQ(rig.unit.timeRamp.control, 0xB10A);
  EXPECT_EQ(rig.control.reverb.stage, 0);
  rig.control.reverb.request({2, 0, 64, 100, 71, 64});
  // advance is given type 7 while the request keeps type 2, and the ramp takes the feedback rather
  // than the time: the type handed to advance decides which is used.
  ASSERT_TRUE(rig.advance(7));
  EXPECT_EQ(rig.unit.timeRamp.control, 0x8E0A);  // 71 << 1 = 0x8E
}

}  // namespace
