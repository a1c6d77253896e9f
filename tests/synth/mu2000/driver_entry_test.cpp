// Note-on entry and the drum-note parameter lookup of the voice driver.
#include <gtest/gtest.h>

#include "tests/synth/mu2000/driver_bench.h"

namespace {

using mu2000_driver::Bench;
using mu2000_roms::Program;

constexpr uint32_t kKit = 0x2A0000;

Program kit_program() {
  Program program;
  // Defaults for notes without a drum voice record: parameters 0-10.
  program.bytes(mu2000_roms::kDrumDefaults, {40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 0});
  program.drum_kit(3, kKit);
  for (int n = 0; n < 128; ++n) program.drum_entry(kKit, n, 0xFFFF);
  program.drum_entry(kKit, 36, 0x0100);
  mu2000_roms::Bytes record(42, 0);
  for (int i = 0; i < 42; ++i) record[i] = uint8_t(100 + i);
  record[10] = 0;  // receive note-on off
  program.drum_voice(0x0100, record);
  program.drum_kit(4, 0x1FFFFF);  // outside the kit area
  return program;
}

// Each offset lies on or beyond an edge of the melodic record area as the driver checks it: the
// start of the area is 0x200EE0, as the next test uses it. Every note_on must return false, and
// nothing may reach the recorder.
TEST(DriverEntry, MelodicVoiceOffsetsOutsideTheRecordsStartNothing) {
  Bench bench;
  const int32_t offsets[] = {0, 0x200EDF, 0x23CECF - 16, 0x23CECF, -1};
  for (int32_t offset : offsets) {
    bench.set_voice_offset(0, offset);
    EXPECT_FALSE(bench.driver->note_on(0, 60, 100)) << std::hex << offset;
  }
  EXPECT_TRUE(bench.recorder.events.empty());
}

// The voice offset here is a valid start, so only the missing ROM pointer can make note_on refuse.
// No callback may fire.
TEST(DriverEntry, WithoutRomNoteOnIsRefused) {
  Bench bench;
  bench.driver->rom = nullptr;
  bench.set_voice_offset(0, 0x200EE0);
  EXPECT_FALSE(bench.driver->note_on(0, 60, 100));
  EXPECT_TRUE(bench.recorder.events.empty());
}

// Notes 0-12 and 92-127 lie outside the drum range. They must be received in every mode, even with
// byte 10 of all four setups cleared. Note 13 is inside the range, so it follows the cleared byte
// or the zero default.
TEST(DriverEntry, DrumPartsReceiveNotesOutsideTheDrumRangeWhateverTheSetup) {
  Bench bench(kit_program());
  for (int mode : {1, 2, 5}) {
    bench.state->parts[9][0x07] = uint8_t(mode);
    bench.state->parts[9][140] = 3;
    for (int s = 0; s < 4; ++s) {
      // Setup rows are indexed by note minus 13, so 79 rows cover notes 13-91.
      for (int n = 0; n < 79; ++n) bench.state->drum_setups[s][n][10] = 0;
    }
    for (int note = 0; note <= 127; ++note) {
      if (note >= 13 && note <= 91) continue;
      EXPECT_TRUE(bench.driver->drum_rcv_note_on(9, note)) << mode << " " << note;
    }
    EXPECT_FALSE(bench.driver->drum_rcv_note_on(9, 13)) << mode;
  }
}

// In mode 1, note 36 reads its kit record and note 37, which has no record, reads the ROM
// defaults. Mode 3 reads drum setup 2 (index 1), and that setup's byte decides even for a note
// whose record says no.
TEST(DriverEntry, DrumReceiveNoteOnFollowsSetupRecordOrDefault) {
  Bench bench(kit_program());
  xg::native_driver& d = *bench.driver;
  bench.state->parts[9][0x07] = 1;
  bench.state->parts[9][140] = 3;
  EXPECT_FALSE(d.drum_rcv_note_on(9, 36));  // record byte 10 is 0
  EXPECT_FALSE(d.drum_rcv_note_on(9, 37));  // no record: default parameter 10 is 0
  // driver->rom points into this same image buffer, so patching a default here changes what the
  // next lookup reads.
  bench.image[mu2000_roms::kDrumDefaults + 10] = 1;
  EXPECT_TRUE(d.drum_rcv_note_on(9, 37));
  bench.state->parts[9][0x07] = 3;  // drum setup 2
  bench.state->drum_setups[1][36 - 13][10] = 1;
  EXPECT_TRUE(d.drum_rcv_note_on(9, 36));
}

// Record byte k holds 100 + k, so every parameter read from the record shows up as that number,
// for example parameter 9 gives 109. Parameters with no record byte read 64. A note with no record
// reads the defaults 40-49 for parameters 0-9. A note outside 13-91 gives -1.
TEST(DriverEntry, DrumSetupOfTakesSetupRecordOrDefaults) {
  Bench bench(kit_program());
  xg::native_driver& d = *bench.driver;
  bench.state->parts[9][0x07] = 1;
  bench.state->parts[9][140] = 3;
  bench.state->drum_setups[0][40 - 13][5] = 77;
  struct Case {
    int mode, kit, note, parameter, expected;
  };
  const Case cases[] = {
      {1, 3, 12, 2, -1},        {1, 3, 92, 2, -1},        // outside 13-91
      {1, 3, 36, 2, 102},       {1, 3, 36, 9, 109},       // record bytes 2-10
      {1, 3, 36, 16, 116},      {1, 3, 36, 19, 119},      // record bytes 16-19
      {1, 3, 36, 21, 121},      {1, 3, 36, 22, 122},      // the two extra parameters
      {1, 3, 36, 0, 64},        {1, 3, 36, 1, 64},        // pitch from the record: none
      {1, 3, 36, 11, 64},       {1, 3, 36, 15, 64},       {1, 3, 36, 20, 64},
      {1, 3, 37, 0, 40},        {1, 3, 37, 9, 49},        // no record: the defaults
      {1, 3, 37, 18, 12},       {1, 3, 37, 19, 54},       {1, 3, 37, 11, 64},  {1, 3, 37, 22, 64},
      {0, 4, 36, 2, 42},        {1, 0xFF, 36, 2, 42},     // kit outside the area, negative kit
      {2, 3, 40, 5, 77},        {2, 3, 36, 2, 0},         // drum setup 1
  };
  // Each case sets both mode and kit on part 9 before the lookup, so no case depends on the one
  // before it.
  for (const Case& c : cases) {
    bench.state->parts[9][0x07] = uint8_t(c.mode);
    bench.state->parts[9][140] = uint8_t(c.kit);
    EXPECT_EQ(d.drum_setup_of(9, c.note, c.parameter), c.expected)
        << "mode " << c.mode << " kit " << c.kit << " note " << c.note << " parameter " << c.parameter;
  }
}

// reset must clear every slot, centre the bend and zero the clock. It leaves next_slot alone and
// keeps the reserved capacity of the pending-key queue.
TEST(DriverEntry, ResetLeavesNoSlotOnAnyPart) {
  Bench bench;
  xg::native_driver& d = *bench.driver;
  d.now = 100;
  // This gives reset one taken slot to clear, and the bend is moved off centre so its reset is
  // visible.
  d.take_slot(3, 60);
  d.parts[3].bend = 0;
  d.next_slot = 17;
  d.reset();
  for (const auto& v : d.slots) {
    EXPECT_EQ(v.part, -1);
    EXPECT_EQ(v.pending_pitch_target, 0xFFFF);
    EXPECT_EQ(v.vibrato_due, xg::native_driver::kNever);
  }
  EXPECT_EQ(d.parts[3].bend, 8192);
  EXPECT_EQ(d.now, 0u);
  EXPECT_EQ(d.next_slot, 17);  // not a reset field
  EXPECT_EQ(d.pending_keys.capacity(), xg::native_driver::kPendingCapacity);
  EXPECT_TRUE(bench.recorder.events.empty());
}

}  // namespace
