// The analog output stage: each input's first output sample is its two
// sections' and its gain's product through the high-pass, DC is removed,
// and a quiet block gives exact zeros and clears the settled state.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include "synth/cm64/analog_out.h"

namespace {

using cm64sim::AnalogOut;
using Block = std::array<float, 32>;

TEST(AnalogOut, AnImpulseLeavesThroughBothSectionsItsGainAndTheHighPass) {
  // b0 of section 1 x b0 of section 2 x the path's gain, from the measured
  // constants of each path.
  struct Case {
    int input;  // 0 LA left, 1 LA right, 2 PCM left, 3 PCM right
    double gain;
  };
  const double dcGain = 0.9998641488946164;
  const Case cases[] = {
      {0, 1.1458248033346128 * 1.00908307894731 * 5.1154290045891607e-05},
      {1, 0.849606673039362 * 1.3870315582660764 * 5.1954854685109806e-05},
      {2, 0.9425404326904324 * 0.9241787261132716 * 1.007586051033927e-04},
      {3, 1.0111199099213606 * 0.9183805601391295 * 1.0035960102718327e-04},
  };
  for (const Case& c : cases) {
    AnalogOut stage;
    std::array<Block, 4> in{};
    in[size_t(c.input)][0] = 1000.0f;
    Block left{}, right{};
    stage.process(in[0].data(), in[1].data(), in[2].data(), in[3].data(), left.data(), right.data(), 32);
    const bool isLeft = c.input % 2 == 0;
    EXPECT_EQ(isLeft ? left[0] : right[0], float(dcGain * (1000.0 * c.gain))) << c.input;
    EXPECT_EQ(isLeft ? right[0] : left[0], 0.0f) << c.input;
    EXPECT_NE(isLeft ? left[1] : right[1], 0.0f) << c.input;
  }
}

TEST(AnalogOut, ConstantInputSettlesToZero) {
  AnalogOut stage;
  Block dc, left, right;
  dc.fill(8000.0f);
  float first = 0;
  for (int block = 0; block < 4000; ++block) {  // 4 s
    stage.process(dc.data(), dc.data(), dc.data(), dc.data(), left.data(), right.data(), 32);
    if (block == 0) first = left[31];
  }
  EXPECT_GT(std::fabs(first), 1.0f);
  EXPECT_LT(std::fabs(left[31]), std::fabs(first) * 1e-6f);
  EXPECT_LT(std::fabs(right[31]), std::fabs(first) * 1e-6f);
}

TEST(AnalogOut, AQuietBlockGivesZerosAndClearsASettledState) {
  Block zero{}, left, right;
  {
    AnalogOut stage;
    stage.laLeftState = {1e-6, -1e-6, 0, 5e-7};
    stage.lastOutRight = 1e-6 / 32768;
    left.fill(1);
    stage.process(zero.data(), zero.data(), zero.data(), zero.data(), left.data(), right.data(), 32);
    for (int i = 0; i < 32; ++i) ASSERT_EQ(left[size_t(i)], 0.0f);
    EXPECT_EQ(stage.laLeftState[0], 0.0);
    EXPECT_EQ(stage.lastOutRight, 0.0);
  }
  {
    // Just above the threshold: the block is filtered and the state decays.
    AnalogOut stage;
    stage.pcmRightState = {0, 0, 2e-6, 0};
    EXPECT_FALSE(stage.quietBlock(zero.data(), zero.data(), zero.data(), zero.data(), 32));
    EXPECT_EQ(stage.pcmRightState[2], 2e-6);
    AnalogOut highPass;
    highPass.lastMixLeft = 2e-6 / 32768;
    EXPECT_FALSE(highPass.quietBlock(zero.data(), zero.data(), zero.data(), zero.data(), 32));
  }
  {
    // One non-zero input sample makes the block audible even from rest.
    AnalogOut stage;
    Block one{};
    one[31] = 1e-30f;
    EXPECT_FALSE(stage.quietBlock(zero.data(), zero.data(), zero.data(), one.data(), 32));
  }
}

// The four paths in vector lanes against the paths one after another: loud
// noise on each input in turn and on all together, quiet stretches that
// clear the state between, the same output and state bits block by block.
TEST(AnalogOut, PathsInVectorLanesEqualThePathsInTurn) {
  AnalogOut wide, scalar;
  scalar.wideForms = false;
  uint32_t seed = 11;
  auto noise = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return float(int32_t(seed) >> 8) / 8.0f;
  };
  for (int block = 0; block < 600; ++block) {
    std::array<Block, 4> in{};
    const int which = block % 6;  // 0-3 one input, 4 all four, 5 silence
    for (int i = 0; i < 4; ++i) {
      if (which == i || which == 4) {
        for (float& x : in[size_t(i)]) x = noise();
      }
    }
    const unsigned n = block % 7 == 0 ? 17 : 32;
    Block wl{}, wr{}, sl{}, sr{};
    wide.process(in[0].data(), in[1].data(), in[2].data(), in[3].data(), wl.data(), wr.data(), n);
    scalar.process(in[0].data(), in[1].data(), in[2].data(), in[3].data(), sl.data(), sr.data(), n);
    for (unsigned i = 0; i < n; ++i) {
      ASSERT_EQ(std::bit_cast<uint32_t>(wl[i]), std::bit_cast<uint32_t>(sl[i])) << "block " << block;
      ASSERT_EQ(std::bit_cast<uint32_t>(wr[i]), std::bit_cast<uint32_t>(sr[i])) << "block " << block;
    }
    ASSERT_EQ(wide.laLeftState, scalar.laLeftState) << "block " << block;
    ASSERT_EQ(wide.laRightState, scalar.laRightState) << "block " << block;
    ASSERT_EQ(wide.pcmLeftState, scalar.pcmLeftState) << "block " << block;
    ASSERT_EQ(wide.pcmRightState, scalar.pcmRightState) << "block " << block;
    ASSERT_EQ(wide.lastOutLeft, scalar.lastOutLeft) << "block " << block;
    ASSERT_EQ(wide.lastOutRight, scalar.lastOutRight) << "block " << block;
  }
}

}  // namespace
