// The reverb's block renderer: the compiled plans of random programs equal a
// per-sample interpretation bit for bit; the reverb sleeps on silence,
// wakes on any real input, clears itself once its tail has died away, and
// rings on in the LA output after the dry sound ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "support/allocation_counter.h"
#include "support/fnv1a.h"
#include "support/la_reverb_reference.h"
#include "synth/cm64/la/la_audio.h"

namespace {

using namespace cm64sim;
using cm64_roms::ReverbRom;
using cm64_roms::ReverbShape;
using cm64_roms::ReverbState;

bool sameBits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

int firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
  for (size_t i = 0; i < a.size(); ++i)
    if (!sameBits(a[i], b[i])) return int(i);
  return -1;
}

// Feeds of several characters: loud noise, quiet noise, the silent values
// 0 and 1, and silence.
void randomFeed(std::mt19937& rng, int kind, LaBusFrame* frames) {
  std::uniform_int_distribution<int> loud(-32768, 32767), soft(-6, 6), still(0, 1);
  for (int k = 0; k < 32; ++k) {
    for (int lane = 0; lane < 4; ++lane) {
      int v = 0;
      if (kind == 0) v = loud(rng);
      if (kind == 1) v = soft(rng);
      if (kind == 2) v = still(rng);
      frames[k].lane[lane] = int16_t(v);
    }
  }
}

TEST(LaReverbBlock, CompiledPlansEqualThePerSampleModelOnRandomPrograms) {
  int clampedOutputs = 0, chainsSeen = 0, pairsSeen = 0, copiesSeen = 0;
  for (uint32_t seed = 1; seed <= 48; ++seed) {
    std::mt19937 rng(seed);
    ReverbRom rom;
    // Four programs, among them the power-on one (29: mode 0, level 3, time 5).
    const int programs[4][3] = {{0, 3, 1}, {1, 4, 0}, {2, 0, 1}, {3, 7, 0}};
    for (const auto& p : programs) cm64_roms::randomReverbProgram(rom, p[0], p[1], p[2], ReverbShape::Compiles, rng);
    auto reverb = std::make_unique<LaReverb>();
    ASSERT_TRUE(reverb->load(rom.image)) << "seed " << seed;
    for (const LaReverb::Plan& plan : reverb->plans) {
      copiesSeen += int(plan.copies.size());
      for (const LaReverb::Batch& b : plan.batches) {
        for (const LaReverb::Chain& c : b.chains) chainsSeen += c.nodeA != reverb->dummySlot();
        pairsSeen += b.hasPairs;
      }
    }
    // Start close to the end of memory so the transfers wrap early.
    reverb->position = uint32_t(0x3FFF - (seed * 7) % 40);
    ReverbState model = cm64_roms::stateOf(*reverb);
    LaBusFrame frames[32];
    float left[32], right[32], refLeft[32], refRight[32];
    int kind = 0;
    for (int block = 0; block < 600; ++block) {
      if (block % 40 == 0) {
        // Program changes between blocks: the memory carries over.
        const auto& p = programs[size_t(std::uniform_int_distribution<int>(0, 3)(rng))];
        const int time = p[2] * 4 + std::uniform_int_distribution<int>(0, 3)(rng);
        reverb->selector = model.selector = uint64_t(p[0] << 6 | p[1] << 3 | time);
      }
      if (block % 10 == 0) kind = std::uniform_int_distribution<int>(0, 3)(rng);
      randomFeed(rng, kind, frames);
      reverb->block(frames, left, right, 32);
      cm64_roms::referenceBlock(*reverb, model, frames, refLeft, refRight, 32);
      for (int k = 0; k < 32; ++k) {
        ASSERT_TRUE(sameBits(left[k], refLeft[k]) && sameBits(right[k], refRight[k]))
            << "seed " << seed << " block " << block << " sample " << k << ": " << left[k] << " " << refLeft[k]
            << ", " << right[k] << " " << refRight[k];
        clampedOutputs += std::fabs(left[k]) >= 32767.0f;
      }
      ASSERT_EQ(reverb->position, model.position) << "seed " << seed << " block " << block;
      ASSERT_EQ(reverb->quiet, model.quiet) << "seed " << seed << " block " << block;
      ASSERT_EQ(reverb->quietRun, model.quietRun) << "seed " << seed << " block " << block;
      // Padding chains use only the spares, and the zero buffer stays zero.
      for (uint32_t k = 0; k < 32; ++k) ASSERT_TRUE(sameBits(reverb->scratch[reverb->zeroSlot() + k], -0.0f));
      if (block % 50 == 49 || block == 599) {
        ASSERT_EQ(firstDifference(reverb->delay, model.delay), -1) << "seed " << seed << " block " << block;
      }
    }
  }
  // The programs did exercise what they were built for.
  EXPECT_GT(chainsSeen, 0);
  EXPECT_GT(pairsSeen, 0);
  EXPECT_GT(copiesSeen, 0);
  EXPECT_GT(clampedOutputs, 0);
}

TEST(LaReverbBlock, ProgramsWithLoopsItCannotChainFailToLoad) {
  const ReverbShape shapes[] = {ReverbShape::LongLoop, ReverbShape::TapPair, ReverbShape::ThreeLoop};
  for (ReverbShape shape : shapes) {
    for (uint32_t seed = 1; seed <= 20; ++seed) {
      std::mt19937 rng(seed);
      ReverbRom rom;
      cm64_roms::randomReverbProgram(rom, 2, 5, 1, shape, rng);
      LaReverb reverb;
      EXPECT_FALSE(reverb.load(rom.image)) << "shape " << int(shape) << " seed " << seed;
    }
  }
}

TEST(LaReverbBlock, OnlyZeroAndOneAreSilence) {
  const ReverbRom rom = cm64_roms::echoReverbRom();
  struct Case {
    int16_t value;
    bool wakes;
  };
  const Case cases[] = {{0, false}, {1, false}, {2, true}, {-1, true}, {-32768, true}};
  for (const Case& c : cases) {
    auto reverb = std::make_unique<LaReverb>();
    ASSERT_TRUE(reverb->load(rom.image));
    LaBusFrame frames[32] = {};
    for (auto& f : frames) f.lane[2] = f.lane[3] = 1000;  // bus 3 is no reverb feed
    for (auto& f : frames) f.lane[0] = f.lane[1] = 1;
    frames[17].lane[c.value == 1 ? 0 : 1] = c.value;
    float left[32], right[32];
    reverb->block(frames, left, right, 32);
    EXPECT_EQ(reverb->quiet, c.wakes ? 0 : 1) << c.value;
    EXPECT_EQ(reverb->position, 32u) << c.value;
  }
}

TEST(LaReverbBlock, ATailThatDiesAwayClearsTheMemoryAndGoesQuietInThatBlock) {
  auto reverb = std::make_unique<LaReverb>();
  ASSERT_TRUE(reverb->load(cm64_roms::echoReverbRom().image));
  LaBusFrame loud[32] = {}, silent[32] = {};
  for (auto& f : loud) f.lane[1] = 30000;
  float left[32], right[32];
  reverb->block(loud, left, right, 32);
  EXPECT_EQ(left[0], 15000.0f);  // the feed enters at half scale
  int lastLoud = 0, block = 1;
  bool sawTail = false;
  for (; block < 4000 && !reverb->quiet; ++block) {
    allocation_counter::Scope scope;
    reverb->block(silent, left, right, 32);
    EXPECT_EQ(scope.allocations(), 0u);
    if (reverb->quietRun == 0) lastLoud = block;
    sawTail = sawTail || left[5] != 0.0f;
    if (!reverb->quiet) {
      ASSERT_LT(reverb->quietRun, 0x8000u);
    }
  }
  ASSERT_TRUE(reverb->quiet);
  EXPECT_TRUE(sawTail);
  // 32768 samples after the last write of 2.0 or more.
  EXPECT_EQ(block - 1 - lastLoud, 1024);
  EXPECT_TRUE(std::all_of(reverb->delay.begin(), reverb->delay.end(), [](float v) { return v == 0.0f; }));
  // Quiet again: silent blocks cost nothing but the position.
  const uint32_t at = reverb->position;
  reverb->block(silent, left, right, 32);
  EXPECT_EQ(reverb->position, (at + 32) & 0x3FFF);
  EXPECT_EQ(left[0], 0.0f);
}

TEST(LaReverbBlock, TheLaOutputRingsOnAfterTheDrySoundEnds) {
  auto audio = std::make_unique<LaAudio>();
  ASSERT_TRUE(audio->reverb.load(cm64_roms::echoReverbRom().image));
  audio->reset();
  for (int b = 0; b < 40; ++b) audio->renderBlock();
  audio->stopVoices();
  for (int b = 0; b < 40 && !audio->idle(); ++b) audio->renderBlock();
  ASSERT_TRUE(audio->idle());
  // One block of dry sound on the first chip's right bus 2.
  for (int k = 0; k < 32; ++k) audio->frames[0][k].channel[6] = 0x1000;
  audio->ringRead = audio->ringFill = 0;
  audio->finishBlock();
  const float gain = la_audio::gainCurve(1.0f);
  const float wet = std::bit_cast<float>(0x3F2E147Bu);
  const float dry = float(int16_t(la_audio::dacWiring(0x1000)));
  EXPECT_EQ(audio->ringRight[0], gain * std::fma(wet, dry / 2, dry));
  // The program's left output is the same sum of the right feed.
  EXPECT_EQ(audio->ringLeft[0], gain * std::fma(wet, dry / 2, 0.0f));
  EXPECT_FALSE(audio->idle());
  // The dry sound is over; the echo comes back 1000 samples later.
  float tail = 0.0f;
  int blocks = 0;
  while (!audio->idle() && blocks < 4000) {
    audio->renderBlock();
    ++blocks;
    if (audio->ringFill >= 8192) audio->ringRead = audio->ringFill = 0;
    for (uint64_t i = 0; i < audio->ringFill; ++i) tail = std::max(tail, std::fabs(audio->ringRight[i]));
  }
  EXPECT_TRUE(audio->idle());
  EXPECT_TRUE(audio->reverb.quiet);
  EXPECT_GT(tail, 0.68f * dry / 4 * 0.99f);
  EXPECT_GT(blocks, 1024);
}

TEST(LaReverbBlock, ALaAudioWithoutReverbProgramsStaysQuiet) {
  auto audio = std::make_unique<LaAudio>();
  audio->reset();
  for (int k = 0; k < 32; ++k) audio->frames[0][k].channel[6] = 0x1000;
  audio->finishBlock();
  EXPECT_TRUE(audio->reverb.quiet);
  EXPECT_EQ(audio->ringRight[0], la_audio::gainCurve(1.0f) * float(int16_t(la_audio::dacWiring(0x1000))));
}

TEST(LaReverbBlock, AFedLaOutputHasAFixedFingerprintOnEveryMachine) {
  // Random programs of a fixed seed (the fingerprint changes with the
  // generator), a level glide, a burst on both chips' bus 2 and bus 3, then
  // the tail. Pinned so x86-64 and AArch64 must agree bit for bit.
  std::mt19937 rng(2024);
  ReverbRom rom;
  cm64_roms::randomReverbProgram(rom, 0, 3, 1, ReverbShape::Compiles, rng);
  cm64_roms::randomReverbProgram(rom, 2, 6, 0, ReverbShape::Compiles, rng);
  auto audio = std::make_unique<LaAudio>();
  ASSERT_TRUE(audio->reverb.load(rom.image));
  audio->reset();
  audio->stopVoices();
  uint64_t hash = fnv1a::kOffsetBasis;
  uint32_t x = 1;
  for (int block = 0; block < 400; ++block) {
    if (block == 10) audio->apply(PwmDuty{90});
    if (block == 150) audio->apply(ReverbParams{2, 2, 6});
    for (int c = 0; c < 2; ++c) {
      for (int k = 0; k < 32; ++k) {
        for (int ch : {2, 3, 6, 7}) {
          x = x * 1103515245u + 12345u;
          audio->frames[c][k].channel[ch] = block < 40 || (block >= 150 && block < 160) ? int16_t(x >> 17) : 0;
        }
      }
    }
    audio->finishBlock();
    for (uint64_t i = 0; i < audio->ringFill; ++i) {
      fnv1a::add_float(hash, audio->ringLeft[(audio->ringRead + i) & 8191]);
      fnv1a::add_float(hash, audio->ringRight[(audio->ringRead + i) & 8191]);
    }
    audio->ringRead = audio->ringFill = 0;
  }
  EXPECT_FALSE(audio->reverb.quiet);
  EXPECT_EQ(hash, 0x1500edfb6d799bf7ull);
}

}  // namespace
