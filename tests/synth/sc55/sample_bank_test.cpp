// The sample bank: which sample a group plays for a key, what `load`
// accepts, and the "SC55SB0" image.
#include <gtest/gtest.h>

#include <string>

#include "synth/sc55/sample_bank.h"

namespace {

using sc55::SampleBank;
using Bytes = std::vector<uint8_t>;

// A group whose zones have these upper keys (the rest 7Fh) and play samples
// 100 + zone.
SampleBank::Group group(uint16_t number, std::initializer_list<uint8_t> upper_keys) {
  // Upper keys start at 7Fh for all 16 zones, and the given keys overwrite the first zones. Each
  // zone's sample number is stored as two bytes, high then low. The high byte is 0 and the low
  // byte is 100 + z, so zone z plays sample 100 + z.
  SampleBank::Group g;
  g.number = number;
  g.upperKeys.fill(0x7F);
  std::copy(upper_keys.begin(), upper_keys.end(), g.upperKeys.begin());
  for (int z = 0; z < 16; ++z) {
    g.sampleNumbers[2 * z] = 0;
    g.sampleNumbers[2 * z + 1] = uint8_t(100 + z);
  }
  for (int i = 0; i < 12; ++i) g.groupParameters[i] = uint8_t(i + 1);
  return g;
}

// Descriptor byte i is number + i truncated to a byte, so sample 100's first descriptor byte is
// 100. A nonzero extension widens the sample's image record, as the image test shows.
SampleBank::Sample sample(uint16_t number, uint8_t size_extension = 0, uint8_t address_extension = 0) {
  SampleBank::Sample s;
  s.number = number;
  for (int i = 0; i < 16; ++i) s.descriptor[i] = uint8_t(number + i);
  s.sizeExtension = size_extension;
  s.addressExtension = address_extension;
  return s;
}

std::vector<SampleBank::Sample> samples_100_to_115() {
  std::vector<SampleBank::Sample> samples;
  // The samples are built from 115 down to 100 so the test can check that load sorts them.
  for (uint16_t n = 115; n >= 100; --n) samples.push_back(sample(n));  // any order
  return samples;
}

TEST(SampleBank, SelectTakesTheFirstZoneReachingTheKey) {
  SampleBank bank;
  SampleBank::Group no_sample = group(0x0300, {0x7F});
  // High byte 80h sets bit 15, so zone 0 holds 8005h. select returns that value unchanged and
  // needs no sample numbered 8005h.
  no_sample.sampleNumbers[0] = 0x80;
  no_sample.sampleNumbers[1] = 0x05;
  // Groups are given as 0200h then 0100h, so the check that groups come out sorted means
  // something. In 0100h, zones 0 and 1 both end at 3Bh, so key 3Ch passes both and lands in zone
  // 2, which plays 102.
  ASSERT_TRUE(bank.load({group(0x0200, {}), group(0x0100, {0x3B, 0x3B, 0x7F}), no_sample}, samples_100_to_115()));
  struct Case {
    uint16_t group;
    uint8_t key;
    std::optional<uint16_t> sample;
  };
  const Case cases[] = {
      {0x0200, 0, 100}, {0x0200, 127, 100},  // all 7Fh: zone 0 for every key
      {0x0100, 0x3B, 100},                   // a tie goes to the lower zone
      {0x0100, 0x3C, 102},                   // zone 1 is never reached
      {0x0100, 0x7F, 102},
      {0x0100, 0x80, std::nullopt},          // beyond every zone
      {0x0300, 0x40, 0x8005},                // bit 15 set: the key plays nothing
      {0x0150, 0x40, std::nullopt},          // no such group
      {0x0400, 0x40, std::nullopt},          // past the last group
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bank.select(c.group, c.key), c.sample) << std::hex << c.group << " key " << int(c.key);
  }
  EXPECT_EQ(bank.groups().front().number, 0x0100) << "groups are sorted";
  EXPECT_EQ(bank.samples().front().number, 100) << "samples are sorted";
}

TEST(SampleBank, LoadRefusesAnInconsistentBankAndKeepsTheOldOne) {
  SampleBank bank;
  ASSERT_TRUE(bank.load({group(7, {})}, samples_100_to_115()));
  // Zone 0 plays 99, which is outside 100 to 115.
  SampleBank::Group missing_sample = group(8, {0x7F});
  missing_sample.sampleNumbers[1] = 99;
  SampleBank::Group no_sample_zone = group(9, {0x7F});
  no_sample_zone.sampleNumbers[0] = 0x80;  // 8000h + 100: accepted without a sample
  std::vector<SampleBank::Sample> twice = samples_100_to_115();
  twice.push_back(sample(105));
  std::vector<SampleBank::Sample> numbered_8000 = samples_100_to_115();
  numbered_8000.push_back(sample(0x8000));
  struct Case {
    std::string what;
    std::vector<SampleBank::Group> groups;
    std::vector<SampleBank::Sample> samples;
    bool accepted;
  };
  const Case cases[] = {
      {"no groups", {}, samples_100_to_115(), false},
      {"two groups with one number", {group(1, {}), group(1, {})}, samples_100_to_115(), false},
      {"two samples with one number", {group(1, {})}, twice, false},
      {"a sample numbered 8000h", {group(1, {})}, numbered_8000, false},
      {"group FFFFh", {group(0xFFFF, {})}, samples_100_to_115(), false},
      {"key 7Fh uncovered", {group(1, {0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E,
                                       0x7E, 0x7E, 0x7E, 0x7E})}, samples_100_to_115(), false},
      {"a zone's sample is missing", {missing_sample}, samples_100_to_115(), false},
      {"a zone without a sample needs none", {no_sample_zone}, {}, true},
      {"group FFFEh", {group(0xFFFE, {})}, samples_100_to_115(), true},
  };
  // Each case loads into a copy of the accepted bank. On a refusal the copy must still hold only
  // group 7 and its 16 samples.
  for (const Case& c : cases) {
    SampleBank copy = bank;
    EXPECT_EQ(copy.load(c.groups, c.samples), c.accepted) << c.what;
    if (!c.accepted) {
      EXPECT_EQ(copy.groups().size(), 1u) << c.what;
      EXPECT_EQ(copy.groups()[0].number, 7) << c.what;
      EXPECT_EQ(copy.samples().size(), 16u) << c.what;
    }
  }
}

// Layout traced from the checks: a 12-byte header of 8 magic bytes, a big-endian group count G and
// a sample count S. Each group record is 62 bytes: a 2-byte number, 12 parameters at 14, 16 upper
// keys at 26 and 32 sample-number bytes. Sample records start at 74 as a 2-byte number plus 16
// descriptor bytes, 18 bytes each, so 12 + 62 + 18 * 16 = 362.
TEST(SampleBank, ImageRecordsWidenWhenASampleUsesItsExtensions) {
  SampleBank bank;
  ASSERT_TRUE(bank.load({group(0x1234, {0x3B})}, samples_100_to_115()));
  const Bytes narrow = bank.encode();
  ASSERT_EQ(narrow.size(), 12u + 62 + 18 * 16);
  EXPECT_EQ(std::string(narrow.begin(), narrow.begin() + 8), "SC55SB01");
  EXPECT_EQ(narrow[8], 0x00);
  EXPECT_EQ(narrow[9], 0x01);   // G
  EXPECT_EQ(narrow[11], 0x10);  // S
  EXPECT_EQ(narrow[12], 0x12);  // group number, big-endian
  EXPECT_EQ(narrow[13], 0x34);
  EXPECT_EQ(narrow[14], 1);     // first parameter byte
  EXPECT_EQ(narrow[26], 0x3B);  // first upper key
  EXPECT_EQ(narrow[74], 0);     // first sample, number 100
  EXPECT_EQ(narrow[75], 100);
  EXPECT_EQ(narrow[76], 100);   // its first descriptor byte

  std::vector<SampleBank::Sample> samples = samples_100_to_115();
  // Index 3 of the descending list is sample 112. Giving it address extension 5 switches the
  // version to '2' and widens every sample record to 20 bytes, so 12 + 62 + 320 = 394.
  samples[3] = sample(samples[3].number, 0, 0x05);
  ASSERT_TRUE(bank.load({group(0x1234, {0x3B})}, samples));
  const Bytes wide = bank.encode();
  EXPECT_EQ(wide[7], '2');
  EXPECT_EQ(wide.size(), 12u + 62 + 20 * 16);
  SampleBank back;
  ASSERT_TRUE(back.loadEncoded(wide.data(), wide.size()));
  EXPECT_EQ(back.encode(), wide);
  EXPECT_EQ(back.samples()[12].addressExtension, 0x05);  // number 112 after sorting

  // An empty bank encodes to no bytes.
  EXPECT_TRUE(SampleBank().encode().empty());
}

TEST(SampleBank, LoadEncodedReadsExactlyTheSizeRule) {
  SampleBank bank;
  ASSERT_TRUE(bank.load({group(0x10, {}), group(0x20, {0x10})}, samples_100_to_115()));
  const Bytes image = bank.encode();
  SampleBank back;
  ASSERT_TRUE(back.loadEncoded(image.data(), image.size()));
  EXPECT_EQ(back.encode(), image) << "a version 1 image re-encodes byte for byte";

  // Each variant below breaks one rule: total length must match exactly, G must be nonzero, the
  // version must be known, and the magic must match. The last case cuts the input short of the
  // 12-byte header.
  Bytes longer = image;
  longer.push_back(0);
  Bytes no_groups = image;
  no_groups[9] = 0;
  Bytes bad_version = image;
  bad_version[7] = '3';
  Bytes bad_magic = image;
  bad_magic[0] = 's';
  struct Case {
    const char* what;
    Bytes bytes;
    size_t length;
  };
  const Case cases[] = {
      {"one byte longer", longer, longer.size()},
      {"one byte shorter", image, image.size() - 1},
      {"G = 0", no_groups, no_groups.size()},
      {"version 3", bad_version, bad_version.size()},
      {"not SC55SB0", bad_magic, bad_magic.size()},
      {"shorter than the header", image, 11},
  };
  for (const Case& c : cases) {
    SampleBank target = back;
    EXPECT_FALSE(target.loadEncoded(c.bytes.data(), c.length)) << c.what;
    EXPECT_EQ(target.encode(), image) << c.what << ": the old bank stays";
  }
}

TEST(SampleBank, TheLargestSampleCountIsAccepted) {
  // S = 32768 uses every number below 8000h; S = 32769 is refused.
  for (uint32_t count : {32768u, 32769u}) {
    // Builds a one-group image by hand, with sample records numbered 0 to count - 1. For 32769 the
    // header count bytes are 80h 01h and the last record is numbered 8000h.
    Bytes image(12 + 62 + 18 * size_t(count));
    std::copy_n("SC55SB01", 8, image.begin());
    image[9] = 1;
    image[10] = uint8_t(count >> 8);
    image[11] = uint8_t(count);
    uint8_t* g = &image[12];
    for (int z = 0; z < 16; ++z) g[16 + z] = 0x7F;
    for (uint32_t n = 0; n < count; ++n) {
      image[74 + 18 * n] = uint8_t(n >> 8);
      image[75 + 18 * n] = uint8_t(n);
    }
    SampleBank bank;
    EXPECT_EQ(bank.loadEncoded(image.data(), image.size()), count == 32768) << count;
  }
}

}  // namespace
