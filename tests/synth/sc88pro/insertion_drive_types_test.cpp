// The drive, wah, rotary and modulated-delay insertion types: their
// programs against reference models written from the block rules with
// cells set directly, the shared modules' known answers, and their
// procedures on the synthetic control ROM.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

#include "synth/sc88pro/insertion/insertion_drive_modules.h"
#include "synth/sc88pro/insertion/types/insertion_type_0110_Overdrive.h"
#include "synth/sc88pro/insertion/types/insertion_type_0121_Auto_Wah.h"
#include "synth/sc88pro/insertion/types/insertion_type_0122_Rotary.h"
#include "synth/sc88pro/insertion/types/insertion_type_0123_StereoFlanger.h"
#include "synth/sc88pro/insertion/types/insertion_type_0124_Step_Flanger.h"
#include "synth/sc88pro/insertion/types/insertion_type_1103_OD1_OD2.h"
#include "synth/sc88pro/insertion/types/insertion_type_1105_OD_Phaser.h"
#include "tests/support/sc88pro_insertion.h"
#include "tests/support/sc88pro_insertion_models.h"
#include "tests/support/sc88pro_rom.h"

namespace {

using gs88::InsertionCoefficients;
using gs88::InsertionDelayMemory;
using gs88::InsertionType;
using gs88::StereoWord;
using sc88pro_insertion::cellIndex;
using namespace sc88pro_insertion_models;

// One drive stage from the rules: dc blocker, three first-order sections,
// the six-step chain, the curve, the offsets, -(g (x) v), a gain, iir1,
// biquad and the output gain. Names are the instances of the type at hand.
struct DriveModel {
  std::string dc, e1, e2, e3, chain, pw, o1, o2, gain, iir, bq, out;
  int32_t dcOut = 0, s = 0, y1[3] = {}, o = 0, i4 = 0, bx2 = 0, by1 = 0, by2 = 0;

  int32_t run(const Cells& k, int32_t a) {
    const int32_t d = sat(fl(a, k(dc + ".gain2"), 7) + fl(a, k.low(dc + ".gain2Low"), 15) + fl(s, k(dc + ".gain"), 5));
    s = sat(fl(s, k(dc + ".unity"), 5) + fl(d, k(dc + ".k"), 7) + fl(d, k.low(dc + ".kLow"), 15));
    int32_t x = d, x1 = dcOut;
    dcOut = d;
    const std::string sections[3] = {e1, e2, e3};
    for (int i = 0; i < 3; ++i) {
      const std::string& e = sections[i];
      const int32_t h = sat(fl(x, k(e + ".b0"), 7) + fl(x1, k(e + ".b1"), 7) + fl(y1[i], k(e + ".a1"), 7));
      x1 = y1[i];
      y1[i] = h;
      x = h;
    }
    int32_t g = x;
    for (const char* f : {".gain", ".gain2", ".gain3", ".gain4", ".gain5", ".gain6"}) g = sat(fl(g, k(chain + f), 5));
    int32_t p = sat(int64_t(rectModel(g, k(pw + ".gain"))) + k(pw + ".offset") * 32768);
    if (p < 0) p = int32_t(k(pw + ".value"));
    const int32_t q = sat(fl(p, k(o1 + ".gain"), 7) + k(o1 + ".offset") * 32768);
    const int32_t v = sat(fl(q, k(o2 + ".gain"), 7) + k(o2 + ".offset") * 131072);
    const int32_t w = sat(-sp(g, v));
    const int32_t on = sat(fl(w, k(gain + ".gain"), 5));
    const int32_t i4n = sat(fl(on, k(iir + ".b0"), 7) + fl(o, k(iir + ".b1"), 7) + fl(i4, k(iir + ".a1"), 7));
    o = on;
    const int32_t b = sat(fl(i4n, k(bq + ".b0"), 7) + fl(i4, k(bq + ".b1"), 5) + fl(bx2, k(bq + ".b2"), 7) +
                          fl(by1, k(bq + ".a1"), 5) + fl(by2, k(bq + ".a2"), 7));
    bx2 = i4;
    i4 = i4n;
    by2 = by1;
    by1 = b;
    return sat(fl(b, k(out + ".gain"), 7));
  }
};

// The amplifier simulation and its switch from the rules.
struct AmplifierModel {
  std::string iir, svf, bq, svf2, fir, mix;
  int32_t c1 = 0, i5 = 0, s1 = 0, w1 = 0, w2 = 0, s2 = 0, y1 = 0, y2 = 0, comb[27] = {}, t2 = 0;

  int32_t run(const Cells& k, int32_t c) {
    auto wide = [&](const std::string& n, int64_t x, int shift) { return fl(x, k(n), shift) + fl(x, k.low(n + "Low"), shift + 8); };
    const int32_t i = sat(wide(iir + ".b0", c, 7) + wide(iir + ".b1", c1, 7) + wide(iir + ".a1", i5, 7));
    c1 = c;
    i5 = i;
    const int32_t s1n = sat(fl(s1, k(svf + ".unity"), 5) + wide(svf + ".k", s2, 7));
    const int32_t u = sat(fl(i, k(svf + ".gain"), 5) + fl(s2, k(svf + ".gain2"), 7));
    const int32_t w = sat(fl(u, k(svf + ".gain4"), 7) + fl(s1n, k(svf + ".gain3"), 7));
    const int32_t s2n = sat(wide(svf + ".k2", w, 7) + fl(s2, k(svf + ".unity2"), 5));
    s1 = s1n;
    s2 = s2n;
    const int32_t e = sat(wide(bq + ".b0", w, 5) + wide(bq + ".b1", w1, 5) + wide(bq + ".b2", w2, 7) +
                          wide(bq + ".a1", y1, 5) + wide(bq + ".a2", y2, 7) + fl(s2n, k(bq + ".sideGain"), 7));
    w2 = w1;
    w1 = w;
    y2 = y1;
    y1 = e;
    const int32_t h = comb[26];
    const int32_t head = comb[0];
    const int32_t r1 = sat(fl(head, k(svf2 + ".unity"), 5) + wide(svf2 + ".k", t2, 7));
    const int32_t ru = sat(fl(e, k(svf2 + ".gain"), 5) + fl(t2, k(svf2 + ".gain2"), 7));
    const int32_t z = sat(fl(ru, k(svf2 + ".gain4"), 7) + fl(r1, k(svf2 + ".gain3"), 7));
    t2 = sat(wide(svf2 + ".k2", z, 7) + fl(t2, k(svf2 + ".unity2"), 5));
    std::copy_backward(comb, comb + 26, comb + 27);
    comb[0] = r1;
    const int32_t f = sat(wide(fir + ".gain", r1, 5) + wide(fir + ".gain2", h, 7));
    return sat(fl(c, k(mix + ".gain"), 5) + fl(f, k(mix + ".gain2"), 5));
  }
};

// Moderate amplifier coefficients: every term exercised, loops that stay
// mostly inside the range.
void setAmplifier(const Cells& k, std::mt19937& rng, const std::string& iir, const std::string& svf,
                  const std::string& bq, const std::string& svf2, const std::string& fir) {
  std::uniform_int_distribution<int> byte(-128, 127), small(-20, 20);
  auto pair = [&](const std::string& n, int high) {
    k.set(n, high);
    k.set(n + "Low", byte(rng));
  };
  pair(iir + ".b0", 90);
  pair(iir + ".b1", small(rng));
  pair(iir + ".a1", 40);
  k.set(svf + ".gain4", 100);
  pair(svf + ".k", 12);
  pair(svf + ".k2", 12);
  pair(bq + ".b0", 20);
  pair(bq + ".b1", small(rng));
  pair(bq + ".b2", small(rng));
  pair(bq + ".a1", 10);
  pair(bq + ".a2", -30);
  k.set(bq + ".sideGain", 17);
  k.set(svf2 + ".gain", 24);
  k.set(svf2 + ".gain4", 90);
  pair(svf2 + ".k", 9);
  pair(svf2 + ".k2", 9);
  pair(fir + ".gain", 25);
  pair(fir + ".gain2", -20);
}

TEST(InsertionOverdrive, ProgramFollowsTheRulesInBothTypes) {
  namespace overdrive = gs88::insertion_types::type_0110_Overdrive;
  const struct {
    const char* name;
    uint8_t lsb;
    int drive, mixDrive, mixAmplifier;
  } kCases[] = {
      {"overdrive through the amplifier", 0x10, 40, 0, 32},
      {"overdrive, drive signal only", 0x10, 127, 32, 0},
      {"distortion through the amplifier, hard drive", 0x11, 127, 8, 30},
      {"distortion, gentle drive", 0x11, 3, 0, 32},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    const InsertionType& type = typeOf(0x01, row.lsb);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    std::mt19937 rng(row.lsb + row.drive);
    k.set("gainChain_1.gain", row.drive);
    k.set("gain_3.gain", 70);
    k.set("mix_2.gain", row.mixDrive);
    k.set("mix_2.gain2", row.mixAmplifier);
    k.set("gain_4.gain", 100);
    k.set("gain_5.gain", -90);
    setAmplifier(k, rng, "iir1_5", "svf2_1", "biquad_2", "svf2_2", "fir_1");
    setShelf(k, "shelfPair_1", rng, false);
    DriveModel drive{"dcBlocker_1", "iir1_1", "iir1_2", "iir1_3", "gainChain_1", "piecewise_1",
                     "offset_1",    "offset_2", "gain_2", "iir1_4", "biquad_1",    "gain_3"};
    AmplifierModel amplifier{"iir1_5", "svf2_1", "biquad_2", "svf2_2", "fir_1", "mix_2"};
    ShelfModel shelf{};
    InsertionDelayMemory memory;
    gs88::InsertionProgramStorage storage;
    gs88::InsertionProgramPointer program = type.createProgram(storage);
    std::uniform_int_distribution<int32_t> noise(-2000000, 2000000);
    int32_t leftLatch = 0, rightLatch = 0, previousLeft = 0, moving = 0;
    for (int i = 0; i < 3000; ++i) {
      const int32_t inLeft = noise(rng) & ~63, inRight = (i % 400 < 200 ? noise(rng) : 0) & ~63;
      const StereoWord out = program->processFrame(c, memory, StereoWord::pack(inLeft, inRight));
      const int32_t r = wrapperIn(k, "Right", inRight);
      const int32_t m = sat(fl(r, k("mix_1.gain2"), 7) + fl(leftLatch, k("mix_1.gain"), 7));
      const int32_t y = shelf.run(k, "shelfPair_1", amplifier.run(k, drive.run(k, sat(fl(m, k("gain_1.gain"), 7)))));
      const int32_t expectRight = wrapperOut(k, "Right", rightLatch);
      const int32_t expectLeft = wrapperOut(k, "Left", sat(fl(y, k("gain_4.gain"), 7)));
      rightLatch = sat(fl(y, k("gain_5.gain"), 7));
      leftLatch = wrapperIn(k, "Left", inLeft);
      ASSERT_EQ(out, StereoWord::pack(expectLeft, expectRight)) << "frame " << i;
      moving += out.left() != previousLeft && std::abs(out.left()) < 8000000;
      previousLeft = out.left();
    }
    EXPECT_GT(moving, 2000) << "the comparison ran on a live, unsaturated signal";
    EXPECT_EQ(dynamic_cast<overdrive::Program*>(program.get()) != nullptr, true) << "one program for both types";
  }
}

TEST(InsertionOverdrive, BothTypesNameTheSameCellsInTheSameOrder) {
  const InsertionType& overdrive = typeOf(0x01, 0x10);
  const InsertionType& distortion = typeOf(0x01, 0x11);
  ASSERT_EQ(overdrive.cells.size(), distortion.cells.size());
  for (size_t i = 0; i < overdrive.cells.size(); ++i)
    EXPECT_EQ(std::string_view(overdrive.cells[i].name), distortion.cells[i].name) << i;
}

// The comb of the amplifier, on a block of its own cells: an impulse at the
// second svf's s1 comes back 27 frames later, scaled by gain2:gain2Low.
constexpr gs88::InsertionCell kAmplifierCells[] = {
    {"iir1_1.b0", 0, false},     {"iir1_1.b0Low", 0, false},   {"iir1_1.b1", 0, false},    {"iir1_1.b1Low", 0, false},
    {"iir1_1.a1", 0, false},     {"iir1_1.a1Low", 0, false},   {"svf2_1.gain", 0, false},  {"svf2_1.gain2", 0, false},
    {"svf2_1.gain3", 0, false},  {"svf2_1.gain4", 0, false},   {"svf2_1.k", 0, false},     {"svf2_1.kLow", 0, false},
    {"svf2_1.unity", 0, false},  {"svf2_1.k2", 0, false},      {"svf2_1.k2Low", 0, false}, {"svf2_1.unity2", 0, false},
    {"biquad_1.b0", 0, false},   {"biquad_1.b0Low", 0, false}, {"biquad_1.b1", 0, false},  {"biquad_1.b1Low", 0, false},
    {"biquad_1.b2", 0, false},   {"biquad_1.b2Low", 0, false}, {"biquad_1.a1", 0, false},  {"biquad_1.a1Low", 0, false},
    {"biquad_1.a2", 0, false},   {"biquad_1.a2Low", 0, false}, {"biquad_1.sideGain", 0, false},
    {"svf2_2.gain", 0, false},   {"svf2_2.gain2", 0, false},   {"svf2_2.gain3", 0, false}, {"svf2_2.gain4", 0, false},
    {"svf2_2.k", 0, false},      {"svf2_2.kLow", 0, false},    {"svf2_2.unity", 0, false}, {"svf2_2.k2", 0, false},
    {"svf2_2.k2Low", 0, false},  {"svf2_2.unity2", 0, false},  {"fir_1.gain", 0, false},   {"fir_1.gainLow", 0, false},
    {"fir_1.gain2", 0, false},   {"fir_1.gain2Low", 0, false}, {"mix_1.gain", 0, false},   {"mix_1.gain2", 0, false},
};
constexpr gs88::insertion_build::Builder kAmplifierBuilder{kAmplifierCells, std::span<const gs88::InsertionPosition>{}};
constexpr gs88::insertion::Amplifier kAmplifier =
    gs88::insertion_build::amplifierOf(kAmplifierBuilder, {"mix_1", "iir1_1", "svf2_1", "biquad_1", "svf2_2", "fir_1"});

TEST(InsertionAmplifier, TheCombAnswersAnImpulseTwentySevenFramesLater) {
  const struct {
    int gain2, gain2Low;
  } kCases[] = {{64, 0}, {-100, 200}, {0, 255}, {127, 1}};
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.gain2);
    InsertionCoefficients c;
    auto set = [&](std::string_view name, int v) {
      for (size_t i = 0; i < std::size(kAmplifierCells); ++i)
        if (name == kAmplifierCells[i].name) c.cells[i] = int8_t(v);
    };
    // The input passes straight to the biquad's output; the second svf
    // turns it into one frame of s2 and then one frame of s1 (no unity
    // terms, gain3 and gain2 0), which feeds only the comb's far tap.
    set("iir1_1.b0", 127);
    set("svf2_1.gain", 32);
    set("svf2_1.gain4", 127);
    set("biquad_1.b0", 32);
    set("svf2_2.gain", 32);
    set("svf2_2.gain4", 127);
    set("svf2_2.k2", 127);
    set("svf2_2.k", 127);
    set("fir_1.gain2", row.gain2);
    set("fir_1.gain2Low", row.gain2Low);
    set("mix_1.gain2", 32);
    std::array<int32_t, gs88::insertion::Amplifier::kWords> words{};
    const int32_t impulse = 4000000;
    const int32_t e = int32_t(fl(fl(fl(impulse, 127, 7), 32, 5) * 127 >> 7, 32, 5));  // i5, u, w, e
    const int32_t s2 = int32_t(fl(fl(e, 32, 5), 127, 7) * 127 >> 7);
    const int32_t s1 = int32_t(fl(s2, 127, 7));
    for (int frame = 0; frame < 40; ++frame) {
      const int32_t out = kAmplifier.run(c, frame == 0 ? impulse : 0, words);
      const int32_t expected = frame == 28 ? sat(fl(s1, row.gain2, 7) + fl(s1, row.gain2Low, 15)) : 0;
      ASSERT_EQ(out, expected) << "frame " << frame;
    }
  }
}

// Distortion's second pre-emphasis section is a plain 127/128; a silent
// input stays silent at every drive and leaves the program at rest.
TEST(InsertionOverdrive, FixedSectionsAndSilenceAtAnyDrive) {
  const InsertionType& distortion = typeOf(0x01, 0x11);
  {
    InsertionCoefficients c = sc88pro_insertion::openedCells(distortion);
    const Cells k{distortion, c};
    EXPECT_EQ(k("iir1_2.b0"), 127);
    EXPECT_EQ(k("iir1_2.b1"), 0);
    EXPECT_EQ(k("iir1_2.a1"), 0);
    gs88::insertion::Iir1 section{int16_t(k.index("iir1_2.b0")), -1, int16_t(k.index("iir1_2.b1")), -1,
                                  int16_t(k.index("iir1_2.a1")), -1};
    for (const int32_t x : {1000000, -1000000, 8388607, -8388608, 127, -1}) {
      int32_t x1 = 77, y1 = -5;
      EXPECT_EQ(section.run(c, x, x1, y1), fl(x, 127, 7)) << x;
    }
  }
  for (const uint8_t lsb : {0x10, 0x11}) {
    const InsertionType& type = typeOf(0x01, lsb);
    for (const int drive : {0, 1, 64, 127, -128, -1}) {
      SCOPED_TRACE(drive);
      InsertionCoefficients c = sc88pro_insertion::openedCells(type);
      const Cells k{type, c};
      k.set("gainChain_1.gain", drive);
      k.set("gain_3.gain", 127);
      k.set("mix_2.gain2", 32);
      gs88::InsertionProgramStorage storage;
      gs88::InsertionProgramPointer program = type.createProgram(storage);
      InsertionDelayMemory memory;
      for (int i = 0; i < 100; ++i) ASSERT_EQ(program->processFrame(c, memory, {}), StereoWord::pack(128, 128));
      EXPECT_TRUE(program->atRest(memory, {}));
      // And the distortion itself: -(0 (x) v) is 0 whatever v the curve gives.
      gs88::insertion::Distortion<6> d{
          {int16_t(k.index("gainChain_1.gain")), int16_t(k.index("gainChain_1.gain2")),
           int16_t(k.index("gainChain_1.gain3")), int16_t(k.index("gainChain_1.gain4")),
           int16_t(k.index("gainChain_1.gain5")), int16_t(k.index("gainChain_1.gain6"))},
          int16_t(k.index("piecewise_1.gain")),
          int16_t(k.index("piecewise_1.offset")),
          int16_t(k.index("piecewise_1.value")),
          int16_t(k.index("offset_1.gain")),
          int16_t(k.index("offset_1.offset")),
          int16_t(k.index("offset_2.gain")),
          int16_t(k.index("offset_2.offset"))};
      EXPECT_EQ(d.run(c, 0), 0);
      // At a full-scale input the curve reaches its floor and w stays bounded.
      const int32_t w = d.run(c, 8388607);
      EXPECT_LE(std::abs(w), 8388607);
    }
  }
}

// On the synthetic ROM: the load leaves every procedure-written cell at its
// planted table value, with 01 11's drive gain from table 57 instead of 171.
TEST(InsertionOverdrive, ProceduresWriteThePlantedTables) {
  using sc88pro_rom::insertionTableValue;
  const struct {
    uint8_t lsb;
    int outputTable, drive, amplifier, second, level;
  } kTypes[] = {{0x10, 171, 48, 1, 64, 96}, {0x11, 57, 76, 3, 56, 84}};
  for (const auto& t : kTypes) {
    SCOPED_TRACE(t.lsb);
    const InsertionType& type = typeOf(0x01, t.lsb);
    gs88::InsertionEffect effect(image(), gs88::insertionTypes());
    effect.partAssigned = true;
    effect.requestType(0x01, t.lsb);
    sc88pro_insertion::Driver driver(effect);
    ASSERT_TRUE(driver.settle());
    const InsertionCoefficients& c = gs88::InsertionEffectProbe::coefficients(effect);
    auto cell = [&](std::string_view name) { return c.cell(cellIndex(type, name)); };
    auto expectAll = [&](int drive, int amplifier, int amplifierSwitch, int first, int second, int balance, int level) {
      EXPECT_EQ(cell("gainChain_1.gain"), low8(insertionTableValue(58, drive)));
      EXPECT_EQ(cell("gain_3.gain"), low8(insertionTableValue(t.outputTable, drive)));
      const struct {
        const char* cell;
        int table;
        bool pair;
      } kAmplifierTables[] = {
          {"iir1_5.b0", 173, true},   {"iir1_5.b1", 174, true},   {"iir1_5.a1", 172, true},   {"svf2_1.gain4", 175, false},
          {"svf2_1.k", 176, true},    {"svf2_1.k2", 176, true},   {"biquad_2.b0", 166, true}, {"biquad_2.b1", 167, true},
          {"biquad_2.b2", 168, true}, {"biquad_2.a1", 164, true}, {"biquad_2.a2", 165, true}, {"svf2_2.gain4", 178, false},
          {"svf2_2.k", 179, true},    {"svf2_2.k2", 179, true},   {"fir_1.gain", 169, true},  {"fir_1.gain2", 170, true},
          {"svf2_2.gain", 177, false}};
      for (const auto& a : kAmplifierTables) {
        const int64_t v = insertionTableValue(a.table, amplifier);
        if (a.pair) {
          EXPECT_EQ(cell(a.cell), high8(v)) << a.cell;
          EXPECT_EQ(cell(std::string(a.cell) + "Low"), low8(v)) << a.cell;
        } else {
          EXPECT_EQ(cell(a.cell), low8(v)) << a.cell;
        }
      }
      EXPECT_EQ(cell("mix_2.gain2"), low8(insertionTableValue(106, amplifierSwitch)));
      EXPECT_EQ(cell("mix_2.gain"), low8(insertionTableValue(105, amplifierSwitch)));
      EXPECT_EQ(cell("shelfPair_1.b0"), high8(insertionTableValue(198, first)));
      EXPECT_EQ(cell("shelfPair_1.a1Low"), low8(insertionTableValue(194, first)));
      EXPECT_EQ(cell("shelfPair_1.b12"), high8(insertionTableValue(204, second)));
      EXPECT_EQ(cell("shelfPair_1.a12Low"), low8(insertionTableValue(196, second)));
      EXPECT_EQ(cell("gain_4.gain"), low8(insertionTableValue(188, balance)));
      EXPECT_EQ(cell("gain_5.gain"), low8(insertionTableValue(189, balance)));
      EXPECT_EQ(cell("wrapper.levelLeft"), low8(insertionTableValue(217, level)));
      EXPECT_EQ(cell("wrapper.levelRight"), low8(insertionTableValue(217, level)));
    };
    {
      SCOPED_TRACE("defaults");
      expectAll(t.drive, t.amplifier, 1, 64, t.second, 64, t.level);
    }
    // The drive moves both ways; the amplifier type ends with the switch.
    EXPECT_TRUE(effect.setParameter(1, 120));
    ASSERT_TRUE(driver.settle());
    EXPECT_TRUE(effect.setParameter(1, 5));
    EXPECT_TRUE(effect.setParameter(3, 0));
    EXPECT_TRUE(effect.setParameter(2, 2));
    EXPECT_TRUE(effect.setParameter(17, 30));
    EXPECT_TRUE(effect.setParameter(18, 100));
    EXPECT_TRUE(effect.setParameter(19, 10));
    EXPECT_TRUE(effect.setParameter(20, 70));
    ASSERT_TRUE(driver.settle());
    {
      SCOPED_TRACE("after changes");
      expectAll(5, 2, 0, 30, 100, 10, 70);
    }
    for (int p : {4, 10, 16}) EXPECT_FALSE(effect.setParameter(p, 1)) << "parameter " << p << " is unused";
  }
}

// The auto wah from the rules: detector, envelope and its curve, lfo, the
// joining curve, the smoother, the loop control, the swept section and the
// integrators' mix.
struct WahModel {
  int32_t previous = 0, phase = 0, y1 = 0, y2 = 0, e = 0, sweep = 0, s1 = 0, s2 = 0;

  static int64_t pair(const Cells& k, const std::string& high, int shift) {
    return (k(high) << (shift + 8)) + (k.low(high + "Low") << shift);
  }
  // The sweep alone, from a rectified level r.
  int32_t sweepStep(const Cells& k, int64_t r) {
    const int32_t d = sat(fl(e, k.low("envelope_1.gainLow"), 15) + fl(e, k("envelope_1.gain"), 7) + r);
    const int32_t h = sat(rectModel(e, k("envelope_1.gain3")));
    e = d < 0 ? sat(fl(e, k.low("envelope_1.gain2Low"), 15) + fl(e, k("envelope_1.gain2"), 7))
              : sat(fl(h, k("envelope_1.gain4"), 5) + k("envelope_1.offset") + fl(h, k.low("envelope_1.gain4Low"), 13));
    const int32_t p = sat(pair(k, "piecewise_1.offset", 7) + rectModel(e, k("piecewise_1.gain")));
    const int32_t kk = sat(fl(e, k("piecewise_1.gain2"), 5));
    const int32_t shaped = sat(p < 0 ? fl(kk, k("piecewise_1.gain3"), 5)
                                     : pair(k, "piecewise_1.offset2", 7) + fl(e, k.low("piecewise_1.gain4Low"), 15) +
                                           fl(e, k("piecewise_1.gain4"), 7));
    phase = int32_t(uint32_t(int32_t(fl(phase, k("lfo_1.unity"), 5) + k("lfo_1.rate") * 128 + (k.low("lfo_1.rateLow") >> 1))) << 8) >> 8;
    const int32_t t = rectModel(phase, k("lfo_1.gain"));
    const int32_t w = sat(fl(t, k("lfo_1.gain2"), 7) + fl(t, k.low("lfo_1.gain2Low"), 15));
    auto j = [&](const char* f) { return k(std::string("piecewise_2.") + f); };
    int32_t q = sat(fl(w, j("gain"), 7) + (j("offset2") + j("offset") + j("offset3")) * 32768 +
                    k.low("piecewise_2.offset3Low") * 128 + fl(shaped, j("gain2"), 7));
    q = sat(fl(q, j("gain3"), 5) + j("offset4") * 131072);
    const int32_t z = sat(fl(q, j("gain4"), 5) + j("offset5") * 131072);
    const int32_t sign = sat(rectModel(z, j("gain5")) + j("offset6") * 32768);
    const int64_t k2 = sign < 0 ? pair(k, "piecewise_2.offset7", 9) + fl(z, j("gain6"), 7) + fl(z, k.low("piecewise_2.gain6Low"), 15)
                                : pair(k, "piecewise_2.offset8", 9) + fl(z, j("gain7"), 5) + fl(z, k.low("piecewise_2.gain7Low"), 13);
    const int32_t k3 = sat(int32_t(k2));
    sweep = sat(fl(sweep, k.low("iir1_3.a1Low"), 15) + fl(sweep, k("iir1_3.a1"), 7) + fl(k3, k.low("iir1_3.b0Low"), 15) +
                fl(k3, k("iir1_3.b0"), 7));
    return sweep;
  }

  int32_t run(const Cells& k, int32_t a) {
    const int32_t h1 = sat(fl(a, k("iir1_1.b0"), 7) + fl(previous, k("iir1_1.b1"), 7) + fl(y1, k("iir1_1.a1"), 7));
    const int32_t h2 = sat(fl(h1, k("iir1_2.b0"), 7) + fl(y1, k("iir1_2.b1"), 7) + fl(y2, k("iir1_2.a1"), 7));
    y1 = h1;
    y2 = h2;
    const int32_t g = sat(fl(sat(fl(h2, k("gainChain_1.gain"), 5)), k("gainChain_1.gain2"), 5));
    const int64_t product = int64_t(g) * k("rectifier_1.gain");
    const int64_t r = int32_t(uint32_t(uint64_t(product))) >= 0 ? product >> 7 : -(product >> 7);  // unlimited
    const int32_t c = sweepStep(k, r);
    const int32_t o = sat(fl(c, k("gain_2.gain"), 5));
    const int32_t o1 = sat(pair(k, "offset_1.offset", 9) + fl(o, k("offset_1.gain"), 7) + fl(o, k.low("offset_1.gainLow"), 15));
    const int32_t o2 = sat(pair(k, "offset_2.offset", 9) + fl(o1, k("offset_2.gain"), 5));
    const int32_t c1 = sat(fl(o2, k("gain_3.gain"), 5) + fl(o2, k.low("gain_3.gainLow"), 13));
    const int32_t t = sat(fl(a, k("svf2_1.gain"), 7) + fl(previous, k("svf2_1.gain2"), 7) + fl(s1, k("svf2_1.gain3"), 7) +
                          fl(s1, k.low("svf2_1.gain3Low"), 15));
    const int32_t u = sat(sp(t, c1) + fl(s2, k("svf2_1.gain4"), 7));
    s1 = sat(sp(u, c) + fl(s1, k("svf2_1.gain5"), 5));
    s2 = sat(sp(s1, c) + fl(s2, k("svf2_1.gain6"), 5));
    previous = a;
    return sat(fl(s2, k("mix_2.gain"), 7) + fl(s1, k("mix_2.gain2"), 5));
  }
};

TEST(InsertionAutoWah, ProgramFollowsTheRules) {
  const InsertionType& type = typeOf(0x01, 0x21);
  const struct {
    const char* name;
    bool bandPass;
    int sensitivity, rate;
  } kCases[] = {
      {"low-pass, envelope and lfo", false, 90, 30},
      {"band-pass, envelope and lfo", true, 60, 80},
      {"sensitivity 0: the lfo and the manual offsets alone", false, 0, 50},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    std::mt19937 rng(row.rate);
    k.set("mix_2.gain", row.bandPass ? 0 : 127);
    k.set("mix_2.gain2", row.bandPass ? 32 : 0);
    k.set("gain_3.gain", row.bandPass ? 20 : 32);
    k.set("gain_3.gainLow", row.bandPass ? 99 : 0);
    k.set("svf2_1.gain3", row.bandPass ? -128 : -40);
    k.set("svf2_1.gain3Low", row.bandPass ? 0 : 77);
    k.set("offset_2.gain", 40);
    k.set("offset_2.offset", -20);
    k.set("offset_2.offsetLow", 11);
    k.set("gainChain_1.gain2", row.sensitivity);
    k.set("piecewise_2.offset", 10);
    k.set("piecewise_2.offset2", 10);
    k.set("piecewise_2.gain2", 40);
    k.set("piecewise_2.offset3", -3);
    k.set("piecewise_2.offset3Low", 20);
    k.set("piecewise_2.gain", 60);
    k.set("lfo_1.rate", row.rate);
    k.set("lfo_1.rateLow", 201);
    k.set("lfo_1.gain2", 70);
    k.set("lfo_1.gain2Low", 33);
    k.set("gain_4.gain", 30);
    k.set("gain_5.gain", -25);
    setShelf(k, "shelfPair_1", rng, false);
    WahModel wah;
    ShelfModel shelf{};
    gs88::insertion_types::type_0121_Auto_Wah::Program program;
    InsertionDelayMemory memory;
    std::uniform_int_distribution<int32_t> noise(-2000000, 2000000);
    int32_t leftLatch = 0, rightLatch = 0, previousLeft = 0, moving = 0;
    for (int i = 0; i < 6000; ++i) {
      const int32_t inLeft = (i % 1500 < 700 ? noise(rng) : 0) & ~63, inRight = noise(rng) / 4 & ~63;
      const StereoWord out = program.processFrame(c, memory, StereoWord::pack(inLeft, inRight));
      const int32_t r = wrapperIn(k, "Right", inRight);
      const int32_t m = sat(fl(r, k("mix_1.gain2"), 7) + fl(leftLatch, k("mix_1.gain"), 7));
      const int32_t y = shelf.run(k, "shelfPair_1", wah.run(k, sat(fl(m, k("gain_1.gain"), 7))));
      const int32_t expectRight = wrapperOut(k, "Right", rightLatch);
      const int32_t expectLeft = wrapperOut(k, "Left", sat(fl(y, k("gain_4.gain"), 5)));
      rightLatch = sat(fl(y, k("gain_5.gain"), 5));
      leftLatch = wrapperIn(k, "Left", inLeft);
      ASSERT_EQ(out, StereoWord::pack(expectLeft, expectRight)) << "frame " << i;
      moving += out.left() != previousLeft && std::abs(out.left()) < 8000000;
      previousLeft = out.left();
    }
    EXPECT_GT(moving, 1000) << "the comparison ran on a live, unsaturated signal";
    // At rest the envelope, the lfo and the sweep run on as the rules say.
    for (int i = 0; i < 3; ++i) program.processFrame(c, memory, {});
    program.clearRestingState();
    ASSERT_TRUE(program.atRest(memory, {}));
    wah.e = program.stateWords()[gs88::insertion_types::type_0121_Auto_Wah::Program::envelope];
    wah.phase = program.stateWords()[gs88::insertion_types::type_0121_Auto_Wah::Program::phase];
    wah.sweep = program.stateWords()[gs88::insertion_types::type_0121_Auto_Wah::Program::sweep];
    for (int i = 0; i < 500; ++i) {
      ASSERT_EQ(program.processFrameAtRest(c, memory), StereoWord::pack(128, 128));
      ASSERT_EQ(program.stateWords()[gs88::insertion_types::type_0121_Auto_Wah::Program::sweep], wah.sweepStep(k, 0));
      ASSERT_EQ(program.stateWords()[gs88::insertion_types::type_0121_Auto_Wah::Program::envelope], wah.e);
    }
  }
}

// The filter type moves the peak: the low-pass type sets the control's gain
// to unity and walks the section's loop gain to table 15, the band-pass
// type fixes the loop gain at -1 and walks the control's gain to table 7.
TEST(InsertionAutoWah, FilterTypeMovesThePeak) {
  using sc88pro_rom::insertionTableValue;
  const InsertionType& type = typeOf(0x01, 0x21);
  gs88::InsertionEffect effect(image(), gs88::insertionTypes());
  effect.partAssigned = true;
  effect.requestType(0x01, 0x21);
  sc88pro_insertion::Driver driver(effect);
  ASSERT_TRUE(driver.settle());
  const InsertionCoefficients& c = gs88::InsertionEffectProbe::coefficients(effect);
  auto cell = [&](std::string_view name) { return c.cell(cellIndex(type, name)); };
  auto expectPair = [&](const std::string& high, int64_t v) {
    EXPECT_EQ(cell(high), high8(v)) << high;
    EXPECT_EQ(cell(high + "Low"), low8(v)) << high;
  };
  const struct {
    int filter, peak;
  } kSteps[] = {{1, 62}, {0, 62}, {0, 100}, {1, 9}};
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.filter * 1000 + step.peak);
    if (step.filter != 1 || step.peak != 62) {
      EXPECT_TRUE(effect.setParameter(1, uint8_t(step.filter)));
      EXPECT_TRUE(effect.setParameter(4, uint8_t(step.peak)));
      ASSERT_TRUE(driver.settle());
    }
    if (step.filter == 0) {
      expectPair("gain_3.gain", 0x2000);
      expectPair("svf2_1.gain3", insertionTableValue(15, step.peak));
    } else {
      expectPair("svf2_1.gain3", 0x8000);
      expectPair("gain_3.gain", insertionTableValue(7, step.peak));
    }
    EXPECT_EQ(cell("mix_2.gain2"), low8(insertionTableValue(9, step.filter)));
    EXPECT_EQ(cell("mix_2.gain"), low8(insertionTableValue(8, step.filter)));
    EXPECT_EQ(cell("offset_2.gain"), low8(insertionTableValue(10, step.filter)));
    expectPair("offset_2.offset", insertionTableValue(11, step.filter));
  }
  // The other parameters at their defaults and after a change.
  EXPECT_TRUE(effect.setParameter(2, 33));
  EXPECT_TRUE(effect.setParameter(3, 44));
  EXPECT_TRUE(effect.setParameter(7, 0));
  ASSERT_TRUE(driver.settle());
  EXPECT_EQ(cell("gainChain_1.gain2"), low8(insertionTableValue(217, 33)));
  EXPECT_EQ(cell("piecewise_2.offset"), low8(insertionTableValue(217, 44)));
  EXPECT_EQ(cell("piecewise_2.offset2"), low8(insertionTableValue(217, 44)));
  expectPair("lfo_1.rate", insertionTableValue(183, 40));
  expectPair("lfo_1.gain2", insertionTableValue(180, 72));
  EXPECT_EQ(cell("piecewise_2.gain2"), low8(insertionTableValue(13, 0)));
  expectPair("piecewise_2.offset3", insertionTableValue(14, 0));
  EXPECT_EQ(cell("piecewise_2.gain"), low8(insertionTableValue(12, 0)));
  EXPECT_EQ(cell("gain_4.gain"), low8(insertionTableValue(188, 64)));
  EXPECT_EQ(cell("wrapper.levelLeft"), low8(insertionTableValue(217, 96)));
}

// 11 03: two drive paths from the rules, each with its input gain (/32)
// and level (/128), panned by the two output mixes.
struct DrivePathModel {
  std::string input;
  DriveModel drive;
  AmplifierModel amplifier;
  std::string level;
  int32_t run(const Cells& k, int32_t s) {
    return sat(fl(amplifier.run(k, drive.run(k, sat(fl(s, k(input + ".gain"), 5)))), k(level + ".gain"), 7));
  }
};
DrivePathModel path1Model() {
  return {"gain_1",
          {"dcBlocker_1", "iir1_1", "iir1_2", "iir1_3", "gainChain_1", "piecewise_1", "offset_1", "offset_2", "gain_2",
           "iir1_4", "biquad_1", "gain_3"},
          {"iir1_5", "svf2_1", "biquad_2", "svf2_2", "fir_1", "mix_1"},
          "gain_7"};
}

void setDrivePath(const Cells& k, std::mt19937& rng, const std::string& chain, const std::array<std::string, 4>& emphasis,
                  const std::string& biquad) {
  std::uniform_int_distribution<int> small(-30, 30);
  k.set(chain + ".gain5", 50);
  k.set(chain + ".gain6", 40);
  for (const std::string& e : emphasis) {
    k.set(e + ".b0", 60 + small(rng));
    k.set(e + ".b1", small(rng));
    k.set(e + ".a1", 40 + small(rng));
  }
  for (const char* f : {".b1", ".b2", ".a1"}) k.set(biquad + f, small(rng) / 3);
  k.set(biquad + ".a2", -20);
}

TEST(InsertionOdPair, ProgramFollowsTheRules) {
  const InsertionType& type = typeOf(0x11, 0x03);
  const struct {
    const char* name;
    int pan1Left, pan2Left, pan1Right, pan2Right;
  } kCases[] = {
      {"path 1 left, path 2 right", 127, 0, 0, 127},
      {"both in the middle", 64, 64, 64, 64},
      {"crossed and inverted", -50, 100, 90, -70},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    std::mt19937 rng(uint32_t(row.pan1Left + 1000));
    k.set("gainChain_1.gain", 60);
    k.set("gainChain_2.gain", 100);
    k.set("gain_3.gain", 64);
    k.set("gain_6.gain", 50);
    setDrivePath(k, rng, "gainChain_1", {"iir1_1", "iir1_2", "iir1_3", "iir1_4"}, "biquad_1");
    setDrivePath(k, rng, "gainChain_2", {"iir1_6", "iir1_7", "iir1_8", "iir1_9"}, "biquad_3");
    setAmplifier(k, rng, "iir1_5", "svf2_1", "biquad_2", "svf2_2", "fir_1");
    setAmplifier(k, rng, "iir1_10", "svf2_3", "biquad_4", "svf2_4", "fir_2");
    k.set("mix_1.gain", 10);
    k.set("mix_1.gain2", 30);
    k.set("mix_2.gain", 0);
    k.set("mix_2.gain2", 32);
    k.set("gain_7.gain", 100);
    k.set("gain_8.gain", 90);
    k.set("mix_3.gain", row.pan1Left);
    k.set("mix_3.gain2", row.pan2Left);
    k.set("mix_4.gain", row.pan1Right);
    k.set("mix_4.gain2", row.pan2Right);
    DrivePathModel one = path1Model();
    DrivePathModel two{"gain_4",
                       {"dcBlocker_2", "iir1_6", "iir1_7", "iir1_8", "gainChain_2", "piecewise_2", "offset_3",
                        "offset_4", "gain_5", "iir1_9", "biquad_3", "gain_6"},
                       {"iir1_10", "svf2_3", "biquad_4", "svf2_4", "fir_2", "mix_2"},
                       "gain_8"};
    gs88::insertion_types::type_1103_OD1_OD2::Program program;
    InsertionDelayMemory memory;
    std::uniform_int_distribution<int32_t> noise(-2000000, 2000000);
    int32_t leftLatch = 0, rightLatch = 0, moving = 0, previous = 0;
    for (int i = 0; i < 3000; ++i) {
      const int32_t inLeft = noise(rng) & ~63, inRight = (i % 600 < 300 ? noise(rng) : 0) & ~63;
      const StereoWord out = program.processFrame(c, memory, StereoWord::pack(inLeft, inRight));
      const int32_t y1 = one.run(k, leftLatch);
      const int32_t y2 = two.run(k, wrapperIn(k, "Right", inRight));
      const int32_t expectRight = wrapperOut(k, "Right", rightLatch);
      rightLatch = sat(fl(y2, k("mix_4.gain2"), 7) + fl(y1, k("mix_4.gain"), 7));
      const int32_t expectLeft = wrapperOut(k, "Left", sat(fl(y2, k("mix_3.gain2"), 7) + fl(y1, k("mix_3.gain"), 7)));
      leftLatch = wrapperIn(k, "Left", inLeft);
      ASSERT_EQ(out, StereoWord::pack(expectLeft, expectRight)) << "frame " << i;
      moving += out.right() != previous && std::abs(out.right()) < 8000000;
      previous = out.right();
    }
    EXPECT_GT(moving, 1000) << "the comparison ran on a live, unsaturated signal";
  }
}

// Panned fully to one side, a path reaches only that output.
TEST(InsertionOdPair, APathPannedToOneSideReachesOnlyThatSide) {
  const InsertionType& type = typeOf(0x11, 0x03);
  const struct {
    const char* name;
    int pan2Left, pan2Right;
    bool leftSilent;
  } kCases[] = {{"path 2 fully right", 0, 127, true}, {"path 2 fully left", 127, 0, false}};
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    k.set("gain_7.gain", 0);  // path 1 silent
    k.set("gain_8.gain", 127);
    k.set("mix_3.gain2", row.pan2Left);
    k.set("mix_4.gain2", row.pan2Right);
    k.set("gainChain_2.gain", 90);
    k.set("gain_6.gain", 90);
    gs88::insertion_types::type_1103_OD1_OD2::Program program;
    InsertionDelayMemory memory;
    std::mt19937 rng(3);
    std::uniform_int_distribution<int32_t> noise(-3000000, 3000000);
    int loudLeft = 0, loudRight = 0;
    for (int i = 0; i < 2000; ++i) {
      const StereoWord out = program.processFrame(c, memory, StereoWord::pack(noise(rng) & ~63, noise(rng) & ~63));
      loudLeft += out.left() != 128;
      loudRight += out.right() != 128;
    }
    EXPECT_EQ(row.leftSilent ? loudLeft : loudRight, 0);
    EXPECT_GT(row.leftSilent ? loudRight : loudLeft, 1500);
  }
}

// A kind change of one path mutes its level and input while its filters
// are rewritten, then restores the drive from the remembered value and the
// level; the other path keeps sounding.
TEST(InsertionOdPair, AKindChangeMutesThatPathOnly) {
  using sc88pro_rom::insertionTableValue;
  const InsertionType& type = typeOf(0x11, 0x03);
  const struct {
    int parameter;
    const char *level, *input, *otherLevel, *otherInput, *chain, *output, *emphasis;
    int drive, levelValue;
  } kCases[] = {
      {1, "gain_7.gain", "gain_1.gain", "gain_8.gain", "gain_4.gain", "gainChain_1.gain", "gain_3.gain", "iir1_2.b1", 48, 96},
      {6, "gain_8.gain", "gain_4.gain", "gain_7.gain", "gain_1.gain", "gainChain_2.gain", "gain_6.gain", "iir1_7.b1", 76, 84},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.parameter);
    gs88::InsertionEffect effect(image(), gs88::insertionTypes());
    effect.partAssigned = true;
    effect.requestType(0x11, 0x03);
    sc88pro_insertion::Driver driver(effect);
    ASSERT_TRUE(driver.settle());
    const InsertionCoefficients& c = gs88::InsertionEffectProbe::coefficients(effect);
    auto cell = [&](std::string_view name) { return c.cell(cellIndex(type, name)); };
    const int8_t otherLevel = cell(row.otherLevel), otherInput = cell(row.otherInput);
    // The defaults: path 1 overdrive (table 171), path 2 distortion (57).
    const int outputTable = row.parameter == 1 ? 171 : 57;
    EXPECT_EQ(cell(row.output), low8(insertionTableValue(outputTable, row.drive)));
    const int newKind = row.parameter == 1 ? 1 : 0;
    EXPECT_TRUE(effect.setParameter(row.parameter, uint8_t(newKind)));
    bool muted = false;
    for (int i = 0; i < 20000 && !muted; ++i) {
      driver.frame();
      muted = cell(row.level) == 0 && cell(row.input) == 0;
      ASSERT_EQ(cell(row.otherLevel), otherLevel);
      ASSERT_EQ(cell(row.otherInput), otherInput);
    }
    EXPECT_TRUE(muted);
    ASSERT_TRUE(driver.settle());
    EXPECT_EQ(cell(row.otherLevel), otherLevel);
    EXPECT_EQ(cell(row.input), 32);
    EXPECT_EQ(cell(row.level), low8(insertionTableValue(217, row.levelValue)));
    EXPECT_EQ(cell(row.emphasis), low8(insertionTableValue(71, newKind)));
    EXPECT_EQ(cell(row.chain), low8(insertionTableValue(58, row.drive)));
    EXPECT_EQ(cell(row.output), low8(insertionTableValue(newKind == 0 ? 171 : 57, row.drive)));
  }
}

TEST(InsertionOdPair, ProceduresWriteThePlantedTables) {
  using sc88pro_rom::insertionTableValue;
  const InsertionType& type = typeOf(0x11, 0x03);
  gs88::InsertionEffect effect(image(), gs88::insertionTypes());
  effect.partAssigned = true;
  effect.requestType(0x11, 0x03);
  sc88pro_insertion::Driver driver(effect);
  ASSERT_TRUE(driver.settle());
  EXPECT_TRUE(effect.setParameter(2, 100));
  EXPECT_TRUE(effect.setParameter(7, 20));
  EXPECT_TRUE(effect.setParameter(9, 0));
  EXPECT_TRUE(effect.setParameter(16, 30));
  EXPECT_TRUE(effect.setParameter(18, 99));
  ASSERT_TRUE(driver.settle());
  const InsertionCoefficients& c = gs88::InsertionEffectProbe::coefficients(effect);
  auto cell = [&](std::string_view name) { return c.cell(cellIndex(type, name)); };
  const struct {
    const char* cell;
    int table, index;
  } kCells[] = {
      {"gainChain_1.gain5", 65, 0}, {"iir1_1.b0", 67, 0},         {"iir1_3.a1", 72, 0},        {"iir1_4.b1", 77, 0},
      {"biquad_1.a2", 60, 0},       {"gainChain_2.gain6", 65, 1}, {"iir1_8.b1", 74, 1},        {"biquad_3.b2", 63, 1},
      {"gainChain_1.gain", 58, 100}, {"gain_3.gain", 171, 100},   {"gainChain_2.gain", 58, 20}, {"gain_6.gain", 57, 20},
      {"svf2_1.gain4", 175, 1},     {"svf2_4.gain", 177, 3},      {"mix_1.gain2", 106, 1},     {"mix_2.gain2", 106, 0},
      {"mix_2.gain", 105, 0},       {"mix_3.gain", 188, 30},      {"mix_4.gain", 189, 30},     {"mix_3.gain2", 188, 99},
      {"mix_4.gain2", 189, 99},     {"gain_7.gain", 217, 96},     {"gain_8.gain", 217, 84},    {"wrapper.levelRight", 217, 127},
  };
  for (const auto& e : kCells) EXPECT_EQ(cell(e.cell), low8(insertionTableValue(e.table, e.index))) << e.cell;
  EXPECT_EQ(cell("fir_2.gain2"), high8(insertionTableValue(170, 3)));
  EXPECT_EQ(cell("biquad_2.a1Low"), low8(insertionTableValue(164, 1)));
  EXPECT_EQ(gs88::InsertionEffectProbe::reg(effect, 34), 100);
  EXPECT_EQ(gs88::InsertionEffectProbe::reg(effect, 35), 20);
}

// 11 05: the drive path on the left latch, the phaser path on the right
// input, panned by the two output mixes.
TEST(InsertionOdPhaser, ProgramFollowsTheRules) {
  const InsertionType& type = typeOf(0x11, 0x05);
  const struct {
    const char* name;
    int depth, resonance, pan2Left, pan2Right;
  } kCases[] = {
      {"still phaser, no feedback, panned apart", 0, 0, 0, 127},
      {"swept phaser with feedback, both in the middle", 90, 50, 64, 64},
      {"negative feedback, crossed pans", 127, -60, 100, -40},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    std::mt19937 rng(uint32_t(row.depth + 17));
    k.set("gainChain_1.gain", 70);
    k.set("gain_3.gain", 64);
    setDrivePath(k, rng, "gainChain_1", {"iir1_1", "iir1_2", "iir1_3", "iir1_4"}, "biquad_1");
    setAmplifier(k, rng, "iir1_5", "svf2_1", "biquad_2", "svf2_2", "fir_1");
    k.set("mix_1.gain", 12);
    k.set("mix_1.gain2", 28);
    k.set("gain_7.gain", 100);
    k.set("gain_8.gain", 110);
    k.set("lfo_1.gain2", row.depth);
    k.set("lfo_1.gain2Low", row.depth ? 77 : 0);
    k.set("lfo_1.rate", 60);
    k.set("lfo_1.rateLow", 200);
    k.set("lfo_1.offset", 20);
    k.set("lfo_1.offsetLow", 99);
    k.set("lfo_1.gain3", 50);
    k.set("mix_2.gain", row.resonance);
    k.set("mix_3.gain2", 90);
    k.set("mix_4.gain", 80);
    k.set("mix_4.gain2", row.pan2Left);
    k.set("mix_5.gain", 30);
    k.set("mix_5.gain2", row.pan2Right);
    DrivePathModel one = path1Model();
    PhaserSweepModel sweep{"lfo_1"};
    PhaserChainModel chain;
    int32_t integrator = 0;
    gs88::insertion_types::type_1105_OD_Phaser::Program program;
    InsertionDelayMemory memory;
    std::uniform_int_distribution<int32_t> noise(-2000000, 2000000);
    int32_t leftLatch = 0, rightLatch = 0, moving = 0, previous = 0;
    for (int i = 0; i < 3000; ++i) {
      const int32_t inLeft = noise(rng) & ~63, inRight = (i % 600 < 300 ? noise(rng) : 0) & ~63;
      const StereoWord out = program.processFrame(c, memory, StereoWord::pack(inLeft, inRight));
      const int32_t y1 = one.run(k, leftLatch);
      const int32_t x = sat(fl(wrapperIn(k, "Right", inRight), k("gain_4.gain"), 5));
      const int32_t n = sat(fl(x, k("mix_2.gain2"), 7) + fl(chain.y1[3], k("mix_2.gain"), 7));
      const int32_t d = sat(fl(n, k("dcBlocker_2.gain2"), 7) + fl(n, k.low("dcBlocker_2.gain2Low"), 15) +
                            fl(integrator, k("dcBlocker_2.gain"), 5));
      integrator = sat(fl(integrator, k("dcBlocker_2.unity"), 5) + fl(d, k("dcBlocker_2.k"), 7) +
                       fl(d, k.low("dcBlocker_2.kLow"), 15));
      const auto [m1, m2] = sweep.run(k);
      const int32_t f = chain.run(k, 1, sat(fl(d, k("gain_5.gain"), 5)), m1, m2);
      const int32_t z = sat(fl(sat(fl(f, k("gain_6.gain"), 5)), k("mix_3.gain2"), 5) + fl(x, k("mix_3.gain"), 5));
      const int32_t y2 = sat(fl(z, k("gain_8.gain"), 7));
      const int32_t expectRight = wrapperOut(k, "Right", rightLatch);
      rightLatch = sat(fl(y2, k("mix_5.gain2"), 7) + fl(y1, k("mix_5.gain"), 7));
      const int32_t expectLeft = wrapperOut(k, "Left", sat(fl(y2, k("mix_4.gain2"), 7) + fl(y1, k("mix_4.gain"), 7)));
      leftLatch = wrapperIn(k, "Left", inLeft);
      ASSERT_EQ(out, StereoWord::pack(expectLeft, expectRight)) << "frame " << i;
      moving += out.right() != previous && std::abs(out.right()) < 8000000;
      previous = out.right();
    }
    EXPECT_GT(moving, 1000) << "the comparison ran on a live, unsaturated signal";
  }
}

// The program rests only when both paths are silent: a sounding left input
// keeps the drive path busy while the phaser path decays, and the other way
// round.
TEST(InsertionOdPhaser, RestsOnlyWhenBothPathsAreSilent) {
  const InsertionType& type = typeOf(0x11, 0x05);
  InsertionCoefficients c = sc88pro_insertion::openedCells(type);
  const Cells k{type, c};
  k.set("gainChain_1.gain", 70);
  k.set("mix_2.gain", 40);
  k.set("mix_3.gain2", 90);
  k.set("lfo_1.rate", 30);
  const struct {
    const char* name;
    bool left, right;
  } kCases[] = {{"left sounding", true, false}, {"right sounding", false, true}};
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    gs88::insertion_types::type_1105_OD_Phaser::Program program;
    InsertionDelayMemory memory;
    std::mt19937 rng(5);
    std::uniform_int_distribution<int32_t> noise(-2000000, 2000000);
    for (int i = 0; i < 4000; ++i) {
      const int32_t l = row.left ? noise(rng) & ~63 : 0, r = row.right ? noise(rng) & ~63 : 0;
      program.processFrame(c, memory, StereoWord::pack(l, r));
      ASSERT_FALSE(program.atRest(memory, {})) << "frame " << i;
    }
    program.clearRestingState();
    EXPECT_TRUE(program.atRest(memory, {}));
    EXPECT_FALSE(program.atRest(memory, StereoWord::pack(row.left ? 64 : 0, row.right ? 64 : 0)));
  }
}

TEST(InsertionOdPhaser, ProceduresWriteThePlantedTables) {
  using sc88pro_rom::insertionTableValue;
  const InsertionType& type = typeOf(0x11, 0x05);
  gs88::InsertionEffect effect(image(), gs88::insertionTypes());
  effect.partAssigned = true;
  effect.requestType(0x11, 0x05);
  sc88pro_insertion::Driver driver(effect);
  ASSERT_TRUE(driver.settle());
  EXPECT_TRUE(effect.setParameter(1, 1));
  EXPECT_TRUE(effect.setParameter(9, 70));
  EXPECT_TRUE(effect.setParameter(18, 5));
  ASSERT_TRUE(driver.settle());
  const InsertionCoefficients& c = gs88::InsertionEffectProbe::coefficients(effect);
  auto cell = [&](std::string_view name) { return c.cell(cellIndex(type, name)); };
  const struct {
    const char* cell;
    int table, index;
  } kCells[] = {
      {"gainChain_1.gain5", 65, 1}, {"iir1_2.a1", 69, 1},       {"biquad_1.b0", 61, 1},   {"gainChain_1.gain", 58, 48},
      {"gain_3.gain", 57, 48},      {"gain_1.gain", -1, 32},    {"lfo_1.gain3", 181, 36}, {"mix_2.gain", 184, 70},
      {"mix_3.gain2", 217, 127},    {"mix_4.gain", 188, 0},     {"mix_5.gain", 189, 0},   {"mix_4.gain2", 188, 5},
      {"mix_5.gain2", 189, 5},      {"gain_7.gain", 217, 96},   {"gain_8.gain", 217, 127}, {"wrapper.levelLeft", 217, 127},
  };
  for (const auto& e : kCells)
    EXPECT_EQ(cell(e.cell), e.table < 0 ? e.index : low8(insertionTableValue(e.table, e.index))) << e.cell;
  const struct {
    const char* high;
    int table, index;
  } kPairs[] = {{"lfo_1.offset", 182, 36}, {"lfo_1.rate", 183, 16}, {"lfo_1.gain2", 180, 64}, {"iir1_5.a1", 172, 1}};
  for (const auto& e : kPairs) {
    EXPECT_EQ(cell(e.high), high8(insertionTableValue(e.table, e.index))) << e.high;
    EXPECT_EQ(cell(std::string(e.high) + "Low"), low8(insertionTableValue(e.table, e.index))) << e.high;
  }
}

// The rotary from the rules, over its own delay memory.
struct RotaryModel {
  explicit RotaryModel(const InsertionType& t) : type(t) {}
  const InsertionType& type;
  DelayModel memory;
  int32_t integrator = 0, x1 = 0, x2 = 0, y1 = 0, y2 = 0, low = 0;
  int32_t trebleSpeed = 0, treblePhase = 0, bassSpeed = 0, bassPhase = 0;
  ShelfModel left{}, right{};
  int32_t pendingRight = 0, heldLeft = 0;

  static int64_t pair7(const Cells& k, const std::string& high) { return k(high) * 32768 + k.low(high + "Low") * 128; }
  static int32_t glide(const Cells& k, const std::string& lfo, int32_t& speed, int32_t& phase) {
    const int32_t g = sat(pair7(k, lfo + ".offset") + fl(speed, k(lfo + ".gain"), 7) + pair7(k, lfo + ".offset2"));
    const int64_t a = std::min<int64_t>(fl(g, k(lfo + ".gain2"), 7) + fl(g, k.low(lfo + ".gain2Low"), 15), 8388607);
    speed = sat(fl(sat(a), k(lfo + ".k"), 7) + fl(speed, k(lfo + ".unity"), 5));
    phase = wrapModel(fl(phase, k(lfo + ".gain3"), 5) + (speed >> 9));
    return phase;
  }
  int32_t tap(const Cells& k, const std::string& t, int32_t m) const {
    const int64_t d = fl(m, k(t + ".gain"), 7) + fl(m, k.low(t + ".gainLow"), 15) + (k(t + ".offset") + k(t + ".offset2")) * 131072;
    return memory.interpolated(d, positionOf(type, t + ".secondTapBase"), positionOf(type, t + ".secondTapBase2"),
                               k(t + ".gain2"));
  }
  static int32_t squared(int32_t phase, int64_t gain) {
    const int32_t t = rectModel(phase, gain);
    return sat(std::min<int64_t>(sp(t, t), 8388607));
  }
  int32_t horn(const Cells& k, const std::string& t, const std::string& mix, const std::string& reflection, int32_t phase,
               int32_t m, const char* phaseGain, const char* phaseOffset, const char* gain, const char* offset) const {
    const int64_t r = fl(tap(k, t, m), k(mix + ".gain"), 7) + fl(memory.sample(positionOf(type, reflection)), k(mix + ".gain2"), 7);
    const int32_t shifted = wrapModel(fl(phase, k(std::string("lfo_1.") + phaseGain), 5) + k(std::string("lfo_1.") + phaseOffset) * 131072);
    const int64_t e = rectModel(shifted, k(std::string("lfo_1.") + gain)) + k(std::string("lfo_1.") + offset) * 131072;
    return sat(std::min<int64_t>(sp(sat(r), sat(e)), 8388607));
  }
  static int32_t outputMix(const Cells& k, const std::string& mix, int32_t h1, int32_t h2, int32_t f3, int32_t f4, int32_t b) {
    return sat(fl(h1, k(mix + ".gain"), 5) + fl(f3, k(mix + ".gain3"), 7) + fl(f4, k(mix + ".gain4"), 7) +
               fl(b, k(mix + ".gain5"), 5) + fl(h2, k(mix + ".gain2"), 5));
  }
  auto wide(const Cells& k, const std::string& n, int64_t x, int shift) const {
    return fl(x, k(n), shift) + fl(x, k.low(n + "Low"), shift + 8);
  }

  StereoWord frame(const Cells& k, int32_t inRight, int32_t inLeft) {
    const int32_t m = sat(fl(inRight, k("mix_1.gain2"), 7) + fl(heldLeft, k("mix_1.gain"), 7));
    const int32_t g = sat(fl(m, k("gain_1.gain"), 7));
    const int32_t d = sat(fl(g, k("dcBlocker_1.gain2"), 7) + fl(g, k.low("dcBlocker_1.gain2Low"), 15) +
                          fl(integrator, k("dcBlocker_1.gain"), 5));
    integrator = sat(fl(integrator, k("dcBlocker_1.unity"), 5) + fl(d, k("dcBlocker_1.k"), 7) + fl(d, k.low("dcBlocker_1.kLow"), 15));
    const int32_t x = sat(fl(d, k("gain_2.gain"), 7));
    const int32_t h = sat(wide(k, "biquad_1.b0", x, 7) + wide(k, "biquad_1.b1", x1, 5) + wide(k, "biquad_1.b2", x2, 7) +
                          wide(k, "biquad_1.a1", y1, 5) + wide(k, "biquad_1.a2", y2, 7));
    memory.store(positionOf(type, "delayWrite_1.writePosition"), sat(fl(h, k("delayWrite_1.gain"), 7)));
    low = sat(wide(k, "iir1_1.b0", x, 7) + wide(k, "iir1_1.b1", x1, 7) + wide(k, "iir1_1.a1", low, 7));
    memory.store(positionOf(type, "delayWrite_2.writePosition"), sat(fl(low, k("delayWrite_2.gain"), 7)));
    const int32_t i = glide(k, "lfo_1", trebleSpeed, treblePhase);
    const int32_t h1 = horn(k, "interpTap_1", "mix_2", "delayTap_1.tapPosition", i, squared(i, k("lfo_1.gain4")), "gain5",
                            "offset3", "gain6", "offset4");
    const int32_t i2 = wrapModel(fl(i, k("lfo_1.gain7"), 5) + k("lfo_1.offset5") * 131072);
    const int32_t h2 = horn(k, "interpTap_2", "mix_3", "delayTap_2.tapPosition", i, squared(i2, k("lfo_1.gain8")), "gain9",
                            "offset6", "gain10", "offset7");
    const int32_t z = glide(k, "lfo_2", bassSpeed, bassPhase);
    const int32_t bass = tap(k, "interpTap_3", rectModel(z, k("lfo_2.gain4")));
    const int32_t f3 = sat(fl(memory.sample(positionOf(type, "delayTap_3.tapPosition")), k("gain_3.gain"), 5));
    const int32_t f4 = sat(fl(memory.sample(positionOf(type, "delayTap_4.tapPosition")), k("gain_4.gain"), 5));
    const int32_t outRight = wrapperOut(k, "Right", pendingRight);
    pendingRight = sat(fl(right.run(k, "shelfPair_2", outputMix(k, "mix_5", h1, h2, f3, f4, bass)), k("gain_6.gain"), 5));
    const int32_t outLeft =
        wrapperOut(k, "Left", sat(fl(left.run(k, "shelfPair_1", outputMix(k, "mix_4", h1, h2, f3, f4, bass)), k("gain_5.gain"), 5)));
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = h;
    heldLeft = inLeft;
    ++memory.frame;
    return StereoWord::pack(outLeft, outRight);
  }
};

TEST(InsertionRotary, ProgramFollowsTheRules) {
  const InsertionType& type = typeOf(0x01, 0x22);
  const struct {
    const char* name;
    int trebleRate, bassRate, acceleration, depth;
  } kCases[] = {
      {"slow rotors, shallow amplitude", 17, 6, 120, 20},
      {"fast rotors, deep amplitude", 120, 113, 127, 100},
      {"rotors accelerating from rest", 90, 70, 3, 60},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    std::mt19937 rng(uint32_t(row.trebleRate));
    for (const char* lfo : {"lfo_1", "lfo_2"}) {
      const int rate = std::string_view(lfo) == "lfo_1" ? row.trebleRate : row.bassRate;
      const std::string l(lfo);
      k.set(l + ".offset", rate / 2);
      k.set(l + ".offsetLow", 77);
      k.set(l + ".offset2", rate / 2);
      k.set(l + ".offset2Low", 77);
      k.set(l + ".gain2", row.acceleration);
      k.set(l + ".gain2Low", 200);
    }
    k.set("lfo_1.gain6", row.depth);
    k.set("lfo_1.gain10", row.depth);
    k.set("lfo_1.offset4", 64 - row.depth / 2);
    k.set("lfo_1.offset7", 64 - row.depth / 2);
    k.set("delayWrite_1.gain", 100);
    k.set("delayWrite_2.gain", 127);
    setShelf(k, "shelfPair_1", rng, false);
    setShelf(k, "shelfPair_2", rng, false);
    k.set("gain_5.gain", 32);
    k.set("gain_6.gain", 30);
    RotaryModel model(type);
    gs88::insertion_types::type_0122_Rotary::Program program;
    InsertionDelayMemory memory;
    std::uniform_int_distribution<int32_t> noise(-3000000, 3000000);
    int32_t moving = 0, previous = 0;
    for (int i = 0; i < 12000; ++i) {
      const int32_t inLeft = (i % 5000 < 3000 ? noise(rng) : 0) & ~63, inRight = noise(rng) / 2 & ~63;
      const StereoWord out = program.processFrame(c, memory, StereoWord::pack(inLeft, inRight));
      ++memory.frameCounter;
      const StereoWord expected = model.frame(k, wrapperIn(k, "Right", inRight), wrapperIn(k, "Left", inLeft));
      ASSERT_EQ(out, expected) << "frame " << i;
      moving += out.left() != previous && std::abs(out.left()) < 8000000;
      previous = out.left();
    }
    EXPECT_GT(moving, 6000) << "the comparison ran on a live, unsaturated signal";
    EXPECT_TRUE(std::equal(model.memory.words.begin(), model.memory.words.end(), memory.words.get()));
  }
}

// The speed glide: F moves toward the rate by (target - F) * c / 8 a frame,
// c the acceleration; 32767, the init value, arrives almost at once.
TEST(InsertionRotary, TheSpeedGlidesAtTheAcceleration) {
  const InsertionType& type = typeOf(0x01, 0x22);
  const struct {
    int acceleration;
    int atLeast, atMost;  // frames to come within 1% of the target
  } kCases[] = {{32767, 30, 45}, {0x0800, 500, 700}, {0x0100, 4000, 5000}};
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.acceleration);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    k.set("lfo_1.offset", 30);
    k.set("lfo_1.offset2", 30);
    k.set("lfo_1.gain2", row.acceleration >> 8);
    k.set("lfo_1.gain2Low", row.acceleration & 255);
    gs88::insertion_types::type_0122_Rotary::Program program;
    InsertionDelayMemory memory;
    const int32_t target = 2 * 30 * 32768;  // both pairs, the sum of the two table halves
    int frames = 0;
    while (frames < 100000 && std::abs(program.stateWords()[gs88::insertion_types::type_0122_Rotary::Program::trebleSpeed] - target) > target / 100) {
      program.processFrameAtRest(c, memory);
      ++frames;
    }
    EXPECT_GE(frames, row.atLeast);
    EXPECT_LE(frames, row.atMost);
  }
}

// On the synthetic ROM: the rates follow the speed switch in R22; a rate of
// the speed not in use writes nothing until the switch; a type change
// leaves R22 at 0 (slow).
TEST(InsertionRotary, TheSpeedSwitchPicksTheRates) {
  using sc88pro_rom::insertionTableValue;
  const InsertionType& type = typeOf(0x01, 0x22);
  gs88::InsertionEffect effect(image(), gs88::insertionTypes());
  effect.partAssigned = true;
  effect.requestType(0x01, 0x22);
  sc88pro_insertion::Driver driver(effect);
  ASSERT_TRUE(driver.settle());
  const InsertionCoefficients& c = gs88::InsertionEffectProbe::coefficients(effect);
  auto cell = [&](std::string_view name) { return c.cell(cellIndex(type, name)); };
  auto expectRates = [&](int bass, int treble) {
    for (const char* pair : {"lfo_2.offset", "lfo_2.offset2"}) {
      EXPECT_EQ(cell(pair), high8(insertionTableValue(183, bass))) << pair;
      EXPECT_EQ(cell(std::string(pair) + "Low"), low8(insertionTableValue(183, bass))) << pair;
    }
    for (const char* pair : {"lfo_1.offset", "lfo_1.offset2"}) {
      EXPECT_EQ(cell(pair), high8(insertionTableValue(183, treble))) << pair;
      EXPECT_EQ(cell(std::string(pair) + "Low"), low8(insertionTableValue(183, treble))) << pair;
    }
  };
  {
    SCOPED_TRACE("after the load: slow");
    EXPECT_EQ(gs88::InsertionEffectProbe::reg(effect, 22), 0);
    expectRates(6, 17);
    // The deferred accelerations ran after the init's 32767.
    EXPECT_EQ(cell("lfo_2.gain2"), high8(insertionTableValue(103, 24)));
    EXPECT_EQ(cell("lfo_1.gain2Low"), low8(insertionTableValue(103, 88)));
  }
  EXPECT_TRUE(effect.setParameter(2, 50));
  EXPECT_TRUE(effect.setParameter(6, 60));
  ASSERT_TRUE(driver.settle());
  {
    SCOPED_TRACE("a fast rate while slow writes nothing");
    expectRates(6, 17);
  }
  EXPECT_TRUE(effect.setParameter(11, 100));
  ASSERT_TRUE(driver.settle());
  {
    SCOPED_TRACE("switched to fast");
    EXPECT_EQ(gs88::InsertionEffectProbe::reg(effect, 22), 100);
    expectRates(50, 60);
  }
  EXPECT_TRUE(effect.setParameter(1, 9));
  ASSERT_TRUE(driver.settle());
  {
    SCOPED_TRACE("a slow rate while fast writes nothing");
    expectRates(50, 60);
  }
  EXPECT_TRUE(effect.setParameter(11, 10));
  ASSERT_TRUE(driver.settle());
  {
    SCOPED_TRACE("back to slow");
    expectRates(9, 17);
  }
  EXPECT_TRUE(effect.setParameter(11, 127));
  ASSERT_TRUE(driver.settle());
  effect.requestType(0x01, 0x21);
  ASSERT_TRUE(driver.settle());
  effect.requestType(0x01, 0x22);
  ASSERT_TRUE(driver.settle());
  {
    SCOPED_TRACE("a type change leaves the switch slow");
    EXPECT_EQ(gs88::InsertionEffectProbe::reg(effect, 22), 0);
    expectRates(6, 17);
  }
  // The other procedures.
  EXPECT_EQ(cell("delayWrite_2.gain"), low8(insertionTableValue(217, 127)));
  EXPECT_EQ(cell("delayWrite_1.gain"), low8(insertionTableValue(217, 64)));
  EXPECT_EQ(cell("lfo_1.gain10"), low8(insertionTableValue(217, 96)));
  EXPECT_EQ(cell("lfo_1.offset7"), low8(insertionTableValue(187, 96)));
  EXPECT_EQ(cell("shelfPair_2.b0"), high8(insertionTableValue(198, 64)));
  EXPECT_EQ(cell("shelfPair_1.a12Low"), low8(insertionTableValue(196, 64)));
  EXPECT_EQ(cell("gain_5.gain"), 32);
  EXPECT_EQ(cell("wrapper.levelRight"), low8(insertionTableValue(217, 127)));
}

// The modulated delay lines from the rules, over their own delay memory:
// program A (01 23, 01 42) with its input filters and swept taps, program B
// (01 24) with the stepped, smoothed delay.
struct ModulatedDelayModel {
  explicit ModulatedDelayModel(const InsertionType& t) : type(t) {}
  const InsertionType& type;
  DelayModel memory;
  int32_t integratorL = 0, integratorR = 0, filterInL = 0, filterInR = 0, filterOutL = 0, filterOutR = 0;
  int32_t phase = 0, wetL = 0, wetR = 0, heldLeft = 0, ramp = 0, held = 0, smoothL = 0, smoothR = 0;
  ShelfModel left{}, right{};

  static int32_t dc(const Cells& k, const std::string& d, int32_t x, int32_t& s) {
    const int32_t y = sat(fl(x, k(d + ".gain2"), 7) + fl(x, k.low(d + ".gain2Low"), 15) + fl(s, k(d + ".gain"), 5));
    s = sat(fl(s, k(d + ".unity"), 5) + fl(y, k(d + ".k"), 7) + fl(y, k.low(d + ".kLow"), 15));
    return y;
  }
  int32_t tap(const Cells& k, const std::string& t, int32_t m) const {
    const int64_t d = (k(t + ".offset") + k(t + ".offset2")) * 131072 + (k.low(t + ".offsetLow") + k.low(t + ".offset2Low")) * 512 +
                      fl(m, k(t + ".gain"), 7) + fl(m, k.low(t + ".gainLow"), 15);
    return memory.interpolated(d, positionOf(type, t + ".secondTapBase"), positionOf(type, t + ".secondTapBase2"),
                               k(t + ".gain2"));
  }
  static int32_t shaped(const Cells& k, int32_t p, const char* rect, const char* square, const char* linear) {
    const int32_t t = rectModel(p, k(std::string("lfo_1.") + rect));
    return sat(fl(std::min<int64_t>(sp(t, t), 8388607), k(std::string("lfo_1.") + square), 5) +
               fl(t, k(std::string("lfo_1.") + linear), 5));
  }
  StereoWord outputs(const Cells& k, int32_t inRight) {
    const int32_t oL = sat(fl(heldLeft, k("mix_3.gain"), 7) + fl(wetL, k("mix_3.gain2"), 7));
    const int32_t outLeft = wrapperOut(k, "Left", left.run(k, "shelfPair_1", oL));
    const int32_t outRight = wrapperOut(k, "Right", right.w1);
    right.run(k, "shelfPair_2", sat(fl(inRight, k("mix_4.gain"), 7) + fl(wetR, k("mix_4.gain2"), 7)));
    return StereoWord::pack(outLeft, outRight);
  }

  StereoWord frameA(const Cells& k, int32_t inRight, int32_t inLeft) {
    const int32_t yL = dc(k, "dcBlocker_1", sat(fl(heldLeft, k("mix_1.gain2"), 7) + fl(wetL, k("mix_1.gain"), 7)), integratorL);
    const int32_t gL = sat(fl(filterInL, k("iir1_1.b1"), 7) + fl(filterOutL, k("iir1_1.a1"), 7) + fl(yL, k("iir1_1.b0"), 7));
    filterInL = yL;
    filterOutL = gL;
    memory.store(positionOf(type, "delayWrite_1.writePosition"), sat(fl(gL, k("delayWrite_1.gain"), 7)));
    const int32_t yR = dc(k, "dcBlocker_2", sat(fl(inRight, k("mix_2.gain2"), 7) + fl(wetR, k("mix_2.gain"), 7)), integratorR);
    const int32_t gR = sat(fl(filterInR, k("iir1_2.b1"), 7) + fl(filterOutR, k("iir1_2.a1"), 7) + fl(yR, k("iir1_2.b0"), 7));
    filterInR = yR;
    filterOutR = gR;
    memory.store(positionOf(type, "delayWrite_2.writePosition"), sat(fl(gR, k("delayWrite_2.gain"), 7)));
    phase = wrapModel(fl(phase, k("lfo_1.unity"), 5) + k("lfo_1.rate") * 128 + (k.low("lfo_1.rateLow") >> 1));
    wetL = sat(fl(tap(k, "interpTap_1", shaped(k, phase, "gain", "gain3", "gain2")), k("gain_1.gain"), 5));
    const int32_t p2 = wrapModel(fl(phase, k("lfo_1.gain4"), 5) + k("lfo_1.offset") * 131072 + k.low("lfo_1.offsetLow") * 512);
    wetR = sat(fl(tap(k, "interpTap_2", shaped(k, p2, "gain5", "gain7", "gain6")), k("gain_2.gain"), 5));
    const StereoWord out = outputs(k, inRight);
    heldLeft = inLeft;
    ++memory.frame;
    return out;
  }

  // The control path of B alone: phase, ramp, held phase, both smoothers.
  std::pair<int32_t, int32_t> controlB(const Cells& k) {
    phase = wrapModel(fl(phase, k("lfo_1.unity"), 5) + k("lfo_1.rate") * 128 + (k.low("lfo_1.rateLow") >> 1));
    const int32_t r = wrapModel(fl(ramp, k("envelope_1.gain"), 5) + k("envelope_1.offset") * 128 + (k.low("envelope_1.offsetLow") >> 1));
    if (k("envelope_1.gain2") * r < 0) {
      ramp = r;
      held = sat(fl(held, k("envelope_2.gain"), 5));
    } else {
      ramp = sat(k("const_1.value") * 131072);
      held = sat(fl(phase, k("lfo_1.gain"), 5));
    }
    auto smooth = [&](const std::string& n, int32_t x, const char* rect, int32_t& y) {
      const int32_t p = rectModel(x, k(n + "." + rect));
      y = sat(fl(y, k(n + ".a1"), 7) + fl(y, k.low(n + ".a1Low"), 15) + fl(p, k.low(n + ".b0Low"), 15) + fl(p, k(n + ".b0"), 7));
      return y;
    };
    const int32_t s1 = smooth("control_1", held, "gain", smoothL);
    const int32_t p2 = wrapModel(fl(held, k("control_2.gain"), 5) + k("control_2.offset") * 131072 + k.low("control_2.offsetLow") * 512);
    const int32_t s2 = smooth("control_2", p2, "gain2", smoothR);
    return {s1, s2};
  }

  StereoWord frameB(const Cells& k, int32_t inRight, int32_t inLeft) {
    const int32_t e = dc(k, "dcBlocker_1", sat(fl(heldLeft, k("mix_1.gain2"), 7) + fl(wetL, k("mix_1.gain"), 7)), integratorL);
    memory.store(positionOf(type, "delayWrite_1.writePosition"), sat(fl(e, k("delayWrite_1.gain"), 5)));
    const int32_t E = dc(k, "dcBlocker_2", sat(fl(inRight, k("mix_2.gain2"), 7) + fl(wetR, k("mix_2.gain"), 7)), integratorR);
    memory.store(positionOf(type, "delayWrite_2.writePosition"), sat(fl(E, k("delayWrite_2.gain"), 5)));
    const auto [s1, s2] = controlB(k);
    wetL = sat(fl(tap(k, "interpTap_1", sat(std::min<int64_t>(sp(s1, s1), 8388607))), k("gain_1.gain"), 5));
    wetR = sat(fl(tap(k, "interpTap_2", sat(sp(s2, s2))), k("gain_2.gain"), 5));
    const StereoWord out = outputs(k, inRight);
    heldLeft = inLeft;
    ++memory.frame;
    return out;
  }
};

void setModulatedDelay(const Cells& k, std::mt19937& rng, bool filters) {
  std::uniform_int_distribution<int> byte(-128, 127), small(-20, 20);
  if (filters) {
    for (const char* f : {"iir1_1", "iir1_2"}) {
      k.set(std::string(f) + ".b0", 70 + small(rng));
      k.set(std::string(f) + ".b1", small(rng));
      k.set(std::string(f) + ".a1", 50 + small(rng));
    }
  }
  // Pre-delay (the right pairs 16384 further), depth, rate, phase.
  k.set("interpTap_1.offset", 1);
  k.set("interpTap_1.offsetLow", byte(rng));
  k.set("interpTap_1.offset2", 0);
  k.set("interpTap_1.offset2Low", byte(rng));
  k.set("interpTap_2.offset", 65);
  k.set("interpTap_2.offsetLow", byte(rng));
  k.set("interpTap_2.offset2", 64);
  k.set("interpTap_2.offset2Low", byte(rng));
  k.set("interpTap_1.gain", 9);
  k.set("interpTap_1.gainLow", byte(rng));
  k.set("interpTap_2.gain", 9);
  k.set("interpTap_2.gainLow", byte(rng));
  k.set("lfo_1.rate", 40);
  k.set("lfo_1.rateLow", byte(rng));
  k.set("mix_3.gain", 40);
  k.set("mix_3.gain2", 90);
  k.set("mix_4.gain", -70);
  k.set("mix_4.gain2", 80);
  setShelf(k, "shelfPair_1", rng, false);
  setShelf(k, "shelfPair_2", rng, false);
}

TEST(InsertionModulatedDelay, ProgramAFollowsTheRulesInBothTypes) {
  const struct {
    const char* name;
    uint8_t lsb;
    int feedback, phaseOffset;
    bool filters;
  } kCases[] = {
      {"flanger with feedback and filters", 0x23, 100, 90, true},
      {"flanger with negative feedback, open filters", 0x23, -110, 10, false},
      {"chorus: the plain triangle, no feedback", 0x42, 0, 64, true},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    const InsertionType& type = typeOf(0x01, row.lsb);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    std::mt19937 rng(row.lsb + uint32_t(row.feedback + 200));
    setModulatedDelay(k, rng, row.filters);
    if (row.feedback != 0) {
      k.set("mix_1.gain", row.feedback);
      k.set("mix_2.gain", row.feedback);
    }
    k.set("lfo_1.offset", row.phaseOffset);
    k.set("lfo_1.offsetLow", 33);
    ModulatedDelayModel model(type);
    gs88::InsertionProgramStorage storage;
    gs88::InsertionProgramPointer program = type.createProgram(storage);
    InsertionDelayMemory memory;
    std::uniform_int_distribution<int32_t> noise(-2000000, 2000000);
    int32_t moving = 0, previous = 0;
    for (int i = 0; i < 8000; ++i) {
      const int32_t inLeft = (i % 3000 < 2000 ? noise(rng) : 0) & ~63, inRight = noise(rng) / 2 & ~63;
      const StereoWord out = program->processFrame(c, memory, StereoWord::pack(inLeft, inRight));
      ++memory.frameCounter;
      ASSERT_EQ(out, model.frameA(k, wrapperIn(k, "Right", inRight), wrapperIn(k, "Left", inLeft))) << "frame " << i;
      moving += out.right() != previous && std::abs(out.right()) < 8000000;
      previous = out.right();
    }
    EXPECT_GT(moving, 4000) << "the comparison ran on a live, unsaturated signal";
    EXPECT_TRUE(std::equal(model.memory.words.begin(), model.memory.words.end(), memory.words.get()));
    EXPECT_TRUE(dynamic_cast<gs88::insertion_types::type_0123_StereoFlanger::Program*>(program.get()) != nullptr);
  }
}

TEST(InsertionModulatedDelay, ProgramBFollowsTheRules) {
  const InsertionType& type = typeOf(0x01, 0x24);
  const struct {
    const char* name;
    int stepRate, stepRateLow, feedback;
  } kCases[] = {
      {"slow steps with feedback", 2, 40, 90},
      {"fast steps, negative feedback", 40, 200, -100},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    std::mt19937 rng(uint32_t(row.stepRate));
    setModulatedDelay(k, rng, false);
    k.set("envelope_1.offset", row.stepRate);
    k.set("envelope_1.offsetLow", row.stepRateLow);
    k.set("control_2.offset", 20);
    k.set("control_2.offsetLow", 77);
    k.set("mix_1.gain", row.feedback);
    k.set("mix_2.gain", row.feedback);
    ModulatedDelayModel model(type);
    gs88::insertion_types::type_0124_Step_Flanger::Program program;
    InsertionDelayMemory memory;
    std::uniform_int_distribution<int32_t> noise(-2000000, 2000000);
    int32_t moving = 0, previous = 0;
    for (int i = 0; i < 8000; ++i) {
      const int32_t inLeft = (i % 3000 < 2000 ? noise(rng) : 0) & ~63, inRight = noise(rng) / 2 & ~63;
      const StereoWord out = program.processFrame(c, memory, StereoWord::pack(inLeft, inRight));
      ++memory.frameCounter;
      ASSERT_EQ(out, model.frameB(k, wrapperIn(k, "Right", inRight), wrapperIn(k, "Left", inLeft))) << "frame " << i;
      moving += out.left() != previous && std::abs(out.left()) < 8000000;
      previous = out.left();
    }
    EXPECT_GT(moving, 4000) << "the comparison ran on a live, unsaturated signal";
    // At rest the control path runs on alone.
    program.clearRestingState();
    memory.wipe();
    ASSERT_TRUE(program.atRest(memory, {}));
    for (int i = 0; i < 3000; ++i) {
      ASSERT_EQ(program.processFrameAtRest(c, memory), StereoWord::pack(128, 128));
      const auto [s1, s2] = model.controlB(k);
      namespace step = gs88::insertion_types::type_0124_Step_Flanger;
      ASSERT_EQ(program.stateWords()[step::Program::smoothLeft], s1) << "frame " << i;
      ASSERT_EQ(program.stateWords()[step::Program::smoothRight], s2) << "frame " << i;
      ASSERT_EQ(program.stateWords()[step::Program::held], model.held) << "frame " << i;
    }
  }
}

// 01 24's held phase changes only on the frame the ramp restarts.
TEST(InsertionModulatedDelay, TheHeldPhaseMovesOnlyAtSteps) {
  namespace step = gs88::insertion_types::type_0124_Step_Flanger;
  const InsertionType& type = typeOf(0x01, 0x24);
  InsertionCoefficients c = sc88pro_insertion::openedCells(type);
  const Cells k{type, c};
  k.set("lfo_1.rate", 3);
  k.set("envelope_1.offset", 8);  // a step every 8388608 / 1024 = 8192 frames
  step::Program program;
  InsertionDelayMemory memory;
  int steps = 0;
  int32_t lastHeld = program.stateWords()[step::Program::held];
  for (int i = 0; i < 40000; ++i) {
    program.processFrameAtRest(c, memory);
    const bool restarted = program.stateWords()[step::Program::ramp] == -8388608;
    const int32_t held = program.stateWords()[step::Program::held];
    if (held != lastHeld) {
      ASSERT_TRUE(restarted) << "frame " << i;
      ++steps;
    }
    lastHeld = held;
  }
  EXPECT_GE(steps, 4);
  EXPECT_LE(steps, 5);
}

// On the synthetic ROM: the right tap lies 16384 frames further for every
// pre-delay (table 212 plus 16384, kept to 16 bits), in all three types.
TEST(InsertionModulatedDelay, TheRightTapSitsOnTheRightLine) {
  using sc88pro_rom::insertionTableValue;
  const struct {
    uint8_t lsb;
    int parameter;
  } kTypes[] = {{0x23, 3}, {0x42, 3}, {0x24, 1}};
  for (const auto& t : kTypes) {
    SCOPED_TRACE(t.lsb);
    const InsertionType& type = typeOf(0x01, t.lsb);
    gs88::InsertionEffect effect(image(), gs88::insertionTypes());
    effect.partAssigned = true;
    effect.requestType(0x01, t.lsb);
    sc88pro_insertion::Driver driver(effect);
    ASSERT_TRUE(driver.settle());
    const InsertionCoefficients& c = gs88::InsertionEffectProbe::coefficients(effect);
    auto pair = [&](const std::string& high) {
      return int(uint8_t(c.cell(cellIndex(type, high)))) << 8 | uint8_t(c.cell(cellIndex(type, high + "Low")));
    };
    for (const int value : {0, 5, 64, 127}) {
      SCOPED_TRACE(value);
      EXPECT_TRUE(effect.setParameter(t.parameter, uint8_t(value)));
      ASSERT_TRUE(driver.settle());
      const int left = int(insertionTableValue(212, value));
      EXPECT_EQ(pair("interpTap_1.offset"), left);
      EXPECT_EQ(pair("interpTap_1.offset2"), left);
      EXPECT_EQ(pair("interpTap_2.offset"), (left + 16384) & 0xFFFF);
      EXPECT_EQ(pair("interpTap_2.offset2"), (left + 16384) & 0xFFFF);
      EXPECT_EQ(c.cell(cellIndex(type, "gain_1.gain")), 32) << "the wet gains come back";
      EXPECT_EQ(c.cell(cellIndex(type, "gain_2.gain")), 32);
    }
  }
}

// The filter type of 01 23 and 01 42: selectors 0-2 name the filters; 3-5
// (out of the parameter's range, reached through the register) name the
// empty procedure, which changes no filter but still walks the gains down
// and back up.
TEST(InsertionModulatedDelay, FilterSelectorsBeyondTheRangeStillWalkTheGains) {
  using sc88pro_rom::insertionTableValue;
  for (const uint8_t lsb : {0x23, 0x42}) {
    SCOPED_TRACE(lsb);
    const InsertionType& type = typeOf(0x01, lsb);
    gs88::InsertionEffect effect(image(), gs88::insertionTypes());
    effect.partAssigned = true;
    effect.requestType(0x01, lsb);
    sc88pro_insertion::Driver driver(effect);
    ASSERT_TRUE(driver.settle());
    const InsertionCoefficients& c = gs88::InsertionEffectProbe::coefficients(effect);
    auto cell = [&](std::string_view name) { return c.cell(cellIndex(type, name)); };
    {
      SCOPED_TRACE("defaults: no filter");
      EXPECT_EQ(cell("iir1_1.b0"), 127);
      EXPECT_EQ(cell("iir1_2.a1"), 0);
    }
    EXPECT_TRUE(effect.setParameter(2, 40));
    EXPECT_TRUE(effect.setParameter(1, 2));
    ASSERT_TRUE(driver.settle());
    for (const char* f : {"iir1_1", "iir1_2"}) {
      EXPECT_EQ(cell(std::string(f) + ".b0"), low8(insertionTableValue(209, 40))) << f;
      EXPECT_EQ(cell(std::string(f) + ".b1"), low8(insertionTableValue(211, 40))) << f;
      EXPECT_EQ(cell(std::string(f) + ".a1"), low8(insertionTableValue(207, 40))) << f;
    }
    const int8_t b0 = cell("iir1_1.b0");
    for (const int selector : {3, 4, 5}) {
      SCOPED_TRACE(selector);
      gs88::InsertionEffectProbe::reg(effect, 0) = selector;
      gs88::InsertionEffectProbe::callProcedure(effect, 0);
      bool down = false;
      while (gs88::InsertionEffectProbe::advanceOneWrite(effect)) down = down || cell("gain_1.gain") == 0;
      EXPECT_TRUE(down);
      EXPECT_EQ(cell("gain_1.gain"), 32);
      EXPECT_EQ(cell("delayWrite_2.gain"), 127);
      EXPECT_EQ(cell("iir1_1.b0"), b0);
    }
  }
}

TEST(InsertionModulatedDelay, ProceduresWriteThePlantedTables) {
  using sc88pro_rom::insertionTableValue;
  const struct {
    uint8_t lsb;
    int rate, depth, depthParameter, phase, phaseParameter, level;
  } kTypes[] = {{0x23, 11, 24, 5, 90, 7, 104}, {0x42, 8, 111, 5, 90, 7, 104}, {0x24, 5, 95, 3, 90, 5, 96}};
  for (const auto& t : kTypes) {
    SCOPED_TRACE(t.lsb);
    const InsertionType& type = typeOf(0x01, t.lsb);
    gs88::InsertionEffect effect(image(), gs88::insertionTypes());
    effect.partAssigned = true;
    effect.requestType(0x01, t.lsb);
    sc88pro_insertion::Driver driver(effect);
    ASSERT_TRUE(driver.settle());
    const InsertionCoefficients& c = gs88::InsertionEffectProbe::coefficients(effect);
    auto cell = [&](std::string_view name) { return c.cell(cellIndex(type, name)); };
    auto expectPair = [&](const std::string& high, int64_t v) {
      EXPECT_EQ(cell(high), high8(v)) << high;
      EXPECT_EQ(cell(high + "Low"), low8(v)) << high;
    };
    expectPair("lfo_1.rate", insertionTableValue(183, t.rate));
    expectPair("interpTap_1.gain", insertionTableValue(180, t.depth) >> 4);
    expectPair("interpTap_2.gain", insertionTableValue(180, t.depth) >> 4);
    expectPair(t.lsb == 0x24 ? "control_2.offset" : "lfo_1.offset", insertionTableValue(213, t.phase));
    EXPECT_EQ(cell("mix_3.gain2"), low8(insertionTableValue(216, 64)));
    EXPECT_EQ(cell("mix_4.gain"), low8(insertionTableValue(215, 64)));
    expectPair("shelfPair_2.a1", insertionTableValue(194, 64));
    expectPair("shelfPair_1.b12", insertionTableValue(204, 64));
    EXPECT_EQ(cell("wrapper.levelLeft"), low8(insertionTableValue(217, t.level)));
    if (t.lsb == 0x42) {
      EXPECT_EQ(cell("mix_1.gain"), 0) << "no feedback";
    } else {
      EXPECT_EQ(cell("mix_2.gain"), low8(insertionTableValue(214, t.lsb == 0x23 ? 104 : 79)));
    }
    if (t.lsb == 0x24) expectPair("envelope_1.offset", insertionTableValue(183, 54));
    EXPECT_TRUE(effect.setParameter(t.depthParameter, 7));
    EXPECT_TRUE(effect.setParameter(t.phaseParameter, 3));
    ASSERT_TRUE(driver.settle());
    expectPair("interpTap_1.gain", insertionTableValue(180, 7) >> 4);
    expectPair(t.lsb == 0x24 ? "control_2.offset" : "lfo_1.offset", insertionTableValue(213, 3));
  }
}

// Loud and full-scale input through the whole engine: nothing leaves the
// 24-bit range and sanitizer builds stay clean.
TEST(InsertionDriveTypes, SurviveNoiseAndFullScale) {
  const struct {
    uint8_t msb, lsb;
  } kTypes[] = {{0x01, 0x10}, {0x01, 0x11}, {0x01, 0x21}, {0x11, 0x03}, {0x11, 0x05}, {0x01, 0x22},
                 {0x01, 0x23}, {0x01, 0x42}, {0x01, 0x24}};
  for (const auto& t : kTypes) {
    SCOPED_TRACE(t.lsb);
    gs88::InsertionEffect effect(image(), gs88::insertionTypes());
    effect.partAssigned = true;
    effect.requestType(t.msb, t.lsb);
    sc88pro_insertion::Driver driver(effect);
    ASSERT_TRUE(driver.settle());
    std::mt19937 rng(t.lsb);
    std::uniform_int_distribution<int32_t> noise(-8388608, 8388607);
    for (int i = 0; i < 32000; ++i) {
      const StereoWord out = driver.frame(StereoWord::pack(noise(rng) & ~63, noise(rng) & ~63));
      ASSERT_TRUE(out.left() >= -8388608 && out.left() <= 8388607 && out.right() >= -8388608 && out.right() <= 8388607);
    }
    for (int i = 0; i < 32000; ++i) {
      const int32_t v = (i / 7) % 2 ? 8388607 & ~63 : -8388608;
      driver.frame(StereoWord::pack(v, -v & ~63));
    }
  }
}

}  // namespace
