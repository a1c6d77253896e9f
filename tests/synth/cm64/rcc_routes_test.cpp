// The effect DSP's routes against the reference interpreter: over shape
// programs of all three shapes (sparse ones, ones with taps the staged route can take, muted
// voices, voices with both legs on one register), programs with one shape rule broken and random ones, with
// parameter writes between blocks, every render on the automatic routes
// leaves exactly the outputs and state that the reference interpreter alone
// leaves, every kind of decision is taken, every fast member is called and
// every staged kind runs; the stage limit against the block length picks
// the route; a fast slot's one clamp equals its legs' saturating
// additions; and a prepass returns every word the last one wrote to rest.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <memory>
#include <vector>

#include "support/rcc_harness.h"
#include "synth/cm64/pcm/rcc_legs.h"
#include "synth/cm64/pcm/rcc_tables.h"

namespace {

using cm64sim::pcm::Rcc;
using rcc_harness::Random;

struct Pair {
  std::unique_ptr<Rcc> routed = std::make_unique<Rcc>();
  std::unique_ptr<Rcc> reference = std::make_unique<Rcc>();
};

// All voices, a random half, two voices, the side chain or the late steps
// with one more voice, or none.
unsigned randomMask(Random& random) {
  switch (random.below(6)) {
    case 0:
      return ~0u;
    case 1:
      return uint32_t(random.next());
    case 2:
      return 1u << random.below(32) | 1u << random.below(32);
    case 3:
      return 1u << 28 | 1u << random.below(32) | (random.below(2) ? 1u << 31 : 0u);
    case 4:
      return 1u << 31 | (random.below(2) ? 1u << random.below(32) : 0u);
    default:
      return 0;
  }
}

// Every voice leg and the late steps on registers 16 and 18, so that the
// delay memory, once zero, stays zero: the quiet-memory route.
void keepOffRegisters5And6(Rcc& dsp) {
  for (int v = 0; v < 32; ++v) {
    if (!cm64sim::pcm::rcc::hasLegs(v)) continue;
    const auto& legs = cm64sim::pcm::rcc::kLegs[size_t(v)];
    for (int l = 0; l < 2; ++l) {
      rcc_harness::setReg(dsp, legs[size_t(l)].read, l == 0 ? 16 : 18);
      rcc_harness::setReg(dsp, legs[size_t(l)].write, l == 0 ? 16 : 18);
    }
  }
  for (int k : {0, 254}) rcc_harness::setReg(dsp, k, 16);
  for (int k : {1, 255}) rcc_harness::setReg(dsp, k, 18);
}

// The voices whose two legs are never live at once take both legs on one
// accumulation register, so that the legs add into one slot in leg order
// (with sums near full scale, the order of the saturations shows).
void bothLegsOnOneRegister(Rcc& dsp, Random& random) {
  for (int v : {9, 16, 17, 18, 20}) {
    const int reg = cm64sim::pcm::rcc::kAccumulators[random.below(v == 9 ? 3 : 4)];
    for (const cm64sim::pcm::rcc::Leg& leg : cm64sim::pcm::rcc::kLegs[size_t(v)]) {
      rcc_harness::setReg(dsp, leg.read, reg);
      rcc_harness::setReg(dsp, leg.write, reg);
    }
  }
}

// Runs seeds from `first` on until `frames` frames have been compared (or
// the seed passes `last`), adding the routes taken to `total`.
void compareRoutes(uint64_t first, uint64_t last, uint64_t frames, Rcc::Routes& total) {
  uint64_t done = 0;
  for (uint64_t seed = first; seed <= last && done < frames; ++seed) {
    Random random(seed);
    Pair p;
    const int kind = int(seed % 3);  // shape program, one rule broken, random
    const int shape = int(random.below(3));
    if (kind == 2) rcc_harness::randomProgram(*p.routed, random);
    else rcc_harness::shapeProgram(*p.routed, shape, random);
    if (kind == 1) rcc_harness::breakShapeRule(*p.routed, shape, random);
    if (kind != 2) {
      // Sparse programs for the short plan, taps the staged route can take
      // (some under 32 words apart), muted voices.
      const bool sparse = random.below(3) == 0;
      if (sparse) rcc_harness::makeSparse(*p.routed);
      if (random.below(2) == 0) rcc_harness::stagedTaps(*p.routed, sparse ? 1 : 0, random, random.below(2) == 0);
      if (random.below(4) == 0) keepOffRegisters5And6(*p.routed);
      if (random.below(3) == 0) bothLegsOnOneRegister(*p.routed, random);
      for (int i = int(random.below(4)); i > 0; --i) {
        const int v = int(random.below(32));
        if (cm64sim::pcm::rcc::hasLegs(v)) rcc_harness::muteVoice(*p.routed, v);
      }
    }
    // Both input formats; now and then the outputs off (bit 6 clear), which
    // zeroes the words while the quiet count still follows the values.
    p.routed->setMode((random.below(2) ? 0x44 : 0x40) & (random.below(6) ? 0xFF : 0x04));
    if (random.below(2) == 0) {
      // A delay memory with a few live words and a pending value for one of
      // the registers the shapes keep at zero.
      for (int i = 0; i < 8; ++i) {
        const size_t at = random.below(Rcc::kMemoryWords);
        p.routed->memory[at] = p.routed->memory[at + Rcc::kMemoryWords] = random.value24();
      }
      p.routed->memoryZero = 0;
      // Register 4 too: under shape 2 a nonzero one keeps the block on the
      // reference interpreter.
      static constexpr uint8_t kFixed[] = {0, 1, 2, 3, 17, 19, 20, 21, 22, 23, 4};
      p.routed->pendingReg = kFixed[random.below(shape == 2 ? 11 : 10)];
      p.routed->pendingA = random.value24();
    }
    rcc_harness::copyDsp(*p.routed, *p.reference);
    p.reference->pathMode = Rcc::PathMode::GenericOnly;
    for (int call = 0; call < 60; ++call) {
      if (random.below(10) == 0) {
        // The same parameter write on both: any word, a leg's coefficient
        // (zero or not), or a tap.
        const uint32_t what = random.below(3);
        if (what == 0) {
          const int k = int(random.below(256));
          const cm64sim::pcm::RccParam w = rcc_harness::stepWord(int(int8_t(uint8_t(random.next()))),
                                                                 random.below(2) ? 4 : 0, int(random.below(32)),
                                                                 int(random.below(16)));
          p.routed->setParameter(k, w);
          p.reference->setParameter(k, w);
        } else if (what == 1) {
          const int v = int(random.below(32));
          if (cm64sim::pcm::rcc::hasLegs(v)) {
            const int k = cm64sim::pcm::rcc::kLegs[size_t(v)][random.below(2)].coef;
            const int coef = random.below(3) ? int(int8_t(uint8_t(random.next()))) : 0;
            rcc_harness::setCoef(*p.routed, k, coef);
            rcc_harness::setCoef(*p.reference, k, coef);
          }
        } else {
          const int j = int(random.below(64));
          const uint16_t word = uint16_t(random.next());
          rcc_harness::setTap(*p.routed, j, word);
          rcc_harness::setTap(*p.reference, j, word);
        }
      }
      const int n = 1 + int(random.below(40));
      const double zeros = std::array<double, 4>{0.0, 0.5, 0.95, 1.0}[random.below(4)];
      std::vector<int> in = rcc_harness::randomInputs(n, random, zeros);
      if (random.below(8) == 0) {
        // Full-scale inputs, so that the sums saturate.
        for (int& w : in) w = w == 0 ? 0 : (w & 1 ? 0x1FFFF : 0x20000);
      }
      const unsigned mask = randomMask(random);
      std::vector<short> out(size_t(8 * n)), expected(size_t(8 * n));
      done += uint64_t(n);
      p.routed->render(n, in.data(), out.data(), mask);
      p.reference->render(n, in.data(), expected.data(), mask);
      ASSERT_EQ(rcc_harness::outputDifference(expected, out), "")
          << "seed " << seed << " shape " << shape << " kind " << kind << " call " << call;
      ASSERT_EQ(rcc_harness::difference(*p.reference, *p.routed), "")
          << "seed " << seed << " shape " << shape << " kind " << kind << " call " << call;
    }
    total.genericBlocks += p.routed->routes.genericBlocks;
    total.singleFrames += p.routed->routes.singleFrames;
    total.dispatched += p.routed->routes.dispatched;
    for (size_t v = 0; v < 3; ++v) {
      for (size_t m = 0; m < 32; ++m) total.fast[v][m] += p.routed->routes.fast[v][m];
      for (size_t k = 0; k < 3; ++k) total.staged[v][k] += p.routed->routes.staged[v][k];
    }
  }
}

void expectEveryRoute(const Rcc::Routes& total) {
  for (size_t v = 0; v < 3; ++v) {
    // Quiet memory, plan row 0, plan row 1.
    for (size_t k = 0; k < 3; ++k) EXPECT_GT(total.staged[v][k], 0u) << "shape " << v << " staged kind " << k;
    // Every fast member that can be called: under shape 2 the side chain
    // (bit 0) never runs on the fast route.
    for (size_t m = 0; m < 32; ++m) {
      if ((m & 4) && !(v == 2 && (m & 1))) {
        EXPECT_GT(total.fast[v][m], 0u) << "shape " << v << " M " << m;
      } else {
        EXPECT_EQ(total.fast[v][m], 0u) << "shape " << v << " M " << m;
      }
    }
  }
}

TEST(RccRoutes, EveryRouteLeavesWhatTheReferenceLeaves) {
  Rcc::Routes total;
  compareRoutes(1, 1000, ~0ull, total);
  expectEveryRoute(total);
}

// The long run: 10^7 frames (see tests/README.md).
TEST(RccRoutes, DISABLED_TenMillionFrames) {
  Rcc::Routes total;
  compareRoutes(1000, ~0ull, 10000000, total);
  expectEveryRoute(total);
}

uint64_t fastBlocks(const Rcc& dsp) {
  uint64_t n = 0;
  for (const auto& shape : dsp.routes.fast)
    for (uint64_t m : shape) n += m;
  return n;
}

TEST(RccRoutes, TheStageLimitAgainstTheBlockLengthPicksTheRoute) {
  struct Case {
    int gap;     // tap 15 this far below tap 0: the stage limit
    bool sparse;
    int frames;
    uint64_t row0Chunks, row1Chunks, fast;
  };
  const Case cases[] = {
      {5, false, 3, 1, 0, 0},    // a 3-frame block needs chunks of 3
      {5, false, 20, 0, 0, 1},   // a 20-frame block needs 8
      {8, false, 20, 3, 0, 0},   // 8 + 8 + 4
      {100, false, 32, 1, 0, 0},
      {100, true, 32, 0, 1, 0},  // a sparse program takes the short plan
      {5, true, 20, 0, 0, 1},
      {10, false, 32, 4, 0, 0},  // 10 + 10 + 10 + 2
  };
  for (int shape : {0, 1, 2}) {
    for (const Case& c : cases) {
      Random random(99);
      Pair p;
      rcc_harness::shapeProgram(*p.routed, shape, random);
      if (c.sparse) rcc_harness::makeSparse(*p.routed);
      for (int j = 0; j < 64; ++j) rcc_harness::setTap(*p.routed, j, uint16_t(200 * j));
      const auto& plan = cm64sim::pcm::rcc::kPlans[c.sparse ? 1 : 0];
      for (int d = 0; d < plan.dropCount; ++d) rcc_harness::setTap(*p.routed, plan.drops[d].tap, 200 * 53);
      rcc_harness::setTap(*p.routed, 15, uint16_t(p.routed->taps[0] - c.gap));
      p.routed->setMode(0x44);
      // A live word far from every tap keeps the route off the quiet memory.
      p.routed->memory[0x3000] = p.routed->memory[0x7000] = 5;
      p.routed->memoryZero = 0;
      rcc_harness::copyDsp(*p.routed, *p.reference);
      p.reference->pathMode = Rcc::PathMode::GenericOnly;
      const std::vector<int> in = rcc_harness::randomInputs(c.frames, random, 0.2);
      std::vector<short> out(size_t(8 * c.frames)), expected(out.size());
      // Voice 28 silent: under shape 2 it keeps the block on the reference.
      const unsigned mask = ~(1u << 28);
      p.routed->render(c.frames, in.data(), out.data(), mask);
      p.reference->render(c.frames, in.data(), expected.data(), mask);
      const std::string what =
          "shape " + std::to_string(shape) + " gap " + std::to_string(c.gap) + " frames " + std::to_string(c.frames);
      ASSERT_EQ(p.routed->shape, shape) << what;
      EXPECT_EQ(p.routed->routes.staged[size_t(shape)][1], c.row0Chunks) << what;
      EXPECT_EQ(p.routed->routes.staged[size_t(shape)][2], c.row1Chunks) << what;
      EXPECT_EQ(fastBlocks(*p.routed), c.fast) << what;
      EXPECT_EQ(rcc_harness::outputDifference(expected, out), "") << what;
      EXPECT_EQ(rcc_harness::difference(rcc_harness::snapshot(*p.reference), rcc_harness::snapshot(*p.routed)), "")
          << what;
    }
  }
}

TEST(RccFastSlots, AClampedSumEqualsTheSaturatingAdditionsInLegOrder) {
  // Every leg of voices 6-27 into register 16 lands in slot 10 of shape 0
  // and slot 8 of shape 2, which add to the register value: the case the
  // clamp form serves. Most legs have shift 0, whose terms go far beyond 24
  // bits.
  struct ShapeSlot {
    int shape, slot;
  };
  for (const ShapeSlot ss : {ShapeSlot{0, 10}, ShapeSlot{2, 8}}) {
    for (uint64_t seed = 1; seed <= 200; ++seed) {
      Random random(seed);
      auto dsp = std::make_unique<Rcc>();
      rcc_harness::shapeProgram(*dsp, ss.shape, random);
      for (int v = 6; v <= 27; ++v) {
        for (int l = 0; l < 2; ++l) {
          const cm64sim::pcm::rcc::Leg& leg = cm64sim::pcm::rcc::kLegs[size_t(v)][size_t(l)];
          rcc_harness::setReg(*dsp, leg.read, 16);
          rcc_harness::setReg(*dsp, leg.write, 16);
          const int coef = int(int8_t(uint8_t(random.next())));
          rcc_harness::setCoef(*dsp, leg.coef, coef);
          rcc_harness::setShift(*dsp, leg.coef, random.below(3) ? 0 : 4);  // mostly shift 0: big terms
        }
      }
      dsp->setMode(0x44);
      dsp->validate();
      const std::vector<int> in = rcc_harness::randomInputs(32, random, 0.3);
      unsigned active = 0;
      for (int v = 6; v <= 27; ++v) active |= random.below(4) ? 1u << v : 0u;
      ASSERT_EQ(dsp->shape, ss.shape) << "seed " << seed;
      if (ss.shape == 0) dsp->prepass<0>(32, in.data(), dsp->inputOffset(), active, false, false);
      else dsp->prepass<2>(32, in.data(), dsp->inputOffset(), active, false, false);
      for (int t = 0; t < 32; ++t) {
        const int32_t x = random.below(4) ? rcc_harness::Random(seed * 77 + uint64_t(t)).value24()
                                          : (random.below(2) ? 0x7FFFFF : -0x800000);
        // The reference: each leg step in order, sat(register + q(sample)).
        int64_t value = x;
        for (int v = 6; v <= 27; ++v) {
          if (!((active >> v) & 1)) continue;
          for (int l = 0; l < 2; ++l) {
            const int k = cm64sim::pcm::rcc::kLegs[size_t(v)][size_t(l)].coef;
            if (dsp->legSlot[size_t(v)][size_t(l)] != ss.slot) continue;
            const int32_t sample = int32_t(uint32_t(in[size_t(32 * t + v)]) << 14) >> 14;
            const int32_t p = (dsp->coef[size_t(k)] * sample * 64) >> dsp->shift[size_t(k)];
            const int32_t q = (p + (p >> 31) + 4) >> 3;
            value = std::clamp<int64_t>(value + q, -0x800000, 0x7FFFFF);
          }
        }
        const auto& s = dsp->fastSlot[size_t(ss.slot)];
        const int32_t clamped = std::min(s.hi[size_t(t)], std::max(s.lo[size_t(t)], x + s.sum[size_t(t)]));
        ASSERT_EQ(clamped, value) << "shape " << ss.shape << " seed " << seed << " frame " << t;
      }
    }
  }
}

TEST(RccFastSlots, APrepassStartsFromRestAndLeavesOutVoices28And31) {
  Random random(17);
  auto dsp = std::make_unique<Rcc>();
  rcc_harness::shapeProgram(*dsp, 2, random);
  dsp->setMode(0x44);
  dsp->validate();
  ASSERT_EQ(dsp->shape, 2);
  const std::vector<int> in = rcc_harness::randomInputs(32, random, 0.0);
  dsp->prepass<2>(32, in.data(), dsp->inputOffset(), ~(1u << 28), false, false);
  ASSERT_NE(dsp->fastSlotDirty, 0u);
  // Only voices 28 and 31 sound: no slot is touched, and every word the
  // 32-frame prepass wrote is back at rest, not just the first.
  dsp->prepass<2>(1, in.data(), dsp->inputOffset(), 1u << 28 | 1u << 31, false, false);
  EXPECT_EQ(dsp->fastSlotDirty, 0u);
  for (size_t k = 0; k < dsp->fastSlot.size(); ++k) {
    for (size_t t = 0; t < 32; ++t) {
      EXPECT_EQ(dsp->fastSlot[k].sum[t], 0) << "slot " << k << " frame " << t;
      EXPECT_EQ(dsp->fastSlot[k].lo[t], -0x800000) << "slot " << k << " frame " << t;
      EXPECT_EQ(dsp->fastSlot[k].hi[t], 0x7FFFFF) << "slot " << k << " frame " << t;
    }
  }
}

TEST(RccVoiceSamples, EveryVoiceOfEveryFrameInBothFormatsAndZerosPastTheBlock) {
  // Block lengths around the eight-frame tiles; the input holds only the
  // block's frames, so a read past them is a fault the sanitizers see.
  for (const int n : {1, 7, 8, 9, 31, 32}) {
    for (const unsigned c : {0u, 0x20000u}) {
      Random random(uint64_t(n) * 2 + c);
      std::vector<int> in(size_t(32 * n));
      for (int& w : in) w = int(uint32_t(random.next()));  // bits above 18 must not count
      alignas(32) int32_t sample[32][32];
      for (auto& row : sample) std::fill(std::begin(row), std::end(row), 0x55555555);
      cm64sim::pcm::rcc::convertVoices(in.data(), n, c, sample);
      for (int v = 0; v < 32; ++v) {
        for (int t = 0; t < 32; ++t) {
          int32_t expected = 0;
          if (t < n) {
            const int32_t w = int32_t((uint32_t(in[size_t(32 * t + v)]) & 0x3FFFF) ^ c);
            expected = w >= 0x20000 ? w - 0x40000 : w;
          }
          ASSERT_EQ(sample[v][t], expected) << "n " << n << " c " << c << " voice " << v << " frame " << t;
        }
      }
    }
  }
}

}  // namespace
