// The CM-32P half heard through the module front: a note on a PCM channel
// sounds and stops after its note-off, a fixed MIDI script renders to the
// same bits on every machine, and nothing allocates after create.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/allocation_counter.h"
#include "support/cm64_roms.h"
#include "support/fnv1a.h"
#include "synth/cm64/cm64.h"
#include "synth/cm64/front_roms.h"

namespace {

using cm64_roms::Bytes;
using cm64sim::SynthModel;

const cm64_roms::Module& module() {
  static const cm64_roms::Module m = cm64_roms::makePcmModule();
  return m;
}

class PcmFront : public ::testing::Test {
 protected:
  void SetUp() override {
    auto* roms = new cm64::Roms(module().identity);
    for (const Bytes& image : module().set(SynthModel::Cm64)) {
      if (!image.empty()) cm64::add_rom(roms, Bytes(image));
    }
    const char* error = "";
    ASSERT_TRUE(cm64::create(roms, Bytes(), error)) << error;
  }
  void TearDown() override {
    cm64::destroy();
    cm64::forget_roms();
  }
};

constexpr uint8_t kCh = cm64_roms::kPcmChannel;

// Peak of |sample| over n 48 kHz frames.
int peak(int frames) {
  std::vector<int16_t> out(2 * size_t(frames));
  cm64::render(out.data(), frames);
  int p = 0;
  for (int16_t s : out) p = std::max(p, std::abs(int(s)));
  return p;
}

TEST_F(PcmFront, ANoteSoundsAndStopsAfterItsNoteOff) {
  EXPECT_EQ(peak(4800), 0) << "silent before any note";
  const uint8_t on[] = {0x90 | kCh, 60, 100};
  cm64::midi(on, 3);
  EXPECT_GT(peak(9600), 100) << "heard";
  const uint8_t off[] = {0x80 | kCh, 60, 0};
  cm64::midi(off, 3);
  // The release takes a few hundred samples; the output stage's DC
  // blocker settles within a second.
  peak(48000);
  EXPECT_EQ(peak(4800), 0) << "silent a second after the note-off";
}

TEST_F(PcmFront, AFixedScriptSoundsTheSameEverywhere) {
  struct Step {
    int frames;
    std::vector<uint8_t> message;
  };
  const std::vector<Step> script = {
      {480, {0x90 | kCh, 60, 100}},
      {2400, {0x90 | (kCh + 1), 64, 90}},
      {4800, {0xE0 | kCh, 0, 0x60}},
      {4800, {0xB0 | kCh, 1, 90}},
      {9600, {0x90 | (kCh + 2), 55, 127}},
      {9600, {0x80 | kCh, 60, 0}},
      {4800, {0xB0 | (kCh + 1), 10, 20}},
      {9600, {0x80 | (kCh + 1), 64, 0}},
      {4800, {0x80 | (kCh + 2), 55, 0}},
      {45120, {}},
  };
  uint64_t hash = fnv1a::kOffsetBasis;
  int frames = 0;
  int loudest = 0;
  std::vector<int16_t> out(2 * 48000);
  allocation_counter::Scope scope;
  for (const Step& s : script) {
    if (!s.message.empty()) cm64::midi(s.message.data(), unsigned(s.message.size()));
    cm64::render(out.data(), s.frames);
    for (int i = 0; i < 2 * s.frames; ++i) {
      fnv1a::add(hash, uint16_t(out[size_t(i)]), 2);
      loudest = std::max(loudest, std::abs(int(out[size_t(i)])));
    }
    frames += s.frames;
  }
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_EQ(frames, 96000) << "two seconds";
  EXPECT_GT(loudest, 1000);
  EXPECT_EQ(hash, 0xfa4e89cbbe6full) << std::hex << hash;
}

}  // namespace
