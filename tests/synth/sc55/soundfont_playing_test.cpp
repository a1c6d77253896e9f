// A generated SoundFont through the front on the playable fixture: the
// engine comes up on SoundFont waves, a note reads its waveform from the
// first SoundFont bank (the wave bank after the three ROMs), and the level
// byte the substitution gave the new sample is the one that matches the
// SoundFont region's loudness to the ROM sample's, which the sounding
// voice's envelope then carries.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/byte_order.h"
#include "support/sc55_roms.h"
#include "support/soundfont_builder.h"
#include "synth/sc55/front_detail.h"
#include "synth/sc55/native_synth.h"
#include "synth/sc55/soundfont_waves.h"
#include "synth/sc55/tone_voice.h"

namespace {

namespace sf = soundfont_builder;
using Bytes = std::vector<uint8_t>;

const sc55::SampleBank::Sample* sample_numbered(const sc55::SampleBank& bank, uint16_t number) {
  const auto& samples = bank.samples();
  const auto it = std::find_if(samples.begin(), samples.end(),
                               [&](const sc55::SampleBank::Sample& s) { return s.number == number; });
  return it == samples.end() ? nullptr : &*it;
}

// The playable fixture with one change: the ROM sample that tone 0's first
// partial plays at key 63 (the sample a SoundFont zone over every key is
// matched against) is a square of +-63 x 1024, so its loudness is that
// amplitude wherever it is measured.
constexpr int8_t kRomCell = 63;

struct Fixture {
  sc55_roms::DumpSet dumps;
  uint16_t rom_sample = 0;
  int rom_level = 0;
  int32_t rom_amplitude = 0;
};

const Fixture& fixture() {
  static const Fixture f = [] {
    Fixture x;
    x.dumps = sc55_roms::make_playable_dumps(3);
    const std::unique_ptr<sc55::SoundData> data = sc55_roms::sound_data(x.dumps.pair);
    const sc55::SampleBank& bank = data->storage().sampleBank;
    const uint16_t group = data->storage().patches.records[0].partials[0].groupNumber();
    x.rom_sample = *bank.select(group, 63);
    const sc55::SampleBank::Sample& sample = *sample_numbered(bank, x.rom_sample);
    x.rom_level = sample.descriptor[0] & 0x7F;
    const uint32_t start = byte_order::load_be24(&sample.descriptor[1]);
    const uint32_t end = start + byte_order::load_be16(&sample.descriptor[6]);
    Bytes& rom = x.dumps.chip_waves[start >> 21 & 7];
    // Exponent 10 everywhere in the sample: a cell c adds c x 1024.
    const int32_t step = sc55::tone::DecodeWaveSample(kRomCell, 10);
    if (sc55::tone::DecodeWaveSample(int8_t(-2 * kRomCell), 10) != -2 * step || (start & 0xFFFFF) < 0x8000) {
      return x;  // the test sees a zero amplitude and says why
    }
    for (uint32_t a = start & 0xFFFFF; a <= (end & 0xFFFFF); ++a) {
      const uint32_t at = a >> 5;
      rom[at] = uint8_t((a & 0x10) ? (rom[at] & 0x0F) | 0xA0 : (rom[at] & 0xF0) | 0x0A);
      const uint32_t k = a - (start & 0xFFFFF);
      rom[a] = uint8_t(k == 0 ? kRomCell : k % 8 ? 0 : (k / 8) % 2 ? -2 * kRomCell : 2 * kRomCell);
    }
    std::array<Bytes, 3> dumped;
    for (size_t i = 0; i < 3; ++i) {
      dumped[i] = x.dumps.roms.slots[2 + i] = sc55_roms::to_dump_order(x.dumps.chip_waves[i]);
    }
    x.dumps.identity = sc55_roms::identity_of(x.dumps.pair, dumped);
    x.rom_amplitude = step;
    return x;
  }();
  return f;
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

// What a dry note on part 1 (channel 1, program 0: tone 0) left on the
// voice of its first partial after 100 ms.
struct Heard {
  int64_t energy = 0;
  const int32_t* samples = nullptr;
  uint8_t level = 0;  // the envelope's first stage level
  uint16_t sampleNumber = 0;
};

Heard play_note(uint8_t key) {
  sc55::NativeSynth& synth = *gs55::detail::engine();
  std::vector<int16_t> out(2 * 4800);
  midi({0xB0, 91, 0, 0xB0, 93, 0, 0x90, key, 100});
  gs55::render(out.data(), 4800);
  EXPECT_FALSE(synth.halted());
  const sc55::NativeVoiceEngine& engine = synth.player().voiceEngine;
  Heard h;
  for (int16_t v : out) h.energy += std::abs(int32_t(v));
  for (uint32_t v : {22u, 23u}) {
    const sc55::VoiceInstallationInput& in = engine.installations.entries[v].input;
    if (in.partialIndex != 0 || in.sample < 0) continue;
    h.samples = synth.toneGenerator().voices[v].samples;
    h.level = engine.runtime.controls[v].envelope.levels[0];
    h.sampleNumber = uint16_t(in.sample);
  }
  return h;
}

// Root mean square of at most 4096 values read on round the loop.
double looped_rms(const std::vector<int32_t>& values, size_t loop) {
  double sum = 0;
  for (size_t i = 0, at = 0; i < 4096; ++i, at = at + 1 < values.size() ? at + 1 : loop) {
    sum += double(values[at]) * double(values[at]);
  }
  return std::sqrt(sum / 4096);
}

class Sc55SoundFontPlayingTest : public ::testing::Test {
 protected:
  void TearDown() override { gs55::detail::forget_everything(); }

  static void create(const gs55::WaveSource* waves) {
    gs55::Roms roms = copy_of(fixture().dumps.roms);
    const char* error = "";
    ASSERT_TRUE(gs55::detail::create(std::move(roms), error, waves, fixture().dumps.identity)) << error;
  }
};

TEST_F(Sc55SoundFontPlayingTest, ANoteSoundsFromTheFirstSoundFontBankAtALevelMatchedToTheRomSample) {
  const Fixture& f = fixture();
  ASSERT_GT(f.rom_amplitude, 0) << "the fixture's sample does not lie where its square can be written";
  const double rom_loudness = f.rom_amplitude;

  // Tone 0 on ROM waves: the envelope level the ROM sample's level gives.
  create(nullptr);
  const Heard rom_note = play_note(60);
  ASSERT_GT(rom_note.energy, 0);
  ASSERT_NE(rom_note.samples, nullptr);
  const sc55::EnvelopeLevelTables levels =
      *gs55::detail::engine()->player().soundData.storage().tables.envelopeLevelTables;
  gs55::detail::forget_everything();

  // A looped region of 512 values (the loop is its second half) for bank 0
  // program 0: a sine scaled up to the ROM's loudness, unless a spike at
  // full scale in its first value holds the gain at 262136 / 32767 = 8 and
  // leaves it quieter by a known ratio.
  struct Case {
    const char* what;
    double amplitude;
    bool spike;
    int level;  // of the new sample
  };
  const double sine_rms = 1 / std::sqrt(2.0);
  // The fixture's ROM sample has level 100; its level map attenuates by 2
  // per level below 127, and a loudness ratio r moves the attenuation by
  // ln r / (ln(255 / 191) / 64): 0.85 moves it by -36 (level 118); 0.5 by
  // -154, past level 127, the least attenuation there is.
  ASSERT_EQ(f.rom_level, 100);
  const Case cases[] = {
      {"a sine of 8000: gain to the ROM's loudness", 8000, false, 100},
      {"a spike over a sine at 0.85 of the loudness", 0.85 * rom_loudness / 8 / sine_rms, true, 118},
      {"a spike over a sine at 0.5 of the loudness", 0.5 * rom_loudness / 8 / sine_rms, true, 127},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sf::Font font = sf::one_sample_font(0, 0, 512, true);
    std::vector<int32_t> region;
    for (size_t i = 0; i < 512; ++i) {
      const double x = c.amplitude * std::sin(6.283185307179586 * double(i) / 64.0);
      font.data[8 + i] = int16_t(c.spike && i == 0 ? 32767 : std::lround(x));
      region.push_back(font.data[8 + i]);
    }
    // What the substitution must make of it, worked out from the rules:
    // gain to the ROM's loudness, at most 262136 over the peak.
    int32_t peak = 1;
    for (int32_t v : region) peak = std::max(peak, std::abs(v));
    const double gain = std::min(rom_loudness / looped_rms(region, 256), 262136.0 / peak);
    for (int32_t& v : region) v = int32_t(std::lround(gain * v));
    const double per_step = (std::log(255.0) - std::log(191.0)) / 64;
    const double target =
        levels.levelMap[size_t(f.rom_level)] + std::log(looped_rms(region, 256) / rom_loudness) / per_step;
    int level = f.rom_level;
    for (int i = 1; i < 128; ++i) {
      if (std::fabs(levels.levelMap[size_t(i)] - target) < std::fabs(levels.levelMap[size_t(level)] - target)) {
        level = i;
      }
    }
    EXPECT_EQ(level, c.level) << "the worked answer of the case's ratio";

    sf::Memory memory{sf::build(font).bytes};
    const sc55::SoundFont::Source source = memory.source();
    const gs55::WaveSource waves{source.user, source.read};
    create(&waves);
    EXPECT_EQ(gs55::wave_error(), nullptr);
    const gs55::WaveInfo info = gs55::wave_info();
    EXPECT_EQ(info.soundfont_waves, 1);
    EXPECT_GT(info.counts[0], 0u) << "tones replaced";
    EXPECT_EQ(info.counts[3], 1u) << "one region, placed once";

    const Heard note = play_note(60);
    sc55::NativeSynth& synth = *gs55::detail::engine();
    EXPECT_GT(note.energy, 0) << "the note sounds";
    ASSERT_GE(synth.toneGenerator().waves.size(), 4u);
    EXPECT_EQ(note.samples, synth.toneGenerator().waves[3].data()) << "read from SoundFont bank 3";
    const sc55::SampleBank::Sample* played =
        sample_numbered(synth.player().soundData.storage().sampleBank, note.sampleNumber);
    ASSERT_NE(played, nullptr);
    EXPECT_EQ(played->addressExtension, 0x01) << "addresses from 0x1000000";
    EXPECT_EQ(played->descriptor[0], level);
    // The fixture's level curve is the identity and its stage levels
    // attenuate nothing, so the envelope level moves by exactly the
    // attenuation between the two sample levels.
    EXPECT_EQ(int(note.level) - int(rom_note.level),
              int(levels.levelMap[size_t(f.rom_level)]) - int(levels.levelMap[size_t(level)]));
    gs55::detail::forget_everything();
  }
}

}  // namespace
