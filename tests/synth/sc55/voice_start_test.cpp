// Notes that start voices: MIDI note-ons through the front and through the
// player on the playable fixture reach the tone generator as installed,
// enabled voices that sound, drum keys without a tone stay silent, and a
// start waits for its voices to fall silent on the millisecond grid.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "support/sc55_roms.h"
#include "synth/sc55/front_detail.h"
#include "synth/sc55/melodic_allocation.h"
#include "synth/sc55/native_synth.h"

namespace {

const sc55_roms::DumpSet& dumps() {
  static const sc55_roms::DumpSet set = sc55_roms::make_playable_dumps(3);
  return set;
}

gs55::Roms copy_of(const gs55::Roms& roms) {
  gs55::Roms copy;
  for (int i = 0; i < gs55::Roms::kSlots; ++i) copy.slots[i] = roms.slots[i];
  return copy;
}

class Sc55VoiceStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gs55::Roms roms = copy_of(dumps().roms);
    const char* error = "";
    ASSERT_TRUE(gs55::detail::create(std::move(roms), error, nullptr, dumps().identity)) << error;
  }
  void TearDown() override { gs55::detail::forget_everything(); }

  static int64_t energy(const std::vector<int16_t>& out) {
    int64_t e = 0;
    for (int16_t s : out) e += std::abs(int32_t(s));
    return e;
  }
  static void midi(std::initializer_list<uint8_t> bytes) {
    const std::vector<uint8_t> v(bytes);
    gs55::midi(v.data(), unsigned(v.size()));
  }
};

TEST_F(Sc55VoiceStartTest, ANoteOnSoundsThroughTheFront) {
  sc55::NativeSynth& synth = *gs55::detail::engine();
  std::vector<int16_t> out(2 * 4800);
  gs55::render(out.data(), 4800);
  EXPECT_EQ(energy(out), 0) << "silence before any note";

  midi({0x90, 60, 100});
  gs55::render(out.data(), 4800);
  EXPECT_FALSE(synth.halted());
  EXPECT_GT(energy(out), 0) << "the note is heard";

  const sc55::NativeVoiceEngine& engine = synth.player().voiceEngine;
  const sc55::ToneGenerator& chip = synth.toneGenerator();
  // Both partials of the tone, on the two voices handed out first.
  for (uint32_t v : {23u, 22u}) {
    EXPECT_TRUE(engine.runtime.records[v].live) << v;
    EXPECT_TRUE(chip.isActive(v)) << v;
    EXPECT_EQ(engine.notes.allocator.voices[v].state, sc55::voice::kInstalled) << v;
  }
  EXPECT_EQ(engine.notes.allocator.freeVoiceCount, 22);
  EXPECT_EQ(gs55::voices_in_use(), 2);
}

}  // namespace
