// Controllers, timed steps and random event sequences of the voice driver.
#include <gtest/gtest.h>

#include <random>

#include "tests/synth/mu2000/driver_bench.h"

namespace {

using mu2000_driver::Bench;
using mu2000_roms::Bytes;
using mu2000_roms::Program;
using xg::native_driver;

// Melodic voice address that StepBench points part 0 at, and that the random test also points part
// 1 at, so notes on those parts play the stepping element.
constexpr uint32_t kVoice = 0x210000;
// Kit address given to both drum_kit and every drum_entry, so the kit's 128 note entries sit under
// the one address.
constexpr uint32_t kKit = 0x2A0000;

// An 84-byte element, zero except the bytes set below; the tests rely on its equal level pairs and
// on the decay 1 rate in byte 51 that makes stages finish in a single step.
Bytes stepping_element() {
  Bytes e(84, 0);
  e[3] = 5;
  e[5] = e[7] = 127;
  e[10] = 1;
  e[17] = 64;
  e[19] = 6;
  e[20] = 60;
  e[22] = e[23] = e[24] = 64;
  e[26] = e[27] = e[28] = e[29] = 40;
  e[30] = 64, e[31] = 70, e[32] = 70, e[33] = 50, e[34] = 64;  // attack and decay 1 levels equal
  e[46] = e[47] = e[48] = 64;
  e[50] = 63;
  e[51] = 63;  // decay 1 rate: a jump
  e[54] = e[55] = 64, e[56] = 80, e[57] = 80, e[58] = 64;
  e[59] = 99;
  e[70] = 64;
  e[73] = e[74] = e[75] = e[76] = 30;
  e[81] = 64;
  return e;
}

// One wave zone, a 64-word table, the melodic voice and a drum kit, so that both melodic and drum
// note-ons have something to play.
Program step_program() {
  Program program;
  Bytes zone(16, 0);
  zone[1] = 60, zone[3] = 127;
  program.wave_zones(5, 0x0100, {zone});
  // The words rise in equal steps of 16: entry 0 holds 16 and entry 63 holds 1024.
  for (int r = 0; r < 64; ++r) program.word(0x1E5C58 + 2 * uint32_t(r), uint16_t(16 * (r + 1)));
  program.melodic_voice(kVoice, 0x01, 99, {stepping_element()});
  // A kit for the random sequences: notes 30-50 drum elements in group 1 or 0.
  program.drum_kit(0, kKit);
  // Only notes 30-50 have drum entries, alternating by parity: odd note 31 gets 0x40 and even note
  // 30 gets 0x00. Every other note gets 0xFFFF, so the random test's drum notes 28, 29 and 51-53
  // fall outside the kit.
  for (int n = 0; n < 128; ++n) program.drum_entry(kKit, n, n >= 30 && n <= 50 ? uint16_t(0x40 * (n & 1)) : 0xFFFF);
  // The same buffer is written twice, so drum voices 0x00 and 0x40 differ only in bytes 3 and 9.
  Bytes record(42, 64);
  record[24] = record[25] = 255;
  record[3] = 1;
  program.drum_voice(0x00, record);
  record[3] = 0;
  record[9] = 1;  // receive note-off
  program.drum_voice(0x40, record);
  return program;
}

struct StepBench : Bench {
  // Part 0 is pointed at kVoice here, so any test may call note_on on part 0 at once without
  // further setup.
  StepBench() : Bench(step_program()) { set_voice_offset(0, int32_t(kVoice)); }
};

// Controller 67 reports unhandled, yet it still changes notes started after it. The first slot
// keeps 100, while the second gets 68 as its soft velocity and keeps the played 100 as its filter
// velocity.
TEST(DriverControls, SoftPedalReturnsFalseAndSoftensLaterNotes) {
  StepBench bench;
  native_driver& d = *bench.driver;
  ASSERT_TRUE(d.note_on(0, 60, 100));
  EXPECT_FALSE(d.control(0, 67, 127));
  EXPECT_EQ(d.slots[0].filter_soft_velocity, 100);
  ASSERT_TRUE(d.note_on(0, 62, 100));
  EXPECT_EQ(d.slots[1].filter_soft_velocity, 68);
  EXPECT_EQ(d.slots[1].filter_velocity, 100);
}

TEST(DriverControls, LegatoNoteContinuesTheOldVoicesEnvelope) {
  StepBench bench;
  native_driver& d = *bench.driver;
  d.now = 10000;
  d.control(0, 126, 0);  // mono
  d.control(0, 65, 127);
  d.control(0, 5, 10);
  ASSERT_TRUE(d.note_on(0, 60, 100));
  // Planting values on the old slot and in the recorder's script lets the checks below show what
  // the second note copies from its predecessor rather than computes afresh.
  d.slots[0].filter_value = 1234;
  d.slots[0].cutoff_word = 0x1345;
  bench.recorder.script[0].attenuation = 0x1000;
  ASSERT_TRUE(d.note_on(0, 62, 100));
  const native_driver::voice& v = d.slots[1];
  EXPECT_EQ(v.legato, 1);
  EXPECT_EQ(v.filter_value, 1234);
  EXPECT_EQ(v.cutoff_word, 0x1345);
  // Decay-2 level 254: the new voice starts 50 steps down ((0x1000 / 64 - 15) + 1, even).
  EXPECT_EQ(v.legato_attenuation, 50);
  // These are the last words the recorder saw written to slot 1 at indices 4, 5 and 6, which the
  // legato start sets from the inherited state.
  EXPECT_EQ(bench.recorder.last_word(1, 4), 0x3A7E);
  EXPECT_EQ(bench.recorder.last_word(1, 5), 0x7800);
  EXPECT_EQ(bench.recorder.last_word(1, 6) & 0xFF, 0xFC);
  // Once its envelope has passed to slot 1, the old voice is marked cut.
  EXPECT_EQ(d.slots[0].cut, 1);
}

TEST(DriverControls, ControllerResults) {
  StepBench bench;
  native_driver& d = *bench.driver;
  struct Case {
    int controller;
    bool handled;
  };
  // Each controller is sent with value 0 on part 0. The result only says whether control reports
  // it handled: the soft pedal (67) returns false here and still acts, as the soft-pedal test
  // shows.
  const Case cases[] = {{1, true},    {5, true},    {6, false},  {7, true},    {64, true},   {65, true},
                        {66, true},   {67, false},  {73, true},  {84, true},   {94, false},  {101, false},
                        {120, false}, {121, false}, {123, false}, {126, true}, {127, true},  {16, false}};
  for (const Case& c : cases) EXPECT_EQ(d.control(0, c.controller, 0), c.handled) << c.controller;
  // Part 64 is one past the last part, so the call is refused whatever the controller.
  EXPECT_FALSE(d.control(64, 7, 100));
}

TEST(DriverControls, DamperHoldsAndController120UnderItReleasesFastest) {
  StepBench bench;
  native_driver& d = *bench.driver;
  d.now = 10000;
  ASSERT_TRUE(d.note_on(0, 60, 100));
  d.control(0, 64, 127);
  // While the damper is down, a note-off leaves the slot sounding, and only lifting the pedal
  // below releases it.
  d.release_slot(0);  // the engine's note-off
  EXPECT_EQ(d.slots[0].sounding, 1);
  d.control(0, 64, 0);
  EXPECT_EQ(d.slots[0].released, 1);
  ASSERT_TRUE(d.note_on(0, 62, 100));
  // Ticking to the key-on time keys slot 1 first, so the later release meets a keyed voice that
  // the damper then holds.
  d.tick(d.slots[1].key_on_time);
  d.control(0, 64, 127);
  d.release_slot(1);
  EXPECT_EQ(d.slots[1].damper_held, 1);
  bench.recorder.clear();
  // Controller 120 releases even a damper-held slot. The high byte of its last word at index 7 is
  // checked against 0xF0.
  d.control(0, 120, 0);
  EXPECT_EQ(d.slots[1].released, 1);
  EXPECT_EQ(bench.recorder.last_word(1, 7) >> 8, 0xF0);
}

TEST(DriverControls, AssignableControllerNumberSharedByBothUpdatesBoth) {
  StepBench bench;
  native_driver& d = *bench.driver;
  bench.state->parts[0][0x59] = 16;
  bench.state->parts[0][0x60] = 16;
  // Both part bytes name controller 16, so one message reaches both assignable controllers. The
  // value is masked to 7 bits: 0xC5 & 0x7F = 0x45.
  d.control(0, 16, 0xC5);
  EXPECT_EQ(d.parts[0].ac1, 0x45);
  EXPECT_EQ(d.parts[0].ac2, 0x45);
}

TEST(DriverControls, BendOnTheGridLandsAtTheNextGridPoint) {
  StepBench bench;
  native_driver& d = *bench.driver;
  d.now = 10000;
  ASSERT_TRUE(d.note_on(0, 60, 100));
  d.grid_active = 1;
  d.grid_offset = 100;
  bench.recorder.clear();
  d.bend(0, 12000);
  EXPECT_TRUE(bench.recorder.words_of(0, 11).empty());
  // Grid points fall at 441 x n + 100. The point for n = 22 is 9802, already behind now = 10000,
  // so the bend waits for n = 23.
  EXPECT_EQ(d.bend_due[0], 10243u);  // 23 x 441 + 100
  // One sample short of the due time, still nothing reaches index 11.
  d.tick(10242);
  EXPECT_TRUE(bench.recorder.words_of(0, 11).empty());
  d.tick(10243);
  EXPECT_EQ(bench.recorder.words_of(0, 11).size(), 1u);
  // With no other bend waiting, next_bend_due returns to kNever after the due bend is written.
  EXPECT_EQ(d.next_bend_due, native_driver::kNever);
  // Off the grid the pitch follows at once.
  d.grid_active = 0;
  d.bend(0, 8192);
  EXPECT_EQ(bench.recorder.words_of(0, 11).size(), 2u);
}

TEST(DriverControls, ReleasedVoicesOlderThanEightSecondsAreLeftAlone) {
  StepBench bench;
  native_driver& d = *bench.driver;
  d.now = 10000;
  ASSERT_TRUE(d.note_on(0, 60, 100));
  d.release_slot(0);
  d.slots[0].filter_rate = 1;
  // The planted filter due time, 352801 past the key-on, is reached by the tick below. After it,
  // neither a volume change nor a bend writes anything or moves the filter value.
  d.slots[0].filter_due = 10000 + 352801;
  d.tick(10000 + 352801);
  bench.recorder.clear();
  const int32_t value = d.slots[0].filter_value;
  d.control(0, 7, 100);
  d.bend(0, 0);
  EXPECT_TRUE(bench.recorder.events.empty());
  EXPECT_EQ(d.slots[0].filter_value, value);
}

TEST(DriverSteps, WhileHoldOffIsAheadOnlyReleasedVoicesStep) {
  StepBench bench;
  native_driver& d = *bench.driver;
  d.now = 10000;
  ASSERT_TRUE(d.note_on(0, 60, 100));
  ASSERT_TRUE(d.note_on(0, 64, 100));
  // Ticking to 10030 keys both notes before slot 1 is released, so the hold-off check below
  // compares a keyed sounding voice with a released one.
  d.tick(10030);
  d.release_slot(1);
  // A hold-off at 20000 lies ahead of the tick to 12000. Only released slot 1 writes during that
  // tick, and slot 0 writes again only once the tick reaches 20000.
  d.hold_off = 20000;
  bench.recorder.clear();
  d.tick(12000);
  EXPECT_TRUE(bench.recorder.words_of(0).empty());
  EXPECT_FALSE(bench.recorder.words_of(1, 0).empty());
  d.tick(20000);
  EXPECT_FALSE(bench.recorder.words_of(0, 0).empty());
}

TEST(DriverSteps, JumpRateReachesTheTargetInOneStep) {
  StepBench bench;
  native_driver& d = *bench.driver;
  d.now = 10000;
  ASSERT_TRUE(d.note_on(0, 60, 100));
  native_driver::voice& v = d.slots[0];
  // Attack done at once (levels 54/55 equal): decay 1 towards byte 56.
  ASSERT_EQ(v.filter_stage, 1);
  // Byte 51's rate gives 0x8000, which lands on filter_target in the single tick to filter_due
  // instead of approaching it over several steps.
  ASSERT_EQ(v.filter_rate, 0x8000);
  const int32_t target = v.filter_target;
  d.tick(v.filter_due);
  EXPECT_EQ(v.filter_value, target);
  EXPECT_EQ(v.filter_stage, 3);  // decay 2 level equals decay 1: holds
  EXPECT_EQ(v.filter_rate, 0);
}

TEST(DriverSteps, EqualPitchStageIsSkipped) {
  StepBench bench;
  native_driver& d = *bench.driver;
  d.now = 10000;
  ASSERT_TRUE(d.note_on(0, 60, 100));
  native_driver::voice& v = d.slots[0];
  ASSERT_EQ(v.pitch_stage, 0);
  bench.recorder.clear();
  d.tick(v.pitch_due);
  // Stage 0 -> 1 has levels 70 and 70: skipped, stage 2 starts at once.
  EXPECT_EQ(v.pitch_stage, 2);
  // Index 9 and index 10 are each written exactly once, so the skipped stage adds no writes of its
  // own.
  EXPECT_EQ(bench.recorder.words_of(0, 9).size(), 1u);
  EXPECT_EQ(bench.recorder.words_of(0, 10).size(), 1u);
}

TEST(DriverSteps, TickBeforeEveryDueTimeChangesOnlyNow) {
  StepBench bench;
  native_driver& d = *bench.driver;
  d.now = 10000;
  ASSERT_TRUE(d.note_on(0, 60, 100));
  ASSERT_TRUE(d.note_on(0, 62, 100));
  // These two ticks apply the key-ons and the first envelope step, so that only due times after
  // 10001 remain when the snapshot is taken.
  d.tick(10000);
  d.tick(d.next_step_due);
  // Only the first pending key's due time is read here, as the earliest of the queue.
  const uint64_t earliest = std::min({d.next_step_due, d.pending_keys.empty() ? native_driver::kNever
                                                                              : d.pending_keys[0].due});
  ASSERT_GT(earliest, 10001u);
  // The snapshot is a separate driver on the heap. Its bytes up to pending_keys are copied from
  // the live driver, so the comparison covers only the members laid out before the queue.
  auto before = std::make_unique<native_driver>();
  std::memcpy(static_cast<void*>(before.get()), static_cast<const void*>(bench.driver.get()),
              offsetof(native_driver, pending_keys));
  bench.recorder.clear();
  d.tick(earliest - 1);
  EXPECT_TRUE(bench.recorder.events.empty());
  // The tick is allowed to move now, so it is put back before the byte comparison. Any remaining
  // difference is then a real change.
  d.now = before->now;
  EXPECT_EQ(std::memcmp(static_cast<const void*>(before.get()), static_cast<const void*>(bench.driver.get()),
                        offsetof(native_driver, pending_keys)),
            0);
}

// Random notes, controllers, releases and resets on melodic and drum parts:
// no slot is keyed twice for one take, the queue keeps its room, and every
// queued slot is keyed or freed once its due time has passed.
TEST(DriverSteps, RandomSequencesHoldTheInvariants) {
  // Twenty fixed seeds, each with a fresh bench, so a failure can be replayed from the seed
  // printed with it.
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    StepBench bench;
    native_driver& d = *bench.driver;
    bench.state->parts[9][0x07] = 1;
    bench.state->parts[9][140] = 0;
    // Part 1 shares part 0's voice, so both melodic parts start and steal from the same pool of
    // slots.
    bench.set_voice_offset(1, int32_t(kVoice));
    std::mt19937 rng(seed);
    // Returns a value from 0 to n - 1.
    auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
    std::array<uint64_t, 128> keyed_for{};  // the take (sequence) each slot was last keyed for
    int key_ons = 0, queued_peak = 0;
    uint64_t t = 1000;
    for (int step = 0; step < 3000; ++step) {
      const size_t before = bench.recorder.events.size();
      // Part 9 is chosen with a chance of one in three, otherwise part 0 or part 1 with equal
      // chance.
      const int part = pick(3) == 0 ? 9 : pick(2);
      // Outcomes 0-3 start notes, 4 releases, 5 sends a controller, 6 bends, 7 resets parts with a
      // chance of one in 50, and 8-9 advance time. Of every ten steps, four start notes and two
      // move the clock.
      switch (pick(10)) {
        case 0: case 1: case 2: case 3:
          // The note is started 24 samples after t with key_offset 24, and both are put back
          // afterwards. The queue check below therefore measures due times against now -
          // key_offset, which equals t outside this call.
          d.key_offset = 24;
          d.now = t + 24;
          d.note_on(part, part == 9 ? 28 + pick(26) : 40 + pick(40), 1 + pick(127));
          d.key_offset = 0;
          d.now = t;
          break;
        case 4:
          for (int s = 0; s < 128; ++s) {
            if (d.slots[s].part == part && d.slots[s].sounding && pick(2)) {
              // A keyed slot is released at once. A slot still waiting for its key-on is flagged
              // instead, so the release happens when it is keyed.
              if (d.slots[s].keyed) {
                d.release_slot(s);
              } else {
                d.slots[s].release_at_key_on = 1;
              }
            }
          }
          break;
        case 5:
          d.control(part, std::array<int, 9>{64, 66, 120, 121, 123, 126, 127, 1, 84}[size_t(pick(9))], pick(128));
          break;
        case 6:
          d.bend(part, pick(16384));
          break;
        case 7:
          if (pick(50) == 0) d.reset_parts();
          break;
        default:
          // Time moves forward by 1 to 600 samples and the driver catches up in one tick.
          t += uint64_t(1 + pick(600));
          d.tick(t);
          break;
      }
      // Key-ons of this step: each slot at most once per take.
      for (size_t i = before; i < bench.recorder.events.size(); ++i) {
        const auto& e = bench.recorder.events[i];
        if (e.kind != mu2000_driver::Event::kKeyOn) continue;
        for (int b = 0; b < 64; ++b) {
          if (!((e.mask >> b) & 1)) continue;
          // Each chip's mask covers 64 slots: bit 5 on chip 1 is slot 69.
          const int s = e.chip * 64 + b;
          // A slot's sequence names its take. Seeing the same sequence on a second key-on means
          // the slot was keyed twice for one note.
          ASSERT_NE(keyed_for[size_t(s)], d.slots[s].sequence) << "slot " << s << " keyed twice, seed " << seed;
          keyed_for[size_t(s)] = d.slots[s].sequence;
          ++key_ons;
        }
      }
      // An unchanged capacity shows the queue was never regrown. The size stays within the 128
      // slots.
      ASSERT_EQ(d.pending_keys.capacity(), native_driver::kPendingCapacity);
      ASSERT_LE(d.pending_keys.size(), 128u);
      // No entry may be left behind with a due time already passed.
      for (const auto& entry : d.pending_keys) ASSERT_GT(entry.due, d.now - d.key_offset) << "seed " << seed;
      // The peak shows, after the loop, that more than one entry was ever waiting at once.
      queued_peak = std::max(queued_peak, int(d.pending_keys.size()));
      // Entries are never due yet, so a sounding slot not yet keyed must
      // still be waiting in one of them.
      for (int s = 0; s < 128; ++s) {
        const auto& v = d.slots[s];
        if (!v.sounding || v.keyed) continue;
        bool queued = false;
        for (const auto& entry : d.pending_keys) queued |= entry.slots.has(s);
        ASSERT_TRUE(queued) << "slot " << s << " lost its key-on, seed " << seed;
      }
    }
    // The sequence did reach the paths it is meant to exercise.
    EXPECT_GT(key_ons, 200) << seed;
    EXPECT_GT(queued_peak, 1) << seed;
  }
}

}  // namespace
