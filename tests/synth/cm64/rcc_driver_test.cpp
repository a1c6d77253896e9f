// The effect DSP's block driver: chunking, the quiet skip (which must leave
// what running the silent frames would, but for the counter and the
// modulated taps), the automatic clear after 8000h quiet frames, the
// activity scan, and the DSP switched off.
#include <gtest/gtest.h>

#include <vector>

#include "support/rcc_harness.h"
#include "synth/cm64/pcm/rcc.h"

namespace {

using cm64sim::pcm::Rcc;
namespace rcc = cm64sim::pcm::rcc;

// A DSP with a random program whose state is all zero: quiet with
// two's-complement inputs.
void quietDsp(Rcc& dsp, uint64_t seed) {
  rcc_harness::Random random(seed);
  dsp.reset();
  rcc_harness::randomProgram(dsp, random);
  dsp.setMode(0x44);
}

TEST(RccDriver, QuietSkipEqualsRunningTheFrames) {
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    for (int n : {1, 7, 32}) {
      Rcc skipped, run;
      quietDsp(skipped, seed);
      quietDsp(run, seed);
      ASSERT_TRUE(skipped.quiet());
      std::vector<int> in(size_t(32 * n), 0);
      std::vector<short> outSkipped(size_t(8 * n), 99), outRun(size_t(8 * n), 99);
      EXPECT_EQ(skipped.render(n, in.data(), outSkipped.data(), ~0u), n);
      run.generic(n, in.data(), outRun.data(), ~0u);
      EXPECT_EQ(rcc_harness::outputDifference(outRun, outSkipped), "");
      EXPECT_EQ(rcc_harness::difference(rcc_harness::snapshot(run), rcc_harness::snapshot(skipped),
                                        rcc_harness::QuietFrames | rcc_harness::ModTaps),
                "")
          << "seed " << seed << ", " << n << " frames";
      EXPECT_EQ(skipped.quietFrames, 0u) << "a skipped block restarts the counter";
      EXPECT_EQ(skipped.writePointer, uint16_t(Rcc::kStartPointer - n));
    }
  }
}

TEST(RccDriver, WhatKeepsADspFromSkipping) {
  struct Case {
    const char* what;
    void (*change)(Rcc&);
  };
  const Case cases[] = {
      {"offset-binary inputs", [](Rcc& d) { d.setMode(0x40); }},
      {"a register", [](Rcc& d) { d.regs[17] = 1; }},
      {"a pending value", [](Rcc& d) { d.pendingB = -1; }},
      {"the step-2 input", [](Rcc& d) { d.step2Input = 5; }},
      {"one delay word", [](Rcc& d) { d.memory[0x2345] = 1; d.memoryZero = 0; }},
  };
  for (const Case& c : cases) {
    Rcc dsp;
    quietDsp(dsp, 3);
    c.change(dsp);
    EXPECT_FALSE(dsp.quiet()) << c.what;
  }
  // The scan remembers where it found a word, and sets the flag once the
  // memory is clean again.
  Rcc dsp;
  quietDsp(dsp, 3);
  dsp.memory[0x2345] = 1;
  dsp.memoryZero = 0;
  EXPECT_FALSE(dsp.quiet());
  EXPECT_EQ(dsp.lastNonzeroWord, 0x2345u);
  dsp.memory[0x2345] = 0;
  EXPECT_TRUE(dsp.quiet());
  EXPECT_EQ(dsp.memoryZero, 1);
}

// A DSP that counts quiet frames but is not quiet: register 5 holds a value
// no step reads or stores.
void countingDsp(Rcc& dsp) {
  dsp.reset();
  dsp.setMode(0x44);
  dsp.setRegister(5, 100);
}

TEST(RccDriver, ClearsRightAfterThe32768thQuietFrame) {
  // From 7FF0h a 32-frame request runs 16 frames, clears, and runs the rest
  // from the cleared state: an input in frame 16 does not save register 5.
  {
    Rcc dsp;
    countingDsp(dsp);
    dsp.quietFrames = 0x7FF0;
    std::vector<int> in(32 * 32, 0);
    in[32 * 16 + 3] = 1;
    std::vector<short> out(8 * 32);
    dsp.render(32, in.data(), out.data(), ~0u);
    EXPECT_EQ(dsp.regs[5], 0);
    EXPECT_EQ(dsp.writePointer, uint16_t(Rcc::kStartPointer - 32)) << "the clear leaves the write pointer";
  }
  // One frame short of the count nothing is cleared.
  {
    Rcc dsp;
    countingDsp(dsp);
    dsp.quietFrames = 0x7FF0;
    std::vector<int> in(32 * 15, 0);
    std::vector<short> out(8 * 15);
    dsp.render(15, in.data(), out.data(), ~0u);
    EXPECT_EQ(dsp.regs[5], 100);
    EXPECT_EQ(dsp.quietFrames, 0x7FFFu);
    dsp.render(1, in.data(), out.data(), ~0u);
    EXPECT_EQ(dsp.regs[5], 0);
    EXPECT_EQ(dsp.quietFrames, 0u);
    EXPECT_EQ(dsp.memoryZero, 1);
  }
  // A counter already at the limit clears before running.
  {
    Rcc dsp;
    countingDsp(dsp);
    dsp.quietFrames = 0x9000;
    std::vector<int> in(32, 0);
    std::vector<short> out(8);
    EXPECT_EQ(dsp.render(1, in.data(), out.data(), ~0u), 1);
    EXPECT_EQ(dsp.regs[5], 0);
  }
}

TEST(RccDriver, AClearKeepsProgramModeAndLatches) {
  rcc_harness::Random random(9);
  Rcc dsp;
  rcc_harness::randomProgram(dsp, random);
  rcc_harness::randomState(dsp, random);
  const auto raw = dsp.raw;
  const uint8_t mode = dsp.mode;
  const uint16_t pointer = dsp.writePointer, tap0 = dsp.tap0Latch, read = dsp.readLatch;
  const uint8_t reg = dsp.pendingReg;
  dsp.clear();
  EXPECT_EQ(dsp.raw, raw);
  EXPECT_EQ(dsp.mode, mode);
  EXPECT_EQ(dsp.writePointer, pointer);
  EXPECT_EQ(dsp.tap0Latch, tap0);
  EXPECT_EQ(dsp.readLatch, read);
  EXPECT_EQ(dsp.pendingReg, reg);
  for (int32_t r : dsp.regs) EXPECT_EQ(r, 0);
  for (int32_t w : dsp.memory) ASSERT_EQ(w, 0);
  EXPECT_EQ(dsp.pendingA | dsp.pendingB | dsp.step2Latch | dsp.step2Input | dsp.modTapA | dsp.modTapB, 0);
}

TEST(RccDriver, ScanBlockEqualsThePerVoiceRule) {
  rcc_harness::Random random(77);
  for (int trial = 0; trial < 300; ++trial) {
    const int n = 1 + int(random.below(32));
    const unsigned c = random.below(2) ? 0x20000u : 0u;
    // render only scans with a full mask or two's-complement inputs.
    const unsigned mask = c ? ~0u : uint32_t(random.next());
    std::vector<int> in = rcc_harness::randomInputs(n, random, 0.9);
    if (c) {
      for (int& w : in) {
        if (random.below(2)) w = int((uint32_t(w) & ~0x3FFFFu) | 0x20000u);  // zero after conversion
      }
    }
    std::vector<int> activity(32, -1);
    const unsigned active = rcc::scanBlock(in.data(), n, c, activity.data(), mask);
    unsigned expectedActive = 0;
    for (int f = 0; f < n; ++f) {
      int expected = 0;
      for (int j = 0; j < 32; ++j) {
        if (!((mask >> j) & 1)) continue;
        const int t = int((unsigned(in[size_t(32 * f + j)]) & 0x3FFFF) ^ c);
        expected |= t;
        if (t) expectedActive |= 1u << j;
      }
      EXPECT_EQ(activity[size_t(f)], expected) << "trial " << trial << " frame " << f;
    }
    EXPECT_EQ(active, expectedActive) << "trial " << trial;
  }
}

TEST(RccDriver, AbsentVoicesAreWordZero) {
  // With offset-binary inputs an absent voice is fed word 0, whatever the
  // buffer holds; with two's complement it is simply not read.
  for (uint8_t mode : {uint8_t(0x40), uint8_t(0x44)}) {
    rcc_harness::Random random(5);
    Rcc masked, zeroed;
    rcc_harness::randomProgram(masked, random);
    rcc_harness::copyDsp(masked, zeroed);
    masked.setMode(mode);
    zeroed.setMode(mode);
    const unsigned mask = 0x0000F0F1;
    std::vector<int> in = rcc_harness::randomInputs(32, random);
    std::vector<int> cleaned = in;
    for (int f = 0; f < 32; ++f) {
      for (int j = 0; j < 32; ++j) {
        if (!((mask >> j) & 1)) cleaned[size_t(32 * f + j)] = 0;
      }
    }
    std::vector<short> a(8 * 32), b(8 * 32);
    masked.render(32, in.data(), a.data(), mask);
    zeroed.render(32, cleaned.data(), b.data(), ~0u);
    EXPECT_EQ(rcc_harness::outputDifference(b, a), "") << "mode " << int(mode);
    EXPECT_EQ(rcc_harness::difference(rcc_harness::snapshot(zeroed), rcc_harness::snapshot(masked)), "");
  }
}

TEST(RccDriver, RenderCutsIntoChunksLikeTheFrameProgram) {
  // Every route ends where the reference interpreter ends; with GenericOnly
  // and Auto alike.
  for (auto pathMode : {Rcc::PathMode::Auto, Rcc::PathMode::GenericOnly}) {
    rcc_harness::Random random(11);
    Rcc routed, reference;
    rcc_harness::randomProgram(routed, random);
    rcc_harness::randomState(routed, random);
    routed.mode = 0x44;
    rcc_harness::copyDsp(routed, reference);
    routed.pathMode = pathMode;
    const int n = 100;
    const std::vector<int> in = rcc_harness::randomInputs(n, random, 0.3);
    std::vector<short> a(size_t(8 * n)), b(size_t(8 * n));
    EXPECT_EQ(routed.render(n, in.data(), a.data(), ~0u), n);
    reference.generic(n, in.data(), b.data(), ~0u);
    EXPECT_EQ(rcc_harness::outputDifference(b, a), "");
    EXPECT_EQ(rcc_harness::difference(rcc_harness::snapshot(reference), rcc_harness::snapshot(routed)), "");
  }
}

TEST(RccDriver, ADspSwitchedOffIsFrozen) {
  rcc_harness::Random random(21);
  Rcc dsp;
  rcc_harness::randomProgram(dsp, random);
  rcc_harness::randomState(dsp, random);
  dsp.setMode(0x45);
  dsp.quietFrames = 0x9000;
  const rcc_harness::Snapshot before = rcc_harness::snapshot(dsp);
  const std::vector<int> in = rcc_harness::randomInputs(32, random);
  std::vector<short> out(8 * 32, 7);
  EXPECT_EQ(dsp.render(32, in.data(), out.data(), ~0u), 0);
  EXPECT_EQ(rcc_harness::difference(before, rcc_harness::snapshot(dsp)), "");
  EXPECT_EQ(out[0], 7) << "the caller zeroes the outputs itself";
  EXPECT_EQ(dsp.render(0, in.data(), out.data(), ~0u), 0);
  dsp.setMode(0x44);
  EXPECT_EQ(dsp.render(0, in.data(), out.data(), ~0u), 0);
  EXPECT_EQ(dsp.render(-3, in.data(), out.data(), ~0u), -3);
}

TEST(RccDriver, ResetRestoresThePowerOnState) {
  rcc_harness::Random random(8);
  Rcc dsp;
  rcc_harness::randomProgram(dsp, random);
  rcc_harness::randomState(dsp, random);
  dsp.reset();
  const Rcc fresh;
  EXPECT_EQ(rcc_harness::difference(rcc_harness::snapshot(fresh), rcc_harness::snapshot(dsp)), "");
  EXPECT_EQ(dsp.raw, fresh.raw);
  EXPECT_EQ(dsp.taps, fresh.taps);
  EXPECT_EQ(dsp.mode, 0);
  EXPECT_EQ(dsp.memoryZero, 1);
}

}  // namespace
