// The effect DSP's route selection against the reference interpreter: over
// shape programs, programs with one shape rule broken and random ones, with
// parameter writes between blocks, every render on the automatic routes
// leaves exactly the outputs and state that the reference interpreter alone
// leaves, and every kind of decision is taken.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "support/rcc_harness.h"

namespace {

using cm64sim::pcm::Rcc;
using rcc_harness::Random;

struct Pair {
  std::unique_ptr<Rcc> routed = std::make_unique<Rcc>();
  std::unique_ptr<Rcc> reference = std::make_unique<Rcc>();
};

unsigned randomMask(Random& random) {
  switch (random.below(4)) {
    case 0:
      return ~0u;
    case 1:
      return uint32_t(random.next());
    case 2:
      return 1u << random.below(32) | 1u << random.below(32);
    default:
      return 0;
  }
}

TEST(RccRoutes, EveryRouteLeavesWhatTheReferenceLeaves) {
  Rcc::Routes total;
  for (uint64_t seed = 1; seed <= 60; ++seed) {
    Random random(seed);
    Pair p;
    const int kind = int(seed % 3);  // shape program, one rule broken, random
    const int shape = int(random.below(2));
    if (kind == 2) rcc_harness::randomProgram(*p.routed, random);
    else rcc_harness::shapeProgram(*p.routed, shape, random);
    if (kind == 1) rcc_harness::breakShapeRule(*p.routed, shape, random);
    p.routed->setMode(random.below(2) ? 0x44 : 0x40);
    if (random.below(2) == 0) {
      // A delay memory with a few live words and a pending value for one of
      // the registers the shapes keep at zero.
      for (int i = 0; i < 8; ++i) {
        const size_t at = random.below(Rcc::kMemoryWords);
        p.routed->memory[at] = p.routed->memory[at + Rcc::kMemoryWords] = random.value24();
      }
      p.routed->memoryZero = 0;
      static constexpr uint8_t kFixed[] = {0, 1, 2, 3, 17, 19, 20, 21, 22, 23};
      p.routed->pendingReg = kFixed[random.below(10)];
      p.routed->pendingA = random.value24();
    }
    rcc_harness::copyDsp(*p.routed, *p.reference);
    p.reference->pathMode = Rcc::PathMode::GenericOnly;
    for (int call = 0; call < 60; ++call) {
      if (random.below(10) == 0) {
        // The same parameter write on both.
        const int k = int(random.below(256));
        const cm64sim::pcm::RccParam w = rcc_harness::stepWord(int(int8_t(uint8_t(random.next()))),
                                                               random.below(2) ? 4 : 0, int(random.below(32)),
                                                               int(random.below(16)));
        p.routed->setParameter(k, w);
        p.reference->setParameter(k, w);
      }
      const int n = 1 + int(random.below(40));
      const double zeros = std::array<double, 4>{0.0, 0.5, 0.95, 1.0}[random.below(4)];
      const std::vector<int> in = rcc_harness::randomInputs(n, random, zeros);
      const unsigned mask = randomMask(random);
      std::vector<short> out(size_t(8 * n)), expected(size_t(8 * n));
      p.routed->render(n, in.data(), out.data(), mask);
      p.reference->render(n, in.data(), expected.data(), mask);
      ASSERT_EQ(rcc_harness::outputDifference(expected, out), "") << "seed " << seed << " call " << call;
      ASSERT_EQ(rcc_harness::difference(rcc_harness::snapshot(*p.reference), rcc_harness::snapshot(*p.routed)), "")
          << "seed " << seed << " call " << call;
    }
    total.genericBlocks += p.routed->routes.genericBlocks;
    total.singleFrames += p.routed->routes.singleFrames;
    total.dispatched += p.routed->routes.dispatched;
  }
  EXPECT_GT(total.genericBlocks, 0u);
  EXPECT_GT(total.singleFrames, 0u);
  EXPECT_GT(total.dispatched, 100u);
}

}  // namespace
