// The SoundFont 2 reader: what `open` accepts and the words it refuses a
// file with, and which zone `find` picks and how it adds up the generators.
#include "synth/sc55/soundfont.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/soundfont_builder.h"

namespace {

namespace sf = soundfont_builder;
using sc55::SoundFont;

// Pairs the opened font with the message `open` returned; the tests treat nullptr as success and
// compare any other value by its text.
struct Opened {
  SoundFont font;
  const char* error;
};

// fail_from defaults to UINT64_MAX for reads that never fail; a smaller value is handed to Memory,
// and the "read fails at the pdta list" case uses it to make reading fail from a chosen byte
// offset on.
Opened open_file(sf::File file, uint64_t fail_from = UINT64_MAX) {
  static sf::Memory memory;  // outlives the font's source for the test
  memory = sf::Memory{std::move(file.bytes), fail_from};
  Opened opened;
  opened.error = opened.font.open(memory.source());
  return opened;
}

// The font is bank 0 program 5 with 100 sample values; the expected sample end of 108 is 100 past
// index 8, where the readSamples check below starts reading.
TEST(SoundFontOpen, AGeneratedFileOpensWithItsSamplesAndPresets) {
  const sf::Font font = sf::one_sample_font(0, 5, 100, false);
  const sf::File file = sf::build(font);
  Opened opened = open_file(file);
  ASSERT_EQ(opened.error, nullptr);
  // The offset points past the smpl chunk's 8-byte header (4-byte id, 4-byte size), at the first
  // sample value.
  EXPECT_EQ(opened.font.sampleOffset(), file.at.at("smpl") + 8);
  EXPECT_EQ(opened.font.sampleCount(), font.data.size());
  ASSERT_EQ(opened.font.presets().size(), 1u);
  EXPECT_EQ(opened.font.presets()[0].program, 5);
  ASSERT_EQ(opened.font.samples().size(), 1u);
  EXPECT_EQ(opened.font.samples()[0].end, 108u);

  int16_t read[4];
  ASSERT_TRUE(opened.font.readSamples(8, 4, read));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(read[i], font.data[8 + i]) << i;
  // Starting two values before the end and asking for three runs one value past the chunk, so the
  // whole read returns false rather than a shorter read.
  EXPECT_FALSE(opened.font.readSamples(font.data.size() - 2, 3, read)) << "past the smpl chunk";
}

// An odd-sized chunk before the sample list, written with its pad byte as
// RIFF asks, and without it as some SoundFont writers leave it.
TEST(SoundFontOpen, AnOddSizedChunkIsFollowedWithOrWithoutItsPadByte) {
  const sf::Font font = sf::one_sample_font(0, 5, 100, true);
  const sf::File file = sf::build(font);
  // A LIST chunk whose size field says 5 bytes ('INFO' plus 'x'), 13 bytes in all; the padded
  // variant adds a zero to make 14.
  const std::vector<uint8_t> odd = {'L', 'I', 'S', 'T', 5, 0, 0, 0, 'I', 'N', 'F', 'O', 'x'};
  for (bool padded : {true, false}) {
    sf::File f = file;
    std::vector<uint8_t> chunk = odd;
    if (padded) chunk.push_back(0);
    f.bytes.insert(f.bytes.begin() + 12, chunk.begin(), chunk.end());
    f.put32(4, uint32_t(f.bytes.size() - 8));
    Opened opened = open_file(f);
    ASSERT_EQ(opened.error, nullptr) << (padded ? "padded" : "unpadded");
    // The samples move by exactly the inserted bytes, 13 or 14, which shows the reader found smpl
    // whether or not the pad byte was there.
    EXPECT_EQ(opened.font.sampleOffset(), file.at.at("smpl") + 8 + chunk.size());
    EXPECT_TRUE(opened.font.find(0, 5, 60, 100)) << (padded ? "padded" : "unpadded");
  }
}

// Each case damages its own copy of one good file and expects one exact message, so two faults
// that share words are told apart only by which check fires first.
TEST(SoundFontOpen, EachDamageGivesItsOwnWords) {
  const sf::File good = sf::build(sf::one_sample_font(0, 0, 64, true));
  struct Case {
    const char* what;
    void (*damage)(sf::File&);
    uint64_t fail_from;
    const char* error;
  };
  // Record sizes follow the SoundFont 2 layout: phdr records are 38 bytes, so 2 * 38 - 1 is not a
  // whole number of them; an igen of 4 bytes holds only the terminal record; shdr records are 46
  // bytes, so 46 * 100 claims far more than pdta holds; phdr offset 24 and inst offset 20 are the
  // bag index fields; 67108865 is 2^26 + 1.
  const Case cases[] = {
      {"form RMID", [](sf::File& f) { f.bytes[8] = 'R'; }, UINT64_MAX, "not a SoundFont 2 file"},
      {"RIFX", [](sf::File& f) { f.bytes[3] = 'X'; }, UINT64_MAX, "not a SoundFont 2 file"},
      {"eleven bytes", [](sf::File& f) { f.bytes.resize(11); }, UINT64_MAX, "not a SoundFont 2 file"},
      {"RIFF size 11", [](sf::File& f) { f.put32(4, 11); }, UINT64_MAX, "SoundFont has no sample data"},
      {"no smpl chunk", [](sf::File& f) { f.bytes[f.at["smpl"]] = 'x'; }, UINT64_MAX, "SoundFont has no sample data"},
      {"a later empty smpl chunk wins",
       [](sf::File& f) {
         // The samples become an unknown chunk and an empty smpl follows.
         const uint64_t at = f.at["smpl"];
         // The smpl chunk's size, read little-endian from its three low bytes; the top byte is
         // taken as zero, which holds for this small file.
         const uint32_t size = uint32_t(f.bytes[at + 4] | f.bytes[at + 5] << 8 | f.bytes[at + 6] << 16);
         f.put32(at + 4, size - 8);
         std::memcpy(&f.bytes[at + 8 + size - 8], "smpl\0\0\0\0", 8);
       },
       UINT64_MAX, "SoundFont has no sample data"},
      {"pdta of 67108865 bytes", [](sf::File& f) { f.put32(f.at["pdta"] + 4, 67108865); }, UINT64_MAX,
       "SoundFont preset data too large"},
      {"pdta of 3 bytes", [](sf::File& f) { f.put32(f.at["pdta"] + 4, 3); }, UINT64_MAX,
       "SoundFont preset data too large"},
      {"file cut inside pdta", [](sf::File& f) { f.bytes.resize(f.bytes.size() - 10); }, UINT64_MAX,
       "SoundFont cut short"},
      {"read fails at the pdta list", nullptr, 0, "SoundFont cut short"},
      {"no pdta list", [](sf::File& f) { f.bytes[f.at["pdta"] + 8] = 'x'; }, UINT64_MAX,
       "SoundFont preset data is damaged"},
      {"phdr of 37-byte records", [](sf::File& f) { f.put32(f.at["phdr"] + 4, 2 * 38 - 1); }, UINT64_MAX,
       "SoundFont preset data is damaged"},
      {"no shdr", [](sf::File& f) { f.bytes[f.at["shdr"]] = 'x'; }, UINT64_MAX, "SoundFont preset data is damaged"},
      {"igen with only its terminal record", [](sf::File& f) { f.put32(f.at["igen"] + 4, 4); }, UINT64_MAX,
       "SoundFont preset data is damaged"},
      {"a pbag naming generator 1000", [](sf::File& f) { f.put16(f.record("pbag", 0), 1000); }, UINT64_MAX,
       "SoundFont preset data is damaged"},
      {"an ibag naming generator 1000", [](sf::File& f) { f.put16(f.record("ibag", 0), 1000); }, UINT64_MAX,
       "SoundFont preset data is damaged"},
      {"a preset whose bags end past pbag", [](sf::File& f) { f.put16(f.record("phdr", 1) + 24, 2); }, UINT64_MAX,
       "SoundFont preset data is damaged"},
      {"an instrument bag past ibag", [](sf::File& f) { f.put16(f.record("inst", 0) + 20, 2); }, UINT64_MAX,
       "SoundFont preset data is damaged"},
      {"a sub-chunk running past pdta", [](sf::File& f) { f.put32(f.at["shdr"] + 4, 46 * 100); }, UINT64_MAX,
       "SoundFont preset data is damaged"},
  };
  // A case with no damage function instead makes reads fail from 12 bytes past the start of the
  // pdta LIST, that is after its id, size and 'pdta' type, at the first sub-chunk.
  for (const Case& c : cases) {
    sf::File file = good;
    uint64_t fail_from = c.fail_from;
    if (c.damage) c.damage(file);
    if (!c.damage) fail_from = file.at.at("pdta") + 12;
    Opened opened = open_file(file, fail_from);
    ASSERT_NE(opened.error, nullptr) << c.what;
    EXPECT_STREQ(opened.error, c.error) << c.what;
  }
}

TEST(SoundFontOpen, ChunkSizesNearFourGigabytesDoNotWrap) {
  sf::File file = sf::build(sf::one_sample_font(0, 0, 64, false));
  // An unknown chunk claiming 4 GiB - 1 bytes after the RIFF header, inside
  // a RIFF size that claims the same: the walk must step past the file, not
  // wrap back into it (in 32 bits the next chunk would start at byte 4).
  file.put32(4, 0xFFFFFFFF);
  // Byte 12 is the first letter of the first chunk's id, so that chunk is renamed to one the
  // reader does not know and must skip by its size.
  file.bytes[12] = 'J';
  file.put32(16, 0xFFFFFFF0);
  Opened opened = open_file(file);
  ASSERT_NE(opened.error, nullptr);
  // The skip carries the walk past the end of the file, so it ends without finding smpl; that is
  // why this message comes back rather than a cut-short read.
  EXPECT_STREQ(opened.error, "SoundFont has no sample data");
}

// A font of two samples and presets with global zones, for `find`.
sf::Font search_font() {
  // 4000 values of zero; the samples below lie inside them, and only their positions are checked.
  sf::Font font;
  font.data.assign(4000, 0);
  // Fields in the order find reports them: start, end, loop start, loop end, rate, original key,
  // pitch correction, type; the rom sample's type 0x8001 has the ROM bit 0x8000 set.
  sf::Sample low{100, 1100, 600, 1000, 44100, 48, -5, 1};
  sf::Sample high{2000, 3000, 2100, 2900, 0, 200, 3, 1};
  sf::Sample rom{0, 10, 0, 10, 32000, 60, 0, 0x8001};
  font.samples = {low, high, rom};
  // Instrument 0: a global zone (fine tune 7, scale tuning 50), then keys
  // 0-59 on sample 0 and keys 60-127 on sample 1 (looped, root key 72).
  font.instruments.push_back({{{{52, 7}, {56, 50}},
                               {sf::key_range(0, 59), {48, 100}, sf::sample(0)},
                               {sf::key_range(60, 127), sf::looping(), {58, 72}, {46, 64}, sf::sample(1)}}});
  // Instrument 1: a ROM sample only.
  font.instruments.push_back({{{sf::sample(2)}}});
  // Preset bank 0 program 1: a global zone (coarse tune 1), instrument 1 for
  // velocities 0-63, instrument 0 for the rest.
  font.presets.push_back({1, 0, {{{51, 1}, {48, 20}}, {sf::velocity_range(0, 63), sf::instrument(1)},
                                 {sf::instrument(0)}}});
  // Preset bank 8 program 1: an instrument index past the end.
  font.presets.push_back({1, 8, {{sf::instrument(7)}}});
  return font;
}

TEST(SoundFontFind, ZonesAddUpTheirGenerators) {
  Opened opened = open_file(sf::build(search_font()));
  ASSERT_EQ(opened.error, nullptr);
  const SoundFont& font = opened.font;

  // Key 40, velocity 100 misses the preset zone for velocities 0-63, so instrument 0 answers, and
  // its keys 0-59 zone gives sample 0 with root key 48 from the sample itself.
  const auto low = font.find(0, 1, 40, 100);
  ASSERT_TRUE(low);
  EXPECT_EQ(low->start, 100u);
  EXPECT_EQ(low->end, 1100u);
  EXPECT_FALSE(low->looped);
  EXPECT_EQ(low->rootKey, 48);
  EXPECT_EQ(low->tune, 7 + 100 * 1 + 0 - 5) << "instrument fine + 100 x coarse + preset fine + correction";
  EXPECT_EQ(low->scaleTuning, 50);
  EXPECT_EQ(low->sampleRate, 44100);
  // 120 is the instrument zone's 100 plus the preset global zone's 20: the preset value is added,
  // not substituted.
  EXPECT_EQ(low->attenuation, 120);
  // 0xFF means no fixed key; the high zone below sets 64 through generator 46.
  EXPECT_EQ(low->fixedKey, 0xFF);

  const auto high = font.find(0, 1, 60, 100);
  ASSERT_TRUE(high);
  EXPECT_EQ(high->start, 2000u);
  EXPECT_TRUE(high->looped);
  EXPECT_EQ(high->loopStart, 2100u);
  EXPECT_EQ(high->loopEnd, 2900u);
  EXPECT_EQ(high->rootKey, 72);
  // A stored rate of 0 is reported as 32000.
  EXPECT_EQ(high->sampleRate, 32000) << "a rate of 0";
  EXPECT_EQ(high->fixedKey, 64);
  EXPECT_EQ(high->attenuation, 20);

  // Velocity 30 takes the first preset zone, whose instrument has only a ROM sample; find does not
  // stop there, and the next preset zone, with no velocity limit, reaches instrument 0 and sample
  // 1.
  const auto past_rom = font.find(0, 1, 60, 30);
  ASSERT_TRUE(past_rom) << "a zone that finds only a ROM sample lets the walk go on";
  EXPECT_EQ(past_rom->start, 2000u);
  EXPECT_FALSE(font.find(0, 2, 60, 100)) << "no such program";
  // Bank 8's preset names instrument 7, but the font has two instruments.
  EXPECT_FALSE(font.find(8, 1, 60, 100)) << "instrument index out of range";
}

TEST(SoundFontFind, OffsetsAreSummedBeforeTheRangeTests) {
  struct Case {
    const char* what;
    sf::Zone extra;
    bool found;
    bool looped;
    uint32_t start, end;
  };
  // Coarse offsets (generators 4 and 12) count in units of 32768 values, so one step moves start
  // below 0 or end past 4000; end -1000 makes end equal start. With loop 2100-2900, start +150
  // (2150) passes loop start, loop end +200 (3100) passes end, and loop start +799 (2899) leaves
  // one value, each making the zone unlooped; +798 leaves two and still loops.
  const Case cases[] = {
      {"no offsets", {}, true, true, 2000, 3000},
      {"start moved before 0", {{4, uint16_t(-1)}}, false, false, 0, 0},
      {"end moved past the chunk", {{12, 1}}, false, false, 0, 0},
      {"end before start", {{1, uint16_t(-1000)}}, false, false, 0, 0},
      {"start +50 (fine)", {{0, 50}}, true, true, 2050, 3000},
      {"loop start before start", {{0, 150}}, true, false, 2150, 3000},
      {"loop end past end", {{3, 200}}, true, false, 2000, 3000},
      {"loop of one sample", {{2, 799}}, true, false, 2000, 3000},
      {"loop of two samples", {{2, 798}}, true, true, 2000, 3000},
      {"sample modes 2 (no loop bit)", {{54, 2}}, true, false, 2000, 3000},
  };
  for (const Case& c : cases) {
    sf::Font font = search_font();
    // Zone 2 is instrument 0's keys 60-127 zone, the one key 80 reaches.
    sf::Zone& zone = font.instruments[0].zones[2];
    zone.insert(zone.end() - 1, c.extra.begin(), c.extra.end());  // later generators replace earlier ones
    Opened opened = open_file(sf::build(font));
    ASSERT_EQ(opened.error, nullptr) << c.what;
    const auto found = opened.font.find(0, 1, 80, 100);
    ASSERT_EQ(found.has_value(), c.found) << c.what;
    if (!found) continue;
    EXPECT_EQ(found->looped, c.looped) << c.what;
    EXPECT_EQ(found->start, c.start) << c.what;
    EXPECT_EQ(found->end, c.end) << c.what;
  }
}

TEST(SoundFontFind, RootKeyScaleTuningAndAttenuationStayInRange) {
  struct Case {
    const char* what;
    sf::Zone extra;
    uint8_t root;
    uint16_t scale;
    uint16_t attenuation;
  };
  const Case cases[] = {
      {"root key 128 falls back to the sample's pitch 200, which gives 60", {{58, 128}}, 60, 50, 20},
      {"root key 0", {{58, 0}}, 0, 50, 20},
      {"scale tuning 2000", {{56, 2000}}, 60, 1200, 20},
      {"scale tuning -3", {{56, uint16_t(-3)}}, 60, 0, 20},
      {"attenuation 1500", {{48, 1500}}, 60, 50, 1440},
      {"attenuation -100", {{48, uint16_t(-100)}}, 60, 50, 0},
  };
  for (const Case& c : cases) {
    sf::Font font = search_font();
    sf::Zone& zone = font.instruments[0].zones[2];
    // With its root-key override removed, the zone's root comes only from the inserted generator
    // or the sample.
    zone.erase(zone.begin() + 2);  // root key 72
    zone.insert(zone.begin(), c.extra.begin(), c.extra.end());
    Opened opened = open_file(sf::build(font));
    ASSERT_EQ(opened.error, nullptr) << c.what;
    // Results are clamped after summing: scale tuning to 0..1200, attenuation to 0..1440.
    // Attenuation 1500 plus the preset's 20 clamps to 1440, and -100 plus 20 is -80, clamped to 0;
    // clamping first would give 1460 and 20.
    const auto found = opened.font.find(0, 1, 80, 100);
    ASSERT_TRUE(found) << c.what;
    EXPECT_EQ(found->rootKey, c.root) << c.what;
    EXPECT_EQ(found->scaleTuning, c.scale) << c.what;
    EXPECT_EQ(found->attenuation, c.attenuation) << c.what;
  }
}

}  // namespace
