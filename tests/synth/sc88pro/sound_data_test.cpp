// The control ROM's sound data: recognising the image, parsing records,
// walking the directory to tones, drum sets and samples, curves and value
// tables, and the small functions that work on parsed records.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/sc88pro_failure.h"
#include "tests/support/sc88pro_rom.h"
#include "synth/sc88pro/sound_data.h"

namespace {

using sc88pro_rom::Bytes;
using sc88pro_rom::Entry;
using sc88pro_rom::Record;
using sc88pro_test::failureOf;
namespace romdir = gs88::romdir;

// Failure texts compared verbatim. kIndexArgument is expected where an argument such as a bank,
// program, set, key or inner index is refused. kIndexOutOfRange is expected where the index into a
// ROM table itself runs past the table. kCurvePointer is expected where a pointer does not name a
// whole curve of its family.
constexpr const char* kIndexArgument = "index table argument out of range";
constexpr const char* kIndexOutOfRange = "ROM table index out of range";
constexpr const char* kCurvePointer = "curve pointer outside its curve family";

// Pairs the given control bytes with the support library's three standard wave ROMs, so each case
// varies only the control ROM.
gs88::RomImage imageOf(const Bytes& control) {
  const auto& waves = sc88pro_rom::standardWaveRoms();
  return gs88::RomImage(control, waves[0], waves[1], waves[2]);
}

// Records beside the standard sounds, one per case below.
struct Placed {
  // Where the standard control ROM put its stock records (piano, strings, combination, drum set,
  // samples), filled in by standardControlRom.
  sc88pro_rom::StandardSounds standard;
  Entry fields;         // a two-partial tone with a distinct value in many fields
  Entry zonesTo127;     // zones up to 30 and 127, then more bytes
  Entry zonesTo200;     // one zone with top key 200
  Entry gapZone;        // zones up to 40 (no sample) and 127
  // A combination placed at directory row 1, slot 2, whose half A names map 0, bank 3, program 2,
  // which resolves back to this same entry.
  Entry selfCombination;
};

// One control ROM is built for the whole suite: the standard sounds, the extra records in Placed
// and the directory edits. Every TEST_F reads the single RomImage and SoundData made from it.
class SoundDataTest : public ::testing::Test {
 protected:
  // Records are added before the directory is edited because the set*Pointer calls take the Entry
  // that add returned. The image is built only after the last edit.
  static void SetUpTestSuite() {
    Placed p;
    sc88pro_rom::ControlRom rom = sc88pro_rom::standardControlRom(&p.standard);
    Record partial0 = sc88pro_rom::partial(0x1234);
    // Each write puts a distinct value at a known partial offset so the field test can tell the
    // fields apart. The negative s8/s16 writes check sign extension, for example s16(20, -16384)
    // must read back as pitchKeyFollow -16384, while u8(2, 0x85) must stay 0x85.
    partial0.u8(2, 0x85).s8(3, -3).s8(4, 5).u16(10, 0xABCD).s16(16, -300).s16(20, -16384).s8(22, -12);
    partial0.s16(32, -2).s16(38, 7).u8(46, 99).u8(57, 0xEE).u8(62, 0x8C).s16(82, -5);
    partial0.s8(98, -7).s8(99, 8).u8(108, 12).u8(109, 34).u8(110, 56).u16(112, 0x0180).u16(114, 0x0040);
    partial0.u16(120, 0xFFFF).u16(126, 0x0102).u8(137, 0x77).s8(145, -1).u8(146, 0xF0).u8(147, 0x5A);
    Record partial1 = sc88pro_rom::partial(0x5678);
    partial1.u8(147, 0xA5);
    // Switch byte 0x83 sets both partial bits plus bit 7, so the tone carries two partials.
    Record fields = sc88pro_rom::tone("Fields  ", 0x83, partial0, partial1);
    // The common block follows the 12-byte name, so common field n is written at 12 + n.
    fields.u16(12 + 0, 0xBEEF).u8(12 + 9, 1).u8(12 + 15, 0xF6).u16(12 + 16, 0x0203).u8(12 + 18, 0x44);
    p.fields = rom.add(sc88pro_rom::kToneBank, fields);

    // Zone tuples are read back by the multisample test as top key, bank, zone word and sample
    // number. The third zone follows a top key of 127 and must be ignored.
    Record to127 = sc88pro_rom::multisample("To 127", 9, {{30, 255, 1, 0x10}, {127, 3, 2, 0x20}, {60, 0, 0, 0}});
    p.zonesTo127 = rom.add(sc88pro_rom::kMultisampleBank, to127);
    // A single zone whose top key of 200 is already at least 127, so the list stops after it.
    p.zonesTo200 = rom.add(sc88pro_rom::kMultisampleBank, sc88pro_rom::multisample("To 200", 9, {{200, 255, 0, 0x30}}));
    // The first zone's sample word is FFFFh; the sample test expects keys up to 40 to resolve to
    // nothing and key 41 to reach the second zone.
    p.gapZone = rom.add(sc88pro_rom::kMultisampleBank,
                        sc88pro_rom::multisample("Gap", sc88pro_rom::kSampleBank,
                                                 {{40, 255, 0, 0xFFFF}, {127, 255, 0, p.standard.samples[0].word}}));

    // Directory cases: bank 2 names a row past the last, bank 3 row 1 of
    // flagged entries.
    rom.setToneRow(0, 2, 151);
    // Bank 3 of map 0 uses directory row 1, whose slots 0 to 3 are set just below with different
    // flags.
    rom.setToneRow(0, 3, 1);
    // Slot 0 is hidden and slot 1 is lookup-only; both point at the same piano so only the flag
    // decides the outcome.
    rom.setTonePointer(1, 0, p.standard.piano, sc88pro_rom::kHiddenFlag);
    rom.setTonePointer(1, 1, p.standard.piano, sc88pro_rom::kLookupOnlyFlag);
    p.selfCombination = rom.add(sc88pro_rom::kToneBank, sc88pro_rom::combination("Self", {0, 3, 2}, {0, 0, 0}));
    // The combination flag makes the resolver treat this pointer as a combination record rather
    // than a tone.
    rom.setTonePointer(1, 2, p.selfCombination, sc88pro_rom::kCombinationFlag);
    rom.setTonePointer(1, 3, p.fields);
    // Drum set index FFh means the set has no entry.
    rom.setDrumSetIndex(0, 1, 0xFF);
    rom.setDrumSetIndex(0, 2, 1);  // pointer 1 stays FFFFh
    // Set 3 goes through pointer 2, which is lookup-only, mirroring tone slot 1 above.
    rom.setDrumSetIndex(0, 3, 2);
    rom.setDrumSetPointer(2, p.standard.drumSet, sc88pro_rom::kLookupOnlyFlag);
    // Copied into the static only once every Entry is known, so the tests read final offsets.
    placed = p;
    // Both objects live on the heap for the whole suite. TearDownTestSuite deletes sound before
    // image, the reverse of construction.
    image = new gs88::RomImage(imageOf(rom.bytes()));
    sound = new gs88::SoundData(*image);
  }
  static void TearDownTestSuite() {
    delete sound;
    delete image;
  }
  static Placed placed;
  static gs88::RomImage* image;
  static gs88::SoundData* sound;
};
Placed SoundDataTest::placed;
gs88::RomImage* SoundDataTest::image = nullptr;
gs88::SoundData* SoundDataTest::sound = nullptr;

// Each case changes one byte of a fresh standard control ROM and checks whether SoundData's
// constructor accepts the image. Every case but the one at 2FFA4h must fail with the descriptor
// message.
TEST(SoundDataImage, IsRecognisedByItsDirectoryDescriptors) {
  struct Case {
    uint32_t offset;
    uint8_t value;
    bool accepted;
  };
  const Case cases[] = {
      {0x2FFA0, 0x95, false}, {0x2FFA1, 0x03, false}, {0x2FFA2, 0x01, false}, {0x2FFA3, 0x01, false},
      {0x2FFA4, 0x5A, true},  // byte 4 is not checked
      {0x2FFA5, 0x00, false}, {0x2FFA6, 0xF1, false}, {0x2FFA7, 0x01, false},
      {0x2FFF0, 0xFE, false}, {0x2FFF5, 0x03, false}, {0x2FFFA, 0xF9, false}, {0x2FFFF, 0x01, false},
  };
  const std::string differ = "control ROM is not the supported SC-88Pro image (table descriptors differ)";
  for (const Case& c : cases) {
    // A fresh copy per case, so exactly one byte differs from the accepted image.
    Bytes control = sc88pro_rom::standardControlRom().bytes();
    control[c.offset] = c.value;
    gs88::RomImage image = imageOf(control);
    // failureOf returns "" when the lambda completes, so an accepted case compares against the
    // empty string.
    EXPECT_EQ(failureOf([&] { gs88::SoundData data(image); }), c.accepted ? "" : differ)
        << std::hex << c.offset;
  }
}

// Tone size follows from the switch byte. 0x01 and 0x81 give 182 bytes, while 0x03, 0x02 and 0x00
// give 330. That makes 148 bytes per partial over a 34-byte header, since 330 - 182 = 148.
TEST_F(SoundDataTest, TonesTakeOneOrTwoPartialsByTheirSwitchByte) {
  struct Case {
    uint8_t switches;
    uint32_t size;
  };
  for (Case c : {Case{0x01, 182}, Case{0x81, 182}, Case{0x03, 330}, Case{0x02, 330}, Case{0x00, 330}}) {
    // The tone ends at the last byte of the ROM: one byte more would fail.
    Bytes control = sc88pro_rom::standardControlRom().bytes();
    Record tone = sc88pro_rom::tone("Edge", c.switches, sc88pro_rom::partial(7), sc88pro_rom::partial(9));
    ASSERT_EQ(tone.size(), c.size);
    // Writes the tone into the last c.size bytes, so the record ends exactly at the end of the
    // 100000h-byte control image.
    std::copy(tone.bytes().begin(), tone.bytes().end(), control.end() - c.size);
    gs88::RomImage edge = imageOf(control);
    gs88::SoundData data(edge);
    gs88::Tone parsed;
    EXPECT_EQ(failureOf([&] { parsed = data.toneAt(0x100000 - c.size); }), "") << int(c.switches);
    EXPECT_EQ(parsed.partials[0].multisampleNumber, 7);
    // A one-partial tone leaves partial 1 default, with multisample number 0.
    EXPECT_EQ(parsed.partials[1].multisampleNumber, c.size == 330 ? 9 : 0);
    // Starting one byte later makes the last byte of the record fall past the image, so parsing
    // must fail instead of reading short.
    EXPECT_EQ(failureOf([&] { data.toneAt(0x100000 - c.size + 1); }), "control ROM read outside the image");
  }
}

// Reads back every field written in SetUpTestSuite, checking both offset and signedness of each.
TEST_F(SoundDataTest, ToneFieldsKeepTheirOffsetsTypesAndNames) {
  gs88::Tone t = sound->toneAt(placed.fields.offset());
  // The parsed name keeps all 12 bytes including trailing spaces; displayName is what strips them.
  EXPECT_EQ(t.name, "Fields      ");
  EXPECT_EQ(t.common.toneLevel, 0xBEEF);
  EXPECT_EQ(t.common.holdFlags, 1);
  EXPECT_EQ(t.common.lfo1Delay, 0xF6);
  EXPECT_EQ(t.common.lfo1FadeRate, 0x0203);
  EXPECT_EQ(t.common.byte18, 0x44);
  EXPECT_EQ(t.common.partialSwitches, 0x83);
  EXPECT_EQ(t.common.multisampleBank, sc88pro_rom::kMultisampleBank);
  EXPECT_EQ(t.common.curveBank, sc88pro_rom::kCurveBank);
  // Negative expectations here come from signed fields. Values such as 0x8C and 0xF0 prove the
  // unsigned fields are not sign extended.
  const gs88::Partial& p = t.partials[0];
  EXPECT_EQ(p.multisampleNumber, 0x1234);
  EXPECT_EQ(p.keyOnDelay, 0x85);
  EXPECT_EQ(p.keyOnDelayVelocityTimeSense, -3);
  EXPECT_EQ(p.panOffset, 5);
  EXPECT_EQ(p.lfo2Rate, 0xABCD);
  EXPECT_EQ(p.pitchOffset, -300);
  EXPECT_EQ(p.pitchKeyFollow, -16384);
  EXPECT_EQ(p.keyOffset, -12);
  EXPECT_EQ(p.pitchEnvelopeLevels[0], -2);
  EXPECT_EQ(p.pitchEnvelopeLevels[3], 7);
  EXPECT_EQ(p.pitchEnvelopeReleaseTime, 99);
  EXPECT_EQ(p.byte57, 0xEE);
  EXPECT_EQ(p.filter, 0x8C);
  EXPECT_EQ(p.tvfEnvelopeReleaseLevel, -5);
  EXPECT_EQ(p.tvfVelocityTimeSenses[0], -7);
  EXPECT_EQ(p.tvfVelocityTimeSenses[1], 8);
  EXPECT_EQ(p.velocityRangeLow, 12);
  EXPECT_EQ(p.velocityRangeHigh, 34);
  EXPECT_EQ(p.velocityCurveOutputOffset, 56);
  EXPECT_EQ(p.velocityCurveInputScale, 0x0180);
  EXPECT_EQ(p.velocityCurveOutputScale, 0x0040);
  EXPECT_EQ(p.tvaLevels[0], 0xFFFF);
  EXPECT_EQ(p.tvaLevels[3], 0x0102);
  EXPECT_EQ(p.byte137, 0x77);
  EXPECT_EQ(p.tvaVelocityTimeSenses[1], -1);
  EXPECT_EQ(p.randomLevelDepth, 0xF0);
  EXPECT_EQ(p.byte147, 0x5A);
  EXPECT_EQ(t.partials[1].multisampleNumber, 0x5678);
  EXPECT_EQ(t.partials[1].byte147, 0xA5);
}

// resolveTone goes map, then bank to directory row, then program to a flagged pointer. The last
// argument says whether the caller is a flagged lookup: lookup-only entries are found only when it
// is false, and hidden entries never.
TEST_F(SoundDataTest, ProgramsResolveThroughMapBankAndRow) {
  struct Case {
    const char* what;
    int map, bank, program;
    bool lookupFlag;
    std::string tone;         // "" when no tone record
    std::string combination;  // "" when none
    std::string failure;
  };
  const Case cases[] = {
      {"a one-partial tone", 0, 0, 0, false, "Piano 1     ", "", ""},
      {"a two-partial tone", 0, 0, 1, false, "Strings     ", "", ""},
      {"a combination", 0, 0, 2, false, "", "Combination ", ""},
      {"an empty entry", 0, 0, 3, false, "", "", ""},
      {"a map without a slot", 1, 0, 0, false, "", "", ""},
      {"a bank without a row (255)", 0, 1, 0, false, "", "", ""},
      {"a row past the last", 0, 2, 0, false, "", "", ""},
      {"a hidden entry", 0, 3, 0, false, "", "", ""},
      {"a lookup-only entry, engine lookup", 0, 3, 1, false, "Piano 1     ", "", ""},
      {"a lookup-only entry, flagged lookup", 0, 3, 1, true, "", "", ""},
      {"bank 128", 0, 128, 0, false, "", "", kIndexArgument},
      {"program 128", 0, 0, 128, false, "", "", kIndexArgument},
      {"map 128", 128, 0, 0, false, "", "", kIndexOutOfRange},
  };
  // Out-of-range arguments fail before any lookup. An empty tone and combination name together
  // mean no selection is expected.
  for (const Case& c : cases) {
    std::optional<gs88::ToneSelection> found;
    EXPECT_EQ(failureOf([&] { found = sound->resolveTone(c.map, c.bank, c.program, c.lookupFlag); }), c.failure)
        << c.what;
    bool any = !c.tone.empty() || !c.combination.empty();
    ASSERT_EQ(found.has_value(), any) << c.what;
    if (!any) continue;
    // A selection carries either a tone or a combination, so the absent one is compared as "".
    EXPECT_EQ(found->tone ? found->tone->name : "", c.tone) << c.what;
    EXPECT_EQ(found->combination ? found->combination->name : "", c.combination) << c.what;
  }
}

// A combination entry reports its raw pointer with the combination flag still set. Both halves are
// resolved to tones.
TEST_F(SoundDataTest, BothHalvesOfACombinationResolve) {
  std::optional<gs88::ToneSelection> combi = sound->resolveTone(0, 0, 2, false);
  ASSERT_TRUE(combi && combi->combination);
  EXPECT_EQ(combi->entry, placed.standard.combi.packed() | sc88pro_rom::kCombinationFlag);
  EXPECT_EQ(combi->combination->c[3], 8);
  ASSERT_TRUE(combi->halves[0] && combi->halves[1]);
  EXPECT_EQ(combi->halves[0]->name, "Piano 1     ");
  EXPECT_EQ(combi->halves[1]->name, "Strings     ");
}

// Half A resolves to the same combination entry. The resolver leaves that half empty rather than
// recurse, while half B, pointing at the piano, still resolves.
TEST_F(SoundDataTest, ACombinationNamingACombinationStopsThere) {
  // Half A names this very combination; resolving it again would never end.
  std::optional<gs88::ToneSelection> self = sound->resolveTone(0, 3, 2, false);
  ASSERT_TRUE(self && self->combination);
  EXPECT_FALSE(self->halves[0]);
  ASSERT_TRUE(self->halves[1]);
  EXPECT_EQ(self->halves[1]->name, "Piano 1     ");
}

// Drum sets go map, then set index, then pointer. Index FFh, a pointer of FFFFh and a lookup-only
// pointer under a flagged lookup each give no set rather than a failure.
TEST_F(SoundDataTest, DrumSetsResolveAndNameTheirKeysTones) {
  struct Case {
    const char* what;
    int map, set;
    bool lookupFlag;
    bool found;
    std::string failure;
  };
  const Case cases[] = {
      {"the standard set", 0, 0, false, true, ""},
      {"a map without a drum slot", 1, 0, false, false, ""},
      {"a set without an index", 0, 1, false, false, ""},
      {"an empty pointer", 0, 2, false, false, ""},
      {"a lookup-only set, engine lookup", 0, 3, false, true, ""},
      {"a lookup-only set, flagged lookup", 0, 3, true, false, ""},
      {"set 128", 0, 128, false, false, kIndexArgument},
  };
  for (const Case& c : cases) {
    std::optional<gs88::DrumSet> set;
    EXPECT_EQ(failureOf([&] { set = sound->resolveDrumSet(c.map, c.set, c.lookupFlag); }), c.failure) << c.what;
    EXPECT_EQ(set.has_value(), c.found) << c.what;
  }
  // The standard set's key 60 carries play key 60, level 100, pan 64 and flags 0x11.
  gs88::DrumSet standard = *sound->resolveDrumSet(0, 0, false);
  EXPECT_EQ(standard.name, "STANDARD 1  ");
  EXPECT_EQ(standard.playKey[60], 60);
  EXPECT_EQ(standard.level[60], 100);
  EXPECT_EQ(standard.pan[60], 64);
  EXPECT_EQ(standard.flags[60], 0x11);
  EXPECT_EQ(standard.delaySend[60], 0);
  // drumNoteTone resolves a key's tone. Key 34 has none, and key 128 is refused as an argument.
  EXPECT_EQ(sound->drumNoteTone(standard, 60)->name, "Piano 1     ");
  EXPECT_FALSE(sound->drumNoteTone(standard, 34));
  EXPECT_EQ(failureOf([&] { sound->drumNoteTone(standard, 128); }), kIndexArgument);
}

// The zone list stops at the first zone whose top key is at least 127, counting that zone.
TEST_F(SoundDataTest, ZoneListsEndAtTheFirstTopKeyOf127OrMore) {
  gs88::Multisample to127 = sound->multisampleAt(placed.zonesTo127.offset());
  EXPECT_EQ(to127.name, "To 127      ");
  EXPECT_EQ(to127.defaultBank, 9);
  // Two zones, not three: the {60, 0, 0, 0} zone after top key 127 is never read.
  ASSERT_EQ(to127.zoneCount, 2);
  EXPECT_EQ(to127.zones[1].topKey, 127);
  EXPECT_EQ(to127.zones[1].bank, 3);
  EXPECT_EQ(to127.zones[1].zoneWord, 2);
  EXPECT_EQ(to127.zones[1].sampleNumber, 0x20);
  EXPECT_EQ(sound->multisampleAt(placed.zonesTo200.offset()).zoneCount, 1);
}

// The piano's zones put keys up to 59 on the default-bank header starting at 9000h... rather
// 8000h, and keys from 60 on the header starting at 9000h with zone word 0x80. The cases fit key
// follow scaled around key 60: at 8192 (half of 16384) key 61 gives 60.5, that is lookup key 60
// and fine 682; at -16384 key 61 gives 59.
TEST_F(SoundDataTest, SamplesAreChosenByTheEffectiveOrTargetKey) {
  const sc88pro_rom::StandardSounds& s = placed.standard;
  gs88::Tone piano = sound->toneAt(s.piano.offset());
  struct Case {
    const char* what;
    int keyFollow, keyOffset, key, fraction;
    std::optional<int> target;
    bool found;
    int lookupKey, fine;
    uint32_t start;  // the chosen header's start cell
    uint16_t zoneWord;
  };
  // The key plus offset is clamped to 0..127, dropping the fraction when clamped (60 - 70 gives 0,
  // fine 0). A target key replaces the effective key only when it is higher: 60 beats 50, but 40
  // leaves 70.
  const Case cases[] = {
      {"key 60 at pitch", 16384, 0, 60, 0, std::nullopt, true, 60, 0, 0x9000, 0x80},
      {"key 59, first zone, default bank", 16384, 0, 59, 0, std::nullopt, true, 59, 0, 0x8000, 0},
      {"a higher target picks its zone", 16384, 0, 50, 0, 60, true, 60, 0, 0x9000, 0x80},
      {"a lower target changes nothing", 16384, 0, 70, 0, 40, true, 70, 0, 0x9000, 0x80},
      {"half key follow", 8192, 0, 61, 0, std::nullopt, true, 60, 682, 0x9000, 0x80},
      {"a fraction", 16384, 0, 59, 0x8000, std::nullopt, true, 59, 682, 0x8000, 0},
      {"offset past 127", 16384, 100, 60, 0, std::nullopt, true, 127, 0, 0x9000, 0x80},
      {"offset below 0", 16384, -70, 60, 0x4000, std::nullopt, true, 0, 0, 0x8000, 0},
      {"negative key follow", -16384, 0, 61, 0, std::nullopt, true, 59, 0, 0x8000, 0},
  };
  for (const Case& c : cases) {
    gs88::Partial partial = piano.partials[0];
    partial.pitchKeyFollow = int16_t(c.keyFollow);
    partial.keyOffset = int8_t(c.keyOffset);
    std::optional<gs88::ResolvedSample> sample =
        sound->resolveSample(piano.common, partial, c.key, c.fraction, c.target);
    ASSERT_EQ(sample.has_value(), c.found) << c.what;
    EXPECT_EQ(sample->lookupKey, c.lookupKey) << c.what;
    EXPECT_EQ(sample->fine, c.fine) << c.what;
    EXPECT_EQ(sample->header.start, c.start) << c.what;
    EXPECT_EQ(sample->zoneWord, c.zoneWord) << c.what;
    // effectiveKey packs the lookup key in the low 32 bits and fine in the high 32. It has no
    // target input, so it is compared only in cases without one.
    if (!c.target) {
      uint64_t key = gs88::effectiveKey(partial, c.key, c.fraction);
      EXPECT_EQ(int(uint32_t(key)), c.lookupKey) << c.what;
      EXPECT_EQ(int(key >> 32), c.fine) << c.what;
    }
  }
  // A zone without a sample.
  gs88::Partial gap = piano.partials[0];
  gap.multisampleNumber = placed.gapZone.word;
  EXPECT_FALSE(sound->resolveSample(piano.common, gap, 30, 0, std::nullopt));
  EXPECT_TRUE(sound->resolveSample(piano.common, gap, 41, 0, std::nullopt));
}

// samplePlayback turns a header into playback bounds. The location byte gives bank 3 from its high
// nibble and block 2 from its low nibble.
TEST(SamplePlaybackTest, HeadersBecomeStartLoopAndEnd) {
  struct Case {
    const char* what;
    uint8_t flags;
    bool fresh;
    uint32_t start, loopStart, end;
    int32_t accumulator;
    bool reverse, alternating;
  };
  gs88::SampleHeader h{};
  h.location = 0x32;  // bank 3, block 2
  h.start = 0x1000;
  h.loopStart = 0x1800;
  h.end = 0x2000;
  h.legatoStartOffset = 0x40;
  h.legatoStartAccumulator = -9;
  // Flag 0x80 (no loop) moves loop start to the end. 0x08 (reverse) swaps start and end, and with
  // no loop both loop start and end become start - 1, that is 0FFFh. Only a forward legato start
  // adds legatoStartOffset and uses the header's accumulator.
  const Case cases[] = {
      {"forward, fresh attack", 0x00, true, 0x1000, 0x1800, 0x2000, 0, false, false},
      {"forward, legato", 0x00, false, 0x1040, 0x1800, 0x2000, -9, false, false},
      {"forward, no loop", 0x80, true, 0x1000, 0x2000, 0x2000, 0, false, false},
      {"alternating", 0x10, true, 0x1000, 0x1800, 0x2000, 0, false, true},
      {"reverse", 0x08, false, 0x2000, 0x1800, 0x1000, 0, true, false},
      {"reverse, no loop", 0x88, true, 0x2000, 0x0FFF, 0x0FFF, 0, true, false},
  };
  for (const Case& c : cases) {
    h.loopFlags = c.flags;
    gs88::SamplePlayback play = gs88::samplePlayback(h, c.fresh);
    EXPECT_EQ(play.bank, 3) << c.what;
    EXPECT_EQ(play.block, 2) << c.what;
    EXPECT_EQ(play.start, c.start) << c.what;
    EXPECT_EQ(play.loopStart, c.loopStart) << c.what;
    EXPECT_EQ(play.end, c.end) << c.what;
    EXPECT_EQ(play.deltaAccumulator, c.accumulator) << c.what;
    EXPECT_EQ(play.reverse, c.reverse) << c.what;
    EXPECT_EQ(play.alternatingLoop, c.alternating) << c.what;
  }
}

// A curve is 128 consecutive elements that must lie wholly inside its family in the tone's curve
// bank. In the byte family at AD00h, pointer AD80h is the last whole curve (first 128), and AD81h
// would run one element past it.
TEST_F(SoundDataTest, CurvesLieWholeInsideTheirFamily) {
  gs88::Tone piano = sound->toneAt(placed.standard.piano.offset());
  const gs88::ToneCommon& common = piano.common;
  struct Case {
    const char* what;
    const romdir::RomTable* family;
    uint8_t bank;
    uint16_t pointer;
    int64_t first;  // -1: refused
  };
  // Word families need element-aligned pointers: A901h falls between elements. The refusals also
  // cover a pointer below the family and a tone whose curve bank is 5 instead of 4.
  const Case cases[] = {
      {"the first curve", &romdir::panKeyCurves, 4, 0xAD00, 0},
      {"the last whole curve", &romdir::panKeyCurves, 4, 0xAD80, 128},
      {"one byte past the last whole curve", &romdir::panKeyCurves, 4, 0xAD81, -1},
      {"below the family", &romdir::panKeyCurves, 4, 0xACFF, -1},
      {"another bank", &romdir::panKeyCurves, 5, 0xAD00, -1},
      {"a word family, second curve", &romdir::pitchStretchCurves, 4, 0xAA00, 128},
      {"a word family, between elements", &romdir::pitchStretchCurves, 4, 0xA901, -1},
      {"the last curve of the last family", &romdir::tvaEgReleaseKeyTimeCurves, 4, 0xD480, 640},
  };
  for (const Case& c : cases) {
    gs88::ToneCommon banked = common;
    banked.curveBank = c.bank;
    gs88::Curve curve{};
    std::string failure = failureOf([&] { curve = sound->curve(*c.family, banked, c.pointer); });
    EXPECT_EQ(failure, c.first < 0 ? kCurvePointer : "") << c.what;
    if (c.first < 0) continue;
    EXPECT_EQ(curve.first, c.first) << c.what;
    // curve[i] is element first + i of the family, valid only for i in 0..127.
    EXPECT_EQ(curve[0], sc88pro_rom::standardValue(*c.family, c.first)) << c.what;
    EXPECT_EQ(curve[127], sc88pro_rom::standardValue(*c.family, c.first + 127)) << c.what;
    EXPECT_EQ(failureOf([&] { (void)curve[128]; }), "curve index out of range") << c.what;
    EXPECT_EQ(failureOf([&] { (void)curve[-1]; }), "curve index out of range") << c.what;
  }
}

// Each curve accessor must read its own pointer field, so the test edits the parsed record, not
// the ROM.
TEST_F(SoundDataTest, EachToneCurveComesFromItsFamilyAndPointer) {
  gs88::Tone t = sound->toneAt(placed.standard.piano.offset());
  // Point every partial curve pointer at the family's second curve by
  // editing the parsed partial: the accessor must follow its own field.
  using Get = std::function<gs88::Curve(const gs88::ToneCommon&, const gs88::Partial&)>;
  struct Case {
    const char* name;
    const romdir::RomTable* family;
    uint16_t gs88::Partial::*field;  // null: a common curve
    Get get;
  };
  const gs88::SoundData& d = *sound;
  const Case cases[] = {
      {"pitchEgKeyTime", &romdir::pitchEgKeyTimeCurves, &gs88::Partial::pitchEgKeyTimeCurve,
       [&](auto& c, auto& p) { return d.pitchEgKeyTimeCurve(c, p); }},
      {"pitchEgReleaseKeyTime", &romdir::pitchEgKeyTimeCurves, &gs88::Partial::pitchEgReleaseKeyTimeCurve,
       [&](auto& c, auto& p) { return d.pitchEgReleaseKeyTimeCurve(c, p); }},
      {"tvfVelocity", &romdir::tvfVelocityCurves, &gs88::Partial::tvfVelocityCurve,
       [&](auto& c, auto& p) { return d.tvfVelocityCurve(c, p); }},
      {"cutoffKey", &romdir::cutoffKeyCurves, &gs88::Partial::cutoffKeyCurve,
       [&](auto& c, auto& p) { return d.cutoffKeyCurve(c, p); }},
      {"tvfEgKeyTime", &romdir::tvfEgKeyTimeCurves, &gs88::Partial::tvfEgKeyTimeCurve,
       [&](auto& c, auto& p) { return d.tvfEgKeyTimeCurve(c, p); }},
      {"tvfEgReleaseKeyTime", &romdir::tvfEgReleaseKeyTimeCurves, &gs88::Partial::tvfEgReleaseKeyTimeCurve,
       [&](auto& c, auto& p) { return d.tvfEgReleaseKeyTimeCurve(c, p); }},
      {"tvaVelocity", &romdir::tvaVelocityCurves, &gs88::Partial::tvaVelocityCurve,
       [&](auto& c, auto& p) { return d.tvaVelocityCurve(c, p); }},
      {"levelKey", &romdir::levelKeyCurves, &gs88::Partial::levelKeyCurve,
       [&](auto& c, auto& p) { return d.levelKeyCurve(c, p); }},
      {"tvaEgKeyTime", &romdir::tvaEgKeyTimeCurves, &gs88::Partial::tvaEgKeyTimeCurve,
       [&](auto& c, auto& p) { return d.tvaEgKeyTimeCurve(c, p); }},
      {"tvaEgReleaseKeyTime", &romdir::tvaEgReleaseKeyTimeCurves, &gs88::Partial::tvaEgReleaseKeyTimeCurve,
       [&](auto& c, auto& p) { return d.tvaEgReleaseKeyTimeCurve(c, p); }},
      {"pitchStretch", &romdir::pitchStretchCurves, nullptr,
       [&](auto& c, auto&) { return d.pitchStretchCurve(c); }},
      {"panKey", &romdir::panKeyCurves, nullptr, [&](auto& c, auto&) { return d.panKeyCurve(c); }},
  };
  for (const Case& c : cases) {
    gs88::ToneCommon common = t.common;
    gs88::Partial partial = t.partials[0];
    // The second curve starts 128 elements in: for byte-wide pan key curves at AD00h, that is
    // AD80h.
    uint16_t second = uint16_t(c.family->offset + 128 * romdir::elementSize(*c.family));
    if (c.field) {
      partial.*(c.field) = second;
    } else if (c.family == &romdir::panKeyCurves) {
      common.panKeyCurve = second;
    } else {
      common.pitchStretchCurve = second;
    }
    gs88::Curve curve = c.get(common, partial);
    EXPECT_EQ(curve.family.offset, c.family->offset) << c.name;
    // first == 128 shows the accessor used the edited pointer rather than the ROM's.
    EXPECT_EQ(curve.first, 128) << c.name;
  }
}

// Each accessor takes a value from low to high and reads element value + bias. For
// semitonePitchTable, -168..24 maps to elements 0..192 with a bias of 168.
TEST_F(SoundDataTest, ValueTablesAreIndexedByValuePlusBias) {
  using Read = std::function<int64_t(int)>;
  struct Case {
    const char* name;
    const romdir::RomTable* table;
    int low, high;
    Read read;
  };
  const gs88::SoundData& d = *sound;
// Builds one case from an accessor name: the table of the same name in romdir, its valid value
// range, and a lambda calling the accessor.
#define TABLE(name, low, high) {#name, &romdir::name, low, high, [&](int v) { return int64_t(d.name(v)); }}
  const Case cases[] = {
      TABLE(semitonePitchTable, -168, 24),
      TABLE(centsToPitchTable, -128, 127),
      TABLE(masterTuneCoarseTable, 0, 7),
      TABLE(masterTuneFineTable, 0, 255),
      TABLE(hzOffsetKeyScaleTable, 0, 127),
      TABLE(levelToAttenuationTable, 0, 127),
      TABLE(attenuationToLinearCoarseTable, 0, 255),
      TABLE(attenuationToLinearFineTable, 0, 255),
      TABLE(envelopeTimeToRateTable, 0, 127),
      TABLE(timeMultiplierTable, -64, 63),
      TABLE(tvaRampControlExponentialTable, 0, 127),
      TABLE(tvaRampControlLinearTable, 0, 127),
      TABLE(holdPedalReleaseScaleTable, 0, 127),
      TABLE(lfoRateTable, 0, 127),
      TABLE(lfoDelayTable, 0, 127),
      TABLE(lfoPitchDepthTable, -127, 127),
      TABLE(lfoSineTable, 0, 128),
      TABLE(cutoffTable, 0, 127),
      TABLE(resonanceCutoffLimitTable, 0, 127),
      TABLE(resonanceTable, 0, 127),
      TABLE(cutoffTrackedResonanceTableA, 0, 127),
      TABLE(cutoffTrackedResonanceTableB, 0, 127),
      TABLE(cutoffRemapTable, 0, 127),
      TABLE(filterExponentTable, 0, 255),
      TABLE(panLawTable, 0, 128),
      TABLE(sendLevelTable, 0, 127),
      TABLE(effectSendRoutingTable, 0, 15),
      TABLE(portamentoStepTable, 0, 127),
  };
#undef TABLE
  for (const Case& c : cases) {
    // Checks both ends and the midpoint of each range against the standard ROM's element.
    for (int v : {c.low, (c.low + c.high) / 2, c.high}) {
      int64_t value = 0;
      EXPECT_EQ(failureOf([&] { value = c.read(v); }), "") << c.name << " " << v;
      EXPECT_EQ(value, sc88pro_rom::standardValue(*c.table, v + c.table->bias)) << c.name << " " << v;
    }
    // One step past either end must fail with the table index message.
    EXPECT_EQ(failureOf([&] { c.read(c.low - 1); }), kIndexOutOfRange) << c.name;
    EXPECT_EQ(failureOf([&] { c.read(c.high + 1); }), kIndexOutOfRange) << c.name;
  }
}

// The value tables are decoded once when the sound data is made; every
// value read through them equals the image's own read of the element, over
// every index of every table, with words at the extremes of each kind.
TEST(SoundDataValueTables, EqualTheImageReadsAtEveryIndex) {
  Bytes control = sc88pro_rom::standardControlRom().bytes();
  // Overwrites element `element` of a table with raw bytes, at table.offset + element * element
  // size.
  const auto poke = [&](const romdir::RomTable& table, int element, std::initializer_list<uint8_t> bytes) {
    size_t at = table.offset + size_t(element) * romdir::elementSize(table);
    for (uint8_t b : bytes) control[at++] = b;
  };
  // Words at the extremes of each width. The accessor's return type decides the sign: 80000000h
  // reads as 0x80000000u from portamentoStepTable but as INT32_MIN from semitonePitchTable.
  poke(romdir::portamentoStepTable, 5, {0xFF, 0xFF, 0xFF, 0xFE});
  poke(romdir::portamentoStepTable, 6, {0x80, 0x00, 0x00, 0x00});
  poke(romdir::semitonePitchTable, 0, {0x80, 0x00, 0x00, 0x00});
  poke(romdir::semitonePitchTable, 192, {0x7F, 0xFF, 0xFF, 0xFF});
  poke(romdir::centsToPitchTable, 3, {0x80, 0x00});
  poke(romdir::lfoSineTable, 128, {0xFF, 0xFF});
  poke(romdir::levelToAttenuationTable, 127, {0xFF, 0xFF});
  const gs88::RomImage image = imageOf(control);
  const gs88::SoundData d(image);

  using Pair = std::function<std::pair<int64_t, int64_t>(int)>;
  struct Case {
    const char* name;
    const romdir::RomTable* table;
    Pair decodedAndImage;
  };
// Value is the accessor's own return type, so the image's raw read is converted the same way
// before both are widened to int64_t and compared.
#define TABLE(name)                                                                 \
  {#name, &romdir::name, [&](int v) {                                               \
     using Value = decltype(d.name(0));                                             \
     return std::pair{int64_t(d.name(v)), int64_t(Value(image.tableValue(romdir::name, v)))}; \
   }}
  const Case cases[] = {
      TABLE(semitonePitchTable),           TABLE(centsToPitchTable),
      TABLE(masterTuneCoarseTable),        TABLE(masterTuneFineTable),
      TABLE(hzOffsetKeyScaleTable),        TABLE(levelToAttenuationTable),
      TABLE(attenuationToLinearCoarseTable), TABLE(attenuationToLinearFineTable),
      TABLE(envelopeTimeToRateTable),      TABLE(timeMultiplierTable),
      TABLE(tvaRampControlExponentialTable), TABLE(tvaRampControlLinearTable),
      TABLE(holdPedalReleaseScaleTable),   TABLE(lfoRateTable),
      TABLE(lfoDelayTable),                TABLE(lfoPitchDepthTable),
      TABLE(lfoSineTable),                 TABLE(cutoffTable),
      TABLE(resonanceCutoffLimitTable),    TABLE(resonanceTable),
      TABLE(cutoffTrackedResonanceTableA), TABLE(cutoffTrackedResonanceTableB),
      TABLE(cutoffRemapTable),             TABLE(filterExponentTable),
      TABLE(panLawTable),                  TABLE(sendLevelTable),
      TABLE(effectSendRoutingTable),       TABLE(portamentoStepTable),
  };
#undef TABLE
  for (const Case& c : cases) {
    // The value range that covers every element. For semitonePitchTable, count 193 and bias 168
    // give -168..24.
    const int low = -c.table->bias, high = int(c.table->count) - 1 - c.table->bias;
    for (int v = low; v <= high; ++v) {
      const auto [decoded, read] = c.decodedAndImage(v);
      // ASSERT stops at the first mismatching index, so one bad table yields one message, not
      // hundreds.
      ASSERT_EQ(decoded, read) << c.name << " " << v;
    }
    EXPECT_EQ(failureOf([&] { c.decodedAndImage(low - 1); }), kIndexOutOfRange) << c.name;
    EXPECT_EQ(failureOf([&] { c.decodedAndImage(high + 1); }), kIndexOutOfRange) << c.name;
  }
  // Spot checks that the poked extremes survived decoding with the expected sign.
  EXPECT_EQ(d.portamentoStepTable(5), 0xFFFFFFFEu);
  EXPECT_EQ(d.portamentoStepTable(6), 0x80000000u);
  EXPECT_EQ(d.semitonePitchTable(-168), INT32_MIN);
  EXPECT_EQ(d.levelToAttenuationTable(127), 0xFFFF);
}

// The expected indices fit 129 elements per LFO wave: (1, 0) reads element 129 and (11, 128) reads
// 11 * 129 + 128 = 1547. An inner index outside 0..128 is an argument failure, and wave 12 runs
// past the table.
TEST_F(SoundDataTest, TwoDimensionalTablesCheckTheirInnerIndex) {
  using sc88pro_rom::standardValue;
  EXPECT_EQ(sound->lfoWaveTables(1, 0), standardValue(romdir::lfoWaveTables, 129));
  EXPECT_EQ(sound->lfoWaveTables(11, 128), standardValue(romdir::lfoWaveTables, 1547));
  EXPECT_EQ(failureOf([&] { sound->lfoWaveTables(0, 129); }), kIndexArgument);
  EXPECT_EQ(failureOf([&] { sound->lfoWaveTables(0, -1); }), kIndexArgument);
  EXPECT_EQ(failureOf([&] { sound->lfoWaveTables(12, 0); }), kIndexOutOfRange);
  // The expected indices fit 6 * first + 2 * second + flag, giving (2, 1, true) = 15 and (11, 2,
  // true) = 71. A second argument of 3 is refused; first argument 12 would reach element 72, past
  // the table.
  EXPECT_EQ(sound->panRoutingTable(2, 1, true), standardValue(romdir::panRoutingTable, 15));
  EXPECT_EQ(sound->panRoutingTable(11, 2, true), standardValue(romdir::panRoutingTable, 71));
  EXPECT_EQ(failureOf([&] { sound->panRoutingTable(0, 3, false); }), kIndexArgument);
  EXPECT_EQ(failureOf([&] { sound->panRoutingTable(12, 0, false); }), kIndexOutOfRange);
}

// attenuationToLinear(x) multiplies fine[low byte] by coarse[high byte] and keeps the top 16 bits,
// so 1234h uses fine[34h] and coarse[12h].
TEST_F(SoundDataTest, DerivedValuesCombineTheTables) {
  using sc88pro_rom::standardValue;
  auto fine = [](int64_t i) { return uint32_t(standardValue(romdir::attenuationToLinearFineTable, i)); };
  auto coarse = [](int64_t i) { return uint32_t(standardValue(romdir::attenuationToLinearCoarseTable, i)); };
  auto multiplier = [](int64_t v) { return int(standardValue(romdir::timeMultiplierTable, v + 64)); };
  EXPECT_EQ(sound->attenuationToLinear(0x1234), fine(0x34) * coarse(0x12) >> 16);
  EXPECT_EQ(sound->attenuationToLinear(0), fine(0) * coarse(0) >> 16);
  // levelFromAttenuation(FFFFh) is 0. Otherwise it uses the complement's bytes: 1234h becomes
  // EDCBh, so fine[CBh] * coarse[EDh] >> 16, and 0 uses both FFh entries.
  EXPECT_EQ(sound->levelFromAttenuation(0xFFFF), 0u);
  EXPECT_EQ(sound->levelFromAttenuation(0x1234), fine(0xCB) * coarse(0xED) >> 16);
  EXPECT_EQ(sound->levelFromAttenuation(0), fine(0xFF) * coarse(0xFF) >> 16);
  // The master tune word splits into a coarse index (high byte, 4) and a fine index (low byte, 0),
  // summed less 1398.
  EXPECT_EQ(sound->masterTunePitch(0x0400), int(standardValue(romdir::masterTuneCoarseTable, 4) +
                                                standardValue(romdir::masterTuneFineTable, 0) - 1398));
  EXPECT_EQ(sound->masterTunePitch(0x07FF), int(standardValue(romdir::masterTuneCoarseTable, 7) +
                                                standardValue(romdir::masterTuneFineTable, 255) - 1398));

  // Velocity 64 is the centre for every sensitivity. 192 gives the same index, showing only the
  // velocity's low 7 bits count.
  for (int sensitivity : {-127, 0, 5, 127}) {
    EXPECT_EQ(sound->velocityTimeMultiplier(sensitivity, 64), multiplier(0)) << sensitivity;
    EXPECT_EQ(sound->velocityTimeMultiplier(sensitivity, 64 + 128), multiplier(0)) << sensitivity;
  }
  // The index is (velocity - 64) * sensitivity / 128 rounded down: (0 - 64) * 127 / 128 = -63.5
  // gives -64, and (127 - 64) * 127 / 128 = 62.5 gives 62.
  EXPECT_EQ(sound->velocityTimeMultiplier(127, 0), multiplier(-64));  // -63.5 rounds down
  EXPECT_EQ(sound->velocityTimeMultiplier(127, 127), multiplier(62));

  gs88::Tone piano = sound->toneAt(placed.standard.piano.offset());
  gs88::Curve keyTime = sound->tvaEgKeyTimeCurve(piano.common, piano.partials[0]);  // (key - 64) / 2
  ASSERT_EQ(keyTime[0], -32);
  ASSERT_EQ(keyTime[127], 31);
  // The index is -(curve[key] * 100) / 256 rounded down. Key 0 gives 3200 / 256 = 12.5, hence 12.
  // Key 127 gives -3100 / 256 = -12.1, hence -13. Key 128 reads curve[0].
  EXPECT_EQ(sound->keyTimeMultiplier(keyTime, 100, 0), multiplier(12));     // 3200 / 256
  EXPECT_EQ(sound->keyTimeMultiplier(keyTime, 100, 127), multiplier(-13));  // -3100 / 256 rounds down
  EXPECT_EQ(sound->keyTimeMultiplier(keyTime, 100, 128), multiplier(12));   // the key's low 7 bits

  gs88::Partial p = piano.partials[0];
  p.velocityCurveOutputOffset = 200;
  p.velocityCurveOutputScale = 0x0180;
  gs88::Curve velocity = sound->tvaVelocityCurve(piano.common, p);
  // The output adds the offset to curve[velocity] * output scale >> 8 and keeps the low byte, so
  // 200 plus the scaled value wraps past 255. Velocity 128 fails inside the curve index check.
  EXPECT_EQ(sound->velocityCurveOutput(velocity, p, 100), (200 + (velocity[100] * 0x180 >> 8)) & 0xFF);
  EXPECT_EQ(failureOf([&] { sound->velocityCurveOutput(velocity, p, 128); }), "curve index out of range");
  p.velocityRangeLow = 10;
  p.velocityCurveInputScale = 0x200;
  // The input is (velocity - range low) kept as a byte, times input scale >> 8. 5 - 10 wraps to
  // 251, and 30 - 10 = 20 times 2 gives 40.
  EXPECT_EQ(gs88::velocityCurveInput(p, 5), (251 * 0x200 >> 8) & 0xFF);
  EXPECT_EQ(gs88::velocityCurveInput(p, 30), 40);
}

// selectPartials returns four bytes: one per partial to start at key on, and in the last byte a
// partial held for note off. The two ranges overlap only for velocities 50 to 80.
TEST(SelectPartials, VelocityRangesAndTheRandomChoice) {
  gs88::Tone tone{};
  tone.partials[0].velocityRangeLow = 0;
  tone.partials[0].velocityRangeHigh = 80;
  tone.partials[1].velocityRangeLow = 50;
  tone.partials[1].velocityRangeHigh = 127;
  struct Case {
    const char* what;
    uint8_t switches;
    uint8_t delay1;  // partial 1's byte 2
    int velocity;
    int chooser;
    std::array<uint8_t, 4> result;
  };
  // Bit 7 of partial 1's byte 2 moves it from the first slot set to the last, giving {1, 0, 0, 1}.
  // Random bit 0x80 keeps partial 0 when the chooser returns nonzero and partial 1 when it returns
  // 0.
  const Case cases[] = {
      {"only partial 0 in range", 0x03, 0, 30, 1, {1, 0, 0, 0}},
      {"only partial 1 in range", 0x03, 0, 100, 1, {0, 1, 0, 0}},
      {"both in range", 0x03, 0, 60, 1, {1, 1, 0, 0}},
      {"partial 1 switched off", 0x01, 0, 60, 1, {1, 0, 0, 0}},
      {"a note-off partial", 0x03, 0x80, 60, 1, {1, 0, 0, 1}},
      {"random, chooser keeps partial 0", 0x83, 0, 60, 1, {1, 0, 0, 0}},
      {"random, chooser keeps partial 1", 0x83, 0, 60, 0, {0, 1, 0, 0}},
      {"random with one in range", 0x83, 0, 100, 1, {0, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    tone.common.partialSwitches = c.switches;
    tone.partials[1].keyOnDelay = c.delay1;
    int calls = 0;
    auto result = gs88::selectPartials(tone, c.velocity, [&] { ++calls; return c.chooser; });
    EXPECT_EQ(result, c.result) << c.what;
    // The chooser must be called exactly once when the random bit is set and the velocity lies in
    // both ranges, and never otherwise.
    EXPECT_EQ(calls, (c.switches & 0x80) && c.velocity >= 50 && c.velocity <= 80 ? 1 : 0) << c.what;
  }
}

// Bit 7 of each byte is cleared, so C1h shows as 'A'. Trailing spaces go, leading spaces stay, and
// an all-space name becomes "".
TEST(DisplayName, DropsBit7AndTrailingSpaces) {
  EXPECT_EQ(gs88::displayName("Piano 1     "), "Piano 1");
  EXPECT_EQ(gs88::displayName("            "), "");
  EXPECT_EQ(gs88::displayName("\xC1" "b c  "), "Ab c");
  EXPECT_EQ(gs88::displayName("  lead"), "  lead");
}

}  // namespace
