// Test ROMs make sound through x68k_run_frame and the host's audio slot: an
// OPM tone on key code 0x4A comes out at 491.62 Hz with the engine's level
// times the reset volume; ADPCM codes streamed by DMA channel 3 come out at
// the fundamental of their pattern; pan 3 silences the ADPCM.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "machine/core_api.h"
#include "machine/fmcore/fmcore_opm.h"
#include "machine/machine.h"
#include "tests/support/built_rom_fixture.h"
#include "tests/support/tone_analysis.h"

namespace {

using machine_host::BuiltRomTest;
using tone_analysis::amplitude_at;
using tone_analysis::peak_hz;

constexpr uint32_t kMailbox = 0x400;

class SoundRomTest : public BuiltRomTest {
 protected:
  // Runs frames until the host has received `frames` frames of audio.
  void run_audio(size_t frames) {
    x68k_frame f;
    for (int guard = 0; host->audio.size() < 2 * frames && guard < 1000; ++guard) x68k_run_frame(&f);
    ASSERT_GE(host->audio.size(), 2 * frames);
  }
  // One channel (0 left, 1 right) of `count` frames from frame `first` on.
  std::vector<double> channel(int which, size_t first, size_t count) {
    std::vector<double> x(count);
    for (size_t i = 0; i < count; ++i) x[i] = host->audio[2 * (first + i) + size_t(which)];
    return x;
  }
  uint32_t mailbox(uint32_t offset) { return x68k::bus()->read32(kMailbox + offset); }
};

// The tone the ROM keys, written straight into an engine of our own at
// 62500 Hz: its amplitude before the renderer's gain and converter.
double engine_amplitude(double f_hz) {
  static const uint8_t writes[][2] = {
      {0x08, 0x00}, {0x20, 0xC7}, {0x28, 0x4A}, {0x30, 0x00}, {0x38, 0x00}, {0x40, 0x01}, {0x48, 0x01},
      {0x50, 0x01}, {0x58, 0x01}, {0x60, 0x7F}, {0x68, 0x7F}, {0x70, 0x7F}, {0x78, 0x00}, {0x80, 0x1F},
      {0x88, 0x1F}, {0x90, 0x1F}, {0x98, 0x1F}, {0xA0, 0x00}, {0xA8, 0x00}, {0xB0, 0x00}, {0xB8, 0x00},
      {0xC0, 0x00}, {0xC8, 0x00}, {0xD0, 0x00}, {0xD8, 0x00}, {0xE0, 0x0F}, {0xE8, 0x0F}, {0xF0, 0x0F},
      {0xF8, 0x0F}, {0x08, 0x78}};
  fmcore::fmcore_interface intf;
  fmcore::ym2151 chip(intf);
  chip.reset();
  for (const auto& w : writes) {
    chip.write_address(w[0]);
    chip.write_data(w[1]);
  }
  std::vector<double> x;
  for (int i = 0; i < 62500 + 12500; ++i) {
    fmcore::fmcore_output<2> out;
    chip.generate(&out, 1);
    if (i >= 12500) x.push_back(out.data[0]);
  }
  return amplitude_at(x, 62500.0, f_hz);
}

TEST_F(SoundRomTest, AnOpmToneOnKeyCode4AComesOutAt491Point62HzWithTheResetVolume) {
  boot_built(OPM_TONE_ROM_IPLROM);
  run_audio(48000 + 9600);
  ASSERT_EQ(mailbox(0), 0x544F4E45u) << "the ROM keyed its tone";
  EXPECT_GT(mailbox(4), 0u) << "the ROM saw the busy flag";

  // One second, from 0.2 s on, when the attack is long over.
  const std::vector<double> left = channel(0, 9600, 48000);
  const double f = peak_hz(left, 48000.0, 100.0, 2000.0, 0.002);
  EXPECT_NEAR(f, 491.62, 0.01);

  // Volume step 12 from reset: 0.39810717 times the engine's own level;
  // the converter passes 491 Hz at unity.
  const double expected = engine_amplitude(f) * 0.39810717;
  EXPECT_NEAR(amplitude_at(left, 48000.0, f), expected, expected * 0.01);
  EXPECT_EQ(channel(1, 9600, 48000), left) << "both outputs carry the tone";
}

TEST_F(SoundRomTest, AdpcmCodesStreamedByDmaComeOutAtTheirPatternsFundamental) {
  boot_built(ADPCM_DMA_ROM_IPLROM);
  run_audio(48000 + 9600);
  ASSERT_EQ(mailbox(0), 0x504C4159u) << "the ROM started the ADPCM";

  // 16 rising and 16 falling codes at 15625 Hz: 488.28125 Hz.
  for (int which = 0; which < 2; ++which) {
    const std::vector<double> x = channel(which, 9600, 48000);
    EXPECT_NEAR(peak_hz(x, 48000.0, 100.0, 2000.0, 0.002), 15625.0 / 32.0, 0.05) << "channel " << which;
    EXPECT_GT(amplitude_at(x, 48000.0, 15625.0 / 32.0), 5000.0) << "channel " << which;
  }
}

TEST_F(SoundRomTest, Pan3SilencesTheAdpcmWhileItKeepsDecoding) {
  boot_built(ADPCM_DMA_MUTED_ROM_IPLROM);
  run_audio(48000);
  ASSERT_EQ(mailbox(0), 0x504C4159u) << "the ROM started the ADPCM";
  EXPECT_EQ(x68k::machine()->adpcm.decoder().index, 48) << "the codes still reach the decoder";
  for (size_t i = 0; i < host->audio.size(); ++i) ASSERT_EQ(host->audio[i], 0) << "sample " << i;
}

}  // namespace
