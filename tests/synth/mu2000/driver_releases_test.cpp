// Releases, pedals, note levels and resets of the voice driver.
#include <gtest/gtest.h>

#include "tests/synth/mu2000/driver_bench.h"

namespace {

using mu2000_driver::Bench;
using xg::native_driver;

// These are the ROM tables that level_program fills for release_of and note_att.
constexpr uint32_t kReleaseRates = 0x1F4EB8;
constexpr uint32_t kPartReleaseLimits = 0x1E54E4;
constexpr uint32_t kLevelCurve = 0x1E6818;

// Release-rate entry r holds r, so a rate passes through unchanged. The part-release limit for
// part release 100 (index 100 - 64 = 36) is 20, and level-curve entry 100 is 7.
mu2000_roms::Program level_program() {
  mu2000_roms::Program program;
  for (int r = 0; r < 64; ++r) program.byte(kReleaseRates + 2 * uint32_t(r), uint8_t(r));
  program.byte(kPartReleaseLimits + 1 + 100 - 64, 20);
  program.byte(kLevelCurve + 100, 7);
  return program;
}

// A sounding, keyed voice on `part` with a plain element.
int keyed_voice(native_driver& d, int part, int note) {
  // A voice built this way uses its own element copy, has attenuation 20 and is marked keyed, so
  // release_slot sends a release word for it.
  const int s = d.take_slot(part, note);
  native_driver::voice& v = d.slots[s];
  v.element = v.element_copy;
  v.element_copy[76] = 30;  // release rate
  v.element_copy[70] = 64;  // no key scaling
  v.element_copy[53] = 63;  // filter release: a jump
  v.initial_attenuation = 20;
  v.keyed = 1;
  return s;
}

// The word's high byte is 0x80 | rate and its low byte is the attenuation 20 (0x14). For example,
// rate 30 gives 0x9E14, 30 + 12 = 42 gives 0xAA14, the limit 20 gives 0x9414, and 18 gives 0x9214.
// Forced and cut releases use the fixed high bytes 0xF0 and 0xD9.
TEST(DriverReleases, ReleaseWordFollowsRatePartTimeAndKey) {
  Bench bench(level_program());
  native_driver& d = *bench.driver;
  struct Case {
    int rate, part_release, note, scale, centre;
    uint8_t forced, cut;
    uint16_t expected;
  };
  const Case cases[] = {
      {30, 64, 60, 64, 60, 0, 0, 0x9E14},   // rate 30, attenuation 20
      {30, 40, 60, 64, 60, 0, 0, 0xAA14},   // shorter part release: 30 + 12
      {56, 40, 60, 64, 60, 0, 0, 0xB814},   // 56 and above keep their rate
      {30, 100, 60, 64, 60, 0, 0, 0x9414},  // longer: the limit table (20)
      {30, 64, 72, 80, 60, 0, 0, 0xAA14},   // key scaling up 12
      {30, 64, 48, 80, 60, 0, 0, 0x9214},   // and down 12
      {0, 64, 60, 64, 60, 0, 0, 0x8114},    // never below 1
      {70, 64, 60, 64, 60, 0, 0, 0xBF14},   // nor above 63
      {30, 64, 60, 64, 60, 1, 1, 0xF014},   // forced wins over cut
      {30, 64, 60, 64, 60, 0, 1, 0xD914},
  };
  // One voice is reused across the cases, so each case sets every field it varies.
  const int s = keyed_voice(d, 0, 60);
  native_driver::voice& v = d.slots[s];
  for (const Case& c : cases) {
    v.element_copy[76] = uint8_t(c.rate);
    v.element_copy[70] = uint8_t(c.scale);
    v.element_copy[71] = uint8_t(c.centre);
    v.forced_off = c.forced;
    v.cut = c.cut;
    bench.state->parts[0][0x1C] = uint8_t(c.part_release);
    EXPECT_EQ(uint16_t(d.release_of(v, 0, c.note)), c.expected)
        << "rate " << c.rate << " part " << c.part_release << " note " << c.note;
  }
}

// note_att rules: element level 0 gives the initial attenuation, a drum voice gives 254, and
// volume 0 gives 255. A large legato attenuation saturates at 255.
TEST(DriverReleases, NoteLevelFromElementLevelVolumeAndDrumFlag) {
  Bench bench(level_program());
  native_driver& d = *bench.driver;
  native_driver::voice v;
  v.part = 0;
  v.note = 60;
  v.initial_attenuation = 20;
  EXPECT_EQ(d.note_att(v, 0), 20);  // element level 0: initial attenuation
  v.drum = 1;
  EXPECT_EQ(d.note_att(v, 0), 254);
  v.drum = 0;
  bench.state->parts[0][0x0B] = 0;  // volume 0
  EXPECT_EQ(d.note_att(v, 0), 255);
  bench.state->parts[0][0x0B] = 100;
  v.element_level = 100;  // gain 100 -> curve entry 7
  v.note_attenuation = 3;
  EXPECT_EQ(d.note_att(v, 0), 20);
  v.legato_attenuation = 240;
  EXPECT_EQ(d.note_att(v, 0), 255);
}

// Under the damper, release_slot only marks voice a as held, with no word. On pedal up,
// release_held releases b as well, although release_slot was called only for a.
TEST(DriverReleases, DamperHoldsUntilPedalUp) {
  Bench bench(level_program());
  native_driver& d = *bench.driver;
  const int a = keyed_voice(d, 0, 60);
  const int b = keyed_voice(d, 0, 60);
  d.parts[0].damper = 1;
  d.release_slot(a);
  EXPECT_EQ(d.slots[a].sounding, 1);
  EXPECT_EQ(d.slots[a].damper_held, 1);
  EXPECT_TRUE(bench.recorder.events.empty());
  d.parts[0].damper = 0;
  d.release_held(0);
  for (int s : {a, b}) {
    EXPECT_EQ(d.slots[s].released, 1) << s;
    EXPECT_EQ(bench.recorder.last_word(s, 7), 0x9E14) << s;
  }
}

// A forced all_off releases held voices with the fastest release word (high byte 0xF0). notes_off
// has no force, so the damper still holds voice c.
TEST(DriverReleases, AllOffWithForceIgnoresTheDamperAndReleasesFastest) {
  Bench bench(level_program());
  native_driver& d = *bench.driver;
  const int a = keyed_voice(d, 0, 60);
  const int b = keyed_voice(d, 0, 64);
  d.parts[0].damper = 1;
  d.release_slot(a);
  d.release_slot(b);
  d.all_off(0, true);
  for (int s : {a, b}) {
    EXPECT_EQ(d.slots[s].released, 1);
    EXPECT_EQ(bench.recorder.last_word(s, 7) >> 8, 0xF0);
  }
  // Without force the damper still holds.
  const int c = keyed_voice(d, 0, 67);
  d.notes_off(0);
  EXPECT_EQ(d.slots[c].damper_held, 1);
}

// In mode 2, setup byte 9 of the note decides the release. At 0 the drum voice is marked released
// with no word sent; at 1 the release word 0xCFFE is sent.
TEST(DriverReleases, DrumElementWithoutReceiveNoteOffSendsNoReleaseWord) {
  Bench bench(level_program());
  native_driver& d = *bench.driver;
  bench.state->parts[9][0x07] = 2;
  const int s = d.take_slot(9, 40);
  d.slots[s].drum = 1;
  d.slots[s].keyed = 1;
  d.release_slot(s);
  EXPECT_TRUE(bench.recorder.events.empty());
  EXPECT_EQ(d.slots[s].released, 1);
  const int t = d.take_slot(9, 41);
  d.slots[t].drum = 1;
  d.slots[t].keyed = 1;
  bench.state->drum_setups[0][41 - 13][9] = 1;
  d.release_slot(t);
  EXPECT_EQ(bench.recorder.last_word(t, 7), 0xCFFE);
}

// A sostenuto-held voice survives release_slot, and release_sost then clears the hold and releases
// it.
TEST(DriverReleases, SostenutoKeepsCaughtNotesUntilItComesUp) {
  Bench bench(level_program());
  native_driver& d = *bench.driver;
  const int a = keyed_voice(d, 0, 60);
  d.slots[a].sostenuto_held = 1;
  d.release_slot(a);
  EXPECT_EQ(d.slots[a].sounding, 1);
  d.release_sost(0);
  EXPECT_EQ(d.slots[a].sostenuto_held, 0);
  EXPECT_EQ(d.slots[a].released, 1);
}

// With the damper down, an already released voice is caught and rewritten at rate 0 (0x8014).
// Pedal up restores its normal release 0x9E14.
TEST(DriverReleases, DamperDownSlowsReleasedVoicesAndUpRestoresTheRelease) {
  Bench bench(level_program());
  native_driver& d = *bench.driver;
  const int a = keyed_voice(d, 0, 60);
  d.slots[a].element_copy[75] = 10;
  d.release_slot(a);
  bench.recorder.clear();
  d.parts[0].damper = 1;
  d.damper_catch(0);
  EXPECT_EQ(d.slots[a].damper_caught, 1);
  EXPECT_EQ(bench.recorder.last_word(a, 7), 0x8014);  // held-decay table empty here
  d.parts[0].damper = 0;
  d.release_held(0);
  EXPECT_EQ(d.slots[a].damper_caught, 0);
  EXPECT_EQ(bench.recorder.last_word(a, 7), 0x9E14);
}

// reset_parts force-releases the damper-held note and drops the queued key-on. It frees that slot,
// empties the queue, lifts the damper and centres bend. A later tick keys nothing.
TEST(DriverResets, ResetPartsReleasesHeldNotesAndSendsNoQueuedKeyOn) {
  Bench bench(level_program());
  native_driver& d = *bench.driver;
  d.now = 100;
  const int held = keyed_voice(d, 0, 60);
  d.parts[0].damper = 1;
  d.release_slot(held);
  const int queued = d.take_slot(1, 62);
  native_driver::slot_bits bits;
  bits.add(queued);
  d.schedule_keys(bits, 500);
  d.parts[1].bend = 0;
  d.reset_parts();
  EXPECT_EQ(d.slots[held].released, 1);
  EXPECT_EQ(bench.recorder.last_word(held, 7) >> 8, 0xF0);
  EXPECT_TRUE(d.free_slot(queued));
  EXPECT_TRUE(d.pending_keys.empty());
  EXPECT_EQ(d.parts[0].damper, 0);
  EXPECT_EQ(d.parts[1].bend, 8192);
  d.tick(1000);
  EXPECT_EQ(bench.recorder.times_keyed(queued), 0);
}

}  // namespace
