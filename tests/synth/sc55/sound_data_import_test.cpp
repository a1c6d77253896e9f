// The import of the program-ROM pair into the native sound data: the
// fixture's planted records, groups, samples and tables come back at their
// places, bank reads wrap inside their bank, and every failure has its text.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/byte_order.h"
#include "platform/sha256.h"
#include "support/sc55_roms.h"
#include "synth/sc55/failure.h"
#include "synth/sc55/sound_data_import.h"

namespace {

using Bytes = std::vector<uint8_t>;
using sc55_roms::RomPair;

// The import's failure text, or "" when it succeeds.
std::string import_failure(const RomPair& pair, const sc55::rom::Identity& identity) {
  // Only sc55::Failure is caught, and its text is returned; any other exception escapes the helper
  // and fails the test.
  try {
    sc55::ImportSoundData(pair.rom32, pair.rom256, identity);
    return "";
  } catch (const sc55::Failure& failure) {
    return failure.what();
  }
}

// The pair from seed 1 is built once and shared, so tests that change it work on a copy.
const RomPair& pair() {
  static const RomPair p = sc55_roms::make_rom_pair(1);
  return p;
}

// Writes two lowercase hex digits per byte; the three-byte buffer holds two digits and the
// terminating NUL.
std::string hex(const sha256::Digest& digest) {
  std::string text;
  char two[3];
  for (uint8_t b : digest) {
    std::snprintf(two, sizeof two, "%02x", b);
    text += two;
  }
  return text;
}

// The import has to match the fixture's expected image byte for byte, and its SHA-256 is pinned as
// well.
TEST(Sc55Import, TheFixturePairImportsToItsPlantedContent) {
  const sc55::rom::Identity identity = sc55_roms::identity_of(pair(), {});
  const Bytes image = sc55::ImportSoundData(pair().rom32, pair().rom256, identity);
  ASSERT_EQ(image.size(), 184480u);
  EXPECT_EQ(std::string(image.begin(), image.begin() + 8), "SC55MD15");
  EXPECT_EQ(image, sc55_roms::expected_image(pair()));
  EXPECT_EQ(hex(sha256::digest(image)), "842de38409ebf4b94e6106d9f0b7d489ef8c8a6e6e8d6a6a3c0196848390f0d9");

  sc55::SoundData data;
  ASSERT_TRUE(data.loadEncoded(image.data(), image.size()));
  const sc55::SoundData::Storage& s = data.storage();
  EXPECT_EQ(std::string(image.begin() + 151484, image.begin() + 151492), "SC55SB01") << "18-byte samples";
  // Groups and samples come back in the order they were planted, with every field equal.
  ASSERT_EQ(s.sampleBank.groups().size(), pair().groups.size());
  for (size_t i = 0; i < pair().groups.size(); ++i) {
    const auto& got = s.sampleBank.groups()[i];
    const auto& planted = pair().groups[i];
    EXPECT_EQ(got.number, planted.number);
    EXPECT_EQ(got.groupParameters, planted.groupParameters) << planted.number;
    EXPECT_EQ(got.upperKeys, planted.upperKeys) << planted.number;
    EXPECT_EQ(got.sampleNumbers, planted.sampleNumbers) << planted.number;
  }
  ASSERT_EQ(s.sampleBank.samples().size(), pair().samples.size());
  for (size_t i = 0; i < pair().samples.size(); ++i) {
    EXPECT_EQ(s.sampleBank.samples()[i].number, pair().samples[i].number);
    EXPECT_EQ(s.sampleBank.samples()[i].descriptor, pair().samples[i].descriptor) << pair().samples[i].number;
  }

  const sc55::PartPitchTables& part_pitch = *s.tables.partPitchTables;
  for (uint16_t v : part_pitch[0]) ASSERT_EQ(v, 0) << "table 0 is all zero";
  // Tables 8..39 share their pointers with the pitch-envelope key curves.
  const sc55::PitchEnvelopeKeyCurves& key_curves = *s.tables.pitchEnvelopeKeyCurves;
  // Tables 8 to 23 match the first key curves and tables 24 to 39 match the second; word k of each
  // table is curve bytes 2k and 2k+1 read big-endian.
  for (int i = 0; i < 32; ++i) {
    const sc55::Curve& curve = i < 16 ? key_curves.firstCurves[i] : key_curves.secondCurves[i - 16];
    for (int k = 0; k < 128; ++k) {
      ASSERT_EQ(part_pitch[8 + i][k], curve[2 * k] << 8 | curve[2 * k + 1]) << "table " << 8 + i << " word " << k;
    }
  }
}

// Bank 3 spans 0x30000 to 0x3FFFF, so a read from FFFEh wraps to 0x30000 and not to 0x40000. Curve
// byte 255 lies at FFFEh + 255 = 0x100FD, which wraps to 0x300FD.
TEST(Sc55Import, BankReadsWrapInsideTheirBank) {
  RomPair p = pair();
  // Velocity curve 0 at FFFEh of bank 3; part pitch table 1 at FFFFh.
  byte_order::store_be16(&p.rom32[0x111A], 0xFFFE);
  byte_order::store_be16(&p.rom256[0x3DD34], 0xFFFF);
  // Group 429 lies 52 bytes before the end of bank 2: its last 8 bytes are
  // the first bytes of bank 2, the first extra record's name.
  const uint16_t group = 429;
  ASSERT_EQ(sc55_roms::group_offset(group), 0x2FFCCu);
  // Stores the group number in the group field of record 0's partial at byte 32 in bank 2.
  byte_order::store_be16(&p.rom256[0x20000 + 32 + 2], group);
  // Upper keys are group bytes 12 to 27 and sample numbers start at byte 28, so sample number 23
  // is the bank's last byte, 0x2FFFF, and numbers 24 to 31 wrap to 0x20000.
  std::fill_n(&p.rom256[0x2FFCC + 12], 16, uint8_t(0x7F));   // every key in zone 0
  byte_order::store_be16(&p.rom256[0x2FFCC + 28], 0x8000);  // playing nothing
  // The bank no longer has the fixture's size, so the image is built but
  // would not pass the verification.
  const Bytes image = sc55::sound_data_import_detail::build(p.rom32, p.rom256);
  sc55::SoundData data;
  ASSERT_TRUE(data.loadEncoded(image.data(), image.size()));
  const sc55::SoundData::Storage& s = data.storage();

  EXPECT_EQ(s.velocityCurves[0][0], p.rom256[0x3FFFE]);
  EXPECT_EQ(s.velocityCurves[0][1], p.rom256[0x3FFFF]);
  EXPECT_EQ(s.velocityCurves[0][2], p.rom256[0x30000]);
  EXPECT_EQ(s.velocityCurves[0][255], p.rom256[0x300FD]);
  EXPECT_EQ((*s.tables.partPitchTables)[1][0], p.rom256[0x3FFFF] << 8 | p.rom256[0x30000]);
  EXPECT_EQ((*s.tables.partPitchTables)[1][1], p.rom256[0x30001] << 8 | p.rom256[0x30002]);

  const auto found = std::find_if(s.sampleBank.groups().begin(), s.sampleBank.groups().end(),
                                  [&](const sc55::SampleBank::Group& g) { return g.number == group; });
  ASSERT_NE(found, s.sampleBank.groups().end());
  EXPECT_EQ(found->groupParameters[0], p.rom256[0x2FFCC]);
  EXPECT_EQ(found->sampleNumbers[23], p.rom256[0x2FFFF]);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(found->sampleNumbers[24 + i], p.rom256[0x20000 + i]) << i;
}

// Changing one byte fails the identity check, as does changing the size. Cases marked new_identity
// get fresh digests so that the identity matches, and later checks have to catch them.
TEST(Sc55Import, EveryFailureHasItsText) {
  const sc55::rom::Identity identity = sc55_roms::identity_of(pair(), {});
  constexpr const char* kPair = "Native sound-data import requires the verified SC-55 v1.21 ROM pair";
  struct Case {
    std::string what;
    RomPair pair;
    bool new_identity;  // the changed pair is recognised
    std::string message;
  };
  std::vector<Case> cases;
  cases.push_back({"the fixture pair", pair(), false, ""});
  {
    RomPair p = pair();
    p.rom32.pop_back();
    cases.push_back({"a 32 KiB ROM one byte short", p, false, kPair});
  }
  {
    RomPair p = pair();
    p.rom32[0x4000] ^= 0x20;
    cases.push_back({"a changed byte in the 32 KiB ROM", p, false, kPair});
  }
  {
    RomPair p = pair();
    p.rom256[0x3FFFF] ^= 0x01;
    cases.push_back({"a changed byte in the 256 KiB ROM", p, false, kPair});
  }
  {
    RomPair p = pair();
    p.rom256.push_back(0);
    // Even with a matching digest, a 256 KiB ROM that is one byte long is refused with the pair
    // text.
    cases.push_back({"a 256 KiB ROM one byte long", p, true, kPair});
  }
  {
    // A group that stops at key 7Eh.
    RomPair p = pair();
    std::fill_n(&p.rom256[sc55_roms::group_offset(p.groups[10].number) + 12], 16, uint8_t(0x7E));
    cases.push_back({"an uncovered key", p, true, "Imported group has an uncovered key"});
  }
  {
    // No partial names a group.
    RomPair p = pair();
    // Clears both group fields (at partial offsets 32 and 124) in every 216-byte record: 224
    // records from 0x10000 and 162 from 0x20000.
    for (uint32_t base : {0x10000u, 0x20000u}) {
      for (uint32_t r = 0; r < (base == 0x10000u ? 224u : 162u); ++r) {
        for (uint32_t partial : {32u, 124u}) byte_order::store_be16(&p.rom256[base + 216 * r + partial + 2], 0xFFFF);
      }
    }
    cases.push_back({"no group", p, true, "Invalid sample bank"});
  }
  {
    // Recognised, but its image is not the known one.
    RomPair p = pair();
    // Only the 32 KiB ROM changes, so only its digest is replaced. The identity check passes, and
    // the built image differs from the known one.
    p.rom32[0x6F12] ^= 0x01;
    sc55::rom::Identity other = identity;
    other.dumps[0] = sha256::digest(p.rom32);
    try {
      sc55::ImportSoundData(p.rom32, p.rom256, other);
      ADD_FAILURE() << "a changed envelope rate passed verification";
    } catch (const sc55::Failure& failure) {
      EXPECT_STREQ(failure.what(), "Generated native sound data failed verification");
    }
  }
  for (const Case& c : cases) {
    sc55::rom::Identity used = identity;
    if (c.new_identity) {
      used.dumps[0] = sha256::digest(c.pair.rom32);
      used.dumps[1] = sha256::digest(c.pair.rom256);
    }
    EXPECT_EQ(import_failure(c.pair, used), c.message) << c.what;
  }
  try {
    // 262143 bytes is one short of 256 KiB.
    sc55::sound_data_import_detail::importEnvelopeKeyLevels(pair().rom32, Bytes(262143));
    ADD_FAILURE() << "a short key-level ROM was read";
  } catch (const sc55::Failure& failure) {
    EXPECT_STREQ(failure.what(), "Unexpected key-level ROM size");
  }
}

// Reverb record pointers sit at 0x0078, two bytes apiece, so record 1's pointer is at +2 and
// record 3's at +6.
TEST(Sc55Import, EffectsTablesComeFromTheFirstBank) {
  RomPair p = pair();
  // Reverb record 3 at FFF0h runs on into the next bank: a plain address.
  byte_order::store_be16(&p.rom256[0x0078 + 6], 0xFFF0);
  byte_order::store_be16(&p.rom256[0x0078 + 2], 0x1234);
  sc55::rom::Identity identity{};
  identity.dumps[0] = sha256::digest(p.rom32);
  identity.dumps[1] = sha256::digest(p.rom256);
  const sc55::EffectsTables t = sc55::ImportEffectsTables(p.rom32, p.rom256, identity);
  auto word = [&](uint32_t at) { return uint16_t(p.rom256[at] << 8 | p.rom256[at + 1]); };
  EXPECT_EQ(t.reverbInputLevels[0], word(0x0088));
  EXPECT_EQ(t.reverbInputLevels[7], word(0x0096));
  EXPECT_EQ(t.chorusInputLevels[0], word(0x0098));
  EXPECT_EQ(t.chorusInputLevels[7], word(0x00A6));
  EXPECT_EQ(t.reverbRecords[1][0], word(0x1234));
  EXPECT_EQ(t.reverbRecords[1][25], word(0x1234 + 50));
  // Record 3 starts at FFF0h, so word 8 is read at 0x10000 as a plain address and does not wrap to
  // 0x0000.
  EXPECT_EQ(t.reverbRecords[3][8], word(0x10000));
  // Reverb macros take 8 rows of 6 bytes from 0x0010 to 0x003F, and chorus macros take 8 rows of 7
  // bytes from 0x0040 to 0x0077.
  EXPECT_EQ(t.reverbMacros[0][0], p.rom256[0x0010]);
  EXPECT_EQ(t.reverbMacros[7][5], p.rom256[0x003F]);
  EXPECT_EQ(t.chorusMacros[0][0], p.rom256[0x0040]);
  EXPECT_EQ(t.chorusMacros[7][6], p.rom256[0x0077]);

  // The identity still holds the old digests, so the changed ROM is refused.
  p.rom256[0] ^= 1;
  try {
    sc55::ImportEffectsTables(p.rom32, p.rom256, identity);
    ADD_FAILURE() << "a changed ROM gave effects tables";
  } catch (const sc55::Failure& failure) {
    EXPECT_STREQ(failure.what(), "Effects import requires verified SC-55 v1.21 ROMs");
  }
}

}  // namespace
