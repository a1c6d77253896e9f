// Every effect kind settled from a program ROM of random bytes and random
// parameters: settlement reads only inside the image, and processing
// stays inside its buffers and in the DSP's range, whatever the tables hold.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "synth/mu2000/effects/effect_flow.h"
#include "tests/support/mu2000_fx_flow_runs.h"
#include "tests/support/mu2000_fx_signals.h"

namespace {

using namespace zar2000;

// Each pair is a kind and one of its handlers, and every pair is settled and run in each of the 40
// rounds.
TEST(Mu2000FxRandomRom, EveryKindSettlesAndRunsInRange) {
  mu2000_fx_signals::Noise noise(2026);
  // The whole program image is random, so every table the settlement reads holds arbitrary bytes.
  const std::vector<uint8_t> rom = mu2000_fx_flow_runs::random_rom(noise);
  const mu2000_fx_signals::Signals s(64, 5);
  auto extras = std::make_unique<fx_settings::effect_extras>();
  const int handlers[][2] = {{0, 18}, {0, 19}, {0, 20}, {0, 21}, {0, 22}, {0, 23}, {0, 24},
                             {0, 25}, {0, 26}, {2, 38}, {2, 39}, {3, 15}, {3, 16}, {0, 7},
                             {1, 27}, {1, 28}, {1, 29}, {1, 30}, {1, 31}, {4, 47}, {4, 48},
                             {5, 3},  {5, 4},  {5, 5},  {5, 6},  {5, 7},  {5, 8},
                             {6, 40},  {6, 41},  {7, 33},  {7, 34},  {7, 35},  {7, 36},  {7, 37},  {13, 49}, {14, 1},  {14, 2},  {15, 9},  {15, 10}, {16, 44}, {16, 45}, {19, 50},
                             {9, 42},  {9, 43},  {10, 46}, {22, 53}, {23, 54}, {24, 55}, {25, 56},
                             {17, 11}, {17, 12}, {17, 13}, {17, 14}, {18, 32}, {20, 51},
                             {27, 58}, {27, 59}, {29, 61}, {30, 62}, {31, 63}};
  for (int round = 0; round < 40; ++round) {
    for (const auto& kh : handlers) {
      auto flow = native_fx::make_variation_effect(kh[0]);
      fx_settings::effect_request r;
      r.rom = rom.data();
      r.kind = r.second_kind = kh[0];
      // Variants run from 0 to 34, one past the highest variant that HandlerTableRowsAsListed
      // maps.
      r.variant = r.second_variant = noise.below(35);
      r.handler = kh[1];
      r.extra = noise.below(4);
      r.is_variation = noise.below(2) != 0;
      r.mix[9] = uint16_t(noise.below(2));
      r.latched_param4 = uint16_t(noise.below(3));
      // About one value in eight is 0xFFFF; the rest fall between 0 and 127.
      for (uint16_t& v : r.values) v = uint16_t(noise.below(8) == 0 ? 0xFFFF : noise.below(128));
      flow->configure(r, *extras);
      float left[64], right[64];
      const float* lfo[6];
      for (int k = 0; k < 6; ++k) lfo[k] = s.lfo[k].data();
      // Two consecutive 32-frame calls fill the two halves of the 64-frame buffers, so state
      // carried between calls is also exercised.
      flow->process(s.left.data(), s.right.data(), lfo, nullptr, left, right, 32);
      flow->process(s.left.data() + 32, s.right.data() + 32, lfo, nullptr, left + 32, right + 32, 32);
      // Every output sample must lie in [-1, 1).
      for (int i = 0; i < 64; ++i)
        ASSERT_TRUE(left[i] >= -1.0f && left[i] < 1.0f && right[i] >= -1.0f && right[i] < 1.0f)
            << "kind " << kh[0] << " handler " << kh[1] << " round " << round;
    }
    for (int kind = 0; kind < 4; ++kind) {
      auto flow = native_fx::make_system_chorus(kind);
      fx_settings::system_request r;
      r.rom = rom.data();
      r.chorus_kind = kind;
      // Half the time the variant is 1; otherwise it is drawn from 0 to 24.
      r.chorus_variant = noise.below(2) ? 1 : noise.below(25);
      for (uint16_t& v : r.chorus_values) v = uint16_t(noise.below(128));
      uint16_t lfo_words[4];
      // configure() takes a four-word array for the chorus LFO words, which the range check that
      // follows does not inspect.
      flow->configure(r, lfo_words);
      float left[32], right[32];
      const float* lfo[6];
      for (int k = 0; k < 6; ++k) lfo[k] = s.lfo[k].data();
      flow->process(s.left.data(), s.right.data(), lfo, nullptr, left, right, 32);
      for (int i = 0; i < 32; ++i)
        ASSERT_TRUE(left[i] >= -1.0f && left[i] < 1.0f && right[i] >= -1.0f && right[i] < 1.0f)
            << "system chorus kind " << kind << " round " << round;
    }
  }
}

}  // namespace
