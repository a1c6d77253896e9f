// The chorus, delay and EQ-and-insertion recipes: the values they write,
// the chorus LFO phase at rate 0, the delay's feedback and tap lengths with
// their limits, the EQ entries and the insertion return's routing.
#include <gtest/gtest.h>

#include "synth/sc88pro/effects/effect_parameters.h"
#include "tests/support/sc88pro_effect_parameters.h"
#include "tests/support/sc88pro_effects.h"
#include "tests/support/sc88pro_insertion.h"
#include "tests/support/sc88pro_insertion_types.h"
#include "tests/support/sc88pro_rom.h"

namespace {

using gs88::EffectParameters;
using gs88::EffectProcessor;
using gs88::LineTap;
using sc88pro_rom::systemEffectValue;
namespace romdir = gs88::romdir;

// Every test reads its expected coefficients from this same image, so the assertions follow the
// ROM's contents rather than fixed numbers.
const gs88::RomImage& image() { return sc88pro_rom::insertionTablesImage(); }

// Converts a record's raw word the way the recipes do, giving the register value a recipe should
// write from that ROM entry.
int32_t coefficient(const romdir::RomTable& table, int record, int word) {
  return gs88::coefficientFromWord(int(systemEffectValue(table, record, word)));
}

// A parameter block run until its effects settle, so each test starts from steady default
// registers and its own change is the only one in flight.
struct Settled {
  EffectProcessor processor;
  EffectParameters parameters;
  explicit Settled(const gs88::RomImage& rom = image()) : parameters(rom) {
    gs88::runEffectsUntilSettled(parameters, processor);
  }
  void set(uint32_t address, uint8_t value, int module = 0) {
    ASSERT_TRUE(parameters.setGsParameter(address, value, processor, module));
  }
  void ticks(int n) {
    for (int i = 0; i < n; ++i) parameters.controlTick(processor);
  }
  const gs88::EffectParameterSet& r() const { return parameters.registerSet(); }
};

// 1966080 is 80 x 24576, the centre scale that the module B test checks with byte 10; rate and
// feedback are byte x 64, and each depth is (19 + 1) x 40.
TEST(ChorusRecipe, DefaultsGiveTheirRegisterValues) {
  Settled s;
  const gs88::ChorusParameters& c = s.r().chorus;
  EXPECT_EQ(c.leftCenter, 1966080);
  EXPECT_EQ(c.rightCenter, 1966080);
  EXPECT_EQ(c.lfoRate, 3 * 64);
  EXPECT_EQ(c.leftDepth, 19 * 40 + 40);
  EXPECT_EQ(c.rightDepth, 19 * 40 + 40);
  EXPECT_EQ(c.feedback, 8 * 64);
  EXPECT_EQ(c.inputFilter.lowpassFeedback, coefficient(romdir::preLpfCoefficientTable, 0, 0));
  EXPECT_EQ(c.inputFilter.lowpassGain, coefficient(romdir::preLpfCoefficientTable, 0, 1));
  EXPECT_EQ((std::array<int16_t, 4>{s.r().levelTargets[5], s.r().levelTargets[6], s.r().levelTargets[7],
                                    s.r().levelTargets[8]}),
            (std::array<int16_t, 4>{256, 256, 0, 0}));
}

// The probe writes the phase directly so the test can tell when the recipe touches it: 1234
// survives seven ticks and is replaced on the eighth.
TEST(ChorusRecipe, RateZeroSetsTheLfoPhaseOnceWhenK2Runs) {
  Settled s;
  int32_t& phase = gs88::EffectProcessorProbe::chorus(s.processor, 0).lfoPhase;
  phase = 1234;
  s.set(0x40013D, 0);
  s.ticks(7);
  EXPECT_EQ(phase, 1234);
  s.ticks(1);  // K2
  EXPECT_EQ(phase, 0x400000);
  EXPECT_EQ(s.r().chorus.lfoRate, 0);
  // A later rate leaves the phase where it is.
  phase = 777;
  s.set(0x40013D, 9);
  s.ticks(12);
  EXPECT_EQ(s.r().chorus.lfoRate, 9 * 64);
  EXPECT_EQ(phase, 777);
}

// Module B's bytes land in module B's chorus and level targets while module A's chorus and level
// target 7 keep their values; level byte 30 appears as 60.
TEST(ChorusRecipe, ModuleBChorusIsItsOwn) {
  Settled s;
  s.parameters.setDoubleModuleProgram(true, s.processor);
  s.parameters.resetModule(1);
  s.parameters.resetModule(0);
  s.ticks(60);
  const gs88::ChorusParameters moduleA = s.r().chorus;
  s.set(0x40013C, 10, 1);
  s.set(0x40013F, 30, 1);
  s.ticks(24);  // the second byte's request runs the recipe once more
  EXPECT_EQ(s.r().moduleBChorus.leftCenter, 10 * 24576);
  EXPECT_EQ(s.r().moduleBLevelTargets[7], 60);
  EXPECT_EQ(s.r().chorus, moduleA);
  EXPECT_EQ(s.r().levelTargets[7], 0);
}

// The register is (value - 64) x 124: 0 gives -7936, 80 gives 16 x 124 = 1984 and 127 gives 63 x
// 124 = 7812.
TEST(DelayRecipe, FeedbackFromItsValue) {
  const struct {
    uint8_t value;
    int32_t feedback;
  } cases[] = {{0, -7936}, {64, 0}, {127, 7812}, {80, 1984}};
  for (auto c : cases) {
    Settled s;
    s.set(0x400159, c.value);
    s.ticks(16);
    EXPECT_EQ(s.r().delay.feedback, c.feedback) << "value " << int(c.value);
  }
}

TEST(DelayRecipe, TapLengthsOfTheDefaults) {
  Settled s;
  // Centre 97 -> 9706 samples; ratio 1 -> factor 13, 9706 x 13 >> 16 = 1.
  // The left tap's low byte is the high byte of pre-LPF 0's gain word (50h),
  // the right tap's that of the left tap + 32768.
  EXPECT_EQ(s.parameters.delayCenterSamples(), 9706);
  EXPECT_EQ(s.r().delay.centerTap, (LineTap{14, 9706}));
  EXPECT_EQ(s.r().delay.leftTap, (LineTap{14, 0x50 + 256}));
  EXPECT_EQ(s.r().delay.rightTap, (LineTap{14, ((0x50 + 256 + 32768) >> 8) + 256}));
  EXPECT_EQ(s.r().delay.leftTapToLeft, 0);
  EXPECT_EQ(s.r().delay.centerTapToLeft, 127 * 64);
  EXPECT_EQ(s.r().delay.centerTapToRight, 127 * 64);
}

// Pre-LPF entry 7 replaces the default gain word, and the left tap's length follows its high byte
// 42h plus 256.
TEST(DelayRecipe, TheLeftTapsLowByteComesFromTheDelayPreLpf) {
  Settled s;
  s.set(0x400151, 7);  // gain word 4254h
  s.ticks(16);
  EXPECT_EQ(s.r().delay.leftTap.length, 0x42 + 256);
  EXPECT_EQ(s.r().delay.inputFilter.lowpassGain, coefficient(romdir::preLpfCoefficientTable, 7, 1));
}

// Entry i of the planted ratio table holds 10 x (i + 1) + 3, so ratio r reads entry r - 1 (1 gives
// 13, 24 gives 243, 120 gives 1203) and ratio 10 reads FFFFh; time entry i holds 32768 + 100i + i
// % 7, except entry 50, 1000 below 32768.
TEST(DelayRecipe, SideTapsStopAt32000) {
  sc88pro_rom::ControlRom rom;
  rom.plant(romdir::delayTimeRatioTable, [](int64_t i) { return i == 9 ? 0xFFFF : 10 * (i + 1) + 3; });
  rom.plant(romdir::delayTimeTable, [](int64_t i) { return i == 50 ? 32768 - 1000 : 32768 + 100 * i + i % 7; });
  const gs88::RomImage custom = sc88pro_rom::imageOf(rom);
  Settled s(custom);
  const struct {
    uint8_t centre;
    int ratio;
    int low;
    int length;
  } cases[] = {
      {97, 1, 80, 80 + 256},
      {97, 120, 80, 32000},   // 9706 x 1203 >> 16 = 178: the sum passes 32000
      {97, 10, 80, 32000},    // 9706 x FFFFh >> 16 is above 255
      {97, 24, 0, 35 * 256},  // 9706 x 243 >> 16 = 35
      {50, 1, 80, 32000},     // a negative centre: the product's high half reads FFh
  };
  // Length is low + 256 x (centre samples x factor >> 16), capped at 32000: ratio 120 gives 178 x
  // 256 + 80 = 45648, over the cap.
  for (auto c : cases) {
    s.set(0x400152, c.centre);
    EXPECT_EQ(s.parameters.delaySideTapLength(c.ratio, c.low), c.length)
        << "centre " << int(c.centre) << " ratio " << c.ratio;
  }
}

// Both sides take the same coefficients straight after the writes, with no ticks: the low band
// from entry 49, the high band from entry 0.
TEST(EqAndInsertionStep, EqEntriesByFrequencyAndGain) {
  Settled s;
  s.set(0x400200, 1);
  s.set(0x400201, 76);  // entry 49
  s.set(0x400202, 0);
  s.set(0x400203, 52);  // entry 0
  for (const gs88::MainSideParameters* side : {&s.r().mainLeft, &s.r().mainRight}) {
    EXPECT_EQ(side->eqLowGain, coefficient(romdir::eqLowCoefficientTable, 49, 0));
    EXPECT_EQ(side->eqLowPreviousGain, coefficient(romdir::eqLowCoefficientTable, 49, 1));
    EXPECT_EQ(side->eqLowFeedback, coefficient(romdir::eqLowCoefficientTable, 49, 2));
    EXPECT_EQ(side->eqHighGain, coefficient(romdir::eqHighCoefficientTable, 0, 0));
    EXPECT_EQ(side->eqHighPreviousGain, coefficient(romdir::eqHighCoefficientTable, 0, 1));
    EXPECT_EQ(side->eqHighFeedback, coefficient(romdir::eqHighCoefficientTable, 0, 2));
  }
  const EffectParameters::EqSection low = s.parameters.readEqSection(romdir::eqLowCoefficientTable, 0, 52);
  EXPECT_EQ(low.feedback, 2000);
}

// By default the return feeds the EQ at 32768 with no direct path; byte 0 swaps them on both
// sides. Sends scale by 128: 10, 20, 30 give 1280, 2560, 3840.
TEST(EqAndInsertionStep, InsertionReturnRoutingAndSends) {
  Settled s;
  EXPECT_EQ(s.r().mainLeft.insertionToEqGain, 32768);
  EXPECT_EQ(s.r().mainLeft.insertionDirectGain, 0);
  s.set(0x40031F, 0);
  for (const gs88::MainSideParameters* side : {&s.r().mainLeft, &s.r().mainRight}) {
    EXPECT_EQ(side->insertionToEqGain, 0);
    EXPECT_EQ(side->insertionDirectGain, 32768);
  }
  s.set(0x400317, 10);
  s.set(0x400318, 20);
  s.set(0x400319, 30);
  EXPECT_EQ(s.r().reverb.insertionGain, 10 * 128);
  EXPECT_EQ(s.r().chorus.insertionGain, 20 * 128);
  EXPECT_EQ(s.r().delay.insertionGain, 30 * 128);
}

// An EQ change updates its coefficients at once without starting an insertion pass; only a change
// to Probe's parameter 1 gives the insertion effect work and starts one.
TEST(EqAndInsertionStep, BeginsAPassOnlyWhenTheInsertionEffectHasWork) {
  EffectProcessor processor;
  EffectParameters p(image());
  gs88::InsertionEffect insertion(image(), sc88pro_insertion::kTinyRegistry);
  p.attachInsertionEffect(&insertion);
  p.setGsParameter(0x400300, 0x01, processor, 0);
  p.setGsParameter(0x400301, 0x7E, processor, 0);  // Probe
  gs88::runEffectsUntilSettled(p, processor);
  ASSERT_FALSE(insertion.hasPendingWork());
  p.setGsParameter(0x400201, 70, processor, 0);
  EXPECT_FALSE(p.insertionPassRunning());
  EXPECT_EQ(p.registerSet().mainLeft.eqLowFeedback, coefficient(romdir::eqLowCoefficientTable, 18, 2));
  p.setGsParameter(0x400303, 20, processor, 0);  // Probe's parameter 1
  EXPECT_TRUE(p.insertionPassRunning());
}

}  // namespace
