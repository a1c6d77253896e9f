// The reverb plan compiler on hand-made programs: which taps a write feeds
// inside a block, the forwarding copies, the loops it accepts as chains and
// those it refuses, and the order of the delay writes.
#include <gtest/gtest.h>

#include <initializer_list>

#include "synth/cm64/la/la_reverb.h"

namespace {

using namespace cm64sim;

// Each test builds a reverb program by hand with program(), sizes an LaReverb for it with
// sizedFor(), runs compile() into a Plan, and inspects the result: the plan's steps, node records,
// forwarding copies, four-chain batches, delay-ring writes and reads. The four constants are the
// term source kinds used as the first field of each LaReverbTerm, and a term's second field picks
// the tap or node by number. In the compiled terms, a kRight source comes out as scratch slot 32,
// and the checks below rely on that.
constexpr uint8_t kLeft = 0, kRight = 1, kTap = 2, kNode = 3;

// A node's ring address and its own terms, before program() flattens every node's terms into one
// shared list.
struct NodeSpec {
  uint16_t address;
  std::vector<LaReverbTerm> terms;
};

// Nodes get consecutive ranges of p.terms; for example, nodes with one and two terms give {addr,
// 0, 1} and {addr, 1, 2} over three terms. Both output ranges start past the last node term, so a
// test that wants output terms appends them and sets the counts itself.
LaReverbProgram program(std::vector<uint16_t> taps, const std::vector<NodeSpec>& nodes) {
  LaReverbProgram p;
  p.taps = std::move(taps);
  for (const NodeSpec& n : nodes) {
    p.nodes.push_back({n.address, uint32_t(p.terms.size()), uint32_t(n.terms.size())});
    p.terms.insert(p.terms.end(), n.terms.begin(), n.terms.end());
  }
  p.rightFirst = p.leftFirst = uint32_t(p.terms.size());
  return p;
}

// Limits one tap and two nodes above what the program uses, so the slot layout holds buffers no
// program node fills, and the padding test can check that the spare slots lie beyond all of them.
LaReverb sizedFor(const LaReverbProgram& p) {
  LaReverb r;
  r.maxTaps = p.taps.size() + 1;  // room beyond this program, as for the largest of 256
  r.maxNodes = p.nodes.size() + 2;
  return r;
}

// The lag is (write - tap) modulo the 0x4000-cell ring, and only lags 1 to 31 get a copy. For
// example, the last case gives 0x000F + 0x4000 - 0x3FF0 = 31.
TEST(LaReverbCompile, OnlyTapsLessThan32SamplesBehindAWriteGetCopies) {
  struct Case {
    uint16_t tap;
    uint16_t write;
    bool copied;
    uint32_t lag;
  };
  const Case cases[] = {
      {1000, 1032, false, 0},  // 32 back: served from memory
      {1001, 1032, true, 31},
      {1031, 1032, true, 1},
      {1032, 1032, false, 0},  // its own address: a full turn back
      {0x3FF0, 0x000F, true, 31},  // across the end of memory
  };
  for (const Case& c : cases) {
    // Node 0 writes at the case's address, and node 1 at address 50 reads the tap, so the tap is
    // in use and the writer must run first.
    const LaReverbProgram p = program({c.tap}, {{c.write, {{kRight, 0, 1.0f}}}, {50, {{kTap, 0, 0.5f}}}});
    const LaReverb r = sizedFor(p);
    LaReverb::Plan plan;
    ASSERT_TRUE(r.compile(p, plan)) << c.tap;
    ASSERT_EQ(plan.steps.size(), 2u);
    const LaReverb::Node& writer = plan.nodes[plan.steps[0].index];
    EXPECT_EQ(writer.slot, r.nodeSlot(0));
    ASSERT_EQ(writer.copyCount, c.copied ? 1u : 0u) << "tap " << c.tap;
    if (c.copied) {
      EXPECT_EQ(plan.copies[writer.firstCopy].dest, r.tapSlot(0));
      EXPECT_EQ(plan.copies[writer.firstCopy].lag, c.lag);
    }
  }
}

// The tap's lag behind the write is zero, so it reads the cell a full ring turn old: no copy and
// no batch.
TEST(LaReverbCompile, AWriteOfAComponentAtItsOwnTapsAddressIsNoLoop) {
  // A comb through the whole memory: reading the cell it then writes.
  const LaReverbProgram p = program({2000}, {{2000, {{kTap, 0, 0.9f}, {kLeft, 0, 1.0f}}}});
  const LaReverb r = sizedFor(p);
  LaReverb::Plan plan;
  ASSERT_TRUE(r.compile(p, plan));
  EXPECT_TRUE(plan.batches.empty());
  EXPECT_TRUE(plan.copies.empty());
}

// Taps 0 to 2 lie 10, 5 and 20 below address 3000, which nodes 0 and 2 share; tap 3 lies 3 below
// node 1.
TEST(LaReverbCompile, TheNearestWriteFeedsATapAndTiesGoToTheLaterNode) {
  // Taps 5, 10 and 20 behind node 0 (node 2 shares its address), and one
  // 3 behind node 1.
  const LaReverbProgram p = program({2990, 2995, 2980, 3097},
                                    {{3000, {{kRight, 0, 1.0f}}},
                                     {3100, {{kLeft, 0, 1.0f}}},
                                     {3000, {{kRight, 0, 2.0f}}},
                                     {60, {{kTap, 0, 1.0f}, {kTap, 1, 1.0f}, {kTap, 2, 1.0f}, {kTap, 3, 1.0f}}}});
  const LaReverb r = sizedFor(p);
  LaReverb::Plan plan;
  ASSERT_TRUE(r.compile(p, plan));
  std::vector<std::pair<uint32_t, uint32_t>> copiesOfNode2, copiesOfNode0;
  for (const LaReverb::Node& n : plan.nodes) {
    for (uint32_t i = 0; i < n.copyCount; ++i) {
      const auto c = plan.copies[n.firstCopy + i];
      if (n.slot == r.nodeSlot(2)) copiesOfNode2.push_back({c.dest, c.lag});
      if (n.slot == r.nodeSlot(0)) copiesOfNode0.push_back({c.dest, c.lag});
    }
  }
  // The tie at 3000 goes to node 2, so node 0, written earlier at the same cell, forwards nothing.
  EXPECT_EQ(copiesOfNode2, (std::vector<std::pair<uint32_t, uint32_t>>{
                               {r.tapSlot(0), 10}, {r.tapSlot(1), 5}, {r.tapSlot(2), 20}}));
  EXPECT_TRUE(copiesOfNode0.empty());
  // Node 3 runs after both sources.
  EXPECT_EQ(plan.nodes[plan.steps.back().index].slot, r.nodeSlot(3));
}

TEST(LaReverbCompile, AOneSampleLoopOfOneNodeBecomesAChainInAPaddedBatch) {
  const LaReverbProgram p = program({3999}, {{4000, {{kRight, 0, 1.0f}, {kTap, 0, 0.75f}}}});
  const LaReverb r = sizedFor(p);
  LaReverb::Plan plan;
  ASSERT_TRUE(r.compile(p, plan));
  ASSERT_EQ(plan.steps.size(), 1u);
  ASSERT_EQ(plan.steps[0].isBatch, 1u);
  const LaReverb::Batch& b = plan.batches[0];
  EXPECT_FALSE(b.hasPairs);
  EXPECT_EQ(b.nodeCount, 1u);
  const LaReverb::Node& record = plan.nodes[b.firstNode];
  EXPECT_EQ(record.termCount, 1u);  // the loop's term runs in the chain
  // What remains in the node record is the kRight term, mapped to slot 32.
  EXPECT_EQ(plan.terms[record.firstTerm].source, 32u);
  const LaReverb::Chain& c = b.chains[0];
  EXPECT_EQ(c.nodeA, r.nodeSlot(0));
  EXPECT_EQ(c.nodeBIn, r.zeroSlot());
  EXPECT_EQ(c.nodeBOut, r.sinkSlot());
  EXPECT_EQ(c.tap, r.tapSlot(0));
  EXPECT_EQ(c.coefA, 0.75f);
  EXPECT_EQ(c.coefB, 1.0f);
  for (int i = 1; i < 4; ++i) {
    const LaReverb::Chain& d = b.chains[size_t(i)];
    EXPECT_EQ(d.nodeA, r.dummySlot());
    EXPECT_EQ(d.nodeBIn, r.zeroSlot());
    EXPECT_EQ(d.nodeBOut, r.sinkSlot());
    EXPECT_EQ(d.tap, r.zeroSlot());
    EXPECT_EQ(d.coefA, 0.0f);
    EXPECT_EQ(d.coefB, 0.0f);
  }
  // The spares lie past every tap and node buffer.
  EXPECT_GE(r.zeroSlot(), r.nodeSlot(r.maxNodes - 1) + 32);
}

// Only two forms are accepted: one node reading its own lag-1 tap, and a pair where the low node
// reads the tap one below the high node while the high node reads the low node. Any second loop
// tap, a lag of 2, an extra tap read or a third node is refused.
TEST(LaReverbCompile, OnlyOneSampleLoopsOfTheStatedFormsCompile) {
  struct Case {
    const char* what;
    LaReverbProgram program;
    bool compiles;
  };
  const Case cases[] = {
      {"one node, lag 2", program({3998}, {{4000, {{kTap, 0, 0.5f}}}}), false},
      {"one node, two loop taps", program({3999, 3998}, {{4000, {{kTap, 0, 0.5f}, {kTap, 1, 0.5f}}}}), false},
      {"pair: low node holds the high one's lag-1 tap, high uses low",
       program({5099}, {{5000, {{kLeft, 0, 1.0f}, {kTap, 0, 0.5f}}}, {5100, {{kRight, 0, 1.0f}, {kNode, 0, 0.25f}}}}),
       true},
      {"pair closed by two taps",
       program({5099, 4999}, {{5000, {{kTap, 0, 0.5f}}}, {5100, {{kTap, 1, 0.5f}}}}), false},
      {"pair with a lag-2 tap",
       program({5098}, {{5000, {{kTap, 0, 0.5f}}}, {5100, {{kNode, 0, 0.25f}}}}), false},
      {"pair whose high node also reads the low node's tap",
       program({5099, 4990}, {{5000, {{kTap, 0, 0.5f}}}, {5100, {{kNode, 0, 0.25f}, {kTap, 1, 1.0f}}}}), false},
      {"three nodes",
       program({6199}, {{6000, {{kTap, 0, 0.5f}}}, {6100, {{kNode, 0, 1.0f}}}, {6200, {{kNode, 1, 1.0f}}}}), false},
  };
  for (const Case& c : cases) {
    const LaReverb r = sizedFor(c.program);
    LaReverb::Plan plan;
    EXPECT_EQ(r.compile(c.program, plan), c.compiles) << c.what;
  }
}

// The chain carries the low node's tap coefficient as coefA and the high node's 0.25 use of node 0
// as coefB, with the high node buffer as both the input and output of B.
TEST(LaReverbCompile, APairChainTakesTheHighNodesUseOfTheLowOne) {
  const LaReverbProgram p =
      program({5099}, {{5000, {{kLeft, 0, 1.0f}, {kTap, 0, 0.5f}}}, {5100, {{kRight, 0, 1.0f}, {kNode, 0, 0.25f}}}});
  const LaReverb r = sizedFor(p);
  LaReverb::Plan plan;
  ASSERT_TRUE(r.compile(p, plan));
  ASSERT_EQ(plan.batches.size(), 1u);
  const LaReverb::Batch& b = plan.batches[0];
  EXPECT_TRUE(b.hasPairs);
  EXPECT_EQ(b.nodeCount, 2u);
  const LaReverb::Chain& c = b.chains[0];
  EXPECT_EQ(c.nodeA, r.nodeSlot(0));
  EXPECT_EQ(c.nodeBIn, r.nodeSlot(1));
  EXPECT_EQ(c.nodeBOut, r.nodeSlot(1));
  EXPECT_EQ(c.tap, r.tapSlot(0));
  EXPECT_EQ(c.coefA, 0.5f);
  EXPECT_EQ(c.coefB, 0.25f);
  // The high node's copy into the tap follows the chain.
  EXPECT_EQ(plan.nodes[b.firstNode + 1].copyCount, 1u);
}

// Five lag-1 loops, each node at 1000(i+1) reading the tap one cell below it, plus node 5 summing
// nodes 0 and 4. That gives a full batch of four, a second batch padded around loop 4, then node 5
// as a plain step.
TEST(LaReverbCompile, FiveLoopsReadyTogetherMakeTwoBatches) {
  std::vector<uint16_t> taps;
  std::vector<NodeSpec> nodes;
  for (uint16_t i = 0; i < 5; ++i) {
    taps.push_back(uint16_t(1000 * (i + 1) - 1));
    nodes.push_back({uint16_t(1000 * (i + 1)), {{kRight, 0, 1.0f}, {kTap, i, 0.5f}}});
  }
  nodes.push_back({9000, {{kNode, 0, 1.0f}, {kNode, 4, 1.0f}}});
  const LaReverbProgram p = program(taps, nodes);
  const LaReverb r = sizedFor(p);
  LaReverb::Plan plan;
  ASSERT_TRUE(r.compile(p, plan));
  ASSERT_EQ(plan.steps.size(), 3u);
  EXPECT_EQ(plan.steps[0].isBatch, 1u);
  EXPECT_EQ(plan.steps[1].isBatch, 1u);
  EXPECT_EQ(plan.steps[2].isBatch, 0u);
  EXPECT_EQ(plan.batches[1].chains[0].nodeA, r.nodeSlot(4));
  EXPECT_EQ(plan.batches[1].chains[1].nodeA, r.dummySlot());
}

// Node buffers are 32 slots apart, so (slot - nodeSlot(0)) / 32 turns each planned write back into
// a node number. A node within a few cells above another is written first; at one address, program
// order holds.
TEST(LaReverbCompile, WritesAreOrderedSoLaterCellsWinOrTheCompileFails) {
  struct Case {
    const char* what;
    std::vector<uint16_t> addresses;
    std::vector<uint32_t> order;  // node numbers; empty: cannot be ordered
  };
  std::vector<uint16_t> ring;
  // Consecutive cells lie 31 apart, and the last one, 16368, lies 16 below cell 0 across the end,
  // so each write is close to the next all the way round and no order satisfies every pair.
  for (uint32_t a = 0; a < 0x4000; a += 31) ring.push_back(uint16_t(a));  // closes 16 cells apart
  const Case cases[] = {
      {"far apart", {100, 5000, 9000}, {0, 1, 2}},
      {"node 1 lies 10 above node 0", {100, 110}, {1, 0}},
      {"one address: program order", {100, 100}, {0, 1}},
      {"below, above and at one address", {100, 110, 100}, {1, 0, 2}},
      {"across the end of memory", {0x3FF8, 0x0004}, {1, 0}},
      {"a ring of close writes", ring, {}},
  };
  for (const Case& c : cases) {
    std::vector<NodeSpec> nodes;
    for (uint16_t a : c.addresses) nodes.push_back({a, {{kRight, 0, 1.0f}}});
    const LaReverbProgram p = program({}, nodes);
    const LaReverb r = sizedFor(p);
    LaReverb::Plan plan;
    const bool ok = r.compile(p, plan);
    EXPECT_EQ(ok, !c.order.empty()) << c.what;
    if (!ok) continue;
    std::vector<uint32_t> order;
    for (const LaReverb::RingIo& w : plan.writes) order.push_back((w.slot - r.nodeSlot(0)) / 32);
    EXPECT_EQ(order, c.order) << c.what;
  }
}

// The right output gets one tap term, and the left output gets a node term and a kRight term. Each
// term should map to its buffer slot, and the one tap should appear as the only ring read at
// address 700.
TEST(LaReverbCompile, OutputsMapTheirTermsToBuffers) {
  LaReverbProgram p = program({700}, {{800, {{kLeft, 0, 1.0f}}}});
  p.rightFirst = uint32_t(p.terms.size());
  p.terms.push_back({kTap, 0, 0.5f});
  p.rightCount = 1;
  p.leftFirst = uint32_t(p.terms.size());
  p.terms.push_back({kNode, 0, 0.25f});
  p.terms.push_back({kRight, 0, 2.0f});
  p.leftCount = 2;
  const LaReverb r = sizedFor(p);
  LaReverb::Plan plan;
  ASSERT_TRUE(r.compile(p, plan));
  ASSERT_EQ(plan.leftCount, 2u);
  ASSERT_EQ(plan.rightCount, 1u);
  EXPECT_EQ(plan.terms[plan.leftFirst].source, r.nodeSlot(0));
  EXPECT_EQ(plan.terms[plan.leftFirst + 1].source, 32u);
  EXPECT_EQ(plan.terms[plan.rightFirst].source, r.tapSlot(0));
  EXPECT_EQ(plan.reads.size(), 1u);
  EXPECT_EQ(plan.reads[0].address, 700);
}

}  // namespace
