// The module heard end to end with its effects: XG messages choose and set
// the reverb, chorus, variation, insertion and master EQ, then a few notes
// play through `mu2000::create`, `mu2000::midi` and `mu2000::render`. The
// reverb's tail outlasts the notes, nothing allocates after `create`, and
// the samples hash the same here and on the handhelds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "synth/mu2000/mu2000.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/mu2000_fx_settles.h"
#include "tests/support/mu2000_module_script.h"
#include "tests/support/mu2000_roms.h"

namespace {

using mu2000_module_script::kChunk;
using mu2000_module_script::kRate;
using mu2000_module_script::Step;
using mu2000_module_script::xg;

const std::vector<Step>& script() {
  static const std::vector<Step> steps = {
      {0, xg({0x02, 0x01, 0x00, 0x01, 0x00})},  // reverb type 1/0
      {0, xg({0x02, 0x01, 0x0C, 0x7F})},        // reverb return
      {0, xg({0x02, 0x01, 0x20, 0x41, 0x00})},  // chorus 65/0
      {0, xg({0x02, 0x01, 0x2C, 0x60})},        // chorus return
      {0, xg({0x02, 0x01, 0x40, 0x05, 0x00})},  // variation 5/0
      {0, xg({0x02, 0x01, 0x5A, 0x01})},        // variation as a system effect
      {0, xg({0x02, 0x01, 0x56, 0x64})},        // variation return
      {0, xg({0x03, 0x00, 0x0C, 0x01})},        // insertion 1 on part 2
      {0, xg({0x08, 0x00, 0x13, 0x7F})},        // part 1 reverb send
      {0, xg({0x08, 0x00, 0x12, 0x50})},        // part 1 chorus send
      {0, xg({0x08, 0x00, 0x14, 0x60})},        // part 1 variation send
      {0, xg({0x08, 0x01, 0x13, 0x40})},        // part 2 reverb send
      {0, xg({0x02, 0x40, 0x09, 0x46})},        // EQ band 3 up 6 steps
      {0, xg({0x02, 0x01, 0x02, 0x1E})},        // reverb time
      {30, {0x90, 60, 110, 0x91, 67, 100}},
      {60, {0x80, 60, 0, 0x81, 67, 0, 0x90, 64, 100}},
      {70, xg({0x02, 0x01, 0x42, 0x00, 0x30})},  // a variation parameter while it plays
      {90, {0x80, 64, 0}},
  };
  return steps;
}

mu2000_roms::Program program(mu2000_roms::Waves& waves) {
  mu2000_roms::Program p;
  mu2000_roms::playable_voices(p, waves);
  p.effect_tables().reverb_tables().routing_tables();
  p.reverb_type(1, 0, 1).chorus_type(65, 0, 1);
  p.effect_kind(0, 5, 0).effect_variant(0, 5, 0, 2).effect_kind(1, 73, 3).effect_variant(1, 73, 0, 1);
  std::vector<int16_t> coefs(96);
  for (int i = 0; i < 96; ++i) coefs[i] = int16_t(((i * 37) % 200 - 100) * 60);
  std::vector<uint16_t> words = mu2000_fx_settles::word_ramp(211, 400);
  words[20] = 0, words[21] = 32769, words[29] = 100;
  p.effect_record(mu2000_roms::kVariationKind0, 2, 0, coefs, words, {0x0220, 0x0330, 0x0440, 0x0550, 0x0660, 0x0770});
  p.effect_record(mu2000_roms::kInsertionKind3, 1, 0, coefs, words, {0x0220});
  p.effect_defaults(mu2000_roms::kVariationKind0.defaults_base, 2, {20, 100, 90, 30, 0, 40, 70, 60, 70, 90, 2, 1, 5, 8, 1, 60});
  mu2000_roms::Bytes record(104);
  for (int i = 0; i < 104; ++i) record[i] = uint8_t((i * 29) % 97);
  p.chorus_record(mu2000_roms::kSystemChorus[0], 1, 0, record, {0x0220, 0x0330});
  return p;
}

TEST(Mu2000FxSound, EffectsConfiguredByXgMessagesKeepTheirGoldenHash) {
  mu2000_roms::Waves waves;
  mu2000_roms::Program p = program(waves);
  const char* error = "";
  ASSERT_TRUE(mu2000::create(mu2000_roms::rom_set(std::move(p), std::move(waves)), error)) << error;

  int loudest_during = 0, loudest_tail = 0;
  const mu2000_module_script::Played run = mu2000_module_script::play<allocation_counter::Scope>(
      script(), 3 * kRate / kChunk, [&](int c, const std::vector<int16_t>& chunk) {
        for (int16_t s : chunk) {
          const int level = s < 0 ? -s : s;
          if (c >= 30 && c < 90) loudest_during = std::max(loudest_during, level);
          if (c >= 100 && c < 130) loudest_tail = std::max(loudest_tail, level);
        }
      });
  EXPECT_GT(loudest_during, 100);
  EXPECT_GT(loudest_tail, 0) << "the reverb rings on after the notes";
  EXPECT_EQ(run.midi_allocations + run.render_allocations, 0u);
  EXPECT_EQ(run.hash, 0x06D1F9F9u) << std::hex << run.hash;
}

}  // namespace
