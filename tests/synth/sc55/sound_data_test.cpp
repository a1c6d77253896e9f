// The native sound-data image: its header and section layout by version,
// what the reader refuses, and that encoding and decoding give back every
// table and byte.
#include <gtest/gtest.h>

#include <string>

#include "platform/byte_order.h"
#include "support/sc55_roms.h"
#include "synth/sc55/sound_data.h"

namespace {

using Bytes = std::vector<uint8_t>;
using sc55::SoundData;

// The fixture's content, encoded as version 15, shared by the tests.
const sc55_roms::SoundContent& content() {
  // The content is built once from the seed-1 pair, and the image is encoded from it once.
  static const sc55_roms::SoundContent c = sc55_roms::expected_content(sc55_roms::make_rom_pair(1));
  return c;
}

const Bytes& image() {
  static const Bytes i = sc55_roms::encode(content());
  return i;
}

// A patch-record span whose partials name no group.
Bytes records_without_groups(size_t count) {
  // Both group fields of each record are FFFFh.
  Bytes records;
  for (size_t i = 0; i < count; ++i) {
    const Bytes r = sc55_roms::patch_record("NONE", 0xFFFF, 0xFFFF);
    records.insert(records.end(), r.begin(), r.end());
  }
  return records;
}

// One group of zones without samples.
sc55::SampleBank silent_bank() {
  sc55::SampleBank::Group group;
  group.number = 5;
  group.upperKeys.fill(0x7F);
  // Even sample-number slots are set to 0x80 in all 16 zones, and every zone's upper key is 7Fh.
  for (int z = 0; z < 16; ++z) group.sampleNumbers[2 * z] = 0x80;
  sc55::SampleBank bank;
  EXPECT_TRUE(bank.load({group}, {}));
  return bank;
}

// Version 15 alone puts the 34992 bytes of extra records (162 × 216) between the tables and the
// bank: 116492 + 34992 = 151484. Each buffer has exactly 12 bytes after the bank offset, and one
// byte fewer is refused.
TEST(SoundDataLayout, SectionOffsetsFollowTheVersion) {
  struct Row {
    uint32_t version;
    size_t tables_end, sample_bank_offset;
  };
  const Row rows[] = {
      {1, 52488, 52488},    {2, 52744, 52744},    {3, 53128, 53128},    {4, 61832, 61832},
      {5, 66057, 66057},    {6, 66313, 66313},    {7, 86793, 86793},    {8, 88329, 88329},
      {9, 88971, 88971},    {10, 106635, 106635}, {11, 107147, 107147}, {12, 108171, 108171},
      {13, 108300, 108300}, {14, 116492, 116492}, {15, 116492, 151484},
  };
  for (const Row& row : rows) {
    Bytes bytes(row.sample_bank_offset + 12);
    // The version is always written with two digits, so 1 becomes "01".
    const std::string header = "SC55MD" + std::string(row.version < 10 ? "0" : "") + std::to_string(row.version);
    std::copy(header.begin(), header.end(), bytes.begin());
    const auto found = SoundData::layout(bytes.data(), bytes.size());
    ASSERT_TRUE(found) << row.version;
    EXPECT_EQ(found->version, row.version);
    EXPECT_EQ(found->tablesEnd, row.tables_end) << row.version;
    EXPECT_EQ(found->sampleBankOffset, row.sample_bank_offset) << row.version;
    EXPECT_FALSE(SoundData::layout(bytes.data(), bytes.size() - 1)) << row.version << ": no room for a bank header";
  }
}

TEST(SoundDataLayout, HeaderDigitsAndLengthAreChecked) {
  struct Case {
    std::string header;
    size_t length;
    bool accepted;
  };
  // 52500 is version 1's tables end (52488) plus the 12 header bytes, the least accepted. Versions
  // 00, 16 and 20 are refused, as are non-digit versions, a lowercase tag and a wrong tag.
  const Case cases[] = {
      {"SC55MD01", 52500, true}, {"SC55MD01", 52499, false}, {"SC55MD09", 100000, true},
      {"SC55MD10", 110000, true}, {"SC55MD00", 100000, false}, {"SC55MD16", 200000, false},
      {"SC55MD20", 200000, false}, {"SC55MD0A", 100000, false}, {"SC55MD1 ", 200000, false},
      {"SC55MX01", 100000, false}, {"sc55MD01", 100000, false},
  };
  for (const Case& c : cases) {
    Bytes bytes(c.length);
    std::copy(c.header.begin(), c.header.end(), bytes.begin());
    EXPECT_EQ(SoundData::layout(bytes.data(), bytes.size()).has_value(), c.accepted) << c.header << " " << c.length;
  }
}

TEST(SoundData, AVersion15ImageDecodesToItsContentAndEncodesBackByteForByte) {
  ASSERT_EQ(image().size(), sc55_roms::kImageSize);
  SoundData data;
  ASSERT_TRUE(data.loadEncoded(image().data(), image().size()));
  const SoundData::Storage& s = data.storage();
  EXPECT_EQ(s.patches.count, 224u);
  ASSERT_TRUE(s.extraPatches);
  EXPECT_EQ(s.extraPatches->count, 162u);
  // Offsets are counted from the start of the record section, not from the image's 8-byte header.
  EXPECT_EQ(s.patches.records[5].sourceOffset, 5 * 216u) << "offsets within the record section";
  EXPECT_EQ(s.velocityCurves, content().velocity_curves);
  EXPECT_TRUE(s.tables == content().tables);
  EXPECT_EQ(s.sampleBank.groups().size(), size_t(sc55_roms::kGroups));
  EXPECT_EQ(s.sampleBank.samples().size(), size_t(sc55_roms::kSamples));

  // The 224 primary records (48384 bytes) start at byte 8 and the extra records start at 116492,
  // so encoding the decoded tables with these spans has to rebuild the image exactly.
  const Bytes again = SoundData::encode(&image()[8], 48384, s.velocityCurves, s.sampleBank, s.tables,
                                        &image()[116492], 34992);
  EXPECT_EQ(again, image());
}

TEST(SoundData, SectionsStartAtTheirOffsetsBigEndian) {
  const sc55::OptionalTables& t = content().tables;
  struct Probe {
    const char* what;
    size_t offset;
    uint16_t value;  // the first 16-bit value, or the first byte
    bool word;
  };
  const Probe probes[] = {
      {"envelopeRates", 52488, (*t.envelopeRates)[0], true},
      {"envelopeLevelTables", 52744, (*t.envelopeLevelTables).levelMap[0], false},
      {"envelopeKeyTables", 53128, (*t.envelopeKeyTables).wordTable[0], true},
      {"envelopeKeyLevelTables", 61832, (*t.envelopeKeyLevelTables).head[0], false},
      {"voicePitchRates", 66057, (*t.voicePitchRates)[0], true},
      {"partPitchTables table 1", 66313 + 512, (*t.partPitchTables)[1][0], true},
      {"pitchEnvelopeTables", 86793, (*t.pitchEnvelopeTables).depthTables.first[0], true},
      {"secondEnvelopePcmTables", 88329, (*t.secondEnvelopePcmTables).byteTable[0], false},
      {"secondEnvelopePreparationTables", 88971, (*t.secondEnvelopePreparationTables).curves[0][0], true},
      {"modulationSteps", 106635, (*t.modulationSteps)[0], true},
      {"modulationPreparationTables", 107147, (*t.modulationPreparationTables).wordTable[0], true},
      {"spatialCurve", 108171, (*t.spatialCurve)[0], false},
      {"pitchEnvelopeKeyCurves", 108300, (*t.pitchEnvelopeKeyCurves).firstCurves[0][0], false},
  };
  for (const Probe& p : probes) {
    const uint16_t stored = p.word ? byte_order::load_be16(&image()[p.offset]) : image()[p.offset];
    EXPECT_EQ(stored, p.value) << p.what;
  }
  EXPECT_EQ(std::string(image().begin(), image().begin() + 8), "SC55MD15");
  EXPECT_EQ(std::string(image().begin() + 151484, image().begin() + 151492), "SC55SB01");
}

TEST(SoundData, TheReaderRefusesAMalformedImageAndKeepsWhatItHad) {
  // The fixture's groups: a group number that is not among them.
  uint16_t missing_group = 0;
  for (const auto& g : content().bank.groups()) {
    if (g.number == missing_group) ++missing_group;
  }
  Bytes trailing = image();
  trailing.push_back(0);
  Bytes primary_missing = image();
  // Record 3's partial at byte 32 and the last extra record's partial at byte 124 each get a group
  // number the bank lacks.
  byte_order::store_be16(&primary_missing[8 + 216 * 3 + 32 + 2], missing_group);
  Bytes extra_missing = image();
  byte_order::store_be16(&extra_missing[116492 + 216 * 161 + 124 + 2], missing_group);
  Bytes bad_name = image();
  bad_name[8 + 216 * 100] = 0x7F;
  // Version 15 in the header of the data without its extra records.
  sc55_roms::SoundContent without_extras = content();
  without_extras.extra_records.clear();
  // Without extra records this encodes as version 14; only the header digit is rewritten to claim
  // 15.
  Bytes fifteen_without_extras = sc55_roms::encode(without_extras);
  ASSERT_EQ(fifteen_without_extras[7], '4');
  fifteen_without_extras[7] = '5';
  struct Case {
    const char* what;
    const Bytes& bytes;
  };
  const Case cases[] = {
      {"a trailing byte", trailing},
      {"a primary partial names a missing group", primary_missing},
      {"an extra partial names a missing group", extra_missing},
      {"an unprintable name", bad_name},
      {"version 15 without the extra records", fifteen_without_extras},
  };
  for (const Case& c : cases) {
    SoundData data;
    // Each case first loads the good image, so a refused load has to leave that content in place,
    // with its 162 extra records.
    ASSERT_TRUE(data.loadEncoded(image().data(), image().size()));
    EXPECT_FALSE(data.loadEncoded(c.bytes.data(), c.bytes.size())) << c.what;
    ASSERT_TRUE(data.loaded());
    EXPECT_EQ(data.storage().extraPatches->count, 162u) << c.what << ": the old content stays";
  }
  // Version 14 loads with no extra records but still has the key curves.
  Bytes fourteen = sc55_roms::encode(without_extras);
  SoundData data;
  ASSERT_TRUE(data.loadEncoded(fourteen.data(), fourteen.size()));
  EXPECT_FALSE(data.storage().extraPatches);
  EXPECT_TRUE(data.storage().tables.pitchEnvelopeKeyCurves);
}

TEST(SoundData, AnUnusedPartialsGroupIsNeverLookedUp) {
  // Group FFFFh cannot be in a bank; the smallest image names no group.
  const Bytes records = records_without_groups(224);
  const Bytes smallest = SoundData::encode(records.data(), records.size(), {}, silent_bank(), {}, nullptr, 0);
  // With no tables the image is version 1: 52488 bytes plus 74 for the silent bank.
  ASSERT_EQ(smallest.size(), 52562u);
  EXPECT_EQ(std::string(smallest.begin(), smallest.begin() + 8), "SC55MD01");
  SoundData data;
  ASSERT_TRUE(data.loadEncoded(smallest.data(), smallest.size()));
  EXPECT_FALSE(data.storage().tables.envelopeRates);
  EXPECT_FALSE(data.storage().patches.records[0].partials[0].present);

  // 52500 bytes pass the layout but hold no group.
  Bytes no_group = smallest;
  // 52500 leaves only the 12-byte bank header.
  no_group.resize(52500);
  no_group[52488 + 9] = 0;  // G = 0
  EXPECT_TRUE(SoundData::layout(no_group.data(), no_group.size()));
  EXPECT_FALSE(data.loadEncoded(no_group.data(), no_group.size()));
}

TEST(SoundData, EncodeWritesOnlyWhatFormsAVersion) {
  const Bytes records = records_without_groups(224);
  const sc55::SampleBank bank = silent_bank();
  const sc55::OptionalTables& all = content().tables;
  sc55::OptionalTables rates_only;
  rates_only.envelopeRates = all.envelopeRates;
  sc55::OptionalTables gap;
  gap.envelopeLevelTables = all.envelopeLevelTables;
  // Tables have to form an unbroken prefix in version order; a gap, extra records without the key
  // curves, or a span of the wrong size encodes nothing. Each size is the version's tables end
  // plus the silent bank's 74 bytes.
  sc55::OptionalTables all_but_last = all;
  all_but_last.pitchEnvelopeKeyCurves.reset();
  const Bytes extras = records_without_groups(162);
  struct Case {
    const char* what;
    size_t record_length;
    const sc55::OptionalTables& tables;
    size_t extra_length;
    std::string header;  // empty: nothing written
    size_t size;
  };
  const Case cases[] = {
      {"only envelopeRates", 48384, rates_only, 0, "SC55MD02", 52744 + 74},
      {"envelopeLevelTables without envelopeRates", 48384, gap, 0, "", 0},
      {"every table", 48384, all, 0, "SC55MD14", 116492 + 74},
      {"every table and the extra records", 48384, all, 34992, "SC55MD15", 151484 + 74},
      {"extra records without the key curves", 48384, all_but_last, 34992, "", 0},
      {"extra records of the wrong size", 48384, all, 34991, "", 0},
      {"patch records of the wrong size", 48383, all, 0, "", 0},
  };
  for (const Case& c : cases) {
    const Bytes written =
        SoundData::encode(records.data(), c.record_length, {}, bank, c.tables, extras.data(), c.extra_length);
    EXPECT_EQ(written.size(), c.size) << c.what;
    if (!written.empty()) {
      EXPECT_EQ(std::string(written.begin(), written.begin() + 8), c.header) << c.what;
    }
  }
  // A bank with no groups is refused and encodes nothing.
  EXPECT_TRUE(SoundData::encode(records.data(), records.size(), {}, sc55::SampleBank(), {}, nullptr, 0).empty())
      << "a bank without groups";
}

}  // namespace
