// The effect update queue as schedules: which register-set field changes in
// which control tick after a GS reset and after GS bytes, how requests
// wait for the next snapshot, the delay's clearing time, the hand-over with
// the insertion effect's passes, and the construction settle.
#include <gtest/gtest.h>

#include "synth/sc88pro/effects/effect_parameters.h"
#include "tests/support/sc88pro_effect_parameters.h"
#include "tests/support/sc88pro_effects.h"
#include "tests/support/sc88pro_failure.h"
#include "tests/support/sc88pro_insertion.h"
#include "tests/support/sc88pro_insertion_types.h"
#include "tests/support/sc88pro_rom.h"

namespace {

using gs88::EffectParameters;
using gs88::EffectProcessor;
using gs88::EffectParameterSet;
using Probe = gs88::EffectParametersProbe;
using namespace sc88pro_effect_parameters;
using sc88pro_rom::systemEffectValue;
using Trace = std::vector<TraceEntry>;

const gs88::RomImage& image() { return sc88pro_rom::insertionTablesImage(); }

// Every object in these tests reads this one image, so expected values taken from its tables match
// what the code under test reads.
int16_t clearingRecordLevel() {
  // The value level 1 holds between the first and the later character steps (tick 9 after a reset,
  // tick 4 after a byte), read from the ROM table rather than written out, and narrowed to the
  // traced field's type.
  return int16_t(systemEffectValue(gs88::romdir::reverbCharacterRecordTable, 9, 52));
}

// Levels 1 to 11: the loop stops before 12, so the tracer watches eleven level fields.
std::vector<Tracer::Field> allLevels() {
  std::vector<Tracer::Field> fields;
  for (int slot = 1; slot < 12; ++slot) fields.push_back(level(slot));
  return fields;
}

// Members are built in declaration order, so processor and parameters exist before driver takes
// references to them.
struct Bench {
  EffectProcessor processor;
  EffectParameters parameters{image()};
  Driver driver{parameters, processor};
  explicit Bench(bool settle = true) {
    // Bench(false) leaves the construction reset pass pending, for tests that trace it from tick 1
    // or attach an insertion effect before settling.
    if (settle) gs88::runEffectsUntilSettled(parameters, processor);
  }
  // Control ticks only (no frame reads the registers here), recording after each.
  void ticks(Tracer& tracer, int n) {
    for (int i = 0; i < n; ++i) {
      driver.tick();
      tracer.record(driver.ticks());
    }
  }
  void set(Tracer& tracer, uint32_t address, uint8_t value, int module = 0) {
    // ASSERT_TRUE in a void helper ends only this call, not the test; recording at the current
    // tick shows what setGsParameter changes at once under the tick the byte arrived in (tick 0 in
    // the traces below).
    ASSERT_TRUE(parameters.setGsParameter(address, value, processor, module));
    tracer.record(driver.ticks());
  }
};

TEST(EffectUpdateQueue, GsResetRunsReverbChorusDelayAndEqAfterFiveTicks) {
  Bench b(false);
  std::vector<Tracer::Field> fields = allLevels();
  fields.push_back(field("clearing", [](const EffectParameterSet& s) { return s.delay.clearing; }));
  fields.push_back(field("eq low feedback", [](const EffectParameterSet& s) { return s.mainLeft.eqLowFeedback; }));
  Tracer tracer(b.parameters, fields);
  // The EQ low feedback the reset is expected to load, made from a word of the ROM's EQ low
  // coefficient table.
  const int64_t eqLow = gs88::coefficientFromWord(int(systemEffectValue(gs88::romdir::eqLowCoefficientTable, 12, 2)));
  int lastBusyTick = 0;
  for (int i = 0; i < 130; ++i) {
    b.ticks(tracer, 1);
    // Checked after each tick, so lastBusyTick ends as the last tick whose end still had an update
    // in progress.
    if (b.parameters.updateInProgress()) lastBusyTick = b.driver.ticks();
  }
  const Trace expected = {
      // Character change C1 .. C5 (waits 4, 8, 4, 2, 0), then R1 (4) and R2.
      {5, "level 1", 0},
      {5, "level 4", 0},
      {9, "level 1", clearingRecordLevel()},
      {17, "level 2", 0},
      {21, "level 2", 256},
      {23, "level 1", 204},  // character 4's level code
      {23, "level 2", 0},
      {27, "level 2", 256},
      {27, "level 4", 256},
      // Chorus: the macro mute, K0 .. K3 each behind a mute of 4 ticks.
      {27, "level 5", 0},
      {27, "level 6", 0},
      {43, "level 5", 256},
      {43, "level 6", 256},
      // Delay: M1 (4), M2 (13), M3 and L1 (4), L2 .. L4 (4 each), L5.
      {43, "level 9", 0},
      {43, "level 10", 0},
      {47, "clearing", 1},
      {60, "clearing", 0},
      {68, "level 9", 256},
      {76, "level 10", 256},
      // EQ and insertion, in the same tick.
      {76, "eq low feedback", eqLow},
  };
  EXPECT_EQ(tracer.trace(), expected) << describe(tracer.trace());
  EXPECT_EQ(lastBusyTick, 99) << "24 quiet ticks follow without an insertion effect";
}

TEST(EffectUpdateQueue, ResetPassWithAnInsertionEffectEndsWithItsPass) {
  EffectProcessor processor;
  EffectParameters p(image());
  gs88::InsertionEffect insertion(image(), sc88pro_insertion::kTinyRegistry);
  p.attachInsertionEffect(&insertion);
  Driver driver(p, processor);
  // 75 rounds bring the queue to just before tick 76; the insertion effect still being Idle shows
  // the reset steps did not start its pass earlier.
  for (int i = 0; i < 75; ++i) driver.round();
  EXPECT_EQ(insertion.stage, gs88::InsertionEffect::Stage::Idle);
  driver.tick();  // tick 76: L5, then the EQ step starts the insertion pass
  EXPECT_TRUE(p.insertionPassRunning());
  EXPECT_EQ(Probe::stepCount(p), 0);
  EXPECT_TRUE(Probe::resetPassPending(p)) << "the queue stands still during the pass";
  // One frame at a time, with a tick after every 256th frame, so the loop stops on the very frame
  // that ends the pass; the assert bounds it at 100 ticks of frames.
  for (int frame = 0; p.insertionPassRunning(); ++frame) {
    ASSERT_LT(frame, 256 * 100);
    if (frame % 256 == 255) driver.tick();
    driver.frames(1);
  }
  // The frame that ended the pass ran the queue: the reset pass ended there
  // with no 24-tick tail.
  EXPECT_FALSE(Probe::resetPassPending(p));
  EXPECT_EQ(Probe::waitTicks(p), 0);
  while (p.updateInProgress() && driver.ticks() < 300) driver.round();
  EXPECT_LT(driver.ticks(), 300);
  EXPECT_FALSE(insertion.hasPendingWork());
}

TEST(EffectUpdateQueue, CharacterChangeToADelayCharacterWaitsTenTicks) {
  Bench b;
  Tracer tracer(b.parameters, allLevels());
  // On a settled bench: levels 1 and 4 are muted at tick 0, level 1 takes the table level at tick
  // 4, and the final values land together ten ticks later, at tick 14.
  b.set(tracer, 0x400131, 6);
  b.ticks(tracer, 20);
  const Trace expected = {
      {0, "level 1", 0},
      {0, "level 4", 0},
      {4, "level 1", clearingRecordLevel()},
      {14, "level 1", 206},  // C5, then R: the level, and the loop from the delay feedback
      {14, "level 3", 0},
      {14, "level 4", 256},
  };
  EXPECT_EQ(tracer.trace(), expected) << describe(tracer.trace());
}

std::vector<Tracer::Field> chorusFields() {
  return {
      field("feedback", [](const EffectParameterSet& s) { return s.chorus.feedback; }),
      field("filter", [](const EffectParameterSet& s) { return s.chorus.inputFilter.lowpassGain; }),
      field("centre", [](const EffectParameterSet& s) { return s.chorus.leftCenter; }),
      field("rate", [](const EffectParameterSet& s) { return s.chorus.lfoRate; }),
      field("depth", [](const EffectParameterSet& s) { return s.chorus.rightDepth; }),
      level(5), level(6), level(7), level(8),
  };
}

// The expected values show the byte scaling: feedback 20 × 64 = 1280, centre 100 × 24576, rate 5 ×
// 64 = 320, depth 30 × 40 + 40 = 1240.
TEST(EffectUpdateQueue, ChorusStepsComeFourTicksApartAndTheLevelsLast) {
  Bench b;
  Tracer tracer(b.parameters, chorusFields());
  b.set(tracer, 0x40013B, 20);
  b.set(tracer, 0x40013C, 100);
  b.set(tracer, 0x40013D, 5);
  b.set(tracer, 0x40013E, 30);
  // All four bytes arrive in tick 0; each later step reads its new byte when it runs, so only the
  // feedback changes at once and no field changes twice.
  b.ticks(tracer, 30);
  // The later bytes are read by the running recipe's later steps, and their
  // requests run the recipe once more from tick 12.
  const Trace expected = {
      {0, "feedback", 20 * 64}, {0, "level 5", 0}, {0, "level 6", 0},   {4, "centre", 100 * 24576},
      {8, "rate", 5 * 64},      {12, "depth", 30 * 40 + 40},               {24, "level 5", 256},
      {24, "level 6", 256},
  };
  EXPECT_EQ(tracer.trace(), expected) << describe(tracer.trace());
}

// Macro byte 5 mutes levels 5 and 6 at tick 0; the steps then run at ticks 4, 8, 12 and 16, and
// levels 5 to 8 are all written in the last one.
TEST(EffectUpdateQueue, ChorusMacroChangeAddsFourMutedTicks) {
  Bench b;
  Tracer tracer(b.parameters, chorusFields());
  b.set(tracer, 0x400138, 5);
  b.ticks(tracer, 20);
  const int64_t filterGain =
      gs88::coefficientFromWord(int(systemEffectValue(gs88::romdir::preLpfCoefficientTable, 6, 1)));
  const Trace expected = {
      {0, "level 5", 0},       {0, "level 6", 0},          {4, "feedback", 13 * 64},
      {4, "filter", filterGain}, {8, "centre", 60 * 24576}, {12, "rate", 8 * 64},
      {16, "depth", 24 * 40 + 40}, {16, "level 5", 256},   {16, "level 6", 69 * 4},
      {16, "level 7", 5 * 2},  {16, "level 8", 10 * 2},
  };
  EXPECT_EQ(tracer.trace(), expected) << describe(tracer.trace());
}

std::vector<Tracer::Field> delayFields() {
  return {
      level(9), level(10), level(11),
      field("clearing", [](const EffectParameterSet& s) { return s.delay.clearing; }),
      field("feedback", [](const EffectParameterSet& s) { return s.delay.feedback; }),
      field("centre tap", [](const EffectParameterSet& s) { return s.delay.centerTap.length; }),
  };
}

// Byte 100 returns level 10 as 100 × 4 = 400 after sixteen muted ticks, while level 9 is muted
// only from tick 4 to tick 8.
TEST(EffectUpdateQueue, DelayOutputIsMutedSixteenTicksAndItsInputFromL2ToL3) {
  Bench b;
  Tracer tracer(b.parameters, delayFields());
  b.set(tracer, 0x400158, 100);
  b.ticks(tracer, 20);
  const Trace expected = {{0, "level 10", 0}, {4, "level 9", 0}, {8, "level 9", 256}, {16, "level 10", 400}};
  EXPECT_EQ(tracer.trace(), expected) << describe(tracer.trace());
}

// Clearing is 1 from tick 4 to tick 17, thirteen ticks, with feedback held at 0; the final
// feedback is 79 × 124 − 7936 = 1860.
TEST(EffectUpdateQueue, DelayMacroChangeClearsTheLineForThirteenTicks) {
  Bench b;
  Tracer tracer(b.parameters, delayFields());
  b.set(tracer, 0x400150, 1);
  b.ticks(tracer, 40);
  const Trace expected = {
      {0, "level 9", 0},       {0, "level 10", 0},        {4, "clearing", 1},      {4, "feedback", 0},
      {17, "clearing", 0},     {25, "level 9", 256},      {25, "centre tap", 9605}, {33, "level 10", 65 * 4},
      {33, "level 11", 1 * 2}, {33, "feedback", 79 * 124 - 7936},
  };
  EXPECT_EQ(tracer.trace(), expected) << describe(tracer.trace());
}

TEST(EffectUpdateQueue, ARequestRaisedDuringARecipeWaitsForTheNextSnapshot) {
  Bench b;
  std::vector<Tracer::Field> fields = {level(2), level(4), level(5), level(6)};
  Tracer tracer(b.parameters, fields);
  // The first byte runs the chorus steps through tick 12; the second byte's level change waits for
  // them: level 2 is muted at 12, and level 4 is set with level 2 back at 256 at 16.
  b.set(tracer, 0x40013A, 100);
  b.ticks(tracer, 2);
  b.set(tracer, 0x400133, 100);  // only the level: R1 and R2 still mute the pre-delay tap
  b.ticks(tracer, 20);
  const Trace expected = {
      {0, "level 5", 0},   {0, "level 6", 0},  {12, "level 2", 0},    {12, "level 5", 256},
      {12, "level 6", 400}, {16, "level 2", 256}, {16, "level 4", 400},
  };
  EXPECT_EQ(tracer.trace(), expected) << describe(tracer.trace());
}

TEST(EffectUpdateQueue, AnIdleTickChangesNothing) {
  Bench b;
  const EffectParameterSet before = b.parameters.registerSet();
  // controlTick is called directly, without the driver, on a settled bench with no requests.
  for (int i = 0; i < 10; ++i) b.parameters.controlTick(b.processor);
  EXPECT_TRUE(sameRegisters(b.parameters.registerSet(), before));
  EXPECT_FALSE(b.parameters.updateInProgress());
}

TEST(EffectUpdateQueue, InsertionFrameWithoutAnInsertionEffectIsSilentAndLeavesTheQueue) {
  EffectProcessor processor;
  EffectParameters p(image());
  // A fresh, unsettled object: the frame returns a zero word whatever its input.
  EXPECT_EQ(p.insertionFrame(gs88::StereoWord::pack(1000, -1000), processor), gs88::StereoWord{});
  EXPECT_EQ(Probe::waitTicks(p), 5);
  EXPECT_EQ(Probe::served(p), (std::array<bool, 6>{true, true, true, true, false, false}));
}

TEST(EffectUpdateQueue, PartAssignmentStartsAnInsertionPassThroughTheQueue) {
  // Not settled yet, so the insertion effect is attached before the construction settle runs.
  Bench b(false);
  gs88::InsertionEffect insertion(image(), sc88pro_insertion::kTinyRegistry);
  b.parameters.attachInsertionEffect(&insertion);
  gs88::runEffectsUntilSettled(b.parameters, b.processor);
  b.parameters.setInsertionPartAssigned(true, b.processor);
  EXPECT_TRUE(insertion.partAssigned);
  EXPECT_TRUE(b.parameters.insertionPassRunning()) << "the EQ step begins the pass at once";
  // The second call repeats the same assignment; the loop bounds the drain at tick 100.
  b.parameters.setInsertionPartAssigned(true, b.processor);  // nothing new to do
  while (b.parameters.updateInProgress() && b.driver.ticks() < 100) b.driver.round();
  EXPECT_FALSE(insertion.hasPendingWork());
}

// Frames between the tick M2 runs in and the tick M3 runs in: the sweep of
// the delay line needs 3200.
TEST(EffectUpdateQueue, DelayClearingLastsThirteenTicksOfFrames) {
  {
    Bench b;
    b.driver.round();
    b.driver.frames(100);
    // The byte arrives 100 frames into a tick, and 156 more frames finish that tick (100 + 156 =
    // 256); the check shows clearing still lasts 13 × 256 = 3328 frames.
    ASSERT_TRUE(b.parameters.setGsParameter(0x400150, 3, b.processor, 0));  // mid-tick
    b.driver.frames(156);
    for (int i = 0; i < 40; ++i) b.driver.round();
    EXPECT_EQ(b.driver.clearingFrames(), 13 * 256);
  }
  // Right after an insertion pass: the delay recipe starts in the frame in
  // which the pass ends.
  Bench b(false);
  gs88::InsertionEffect insertion(image(), sc88pro_insertion::kTinyRegistry);
  b.parameters.attachInsertionEffect(&insertion);
  gs88::runEffectsUntilSettled(b.parameters, b.processor);
  // These two bytes start an insertion pass (asserted below); the delay byte is sent while it
  // runs.
  b.parameters.setGsParameter(0x400300, 0x01, b.processor, 0);
  b.parameters.setGsParameter(0x400301, 0x7E, b.processor, 0);
  ASSERT_TRUE(b.parameters.insertionPassRunning());
  b.parameters.setGsParameter(0x400150, 2, b.processor, 0);
  int mutedAtFrame = -1;
  for (int frame = 0; frame < 256 * 200 && mutedAtFrame < 0; ++frame) {
    // Here the tick falls at the start of each 256-frame block, and the first frame with level 9's
    // target at 0 marks the delay recipe's first step.
    if (frame % 256 == 0) b.driver.tick();
    b.driver.frames(1);
    if (b.parameters.registerSet().levelTargets[9] == 0) mutedAtFrame = frame;
  }
  ASSERT_GT(mutedAtFrame, 0);
  EXPECT_NE(mutedAtFrame % 256, 0) << "the pass should end inside a tick, not in one";
  // Completes the current block: if mutedAtFrame is 300, then 300 % 256 = 44 and rest = 211, which
  // runs frames 301 to 511, so rounds start on a block edge.
  const int rest = 255 - mutedAtFrame % 256;
  b.driver.frames(rest);
  for (int i = 0; i < 40; ++i) b.driver.round();
  EXPECT_EQ(b.driver.clearingFrames(), 13 * 256);
}

TEST(EffectUpdateQueue, ConstructionSettleRunsTheResetPassThenThirtyTwoRounds) {
  // The reset pass of a fresh object without an insertion effect is busy
  // through tick 100.
  EffectProcessor processor;
  EffectParameters p(image());
  gs88::runEffectsUntilSettled(p, processor);
  // 100 ticks of reset and 32 rounds, at 256 frames each: 132 × 256 = 33792 frames.
  EXPECT_EQ(gs88::EffectProcessorProbe::frameCount(processor), uint32_t((100 + 32) * 256));
  EXPECT_FALSE(p.updateInProgress());
}

// One command that waits 1000000, longer than the settle ever runs.
constexpr gs88::ProcedureCommand kForeverCommands[] = {sc88pro_insertion::kProbe.wait(1000000)};
constexpr gs88::ProcedureRange kForeverProcedures[] = {{0, 1}};
// The probe type with lsb 0x7C, no parameters, and the endless wait as its only and initial
// procedure.
constexpr gs88::InsertionType foreverType() {
  gs88::InsertionType t = sc88pro_insertion::kProbeType;
  t.lsb = 0x7C;
  t.name = "Forever";
  t.parameters = {};
  t.commands = kForeverCommands;
  t.procedures = kForeverProcedures;
  t.initProcedure = 0;
  return t;
}
constexpr gs88::InsertionType kForeverType = foreverType();
// Thru first, then the endless type for lsb 0x7C.
constexpr const gs88::InsertionType* kForeverRegistry[] = {&gs88::insertion_types::type_0000_Thru::kType,
                                                          &kForeverType};

TEST(EffectUpdateQueue, ConstructionSettleGivesUpOnAPassThatNeverEnds) {
  EffectProcessor processor;
  EffectParameters p(image());
  gs88::InsertionEffect insertion(image(), kForeverRegistry);
  p.attachInsertionEffect(&insertion);
  // Requesting the endless type starts a pass that never ends, so the settle fails with its
  // message after 200 × 256 = 51200 frames.
  insertion.requestType(0x01, 0x7C);
  EXPECT_EQ(sc88pro_test::failureOf([&] { gs88::runEffectsUntilSettled(p, processor); }),
            "SC-88Pro effects did not settle");
  EXPECT_EQ(gs88::EffectProcessorProbe::frameCount(processor), uint32_t(200 * 256));
}

}  // namespace
