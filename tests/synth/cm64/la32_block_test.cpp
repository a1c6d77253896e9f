// The LA32's block renderer: skipping slots proven silent, caching slot
// events and splitting blocks change nothing; ring pairs, pans, saturation
// and the held-back sample follow the chip's mixing rules.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "synth/cm64/la/la32.h"

namespace {

using namespace cm64sim;

std::vector<uint8_t> randomWave(uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> wave(1 << 14);
  for (auto& b : wave) b = uint8_t(rng());
  return wave;
}

// Writes that keep a good part of the chip audible, with every kind of slot.
LaOp randomOp(std::mt19937& rng) {
  auto any = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  uint8_t slot = uint8_t(any(0, 31));
  switch (any(0, 11)) {
    case 0:
    case 1:
      return Pitch{slot, uint16_t(any(0, 9) == 0 ? 0xF000 + any(0, 0xFFF) : any(0x3000, 0xC000))};
    case 2:
      return RampA{slot, rampSeg(uint8_t(any(0, 255)), any(0, 1), uint8_t(any(0, 127)))};
    case 3:
    case 4:
      return RampB{slot, rampSeg(uint8_t(any(120, 255)), any(0, 3) == 0, uint8_t(any(0, 127)))};
    case 5:
      return SynthShape{slot, uint8_t(any(0, 255)), uint8_t(any(0, 255))};
    case 6:
      return SynthMode{slot, SlotMode{0, uint8_t(any(0, 1)), uint8_t(any(0, 3) == 0), uint8_t(any(0, 3)), uint8_t(any(0, 7))},
                       uint8_t(any(0, 31)), uint8_t(any(0, 7))};
    case 7:
      return PcmMode{slot, SlotMode{1, uint8_t(any(0, 1)), uint8_t(any(0, 3) == 0), uint8_t(any(0, 3)), uint8_t(any(0, 7))},
                     uint8_t(any(0, 15)), uint8_t(any(0, 15))};
    case 8:
      return GroupWord{uint8_t(any(0, 3)), uint8_t(any(0, 7)), uint16_t(any(0, 0xFFFF))};
    case 9:
      return ControlByte{uint8_t(any(0, 1) ? 0 : 3), uint8_t(any(0, 3) == 0 ? any(0, 255) : 0)};
    default:
      return PcmPages{slot, uint8_t(any(0, 255)), uint8_t(any(0, 255))};
  }
}

std::vector<LaOp> script(uint32_t seed, int blocks, std::vector<int>& opsPerBlock) {
  std::mt19937 rng(seed);
  std::vector<LaOp> ops;
  opsPerBlock.clear();
  for (int b = 0; b < blocks; ++b) {
    int n = b < 4 ? 40 : std::uniform_int_distribution<int>(0, 6)(rng);
    opsPerBlock.push_back(n);
    for (int i = 0; i < n; ++i) ops.push_back(randomOp(rng));
  }
  return ops;
}

bool sameFrames(const La32Frame* a, const La32Frame* b, int n) {
  return std::memcmp(a, b, sizeof(La32Frame) * size_t(n)) == 0;
}

TEST(La32Block, SkippingAndCachingEqualPlanningAndRecomputingEverything) {
  std::vector<uint8_t> wave = randomWave(5);
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    std::vector<int> perBlock;
    std::vector<LaOp> ops = script(seed, 400, perBlock);
    auto fast = std::make_unique<La32>();
    auto everything = std::make_unique<La32>();
    everything->planEverything = true;
    everything->recomputeEvents = true;
    everything->wideForms = false;  // and on the scalar forms
    fast->setPcm(wave);
    everything->setPcm(wave);
    size_t next = 0;
    int audibleBlocks = 0, eventBlocks = 0, skipped = 0;
    for (size_t b = 0; b < perBlock.size(); ++b) {
      for (int i = 0; i < perBlock[b]; ++i, ++next) {
        fast->apply(ops[next]);
        everything->apply(ops[next]);
      }
      La32Frame f[32], e[32];
      fast->endMask = everything->endMask = 0;
      fast->block(32, f);
      everything->block(32, e);
      ASSERT_TRUE(sameFrames(f, e, 32)) << "seed " << seed << " block " << b;
      ASSERT_EQ(fast->endMask, everything->endMask) << "seed " << seed << " block " << b;
      for (int s = 0; s < 32; ++s) {
        if (!(fast->endMask >> s & 1)) continue;
        ASSERT_EQ(fast->endCode[s], everything->endCode[s]) << "seed " << seed << " block " << b;
        ASSERT_EQ(fast->endTime[s], everything->endTime[s]) << "seed " << seed << " block " << b;
      }
      audibleBlocks += fast->renderedMask != 0;
      eventBlocks += fast->endMask != 0;
      skipped += __builtin_popcount(fast->silentMask & fast->activeMask);
    }
    // The script must exercise what it compares.
    EXPECT_GT(audibleBlocks, 100) << seed;
    EXPECT_GT(eventBlocks, 20) << seed;
    EXPECT_GT(skipped, 0) << seed;
  }
}

TEST(La32Block, SplitBlocksGiveTheSameSamples) {
  // 32-sample blocks take the fixed-length renderers (and, on moving
  // cutoffs, the per-run path); 16 and odd lengths take the others.
  std::vector<uint8_t> wave = randomWave(8);
  const std::vector<std::vector<int>> splits = {{32}, {16, 16}, {7, 25}, {1, 30, 1}};
  for (uint32_t seed = 11; seed <= 14; ++seed) {
    std::vector<int> perBlock;
    std::vector<LaOp> ops = script(seed, 300, perBlock);
    std::vector<std::vector<La32Frame>> outputs;
    for (const auto& split : splits) {
      auto chip = std::make_unique<La32>();
      chip->setPcm(wave);
      std::vector<La32Frame> out;
      size_t next = 0;
      for (size_t b = 0; b < perBlock.size(); ++b) {
        for (int i = 0; i < perBlock[b]; ++i) chip->apply(ops[next++]);
        for (int n : split) {
          La32Frame f[32];
          chip->block(n, f);
          out.insert(out.end(), f, f + n);
        }
      }
      outputs.push_back(std::move(out));
    }
    for (size_t k = 1; k < outputs.size(); ++k)
      for (size_t i = 0; i < outputs[0].size(); ++i)
        ASSERT_TRUE(sameFrames(&outputs[0][i], &outputs[k][i], 1)) << "seed " << seed << " split " << k << " sample " << i;
  }
}

// One loud synthesised slot with a steady square wave, placed and panned.
void loudSlot(La32& chip, int slot, const SlotMode& mode, uint8_t param = 0) {
  chip.writeR4(slot, mode, param);
  chip.writePitch(slot, 0xA000);  // a 64-sample period
  chip.writeRamp(1, slot, rampSeg(255, false, 127));
  chip.writeRamp(0, slot, rampSeg(255, false, 127));
  chip.apply(SynthShape{uint8_t(slot), 255, 0});
}

TEST(La32Block, PanWeightsAndHeldBackSample) {
  struct Case {
    uint8_t pan;
    int32_t leftOf128;  // weight of the 14-bit sample on the left
  };
  const Case cases[] = {{1, 18}, {2, 36}, {3, 54}, {4, 73}, {5, 91}, {6, 109}, {7, 127}};
  // Pan 0 puts the whole sample on the right: that is the slot's output.
  auto render = [](uint8_t pan) {
    La32 chip;
    chip.apply(GroupWord{0, 2, 0xFFFF});  // full level line on bank 0
    loudSlot(chip, 1, SlotMode{0, 0, 0, 2, pan});
    std::vector<La32Frame> out(320);
    for (int b = 0; b < 10; ++b) chip.block(32, &out[size_t(32 * b)]);
    return out;
  };
  std::vector<La32Frame> plain = render(0);
  int nonZero = 0;
  for (const Case& c : cases) {
    std::vector<La32Frame> panned = render(c.pan);
    for (size_t k = 0; k < plain.size(); ++k) {
      int32_t x = plain[k].channel[6];
      ASSERT_EQ(plain[k].channel[2], 0);
      int32_t left = (x * c.leftOf128 + 64) >> 7;
      int32_t right = c.pan == 7 ? 0 : x - left;
      ASSERT_EQ(panned[k].channel[2], left) << "pan " << int(c.pan) << " sample " << k;
      ASSERT_EQ(panned[k].channel[6], right) << "pan " << int(c.pan) << " sample " << k;
      nonZero += x != 0;
    }
  }
  EXPECT_GT(nonZero, 100);
  // With nothing audible the held-back sample still comes out first.
  La32 chip;
  chip.lastOut[2] = 40000;
  chip.lastOut[5] = -7;
  chip.writePitch(0, 0xFFFF);
  chip.silentMask = ~0u;
  La32Frame f[32];
  chip.block(32, f);
  EXPECT_EQ(f[0].channel[2], 32767);
  EXPECT_EQ(f[0].channel[5], -7);
  EXPECT_EQ(f[1].channel[2], 0);
  chip.block(32, f);
  EXPECT_EQ(f[0].channel[2], 0);
}

TEST(La32Block, RingPairs) {
  struct Case {
    const char* what;
    bool evenRing, oddRing, evenOn, oddInterpPcm;
    uint32_t rendered;  // of slots 2 and 3, as bits 2 and 3
    bool oddSilent;
  };
  const Case cases[] = {
      {"pair rendered, odd heard", true, true, true, false, 0xC, false},
      {"odd ring without its partner is silent", false, true, false, false, 0x8, true},
      {"even ring never heard alone", true, false, true, false, 0x8, false},
      {"even ring with an interpolating partner", true, true, true, true, 0x8, false},
  };
  for (const Case& c : cases) {
    La32 chip;
    chip.apply(GroupWord{0, 2, 0xFFFF});
    loudSlot(chip, 2, SlotMode{0, 0, uint8_t(c.evenRing), 1, 3});
    loudSlot(chip, 3, SlotMode{uint8_t(c.oddInterpPcm), uint8_t(c.oddInterpPcm), uint8_t(c.oddRing), 1, 3},
             0x80);  // a looping PCM window keeps sounding
    if (!c.evenOn) chip.writeRamp(1, 2, rampSeg(0, true, 127));
    La32Frame frames[32];
    for (int b = 0; b < 40; ++b) chip.block(32, frames);
    EXPECT_EQ(chip.renderedMask, c.rendered) << c.what;
    bool silent = true;
    for (auto& f : frames) silent = silent && f.channel[1] == 0 && f.channel[5] == 0;
    EXPECT_EQ(silent, c.oddSilent) << c.what;
  }
}

TEST(La32Block, BusSumsSaturateOnlyAtTheOutput) {
  // Slots 0-3 and 8-11 play one wave in phase on the right of bus 0; slots
  // 4-7 and 12-15 play it inverted. Alone, the first eight clip; all
  // sixteen cancel exactly, though the partial sums pass 16 bits.
  auto render = [](bool withInverted) {
    La32 chip;
    chip.apply(GroupWord{0, 2, 0xFFFF});
    chip.apply(GroupWord{1, 2, 0xFFFF});
    for (int s = 0; s < 16; ++s)
      if (withInverted || !((s >> 2) & 1)) loudSlot(chip, s, SlotMode{0, 0, 0, 0, 0});
    // The level line takes some 800 samples to settle; look after it.
    La32Frame settle[32];
    for (int b = 0; b < 40; ++b) chip.block(32, settle);
    std::vector<La32Frame> out(96);
    for (int b = 0; b < 3; ++b) chip.block(32, &out[size_t(32 * b)]);
    return out;
  };
  int32_t peak = 0;
  for (const La32Frame& f : render(false)) peak = std::max(peak, int32_t(f.channel[4]));
  EXPECT_EQ(peak, 32767);
  for (const La32Frame& f : render(true)) ASSERT_EQ(f.channel[4], 0);
}

}  // namespace
