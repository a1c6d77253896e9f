// SoundFont banks that other people made, as Debian ships them, through the
// path a user's choice takes: `set_waves` with the file read through its
// source. The two SoundFont 2 banks must load within the limits, find
// zones for presets of their own lists and play them on the fixture engine
// at levels matched to the ROM samples they replace, allocating nothing
// while playing; the SoundFont 3 bank (compressed samples) must be refused
// and leave the ROM's waves playing. A bank that is not installed skips its
// tests with the package to install.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "support/allocation_counter.h"
#include "support/debian_soundfonts.h"
#include "support/sc55_roms.h"
#include "synth/sc55/front_detail.h"
#include "synth/sc55/native_synth.h"
#include "synth/sc55/preset_tables.h"
#include "synth/sc55/soundfont.h"
#include "synth/sc55/soundfont_waves.h"

namespace {

namespace deb = debian_soundfonts;
using Bytes = std::vector<uint8_t>;

// The playable fixture with every wave ROM cell at exponent 2, so the ROM
// samples are about as loud as real recordings scaled up to the engine's
// 24 bits, and the loudness match is seen at work rather than pinned at
// the peak limit.
const sc55_roms::DumpSet& dumps() {
  static const sc55_roms::DumpSet set = [] {
    sc55_roms::DumpSet d = sc55_roms::make_playable_dumps(3);
    std::array<Bytes, 3> dumped;
    for (size_t i = 0; i < 3; ++i) {
      std::fill_n(d.chip_waves[i].begin(), 0x8000, uint8_t(0x22));
      dumped[i] = d.roms.slots[2 + i] = sc55_roms::to_dump_order(d.chip_waves[i]);
    }
    d.identity = sc55_roms::identity_of(d.pair, dumped);
    return d;
  }();
  return set;
}

gs55::Roms copy_of(const gs55::Roms& roms) {
  gs55::Roms copy;
  for (int i = 0; i < gs55::Roms::kSlots; ++i) copy.slots[i] = roms.slots[i];
  return copy;
}

void midi(std::initializer_list<uint8_t> bytes) {
  const std::vector<uint8_t> v(bytes);
  gs55::midi(v.data(), unsigned(v.size()));
}

const sc55::SampleBank::Sample* sample_numbered(const sc55::SampleBank& bank, uint16_t number) {
  const auto& samples = bank.samples();
  const auto it = std::lower_bound(samples.begin(), samples.end(), number,
                                   [](const sc55::SampleBank::Sample& s, uint16_t n) { return s.number < n; });
  return it != samples.end() && it->number == number ? &*it : nullptr;
}

// Root mean square of at most 4096 values: the first ones of a one-shot
// waveform, else read on round the loop.
double rms(const std::vector<int64_t>& values, size_t loop, bool looped) {
  const size_t n = values.size();
  const size_t taken = looped ? 4096 : std::min<size_t>(n, 4096);
  double sum = 0;
  for (size_t i = 0, at = 0; i < taken; ++i, at = at + 1 < n ? at + 1 : loop) {
    sum += double(values[at]) * double(values[at]);
  }
  return std::sqrt(sum / double(taken));
}

// The loudness of a ROM sample, from the waveform the wave ROM decodes to.
double rom_loudness(const sc55::SampleBank::Sample& sample) {
  const sc55::WaveRoms roms = {dumps().chip_waves[0], dumps().chip_waves[1], dumps().chip_waves[2]};
  const auto waveform = sc55::soundfont_detail::RomSampleValues(sample, roms);
  if (!waveform) return 0;
  const std::vector<int64_t> values(waveform->values.begin(), waveform->values.end());
  return rms(values, waveform->loopOffset, !(sample.descriptor[10] & 2));
}

// The loudness of a placed SoundFont sample, read back from the engine's
// wave bank: the running sums of its differences (a one-shot sample without
// the fade and silent loop the placing added).
double placed_loudness(const sc55::SampleBank::Sample& sample, const sc55::ToneGenerator& chip) {
  const uint32_t address = uint32_t(sample.addressExtension) << 24 | byte_order::load_be24(&sample.descriptor[1]);
  const size_t bank = 3 + ((address - 0x1000000u) >> 20);
  if (address < 0x1000000u || bank >= chip.waves.size()) return -1;
  const uint32_t length = (byte_order::load_be16(&sample.descriptor[6]) | (sample.sizeExtension & 15u) << 16) + 1;
  const uint32_t loop_length = (byte_order::load_be16(&sample.descriptor[8]) | (sample.sizeExtension >> 4) << 16) + 1;
  const bool looped = !(sample.descriptor[10] & 2);
  std::vector<int64_t> values;
  int64_t sum = 0;
  for (uint32_t k = 0; k < length; ++k) values.push_back(sum += chip.waves[bank][(address & 0xFFFFF) + k]);
  if (!looped) values.resize(values.size() - 36);
  return rms(values, length - loop_length, looped);
}

// The level byte the loudness match gives: the level whose attenuation is
// nearest to the ROM sample's moved by the loudness ratio, in steps of the
// level curve's top quarter.
int matched_level(const sc55::EnvelopeLevelTables& t, int rom_level, double placed, double rom) {
  const double per_step = (std::log(double(t.levelCurve[255])) - std::log(double(t.levelCurve[191]))) / 64;
  const double target = t.levelMap[size_t(rom_level)] + (placed > 0 ? std::log(placed / rom) / per_step : 0);
  int best = rom_level;
  for (int i = 1; i < 128; ++i) {
    if (std::fabs(t.levelMap[size_t(i)] - target) < std::fabs(t.levelMap[size_t(best)] - target)) best = i;
  }
  return best;
}

struct Sf2Bank {
  deb::Bank bank;
  size_t presets;  // in the file's preset list, without its closing record
  size_t samples;
};

std::string bank_name(const ::testing::TestParamInfo<Sf2Bank>& info) { return info.param.bank.name; }

class DebianSoundFont2Test : public ::testing::TestWithParam<Sf2Bank> {
 protected:
  void SetUp() override {
    const std::string why = deb::missing(GetParam().bank);
    if (!why.empty()) GTEST_SKIP() << why;
    gs55::Roms roms = copy_of(dumps().roms);
    const char* error = "";
    ASSERT_TRUE(gs55::detail::create(std::move(roms), error, nullptr, dumps().identity)) << error;
  }
  void TearDown() override { gs55::detail::forget_everything(); }
};

TEST_P(DebianSoundFont2Test, LoadsThroughSetWavesWithinTheLimits) {
  const Sf2Bank& p = GetParam();
  deb::File file(p.bank.path);
  ASSERT_TRUE(file.isOpen());
  const gs55::WaveSource waves{&file, &deb::File::read};
  const char* error = "";
  ASSERT_TRUE(gs55::set_waves(&waves, error)) << error;
  ASSERT_EQ(gs55::wave_error(), nullptr) << gs55::wave_error();
  const gs55::WaveInfo info = gs55::wave_info();
  EXPECT_EQ(info.soundfont_waves, 1);
  // A General MIDI bank replaces every melodic tone of bank 0 and the drum
  // tones; no tone is left for want of room.
  EXPECT_GE(info.counts[0], 127u) << "tones given SoundFont samples";
  EXPECT_EQ(info.counts[2], 0u) << "tones without room";
  EXPECT_LE(info.counts[0] + info.counts[1] + info.counts[2], 386u) << "each tone counted once";
  EXPECT_GT(info.counts[3], 0u) << "regions placed";
  // Only placed regions are read, each once: never more than the file.
  EXPECT_LE(file.bytesRead(), file.size());

  // The reader's view of the file and the substitution's banks.
  deb::File again(p.bank.path);
  sc55::SoundFont font;
  ASSERT_EQ(font.open({&again, &deb::File::read}), nullptr);
  EXPECT_EQ(font.presets().size(), p.presets);
  EXPECT_EQ(font.samples().size(), p.samples);
  const Bytes image = sc55_roms::expected_image(dumps().pair);
  const auto melodic = std::make_unique<sc55::MelodicPresetTable>(sc55::copyMelodicPresets(dumps().pair.rom256));
  const auto rhythm = std::make_unique<sc55::RhythmPresetTable>(sc55::copyRhythmPresets(dumps().pair.rom256));
  const sc55::WaveRoms roms = {dumps().chip_waves[0], dumps().chip_waves[1], dumps().chip_waves[2]};
  const char* substitution_error = nullptr;
  const auto substituted = sc55::UseSoundFontWaves(image, *melodic, *rhythm, roms, font, substitution_error);
  ASSERT_TRUE(substituted) << substitution_error;
  EXPECT_EQ(substituted->tonesReplaced, info.counts[0]);
  EXPECT_EQ(substituted->regionsPlaced, info.counts[3]);
  EXPECT_GE(substituted->banks.size(), 1u);
  EXPECT_LE(substituted->banks.size(), sc55::kSoundFontBankLimit);
  for (const auto& bank : substituted->banks) EXPECT_LE(bank.size(), 1048576u);
  EXPECT_EQ(gs55::detail::engine()->toneGenerator().waves.size(), 3 + substituted->banks.size());
}

// Presets of both files' lists: melodic ones on channels 1-7 (bank 0
// program p is tone p in the fixture) and keys of the Standard kit on the
// rhythm part (drum set 0, whose keys are the first users of their tones).
struct Note {
  uint16_t bank;
  uint8_t program;
  uint8_t key;
  uint8_t velocity;
};
constexpr Note kNotes[] = {
    {0, 0, 60, 100},  {0, 24, 52, 90},  {0, 40, 67, 110}, {0, 56, 72, 127}, {0, 73, 79, 64},
    {0, 33, 40, 100}, {0, 19, 48, 80},  {128, 0, 36, 100}, {128, 0, 38, 80}, {128, 0, 42, 127},
};

TEST_P(DebianSoundFont2Test, PresetsOfItsOwnListFindZonesAndSoundAtMatchedLevels) {
  const Sf2Bank& p = GetParam();
  deb::File file(p.bank.path);
  ASSERT_TRUE(file.isOpen());
  sc55::SoundFont font;
  ASSERT_EQ(font.open({&file, &deb::File::read}), nullptr);
  for (const Note& n : kNotes) {
    const bool listed = std::any_of(font.presets().begin(), font.presets().end(), [&](const auto& preset) {
      return preset.bank == n.bank && preset.program == n.program;
    });
    EXPECT_TRUE(listed) << n.bank << ":" << int(n.program) << " is not in the file's preset list";
    const auto zone = font.find(n.bank, n.program, n.key, n.velocity);
    ASSERT_TRUE(zone) << n.bank << ":" << int(n.program) << " key " << int(n.key);
    EXPECT_LT(zone->start, zone->end);
    EXPECT_LE(zone->end, font.sampleCount());
  }

  const gs55::WaveSource waves{&file, &deb::File::read};
  const char* error = "";
  ASSERT_TRUE(gs55::set_waves(&waves, error)) << error;
  ASSERT_EQ(gs55::wave_error(), nullptr) << gs55::wave_error();
  sc55::NativeSynth& synth = *gs55::detail::engine();
  const sc55::NativeVoiceEngine& engine = synth.player().voiceEngine;
  const sc55::ToneGenerator& chip = synth.toneGenerator();
  const sc55::SoundData& edited = synth.player().soundData;
  const auto rom_data = sc55_roms::sound_data(dumps().pair);
  const sc55::EnvelopeLevelTables& levels = *rom_data->storage().tables.envelopeLevelTables;

  std::vector<int16_t> out(2 * 4800);
  uint64_t allocations = 0;
  auto play = [&](std::initializer_list<uint8_t> bytes) {
    const std::vector<uint8_t> v(bytes);
    allocation_counter::Scope scope;
    gs55::midi(v.data(), unsigned(v.size()));
    gs55::render(out.data(), 4800);
    allocations += scope.allocations();
  };
  play({0xB9, 91, 0, 0xB9, 93, 0});
  int channel = 0;
  for (const Note& n : kNotes) {
    SCOPED_TRACE(::testing::Message() << n.bank << ":" << int(n.program) << " key " << int(n.key));
    std::set<uint32_t> before;
    for (uint32_t v = 0; v < 24; ++v)
      if (engine.runtime.records[v].live) before.insert(v);
    const uint8_t c = n.bank == 128 ? 9 : uint8_t(channel++);
    play({uint8_t(0xC0 | c), n.program, uint8_t(0xB0 | c), 91, 0, uint8_t(0xB0 | c), 93, 0});
    play({uint8_t(0x90 | c), n.key, n.velocity});
    int64_t heard = 0;
    for (int16_t s : out) heard += std::abs(int32_t(s));
    EXPECT_GT(heard, 0) << "the note sounds";
    ASSERT_FALSE(synth.halted());

    // Each new voice reads its placed sample, at the level the loudness
    // match gives against the ROM sample its range stands for.
    int checked = 0;
    for (uint32_t v = 0; v < 24; ++v) {
      if (before.count(v) || !engine.runtime.records[v].live) continue;
      const sc55::VoiceInstallationInput& in = engine.installations.entries[v].input;
      ASSERT_GE(in.sample, 0);
      const bool from_soundfont = std::any_of(chip.waves.begin() + 3, chip.waves.end(), [&](const auto& bank) {
        return chip.voices[v].samples == bank.data();
      });
      EXPECT_TRUE(from_soundfont) << "voice " << v << " reads a ROM bank";
      const sc55::SampleBank::Sample* played = sample_numbered(edited.storage().sampleBank, uint16_t(in.sample));
      ASSERT_NE(played, nullptr);
      // The range of the new group that plays the sample, and the ROM
      // sample of the old group at its representative key.
      const size_t partial = in.partialIndex;
      const uint16_t new_group = edited.storage().patches.records[in.tone].partials[partial].groupNumber();
      const uint16_t old_group = rom_data->storage().patches.records[in.tone].partials[partial].groupNumber();
      const auto& groups = edited.storage().sampleBank.groups();
      const auto group =
          std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.number == new_group; });
      ASSERT_NE(group, groups.end());
      int first = 0, zone = 0;
      while (zone < 16 && group->sampleNumber(zone) != uint16_t(in.sample)) {
        first = group->upperKeys[size_t(zone++)] + 1;
      }
      ASSERT_LT(zone, 16);
      const int last = group->upperKeys[size_t(zone)];
      // A drum tone's note byte; a melodic range's middle key, then its
      // first and last keys and key 60, then the group's first sample.
      const sc55::SampleBank& rom_bank = rom_data->storage().sampleBank;
      const sc55::SampleBank::Sample* rom = nullptr;
      std::vector<int> keys = {n.key};
      if (n.bank != 128) keys = {(first + last) / 2, first, last, 60};
      for (int key : keys) {
        const auto number = rom_bank.select(old_group, uint8_t(key));
        if (!rom && number && !(*number & 0x8000)) rom = sample_numbered(rom_bank, *number);
      }
      const auto old = std::find_if(rom_bank.groups().begin(), rom_bank.groups().end(),
                                    [&](const auto& g) { return g.number == old_group; });
      for (int z = 0; z < 16 && !rom && n.bank != 128; ++z) {
        const uint16_t number = old->sampleNumber(z);
        if (!(number & 0x8000)) rom = sample_numbered(rom_bank, number);
      }
      ASSERT_NE(rom, nullptr);
      const double rom_level = rom_loudness(*rom);
      const double placed = placed_loudness(*played, chip);
      ASSERT_GT(rom_level, 0);
      ASSERT_GT(placed, 0);
      // Read back after placing, the values before a loop start carry the
      // ramp into the loop: a level step either way is still the match.
      EXPECT_NEAR(played->descriptor[0], matched_level(levels, rom->descriptor[0] & 0x7F, placed, rom_level), 1)
          << "voice " << v << " placed " << placed << " against " << rom_level;
      ++checked;
    }
    EXPECT_GT(checked, 0) << "the note started voices";
  }
  EXPECT_EQ(allocations, 0u) << "MIDI and rendering allocate nothing on SoundFont waves";
}

INSTANTIATE_TEST_SUITE_P(Banks, DebianSoundFont2Test,
                         ::testing::Values(Sf2Bank{deb::kTimGM6mb, 136, 520}, Sf2Bank{deb::kCsoundGMBank, 329, 488}),
                         bank_name);

// A file in memory, cut after `size` bytes and with one byte changed.
struct Damaged {
  const Bytes* bytes;
  uint64_t size;
  uint64_t flip_at = UINT64_MAX;
  uint8_t flip_mask = 0;

  static bool read(void* user, uint64_t offset, void* destination, size_t length) {
    const Damaged& d = *static_cast<const Damaged*>(user);
    if (offset > d.size || length > d.size - offset) return false;
    std::memcpy(destination, d.bytes->data() + offset, length);
    if (d.flip_at >= offset && d.flip_at - offset < length) {
      static_cast<uint8_t*>(destination)[d.flip_at - offset] ^= d.flip_mask;
    }
    return true;
  }
};

// Damaged copies of each bank through the whole load: the engine comes up
// either on the SoundFont's waves or on the ROM's with one of the Part's
// words for the SoundFont. (Many more cuts and flips of the reader alone
// run under the sanitizers in sc55_debian_soundfonts_soak.)
TEST(DebianSoundFontDamage, CutAndFlippedBanksEndOnSoundFontWavesOrOnRomWavesWithTheReason) {
  static const char* const kFallbacks[] = {
      "not a SoundFont 2 file", "SoundFont cut short", "SoundFont has no sample data",
      "SoundFont preset data too large", "SoundFont preset data is damaged", "SC-55 sound data unreadable",
      "too many SoundFont samples", "too many SoundFont groups", "SoundFont sample data could not be read",
      "SoundFont has no GS presets", "SoundFont waveforms do not fit"};
  gs55::Roms roms = copy_of(dumps().roms);
  const char* error = "";
  ASSERT_TRUE(gs55::detail::create(std::move(roms), error, nullptr, dumps().identity)) << error;
  std::mt19937_64 random(67);
  int tried = 0;
  for (const deb::Bank& bank : deb::kBanks) {
    if (!deb::missing(bank).empty()) continue;
    ++tried;
    deb::File file(bank.path);
    Bytes bytes(file.size());
    ASSERT_TRUE(deb::File::read(&file, 0, bytes.data(), bytes.size()));
    sc55::SoundFont font;
    Damaged whole{&bytes, bytes.size()};
    ASSERT_EQ(font.open({&whole, &Damaged::read}), nullptr);
    // Flips land among the headers and preset tables, around the samples.
    const uint64_t samples_from = font.sampleOffset();
    const uint64_t samples_to = samples_from + 2 * uint64_t(font.sampleCount());
    std::vector<Damaged> variants;
    for (int i = 0; i < 2; ++i) variants.push_back({&bytes, random() % bytes.size()});
    for (int i = 0; i < 3; ++i) {
      uint64_t at = random() % (bytes.size() - (samples_to - samples_from));
      if (at >= samples_from) at += samples_to - samples_from;
      variants.push_back({&bytes, bytes.size(), at, uint8_t(1 + random() % 255)});
    }
    for (Damaged& d : variants) {
      SCOPED_TRACE(::testing::Message() << bank.name << " cut at " << d.size << ", flip at " << d.flip_at);
      const gs55::WaveSource waves{&d, &Damaged::read};
      ASSERT_TRUE(gs55::set_waves(&waves, error)) << error;
      EXPECT_TRUE(gs55::ready());
      const char* reason = gs55::wave_error();
      if (gs55::wave_info().soundfont_waves == 1) {
        EXPECT_EQ(reason, nullptr);
      } else {
        ASSERT_NE(reason, nullptr) << "ROM waves without a reason";
        EXPECT_TRUE(std::any_of(std::begin(kFallbacks), std::end(kFallbacks),
                                [&](const char* text) { return std::strcmp(text, reason) == 0; }))
            << reason;
      }
    }
  }
  gs55::detail::forget_everything();
  if (tried == 0) GTEST_SKIP() << deb::missing(deb::kTimGM6mb);
}

// The SoundFont 3 bank: the same RIFF form, but its samples are compressed
// (sample type bit 4), so it is refused with the sample-data words and the
// ROM's waves play on.
TEST(DebianSoundFont3, CompressedSamplesAreRefusedAndRomWavesPlayOn) {
  const std::string why = deb::missing(deb::kMuseScoreLite);
  if (!why.empty()) GTEST_SKIP() << why;
  deb::File file(deb::kMuseScoreLite.path);
  ASSERT_TRUE(file.isOpen());
  sc55::SoundFont font;
  ASSERT_EQ(font.open({&file, &deb::File::read}), nullptr) << "its tables read as any SoundFont's";
  ASSERT_FALSE(font.samples().empty());
  for (const sc55::SoundFont::SampleHeader& s : font.samples()) {
    if (s.sampleType >= 0) {
      EXPECT_EQ(s.sampleType & 0x10, 0x10);
    }
  }
  // Its sample offsets count compressed bytes, so many zones lie past the
  // chunk read as 16-bit samples and are passed over; those that remain are
  // marked.
  std::optional<sc55::SoundFont::Zone> zone;
  for (size_t i = 0; i < font.presets().size() && !zone; ++i) {
    for (int key = 0; key < 128 && !zone; key += 4) {
      zone = font.find(font.presets()[i].bank, font.presets()[i].program, uint8_t(key), 100);
    }
  }
  ASSERT_TRUE(zone);
  EXPECT_TRUE(zone->compressed);

  gs55::Roms roms = copy_of(dumps().roms);
  const char* error = "";
  ASSERT_TRUE(gs55::detail::create(std::move(roms), error, nullptr, dumps().identity)) << error;
  deb::File chosen(deb::kMuseScoreLite.path);
  const gs55::WaveSource waves{&chosen, &deb::File::read};
  EXPECT_TRUE(gs55::set_waves(&waves, error)) << error;
  ASSERT_NE(gs55::wave_error(), nullptr);
  EXPECT_STREQ(gs55::wave_error(), "SoundFont sample data could not be read");
  EXPECT_EQ(gs55::wave_info().soundfont_waves, 0);
  EXPECT_LT(chosen.bytesRead(), 4u << 20) << "no compressed sample data is read";

  sc55::NativeSynth& synth = *gs55::detail::engine();
  EXPECT_EQ(synth.toneGenerator().waves.size(), 3u);
  midi({0xB0, 91, 0, 0xB0, 93, 0, 0x90, 60, 100});
  std::vector<int16_t> out(2 * 4800);
  gs55::render(out.data(), 4800);
  int64_t heard = 0;
  for (int16_t s : out) heard += std::abs(int32_t(s));
  EXPECT_GT(heard, 0) << "ROM waves play on";
  EXPECT_FALSE(synth.halted());
  gs55::detail::forget_everything();
}

}  // namespace
