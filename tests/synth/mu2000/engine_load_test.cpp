// Building the engine and loading a ROM set into it: what construction
// sets, what `load` refuses, and what it derives from the images.
#include "synth/mu2000/engine/native_engine.h"

#include <gtest/gtest.h>

#include <memory>

#include "synth/mu2000/driver/vib_depth_tables.h"
#include "synth/mu2000/engine/voice_rom.h"
#include "tests/support/mu2000_roms.h"

namespace {

using zar2000::native_engine;

// Depth of LFO depth index k in the planted ROM: 3k, in the ROM's encoding.
uint8_t planted_depth(int k) {
  // Depths below 128 are stored as they are. Larger ones keep only their top bits: k = 120 gives
  // 360, stored as 0x80 | 45 = 0xAD.
  const int depth = 3 * k;
  return depth < 128 ? uint8_t(depth) : uint8_t(0x80 | (depth >> 3));
}
// Reverses planted_depth but loses the low 3 bits: 0x90 decodes to 128, whereas k = 43 planted
// 129.
int decoded(uint8_t b) { return (b & 0x80) ? (b & 0x7F) << 3 : b; }

struct Loaded {
  std::unique_ptr<native_engine> engine = std::make_unique<native_engine>();
  bool loaded = false;

  // The wave pointers point into roms, which lives until load returns, so load may read them and
  // take the program image.
  explicit Loaded(mu2000::Roms roms) {
    const std::vector<uint8_t>* waves[4] = {&roms.waves[0], &roms.waves[1], &roms.waves[2], &roms.waves[3]};
    loaded = engine->load(std::move(roms.program), waves);
  }
};

mu2000::Roms planted_roms() {
  mu2000_roms::Program program;
  // Twenty bytes, 1 to 20, are planted for preset 0. The words below carry 100 + i in their low
  // byte, and only that byte reaches eq_presets.
  for (int i = 0; i < 20; ++i) program.byte(0x1B98BF + i, uint8_t(i + 1));
  for (int i = 0; i < 80; ++i) program.word(0x181660 + 2 * i, uint16_t(0xAA00 | (100 + i)));
  // The depth index table walks the depth table backwards.
  for (int k = 0; k < 127; ++k) {
    program.byte(0x1E63F0 + k, uint8_t(126 - k));
    program.byte(0x1E6596 + (126 - k), planted_depth(k));
  }
  std::vector<uint8_t> first(244, 0x11), last(244, 0x99);
  // Bank 1 records 0 and 99 are planted. The bank 0 record is filled with 0x55, which appears
  // nowhere in performance_bank.
  program.performance(1, 0, first).performance(1, 99, last).performance(0, 0, std::vector<uint8_t>(244, 0x55));
  mu2000_roms::Waves waves;
  // Bytes are planted at the first and last four bytes of each half of the 0x2000000-byte wave
  // memory, to show where each ROM lands.
  waves.put(0, {0x11, 0x22, 0x33, 0x44}).put(0x1000000, {0x55, 0x66, 0x77, 0x88});
  waves.put(0xFFFFFC, {1, 2, 3, 4}).put(0x1FFFFFC, {5, 6, 7, 8});
  return mu2000_roms::rom_set(std::move(program), std::move(waves));
}

class LoadedEngine : public testing::Test {
 protected:
  // One load serves every LoadedEngine test. The tests read the engine and do not rebuild it.
  static void SetUpTestSuite() { shared = new Loaded(planted_roms()); }
  static void TearDownTestSuite() {
    delete shared;
    shared = nullptr;
  }
  static Loaded* shared;
  native_engine& engine() { return *shared->engine; }
};
Loaded* LoadedEngine::shared = nullptr;

TEST(EngineConstruction, StartsWithNoRomAndItsInitialValues) {
  auto engine = std::make_unique<native_engine>();
  EXPECT_EQ(engine->program, nullptr);
  for (int p = 0; p < 64; ++p) {
    EXPECT_EQ(engine->parameter_number[p][0], 0x7F) << "part " << p;
    EXPECT_EQ(engine->parameter_number[p][1], 0x7F) << "part " << p;
  }
  EXPECT_EQ(engine->grid_seed, 2093u);
  EXPECT_EQ(engine->device_number, 16);
  EXPECT_EQ(engine->receive_system_on, 1);
  EXPECT_EQ(engine->receive_sysex, 1);
  EXPECT_EQ(engine->receive_bank_select, 1);
  // The event queue, system exclusive pool and effect memories are sized at construction, so later
  // work uses buffers that already exist.
  EXPECT_EQ(engine->events.size(), 4096u);
  EXPECT_EQ(engine->sysex_pool.size(), 0x20000u);
  EXPECT_EQ(engine->effect_memory_a.size(), 262144u);
  EXPECT_EQ(engine->effect_memory_b.size(), 262144u);
  EXPECT_EQ(engine->window_memory.size(), 0x400000u);
  EXPECT_EQ(engine->fx_input.reverb_msb, 0x01);
  EXPECT_EQ(engine->fx_input.chorus_msb, 0x41);
  EXPECT_EQ(engine->fx_input.reverb_params[0], 0xFFFF);
  EXPECT_EQ(engine->fx_input.chorus_params[15], 0xFFFF);
  EXPECT_EQ(engine->fx_input.eq[4].frequency, 0x34);
  EXPECT_EQ(engine->ad_parts[1][1], 64);   // pan
  EXPECT_EQ(engine->ad_parts[1][5], 127);  // dry level
  EXPECT_EQ(engine->extras[2].index, 2);
  // The driver's key queue starts with room for 512 entries.
  EXPECT_EQ(engine->driver.pending_keys.capacity(), 512u);
  EXPECT_EQ(engine->driver.slots[127].part, -1);
  EXPECT_EQ(engine->driver.parts[63].bend, 8192);
}

TEST(EngineLoad, RefusesWrongImagesBeforeTakingAnything) {
  struct Case {
    const char* what;
    size_t program, wave[4];
  };
  const Case cases[] = {
      {"a wave rom of 0x800001 bytes", 0x400000, {0x800000, 0x800000, 0x800001, 0x800000}},
      {"a missing wave rom", 0x400000, {0x800000, 0x800000, 0x800000, 0}},
      {"a short program rom", 0x3FFFFF, {0x800000, 0x800000, 0x800000, 0x800000}},
  };
  for (const Case& c : cases) {
    native_engine engine;
    // A zero size stands for a missing ROM and is passed as a null pointer.
    std::vector<uint8_t> images[4];
    const std::vector<uint8_t>* waves[4];
    for (int i = 0; i < 4; ++i) {
      images[i].resize(c.wave[i]);
      waves[i] = c.wave[i] ? &images[i] : nullptr;
    }
    EXPECT_FALSE(engine.load(std::vector<uint8_t>(c.program), waves)) << c.what;
    // Each refusal leaves the engine with no program, no wave memory and no performance bank, so
    // nothing is half taken.
    EXPECT_EQ(engine.program, nullptr) << c.what;
    EXPECT_TRUE(engine.wave_memory.empty()) << c.what;
    EXPECT_TRUE(engine.performance_bank.empty()) << c.what;
  }
}

TEST_F(LoadedEngine, InterleavesTheWaveRomsByWords) {
  ASSERT_TRUE(shared->loaded);
  const std::vector<uint8_t>& wave = engine().wave_memory;
  ASSERT_EQ(wave.size(), 0x2000000u);
  struct Case {
    uint32_t at;
    uint8_t bytes[4];
  };
  const Case cases[] = {
      {0, {0x11, 0x22, 0x33, 0x44}},
      {0x1000000, {0x55, 0x66, 0x77, 0x88}},
      {0xFFFFFC, {1, 2, 3, 4}},
      {0x1FFFFFC, {5, 6, 7, 8}},
      {4, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < 4; ++i) EXPECT_EQ(wave[c.at + i], c.bytes[i]) << std::hex << c.at + i;
  }
  EXPECT_EQ(engine().tone_generator.memory.wave, wave.data());
  EXPECT_EQ(engine().tone_generator.memory.wave_words, 0x800000u);
  EXPECT_EQ(engine().tone_generator.memory.window_base_word, 0x1000000u);
  EXPECT_EQ(engine().tone_generator.memory.window_words, 0x100000u);
}

TEST_F(LoadedEngine, QuarterSineRisesFromJustAboveMidScaleToFullScale) {
  const std::vector<uint16_t>& sine = engine().quarter_sine;
  ASSERT_EQ(sine.size(), 32768u);
  EXPECT_EQ(sine[0], 32769);
  EXPECT_EQ(sine[16384], 55938);  // sin(16384.5 / 32768 x pi / 2) x 32767 + 32768 = 55938.3
  EXPECT_EQ(sine[32767], 65535);
  // Each entry is at least the one before it, so the quarter sine never falls.
  for (size_t g = 1; g < sine.size(); ++g) ASSERT_GE(sine[g], sine[g - 1]) << g;
}

TEST_F(LoadedEngine, CopiesTheMasterEqPresets) {
  for (int i = 0; i < 20; ++i) EXPECT_EQ(engine().eq_presets[0][i], i + 1) << i;
  // Presets 1-4 take 20 words each: i = 25 is preset 2, entry 5, holding 125.
  for (int i = 0; i < 80; ++i) EXPECT_EQ(engine().eq_presets[1 + i / 20][i % 20], 100 + i) << i;
}

// Entry L: the first LFO depth index whose planted depth (3k) reaches the
// decoded table depth.
TEST_F(LoadedEngine, VibratoMapsFindTheFirstDepthThatReachesTheTable) {
  struct Case {
    int level;
    int xg, gs;
  };
  const Case cases[] = {
      {0, 0, 0}, {64, 0, 0},
      {65, 10, 2},    // 0x1D = 29 needs 30; 0x06 = 6 needs 6
      {127, 120, 120},  // 0xAD = 360; depth 3k encodes to (3k >> 3) << 3
  };
  for (const Case& c : cases) {
    EXPECT_EQ(engine().driver.vib_depth_xg[c.level], c.xg) << c.level;
    EXPECT_EQ(engine().driver.vib_depth_gs[c.level], c.gs) << c.level;
  }
  for (int level = 0; level < 128; ++level) {
    for (const auto& [table, map] : {std::pair{xg::nv::VIB_DEPTH_TAB, engine().driver.vib_depth_xg},
                                     std::pair{xg::nv::VIB_DEPTH_TAB_GS, engine().driver.vib_depth_gs}}) {
      int k = 0;
      while (k < 127 && decoded(planted_depth(k)) < decoded(table[level])) ++k;
      EXPECT_EQ(map[level], k) << level;
    }
  }
}

TEST(EngineLoadVibrato, NoDepthReachingTheTableMapsTo127) {
  Loaded loaded(mu2000_roms::rom_set());
  ASSERT_TRUE(loaded.loaded);
  // With a blank ROM every planted depth is 0. Level 64's table depth is reached at k = 0, while
  // level 65's is never reached and maps to 127.
  EXPECT_EQ(loaded.engine->driver.vib_depth_xg[64], 0);
  EXPECT_EQ(loaded.engine->driver.vib_depth_xg[65], 127);
  EXPECT_EQ(loaded.engine->driver.vib_depth_gs[127], 127);
}

TEST_F(LoadedEngine, TakesTheProgramRomAndItsUserPerformances) {
  ASSERT_NE(engine().program, nullptr);
  EXPECT_EQ(engine().program->size(), 0x400000u);
  EXPECT_EQ(engine().driver.rom, engine().program->data());
  EXPECT_EQ(engine().driver.state, &engine().state);
  const std::vector<uint8_t>& bank = engine().performance_bank;
  // 100 records of 244 bytes make 24400. Record 1, from byte 244, was never planted and reads 0.
  ASSERT_EQ(bank.size(), 24400u);
  EXPECT_EQ(bank[0], 0x11);
  EXPECT_EQ(bank[243], 0x11);
  EXPECT_EQ(bank[244], 0x00);
  EXPECT_EQ(bank[99 * 244], 0x99);
  EXPECT_EQ(bank[24399], 0x99);
  EXPECT_EQ(engine().variation.request.values[11], 0);
}

TEST_F(LoadedEngine, PhasesTheStepGridFromItsSeed) {
  // Load phases the grid from seed 2093, then its XG reset moves the seed
  // on by 1323: (2093 + 1323) mod 1764 = 1652.
  EXPECT_EQ(engine().grid_seed, 1652u);
  EXPECT_EQ(engine().driver.grid_phase, 1652u);
  EXPECT_EQ(engine().driver.grid_offset, 413u);
  EXPECT_EQ(engine().driver.grid_active, 1);

  native_engine scratch;
  struct Case {
    uint32_t seed, phase, offset;
  };
  const Case cases[] = {{0, 0, 0},       {2, 2, 1},       {1761, 1761, 440}, {1762, 1762, 0},
                        {1763, 1763, 0}, {1764, 0, 0},    {3525, 1761, 440}};
  for (const Case& c : cases) {
    scratch.grid_seed = c.seed;
    scratch.set_grid_from_seed();
    EXPECT_EQ(scratch.driver.grid_phase, c.phase) << c.seed;
    EXPECT_EQ(scratch.driver.grid_offset, c.offset) << c.seed;
  }
}

// The six callbacks the driver reaches the tone generator through.
TEST_F(LoadedEngine, DriverCallbacksAskTheToneGenerator) {
  const xg::native_driver::callbacks& calls = engine().driver.calls;
  ASSERT_NE(calls.write_word, nullptr);
  ASSERT_NE(calls.key_on_chip, nullptr);
  // The two write callbacks are only called, with no result checked.
  calls.write_word(calls.context, 0, 0, 0);
  calls.key_on_chip(calls.context, 1, 1);
  struct Case {
    uint32_t pitch, target;
    uint16_t attenuation;
    uint8_t stage;
    bool settled, sounding, above_floor;
  };
  const Case cases[] = {
      {100, 100, 0x3FFF, 3, true, false, false},  // released and silent
      {100, 101, 0x3FFF, 2, false, true, false},  // silent but not released
      {0, 0, 0x3FFE, 3, true, true, false},
      {0, 0, 0x2000, 0, true, true, true},        // attack stage counts as loud
      {0, 0, 0x1FFF, 1, true, true, true},
  };
  for (const Case& c : cases) {
    native_voice::voice_bank& bank = engine().tone_generator;
    // Slot 70's pitch, target, attenuation and stage are set directly in the tone generator, so
    // each callback's answer comes from these values alone.
    bank.current_pitch[70] = int32_t(c.pitch);
    bank.pitch_target[70] = int32_t(c.target);
    bank.eg_attenuation[70] = c.attenuation;
    bank.eg_stage[70] = c.stage;
    EXPECT_EQ(calls.pitch_settled(calls.context, 70), c.settled);
    EXPECT_EQ(calls.still_sounding(calls.context, 70), c.sounding) << std::hex << c.attenuation;
    EXPECT_EQ(calls.above_floor(calls.context, 70), c.above_floor) << std::hex << c.attenuation;
    EXPECT_EQ(calls.attenuation_of(calls.context, 70), c.attenuation);
  }
}

uint32_t fnv1a32(const std::vector<uint8_t>& image, const uint32_t (&runs)[3]) {
  uint32_t hash = 2166136261u;
  for (uint32_t run : runs) {
    // 32-bit FNV-1a over 8 bytes at each of the three offsets, in order, which is how the
    // identity's hash is built here.
    for (int i = 0; i < 8; ++i) hash = (hash ^ image[run + i]) * 16777619u;
  }
  return hash;
}

TEST(VoiceRom, RecognisesOnlyTheRevisionItsIdentityNames) {
  mu2000_roms::Program program;
  program.text(0x1000, "MU2000  ", 8).text(0x2000, "VOICES  ", 8).dword(0x3000, 0x12345678).word(0x4000, 0xBEEF);
  const std::vector<uint8_t>& image = program.image();
  const xg::rom_identity right = {{0x1000, 0x2000, 0x3000}, fnv1a32(image, {0x1000, 0x2000, 0x3000}), 0x4000,
                                  0xBEEF};
  xg::rom_identity wrong_hash = right;
  wrong_hash.hash ^= 1;
  xg::rom_identity wrong_word = right;
  wrong_word.word = 0xBEEE;
  xg::rom_identity word_past_end = right;
  // A word at 0x3FFFFF would run past the image's last byte, so the identity fails.
  word_past_end.word_at = 0x3FFFFF;
  std::vector<uint8_t> longer = image;
  // One byte longer than the recognised image is enough to fail recognition.
  longer.push_back(0);

  EXPECT_TRUE(xg::recognise(image, right));
  EXPECT_FALSE(xg::recognise(image, wrong_hash));
  EXPECT_FALSE(xg::recognise(image, wrong_word));
  EXPECT_FALSE(xg::recognise(image, word_past_end));
  EXPECT_FALSE(xg::recognise(longer, right));
  // The built-in identity does not match this synthetic image.
  EXPECT_FALSE(xg::recognise(image, xg::SHIPPED_ROM_IDENTITY));

  auto shared = std::make_shared<const std::vector<uint8_t>>(image);
  EXPECT_TRUE(xg::voice_rom(shared, right).recognised());
  const xg::voice_rom unrecognised(shared);
  EXPECT_FALSE(unrecognised.recognised());
  // Without an image nothing is recognised, even with a matching identity.
  EXPECT_FALSE(xg::voice_rom(nullptr, right).recognised());
  // Reads answer whether or not the ROM is recognised, and 0 past its end.
  EXPECT_EQ(unrecognised.dword(0x3000), 0x12345678u);
  EXPECT_EQ(unrecognised.word(0x3FFFFF), 0x0000);
  EXPECT_EQ(unrecognised.byte(0x400000), 0);
  EXPECT_EQ(xg::voice_rom(nullptr).byte(0), 0);
}

}  // namespace
