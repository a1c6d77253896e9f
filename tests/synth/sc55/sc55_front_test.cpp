// The SC-55 front with the fixture's dumps: what `create` checks and keeps,
// how the engine's constructor refuses, silence without an engine, and the
// user's real dumps when a folder of them is given.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/sha256.h"
#include "support/sc55_roms.h"
#include "synth/sc55/failure.h"
#include "synth/sc55/front_detail.h"
#include "synth/sc55/native_synth.h"
#include "synth/sc55/sound_data_import.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr const char* kNotAvailable = "SC-55 engine is not available in this build";

const sc55_roms::DumpSet& dumps() {
  static const sc55_roms::DumpSet set = sc55_roms::make_dumps(1);
  return set;
}

gs55::Roms copy_of(const gs55::Roms& roms) {
  gs55::Roms copy;
  for (int i = 0; i < gs55::Roms::kSlots; ++i) copy.slots[i] = roms.slots[i];
  return copy;
}

class Sc55FrontTest : public ::testing::Test {
 protected:
  void TearDown() override { gs55::detail::forget_everything(); }
};

TEST_F(Sc55FrontTest, CreateImportsTheSoundDataThenFindsNoEngine) {
  gs55::Roms roms = copy_of(dumps().roms);
  const char* error = "";
  EXPECT_FALSE(gs55::detail::create(std::move(roms), error, nullptr, dumps().identity));
  EXPECT_STREQ(error, kNotAvailable);
  for (const Bytes& slot : roms.slots) EXPECT_TRUE(slot.empty()) << "the front keeps the ROMs";
  EXPECT_TRUE(gs55::has_roms());
  EXPECT_FALSE(gs55::ready());
  EXPECT_EQ(gs55::voices_in_use(), 0);
  EXPECT_EQ(gs55::wave_error(), nullptr);
  EXPECT_EQ(gs55::wave_info().soundfont_waves, 0);

  // Kept sound data: a later change of waves builds again, without the ROMs.
  error = "";
  EXPECT_FALSE(gs55::set_waves(nullptr, error));
  EXPECT_STREQ(error, kNotAvailable);
}

TEST_F(Sc55FrontTest, AFailedImportLeavesNoSoundData) {
  gs55::Roms roms = copy_of(dumps().roms);
  roms.slots[1][0x3DC72] ^= 0xFF;  // still filed by the caller's identity, but not the pair
  const char* error = "";
  EXPECT_FALSE(gs55::detail::create(std::move(roms), error, nullptr, dumps().identity));
  EXPECT_STREQ(error, "Native sound-data import requires the verified SC-55 v1.21 ROM pair");
  EXPECT_FALSE(gs55::has_roms());
  error = "untouched";
  EXPECT_FALSE(gs55::set_waves(nullptr, error));
  EXPECT_STREQ(error, "untouched");
}

TEST_F(Sc55FrontTest, AnUnusableSoundFontIsRememberedAsTheWaveError) {
  struct Reader {
    static bool read(void*, uint64_t, void* destination, size_t length) {
      std::memset(destination, 0, length);
      return true;
    }
  };
  const gs55::WaveSource source{nullptr, &Reader::read};
  gs55::Roms roms = copy_of(dumps().roms);
  const char* error = "";
  EXPECT_FALSE(gs55::detail::create(std::move(roms), error, &source, dumps().identity));
  EXPECT_STREQ(error, kNotAvailable) << "the fallback to ROM waves failed in its turn";
  ASSERT_NE(gs55::wave_error(), nullptr);
  EXPECT_STREQ(gs55::wave_error(), "SoundFont waves are not available in this build");
}

TEST_F(Sc55FrontTest, WithoutAnEngineRenderWritesSilenceOfTheRequestedLength) {
  for (int frames : {0, 1, 2, 3, 100}) {
    std::vector<int16_t> out(2 * 101, 77);
    gs55::render(out.data(), frames);
    for (int i = 0; i < 2 * 101; ++i) ASSERT_EQ(out[i], i < 2 * frames ? 0 : 77) << frames << " frames, sample " << i;
  }
}

TEST(Sc55Gain, EngineSamplesAreScaledByTheFixedConstant) {
  uint32_t bits;
  std::memcpy(&bits, &gs55::detail::kEngineGain, sizeof bits);
  EXPECT_EQ(bits, 0x307F64AEu);
}

// The engine's constructor on the fixture's image and chip-order waves.
std::string construction_failure(const Bytes& image, const Bytes& wave3, uint32_t voices) {
  const sc55_roms::DumpSet& d = dumps();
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
  const Case cases[] = {
      {"24 voices", image, wave3, 24, kNotAvailable},
      {"128 voices", image, wave3, 128, kNotAvailable},
      {"20 voices", image, wave3, 20, "Invalid native voice limit"},
      {"130 voices", image, wave3, 130, "Invalid native voice limit"},
      {"26 voices", image, wave3, 26, "Invalid native voice limit"},
      {"a wave ROM of 1048575 bytes", image, short_wave, 24, "Invalid v1.21 waveform data"},
      {"an image with a trailing byte", damaged, wave3, 24, "Native synth requires v1.21 sound data"},
  };
  for (const Case& c : cases) EXPECT_EQ(construction_failure(c.image, c.wave3, c.voices), c.message) << c.what;
}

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
    EXPECT_EQ(std::string(failure.what()), long_text.substr(0, 159));
  }
}

// With YANTU_TEST_SC55_DIR naming a folder of the user's dumps: prints their
// digests (the values the shipped identity needs) and builds the image.
TEST(Sc55RealDumps, DigestsAndImageOfTheUsersDumps) {
  const char* dir = std::getenv("YANTU_TEST_SC55_DIR");
  if (!dir || !*dir) GTEST_SKIP() << "YANTU_TEST_SC55_DIR is not set";
  Bytes rom32, rom256;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.file_size() > (1u << 20)) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string digest;
    char two[3];
    for (uint8_t b : sha256::digest(bytes)) {
      std::snprintf(two, sizeof two, "%02x", b);
      digest += two;
    }
    std::printf("%s %zu %s\n", entry.path().filename().c_str(), bytes.size(), digest.c_str());
    if (bytes.size() == 32768) rom32 = std::move(bytes);
    if (bytes.size() == 262144) rom256 = std::move(bytes);
  }
  ASSERT_FALSE(rom32.empty()) << "no 32 KiB ROM";
  ASSERT_FALSE(rom256.empty()) << "no 256 KiB ROM";
  const Bytes image = sc55::sound_data_import_detail::build(rom32, rom256);
  std::printf("image %zu bytes, digest ", image.size());
  for (uint8_t b : sha256::digest(image)) std::printf("%02x", b);
  std::printf("\n");
  EXPECT_EQ(image.size(), 184480u);
  sc55::SoundData data;
  EXPECT_TRUE(data.loadEncoded(image.data(), image.size()));
}

}  // namespace
