// SoundFont waves in place of the ROM's: how a waveform is laid into the
// 1 MiB banks, how a ROM sample is decoded for its loudness, and how the
// substitution chooses presets, rewrites sample groups and reports what it
// could not do.
#include "synth/sc55/soundfont_waves.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "platform/byte_order.h"
#include "support/sc55_roms.h"
#include "support/soundfont_builder.h"
#include "synth/sc55/sound_data.h"

namespace {

namespace sf = soundfont_builder;
using Bytes = std::vector<uint8_t>;
using sc55::soundfont_detail::Banks;

// The waveform a voice hears on its first pass and then around the loop:
// the running sum of the stored differences.
std::vector<int64_t> play(const std::vector<int32_t>& bank, const Banks::Placement& p, size_t passes) {
  // The low 20 bits are the offset inside a 1 MiB bank; the bank itself is chosen by the caller
  // passing banks()[0].
  const uint32_t start = p.address & 0xFFFFF;
  // end is inclusive, and the loop covers loopLengthMinus1 + 1 values ending at end.
  const uint32_t end = start + p.lengthMinus1;
  const uint32_t loop = end - p.loopLengthMinus1;
  std::vector<int64_t> heard;
  int64_t sum = 0;
  // The bank holds differences, so the running sum is the waveform; each loop pass keeps adding
  // onto the sum left at end.
  for (uint32_t k = start; k <= end; ++k) heard.push_back(sum += bank[k]);
  for (size_t pass = 0; pass < passes; ++pass) {
    for (uint32_t k = loop; k <= end; ++k) heard.push_back(sum += bank[k]);
  }
  return heard;
}

// An unlooped waveform of three values gets a 32-step fade and a loop of 4 zeros, so a voice that
// keeps looping hears silence.
TEST(SoundFontBanks, AOneShotWaveformFadesToASilentLoop) {
  Banks banks(sc55::kSoundFontBankLimit);
  const std::vector<int32_t> values = {100, -200, 3200};
  const Banks::Placement p = banks.place(values, 0, false);
  ASSERT_TRUE(p.placed);
  // The first placement in a fresh Banks starts at 0x1000000, offset 0 of the first bank.
  EXPECT_EQ(p.address, 0x1000000u);
  EXPECT_EQ(p.lengthMinus1, 3u + 32 + 4 - 1);
  EXPECT_EQ(p.loopLengthMinus1, 3u) << "the loop is the 4 zeros";
  const std::vector<int64_t> heard = play(banks.banks()[0], p, 2);
  std::vector<int64_t> expected = {100, -200, 3200};
  // The fade starts from the last value, 3200, and drops 100 per step, reaching 0 at step 32; the
  // 4 loop zeros and two more passes of them follow.
  for (int i = 1; i <= 32; ++i) expected.push_back((32 - i) * 3200 / 32);
  expected.resize(expected.size() + 4 + 2 * 4, 0);
  EXPECT_EQ(heard, expected);
}

TEST(SoundFontBanks, TheFirstPassReachesTheLoopStartWithTheLoopEndValue) {
  struct Case {
    const char* what;
    std::vector<int32_t> values;
    uint32_t loop;
  };
  std::vector<int32_t> ramp(300);
  for (int i = 0; i < 300; ++i) ramp[size_t(i)] = 7 * i - 900;
  const Case cases[] = {
      {"loop of 200 after 100 values", ramp, 100},
      {"loop after 5 values (ramp over 5)", {1, 2, 3, 4, 5, 60, 70, 80, -1000}, 5},
      {"loop from the start: the last value goes in front", {10, 20, 30, 40}, 0},
  };
  for (const Case& c : cases) {
    Banks banks(sc55::kSoundFontBankLimit);
    const Banks::Placement p = banks.place(c.values, c.loop, true);
    ASSERT_TRUE(p.placed) << c.what;
    const std::vector<int64_t> heard = play(banks.banks()[0], p, 2);
    // A loop starting at 0 gets one extra value in front, so {10, 20, 30, 40} plays as 40, 10, 20,
    // 30, 40 with the loop from index 1.
    const size_t n = c.values.size() + (c.loop == 0 ? 1 : 0);
    const size_t loop = c.loop == 0 ? 1 : c.loop;
    ASSERT_EQ(p.lengthMinus1 + 1, n) << c.what;
    // Of the lead-in, only the value just before the loop start is checked: it must equal the last
    // value, so the step from loop end back to loop start matches the first pass.
    EXPECT_EQ(heard[loop - 1], c.values.back()) << c.what << ": the value before the loop start";
    // From the loop start on, the waveform itself, then the loop again.
    for (size_t k = loop; k < n; ++k) EXPECT_EQ(heard[k], c.values[k - (n - c.values.size())]) << c.what << " " << k;
    for (size_t k = 0; k < n - loop; ++k) {
      // heard[n + k] is the second pass through the loop; it matches the first pass value for
      // value, which shows the stored differences carry the loop end into the loop start.
      EXPECT_EQ(heard[n + k], heard[loop + k]) << c.what << ": the loop repeats at " << k;
    }
  }
}

TEST(SoundFontBanks, WaveformsFillBanksInOrderAndNoBankPastTheLimitOpens) {
  Banks banks(sc55::kSoundFontBankLimit);
  // 524289 values are one more than half of 1048576, so each waveform needs a bank of its own.
  const std::vector<int32_t> half(524289, 1);  // two do not fit one bank
  for (uint32_t i = 0; i < 32; ++i) {
    const Banks::Placement p = banks.place(half, 1, true);
    ASSERT_TRUE(p.placed) << i;
    EXPECT_EQ(p.address, 0x1000000u + 0x100000u * i) << i;
  }
  EXPECT_FALSE(banks.place(half, 1, true).placed) << "a 33rd bank";
  const std::vector<int32_t> small(100, 1);
  // Bank 0 still has 524287 values free, yet the small waveform lands in bank 31: placement fills
  // only the newest bank.
  const Banks::Placement behind = banks.place(small, 1, true);
  EXPECT_TRUE(behind.placed) << "the last bank still has room";
  EXPECT_EQ(behind.address, 0x1000000u + 0x100000u * 31 + 524289);
  EXPECT_EQ(banks.banks().size(), 32u);

  Banks fresh(sc55::kSoundFontBankLimit);
  // An unlooped waveform gains 36 values (32 fade plus 4 zeros), so 1048576 - 36 fills a bank
  // exactly and 1048576 - 35 overflows it by one.
  EXPECT_TRUE(fresh.place(std::vector<int32_t>(1048576 - 36, 0), 0, false).placed);
  EXPECT_FALSE(fresh.place(std::vector<int32_t>(1048576 - 35, 0), 0, false).placed) << "one value too many";
  const Banks::Placement next = fresh.place(small, 1, true);
  // The first bank is full, so the next waveform starts the second bank at 0x1100000.
  EXPECT_EQ(next.address, 0x1100000u);
}

TEST(SoundFontRomSamples, RomSamplesDecodeAsTheChipDoes) {
  const Bytes zero(1u << 20, 0);
  Bytes rom(1u << 20, 0);
  // One exponent byte per 32 ROM samples sits at address >> 5, its low nibble for the first 16 and
  // its high nibble for the next 16.
  rom[0x8000 >> 5] = 0x0A;  // exponent 10 for samples 0x8000-0x800F, 0 for 0x8010-0x801F
  rom[0x8000] = 1;          // 2048 >> 0 -> 1024
  rom[0x8001] = 0x80;       // -262144 >> 0 -> -131072
  rom[0x8010] = 0x80;       // -262144 >> 10 -> -128
  rom[0x8011] = 0x03;       // 6144 >> 10 = 6 -> 3
  sc55::SampleBank::Sample sample;
  byte_order::store_be24(&sample.descriptor[1], 0x208000);  // wave ROM 1 (bits 21-23)
  byte_order::store_be16(&sample.descriptor[6], 0x11);      // end 0x208011
  byte_order::store_be16(&sample.descriptor[8], 1);         // loop start 0x208010
  const sc55::WaveRoms roms = {zero, rom, zero};
  // Values are running sums of the decoded steps, so values[2] through values[15], read from zero
  // bytes, repeat values[1].
  const auto waveform = sc55::soundfont_detail::RomSampleValues(sample, roms);
  ASSERT_TRUE(waveform);
  // 18 values: end 0x208011 minus start 0x208000, plus one.
  ASSERT_EQ(waveform->values.size(), 18u);
  EXPECT_EQ(waveform->values[0], 1024);
  EXPECT_EQ(waveform->values[1], 1024 - 131072);
  EXPECT_EQ(waveform->values[15], 1024 - 131072);
  EXPECT_EQ(waveform->values[16], 1024 - 131072 - 128);
  EXPECT_EQ(waveform->values[17], 1024 - 131072 - 128 + 3);
  // descriptor[8] counts back from the end: 0x208011 - 1 = 0x208010, which is 16 values in.
  EXPECT_EQ(waveform->loopOffset, 16u);

  sc55::SampleBank::Sample elsewhere = sample;
  byte_order::store_be24(&elsewhere.descriptor[1], 0x608000);  // ROM 3 does not exist
  EXPECT_FALSE(sc55::soundfont_detail::RomSampleValues(elsewhere, roms));
  sc55::SampleBank::Sample backwards = sample;
  // 0x208011 - 0x12 is 0x207FFF, one before the start, so the sample is refused.
  byte_order::store_be16(&backwards.descriptor[8], 0x12);  // loop start before the start
  EXPECT_FALSE(sc55::soundfont_detail::RomSampleValues(backwards, roms));
  // ROM 1 of 1000 bytes cannot hold offset 0x8011, so the read is refused rather than going past
  // it.
  const sc55::WaveRoms short_roms = {zero, Bytes(1000, 0), zero};
  EXPECT_FALSE(sc55::soundfont_detail::RomSampleValues(sample, short_roms));
}

// --- The substitution over the fixture's sound data ----------------------

const sc55_roms::DumpSet& dumps() {
  // Built once and shared, so every test below works on the same fixture data.
  static const sc55_roms::DumpSet set = sc55_roms::make_dumps(1);
  return set;
}

const Bytes& image() {
  static const Bytes i = sc55_roms::expected_image(dumps().pair);
  return i;
}

const sc55::SoundData& sound_data() {
  static const sc55::SoundData data = [] {
    sc55::SoundData d;
    d.loadEncoded(image().data(), image().size());
    return d;
  }();
  return data;
}

sc55::WaveRoms wave_roms() { return {dumps().chip_waves[0], dumps().chip_waves[1], dumps().chip_waves[2]}; }

// Tones whose first partial plays a group with a ROM sample at key 63 (the
// middle of one range over every key).
std::vector<uint16_t> playable_tones() {
  std::vector<uint16_t> tones;
  const auto& patches = sound_data().storage().patches;
  const sc55::SampleBank& bank = sound_data().storage().sampleBank;
  for (uint16_t t = 0; t < 224; ++t) {
    const SC55Partial& partial = patches.records[t].partials[0];
    if (!partial.present) continue;
    const auto number = bank.select(partial.groupNumber(), 63);
    if (number && !(*number & 0x8000)) tones.push_back(t);
  }
  return tones;
}

// Every entry starts at the all-ones value, and each test sets only the entries it needs; melodic
// words are indexed bank * 128 + program.
struct Tables {
  std::unique_ptr<sc55::MelodicPresetTable> melodic = std::make_unique<sc55::MelodicPresetTable>();
  std::unique_ptr<sc55::RhythmPresetTable> rhythm = std::make_unique<sc55::RhythmPresetTable>();
  Tables() {
    melodic->words.fill(0xFFFF);
    rhythm->bytes.fill(0xFF);
  }
};

struct Substituted {
  std::optional<sc55::SoundFontWaves> waves;
  const char* error = nullptr;
};

// The SoundFont file of the last substitution, and how much of it the
// substitution itself read.
sf::Memory memory;
// bytes_read right after open, so a test can subtract it and count only what UseSoundFontWaves
// read.
uint64_t read_after_open = 0;

// The font must open cleanly; only then is fail_after_open armed, so a failing read hits the
// substitution and never open.
Substituted substitute(const Bytes& sound, const Tables& tables, const sf::Font& font,
                       uint64_t fail_after_open = UINT64_MAX) {
  memory = sf::Memory{sf::build(font).bytes};
  sc55::SoundFont soundfont;
  EXPECT_EQ(soundfont.open(memory.source()), nullptr);
  if (fail_after_open != UINT64_MAX) memory.fail_from = fail_after_open;
  read_after_open = memory.bytes_read;
  Substituted s;
  s.waves = sc55::UseSoundFontWaves(sound, *tables.melodic, *tables.rhythm, wave_roms(), soundfont, s.error);
  return s;
}

// Decodes the given image anew and returns the group number of one partial of one tone.
uint16_t group_of(const Bytes& sound, uint16_t tone, int partial) {
  sc55::SoundData data;
  EXPECT_TRUE(data.loadEncoded(sound.data(), sound.size()));
  return data.storage().patches.records[tone].partials[size_t(partial)].groupNumber();
}

// New groups made by the substitution are expected to be numbered above this last group's number.
uint16_t largest_group() { return sound_data().storage().sampleBank.groups().back().number; }

// Bank 0 program 5 is the only preset; the bank 8 entry has none of its own and uses it, while
// program 6 finds nothing and stays on ROM samples.
TEST(SoundFontWaves, ABankZeroPresetServesTheVariationBanks) {
  const std::vector<uint16_t> tones = playable_tones();
  ASSERT_GE(tones.size(), 3u);
  Tables tables;
  tables.melodic->words[5] = tones[0];            // bank 0 program 5
  tables.melodic->words[8 * 128 + 5] = tones[1];  // bank 8 program 5: no such preset
  tables.melodic->words[6] = tones[2];            // bank 0 program 6: no preset at all
  const Substituted s = substitute(image(), tables, sf::one_sample_font(0, 5, 2000, true));
  ASSERT_TRUE(s.waves) << s.error;
  EXPECT_EQ(s.waves->tonesReplaced, 2u);
  EXPECT_EQ(s.waves->tonesWithoutZones, 1u);
  EXPECT_EQ(s.waves->tonesNotPlaced, 0u);
  EXPECT_EQ(s.waves->regionsPlaced, 1u) << "one region, placed once for both tones";
  // 2000 values of 2 bytes each, read once although two tones use the region.
  EXPECT_EQ(memory.bytes_read - read_after_open, 2u * 2000) << "the region's samples, read once";
  ASSERT_EQ(s.waves->banks.size(), 1u);

  sc55::SoundData edited;
  ASSERT_TRUE(edited.loadEncoded(s.waves->image.data(), s.waves->image.size()));
  const sc55::SampleBank& bank = edited.storage().sampleBank;
  for (uint16_t tone : {tones[0], tones[1]}) {
    const uint16_t group = edited.storage().patches.records[tone].partials[0].groupNumber();
    EXPECT_GT(group, largest_group()) << "tone " << tone << " plays a new group";
    const auto number = bank.select(group, 60);
    ASSERT_TRUE(number);
    const auto& samples = bank.samples();
    const auto it = std::find_if(samples.begin(), samples.end(),
                                 [&](const sc55::SampleBank::Sample& x) { return x.number == *number; });
    ASSERT_NE(it, samples.end());
    EXPECT_EQ(it->addressExtension, 0x01) << "SoundFont bank 3 lies at 0x1000000";
    EXPECT_EQ(byte_order::load_be24(&it->descriptor[1]), 0u);
    EXPECT_EQ(it->descriptor[10] & 2, 0) << "looped";
    // The one-sample font's root key is 60, and this byte holds 60 for it.
    EXPECT_EQ(it->descriptor[11], 60) << "root key 60 at 32 kHz needs no transposition";
  }
  EXPECT_EQ(group_of(s.waves->image, tones[2], 0), group_of(image(), tones[2], 0)) << "no preset: ROM samples";
  // Everything before the sample bank is the old image but for group numbers.
  const auto layout = sc55::SoundData::layout(image().data(), image().size());
  // The bytes from tablesEnd up to the sample bank are compared unchanged; group numbers lie
  // before tablesEnd.
  EXPECT_TRUE(std::equal(image().begin() + std::ptrdiff_t(layout->tablesEnd), image().begin() +
                         std::ptrdiff_t(layout->sampleBankOffset), s.waves->image.begin() +
                         std::ptrdiff_t(layout->tablesEnd)));
}

TEST(SoundFontWaves, TheLevelByteFollowsTheLoudnessRatio) {
  const uint16_t tone = playable_tones()[0];
  Tables tables;
  tables.melodic->words[0] = tone;
  // A square wave at full scale: the peak limit (262136) decides the gain,
  // so the placed loudness is 262136 whatever the ROM sample's.
  sf::Font font = sf::one_sample_font(0, 0, 512, true);
  // The value flips sign every 4 indices between 32767 and -32767 across the 512 values after
  // index 8.
  for (size_t i = 8; i < 8 + 512; ++i) font.data[i] = (i / 4) % 2 ? 32767 : -32767;
  const Substituted s = substitute(image(), tables, font);
  ASSERT_TRUE(s.waves) << s.error;

  // The ROM sample the new one stands for, and its loudness, worked out here.
  const sc55::SampleBank& old_bank = sound_data().storage().sampleBank;
  const uint16_t group = sound_data().storage().patches.records[tone].partials[0].groupNumber();
  const uint16_t rom_number = *old_bank.select(group, 63);
  const sc55::SampleBank::Sample& rom = *std::find_if(
      old_bank.samples().begin(), old_bank.samples().end(),
      [&](const sc55::SampleBank::Sample& x) { return x.number == rom_number; });
  const auto waveform = sc55::soundfont_detail::RomSampleValues(rom, wave_roms());
  ASSERT_TRUE(waveform);
  const bool one_shot = rom.descriptor[10] & 2;
  const size_t n = waveform->values.size();
  const size_t taken = one_shot ? std::min<size_t>(n, 4096) : 4096;
  double sum = 0;
  for (size_t i = 0, at = 0; i < taken; ++i, at = at + 1 < n ? at + 1 : waveform->loopOffset) {
    sum += double(waveform->values[at]) * double(waveform->values[at]);
  }
  const double rom_loudness = std::sqrt(sum / double(taken));
  ASSERT_GT(rom_loudness, 262136.0) << "the fixture's ROM waves are loud enough for the peak limit to act";
  const auto& levels = *sound_data().storage().tables.envelopeLevelTables;
  // Natural-log loudness change per level step, taken across the 64 steps from curve entry 191 to
  // 255.
  const double per_step = (std::log(double(levels.levelCurve[255])) - std::log(double(levels.levelCurve[191]))) / 64;
  // Starts from the ROM sample's own level and moves by the steps needed to scale its loudness to
  // 262136.
  const double target = levels.levelMap[rom.descriptor[0] & 0x7F] + std::log(262136.0 / rom_loudness) / per_step;
  // Picks the level whose map value is closest to the target; starting from the ROM level and
  // using a strict comparison decides ties.
  int expected = rom.descriptor[0] & 0x7F;
  for (int i = 1; i < 128; ++i) {
    if (std::fabs(levels.levelMap[size_t(i)] - target) < std::fabs(levels.levelMap[size_t(expected)] - target)) {
      expected = i;
    }
  }

  sc55::SoundData edited;
  ASSERT_TRUE(edited.loadEncoded(s.waves->image.data(), s.waves->image.size()));
  const uint16_t new_group = edited.storage().patches.records[tone].partials[0].groupNumber();
  const uint16_t number = *edited.storage().sampleBank.select(new_group, 63);
  const auto& samples = edited.storage().sampleBank.samples();
  const auto it = std::find_if(samples.begin(), samples.end(),
                               [&](const sc55::SampleBank::Sample& x) { return x.number == number; });
  EXPECT_EQ(it->descriptor[0], expected);
  // Apart from its two low bits, byte 10 is copied from the ROM sample; bit 1 is tested as the
  // one-shot bit elsewhere.
  EXPECT_EQ(it->descriptor[10] & 0xFC, rom.descriptor[10] & 0xFC);
}

// The fixture's content with one sample or group renumbered.
Bytes renumbered(bool sample, uint16_t to) {
  sc55_roms::SoundContent c = sc55_roms::expected_content(dumps().pair);
  std::vector<sc55::SampleBank::Group> groups = c.bank.groups();
  std::vector<sc55::SampleBank::Sample> samples = c.bank.samples();
  if (sample) {
    const uint16_t from = samples.back().number;
    samples.back().number = to;
    for (auto& g : groups) {
      for (int z = 0; z < 16; ++z) {
        // Each group holds 16 big-endian sample numbers; every one equal to the old number is
        // rewritten so the bank still loads.
        if (g.sampleNumber(z) == from) byte_order::store_be16(&g.sampleNumbers[2 * size_t(z)], to);
      }
    }
  } else {
    const uint16_t from = groups.back().number;
    groups.back().number = to;
    for (Bytes* records : {&c.primary_records, &c.extra_records}) {
      // Records are 216 bytes; 16-bit values at offsets 34 and 126 that equal the old group number
      // are rewritten.
      for (size_t r = 0; r < records->size(); r += 216) {
        for (size_t at : {r + 34, r + 126}) {
          if (byte_order::load_be16(&(*records)[at]) == from) byte_order::store_be16(&(*records)[at], to);
        }
      }
    }
  }
  EXPECT_TRUE(c.bank.load(groups, samples));
  return sc55_roms::encode(c);
}

TEST(SoundFontWaves, EachFailureHasItsOwnWords) {
  const std::vector<uint16_t> tones = playable_tones();
  Tables tables;
  tables.melodic->words[0] = tones[0];
  Bytes cut = image();
  cut.resize(cut.size() - 1);
  const sf::Font font = sf::one_sample_font(0, 0, 300, false);
  const uint64_t samples_at = sf::build(font).at.at("smpl") + 8;
  struct Case {
    const char* what;
    Bytes sound;
    sf::Font font;
    uint64_t fail_from;
    const char* error;
  };
  const Case cases[] = {
      {"image one byte short", cut, font, UINT64_MAX, "SC-55 sound data unreadable"},
      {"no preset for the tone", image(), sf::one_sample_font(3, 100, 300, false), UINT64_MAX,
       "SoundFont has no GS presets"},
      {"sample read fails", image(), font, samples_at + 100, "SoundFont sample data could not be read"},
      {"sample numbers up to 32767", renumbered(true, 32767), font, UINT64_MAX, "too many SoundFont samples"},
      {"group numbers up to 65533", renumbered(false, 65533), font, UINT64_MAX, "too many SoundFont groups"},
  };
  for (const Case& c : cases) {
    const Substituted s = substitute(c.sound, tables, c.font, c.fail_from);
    EXPECT_FALSE(s.waves) << c.what;
    ASSERT_NE(s.error, nullptr) << c.what;
    EXPECT_STREQ(s.error, c.error) << c.what;
  }
}

TEST(SoundFontWaves, ZonesTheEngineCannotPitchLeaveTheToneOnRomSamples) {
  const std::vector<uint16_t> tones = playable_tones();
  Tables tables;
  tables.melodic->words[0] = tones[0];
  struct Case {
    const char* what;
    uint32_t rate;
    uint8_t pitch;
  };
  // 65536000 is 32000 x 2048, eleven octaves above 32 kHz; none of these zones can be pitched, so
  // no tone is replaced and the message is the one for having no usable presets.
  const Case cases[] = {
      {"a rate past 2^31", 3000000000u, 60},
      {"a rate of 1 Hz", 1, 60},
      {"eleven octaves above 32 kHz", 65536000, 60},
  };
  for (const Case& c : cases) {
    sf::Font font = sf::one_sample_font(0, 0, 300, false);
    font.samples[0].rate = c.rate;
    font.samples[0].pitch = c.pitch;
    const Substituted s = substitute(image(), tables, font);
    EXPECT_FALSE(s.waves) << c.what;
    EXPECT_STREQ(s.error, "SoundFont has no GS presets") << c.what;
  }
}

TEST(SoundFontWaves, ARegionTooLongForABankIsNeitherPlacedNorRead) {
  Tables tables;
  tables.melodic->words[0] = playable_tones()[0];
  // With its fade and silent loop, one value more than a bank holds.
  const Substituted s = substitute(image(), tables, sf::one_sample_font(0, 0, 1048576 - 35, false));
  EXPECT_FALSE(s.waves);
  EXPECT_STREQ(s.error, "SoundFont has no GS presets");
  // No bytes were read after open, so the length is checked before any sample data is fetched.
  EXPECT_EQ(memory.bytes_read, read_after_open);
}

TEST(SoundFontWaves, RhythmTonesPlayTheirKeysZone) {
  const std::vector<uint16_t> tones = playable_tones();
  Tables tables;
  // Each drum set has 128 big-endian tone words at offset 128, 0xFFFF for no tone, and note bytes
  // at 384 + key.
  tables.rhythm->bytes[0] = 0;  // program 0 plays drum set 0
  uint8_t* set = &tables.rhythm->bytes[128];
  for (int key = 0; key < 128; ++key) byte_order::store_be16(set + 2 * key, 0xFFFF);
  byte_order::store_be16(set + 2 * 36, tones[0]);
  set[384 + 36] = 63;  // the note byte plays the tone at key 63
  // A drum kit only in program 0 of bank 128, a zone on key 36 alone.
  sf::Font font = sf::one_sample_font(128, 0, 300, false);
  // The first generator of instrument 0's only zone becomes a key range of 36 alone, the key the
  // drum set uses.
  font.instruments[0].zones[0][0] = sf::key_range(36, 36);
  const Substituted s = substitute(image(), tables, font);
  ASSERT_TRUE(s.waves) << s.error;
  EXPECT_EQ(s.waves->tonesReplaced, 1u);
  sc55::SoundData edited;
  ASSERT_TRUE(edited.loadEncoded(s.waves->image.data(), s.waves->image.size()));
  const uint16_t group = edited.storage().patches.records[tones[0]].partials[0].groupNumber();
  const uint16_t at0 = *edited.storage().sampleBank.select(group, 0);
  EXPECT_EQ(*edited.storage().sampleBank.select(group, 127), at0) << "the key's zone serves every key";
  const auto& samples = edited.storage().sampleBank.samples();
  const auto it = std::find_if(samples.begin(), samples.end(),
                               [&](const sc55::SampleBank::Sample& x) { return x.number == at0; });
  // Root 60 played as note 63: the offset is 63000 - (36 - 60) x 100 x 10.
  const int32_t offset = 63000 + 24000;
  // 63000 + 24000 = 87000, so the byte is (87000 + 128500) / 1000 - 128 = 215 - 128 = 87.
  EXPECT_EQ(it->descriptor[11], (offset + 128500) / 1000 - 128);
  EXPECT_EQ(it->descriptor[10] & 2, 2) << "one-shot";
}

}  // namespace
