// Modules are objects: two of one kind live side by side and hold nothing
// but their own state, and one destroyed and built again keeps no trace of
// its first engine. Shown with the SC-88Pro over its synthetic ROM set,
// driven through the contract alone as the synth host drives it.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "synth/sc88pro/sc88_module.h"
#include "synth/sound_module.h"
#include "tests/support/sc88pro_rom.h"

namespace {

// Offers the synthetic set under the names a user's folder holds, then builds.
void build(synth::SoundModule& module) {
  sc88::Roms roms = sc88pro_rom::synthRoms();
  ASSERT_TRUE(module.offer("sc88pro_valid.bin", std::move(roms.control)));
  ASSERT_TRUE(module.offer("SC88Pro_Sample_ROM_A.bin", std::move(roms.waves[0])));
  ASSERT_TRUE(module.offer("SC88Pro_Sample_ROM_B.bin", std::move(roms.waves[1])));
  ASSERT_TRUE(module.offer("SC88Pro_Sample_ROM_C.bin", std::move(roms.waves[2])));
  const char* error = "";
  ASSERT_TRUE(module.build(nullptr, error)) << error;
  ASSERT_TRUE(module.plays());
}

// A chord held for a quarter second, then released for another.
std::vector<int16_t> play(synth::SoundModule& module, uint8_t key) {
  std::vector<int16_t> out(2 * 24000);
  const uint8_t program[] = {0xC0, 1};
  module.midi(program, 2);
  for (uint8_t k : {key, uint8_t(key + 4), uint8_t(key + 7)}) {
    const uint8_t on[] = {0x90, k, 100};
    module.midi(on, 3);
  }
  module.render(out.data(), 12000);
  for (uint8_t k : {key, uint8_t(key + 4), uint8_t(key + 7)}) {
    const uint8_t off[] = {0x80, k, 0};
    module.midi(off, 3);
  }
  module.render(out.data() + 2 * 12000, 12000);
  return out;
}

bool sounds(const std::vector<int16_t>& out) {
  for (int16_t s : out) {
    if (s != 0) return true;
  }
  return false;
}

TEST(SoundModules, TwoModulesOfOneKindPlayAlikeAndApart) {
  std::unique_ptr<synth::SoundModule> first = sc88::make_module();
  std::unique_ptr<synth::SoundModule> second = sc88::make_module();
  ASSERT_NO_FATAL_FAILURE(build(*first));
  ASSERT_NO_FATAL_FAILURE(build(*second));

  // Played in turns, block by block state never crosses over.
  const std::vector<int16_t> a = play(*first, 60);
  const std::vector<int16_t> other = play(*second, 48);
  ASSERT_TRUE(sounds(a));
  EXPECT_NE(a, other) << "another script sounds otherwise";

  std::unique_ptr<synth::SoundModule> third = sc88::make_module();
  ASSERT_NO_FATAL_FAILURE(build(*third));
  EXPECT_EQ(play(*third, 60), a) << "the same script gives the same output";
}

TEST(SoundModules, AModuleBuiltAgainKeepsNoTraceOfItsFirstEngine) {
  std::unique_ptr<synth::SoundModule> fresh = sc88::make_module();
  ASSERT_NO_FATAL_FAILURE(build(*fresh));
  const std::vector<int16_t> expected = play(*fresh, 60);

  std::unique_ptr<synth::SoundModule> module = sc88::make_module();
  ASSERT_NO_FATAL_FAILURE(build(*module));
  const uint8_t held[] = {0x90, 72, 127};
  module->midi(held, 3);  // still sounding when the engine goes
  std::vector<int16_t> out(2 * 960);
  module->render(out.data(), 960);
  module->destroy();
  EXPECT_FALSE(module->plays());
  synth::PanelPicture picture;
  EXPECT_FALSE(module->panel(picture, 0)) << "no panel without an engine";
  ASSERT_NO_FATAL_FAILURE(build(*module));
  EXPECT_EQ(play(*module, 60), expected);
}

}  // namespace
