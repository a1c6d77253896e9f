// Slot choice, key-on queueing and alternate-group cuts of the voice driver.
#include <gtest/gtest.h>

#include "tests/synth/mu2000/driver_bench.h"

namespace {

using mu2000_driver::Bench;
using xg::native_driver;

// Turns a list of slot numbers into a slot set for schedule_keys.
native_driver::slot_bits bits_of(std::initializer_list<int> slots) {
  native_driver::slot_bits bits;
  for (int s : slots) bits.add(s);
  return bits;
}

// The free-slot search starts at next_slot and wraps from 127 to 0, and next_slot ends one past
// the slot last taken. The second take carries sequence 2, and the new voice's default fields are
// checked.
TEST(DriverSlots, FreeSlotsAreTakenFromTheRotatingStart) {
  Bench bench;
  native_driver& d = *bench.driver;
  d.now = 1000;
  d.next_slot = 126;
  EXPECT_EQ(d.take_slot(0, 60), 126);
  EXPECT_EQ(d.take_slot(0, 61), 127);
  EXPECT_EQ(d.take_slot(0, 62), 0);
  const native_driver::voice& v = d.slots[127];
  EXPECT_EQ(v.sounding, 1);
  EXPECT_EQ(v.key, 61);
  EXPECT_EQ(v.note, 61);
  EXPECT_EQ(v.sequence, 2u);
  EXPECT_EQ(v.start_time, 1000u);
  EXPECT_EQ(v.fixed_pan, -1);
  EXPECT_EQ(v.filter_velocity, 100);
  EXPECT_EQ(v.pitch_stage, 3);
  EXPECT_EQ(v.hold_due, native_driver::kNever);
  EXPECT_EQ(d.next_slot, 1);
}

// With all 128 slots sounding, the smallest sequence is stolen, whatever the part and next_slot.
// The stolen voice gets no release word.
TEST(DriverSlots, WithEverySlotSoundingTheOldestIsStolen) {
  Bench bench;
  native_driver& d = *bench.driver;
  for (int i = 0; i < 128; ++i) d.take_slot(i % 64, 40 + i % 50);
  // Make slot 77 the oldest by far, whatever its part.
  d.slots[77].sequence = 0;
  d.next_slot = 5;
  EXPECT_EQ(d.take_slot(2, 60), 77);
  EXPECT_TRUE(bench.recorder.events.empty()) << "a stolen slot gets no release word";
}

// 352800 samples is eight seconds at 44100 per second. Among released slots the older one (slot
// 20, sequence 1) is chosen, until slot 10 has been released longer than 352800 samples. One
// sample more makes slot 10 free, and it is taken first.
TEST(DriverSlots, ReleasedSlotsAreCandidatesForEightSecondsThenFree) {
  struct Case {
    uint64_t released_ago;
    int expected;
  };
  // Slot 10 released; slot 20 released longer ago (smaller sequence), all the
  // others sounding.
  const Case cases[] = {{352800, 20}, {352801, 10}};
  for (const Case& c : cases) {
    Bench bench;
    native_driver& d = *bench.driver;
    d.now = 1000000;
    for (int i = 0; i < 128; ++i) d.take_slot(0, 60);
    d.slots[20].sequence = 1;
    d.slots[10].sequence = 2;
    for (int s : {10, 20}) {
      d.slots[s].sounding = 0;
      d.slots[s].released = 1;
      d.slots[s].release_time = d.now - 100;
    }
    d.slots[10].release_time = d.now - c.released_ago;
    d.next_slot = 0;
    EXPECT_EQ(d.take_slot(1, 61), c.expected) << c.released_ago;
  }
}

// With now 1024 and key_offset 24, the entry due at 1000 is sent at once and the one due at 1001
// is queued. When it fires, its pending pitch target goes out as word 10 and is reset to 0xFFFF.
TEST(DriverSlots, KeyOnsAreSentAtOnceOrQueuedUntilDue) {
  Bench bench;
  native_driver& d = *bench.driver;
  d.now = 1024;
  d.key_offset = 24;
  const int a = d.take_slot(0, 60);
  const int b = d.take_slot(0, 62);
  d.slots[b].pending_pitch_target = 0x4123;
  d.schedule_keys(bits_of({a}), 1000);  // due by the engine's clock
  d.schedule_keys(bits_of({b}), 1001);  // not yet
  ASSERT_EQ(bench.recorder.key_ons().size(), 1u);
  EXPECT_EQ(bench.recorder.times_keyed(a), 1);
  EXPECT_EQ(d.pending_keys.size(), 1u);
  EXPECT_EQ(d.slots[b].keyed, 0);

  d.key_offset = 0;
  d.tick(1000);
  EXPECT_EQ(d.slots[b].keyed, 0);
  d.tick(1001);
  EXPECT_EQ(bench.recorder.times_keyed(b), 1);
  EXPECT_EQ(bench.recorder.last_word(b, 10), 0x4123);
  EXPECT_EQ(d.slots[b].pending_pitch_target, 0xFFFF);
  EXPECT_TRUE(d.pending_keys.empty());
}

// Slots 62 and 63 are chip-0 bits, and slot 64 is bit 0 of chip 1. At tick 35 the entries due at
// 20 and 30 go out as one call per chip, and the entry due at 40 stays queued.
TEST(DriverSlots, OneKeyOnCallPerChipForAllDueEntries) {
  Bench bench;
  native_driver& d = *bench.driver;
  d.now = 10;
  d.next_slot = 62;
  const int s62 = d.take_slot(0, 60), s63 = d.take_slot(0, 61), s64 = d.take_slot(0, 62);
  d.schedule_keys(bits_of({s62}), 20);
  d.schedule_keys(bits_of({s64}), 30);
  d.schedule_keys(bits_of({s63}), 40);
  d.tick(35);
  const auto ons = bench.recorder.key_ons();
  ASSERT_EQ(ons.size(), 2u);
  EXPECT_EQ(ons[0].chip, 0);
  EXPECT_EQ(ons[0].mask, uint64_t(1) << 62);
  EXPECT_EQ(ons[1].chip, 1);
  EXPECT_EQ(ons[1].mask, 1u);
  ASSERT_EQ(d.pending_keys.size(), 1u);
  EXPECT_EQ(d.pending_keys[0].due, 40u);
}

// Stealing a queued slot removes it from its pending entry, so slot 1 alone keys at 600. The
// stolen slot keys once, at 800, for its new part 1.
TEST(DriverSlots, AStolenQueuedSlotIsKeyedOnceForTheNewNote) {
  Bench bench;
  native_driver& d = *bench.driver;
  d.now = 10;
  for (int i = 0; i < 128; ++i) d.take_slot(0, 60);
  const int old = 0;  // the oldest
  d.schedule_keys(bits_of({old, 1}), 500);
  const int taken = d.take_slot(1, 70);
  ASSERT_EQ(taken, old);
  ASSERT_EQ(d.pending_keys.size(), 1u);
  EXPECT_FALSE(d.pending_keys[0].slots.has(old));
  d.schedule_keys(bits_of({taken}), 800);
  d.tick(600);
  EXPECT_EQ(bench.recorder.times_keyed(old), 0);
  EXPECT_EQ(bench.recorder.times_keyed(1), 1);
  d.tick(800);
  EXPECT_EQ(bench.recorder.times_keyed(old), 1);
  EXPECT_EQ(d.slots[old].part, 1);
}

// notes_off on a queued slot only flags it, so the slot keeps sounding. The release follows at the
// key-on, with the same time 100.
TEST(DriverSlots, AReleaseWhileQueuedFollowsTheKeyOn) {
  Bench bench;
  native_driver& d = *bench.driver;
  d.now = 10;
  const int s = d.take_slot(0, 60);
  d.schedule_keys(bits_of({s}), 100);
  d.notes_off(0);
  EXPECT_EQ(d.slots[s].release_at_key_on, 1);
  EXPECT_EQ(d.slots[s].sounding, 1);
  d.tick(100);
  EXPECT_EQ(d.slots[s].keyed, 1);
  EXPECT_EQ(d.slots[s].release_at_key_on, 0);
  EXPECT_EQ(d.slots[s].released, 1);
  EXPECT_EQ(d.slots[s].release_time, 100u);
}

// Mode 2 reads drum setup 1, which puts notes 42, 44 and 46 in group 1 and 38 in group 2. start
// keys each drum voice at once, because due time 0 has already passed.
class AlternateGroups : public ::testing::Test {
 protected:
  AlternateGroups() {
    bench.state->parts[9][0x07] = 2;  // drum setup 1 gives the groups
    for (int n : {42, 44, 46}) bench.state->drum_setups[0][n - 13][3] = 1;
    bench.state->drum_setups[0][38 - 13][3] = 2;
  }
  int start(int note) {
    const int s = bench.driver->take_slot(9, note);
    bench.driver->slots[s].drum = 1;
    bench.driver->slots[s].element_level = 100;
    bench.driver->schedule_keys(bits_of({s}), 0);
    return s;
  }
  Bench bench;
};

// Note 42 in group 1 cuts hat and pedal but not the group-2 snare. Each cut voice is released with
// one 0xD9 word and a deadline of 6000 + 1010 = 7010. At 7010 the slots are freed with an 0xF0
// word, and next_cut_due returns to kNever.
TEST_F(AlternateGroups, CutFreesTheSlot1010SamplesLater) {
  native_driver& d = *bench.driver;
  d.now = 5000;
  const int hat = start(46);
  const int snare = start(38);
  const int pedal = start(44);
  bench.recorder.clear();
  d.now = 6000;
  EXPECT_EQ(d.alt_cut(9, 42, 1), 2);
  EXPECT_EQ(d.slots[snare].cut, 0);
  for (int s : {hat, pedal}) {
    EXPECT_EQ(d.slots[s].cut_deadline, 7010u);
    EXPECT_EQ(d.slots[s].released, 1);
    EXPECT_EQ(d.slots[s].sounding, 0);
    ASSERT_EQ(bench.recorder.words_of(s, 7).size(), 1u);
    EXPECT_EQ(bench.recorder.last_word(s, 7) & 0xFF00, 0xD900);
  }
  EXPECT_EQ(d.next_cut_due, 7010u);
  d.tick(7009);
  EXPECT_FALSE(d.free_slot(hat));
  bench.recorder.clear();
  d.tick(7010);
  EXPECT_TRUE(d.free_slot(hat));
  EXPECT_TRUE(d.free_slot(pedal));
  EXPECT_EQ(bench.recorder.last_word(hat, 7) & 0xFF00, 0xF000);
  EXPECT_EQ(d.next_cut_due, native_driver::kNever);
}

// A voice the recorder reports as no longer sounding and a voice on the same note 42 are both
// skipped, so nothing is cut or armed.
TEST_F(AlternateGroups, SilentOrSameNoteVoicesAreNotCut) {
  native_driver& d = *bench.driver;
  d.now = 5000;
  const int hat = start(46);
  const int same = start(42);
  bench.recorder.script[hat].still_sounding = false;
  EXPECT_EQ(d.alt_cut(9, 42, 1), 0);
  EXPECT_EQ(d.slots[same].cut, 0);
  EXPECT_EQ(d.next_cut_due, native_driver::kNever);
}

}  // namespace
