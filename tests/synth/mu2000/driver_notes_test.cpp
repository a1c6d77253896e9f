// Melodic and drum note-on of the voice driver, through the callback recorder.
#include <gtest/gtest.h>

#include "tests/synth/mu2000/driver_bench.h"

namespace {

using mu2000_driver::Bench;
using mu2000_roms::Bytes;
using mu2000_roms::Program;
using xg::native_driver;

// These are the melodic voice records planted by note_program. kVoiceBadWave holds one element
// that names wave 508.
constexpr uint32_t kVoice = 0x210000;
constexpr uint32_t kVoiceTwo = 0x211000;
constexpr uint32_t kVoiceBadWave = 0x212000;
constexpr uint32_t kKit = 0x2A0000;

// An element of wave 5 over the whole keyboard whose words are easy to work
// out by hand.
Bytes plain_element() {
  // The element is 84 bytes, and any byte not set below stays 0. Later tests find the second
  // element of a voice 84 bytes after the first.
  Bytes e(84, 0);
  // The wave number is byte 2 times 128 plus byte 3. So 0 and 5 give wave 5, and 3 and 0x7C give 3
  // * 128 + 124 = 508.
  e[3] = 5;                 // wave 5
  e[5] = 127;               // note range 0-127
  e[7] = 127;               // velocity range 0-127
  e[10] = 1;                // pitch range flag: no random draw
  e[11] = 7;                // LFO speed
  e[14] = 2;                // LFO pitch depth
  e[16] = 3;                // amplitude LFO depth
  e[17] = 64;               // no key offset
  e[19] = 6;                // key follow 100 %
  e[20] = 60;               // centre key
  e[22] = e[23] = e[24] = 64;
  e[26] = 63;               // instant pitch attack
  e[30] = e[31] = e[32] = e[33] = e[34] = 64;
  e[37] = 10;               // cutoff index
  e[46] = e[47] = e[48] = 64;
  e[50] = 63;               // instant filter attack
  e[54] = e[55] = e[56] = e[57] = e[58] = 64;
  e[59] = 99;               // element level
  e[69] = 3;                // pan code
  e[70] = 64;
  e[73] = 20;
  e[74] = 30;
  e[75] = 40;
  e[76] = 50;
  e[77] = 10;
  e[78] = 20;
  e[80] = 0x10;             // wave start offset
  e[81] = 64;
  e[82] = 5;                // high-pass
  return e;
}

// Wave 5's zone list holds two zones. For key 60 the first zone's byte 3 (50) is too low, so the
// second zone is the one whose bytes reach the note words. Wave 6's only zone has the same low
// value.
Program note_program() {
  Program program;
  Bytes skipped(16, 0), zone(16, 0);
  skipped[3] = 50;  // below the zone key 60
  zone[0] = 2;
  zone[1] = 60;     // root key
  zone[3] = 127;
  // The three bytes are read high byte first: 0x01, 0x23, 0x45 give 0x12345.
  zone[5] = 0x01, zone[6] = 0x23, zone[7] = 0x45;  // attack length 0x12345
  zone[10] = 0x01;                                // loop length 0x100
  // These four bytes come out unchanged as words 16 and 17 (0x4012, 0xABCD) in the expected table
  // of the build_note test.
  zone[12] = 0x40, zone[13] = 0x12, zone[14] = 0xAB, zone[15] = 0xCD;
  program.wave_zones(5, 0x0100, {skipped, zone});
  program.word(0x1E5B58 + 2 * 10, 0x0A00);  // cutoff 2560
  program.byte(0x1E63F0 + 2, 5).byte(0x1E6596 + 5, 0x21);  // LFO depth code
  program.byte(0x1E6C95 + 126, 0x44);                     // pitch rate 63
  program.byte(0x1F4DB8 + 40, 0x31);                      // attack rate 20
  program.byte(0x1F4E38 + 60, 0x52).byte(0x1F4E38 + 80, 0x63);
  program.byte(0x1E68DC + 3, 40);                         // pan code 3: left of centre
  program.byte(0x1E6C11 + 40, 0x10).byte(0x1E6BD0, 0x02).byte(0x1E6C91 - 40, 0x11);
  program.byte(0x1F2198 + 40, 0x20).byte(0x1F21D8, 0x08);
  Bytes low(16, 0);
  low[3] = 50;
  program.wave_zones(6, 0x0400, {low});
  Bytes bad = plain_element();
  // 3 * 128 + 0x7C = 508, past the highest wave that still has zones.
  bad[2] = 3, bad[3] = 0x7C;  // wave 508
  program.melodic_voice(kVoice, 0x01, 99, {plain_element()});
  program.melodic_voice(kVoiceTwo, 0x05, 99, {plain_element(), plain_element()});
  program.melodic_voice(kVoiceBadWave, 0x01, 99, {bad});
  return program;
}

// build_note is called directly, without the driver. Every one of the 30 words must match the
// table and the mask must mark all of them.
TEST(DriverNotes, BuildNoteGivesThePlantedElementsWords) {
  const Program program = note_program();
  const Bytes& image = program.image();
  const xg::nv::rom_view rom{image.data(), image.size()};
  const Bytes element = plain_element();
  xg::nv::note_request request;
  request.element = element.data();
  request.key = 60;
  request.attenuation = 0x25;
  request.cents = 64 + 1200;  // one octave over the root
  request.velocity = 100;
  request.zone_key_source = 60;
  request.key_follow_note = 60;
  const xg::nv::element_words words = xg::nv::build_note(rom, request);
  const uint16_t expected[30] = {
      0x1200, 0x8050, 0x0000, 0xFA06, 0x317E, 0x52EA, 0x63D6, 0x0025, 0x0721, 0x4400,
      0x4000, 0x0400, 0x0001, 0x2335, 0x0000, 0x0100, 0x4012, 0xABCD, 0xE05D, 0x1FA3,
      0x2000, 0x0257, 0xFDA9, 0x2000, 0x1213, 0x1843, 0xFFFF, 0x4D00, 0x4800, 0x4400,
  };
  EXPECT_EQ(words.mask, xg::nv::ALL_WORDS);
  for (int k = 0; k < 30; ++k) EXPECT_EQ(words.w[k], expected[k]) << "word " << k;
}

// Two ways to find no zone both give mask 0: wave 504 and above, and a wave whose only zone lies
// below the key.
TEST(DriverNotes, NoZoneGivesNoWords) {
  const Program program = note_program();
  const Bytes& image = program.image();
  const xg::nv::rom_view rom{image.data(), image.size()};
  Bytes element = plain_element();
  xg::nv::note_request request;
  request.element = element.data();
  request.zone_key_source = 60;
  // 3 * 128 + 0x78 = 504.
  element[2] = 3, element[3] = 0x78;  // wave 504
  EXPECT_EQ(xg::nv::build_note(rom, request).mask, 0u);
  element[2] = 0, element[3] = 6;  // a wave whose list holds no zone that high
  EXPECT_EQ(xg::nv::build_note(rom, request).mask, 0u);
}

// Both elements of the voice are queued and keyed together in one call. The call's mask 0x3 covers
// slots 0 and 1.
TEST(DriverNotes, TwoElementsTakeTwoSlotsKeyedTogether) {
  Bench bench(note_program());
  native_driver& d = *bench.driver;
  bench.set_voice_offset(0, int32_t(kVoiceTwo));
  d.now = 10000;
  ASSERT_TRUE(d.note_on(0, 60, 100));
  // Two chip-0 slots cost 60 samples of key clock from the burst's start,
  // 30 before now.
  EXPECT_TRUE(bench.recorder.key_ons().empty());
  // By the comment above, the burst started 30 samples before now and costs 60, so 10000 - 30 + 60
  // = 10030 is the first tick at which the key-on is due.
  d.tick(10030);
  const auto ons = bench.recorder.key_ons();
  ASSERT_EQ(ons.size(), 1u);
  EXPECT_EQ(ons[0].mask, 0x3u);
  // Elements start 12 bytes into the voice record and follow each other at the 84-byte element
  // size.
  EXPECT_EQ(d.slots[0].element, bench.image.data() + kVoiceTwo + 12);
  EXPECT_EQ(d.slots[1].element, bench.image.data() + kVoiceTwo + 12 + 84);
  EXPECT_EQ(d.parts[0].last_note, 60);
  EXPECT_EQ(d.new_slots.low, 0x3u);
  // All words of each element, in kind order, before the key-on.
  const auto words = bench.recorder.words_of(0);
  ASSERT_EQ(words.size(), 30u);
  // The word kinds 0 to 29 each appear once, in order, for slot 0.
  for (int k = 0; k < 30; ++k) EXPECT_EQ(words[k].word, k);
}

// Velocity 100 is above the element's limit of 50, so no element plays. note_on returns false,
// last_note keeps its old 40, and nothing is sent.
TEST(DriverNotes, ElementsOutsideTheirRangesStartNothing) {
  Bench bench(note_program());
  native_driver& d = *bench.driver;
  bench.image[kVoice + 12 + 7] = 50;  // velocities up to 50 only
  bench.set_voice_offset(0, int32_t(kVoice));
  d.parts[0].last_note = 40;
  EXPECT_FALSE(d.note_on(0, 60, 100));
  EXPECT_EQ(d.parts[0].last_note, 40);
  EXPECT_TRUE(bench.recorder.events.empty());
}

// With no zone the slot is still taken, its zone is null, and only these 13 word kinds are
// written.
TEST(DriverNotes, AWaveAbove503TakesASlotAndWritesOnlyTheNotePathsWords) {
  Bench bench(note_program());
  native_driver& d = *bench.driver;
  bench.set_voice_offset(0, int32_t(kVoiceBadWave));
  ASSERT_TRUE(d.note_on(0, 60, 100));
  EXPECT_EQ(d.slots[0].zone, nullptr);
  std::vector<int> kinds;
  for (const auto& e : bench.recorder.words_of(0)) kinds.push_back(e.word);
  EXPECT_EQ(kinds, (std::vector<int>{0, 1, 2, 8, 18, 19, 20, 21, 22, 23, 24, 25, 26}));
}

// At the bend extremes, controllers 0x58 and 0x28 give ±2400 cents with opposite signs. The pitch
// word is cents * 1024 / 1200 kept to 14 bits. For example, 2400 gives 2048 = 0x800, and -2400
// gives -2048 & 0x3FFF = 0x3800.
TEST(DriverNotes, BendMovesThePitchWordByTheBendRange) {
  struct Case {
    int control, bend, cents;
  };
  const Case cases[] = {{0x58, 16383, 2400}, {0x58, 0, -2400}, {0x28, 16383, -2400}, {0x28, 0, 2400}};
  for (const Case& c : cases) {
    // A fresh bench per case means the plain note lands in slot 0 and the bent note in slot 1.
    Bench bench(note_program());
    native_driver& d = *bench.driver;
    bench.set_voice_offset(0, int32_t(kVoice));
    bench.state->parts[0][0x41] = 128;  // scale tuning of C: +64 cents, a plain word of 0
    ASSERT_TRUE(d.note_on(0, 60, 100));
    const int plain = bench.recorder.last_word(0, 11);
    bench.state->parts[0][0x23] = uint8_t(c.control);
    d.parts[0].bend = c.bend;
    EXPECT_EQ(d.bend_cents(0), c.cents);
    ASSERT_TRUE(d.note_on(0, 60, 100));
    const int bent = bench.recorder.last_word(1, 11);
    EXPECT_EQ(plain, 0);
    EXPECT_EQ(bent, (c.cents * 1024 / 1200) & 0x3FFF) << c.control << " " << c.bend;
  }
}

// Part pan 0 makes each note draw the next random byte, and the slot's fixed pan is that byte
// shifted right by one. So 17 gives 8 and 244 gives 122.
TEST(DriverNotes, PartPanZeroDrawsANewFixedPanPerNote) {
  Bench bench(note_program());
  native_driver& d = *bench.driver;
  bench.set_voice_offset(0, int32_t(kVoice));
  bench.state->parts[0][0x0E] = 0;
  ASSERT_TRUE(d.note_on(0, 60, 100));
  ASSERT_TRUE(d.note_on(0, 62, 100));
  EXPECT_EQ(d.slots[0].fixed_pan, (17 >> 1) & 0x7F);   // random byte 0 -> 17
  EXPECT_EQ(d.slots[1].fixed_pan, (244 >> 1) & 0x7F);  // 17 -> 244
  // The draw is kept in the shared state, so the next note's draw continues from 244.
  EXPECT_EQ(bench.state->random_byte, 244);
}

TEST(DriverNotes, KeyClockSpacesNotesOfOneBlock) {
  struct Case {
    int second_slot;
    uint64_t second_due, third_due;
  };
  // The first note starts a burst at once; each next note waits 2 samples
  // past the previous one's cost: 30 samples for a chip-0 slot, 6.5 for a
  // chip-1 slot.
  const Case cases[] = {{1, 10032, 10041}, {64, 10009, 10017}};
  // Slots 0-63 cost a chip-0 key-on and slots 64-127 a chip-1 key-on. Chip 0: 10000 + 30 + 2 =
  // 10032, then + 6.5 + 2 = 10040.5, due at 10041. Chip 1: 10000 + 8.5 = 10008.5, due at 10009,
  // then + 8.5 = 10017.
  for (const Case& c : cases) {
    Bench bench(note_program());
    native_driver& d = *bench.driver;
    bench.set_voice_offset(0, int32_t(kVoice));
    d.now = 10000;
    d.next_slot = 0;
    ASSERT_TRUE(d.note_on(0, 60, 100));
    EXPECT_EQ(d.slots[0].key_on_time, 10000u);
    EXPECT_EQ(bench.recorder.times_keyed(0), 1);
    d.next_slot = c.second_slot;
    ASSERT_TRUE(d.note_on(0, 62, 100));
    EXPECT_EQ(d.slots[c.second_slot].key_on_time, c.second_due);
    EXPECT_EQ(bench.recorder.times_keyed(c.second_slot), 0);
    d.next_slot = 100;
    ASSERT_TRUE(d.note_on(0, 64, 100));
    EXPECT_EQ(d.slots[100].key_on_time, c.third_due);
    // One sample before the due time the key-on must still be queued.
    d.tick(c.third_due - 1);
    EXPECT_EQ(bench.recorder.times_keyed(100), 0);
    d.tick(c.third_due);
    EXPECT_EQ(bench.recorder.times_keyed(100), 1);
  }
}

// On a mono part the second note cuts slot 0, which is released with a release word whose high
// byte is 0xD9. The new note then starts in slot 1 as a fresh note, with no legato and no legato
// attenuation.
TEST(DriverNotes, MonoPartCutsTheOldNoteWithoutTakingItOver) {
  Bench bench(note_program());
  native_driver& d = *bench.driver;
  bench.set_voice_offset(0, int32_t(kVoice));
  d.parts[0].mono = 1;
  d.now = 10000;
  ASSERT_TRUE(d.note_on(0, 60, 100));
  ASSERT_TRUE(d.note_on(0, 62, 100));
  EXPECT_EQ(d.slots[0].cut, 1);
  EXPECT_EQ(d.slots[0].released, 1);
  EXPECT_EQ(bench.recorder.last_word(0, 7) >> 8, 0xD9);
  EXPECT_EQ(d.slots[1].legato, 0);
  EXPECT_EQ(d.slots[1].legato_attenuation, 0);
}

// Controller 65 turns portamento on, 5 sets time 30 and 84 sets the source note 70. The first note
// glides (70 - 60) * 100 * 256 = 256000 and uses up the source, which goes back to -1. The next
// note glides from the last note instead: (60 - 62) * 25600 = -51200.
TEST(DriverNotes, PortamentoControlGlidesFromItsNoteOnce) {
  Bench bench(note_program());
  native_driver& d = *bench.driver;
  bench.image[0x1E6698 + 2 * 30 + 1] = 1;  // glide rate of time 30
  bench.set_voice_offset(0, int32_t(kVoice));
  EXPECT_TRUE(d.control(0, 65, 127));
  EXPECT_TRUE(d.control(0, 5, 30));
  EXPECT_TRUE(d.control(0, 84, 70));
  ASSERT_TRUE(d.note_on(0, 60, 100));
  EXPECT_EQ(d.slots[0].glide_offset, (70 - 60) * 100 * 256);
  EXPECT_EQ(d.parts[0].portamento_source, -1);
  EXPECT_EQ(d.parts[0].last_note, 60);
  // The next note glides from the last one instead.
  ASSERT_TRUE(d.note_on(0, 62, 100));
  EXPECT_EQ(d.slots[1].glide_offset, (60 - 62) * 100 * 256);
}

// Kit 0 maps notes 42 and 46 to the plain drum record at 0x0000, note 50 to a copy with level 0,
// and note 60 to a record naming bank 2, program 9. Every other note gets entry 0xFFFF.
Program drum_program() {
  Program program = note_program();
  program.drum_kit(0, kKit);
  for (int n = 0; n < 128; ++n) program.drum_entry(kKit, n, 0xFFFF);
  Bytes element(42, 64);
  element[24] = element[25] = 255;  // a drum element
  element[2] = 100;                 // level
  element[3] = 1;                   // alternate group 1
  element[4] = 64;                  // pan
  element[29] = 0;
  for (int i = 30; i < 42; ++i) element[i] = 0;
  program.drum_entry(kKit, 42, 0x0000).drum_entry(kKit, 46, 0x0000);
  Bytes silent = element;
  silent[2] = 0;  // level 0
  program.drum_entry(kKit, 50, 0x0040).drum_voice(0x0040, silent);
  program.drum_voice(0x0000, element);
  Bytes key_voice = element;
  key_voice[24] = 2, key_voice[25] = 9;  // bank 2, program 9
  program.drum_entry(kKit, 60, 0x0080).drum_voice(0x0080, key_voice);
  // The melodic voice is given as a word offset from 0x200EE0: (0x210000 - 0x200EE0) / 2 = 0x7890.
  program.drum_key_voice(2, 9, (kVoice - 0x200EE0) / 2);
  return program;
}

// A plain drum note takes one slot, has no element pointer and is keyed at once. It writes 31
// words: all 30 kinds, then kind 1 again. A note with entry 0xFFFF is refused, and a record with
// level 0 gives attenuation 254 in both the word and the slot.
TEST(DriverNotes, DrumElementTakesOneSlotAndLevelZeroGives254) {
  Bench bench(drum_program());
  native_driver& d = *bench.driver;
  bench.state->parts[9][0x07] = 1;
  bench.state->parts[9][140] = 0;
  d.now = 10000;
  ASSERT_TRUE(d.note_on(9, 46, 100));
  EXPECT_EQ(d.slots[0].drum, 1);
  EXPECT_EQ(d.slots[0].element, nullptr);
  EXPECT_EQ(d.slots[0].key_on_time, 10000u);
  EXPECT_EQ(bench.recorder.times_keyed(0), 1);
  // Every word once in kind order, then the high-pass word again.
  const auto words = bench.recorder.words_of(0);
  ASSERT_EQ(words.size(), 31u);
  EXPECT_EQ(words[30].word, 1);
  EXPECT_FALSE(d.note_on(9, 45, 100)) << "kit entry 0xFFFF";
  ASSERT_TRUE(d.note_on(9, 50, 100));
  EXPECT_EQ(bench.recorder.last_word(1, 7), 254);
  EXPECT_EQ(d.slots[1].initial_attenuation, 254);
}

// Mode 2 reads drum setup 1, where notes 46 and 44 share alternate group 1. Note 44 still cuts
// 46's slot and arms its deadline, but note_on returns false because 44's kit entry is 0xFFFF.
TEST(DriverNotes, DrumCutLeavesNoteFalseForAnEmptyEntry) {
  Bench bench(drum_program());
  native_driver& d = *bench.driver;
  bench.state->parts[9][0x07] = 2;
  bench.state->parts[9][140] = 0;
  bench.state->drum_setups[0][46 - 13][3] = 1;
  bench.state->drum_setups[0][44 - 13][3] = 1;
  bench.state->drum_setups[0][46 - 13][2] = 100;
  ASSERT_TRUE(d.note_on(9, 46, 100));
  EXPECT_FALSE(d.note_on(9, 44, 100));
  EXPECT_EQ(d.slots[0].cut, 1);
  EXPECT_NE(d.slots[0].cut_deadline, 0u);
}

// A drum key that plays a melodic voice sounds at key 64 while keeping note 60. It points the
// element at the slot's own copy and is keyed 4 samples after now.
TEST(DriverNotes, DrumKeyPlayingAMelodicVoiceUsesKey64FourSamplesLater) {
  Bench bench(drum_program());
  native_driver& d = *bench.driver;
  bench.state->parts[9][0x07] = 1;
  bench.state->parts[9][140] = 0;
  d.now = 10000;
  ASSERT_TRUE(d.note_on(9, 60, 100));
  EXPECT_EQ(d.slots[0].key, 64);
  EXPECT_EQ(d.slots[0].note, 60);
  EXPECT_EQ(d.slots[0].drum, 1);
  EXPECT_EQ(d.slots[0].element, d.slots[0].element_copy);
  EXPECT_EQ(d.slots[0].key_on_time, 10004u);
}

}  // namespace
