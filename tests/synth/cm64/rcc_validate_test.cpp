// How the effect DSP decides that a block may leave the reference
// interpreter: the shape tables read against the frame program, the marks a
// parameter write leaves, shape matching, the induction proof, the stage
// limit of the group-by-group evaluation, and the per-block decision (shape
// 2 only while its side chain is silent).
#include <gtest/gtest.h>

#include <vector>

#include "support/rcc_harness.h"
#include "synth/cm64/pcm/rcc_tables.h"

namespace {

using cm64sim::pcm::Rcc;
using namespace cm64sim::pcm::rcc;
using rcc_harness::Random;

// ---- Tables -----------------------------------------------------------------

TEST(RccTables, EveryLegIsAVoiceLegOfTheFrameProgram) {
  // The voice legs of the frame program: read step R and coefficient step K
  // of each leg; the leg writes at step K + 2.
  struct Row {
    // One row per voice with legs; voices 28 and 31 have no row, so the loop below checks only the
    // thirty voices listed.
    int voice, r1, k1, r2, k2;
  };
  // Most legs scale at the step they read, so k equals r. Voice 7's second leg reads at 63 and
  // scales at 64, so its write is expected at step 66, not 65.
  const Row rows[] = {
      {0, 4, 4, 5, 5},         {1, 12, 12, 13, 13},     {2, 21, 21, 22, 22},     {3, 32, 32, 33, 33},
      {4, 36, 36, 37, 37},     {5, 42, 42, 43, 43},     {6, 52, 52, 53, 53},     {7, 62, 62, 63, 64},
      {8, 68, 68, 69, 69},     {9, 75, 76, 80, 80},     {10, 85, 85, 86, 86},    {11, 94, 94, 95, 96},
      {12, 100, 100, 101, 101}, {13, 112, 113, 114, 114}, {14, 118, 118, 119, 119}, {15, 125, 125, 126, 126},
      {16, 133, 133, 137, 137}, {17, 140, 140, 143, 143}, {18, 147, 147, 150, 150}, {19, 157, 157, 158, 158},
      {20, 163, 164, 167, 167}, {21, 171, 171, 172, 172}, {22, 179, 179, 180, 180}, {23, 191, 191, 192, 192},
      {24, 195, 195, 196, 196}, {25, 205, 205, 206, 206}, {26, 215, 215, 216, 216}, {27, 223, 223, 224, 224},
      {29, 239, 239, 240, 240}, {30, 245, 245, 246, 246},
  };
  for (const Row& row : rows) {
    const Leg& a = kLegs[size_t(row.voice)][0];
    const Leg& b = kLegs[size_t(row.voice)][1];
    EXPECT_EQ(a.read, row.r1) << "voice " << row.voice;
    EXPECT_EQ(a.coef, row.k1) << "voice " << row.voice;
    // The write step is taken from the coefficient step, not the read step: voice 9's first leg
    // reads at 75, scales at 76 and must write at 78.
    EXPECT_EQ(a.write, row.k1 + 2) << "voice " << row.voice;
    EXPECT_EQ(b.read, row.r2) << "voice " << row.voice;
    EXPECT_EQ(b.coef, row.k2) << "voice " << row.voice;
    EXPECT_EQ(b.write, row.k2 + 2) << "voice " << row.voice;
    // Only the order of start and end is checked, not their values: each leg's range must be
    // non-empty.
    EXPECT_LT(a.start, a.end) << "voice " << row.voice;
    EXPECT_LT(b.start, b.end) << "voice " << row.voice;
  }
}

TEST(RccTables, ShapesZeroAndOneDifferOnlyWhereTheSideChainLands) {
  std::vector<int> differ;
  for (int k = 0; k < 256; ++k) {
    const ShapeStep& a = kShapes[0].steps[size_t(k)];
    const ShapeStep& b = kShapes[1].steps[size_t(k)];
    // A step counts as different when any of register, zero-coefficient flag, gain or shift
    // differs between the two rows.
    if (a.reg != b.reg || a.zeroCoef != b.zeroCoef || a.gain != b.gain || a.shift != b.shift) differ.push_back(k);
  }
  // All four steps differ, but only the registers of 201 and 209 are pinned: shape 0 uses 6 and 5
  // there, shape 1 uses 16 and 18.
  EXPECT_EQ(differ, (std::vector<int>{201, 204, 209, 214}));
  EXPECT_EQ(kShapes[0].steps[201].reg, 6);
  EXPECT_EQ(kShapes[1].steps[201].reg, 16);
  EXPECT_EQ(kShapes[0].steps[209].reg, 5);
  EXPECT_EQ(kShapes[1].steps[209].reg, 18);
  // Both rows have the flag clear; the shape-2 test below expects it set.
  EXPECT_FALSE(kShapes[0].flag);
  EXPECT_FALSE(kShapes[1].flag);
}

// Shape 2 read step by step against its definition: the lists below are
// the row written out again, ranges as first-last pairs.
TEST(RccTables, ShapeTwoIsItsRowStepByStep) {
  struct Span {
    // Both ends inclusive: {105, 106} covers two steps.
    int first, last;
  };
  struct RegisterRule {
    int reg;
    std::vector<Span> steps;
  };
  // A step's expected register comes from the rule whose spans contain it; a step in no span
  // expects -1.
  const RegisterRule registers[] = {
      {0, {{3, 3},     {16, 19},   {29, 29},   {31, 31},   {50, 50},   {58, 58},   {65, 65},   {72, 72},
           {74, 74},   {77, 77},   {79, 79},   {105, 106}, {108, 110}, {113, 113}, {129, 131}, {134, 134},
           {136, 136}, {138, 138}, {141, 141}, {144, 144}, {146, 146}, {148, 148}, {161, 162}, {164, 164},
           {168, 168}, {176, 177}, {183, 183}, {185, 186}, {200, 201}, {204, 204}, {209, 209}, {211, 211},
           {214, 214}, {228, 228}, {231, 233}, {236, 238}}},
      {1, {{2, 2}, {227, 227}, {229, 230}, {235, 235}}},
      {2, {{28, 28}, {92, 92}, {124, 124}, {156, 156}, {188, 188}, {220, 220}, {252, 252}}},
      {3, {{11, 11}, {59, 59}}},
      {4, {{199, 199}, {210, 210}, {234, 234}}},
      {5, {{56, 56}, {61, 61}}},
      {6, {{48, 49}}},
      {16, {{25, 25}, {27, 27}, {46, 46}, {51, 51}}},
      {17, {{8, 8}, {10, 10}}},
      {18, {{73, 73}, {76, 76}, {90, 91}}},
      {19, {{122, 123}}},
      {20, {{154, 155}}},
      {21, {{187, 187}, {189, 189}}},
      {22, {{219, 219}, {221, 221}}},
      {23, {{249, 249}, {251, 251}}},
  };
  // Steps whose coefficient the row requires to be zero.
  const std::vector<Span> zero = {{1, 3},     {8, 8},     {16, 17},   {19, 19},   {25, 25},   {47, 47},
                                  {59, 60},   {66, 66},   {77, 77},   {89, 89},   {104, 105}, {109, 109},
                                  {121, 121}, {124, 124}, {134, 134}, {146, 146}, {153, 153}, {156, 156},
                                  {176, 176}, {187, 188}, {193, 193}, {201, 201}, {203, 203}, {209, 209},
                                  {211, 211}, {219, 220}, {227, 227}, {249, 249}, {252, 252}};
  const std::vector<Span> negate = {{9, 9},     {24, 24},   {29, 29},   {73, 75},   {106, 106}, {111, 111},
                                    {130, 130}, {132, 132}, {139, 139}, {155, 155}, {162, 162}, {178, 178},
                                    {184, 184}, {186, 186}, {198, 198}, {202, 202}, {228, 228}, {232, 233},
                                    {235, 236}};
  const std::vector<Span> unit = {{28, 28}, {49, 49}, {58, 58}, {92, 92}, {210, 210}, {229, 230}};
  const std::vector<Span> shift0 = {{18, 18}, {28, 28}, {38, 38}, {49, 49}, {58, 58}, {92, 92}, {115, 115},
                                    {210, 210}, {229, 230}};
  const std::vector<Span> shift4 = {
      {9, 9},     {11, 11},   {15, 15},   {24, 24},   {29, 29},   {31, 31},   {35, 35},   {50, 50},
      {57, 57},   {63, 63},   {65, 65},   {67, 67},   {73, 75},   {79, 79},   {82, 82},   {84, 84},
      {93, 93},   {95, 95},   {98, 98},   {106, 107}, {111, 112}, {117, 117}, {120, 120}, {123, 123},
      {130, 130}, {132, 132}, {138, 139}, {141, 141}, {148, 148}, {152, 152}, {155, 155}, {162, 162},
      {178, 178}, {184, 184}, {186, 186}, {198, 198}, {200, 200}, {202, 202}, {212, 212}, {228, 228},
      {232, 233}, {235, 236}};
  // Linear search over inclusive spans; span order in a list does not matter.
  auto in = [](const std::vector<Span>& spans, int k) {
    for (const Span& s : spans)
      if (k >= s.first && k <= s.last) return true;
    return false;
  };
  const Shape& row = kShapes[2];
  EXPECT_TRUE(row.flag);
  for (int k = 0; k < 256; ++k) {
    // The loop does not stop at the first match, so if spans of two rules overlapped the later
    // rule in the array would win.
    int reg = -1;
    for (const RegisterRule& r : registers)
      if (in(r.steps, k)) reg = r.reg;
    const ShapeStep& step = row.steps[size_t(k)];
    EXPECT_EQ(step.reg, reg) << "step " << k;
    EXPECT_EQ(step.zeroCoef, in(zero, k)) << "step " << k;
    // Negate is tested before Unit, so a step in both lists would count as Negate.
    const Gain gain = in(negate, k) ? Gain::Negate : in(unit, k) ? Gain::Unit : Gain::None;
    EXPECT_EQ(step.gain, gain) << "step " << k;
    // A fixed gain fixes its shift too; the row keeps the shift only where
    // the coefficient is free.
    const int shift = gain != Gain::None ? -1 : in(shift0, k) ? 0 : in(shift4, k) ? 4 : -1;
    // Worked case: step 28 is in unit and shift0, so its gain is Unit and its expected shift -1;
    // step 18 is only in shift0 and expects 0; step 9 is Negate and expects -1.
    EXPECT_EQ(step.shift, shift) << "step " << k;
    // Keeps the lists consistent with the gain they pin: every Negate step must also sit in shift4
    // and every Unit step in shift0.
    if (gain == Gain::Negate) {
      EXPECT_TRUE(in(shift4, k)) << "step " << k;
    }
    if (gain == Gain::Unit) {
      EXPECT_TRUE(in(shift0, k)) << "step " << k;
    }
  }
}

TEST(RccTables, WhatAWriteTouchesFollowsTheShape) {
  for (int p = 0; p < 256; ++p) {
    // Only shape 0's row is read; kFieldUse and kFixedBits are checked against it alone.
    const ShapeStep& s = kShapes[0].steps[size_t(p)];
    // Every required register field is structural, except step 230's, which
    // the frame program never uses.
    EXPECT_EQ(kFieldUse[size_t(p)] == 1, s.reg >= 0 && p != 230) << "step " << p;
    // A fixed gain fixes coefficient and shift, a required shift the shift.
    const uint16_t fixed = s.gain != Gain::None ? 0x1FF : s.shift >= 0 ? 0x100 : 0;
    EXPECT_EQ(kFixedBits[size_t(p)], fixed) << "step " << p;
    // A fixed or zero coefficient is structural.
    if (s.gain != Gain::None || s.zeroCoef) {
      EXPECT_EQ(kFieldUse[size_t(256 + p)], 1) << "step " << p;
    }
    // Voices are named exactly where the kind is a voice's routing.
    EXPECT_EQ(kFieldUse[size_t(p)] == 2, kFieldUse[size_t(512 + p)] < 32) << "step " << p;
    EXPECT_EQ(kFieldUse[size_t(256 + p)] == 2, kFieldUse[size_t(768 + p)] < 32) << "step " << p;
  }
  // Voice 31 owns the register fields of steps 0 and 255 and the coefficient field of step 254.
  EXPECT_EQ(kFieldUse[512 + 0], 31);
  EXPECT_EQ(kFieldUse[512 + 255], 31);
  EXPECT_EQ(kFieldUse[768 + 254], 31);
  EXPECT_EQ(kFieldUse[512 + 163], 20);  // voice 20's first leg reads at 163, scales at 164
  EXPECT_EQ(kFieldUse[768 + 164], 20);
  // Step 163's coefficient field has use 0, neither structural nor a voice's routing, since voice
  // 20's first leg scales one step later.
  EXPECT_EQ(kFieldUse[256 + 163], 0);
}

TEST(RccTables, TheShortPlanIsTheLongOneWithMoreDrops) {
  // Every access of row 1 is one of row 0 at the same frame position, and
  // every drop of row 1 is a write of row 0 or one of its drops.
  for (const Access& a : kPlan1) {
    bool found = false;
    // Tap, frame position and write flag must all match; a same-tap access at another position
    // does not count.
    for (const Access& b : kPlan0) found |= a.tap == b.tap && a.position == b.position && a.write == b.write;
    EXPECT_TRUE(found) << "tap " << int(a.tap);
  }
  for (const Drop& d : kDrop1) {
    bool found = false;
    // A row-1 drop passes if it sits on a row-0 write at the same position or repeats a row-0
    // drop.
    for (const Access& b : kPlan0) found |= d.tap == b.tap && d.position == b.position && b.write;
    for (const Drop& e : kDrop0) found |= d.tap == e.tap && d.position == e.position;
    EXPECT_TRUE(found) << "tap " << int(d.tap);
  }
  EXPECT_EQ(kPlans[0].accessCount, 36);
  EXPECT_EQ(kPlans[1].dropCount, 12);
  // Tap 53 is the last access of a frame.
  for (const Access& a : kPlan0)
    if (a.tap != 53) {
      EXPECT_LT(a.position, 251);
    }
}

TEST(RccTables, SlotsRunOverTheLegs) {
  struct Case {
    // fast is the expected slot in kTables, stage the expected slot in kStageTables, for one leg
    // index and register.
    int shape, leg, reg, fast, stage;
  };
  const Case cases[] = {
      {0, 0, 5, 3, 5},   {0, 13, 5, 3, 5},  {0, 14, 5, 7, 6},   {0, 52, 5, 8, 6},   {0, 12, 6, 6, 4},
      {0, 50, 6, 9, 4},  {0, 6, 16, 1, 1},  {0, 61, 16, 10, 2}, {0, 18, 18, 5, 8},  {0, 22, 18, 11, 9},
      {1, 14, 5, 8, 6},  {1, 50, 16, 10, 2}, {1, 49, 16, 6, 2}, {1, 51, 18, 7, 9},  {1, 52, 18, 11, 9},
      // Shape 2: one late slot per register, the channels numbered as the
      // staged ones are grouped.
      {2, 4, 16, 0, 0},  {2, 6, 16, 1, 1},  {2, 12, 16, 8, 2},  {2, 61, 16, 8, 2},  {2, 11, 6, 2, 3},
      {2, 12, 6, 7, 4},  {2, 61, 6, 7, 4},  {2, 13, 5, 3, 5},   {2, 14, 5, 6, 6},   {2, 61, 5, 6, 6},
      {2, 17, 18, 4, 7}, {2, 18, 18, 5, 8}, {2, 21, 18, 5, 8},  {2, 22, 18, 9, 9},  {2, 61, 18, 9, 9},
  };
  // Only registers 5, 6, 16 and 18 appear in the cases; they map to columns 0, 1, 2 and 3.
  const int column[19] = {0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 3};
  for (const Case& c : cases) {
    // Worked case: under shape 0 legs 0 and 13 into register 5 take fast slot 3 and stage 5, while
    // legs 14 and 52 take stage 6 but fast slots 7 and 8.
    EXPECT_EQ(kTables[size_t(c.shape)].slot[size_t(c.leg)][size_t(column[c.reg])], c.fast)
        << "shape " << c.shape << " leg " << c.leg << " register " << c.reg;
    EXPECT_EQ(kStageTables[size_t(c.shape)].slot[size_t(c.leg)][size_t(column[c.reg])], c.stage)
        << "shape " << c.shape << " leg " << c.leg << " register " << c.reg;
  }
  // forbidden is a per-leg register bitmask: entry 18 holds only bit 18, entry 19 holds none.
  EXPECT_EQ(kTables[0].forbidden[18], 1u << 18);
  EXPECT_EQ(kTables[0].forbidden[19], 0u);
  // Slot 6 starts from zero in shape 0 but not in shape 1; in shape 2 exactly slots 1, 6, 7 and 9
  // do.
  EXPECT_TRUE(kTables[0].fromZero[6]);
  EXPECT_FALSE(kTables[1].fromZero[6]);
  for (int slot = 0; slot < kFastSlots; ++slot)
    EXPECT_EQ(kTables[2].fromZero[size_t(slot)], slot == 1 || slot == 6 || slot == 7 || slot == 9) << "slot " << slot;
}

// ---- Matching and marks -----------------------------------------------------

// A shape program whose voices all pass the proofs, validated, in a quiet
// two's-complement state.
std::unique_ptr<Rcc> validated(int shape, uint64_t seed) {
  auto dsp = std::make_unique<Rcc>();
  Random random(seed);
  rcc_harness::shapeProgram(*dsp, shape, random);
  dsp->setMode(0x44);
  // Callers must still check shape afterwards, since a failed proof leaves the program unmatched.
  dsp->validate();
  return dsp;
}

TEST(RccValidate, ShapeProgramsMatchTheirShapeAndRandomOnesNone) {
  int passed = 0;
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    for (int shape : {0, 1, 2}) {
      auto dsp = validated(shape, seed);
      // A shape program may miss its shape only when a proof fails, so either the match or
      // proofFailed is required; matches are counted.
      EXPECT_TRUE(dsp->shape == shape || dsp->proofFailed) << "seed " << seed << " shape " << shape;
      passed += dsp->shape == shape;
      // validate leaves no structure or voice marks behind.
      EXPECT_FALSE(dsp->structureDirty);
      EXPECT_EQ(dsp->dirtyVoices, 0u);
    }
    Rcc other;
    Random random(seed);
    rcc_harness::randomProgram(other, random);
    other.validate();
    // A random program matches no shape, giving -1.
    EXPECT_EQ(other.shape, -1) << "seed " << seed;
  }
  // 40 seeds times 3 shapes is 120 programs; more than 60 must match, so proof failures stay the
  // minority.
  EXPECT_GT(passed, 60);
}

TEST(RccValidate, AProgramOfNoShapeStaysOffUntilAStructuralChange) {
  auto dsp = validated(0, 7);
  ASSERT_EQ(dsp->shape, 0);
  rcc_harness::setCoef(*dsp, 1, 5);  // step 1's coefficient must be zero
  EXPECT_TRUE(dsp->structureDirty);
  dsp->validate();
  EXPECT_EQ(dsp->shape, -1);
  // A voice's routing changes: no re-match.
  rcc_harness::setCoef(*dsp, 4, 0);
  rcc_harness::setCoef(*dsp, 5, 0);
  // Leg coefficients are not structural, so the mark stays clear and validate keeps shape -1
  // without re-matching.
  EXPECT_FALSE(dsp->structureDirty);
  dsp->validate();
  EXPECT_EQ(dsp->shape, -1);
  // Put back: a structural write re-matches.
  rcc_harness::setCoef(*dsp, 1, 0);
  // The write to step 1 is structural, so this validate re-matches and finds shape 0 again.
  dsp->validate();
  EXPECT_EQ(dsp->shape, 0);
}

TEST(RccValidate, WhatEachParameterWriteMarks) {
  struct Case {
    // The expected marks after the write: structure to re-match, voices marked, taps marked.
    const char* what;
    void (*write)(Rcc&);
    bool structure;
    uint32_t voices;
    bool taps;
  };
  // Several cases set a value, clear the mark, then write again, so only the second write's
  // marking is measured: coefficient 43 (voice 5) going from 3 to 0 marks voice 5, while 3 to 5
  // marks nothing.
  const Case cases[] = {
      {"leg coefficient 3 -> 5", [](Rcc& d) { rcc_harness::setCoef(d, 4, 3); d.dirtyVoices = 0; rcc_harness::setCoef(d, 4, 5); }, false, 0, false},
      {"leg coefficient 3 -> 0", [](Rcc& d) { rcc_harness::setCoef(d, 43, 3); d.dirtyVoices = 0; rcc_harness::setCoef(d, 43, 0); }, false, 1u << 5, false},
      {"leg shift", [](Rcc& d) { rcc_harness::setShift(d, 52, d.shift[52] ? 0 : 4); }, false, 0, false},
      {"leg read register", [](Rcc& d) { rcc_harness::setReg(d, 163, d.sel[163] ^ 1); }, false, 1u << 20, false},
      {"leg write register", [](Rcc& d) { rcc_harness::setReg(d, 242, d.sel[242] ^ 1); }, false, 1u << 29, false},
      {"step 0 register", [](Rcc& d) { rcc_harness::setReg(d, 0, d.sel[0] ^ 1); }, false, 1u << 31, false},
      {"step 255 coefficient to zero", [](Rcc& d) { rcc_harness::setCoef(d, 255, 9); d.dirtyVoices = 0; rcc_harness::setCoef(d, 255, 0); }, false, 1u << 31, false},
      {"structural register", [](Rcc& d) { rcc_harness::setReg(d, 25, 17); }, true, 0, false},
      {"step 230 register", [](Rcc& d) { rcc_harness::setReg(d, 230, 7); }, false, 0, false},
      {"fixed shift", [](Rcc& d) { rcc_harness::setShift(d, 11, 0); }, true, 0, false},
      {"fixed gain", [](Rcc& d) { rcc_harness::setCoef(d, 9, -127); }, true, 0, false},
      {"free coefficient to zero", [](Rcc& d) { rcc_harness::setCoef(d, 7, 3); d.structureDirty = false; rcc_harness::setCoef(d, 7, 0); }, true, 0, false},
      {"free coefficient 3 -> 4", [](Rcc& d) { rcc_harness::setCoef(d, 7, 3); d.structureDirty = false; rcc_harness::setCoef(d, 7, 4); }, false, 0, false},
      {"tap nibble", [](Rcc& d) { rcc_harness::setTap(d, 20, uint16_t(d.taps[20] ^ 0x0100)); }, false, 0, true},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh validated program, so marks from one case never reach the
    // next.
    auto dsp = validated(0, 3);
    ASSERT_EQ(dsp->shape, 0);
    (void)dsp->stageLimit(0);
    c.write(*dsp);
    EXPECT_EQ(dsp->structureDirty, c.structure) << c.what;
    EXPECT_EQ(dsp->dirtyVoices, c.voices) << c.what;
    EXPECT_EQ(dsp->tapsDirty, c.taps) << c.what;
  }
}

TEST(RccValidate, VoicesAreClassifiedByTheirLegs) {
  auto dsp = validated(0, 11);
  ASSERT_EQ(dsp->shape, 0);
  // Voice 2 accumulates into register 6 on both legs.
  rcc_harness::setReg(*dsp, 21, 6);
  rcc_harness::setReg(*dsp, 23, 6);
  rcc_harness::setReg(*dsp, 22, 16);
  rcc_harness::setReg(*dsp, 24, 16);
  // Nonzero coefficients on both legs, so voice 2 is not taken as muted.
  rcc_harness::setCoef(*dsp, 21, 20);
  rcc_harness::setCoef(*dsp, 22, 20);
  // Voice 4: a leg into register 9 is no accumulation the routes can add.
  rcc_harness::setReg(*dsp, 36, 9);
  rcc_harness::setReg(*dsp, 38, 9);
  rcc_harness::setCoef(*dsp, 36, 1);
  // Voice 6: both legs silent.
  rcc_harness::setCoef(*dsp, 52, 0);
  rcc_harness::setCoef(*dsp, 53, 0);
  // Voice 8: writes another register than it reads.
  rcc_harness::setReg(*dsp, 68, 5);
  rcc_harness::setReg(*dsp, 70, 6);
  rcc_harness::setCoef(*dsp, 68, 1);
  // Voice 9's first leg may not use register 18.
  rcc_harness::setReg(*dsp, 75, 18);
  rcc_harness::setReg(*dsp, 78, 18);
  dsp->validate();
  // Voice 2's first leg takes fast slot 2 and stage 3, its second slot 0; the voice is of kind 3
  // and its bit is set in reg56Voices.
  EXPECT_EQ(dsp->legSlot[2][0], 2);
  EXPECT_EQ(dsp->legStage[2][0], 3);
  EXPECT_EQ(dsp->legSlot[2][1], 0);
  EXPECT_EQ(dsp->voiceKind[2], 3);
  EXPECT_TRUE((dsp->reg56Voices >> 2) & 1);
  // Voice 4 is generic, voice 6 muted with no slot (-1), voices 8 and 9 broken, voice 2 not
  // broken.
  EXPECT_TRUE((dsp->genericVoices >> 4) & 1);
  EXPECT_TRUE((dsp->mutedVoices >> 6) & 1);
  EXPECT_EQ(dsp->legSlot[6][0], -1);
  EXPECT_TRUE((dsp->brokenVoices >> 8) & 1);
  EXPECT_TRUE((dsp->brokenVoices >> 9) & 1);
  EXPECT_FALSE((dsp->brokenVoices >> 2) & 1);
}

// ---- The proof ----------------------------------------------------------------

TEST(RccInductive, HandMadeCases) {
  constexpr uint32_t kFixed = 0x00FA000F;  // registers 0-3, 17, 19-23
  // 0xF covers registers 0-3, bit 17 register 17, and 0x1F shifted by 19 registers 19-23; the
  // assert ties the literal to that list.
  static_assert(kFixed == (0xFu | 1u << 17 | 0x1Fu << 19));
  struct Case {
    const char* what;
    void (*program)(Rcc&);
    // silent is a voice mask passed to inductive, memoryZero whether the delay memory may be
    // assumed zero, holds the expected answer.
    uint32_t silent;
    bool memoryZero;
    bool holds;
  };
  // Cases come in pairs that change one input: voice 0 into register 17 fails until bit 0 is
  // silent; memory through step 1 into register 17 fails unless memory is zero; a live register
  // reaching tap 13 fails only when memory is assumed zero.
  const Case cases[] = {
      {"all steps zero", [](Rcc&) {}, 0, true, true},
      {"voice 0 into register 17", [](Rcc& d) { rcc_harness::setReg(d, 6, 17); rcc_harness::setCoef(d, 4, 1); }, 0, false, false},
      {"the same with voice 0 silent", [](Rcc& d) { rcc_harness::setReg(d, 6, 17); rcc_harness::setCoef(d, 4, 1); }, 1u, false, true},
      {"voice 0 into register 0, which later steps overwrite", [](Rcc& d) { rcc_harness::setCoef(d, 4, 1); }, 0, false, true},
      {"voice 0 into register 9", [](Rcc& d) { rcc_harness::setReg(d, 4, 9); rcc_harness::setReg(d, 6, 9); rcc_harness::setCoef(d, 4, 1); }, 0, true, true},
      {"step 2 multiplies", [](Rcc& d) { rcc_harness::setCoef(d, 2, 1); }, ~0u, false, false},
      {"step 2 reads a live register", [](Rcc& d) { rcc_harness::setReg(d, 2, 9); }, ~0u, false, false},
      {"a live register reaches tap 13", [](Rcc& d) { rcc_harness::setReg(d, 50, 9); }, ~0u, true, false},
      {"the same, memory not assumed zero", [](Rcc& d) { rcc_harness::setReg(d, 50, 9); }, ~0u, false, true},
      {"memory reaches register 17 through step 1", [](Rcc& d) { rcc_harness::setReg(d, 3, 17); rcc_harness::setCoef(d, 1, 1); }, ~0u, false, false},
      {"the same from a zero memory", [](Rcc& d) { rcc_harness::setReg(d, 3, 17); rcc_harness::setCoef(d, 1, 1); }, ~0u, true, true},
      {"memory through step 7 goes no further", [](Rcc& d) { rcc_harness::setCoef(d, 7, 1); }, ~0u, false, true},
      {"voice 31 loads register 0", [](Rcc& d) { rcc_harness::setCoef(d, 254, 1); }, 0, false, false},
      {"voice 31 loads register 9", [](Rcc& d) { rcc_harness::setReg(d, 0, 9); rcc_harness::setReg(d, 254, 9); rcc_harness::setCoef(d, 254, 1); }, 0, false, true},
      {"register 9 reaches register 17 through step 17", [](Rcc& d) { rcc_harness::setReg(d, 16, 9); rcc_harness::setReg(d, 19, 17); rcc_harness::setCoef(d, 17, 1); }, ~0u, false, false},
  };
  for (const Case& c : cases) {
    // A default Rcc stands for the all-steps-zero program; each case adds only its own writes.
    Rcc dsp;
    c.program(dsp);
    // Fixed registers, silent voices and the zero-memory assumption go in; whether the induction
    // holds comes out.
    EXPECT_EQ(dsp.inductive(kFixed, c.silent, c.memoryZero), c.holds) << c.what;
  }
}

// ---- Stage limit ----------------------------------------------------------------

// Taps 200 words apart, with the dropped writes of plan row `row` on tap
// 53's cell.
void spreadTaps(Rcc& dsp, int row) {
  // Tap j at 200 * j keeps every pair far apart, so with no other change the limit is the full 32.
  for (int j = 0; j < 64; ++j) rcc_harness::setTap(dsp, j, uint16_t(200 * j));
  // Dropped writes go onto tap 53's cell; the tests below show a drop anywhere else gives limit 0.
  for (int d = 0; d < kPlans[row].dropCount; ++d) rcc_harness::setTap(dsp, kPlans[row].drops[d].tap, 200 * 53);
}

TEST(RccStageLimit, PairsThatChangeOrderLimitTheChunk) {
  Rcc dsp;
  spreadTaps(dsp, 0);
  EXPECT_EQ(dsp.stageLimit(0), 32);
  // Tap 15 is written in a later group than tap 0 is read; 5 words below
  // tap 0, frame-by-frame order reads the write first.
  rcc_harness::setTap(dsp, 15, uint16_t(dsp.taps[0] - 5));
  EXPECT_TRUE(dsp.tapsDirty);
  // The gap of 5 words becomes the limit; the routes test shows such a limit splits a block into
  // chunks of at most that many frames.
  EXPECT_EQ(dsp.stageLimit(0), 5);
  // stageLimit recomputes from the taps and clears the taps mark.
  EXPECT_FALSE(dsp.tapsDirty);
  // Five words above, both orders agree.
  rcc_harness::setTap(dsp, 15, uint16_t(dsp.taps[0] + 5));
  EXPECT_EQ(dsp.stageLimit(0), 32);
  // Bits 14 and 15 of a tap are not part of the address.
  rcc_harness::setTap(dsp, 15, uint16_t((dsp.taps[0] - 5) | 0xC000));
  EXPECT_EQ(dsp.stageLimit(0), 5);
}

TEST(RccStageLimit, ADropOffTap53ForcesTheFastRoute) {
  Rcc dsp;
  spreadTaps(dsp, 0);
  EXPECT_EQ(dsp.stageLimit(0), 32);
  // Tap 43 is one of row 0's drops; moved off tap 53's cell it gives limit 0.
  rcc_harness::setTap(dsp, 43, 123);
  EXPECT_EQ(dsp.stageLimit(0), 0);
  spreadTaps(dsp, 1);
  EXPECT_EQ(dsp.stageLimit(1), 32);
  rcc_harness::setTap(dsp, 36, 4321);  // a drop of row 1 only
  EXPECT_EQ(dsp.stageLimit(1), 0);
  // A read after a drop on tap 53's cell.
  spreadTaps(dsp, 0);
  // Tap 16 moved onto tap 53's cell: a read there after a drop gives limit 0 as well.
  rcc_harness::setTap(dsp, 16, 200 * 53);
  EXPECT_EQ(dsp.stageLimit(0), 0);
}

// ---- The decision of a block --------------------------------------------------

TEST(RccDecision, APendingValueForAFixedRegisterRunsOneFrameAtATime) {
  struct Case {
    uint8_t reg;
    // Expected counts after one 8-frame render: frames run alone, blocks left on the reference,
    // blocks dispatched.
    uint64_t singleFrames, genericBlocks, dispatched;
  };
  // Register 3 is overwritten by step 3 in the frame that loads it, so the
  // rest of the block may leave; register 1, which step 2 reads, stays and
  // makes the step-2 latch nonzero; register 2 stays, read only by the
  // outputs, and every frame runs alone.
  const Case cases[] = {{3, 1, 0, 1}, {1, 1, 1, 0}, {2, 8, 0, 0}};
  for (const Case& c : cases) {
    auto dsp = validated(0, 21);
    ASSERT_EQ(dsp->shape, 0);
    Rcc reference;
    rcc_harness::copyDsp(*dsp, reference);
    // The reference copy runs only on the generic interpreter; outputs and snapshots must match
    // the routed copy.
    reference.pathMode = Rcc::PathMode::GenericOnly;
    // The pending value is set on both after copying, so both begin with the same pending load.
    for (Rcc* d : {dsp.get(), &reference}) {
      d->pendingReg = c.reg;
      d->pendingA = 0x1234;
    }
    Random random(5);
    const std::vector<int> in = rcc_harness::randomInputs(8, random, 0.5);
    std::vector<short> out(64), expected(64);
    dsp->render(8, in.data(), out.data(), ~0u);
    reference.render(8, in.data(), expected.data(), ~0u);
    // Register 3: one frame alone, then the other 7 dispatched as one block. Register 1: one frame
    // alone, the rest on the reference. Register 2: all 8 frames alone.
    EXPECT_EQ(dsp->routes.singleFrames, c.singleFrames) << "register " << int(c.reg);
    EXPECT_EQ(dsp->routes.genericBlocks, c.genericBlocks) << "register " << int(c.reg);
    EXPECT_EQ(dsp->routes.dispatched, c.dispatched) << "register " << int(c.reg);
    EXPECT_EQ(rcc_harness::outputDifference(expected, out), "");
    EXPECT_EQ(rcc_harness::difference(rcc_harness::snapshot(reference), rcc_harness::snapshot(*dsp)), "");
  }
}

TEST(RccDecision, VoicesTheRoutesCannotAddSendTheBlockBack) {
  auto dsp = validated(0, 11);
  ASSERT_EQ(dsp->shape, 0);
  // Voice 4 into register 9.
  rcc_harness::setReg(*dsp, 36, 9);
  rcc_harness::setReg(*dsp, 38, 9);
  rcc_harness::setCoef(*dsp, 36, 1);
  // Four frames of zero input, with voice 0 the only one set in frame 1.
  std::vector<int> in(32 * 4, 0);
  std::vector<short> out(32);
  in[32 * 1 + 0] = 0x100;  // voice 0
  dsp->render(4, in.data(), out.data(), ~0u);
  // Voice 4 stays silent, so the first block is dispatched.
  EXPECT_EQ(dsp->routes.dispatched, 1u);
  // Frame 2 now drives voice 4, whose leg goes to register 9; the second block stays on the
  // reference, and the counts add up across renders.
  in[32 * 2 + 4] = 0x100;
  dsp->render(4, in.data(), out.data(), ~0u);
  EXPECT_EQ(dsp->routes.genericBlocks, 1u);
}

TEST(RccDecision, ShapeTwoLeavesOnlyWhileTheSideChainIsSilent) {
  struct Case {
    const char* what;
    unsigned mask;
    uint8_t pendingReg;
    int32_t pendingA;
    uint64_t genericBlocks, dispatched;
  };
  // Only a silent voice 28 with register 4 at zero leaves the reference; a pending load of zero
  // into register 4 still counts as zero.
  const Case cases[] = {
      {"voice 28 silent, register 4 zero", ~(1u << 28), 0, 0, 0, 1},
      {"voice 28 sounding", ~0u, 0, 0, 1, 0},
      {"register 4 loaded nonzero", ~(1u << 28), 4, 0x100, 1, 0},
      {"register 4 loaded with zero", ~(1u << 28), 4, 0, 0, 1},
  };
  for (const Case& c : cases) {
    auto dsp = validated(2, 31);
    // Seed 31 is expected to match shape 2; the assert stops the case if a proof failed.
    ASSERT_EQ(dsp->shape, 2) << c.what;
    Rcc reference;
    rcc_harness::copyDsp(*dsp, reference);
    reference.pathMode = Rcc::PathMode::GenericOnly;
    for (Rcc* d : {dsp.get(), &reference}) {
      d->pendingReg = c.pendingReg;
      d->pendingA = c.pendingA;
    }
    Random random(6);
    const std::vector<int> in = rcc_harness::randomInputs(16, random, 0.2);
    std::vector<short> out(128), expected(128);
    dsp->render(16, in.data(), out.data(), c.mask);
    reference.render(16, in.data(), expected.data(), c.mask);
    // One 16-frame render per case, so exactly one of the two counts is 1.
    EXPECT_EQ(dsp->routes.genericBlocks, c.genericBlocks) << c.what;
    EXPECT_EQ(dsp->routes.dispatched, c.dispatched) << c.what;
    EXPECT_EQ(rcc_harness::outputDifference(expected, out), "") << c.what;
    EXPECT_EQ(rcc_harness::difference(rcc_harness::snapshot(reference), rcc_harness::snapshot(*dsp)), "") << c.what;
  }
}

}  // namespace
