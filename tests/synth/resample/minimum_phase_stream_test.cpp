// The resampled stream: where its first output is taken, that equal rates
// pass through, that the interpolated kernel is what a direct evaluation
// gives, and that dropping consumed input changes nothing.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "synth/resample/minimum_phase_stream.h"

namespace {

using patchsrc::MinimumPhaseStream;

TEST(MinimumPhaseStream, ThirtyTwoToFortyEightKilohertzStartsAtPosition144) {
  MinimumPhaseStream s;
  s.prepare(32000, 48000, 512);
  ASSERT_TRUE(s.kernel);
  EXPECT_EQ(s.kernel->taps, 145);
  EXPECT_EQ(s.historyLength, 144u);
  EXPECT_EQ(s.position, 144.0);
  EXPECT_DOUBLE_EQ(s.step, 2.0 / 3.0);
  EXPECT_EQ(s.framesHeld(), 144u);
  EXPECT_GE(s.history.capacity(), 2u * 656);
  for (float v : s.history) EXPECT_EQ(v, 0.0f);

  // The first output is phase 0 of the kernel at the first pushed frame: an
  // impulse there gives tap 0, an impulse one frame later nothing yet.
  s.push(1.0f, -2.0f);
  s.push(5.0f, 5.0f);
  EXPECT_EQ(s.framesNeeded(1), 146u);
  float l, r;
  s.read(l, r);
  EXPECT_EQ(l, s.kernel->table[0]);
  EXPECT_EQ(r, -2.0f * s.kernel->table[0]);
  EXPECT_DOUBLE_EQ(s.position, 144.0 + 2.0 / 3.0);
}

TEST(MinimumPhaseStream, EqualRatesPassFramesThroughUnchanged) {
  MinimumPhaseStream s;
  s.prepare(48000, 48000 * (1 + 1e-10), 64);
  EXPECT_FALSE(s.kernel);
  EXPECT_EQ(s.step, 1.0);
  EXPECT_EQ(s.historyLength, 0u);
  EXPECT_EQ(s.framesHeld(), 0u);
  for (int i = 0; i < 5; ++i) s.push(float(i), float(-i));
  for (int i = 0; i < 5; ++i) {
    float l, r;
    s.read(l, r);
    EXPECT_EQ(l, float(i));
    EXPECT_EQ(r, float(-i));
  }
  s.dropConsumed();
  EXPECT_EQ(s.framesHeld(), 0u);
  EXPECT_EQ(s.position, 0.0);
}

// Reference: the rule evaluated from an undropped copy of every input frame.
float reference(const MinimumPhaseStream& s, const std::vector<float>& input, double position, int channel) {
  const uint64_t k = uint64_t(position);
  const double f = position - double(k);
  uint64_t v = uint64_t(f * 256);
  if (v > 255) v = 255;
  const float d = float(f * 256 - double(v));
  const int taps = s.kernel->taps;
  float sum = 0;
  for (uint64_t j = 0; j <= k && j < uint64_t(taps); ++j) {
    const float h0 = s.kernel->table[v * uint64_t(taps) + j];
    const float h1 = s.kernel->table[(v + 1) * uint64_t(taps) + j];
    sum += input[2 * (k - j) + uint64_t(channel)] * (h0 + (h1 - h0) * d);
  }
  return sum;
}

TEST(MinimumPhaseStream, DroppingConsumedInputKeepsEveryOutput) {
  MinimumPhaseStream s;
  s.prepare(32000, 48000, 512);
  std::vector<float> all(2 * 144, 0.0f);
  double position = 144;
  uint32_t seed = 1;
  for (int block = 0; block < 20; ++block) {
    for (int i = 0; i < 32; ++i) {
      seed = seed * 1664525u + 1013904223u;
      const float l = float(int32_t(seed) >> 8) / 8388608.0f;
      const float r = -0.5f * l;
      s.push(l, r);
      all.push_back(l);
      all.push_back(r);
    }
    while (s.framesNeeded(1) <= s.framesHeld()) {
      float l, r;
      s.read(l, r);
      ASSERT_EQ(l, reference(s, all, position, 0)) << "block " << block;
      ASSERT_EQ(r, reference(s, all, position, 1)) << "block " << block;
      position += s.step;
    }
    const uint64_t before = s.framesHeld();
    s.dropConsumed();
    const uint64_t dropped = before - s.framesHeld();
    // Nothing an output still needs is dropped: the kernel's memory stays.
    EXPECT_GE(s.position, double(s.historyLength));
    EXPECT_LT(s.position, double(s.historyLength) + 1);
    all.erase(all.begin(), all.begin() + std::ptrdiff_t(2 * dropped));
    position -= double(dropped);
  }
}

// The block read against read() one frame at a time, on twin streams fed
// the same loud noise (with exact zeros and negative zeros among it), in
// blocks of every length up to 96 (the block read's span) and past one, at
// 32 to 48 kHz (three blended rows that come back), at 44 to 48 kHz
// (twelve, more than the stream keeps, so spans run short of blended rows),
// at a ratio whose rows rarely repeat, and for both the wide and the
// baseline forms.
TEST(MinimumPhaseStream, BlockReadEqualsFrameByFrameReads) {
  struct Case {
    double in, out;
    bool wide;
  };
  for (const Case& c : {Case{32000, 48000, true}, Case{32000, 48000, false}, Case{44100, 48000, true},
                        Case{44100, 48000, false}, Case{44000, 48000, true}, Case{44000, 48000, false},
                        Case{30000, 48000 * 1.0001, true}}) {
    MinimumPhaseStream a, b;
    a.prepare(c.in, c.out, 512);
    b.prepare(c.in, c.out, 512);
    b.wideForms = c.wide;
    uint32_t seed = 7;
    unsigned length = 1;
    for (int block = 0; block < 200; ++block) {
      length = length % 100 + 1;
      while (a.framesHeld() < a.framesNeeded(length)) {
        seed = seed * 1664525u + 1013904223u;
        float l = float(int32_t(seed) >> 4) / 1024.0f;
        float r = (seed & 0x300) == 0 ? -0.0f : -0.75f * l;
        if ((seed & 0xC00) == 0) l = 0.0f;
        a.push(l, r);
        b.push(l, r);
      }
      std::vector<float> left(length), right(length);
      b.readBlock(left.data(), right.data(), length);
      for (unsigned i = 0; i < length; ++i) {
        float l, r;
        a.read(l, r);
        ASSERT_EQ(std::bit_cast<uint32_t>(l), std::bit_cast<uint32_t>(left[i])) << c.in << " block " << block;
        ASSERT_EQ(std::bit_cast<uint32_t>(r), std::bit_cast<uint32_t>(right[i])) << c.in << " block " << block;
      }
      ASSERT_EQ(a.position, b.position);
      a.dropConsumed();
      b.dropConsumed();
    }
  }
}

}  // namespace
