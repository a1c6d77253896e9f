// Reverb programs by symbolic execution: what the read register and the
// accumulator carry through the half-steps, how reads become taps or nodes,
// where the outputs are taken, and when a ROM loads.
#include <gtest/gtest.h>

#include <cmath>

#include "support/cm64_roms.h"
#include "synth/cm64/la/la_reverb.h"

namespace {

using namespace cm64sim;
using cm64_roms::ReverbRom;
using cm64_roms::ReverbStep;

// Builds a read step of `address`. Its second half adds the read value under add bits `add2`: 0x0F
// by default, or 0 to read without adding. `keep` sets both keep flags, so the accumulator carries
// its earlier terms into the step; that is how two kept reads of one tap sum to twice it below.
ReverbStep readAt(uint16_t address, uint8_t add2 = 0x0F, bool keep = false) {
  ReverbStep s;
  s.address = address;
  s.add2 = add2;
  s.keep1 = s.keep2 = keep;
  return s;
}
// A step that neither reads nor writes, and the filler for every step a test leaves unset; it has
// no keep flags unless asked.
ReverbStep idleStep(bool keep = false) {
  ReverbStep s;
  s.noAccess = true;
  s.keep1 = s.keep2 = keep;
  return s;
}
// Clearing `read` makes the step a write, which ends a node at `address`. With `fromInput` the
// node's term is the input of the program half it is written in, as the input test shows.
ReverbStep writeAt(uint16_t address, bool fromInput = false) {
  ReverbStep s;
  s.read = false;
  s.fromInput = fromInput;
  s.address = address;
  return s;
}

// A ROM whose program (mode 0, level 0, time bit 0) is `steps` from step 0 on.
ReverbRom withProgram(const std::vector<ReverbStep>& steps) {
  ReverbRom rom;
  // All 64 steps are set, so any step past `steps` is an idle step without keep rather than
  // whatever the ROM held before.
  for (size_t p = 0; p < 64; ++p) rom.setStep(0, 0, 0, int(p), p < steps.size() ? steps[p] : idleStep());
  return rom;
}

// A comparable copy of one term. In these tests kind 0 is the left input, 1 the right input, 2 a
// tap and 3 a node, each with its index in that list.
struct Term {
  uint8_t kind;
  uint16_t index;
  float coefficient;
  bool operator==(const Term&) const = default;
};
// A node's terms are the slice of the program's shared term array that starts at its firstTerm and
// runs for termCount entries.
std::vector<Term> nodeTerms(const LaReverbProgram& p, size_t n) {
  std::vector<Term> out;
  for (uint32_t i = 0; i < p.nodes[n].termCount; ++i) {
    const LaReverbTerm& t = p.terms[p.nodes[n].firstTerm + i];
    out.push_back({t.kind, t.index, t.coefficient});
  }
  return out;
}
// The same slice for any range, since the outputs keep theirs by first index and count.
std::vector<Term> termsAt(const LaReverbProgram& p, uint32_t first, uint32_t count) {
  std::vector<Term> out;
  for (uint32_t i = 0; i < count; ++i) out.push_back({p.terms[first + i].kind, p.terms[first + i].index, p.terms[first + i].coefficient});
  return out;
}

// Each half-step without access halves the read register. Counting halves after step 0's second
// half, an add in step 3's second half comes six halvings later, giving 1/64, and an add in step
// 5's first half comes nine later, giving 1/512.
TEST(LaReverbProgram, AReadValueKeepsHalvingThroughStepsWithoutAccess) {
  // Read in step 0, add once in step d's first or second half, write in d + 1.
  struct Case {
    int addStep;
    bool firstHalf;
    float coefficient;
  };
  const Case cases[] = {{0, false, 1.0f}, {1, true, 0.5f}, {1, false, 0.25f},
                        {2, true, 0.125f}, {3, false, 1.0f / 64}, {5, true, 1.0f / 512}};
  for (const Case& c : cases) {
    // An add2 of 0 keeps the read itself from adding, so only the chosen half adds.
    std::vector<ReverbStep> steps{readAt(300, 0)};
    for (int p = 1; p <= c.addStep; ++p) steps.push_back(idleStep());
    // For addStep 0 the adder is the read step itself, which then adds at full weight.
    ReverbStep& adder = steps[size_t(c.addStep)];
    (c.firstHalf ? adder.add1 : adder.add2) = 0x0F;
    adder.keep2 = c.firstHalf;  // or the second half clears it again
    steps.push_back(writeAt(900));
    const LaReverbProgram p = lareverb::walk(withProgram(steps).image, 0, 0, 0);
    // One write gives one node, and its single term is tap 0 at the case's weight.
    ASSERT_EQ(p.nodes.size(), 1u);
    EXPECT_EQ(nodeTerms(p, 0), (std::vector<Term>{{2, 0, c.coefficient}})) << "add in step " << c.addStep;
  }
}

// A read of 500 before its write gives a tap, the value stored in an earlier sample; the read
// after the write gives node 1 directly. So 500 is a tap only once, and 800, read twice, also
// counts once.
TEST(LaReverbProgram, AReadAfterAWriteIsTheNodeBeforeItATap) {
  const LaReverbProgram p = lareverb::walk(withProgram({
                                               readAt(500),            // tap 0: last sample's cell
                                               writeAt(600),           // node 0 = tap 0
                                               writeAt(500, true),     // node 1 = right input
                                               readAt(500),            // node 1 now
                                               writeAt(700),           // node 2 = node 1
                                               readAt(800),            // tap 1
                                               readAt(800, 0x0F, true),// the same tap again
                                               writeAt(710),           // node 3 = 2 x tap 1
                                           }).image, 0, 0, 0);
  EXPECT_EQ(p.taps, (std::vector<uint16_t>{500, 800}));
  ASSERT_EQ(p.nodes.size(), 4u);
  EXPECT_EQ(nodeTerms(p, 0), (std::vector<Term>{{2, 0, 1.0f}}));
  EXPECT_EQ(nodeTerms(p, 1), (std::vector<Term>{{1, 0, 1.0f}}));
  EXPECT_EQ(nodeTerms(p, 2), (std::vector<Term>{{3, 1, 1.0f}}));
  EXPECT_EQ(nodeTerms(p, 3), (std::vector<Term>{{2, 1, 2.0f}}));
  // A node keeps the address it was written at.
  EXPECT_EQ(p.nodes[1].address, 500);
}

TEST(LaReverbProgram, InputsComeFromTheHalfOfTheProgramTheyAreWrittenIn) {
  std::vector<ReverbStep> steps(64, idleStep());
  // Steps 31 and 32 straddle the boundary between the halves: the write in the first half takes
  // the right input and the one in the second half takes the left.
  steps[31] = writeAt(10, true);
  steps[32] = writeAt(20, true);
  const LaReverbProgram p = lareverb::walk(withProgram(steps).image, 0, 0, 0);
  ASSERT_EQ(p.nodes.size(), 2u);
  EXPECT_EQ(nodeTerms(p, 0), (std::vector<Term>{{1, 0, 1.0f}}));  // right
  EXPECT_EQ(nodeTerms(p, 1), (std::vector<Term>{{0, 0, 1.0f}}));  // left
}

TEST(LaReverbProgram, TermsThatCancelAreDroppedAndANodeMayWriteZero) {
  ReverbStep negated = readAt(40, 0);
  negated.keep1 = true;
  negated.negate1 = true;  // A = -tap
  negated.keep2 = true;
  negated.add2 = 0x0F;     // A = -tap + tap
  // The first read puts the tap in the accumulator and the second negates it and adds it back. The
  // write at 50 therefore has no terms, and the input write at 60 starts the term array at 0.
  const LaReverbProgram p = lareverb::walk(withProgram({readAt(40), negated, writeAt(50), writeAt(60, true)}).image, 0, 0, 0);
  ASSERT_EQ(p.nodes.size(), 2u);
  EXPECT_EQ(p.nodes[0].termCount, 0u);
  EXPECT_EQ(p.nodes[1].firstTerm, 0u);
  // Both reads of 40 make the one tap.
  EXPECT_EQ(p.taps.size(), 1u);
}

TEST(LaReverbProgram, TheOutputsAreTheAccumulatorEnteringSteps47And56) {
  // Idle steps here keep the accumulator, so terms build up across the program instead of being
  // cleared.
  std::vector<ReverbStep> steps(64, idleStep(true));
  steps[0] = writeAt(5, true);
  steps[46] = readAt(1000);
  steps[47] = readAt(1001, 0x0F, true);  // after the right output is taken
  steps[55] = readAt(1002, 0x0F, true);
  steps[56] = readAt(1003, 0x0F, true);  // after the left output is taken
  const LaReverbProgram p = lareverb::walk(withProgram(steps).image, 0, 0, 0);
  // Entering 56 the value read at 47 has been halved 16 times.
  EXPECT_EQ(termsAt(p, p.rightFirst, p.rightCount), (std::vector<Term>{{2, 0, 1.0f}}));
  // The left output holds taps 0 to 2: the kept reads at 47 and 55 add to what the read at 46
  // left, and the read at 56 comes after the output is taken.
  EXPECT_EQ(termsAt(p, p.leftFirst, p.leftCount),
            (std::vector<Term>{{2, 0, 1.0f}, {2, 1, 1.0f}, {2, 2, 1.0f}}));
  // The left output's terms follow the right's directly in the shared term array.
  EXPECT_EQ(p.rightFirst + p.rightCount, p.leftFirst);
}

TEST(LaReverbProgram, TheTimesTwoLowBitsPickTheAddBitsItsHighBitTheProgram) {
  ReverbRom rom;  // every program: the right input written in step 0
  for (int timeHigh = 0; timeHigh < 2; ++timeHigh) {
    // For mode 1, level 2, the time's high bit picks one of two programs. Each reads a different
    // address under a single add bit: bit 1 in the first program, bit 2 in the second.
    rom.setStep(1, 2, timeHigh, 1, readAt(uint16_t(100 + timeHigh), uint8_t(1u << (1 + timeHigh))));
    rom.setStep(1, 2, timeHigh, 2, writeAt(200));
  }
  for (int time = 0; time < 8; ++time) {
    // For times 0 to 7 the tap shows which program ran, and the add happens only where the time's
    // two low bits equal the program's add bit. Time 5, for one, runs the second program with low
    // bits 1 and so adds nothing.
    const LaReverbProgram p = lareverb::walk(rom.image, 1, 2, time);
    ASSERT_EQ(p.taps.size(), 1u) << "time " << time;
    EXPECT_EQ(p.taps[0], time < 4 ? 100 : 101) << "time " << time;
    const bool added = (time & 3) == (time < 4 ? 1 : 2);
    // Node 0 is the default program's write in step 0 and node 1 is the write in step 2.
    EXPECT_EQ(p.nodes[1].termCount, added ? 1u : 0u) << "time " << time;
  }
}

TEST(LaReverbProgram, FormsAddByFusedMultiplyAddInTheirOrder) {
  lareverb::Form f{{{5, 0.1}}};
  const lareverb::Form g{{{7, 3.0}, {5, 0.3}}};
  // Index 5 merges with one fused multiply-add, so the exact equality holds only under fused
  // rounding. Index 7, new to f, goes after f's own pairs.
  f.add(g, 0.7);
  ASSERT_EQ(f.pairs.size(), 2u);
  EXPECT_EQ(f.pairs[0].second, std::fma(0.3, 0.7, 0.1));
  EXPECT_EQ(f.pairs[1], (std::pair<uint32_t, double>{7, 3.0 * 0.7}));
}

// deriveReverbPrograms and LaReverb::load must agree on every image. A load that fails leaves the
// selector as it was and no programs.
TEST(LaReverbLoad, ARomLoadsOnlyWhenWholeAndEveryProgramWrites) {
  const ReverbRom good;
  ReverbRom silent;
  // Replacing step 0 removes that program's only write.
  silent.setStep(3, 7, 1, 0, idleStep());  // program 3, 7, time 4-7 writes nothing
  struct Case {
    const char* what;
    std::vector<uint8_t> image;
    bool loads;
  };
  // Images one byte short and one byte long of the default ROM check that only the exact size
  // loads.
  std::vector<uint8_t> shortImage(good.image.begin(), good.image.end() - 1);
  std::vector<uint8_t> longImage = good.image;
  longImage.push_back(0);
  const Case cases[] = {{"synthetic ROM", good.image, true},
                        {"one byte short", shortImage, false},
                        {"one byte long", longImage, false},
                        {"a program without writes", silent.image, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(deriveReverbPrograms(c.image).has_value(), c.loads) << c.what;
    LaReverb reverb;
    reverb.selector = 3;
    EXPECT_EQ(reverb.load(c.image), c.loads) << c.what;
    if (c.loads) {
      EXPECT_EQ(reverb.plans.size(), 256u);
      EXPECT_EQ(reverb.selector, 29u);
      EXPECT_EQ(reverb.quietRun, 0x8000u);
      // The scratch size grows by 32 entries for each of maxTaps and maxNodes, plus 160.
      EXPECT_EQ(reverb.scratch.size(), (reverb.maxTaps + reverb.maxNodes) * 32 + 160);
    } else {
      EXPECT_FALSE(reverb.hasPrograms()) << c.what;
      EXPECT_EQ(reverb.selector, 3u) << c.what;
    }
  }
}

}  // namespace
