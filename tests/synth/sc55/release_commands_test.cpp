// The release commands reach every voice: seeded random drum sequences on
// the rhythm part, dense enough that every key steals, end in All Sound Off.
// The voices fall silent within the stop fade, and the output within the
// reverb tail. A voice that ended while it still waited to go back to the
// allocator and was then taken by a new key used to be given back under
// the new key's feet, sounding on where no release or stop could reach it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "support/sc55_roms.h"
#include "synth/sc55/front_detail.h"
#include "synth/sc55/native_synth.h"

namespace {

const sc55_roms::DumpSet& dumps() {
  static const sc55_roms::DumpSet set = sc55_roms::make_playable_dumps(3);
  return set;
}

constexpr int kBlock = 96;  // 2 ms at 48 kHz

// Tone-generator voices whose two amplitude ramps are both above silence.
int sounding_voices(const sc55::ToneGenerator& tg) {
  int n = 0;
  for (uint32_t v = 0; v < tg.voiceLimit; ++v) {
    const sc55::tone::Voice& voice = tg.voices[v];
    if (tg.isActive(v) && voice.started && ((voice.ramps[0].current >> 4) & 0x7FFF) != 0 &&
        ((voice.ramps[1].current >> 4) & 0x7FFF) != 0)
      ++n;
  }
  return n;
}

int peak(const std::vector<int16_t>& out) {
  int p = 0;
  for (int16_t s : out) p = std::max(p, std::abs(int(s)));
  return p;
}

struct Sequence {
  uint32_t seed;
  int notes;
};

class Sc55ReleaseCommands : public ::testing::TestWithParam<Sequence> {
 protected:
  void SetUp() override {
    gs55::Roms roms;
    for (int i = 0; i < gs55::Roms::kSlots; ++i) roms.slots[i] = dumps().roms.slots[i];
    const char* error = "";
    ASSERT_TRUE(gs55::detail::create(std::move(roms), error, nullptr, dumps().identity)) << error;
  }
  void TearDown() override { gs55::detail::forget_everything(); }
};

TEST_P(Sc55ReleaseCommands, AllSoundOffSilencesARandomDrumSequence) {
  const Sequence sequence = GetParam();
  sc55::NativeSynth& synth = *gs55::detail::engine();
  std::vector<int16_t> out(2 * kBlock);
  std::mt19937 random(sequence.seed);
  // One channel-10 note-on per block, any key, any velocity, no note-offs.
  for (int i = 0; i < sequence.notes; ++i) {
    const uint8_t key = uint8_t(random() % 128);
    const uint8_t velocity = uint8_t(1 + random() % 127);
    const uint8_t on[] = {0x99, key, velocity};
    gs55::midi(on, sizeof on);
    gs55::render(out.data(), kBlock);
  }
  for (int b = 0; b < 100; ++b) gs55::render(out.data(), kBlock);
  ASSERT_GT(sounding_voices(synth.toneGenerator()), 0) << "the keys sound on";

  const uint8_t all_sound_off[] = {0xB9, 120, 0};
  gs55::midi(all_sound_off, sizeof all_sound_off);
  // The stop fade takes under 5 ms.
  for (int b = 0; b < 5; ++b) gs55::render(out.data(), kBlock);
  EXPECT_EQ(sounding_voices(synth.toneGenerator()), 0) << "every voice has faded";
  // Two seconds hold the reverb tail; the last 100 ms are exactly silent.
  int tail = 0;
  for (int b = 0; b < 1000; ++b) {
    gs55::render(out.data(), kBlock);
    if (b >= 950) tail = std::max(tail, peak(out));
  }
  EXPECT_EQ(tail, 0);
  const sc55::VoiceAllocator& allocator = synth.player().voiceEngine.notes.allocator;
  EXPECT_EQ(allocator.freeVoiceCount, allocator.voiceCount) << "every voice went back to the allocator";
  EXPECT_FALSE(synth.halted());
}

INSTANTIATE_TEST_SUITE_P(Seeds, Sc55ReleaseCommands,
                         ::testing::Values(Sequence{3, 50}, Sequence{4, 70}, Sequence{5, 90}, Sequence{2, 110},
                                           Sequence{1, 150}),
                         [](const ::testing::TestParamInfo<Sequence>& param) {
                           return "seed" + std::to_string(param.param.seed) + "_" +
                                  std::to_string(param.param.notes) + "notes";
                         });

}  // namespace
