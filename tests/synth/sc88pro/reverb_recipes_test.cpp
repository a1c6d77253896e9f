// The reverb recipes: reverb time to loop code, the delay characters' tap
// positions, loading a character record, resolving taps onto write points
// in both layouts, and the double layout's character change.
#include <gtest/gtest.h>

#include "synth/sc88pro/effects/effect_parameters.h"
#include "tests/support/sc88pro_effect_parameters.h"
#include "tests/support/sc88pro_effects.h"
#include "tests/support/sc88pro_rom.h"

namespace {

using gs88::EffectParameters;
using gs88::EffectParameterSet;
using gs88::EffectProcessor;
using gs88::GsEffectValues;
using gs88::LineTap;
using Probe = gs88::EffectParametersProbe;
using namespace sc88pro_effect_parameters;
using sc88pro_rom::systemEffectValue;
namespace romdir = gs88::romdir;

// Built on the first call and then shared by every test here, so all the expected codes and
// positions below are read against this same control ROM.
const gs88::RomImage& image() {
  static const gs88::RomImage built = sc88pro_rom::imageOf(sc88pro_rom::ControlRom());
  return built;
}

// Parameters after the power-on updates have run out. ticks(n) then advances n control ticks, each
// one passing the processor, so queued steps such as mutes, tap moves and memory clears can take
// effect.
struct Settled {
  EffectProcessor processor;
  EffectParameters parameters{image()};
  Settled() { gs88::runEffectsUntilSettled(parameters, processor); }
  void ticks(int n) {
    for (int i = 0; i < n; ++i) parameters.controlTick(processor);
  }
};

// Starts from the GS defaults and overrides only slots 1, 4 and 5 with the character, the time and
// the delay feedback; every other effect value keeps its default.
GsEffectValues withCharacterAndTime(int character, int time, int delayFeedback = 0) {
  GsEffectValues v = gs88::kGsEffectDefaults;
  v[1] = uint8_t(character);
  v[4] = uint8_t(time);
  v[5] = uint8_t(delayFeedback);
  return v;
}

// Each case writes module 0's time for character 4 straight into the register set, with no ticks,
// and reads the loop code from levelTargets[3]. The code climbs to 376 at time 107 and holds at
// 380 from time 108 through 127, so the top times saturate.
TEST(ReverbRecipes, ReverbTimeGivesTheLoopFeedbackCode) {
  const struct {
    int time;
    int16_t code;
  } cases[] = {{0, 0}, {1, 3}, {27, 95}, {64, 225}, {107, 376}, {108, 380}, {127, 380}};
  for (auto c : cases) {
    EffectParameters p(image());
    p.writeReverbTime(0, withCharacterAndTime(4, c.time));
    EXPECT_EQ(p.registerSet().levelTargets[3], c.code) << "time " << c.time;
  }
}

// For both delay characters, the time write must leave taps 0-10 where power-on put them and move
// only taps 11-19. Character 6 puts taps 12-15 at 1142 with the rest, while character 7 puts them
// at 582.
TEST(ReverbRecipes, DelayCharactersPlaceTheirEchoTapsByTime) {
  for (int character : {6, 7}) {
    EffectParameters p(image());
    // Copied before the write, so the first eleven taps can be compared with their power-on
    // positions.
    const std::array<int32_t, 20> before = Probe::tapPositions(p, 0);
    p.writeReverbTime(0, withCharacterAndTime(character, 10, 95));
    const std::array<int32_t, 20>& taps = Probe::tapPositions(p, 0);
    for (int i = 0; i < 11; ++i) EXPECT_EQ(taps[size_t(i)], before[size_t(i)]) << "tap " << i;
    EXPECT_EQ(taps[11], 1142);
    for (int i = 12; i < 16; ++i) EXPECT_EQ(taps[size_t(i)], character == 6 ? 1142 : 582) << "tap " << i;
    for (int i = 16; i < 20; ++i) EXPECT_EQ(taps[size_t(i)], 1142) << "tap " << i;
    // Resolved at once: write points 1-12 all lie at 0 at power-on, and of
    // equal distances the last written, 12, wins.
    EXPECT_EQ(p.registerSet().reverb.secondLoop.inputTap, (LineTap{12, 1142}));
    EXPECT_EQ(p.registerSet().reverb.leftTaps[0], (LineTap{12, character == 6 ? 1142 : 582}));
    // Here level target 3 follows the delay feedback. A feedback of 95 gives 380 and 94 gives 376,
    // the same codes the reverb-time cases give for times 108 and 107.
    EXPECT_EQ(p.registerSet().levelTargets[3], 380) << "delay feedback above 94";
    p.writeReverbTime(0, withCharacterAndTime(character, 10, 94));
    EXPECT_EQ(p.registerSet().levelTargets[3], 376);
  }
}

// Loads character record 3 into each module at base 0 and checks that the record's first 20 words
// become the coefficients in the order listed in fields, each converted by coefficientFromWord.
TEST(ReverbRecipes, CharacterRecordFillsCoefficientsPositionsAndLevel) {
  for (int module : {0, 1}) {
    EffectParameters p(image());
    p.writeCharacterRecord(module, 3, 0);
    const gs88::ReverbParameters& r = module == 0 ? p.registerSet().reverb : p.registerSet().moduleBReverb;
    const auto word = [](int w) {
      return gs88::coefficientFromWord(int(systemEffectValue(romdir::reverbCharacterRecordTable, 3, w)));
    };
    const int32_t fields[20] = {
        r.allpasses[0].feedbackGain,           r.allpasses[0].feedforwardGain,
        r.allpasses[1].feedbackGain,           r.allpasses[1].feedforwardGain,
        r.allpasses[2].feedbackGain,           r.allpasses[2].feedforwardGain,
        r.allpasses[3].feedbackGain,           r.allpasses[3].feedforwardGain,
        r.firstLoop.firstAllpassFeedback,      r.firstLoop.firstAllpassFeedforward,
        r.firstLoop.secondAllpassFeedback,     r.firstLoop.secondAllpassFeedforward,
        r.secondLoop.firstAllpassFeedback,     r.secondLoop.firstAllpassFeedforward,
        r.secondLoop.secondAllpassFeedback,    r.secondLoop.secondAllpassFeedforward,
        r.firstLoop.dampingFeedback,           r.firstLoop.dampingInputGain,
        r.secondLoop.dampingFeedback,          r.secondLoop.dampingInputGain,
    };
    for (int w = 0; w < 20; ++w) EXPECT_EQ(fields[w], word(w)) << "word " << w << " module " << module;
    // Position k is 100k + 22 in record 3: write points and taps by the layout.
    const std::array<int32_t, 15>& wp = Probe::writePoints(p, module);
    const std::array<int32_t, 20>& taps = Probe::tapPositions(p, module);
    // Maps each checked record position k to a write point or tap index. For example, {false, 12,
    // 11} expects tap 12 at 100*11 + 22 = 1122. Positions not listed are not checked.
    const struct {
      bool writePoint;
      int index;
      int k;
    } layout[] = {{true, 1, 0},   {false, 0, 1},   {true, 6, 10},  {false, 12, 11}, {false, 16, 12},
                  {false, 5, 13}, {true, 7, 14},   {false, 13, 17}, {false, 17, 18}, {false, 7, 19},
                  {true, 11, 26}, {true, 12, 28},  {false, 15, 29}, {false, 19, 30}, {false, 11, 31}};
    for (auto l : layout) {
      EXPECT_EQ(l.writePoint ? wp[size_t(l.index)] : taps[size_t(l.index)], 100 * l.k + 22)
          << (l.writePoint ? "write point " : "tap ") << l.index;
    }
    // Only module 0's write points 0, 13 and 14 are checked, and they must sit at -4096, -16384
    // and 16384.
    if (module == 0) {
      EXPECT_EQ(wp[0], -4096);
      EXPECT_EQ(wp[13], -16384);
      EXPECT_EQ(wp[14], 16384);
    }
    // After record 3, level target 1 is 203 in either module; module 1 writes moduleBLevelTargets
    // rather than levelTargets.
    EXPECT_EQ((module == 0 ? p.registerSet().levelTargets : p.registerSet().moduleBLevelTargets)[1], 203);
  }
}

// The base passed to writeCharacterRecord is added to every position. Record 9 at base -4096 puts
// write point 1 at -4032 and tap 0 at -3932.
TEST(ReverbRecipes, TheClearingRecordIsLoadedFourThousandWordsBack) {
  EffectParameters p(image());
  p.writeCharacterRecord(0, 9, -4096);
  EXPECT_EQ(Probe::writePoints(p, 0)[1], -4096 + 64);  // position 0 of record 9 is 64
  EXPECT_EQ(Probe::tapPositions(p, 0)[0], -4096 + 164);
  // Still resolved over the wrapped distance: tap 0 sits 100 past write point 1.
  EXPECT_EQ(p.registerSet().reverb.allpasses[0].tap, (LineTap{1, 100}));
}

TEST(ReverbRecipes, SettledTapsOfTheDefaultCharacter) {
  Settled s;
  const gs88::ReverbParameters& r = s.parameters.registerSet().reverb;
  // Character 4: position k at 100k + 29.
  EXPECT_EQ(r.allpasses[0].tap, (LineTap{1, 100}));   // T0 after W1
  EXPECT_EQ(r.leftTaps[0], (LineTap{6, 100}));       // T12 after W6
  EXPECT_EQ(r.rightTaps[0], (LineTap{6, 200}));      // T16 after T12
  EXPECT_EQ(r.secondLoop.inputTap, (LineTap{12, 300}));  // T11, last
  EXPECT_EQ(r.firstLoop.inputTap, (LineTap{8, 300}));    // T7 after W8, T13, T17
}

// Spreads module 0's write points 1-12 at j*1000 for the resolution tests. Write points 0, 13 and
// 14 stay at -4096, -16384 and 16384.
struct SingleResolution : testing::Test {
  EffectParameters p{image()};
  SingleResolution() {
    std::array<int32_t, 15>& wp = Probe::writePoints(p, 0);
    for (int j = 1; j <= 12; ++j) wp[size_t(j)] = j * 1000;
  }
};

// resolveTap(position, step) picks the nearest write point at or below the position, counting a
// write point only if its write step is no later than the read step. A read at 1001 lies 1 past
// write point 1, so there the step order no longer matters.
TEST_F(SingleResolution, ATapAtAWritePointHearsItOnlyWhenWrittenFirst) {
  // Write point 1 is written at step 5.
  EXPECT_EQ(p.resolveTap(1000, 4), (LineTap{0, 5096}));  // the next write point back: 0 at -4096
  EXPECT_EQ(p.resolveTap(1000, 5), (LineTap{1, 0}));
  EXPECT_EQ(p.resolveTap(1000, 6), (LineTap{1, 0}));
  EXPECT_EQ(p.resolveTap(1001, 0), (LineTap{1, 1}));
}

// With write points 2 and 3 both at 3000, a read at step 50 goes to 3, the later write. At step 8
// only point 2 (written at step 7) has been written; at step 9 both have.
TEST_F(SingleResolution, EqualDistancesGoToTheLaterWrite) {
  Probe::writePoints(p, 0)[2] = 3000;  // write points 2 (step 7) and 3 (step 9) together
  EXPECT_EQ(p.resolveTap(3010, 50), (LineTap{3, 10}));
  EXPECT_EQ(p.resolveTap(3000, 8), (LineTap{2, 0})) << "3 is written after the read";
  EXPECT_EQ(p.resolveTap(3000, 9), (LineTap{3, 0}));
}

// Distances are taken modulo 65536. -5000 lies 11384 past write point 13 at -16384. -20000 lies
// 61920 past point 13 but only 29152 past point 14 at 16384, so point 14 wins.
TEST_F(SingleResolution, DistancesWrapRoundTheMemory) {
  EXPECT_EQ(p.resolveTap(-5000, 50), (LineTap{13, 11384}));
  EXPECT_EQ(p.resolveTap(-20000, 50), (LineTap{14, 29152}));  // from 16384 the long way round
}

// Once the double-module program is set, each module resolves only against its own write points
// 1-12. Positions 500 and -1 lie below write point 1 and give {0, 0}, and 14500 goes to point 12
// at 12000 rather than to point 14 at 14000.
TEST(ReverbRecipes, DoubleLayoutResolvesOverTheModulesOwnWritePoints) {
  Settled s;
  EffectParameters& p = s.parameters;
  p.setDoubleModuleProgram(true, s.processor);
  for (int module : {0, 1}) {
    std::array<int32_t, 15>& wp = Probe::writePoints(p, module);
    for (int j = 0; j < 15; ++j) wp[size_t(j)] = j * 1000;  // 0, 13 and 14 are not used here
  }
  for (int module : {0, 1}) {
    SCOPED_TRACE(module);
    EXPECT_EQ(p.resolveModuleTap(module, 500, 50), (LineTap{0, 0})) << "below every used write point";
    EXPECT_EQ(p.resolveModuleTap(module, -1, 50), (LineTap{0, 0}));
    EXPECT_EQ(p.resolveModuleTap(module, 1500, 50), (LineTap{1, 500}));
    EXPECT_EQ(p.resolveModuleTap(module, 14500, 50), (LineTap{12, 2500})) << "13 and 14 are not write points here";
  }
  // Write point 12 is written at step 24 in module A, at 30 in module B.
  EXPECT_EQ(p.resolveModuleTap(0, 12000, 24), (LineTap{12, 0}));
  // At step 24, module B has not yet written point 12, so 12000 lies 1000 past write point 11.
  EXPECT_EQ(p.resolveModuleTap(1, 12000, 24), (LineTap{11, 1000}));
  EXPECT_EQ(p.resolveModuleTap(1, 12000, 30), (LineTap{12, 0}));
}

// Module B's write points are set to j*100 before the time write, so the delay character's taps
// resolve at once against them: 1142 - 1100 = 42 past point 11. With delay feedback 0, level
// target 3 is 0, and module A's reverb must still equal a default-constructed value.
TEST(ReverbRecipes, DoubleLayoutDelayCharacterResolvesOverModuleBsWritePoints) {
  Settled s;
  EffectParameters& p = s.parameters;
  p.setDoubleModuleProgram(true, s.processor);
  std::array<int32_t, 15>& wp = Probe::writePoints(p, 1);
  for (int j = 0; j < 15; ++j) wp[size_t(j)] = j * 100;
  p.writeReverbTime(1, withCharacterAndTime(7, 10, 0));
  const std::array<int32_t, 20>& taps = Probe::tapPositions(p, 1);
  EXPECT_EQ(taps[11], 1142);
  EXPECT_EQ(taps[12], 582);
  // The nearest used write point at or below 1142 is 11 (at 1100); 582
  // lies 82 past write point 5.
  EXPECT_EQ(p.registerSet().moduleBReverb.secondLoop.inputTap, (LineTap{11, 42}));
  EXPECT_EQ(p.registerSet().moduleBReverb.leftTaps[0], (LineTap{5, 82}));
  EXPECT_EQ(p.registerSet().moduleBLevelTargets[3], 0);
  EXPECT_EQ(p.registerSet().reverb, gs88::ReverbParameters{}) << "module A untouched";
}

// The write mutes level target 2 at once. The tap length stays 0 through three ticks, and the
// fourth tick sets the tap to 320 and restores the level to 256, so the tap moves only while the
// level is down.
TEST(ReverbRecipes, PreDelayTimeReachesTheTapAfterItsMute) {
  Settled s;
  ASSERT_TRUE(s.parameters.setGsParameter(0x400137, 10, s.processor, 0));
  EXPECT_EQ(s.parameters.registerSet().levelTargets[2], 0);
  s.ticks(3);
  EXPECT_EQ(s.parameters.registerSet().reverb.preDelayTap.length, 0);
  s.ticks(1);
  EXPECT_EQ(s.parameters.registerSet().reverb.preDelayTap, (LineTap{0, 320}));
  EXPECT_EQ(s.parameters.registerSet().levelTargets[2], 256);
}

TEST(ReverbRecipes, CharacterChangeClearsTheReverbMemory) {
  Settled s;
  gs88::DelayMemory& memory = gs88::EffectProcessorProbe::memory(s.processor, 0);
  memory.words[5 * gs88::DelayMemory::kLineWords + 77] = 12345;
  ASSERT_TRUE(s.parameters.setGsParameter(0x400131, 2, s.processor, 0));
  s.ticks(3);
  EXPECT_EQ(memory.words[5 * gs88::DelayMemory::kLineWords + 77], 12345);
  s.ticks(1);  // C2
  EXPECT_EQ(memory.words[5 * gs88::DelayMemory::kLineWords + 77], 0);
}

// Resetting both modules and running 60 ticks drains pending updates before tracing starts. The
// module B character write must mute B levels 1 and 4 at once and restore them at tick 10 to 202
// and 256. The expected trace has no entry for module A's levels or for B level 2, and the allpass
// gain must come from record 2.
TEST(ReverbRecipes, DoubleLayoutCharacterChangeMutesClearsAndLoads) {
  Settled s;
  EffectParameters& p = s.parameters;
  p.setDoubleModuleProgram(true, s.processor);
  p.resetModule(1);
  p.resetModule(0);
  s.ticks(60);
  ASSERT_FALSE(p.updateInProgress());
  Tracer tracer(p, {level(1), level(2), level(4), level(1, 1), level(2, 1), level(4, 1)});
  const LineTap preDelay = p.registerSet().moduleBReverb.preDelayTap;
  ASSERT_TRUE(p.setGsParameter(0x400131, 2, s.processor, 1));
  tracer.record(0);
  for (int t = 1; t <= 20; ++t) {
    s.ticks(1);
    tracer.record(t);
  }
  const std::vector<TraceEntry> expected = {
      {0, "B level 1", 0}, {0, "B level 4", 0}, {10, "B level 1", 202}, {10, "B level 4", 256}};
  EXPECT_EQ(tracer.trace(), expected);
  EXPECT_EQ(p.registerSet().moduleBReverb.preDelayTap, preDelay) << "no pre-delay in the double layout";
  EXPECT_EQ(p.registerSet().moduleBReverb.allpasses[0].feedbackGain,
            gs88::coefficientFromWord(int(systemEffectValue(romdir::reverbCharacterRecordTable, 2, 0))));
}

}  // namespace
