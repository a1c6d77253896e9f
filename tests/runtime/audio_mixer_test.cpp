/*
 * AudioMixer pulls stereo frames from a core ring and a synth ring. It shifts each 16-bit sample
 * left by 16 into 32-bit output and adds the two rings with saturation. Frames either ring lacks
 * become silence. Once the core ring has been primed, each 256-frame chunk it leaves short counts
 * as one underrun, except while fast-forwarding. Each pull raises PaceTarget to the pull size plus
 * 512, up to 4096. serve splits a device request given in bytes into puts of at most 2048 bytes.
 */
#include "runtime/audio_out.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

// The mixer is handed is_fast_forwarding, so tests switch fast-forward by setting this flag, and
// SetUp clears it before each test.
bool fast_forwarding = false;
bool is_fast_forwarding() { return fast_forwarding; }

void write_frames(mac::AudioRing& ring, uint32_t frames, int16_t left, int16_t right) {
  std::vector<mac::StereoFrame> v(frames, mac::StereoFrame{left, right});
  ASSERT_EQ(ring.write(v.data(), frames), frames);
}

class AudioMixerTest : public ::testing::Test {
 protected:
  void SetUp() override { fast_forwarding = false; }

  std::vector<int32_t> pull(uint32_t frames) {
    // Every sample starts as 0x55555555, so any sample the mixer leaves unwritten shows up in a
    // comparison.
    std::vector<int32_t> out(2 * frames, 0x55555555);
    mixer.pull(out.data(), frames);
    return out;
  }

  // Fills the core ring to the priming level and drains it again, as a
  // running machine would have done once.
  void prime() {
    write_frames(*core, mac::AudioMixer::kPrimedFrames, 0, 0);
    pull(mac::AudioMixer::kPrimedFrames);
    ASSERT_EQ(core->fill(), 0u);
  }

  std::unique_ptr<mac::AudioRing> core = std::make_unique<mac::AudioRing>();
  std::unique_ptr<mac::AudioRing> synth = std::make_unique<mac::AudioRing>();
  mac::PaceTarget target;
  // The mixer is declared after the rings and the target, so the objects it refers to are built
  // first.
  mac::AudioMixer mixer{*core, *synth, target, is_fast_forwarding};
};

TEST(PaceTarget, OnlyRisesAndNeverAbove4096) {
  struct Step {
    uint32_t raise;
    uint32_t expected;
  };
  // A device of 512 frames asks for 512 x 2 + 512; one of 2048 for 4608.
  const Step steps[] = {{0, 768},       {256 + 512, 768}, {512 * 2 + 512, 1536},
                        {1000, 1536},   {2048 * 2 + 512, 4096},
                        {256 * 2 + 512, 4096}, {0xFFFFFFFFu, 4096}};
  mac::PaceTarget target;
  EXPECT_EQ(target.frames(), 768u);
  for (const Step& step : steps) {
    target.raise(step.raise);
    EXPECT_EQ(target.frames(), step.expected) << "after raising to " << step.raise;
  }
}

// Before priming, an empty ring is not starvation, so no underrun is counted.
TEST_F(AudioMixerTest, EmptyRingsGiveSilenceAndNoUnderrunBeforePriming) {
  EXPECT_EQ(pull(256), std::vector<int32_t>(512, 0));
  EXPECT_EQ(pull(1000), std::vector<int32_t>(2000, 0));
  EXPECT_EQ(mixer.underruns(), 0u);
}

TEST_F(AudioMixerTest, AShortCoreRingIsPaddedWithSilenceAndCountedOnce) {
  prime();
  write_frames(*core, 100, 1, -2);
  std::vector<int32_t> out = pull(256);
  for (uint32_t f = 0; f < 256; ++f) {
    // 1 << 16 is 65536 and -2 << 16 is -131072.
    int32_t left = f < 100 ? 65536 : 0, right = f < 100 ? -131072 : 0;
    ASSERT_EQ(out[2 * f], left) << "frame " << f;
    ASSERT_EQ(out[2 * f + 1], right) << "frame " << f;
  }
  EXPECT_EQ(mixer.underruns(), 1u);
}

TEST_F(AudioMixerTest, UnderrunsAreCountedPerChunkOf256Frames) {
  prime();
  // 1024 frames are four empty chunks, and the single frame of the next pull counts as a fifth.
  pull(1024);  // four empty chunks
  EXPECT_EQ(mixer.underruns(), 4u);
  pull(1);
  EXPECT_EQ(mixer.underruns(), 5u);
}

TEST_F(AudioMixerTest, FastForwardNeitherCountsNorLeavesTheRingPrimed) {
  prime();
  fast_forwarding = true;
  pull(256);
  EXPECT_EQ(mixer.underruns(), 0u);
  fast_forwarding = false;
  // The end of a fast-forward starts over unprimed: the ring refills first.
  write_frames(*core, 700, 0, 0);
  pull(1024);
  EXPECT_EQ(mixer.underruns(), 0u);
  write_frames(*core, 800, 0, 0);
  pull(1024);
  EXPECT_EQ(mixer.underruns(), 1u);  // 800 = 3 full chunks and a short one
}

TEST_F(AudioMixerTest, CoreAndSynthAddWithSaturation) {
  struct Case {
    int16_t core, synth;
    int32_t expected;
  };
  // 32767 shifted is 2147418112, and doubling it clamps to kMax. 32767 + -32768 is -1, giving
  // -65536. 16384 + 16384 is 32768, which is 2^31 after the shift and clamps. -16384 + -16385 is
  // -32769, which clamps to kMin. 0 + -32768 gives exactly kMin.
  const Case cases[] = {
      {32767, 32767, kMax},           {-32768, -32768, kMin},
      {32767, -32768, -65536},        {1000, -1000, 0},
      {-32768, 32767, -65536},        {16384, 16384, kMax},
      {-16384, -16385, kMin},         {0, -32768, kMin},
  };
  for (const Case& c : cases) {
    write_frames(*core, 1, c.core, c.core);
    write_frames(*synth, 1, c.synth, c.synth);
    std::vector<int32_t> out = pull(1);
    EXPECT_EQ(out[0], c.expected) << c.core << " + " << c.synth;
    EXPECT_EQ(out[1], c.expected) << c.core << " + " << c.synth;
  }
}

TEST_F(AudioMixerTest, SynthFramesFillWhereTheCoreRingRanShort) {
  write_frames(*core, 2, 100, 100);
  write_frames(*synth, 3, -7, 9);
  // Frames 0 and 1 sum to 100 - 7 = 93 and 100 + 9 = 109. Frame 2 is synth only and frame 3 is
  // silence.
  std::vector<int32_t> out = pull(4);
  EXPECT_EQ(out, (std::vector<int32_t>{93 * 65536, 109 * 65536, 93 * 65536, 109 * 65536,
                                       -7 * 65536, 9 * 65536, 0, 0}));
}

TEST_F(AudioMixerTest, APullRaisesThePaceTargetToItsSizePlus512) {
  // 256 + 512 = 768 and 1024 + 512 = 1536, while 8192 + 512 is capped at 4096.
  pull(256);
  EXPECT_EQ(target.frames(), 768u);
  pull(1024);
  EXPECT_EQ(target.frames(), 1536u);
  pull(8192);
  EXPECT_EQ(target.frames(), 4096u);
}

TEST_F(AudioMixerTest, ASkipAskedByTheProducerIsServedBeforeReading) {
  write_frames(*core, 3000, 1, 1);
  core->request_skip();
  write_frames(*core, 2, 5, 5);
  // The 3000 old frames are dropped first, so the pull returns the two frames of 5 and leaves the
  // ring empty.
  std::vector<int32_t> out = pull(2);
  EXPECT_EQ(out, (std::vector<int32_t>{5 * 65536, 5 * 65536, 5 * 65536, 5 * 65536}));
  EXPECT_EQ(core->fill(), 0u);
}

TEST(AudioMixerSaturation, EveryLaneOfALongBufferIsClamped) {
  // Longer than one vector step so a batched path and its tail both run.
  std::vector<int32_t> a(19), b(19), expected(19);
  for (int i = 0; i < 19; ++i) {
    a[i] = i % 2 ? kMax - i : kMin + i;
    b[i] = i % 2 ? 2 * i : -2 * i;
    expected[i] = i == 0 ? kMin : (i % 2 ? kMax : kMin);
    if (i % 3 == 0) {
      b[i] = -(a[i] / 2);
      expected[i] = a[i] - a[i] / 2;
    }
  }
  mac::add_saturating(a.data(), b.data(), 19);
  EXPECT_EQ(a, expected);
}

// Records the byte count of each put and ignores the samples.
struct Put {
  std::vector<int> bytes;
  static void put(void* context, const int32_t*, int bytes) {
    static_cast<Put*>(context)->bytes.push_back(bytes);
  }
};

TEST_F(AudioMixerTest, DeviceRequestsAreServedInChunksOf256Frames) {
  struct Case {
    int asked;
    std::vector<int> puts;
  };
  // A stereo frame of two int32 is 8 bytes, so 7 bytes give no put and 15 give one put of 8. 4104
  // bytes become two puts of 2048 (256 frames each) plus 8.
  const Case cases[] = {{0, {}},          {7, {}},        {8, {8}},
                        {15, {8}},        {2048, {2048}}, {4096, {2048, 2048}},
                        {4104, {2048, 2048, 8}}};
  for (const Case& c : cases) {
    Put put;
    mixer.serve(c.asked, Put::put, &put);
    EXPECT_EQ(put.bytes, c.puts) << "asked for " << c.asked << " bytes";
  }
}

}  // namespace
