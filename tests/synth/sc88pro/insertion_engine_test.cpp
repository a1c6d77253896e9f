// The insertion effect engine on tiny registries: the stages of a type
// change and their timing, parameter passes, requests that meet a running
// pass, resting and silent-frame skipping, and that the engine allocates
// nothing while it runs.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "tests/support/allocation_counter.h"
#include "tests/support/sc88pro_insertion.h"
#include "tests/support/sc88pro_insertion_types.h"
#include "tests/support/sc88pro_rom.h"

namespace {

using gs88::InsertionEffect;
using gs88::StereoWord;
using Probe = gs88::InsertionEffectProbe;
using Stage = InsertionEffect::Stage;
using namespace sc88pro_insertion;

// Every engine in this file is built on this one image together with kTinyRegistry; the
// table-dependent expectations below (level(), the T64 cell) assume it.
const gs88::RomImage& image() { return sc88pro_rom::insertionTablesImage(); }

// T217[v] = v ^ 0x55 as a signed cell.
int8_t level(int v) { return int8_t(uint8_t(v ^ 0x55)); }

// Per-stage counters filled by timePass: slots counts writes that advanceOneWrite reported, ticks
// counts control ticks given while the engine waited.
struct StageTiming {
  int slots = 0;
  int ticks = 0;
};

// Runs a pass slot by slot, ticking whenever the engine waits, and counts
// each stage's write slots and control ticks.
std::map<Stage, StageTiming> timePass(InsertionEffect& e) {
  // Stages that never appear in the pass have no entry, so tests use count() or at() to tell
  // absent stages from ones with zero work.
  std::map<Stage, StageTiming> timing;
  e.beginPass();
  // The guard caps the loop at 100000 steps so an engine that never returns to Idle ends the loop
  // and fails the expectations rather than hanging the test.
  for (int guard = 0; guard < 100000 && e.stage != Stage::Idle; ++guard) {
    // A waiting engine gets a tick instead of a write; the tick is charged to the stage the engine
    // was in before controlTick runs.
    if (Probe::waitTicks(e) > 0) {
      ++timing[e.stage].ticks;
      e.controlTick();
    } else if (Probe::advanceOneWrite(e)) {
      // e.stage is read after the write, so a write that moves the engine on is charged to the
      // stage it moved into.
      ++timing[e.stage].slots;
    }
  }
  return timing;
}

// A fresh engine has a Thru request pending but no program yet: the stage is Idle, output is
// silent even for a loud frame, and silent-frame skipping runs every requested frame.
TEST(InsertionEngine, StartsWithAThruRequestAndNoProgram) {
  InsertionEffect e(image(), kTinyRegistry);
  EXPECT_TRUE(e.hasPendingWork());
  EXPECT_EQ(e.stage, Stage::Idle);
  EXPECT_EQ(e.processFrame(StereoWord::pack(100000, 100000)), StereoWord{});
  EXPECT_TRUE(e.restsInSilence());
  StereoWord out = StereoWord::pack(1, 1);
  EXPECT_EQ(e.runSilentFrames(77, out), 77);
  EXPECT_EQ(out, StereoWord{});
  // Parameter n is stored in register n - 1, so register 19 holds parameter 20.
  EXPECT_EQ(Probe::reg(e, 19), 127) << "Thru's parameter 20 default";
}

TEST(InsertionEngine, TypeChangeStagesTakeTheirSlotsAndTicks) {
  // The part is assigned so Thru's output is on when settle finishes; that makes the type change
  // fade the output out first.
  InsertionEffect e(image(), kTinyRegistry);
  e.partAssigned = true;
  Driver(e).settle();
  e.requestType(0x01, 0x7E);
  // Stale registers planted before the pass: register 22 comes back as 0 while register 33 keeps
  // 9, as the table below checks.
  Probe::reg(e, 22) = 9;
  Probe::reg(e, 33) = 9;
  const std::map<Stage, StageTiming> t = timePass(e);
  EXPECT_EQ(t.at(Stage::FadeOutOutput).slots, 254) << "Thru's output was on";
  EXPECT_EQ(t.at(Stage::WaitAfterFadeOut).ticks, 3);
  EXPECT_EQ(t.at(Stage::TearDown).slots, 758);
  EXPECT_EQ(t.at(Stage::WaitAfterTearDown).ticks, 9);
  EXPECT_EQ(t.at(Stage::SettleEmpty).slots, 384);
  // The load shows up only because parameter 1's procedure waits one tick; its direct writes use
  // no slots.
  EXPECT_EQ(t.count(Stage::LoadType), 1u) << "parameter 1's wait holds the load";
  EXPECT_EQ(t.at(Stage::LoadType).ticks, 1);
  EXPECT_EQ(t.at(Stage::LoadType).slots, 0) << "direct writes take no slot";
  EXPECT_EQ(t.at(Stage::CreateProgram).slots, 384);
  EXPECT_EQ(t.at(Stage::WaitAfterCreate).ticks, 5);
  EXPECT_EQ(t.at(Stage::RunInitProcedure).ticks, 2);
  EXPECT_EQ(t.at(Stage::RunInitProcedure).slots, 1);
  EXPECT_EQ(t.at(Stage::SetGains).slots, 4);
  EXPECT_EQ(t.at(Stage::FadeInOutput).slots, 254);
  EXPECT_EQ(t.at(Stage::FadeInInput).slots, 254);

  // Register values after the load, as pairs of register index and expected value.
  const int expectedRegisters[][2] = {{22, 0}, {30, 25}, {31, 71}, {32, 59}, {33, 9}, {34, 48}, {35, 76}, {36, 80}, {37, 0}};
  for (auto [index, value] : expectedRegisters) EXPECT_EQ(Probe::reg(e, index), value) << "register " << index;

  EXPECT_EQ(e.cellValue("a_1.x"), uint8_t(level(10)));
  EXPECT_EQ(e.cellValue("b_1.hi"), 0x11) << "the init procedure ran after the load";
  EXPECT_EQ(e.cellValue("b_1.lo"), 0) << "the deferred parameter waits";
  EXPECT_EQ(e.cellValue("c_1.init"), 0x40) << "high byte of T64[3]";
  // Position value of 64 in the high byte and 0x55 in the low byte: 64 << 8 | 0x55 = 16469.
  EXPECT_EQ(e.positionValue("p_1.pos"), 64 << 8 | 0x55);
  EXPECT_EQ(e.cellValue("wrapper.inputGainLeft"), 32);
  EXPECT_EQ(e.cellValue("wrapper.outputGainRight"), 127);
  EXPECT_EQ(e.cellValue("wrapper.outputFadeLeft"), 127);
  // Unknown names give -1, and so does asking for a plain cell's name as a position.
  EXPECT_EQ(e.cellValue("no such cell"), -1);
  EXPECT_EQ(e.positionValue("a_1.x"), -1);

  // The deferred parameter 2 leaves a changed mark, so the engine still has work and a second pass
  // follows.
  EXPECT_TRUE(Probe::parameterChanged(e, 2));
  EXPECT_TRUE(e.hasPendingWork());
  const std::map<Stage, StageTiming> update = timePass(e);
  // The part assignment is unchanged, so the second pass skips UpdateOutput and spends one slot on
  // the changed parameter.
  EXPECT_EQ(update.count(Stage::UpdateOutput), 0u) << "no fade: the assignment did not change";
  EXPECT_EQ(update.at(Stage::RunChangedParameters).slots, 1);
  EXPECT_EQ(e.cellValue("b_1.lo"), uint8_t(level(5)));
  EXPECT_FALSE(e.hasPendingWork());
}

TEST(InsertionEngine, InputFadeAlternatesRightAndLeft) {
  InsertionEffect e(image(), kTinyRegistry);
  e.beginPass();
  // Steps the pass write by write until the input fade starts, so its whole queue can be inspected
  // before any of it runs.
  while (e.stage != Stage::FadeInInput) {
    if (Probe::waitTicks(e) > 0) e.controlTick();
    else Probe::advanceOneWrite(e);
  }
  const auto queued = Probe::queued(e);
  // 254 writes are 127 steps for each of the two channels.
  ASSERT_EQ(queued.size(), 254u);
  const int16_t right = kProbe.cell("wrapper.inputFadeRight"), left = kProbe.cell("wrapper.inputFadeLeft");
  for (size_t i = 0; i < queued.size(); ++i) {
    // Even positions write the right fade cell and odd ones the left, so each step raises right
    // first; values climb from 1 at writes 0 and 1 to 127 at writes 252 and 253.
    EXPECT_EQ(queued[i].index, i % 2 == 0 ? right : left) << i;
    EXPECT_EQ(queued[i].value, i / 2 + 1) << i;
  }
}

TEST(InsertionEngine, WaitingStopsWritesAndSpendsTheBudget) {
  InsertionEffect e(image(), kTinyRegistry);
  e.beginPass();
  // The part is not assigned, so Thru's output is off and there is nothing to fade.
  e.processFrame({});  // FadeOutOutput queues nothing: straight into the wait
  ASSERT_EQ(e.stage, Stage::WaitAfterFadeOut);
  for (int i = 0; i < 300; ++i) {
    e.processFrame({});
    // While waiting the engine writes nothing and keeps its write budget at zero, so no slots pile
    // up for the next stage.
    EXPECT_EQ(Probe::writeBudget(e), 0.0);
    EXPECT_EQ(e.stage, Stage::WaitAfterFadeOut);
  }
  // Three ticks end this wait, matching the three ticks timed for WaitAfterFadeOut above.
  e.controlTick();
  e.controlTick();
  e.controlTick();
  e.processFrame({});
  EXPECT_EQ(e.stage, Stage::TearDown);
  // The next frame enters TearDown and queues all its 758 writes at once.
  EXPECT_EQ(Probe::queued(e).size(), 758u);
}

TEST(InsertionEngine, SetParameterChecksNumberLockAndRange) {
  InsertionEffect e(image(), kTinyRegistry);
  // Thru rejects every parameter write, even an in-range one.
  EXPECT_FALSE(e.setParameter(20, 64)) << "Thru is locked";
  e.requestType(0x01, 0x7E);
  // Parameter numbers run 1 through 20: 0 and 21 are refused.
  EXPECT_FALSE(e.setParameter(0, 1));
  EXPECT_FALSE(e.setParameter(21, 1));
  // 101 is just above parameter 3's range, and a refused write leaves both the register and the
  // changed mark alone.
  EXPECT_FALSE(e.setParameter(3, 101));
  EXPECT_EQ(Probe::reg(e, 2), 0);
  EXPECT_FALSE(Probe::parameterChanged(e, 3));
  EXPECT_TRUE(e.setParameter(3, 100));
  EXPECT_EQ(Probe::reg(e, 2), 100);
  EXPECT_TRUE(Probe::parameterChanged(e, 3));
  EXPECT_FALSE(e.setParameter(4, 1)) << "an unused parameter's range is 0..0";
}

TEST(InsertionEngine, RequestsMapUnknownNumbersAndLoadDefaults) {
  InsertionEffect e(image(), kTinyRegistry);
  Driver(e).settle();
  // 0x02 0x0C resolves to kRotaryStandIn and loads its defaults into registers 0 and 1 at request
  // time.
  e.requestType(0x02, 0x0C);
  EXPECT_EQ(Probe::requestedType(e), &kRotaryStandIn);
  EXPECT_TRUE(Probe::typeChangeRequested(e));
  EXPECT_EQ(Probe::reg(e, 0), 10);
  EXPECT_EQ(Probe::reg(e, 1), 5);
  Driver(e).settle();
  e.requestType(0x7F, 0x7F);
  EXPECT_EQ(Probe::requestedType(e), kTinyRegistry[0]);
  EXPECT_TRUE(Probe::typeChangeRequested(e));
  EXPECT_EQ(Probe::reg(e, 0), 0);
  EXPECT_EQ(Probe::reg(e, 19), 127);
  // 0x01 0x09 also resolves to the first registry entry.
  e.requestType(0x01, 0x09);
  EXPECT_EQ(Probe::requestedType(e), kTinyRegistry[0]);
}

TEST(InsertionEngine, ARequestDuringTheLoadCutsItShortAndGivesASecondPass) {
  InsertionEffect e(image(), kTinyRegistry);
  e.partAssigned = true;
  Driver(e).settle();
  e.requestType(0x01, 0x7E);
  e.beginPass();
  // Advances until the load stage, where parameter 1's procedure is waiting.
  while (e.stage != Stage::LoadType) {
    if (Probe::waitTicks(e) > 0) e.controlTick();
    else Probe::advanceOneWrite(e);
  }
  ASSERT_GT(Probe::waitTicks(e), 0) << "parameter 1's procedure waits inside the load";
  // A new request arrives while the load is held in its wait; the next tick ends the load early.
  e.requestType(0x03, 0x00);
  e.controlTick();
  while (e.stage != Stage::Idle) {
    if (Probe::waitTicks(e) > 0) e.controlTick();
    else Probe::advanceOneWrite(e);
  }
  // The pass finishes with the first requested type active and a program built, but only the
  // writes made before the wait took effect.
  EXPECT_EQ(Probe::activeType(e), &kProbeType);
  EXPECT_EQ(e.cellValue("a_1.x"), uint8_t(level(10))) << "written before the wait";
  EXPECT_EQ(e.cellValue("b_1.hi"), 0) << "neither the rest of the load nor the init procedure ran";
  EXPECT_NE(Probe::program(e), nullptr);
  EXPECT_FALSE(Probe::parameterChanged(e, 2)) << "no deferred marking";
  EXPECT_TRUE(e.hasPendingWork());
  Driver(e).settle();
  EXPECT_EQ(Probe::activeType(e), &kRotaryStandIn);
  EXPECT_EQ(e.cellValue("b_1.hi"), 0x11);
}

TEST(InsertionEngine, AnEmptyParameterPassEndsWithinOneFrame) {
  InsertionEffect e(image(), kTinyRegistry);
  Driver(e).settle();
  e.beginPass();
  // With nothing changed a pass starts at UpdateOutput and reaches Idle on the next frame.
  EXPECT_EQ(e.stage, Stage::UpdateOutput);
  e.processFrame({});
  EXPECT_EQ(e.stage, Stage::Idle);
}

TEST(InsertionEngine, UnassigningFadesTheOutputAndTurnsItOff) {
  InsertionEffect e(image(), kTinyRegistry);
  e.partAssigned = true;
  Driver(e).settle();
  EXPECT_TRUE(Probe::outputOn(e));
  // Clearing the assignment alone creates pending work: the next pass fades the output over 254
  // slots and switches it off.
  e.partAssigned = false;
  EXPECT_TRUE(e.hasPendingWork());
  const std::map<Stage, StageTiming> t = timePass(e);
  EXPECT_EQ(t.at(Stage::UpdateOutput).slots, 254);
  EXPECT_FALSE(Probe::outputOn(e));
  EXPECT_EQ(e.cellValue("wrapper.outputFadeRight"), 0);
}

TEST(InsertionEngine, RunsThruAndRestsOnSilence) {
  InsertionEffect e(image(), kTinyRegistry);
  e.partAssigned = true;
  Driver driver(e);
  driver.settle();
  // Thru's level is T217[127] = 127 ^ 0x55 = 42.
  ASSERT_EQ(e.cellValue("wrapper.levelLeft"), 42);
  // A loud frame followed by a silent one: the second output still sounds.
  driver.frame(StereoWord::pack(1048576, 1048576));
  const StereoWord out = driver.frame({});
  EXPECT_NE(out, StereoWord{});
  EXPECT_FALSE(e.restsInSilence());
  driver.frame(StereoWord::pack(0x3F, 0x3F));  // below the low 6 bits: silence
  // The near-silent frame is enough for the engine to rest.
  EXPECT_TRUE(Probe::resting(e));
  EXPECT_TRUE(e.restsInSilence());
  EXPECT_EQ(Probe::stableFrames(e), 1) << "the window restarts: the last frame still sounded";
  driver.frame({});
  EXPECT_EQ(Probe::stableFrames(e), 2);
  StereoWord silent = StereoWord::pack(5, 5);
  // At rest, skipping covers all 1000 frames and writes a silent output word.
  EXPECT_EQ(e.runSilentFrames(1000, silent), 1000);
  EXPECT_EQ(silent, StereoWord{});
}

TEST(InsertionEngine, RunSilentFramesCountsUpToTheFirstSound) {
  InsertionEffect e(image(), kTinyRegistry);
  e.requestType(0x01, 0x7E);
  Driver(e).settle();
  StereoWord out = StereoWord::pack(9, 9);
  // Zero frames run nothing and report 0, but the output word is still cleared.
  EXPECT_EQ(e.runSilentFrames(0, out), 0);
  EXPECT_EQ(out, StereoWord{});
  const int64_t before = Probe::memory(e).frameCounter;
  EXPECT_EQ(e.runSilentFrames(50, out), 50) << "the output is off: all frames run";
  // Skipped frames still advance the delay memory's frame counter one per frame.
  EXPECT_EQ(Probe::memory(e).frameCounter, before + 50);
  // With the output on and a rounding offset of 256 (one unit after the
  // engine's shift) the first frame already sounds.
  e.partAssigned = true;
  Driver(e).settle();
  // Only the left rounding cell changes, so the sounding first frame shows 1 on the left and 0 on
  // the right and skipping stops after that one frame.
  Probe::coefficients(e).cells[size_t(kProbe.cell("wrapper.roundingOffsetLeft"))] = 64;
  EXPECT_EQ(e.runSilentFrames(50, out), 1);
  EXPECT_EQ(out, StereoWord::pack(1, 0));
}

TEST(InsertionEngine, ThruSkipsProcessingOnceItsOutputRepeats) {
  InsertionEffect e(image(), kTinyRegistry);
  e.partAssigned = true;
  Driver(e).settle();
  StereoWord out;
  // Ten silent frames let Thru's output repeat, after which a million frames are skipped while the
  // frame counter keeps pace.
  EXPECT_EQ(e.runSilentFrames(10, out), 10);
  const int64_t before = Probe::memory(e).frameCounter;
  EXPECT_EQ(e.runSilentFrames(1000000, out), 1000000);
  EXPECT_EQ(Probe::memory(e).frameCounter, before + 1000000);
  e.processFrame({});  // a computed frame forgets the repeats
  EXPECT_EQ(e.runSilentFrames(3, out), 3);
}

TEST(InsertionEngine, ForcesRestAfter4096SteadyFrames) {
  InsertionEffect e(image(), kTinyRegistry);
  // Type 0x01 0x7D keeps a residue after the single loud frame, so it only rests through the
  // 4096-frame rule.
  e.requestType(0x01, 0x7D);
  Driver driver(e);
  driver.settle();
  driver.frame(StereoWord::pack(1 << 10, 0));  // leaves the residue
  // For each of frames 1 through 4096 the stable count equals the frame number and the engine
  // stays awake.
  for (int i = 1; i <= 4096; ++i) {
    driver.frame({});
    ASSERT_FALSE(Probe::resting(e)) << "frame " << i;
    ASSERT_EQ(Probe::stableFrames(e), i);
  }
  // Frame 4097 forces the rest and clears the program's first state word.
  driver.frame({});
  EXPECT_TRUE(Probe::resting(e));
  EXPECT_EQ(Probe::program(e)->stateWords()[0], 0);
  EXPECT_EQ(Probe::stableFrames(e), 4096) << "the count stops at 4096";
}

TEST(InsertionEngine, IdleSkippingOffNeverRests) {
  InsertionEffect e(image(), kTinyRegistry);
  // With skipping off the engine never rests, even after 5000 silent frames.
  e.idleSkipping = false;
  Driver driver(e);
  driver.settle();
  for (int i = 0; i < 5000; ++i) driver.frame({});
  EXPECT_FALSE(Probe::resting(e));
  EXPECT_FALSE(e.restsInSilence());
}

TEST(InsertionEngine, GsResetStopsThePassAndRequestsThru) {
  InsertionEffect e(image(), kTinyRegistry);
  e.requestType(0x01, 0x7E);
  e.beginPass();
  for (int i = 0; i < 100; ++i) e.processFrame({});
  // The reset drops a pass 100 frames in: the queue is emptied and Thru is requested again.
  e.gsReset();
  EXPECT_EQ(e.stage, Stage::Idle);
  EXPECT_EQ(Probe::queued(e).size(), 0u);
  EXPECT_EQ(Probe::requestedType(e), kTinyRegistry[0]);
  // settle reports success and Thru becomes active after the reset.
  EXPECT_TRUE(Driver(e).settle());
  EXPECT_EQ(Probe::activeType(e), kTinyRegistry[0]);
}

TEST(InsertionEngine, NothingAllocatesAfterConstruction) {
  InsertionEffect e(image(), kTinyRegistry);
  e.partAssigned = true;
  Driver driver(e);
  // Counting starts after the engine and driver exist, so only allocations made while running are
  // seen.
  allocation_counter::Scope scope;
  driver.settle();
  e.requestType(0x01, 0x7E);
  driver.settle();
  for (int v = 0; v < 128; ++v) {
    e.setParameter(1, v);
    // v % 101 keeps parameter 3 inside its 0..100 range; parameter 1 takes all 128 values.
    e.setParameter(3, v % 101);
    // 300 frames per value, with the right channel the negation of the left.
    for (int i = 0; i < 300; ++i) driver.frame(StereoWord::pack(v << 12, -(v << 12)));
  }
  driver.settle();
  StereoWord out;
  e.runSilentFrames(5000, out);
  e.gsReset();
  driver.settle();
  EXPECT_EQ(scope.allocations(), 0u) << "type changes build their programs in the engine's storage";
}

}  // namespace
