// The module heard end to end: a short melody through `mu2000::create`,
// `mu2000::midi` and `mu2000::render` on the synthetic ROM set sounds,
// falls silent again, renders without allocating and always gives the same
// samples, here and on the handhelds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "synth/mu2000/mu2000.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/mu2000_module_script.h"
#include "tests/support/mu2000_roms.h"

namespace {

using mu2000_module_script::kChunk;
using mu2000_module_script::kRate;
using mu2000_module_script::Step;

const std::vector<Step>& melody() {
  static const std::vector<Step> steps = {
      {0, {0x90, 60, 100}},
      {20, {0x80, 60, 0, 0x90, 64, 90}},
      {40, {0xB0, 10, 20, 0xE0, 0x00, 0x50}},  // pan left, bend up
      {60, {0x80, 64, 0, 0xE0, 0x00, 0x40, 0xC0, 1, 0x90, 67, 110}},
      {80, {0x90, 72, 80}},
      {110, {0x80, 67, 0, 0x80, 72, 0}},
  };
  return steps;
}

TEST(Mu2000Sound, AMelodySoundsFadesAndKeepsItsGoldenHash) {
  mu2000_roms::Program program;
  mu2000_roms::Waves waves;
  mu2000_roms::playable_voices(program, waves);
  program.effect_tables();  // the filter tables the master EQ is designed from
  const char* error = "";
  ASSERT_TRUE(mu2000::create(mu2000_roms::rom_set(std::move(program), std::move(waves)), error)) << error;

  int loudest_during = 0, loudest_after = 0;
  const mu2000_module_script::Played run = mu2000_module_script::play<allocation_counter::Scope>(
      melody(), 3 * kRate / kChunk, [&](int c, const std::vector<int16_t>& chunk) {
        for (int16_t s : chunk) {
          const int level = s < 0 ? -s : s;
          if (c < 110) loudest_during = std::max(loudest_during, level);
          if (c >= 250) loudest_after = std::max(loudest_after, level);
        }
      });
  EXPECT_GT(loudest_during, 100);
  EXPECT_EQ(loudest_after, 0) << "silent again once the notes have faded";
  EXPECT_EQ(run.render_allocations, 0u);
  EXPECT_EQ(run.hash, 0xF722B8D5u) << std::hex << run.hash;
}

}  // namespace
