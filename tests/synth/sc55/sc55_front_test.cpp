// The SC-55 front with the fixture's dumps: what `create` checks and keeps,
// how the engine's constructor refuses, MIDI reaching the engine, silence
// without an engine, and the user's real dumps when a folder of them is given.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/sha256.h"
#include "support/sc55_roms.h"
#include "support/soundfont_builder.h"
#include "synth/sc55/failure.h"
#include "synth/sc55/front_detail.h"
#include "synth/sc55/native_synth.h"
#include "synth/sc55/sound_data_import.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The dump set is built once and shared by every test here. Tests pass copies to create, which
// takes its ROMs by move.
const sc55_roms::DumpSet& dumps() {
  static const sc55_roms::DumpSet set = sc55_roms::make_dumps(1);
  return set;
}

// Copies slot by slot, so each create consumes its own ROMs and the shared dumps keep their bytes.
gs55::Roms copy_of(const gs55::Roms& roms) {
  gs55::Roms copy;
  for (int i = 0; i < gs55::Roms::kSlots; ++i) copy.slots[i] = roms.slots[i];
  return copy;
}

class Sc55FrontTest : public ::testing::Test {
 protected:
  // Clears the front after each test, so the next create starts with no engine and no kept sound
  // data.
  void TearDown() override { gs55::detail::forget_everything(); }
};

TEST_F(Sc55FrontTest, CreateImportsTheSoundDataAndBuildsTheEngine) {
  gs55::Roms roms = copy_of(dumps().roms);
  // The sentinel shows that a successful create leaves the error pointer alone.
  const char* error = "untouched";
  ASSERT_TRUE(gs55::detail::create(std::move(roms), error, nullptr, dumps().identity)) << error;
  EXPECT_STREQ(error, "untouched");
  // Emptied slots show that create took ownership of the moved ROMs.
  for (const Bytes& slot : roms.slots) EXPECT_TRUE(slot.empty()) << "the front keeps the ROMs";
  EXPECT_TRUE(gs55::has_roms());
  EXPECT_TRUE(gs55::ready());
  EXPECT_EQ(gs55::voices_in_use(), 0);
  EXPECT_EQ(gs55::wave_error(), nullptr);
  EXPECT_EQ(gs55::wave_info().soundfont_waves, 0);

  // With an engine present, create takes nothing.
  gs55::Roms again = copy_of(dumps().roms);
  // With an engine already present, create still reports success but takes nothing, so the
  // moved-from slots keep their bytes.
  EXPECT_TRUE(gs55::detail::create(std::move(again), error, nullptr, dumps().identity));
  for (const Bytes& slot : again.slots) EXPECT_FALSE(slot.empty()) << "the caller's ROMs stay with the caller";

  // Kept sound data: a later change of waves builds again, without the ROMs.
  EXPECT_TRUE(gs55::set_waves(nullptr, error));
  EXPECT_TRUE(gs55::ready());
}

TEST_F(Sc55FrontTest, MidiReachesThePlayerAndRenderingKeepsTheEngineRunning) {
  gs55::Roms roms = copy_of(dumps().roms);
  const char* error = "";
  ASSERT_TRUE(gs55::detail::create(std::move(roms), error, nullptr, dumps().identity)) << error;
  sc55::NativeSynth& synth = *gs55::detail::engine();
  // Interleaved stereo: two int16 values per frame. The value 77 marks samples left unwritten.
  std::vector<int16_t> out(2 * 300, 77);
  gs55::render(out.data(), 300);
  const uint8_t program[] = {0xC0, 0x05};  // channel 1 is part 1
  gs55::midi(program, sizeof program);
  // A null pointer and a zero length are both ignored; the queue count of 1 proves it.
  gs55::midi(nullptr, 3);
  gs55::midi(program, 0);
  // MIDI is queued and only applied during the next render.
  EXPECT_EQ(synth.player().midiQueue.count, 1u) << "the program change waits for the next render";
  gs55::render(out.data(), 96);
  EXPECT_EQ(synth.player().midiQueue.count, 0u);
  EXPECT_EQ(synth.player().partSettings.parts[1].program, 5);
  EXPECT_TRUE(gs55::ready());
  EXPECT_FALSE(synth.halted());

  // The snapshot shows the parts in block order with their tone names.
  const sc55::DisplaySnapshot snapshot = synth.state();
  // The snapshot's first part is the rhythm part on channel index 9, and part 1 shows the program
  // just set.
  EXPECT_EQ(snapshot.parts[0].rhythm, 1);
  EXPECT_EQ(snapshot.parts[0].channel, 9);
  EXPECT_EQ(snapshot.parts[1].program, 5);
  EXPECT_EQ(snapshot.halted, 0);
  EXPECT_EQ(snapshot.events.time, synth.player().now);
}

TEST_F(Sc55FrontTest, AFailedImportLeavesNoSoundData) {
  gs55::Roms roms = copy_of(dumps().roms);
  // The altered ROM still matches the identity passed in, but the import rejects it as not the
  // verified pair.
  roms.slots[1][0x3DC72] ^= 0xFF;  // still filed by the caller's identity, but not the pair
  const char* error = "";
  EXPECT_FALSE(gs55::detail::create(std::move(roms), error, nullptr, dumps().identity));
  EXPECT_STREQ(error, "Native sound-data import requires the verified SC-55 v1.21 ROM pair");
  EXPECT_FALSE(gs55::has_roms());
  error = "untouched";
  // With no sound data kept, set_waves fails and leaves the error pointer unchanged.
  EXPECT_FALSE(gs55::set_waves(nullptr, error));
  EXPECT_STREQ(error, "untouched");
}

// The first bank and program of the fixture's melodic table that names a
// tone, as a SoundFont preset would have to be numbered to replace it.
std::pair<uint16_t, uint16_t> first_melodic_use() {
  // The melodic table is 16384 big-endian words at 30000h, indexed by bank × 128 + program. A word
  // names a tone when bit 15 is clear and it is below 386. For example, i = 130 gives bank 1,
  // program 2.
  const Bytes& rom = dumps().pair.rom256;
  for (uint32_t i = 0; i < 16384; ++i) {
    const uint16_t word = uint16_t(rom[0x30000 + 2 * i] << 8 | rom[0x30001 + 2 * i]);
    if (!(word & 0x8000) && word < 386) return {uint16_t(i / 128), uint16_t(i % 128)};
  }
  // FFFFh in both halves means none was found; callers assert against it.
  return {0xFFFF, 0xFFFF};
}

// A variation bank and program that the ROM's map does not play (a preset
// in a variation bank serves only that bank; a bank-0 one serves them all).
std::pair<uint16_t, uint16_t> first_unused_variation() {
  const Bytes& rom = dumps().pair.rom256;
  // The scan starts at index 128 and so skips bank 0.
  for (uint32_t i = 128; i < 16384; ++i) {
    const uint16_t word = uint16_t(rom[0x30000 + 2 * i] << 8 | rom[0x30001 + 2 * i]);
    // Takes the first entry that does not name a tone.
    if ((word & 0x8000) || word >= 386) return {uint16_t(i / 128), uint16_t(i % 128)};
  }
  return {0xFFFF, 0xFFFF};
}

// A SoundFont that cannot be used leaves its reason in `wave_error` and the
// engine on ROM waves; a usable one becomes the engine's waves.
TEST_F(Sc55FrontTest, AnUnusableSoundFontIsRememberedAsTheWaveError) {
  namespace sf = soundfont_builder;
  const auto [bank, program] = first_melodic_use();
  ASSERT_NE(bank, 0xFFFF);
  const auto [unused_bank, unused_program] = first_unused_variation();
  ASSERT_NE(unused_bank, 0xFFFF);
  const sf::Font usable = sf::one_sample_font(bank, program, 400, true);
  const sf::File good = sf::build(usable);
  sf::File pdta_too_large = good;
  // Overwrites the size field that follows the pdta tag.
  pdta_too_large.put32(pdta_too_large.at.at("pdta") + 4, 67108865);
  sf::File no_samples = good;
  // Changing the first byte of the smpl tag hides the sample chunk.
  no_samples.bytes[no_samples.at.at("smpl")] = 'x';
  sf::File damaged = good;
  // Writes 999 over the first pbag record's 16-bit field.
  damaged.put16(damaged.record("pbag", 0), 999);
  sf::Font compressed = usable;
  compressed.samples[0].type = 0x11;  // mono, compressed as SoundFont 3 files store samples
  struct Case {
    const char* what;
    Bytes bytes;
    // Reads fail for offsets from fail_from up to fail_to. UINT64_MAX for fail_from means reads
    // never fail.
    uint64_t fail_from;
    const char* wave_error;
    uint64_t fail_to = UINT64_MAX;
  };
  const Case cases[] = {
      {"zeros", Bytes(64, 0), UINT64_MAX, "not a SoundFont 2 file"},
      {"a read failing midway", good.bytes, good.at.at("pdta") + 40, "SoundFont cut short"},
      {"no samples", no_samples.bytes, UINT64_MAX, "SoundFont has no sample data"},
      {"pdta of 67108865 bytes", pdta_too_large.bytes, UINT64_MAX, "SoundFont preset data too large"},
      {"a damaged bag", damaged.bytes, UINT64_MAX, "SoundFont preset data is damaged"},
      {"no preset the ROM uses", sf::build(sf::one_sample_font(unused_bank, unused_program, 400, true)).bytes,
       UINT64_MAX, "SoundFont has no GS presets"},
      {"samples unreadable", good.bytes, good.at.at("smpl") + 8 + 100, "SoundFont sample data could not be read",
       good.at.at("smpl") + 8 + 102},
      {"compressed samples", sf::build(compressed).bytes, UINT64_MAX, "SoundFont sample data could not be read"},
      {"a usable SoundFont", good.bytes, UINT64_MAX, nullptr},
  };
  // Every case must still create a ready engine. An unusable SoundFont only records wave_error and
  // leaves zero SoundFont waves, while the usable one replaces at least one tone.
  for (const Case& c : cases) {
    sf::Memory memory{c.bytes, c.fail_from, c.fail_to};
    const sc55::SoundFont::Source source = memory.source();
    // The front's wave source is built from the memory source's user pointer and read callback.
    const gs55::WaveSource waves{source.user, source.read};
    gs55::Roms roms = copy_of(dumps().roms);
    const char* error = "";
    EXPECT_TRUE(gs55::detail::create(std::move(roms), error, &waves, dumps().identity)) << c.what << ": " << error;
    EXPECT_TRUE(gs55::ready()) << c.what;
    if (c.wave_error) {
      ASSERT_NE(gs55::wave_error(), nullptr) << c.what;
      EXPECT_STREQ(gs55::wave_error(), c.wave_error) << c.what;
      EXPECT_EQ(gs55::wave_info().soundfont_waves, 0) << c.what;
    } else {
      EXPECT_EQ(gs55::wave_error(), nullptr) << c.what;
      EXPECT_EQ(gs55::wave_info().soundfont_waves, 1) << c.what;
      EXPECT_GT(gs55::wave_info().counts[0], 0u) << c.what << ": no tone was replaced";
    }
    // The reset is needed inside the loop because create takes nothing while an engine exists.
    gs55::detail::forget_everything();
  }
}

TEST_F(Sc55FrontTest, WithoutAnEngineRenderWritesSilenceOfTheRequestedLength) {
  for (int frames : {0, 1, 2, 3, 100}) {
    std::vector<int16_t> out(2 * 101, 77);
    gs55::render(out.data(), frames);
    // Exactly 2 × frames zeros are written, one per channel per frame, and everything after them
    // keeps its 77.
    for (int i = 0; i < 2 * 101; ++i) ASSERT_EQ(out[i], i < 2 * frames ? 0 : 77) << frames << " frames, sample " << i;
  }
}

TEST(Sc55Gain, EngineSamplesAreScaledByTheFixedConstant) {
  uint32_t bits;
  // The bits are copied with memcpy so the float constant can be compared bit for bit.
  std::memcpy(&bits, &gs55::detail::kEngineGain, sizeof bits);
  EXPECT_EQ(bits, 0x307F64AEu);
}

// The engine's constructor on the fixture's image and chip-order waves.
std::string construction_failure(const Bytes& image, const Bytes& wave3, uint32_t voices) {
  const sc55_roms::DumpSet& d = dumps();
  // The constructor reports refusal by throwing sc55::Failure. An empty string means it succeeded.
  try {
    sc55::NativeSynth synth(image, d.pair.rom32, d.pair.rom256, d.chip_waves[0], d.chip_waves[1], wave3, voices, {},
                            d.identity);
    return "";
  } catch (const sc55::Failure& failure) {
    return failure.what();
  }
}

TEST(Sc55NativeSynth, ConstructionChecksItsInputsInOrder) {
  const Bytes image = sc55_roms::expected_image(dumps().pair);
  const Bytes& wave3 = dumps().chip_waves[2];
  Bytes short_wave(wave3.begin(), wave3.end() - 1);
  Bytes damaged = image;
  damaged.push_back(0);
  struct Case {
    const char* what;
    const Bytes& image;
    const Bytes& wave3;
    uint32_t voices;
    const char* message;
  };
  // 26 is refused although it lies between the accepted 24 and 128, so the voice limit is not a
  // plain range.
  const Case cases[] = {
      {"24 voices", image, wave3, 24, ""},
      {"128 voices", image, wave3, 128, ""},
      {"20 voices", image, wave3, 20, "Invalid native voice limit"},
      {"130 voices", image, wave3, 130, "Invalid native voice limit"},
      {"26 voices", image, wave3, 26, "Invalid native voice limit"},
      {"a wave ROM of 1048575 bytes", image, short_wave, 24, "Invalid v1.21 waveform data"},
      {"an image with a trailing byte", damaged, wave3, 24, "Native synth requires v1.21 sound data"},
  };
  for (const Case& c : cases) EXPECT_EQ(construction_failure(c.image, c.wave3, c.voices), c.message) << c.what;
}

// Each probe compares one copied byte or word with the ROM byte at its fixed place. Rhythm presets
// are a 128-byte head at 38000h, 14 blocks of 1164 bytes from 38080h, and a 128-byte tail from
// 3D168h: 16552 bytes in all.
TEST(Sc55PresetTables, ThePlayersTablesAreCopiedFromTheirPlaces) {
  const Bytes& rom = dumps().pair.rom256;
  const auto system = sc55::copySystemDefaults(rom);
  const auto rhythm = sc55::copyRhythmPresets(rom);
  const auto melodic = sc55::copyMelodicPresets(rom);
  struct Probe {
    const char* what;
    unsigned copied;
    unsigned expected;
  };
  const Probe probes[] = {
      {"system defaults first", system.bytes[0], rom[0x3CA00]},
      {"system defaults last", system.bytes[1895], rom[0x3D167]},
      {"rhythm head", rhythm.bytes[0], rom[0x38000]},
      {"rhythm head end", rhythm.bytes[127], rom[0x3807F]},
      {"rhythm blocks", rhythm.bytes[128], rom[0x38080]},
      {"rhythm blocks end", rhythm.bytes[128 + 14 * 1164 - 1], rom[0x38080 + 14 * 1164 - 1]},
      {"rhythm tail", rhythm.bytes[128 + 14 * 1164], rom[0x3D168]},
      {"rhythm tail end", rhythm.bytes[16551], rom[0x3D1E7]},
      {"melodic first word", melodic.words[0], unsigned(rom[0x30000] << 8 | rom[0x30001])},
      {"melodic last word", melodic.words[16383], unsigned(rom[0x37FFE] << 8 | rom[0x37FFF])},
  };
  for (const Probe& p : probes) EXPECT_EQ(p.copied, p.expected) << p.what;
}

TEST(Sc55Failure, MessagesAreCutAt159Characters) {
  const std::string long_text(200, 'x');
  try {
    sc55::fail(long_text.c_str());
  } catch (const sc55::Failure& failure) {
    // what() holds only the first 159 characters of a 200-character message.
    EXPECT_EQ(std::string(failure.what()), long_text.substr(0, 159));
  }
}

// With YANTU_TEST_SC55_DIR naming a folder of the user's dumps: prints their
// digests (the values the shipped identity needs) and builds the image.
TEST(Sc55RealDumps, DigestsAndImageOfTheUsersDumps) {
  const char* dir = std::getenv("YANTU_TEST_SC55_DIR");
  // The test is skipped when the variable is unset or empty.
  if (!dir || !*dir) GTEST_SKIP() << "YANTU_TEST_SC55_DIR is not set";
  Bytes rom32, rom256;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    // Only regular files up to 1 MiB are read.
    if (!entry.is_regular_file() || entry.file_size() > (1u << 20)) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string digest;
    char two[3];
    for (uint8_t b : sha256::digest(bytes)) {
      // Each digest byte becomes two lowercase hex digits.
      std::snprintf(two, sizeof two, "%02x", b);
      digest += two;
    }
    std::printf("%s %zu %s\n", entry.path().filename().c_str(), bytes.size(), digest.c_str());
    // The ROMs are recognised by exact size. If several files match, the one iterated last is
    // kept.
    if (bytes.size() == 32768) rom32 = std::move(bytes);
    if (bytes.size() == 262144) rom256 = std::move(bytes);
  }
  ASSERT_FALSE(rom32.empty()) << "no 32 KiB ROM";
  ASSERT_FALSE(rom256.empty()) << "no 256 KiB ROM";
  const Bytes image = sc55::sound_data_import_detail::build(rom32, rom256);
  std::printf("image %zu bytes, digest ", image.size());
  for (uint8_t b : sha256::digest(image)) std::printf("%02x", b);
  std::printf("\n");
  // The image built from the user's pair must be 184480 bytes and must load into SoundData.
  EXPECT_EQ(image.size(), 184480u);
  sc55::SoundData data;
  EXPECT_TRUE(data.loadEncoded(image.data(), image.size()));
}

}  // namespace
