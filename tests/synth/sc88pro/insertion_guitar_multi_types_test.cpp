// The guitar multi insertion types: their programs against reference models
// written from the block rules with cells set directly, impulses through
// the fixed delays, the compressor's first frames, and their procedures on
// the synthetic control ROM.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

#include "synth/sc88pro/insertion/types/insertion_type_0400_GTR_Multi_1.h"
#include "tests/support/sc88pro_insertion.h"
#include "tests/support/sc88pro_insertion_models.h"
#include "tests/support/sc88pro_rom.h"

namespace {

using gs88::InsertionCoefficients;
using gs88::InsertionDelayMemory;
using gs88::InsertionType;
using gs88::StereoWord;
using namespace sc88pro_insertion_models;

int positionIndex(const InsertionType& type, std::string_view name) {
  for (size_t i = 0; i < type.positions.size(); ++i)
    if (name == type.positions[i].name) return int(i);
  ADD_FAILURE() << name;
  return 0;
}

// x (x)5 v: the four-times form of a signal used as a coefficient.
int64_t sp4(int64_t x, int32_t v) { return fl(x, int8_t(uint8_t(uint32_t(v) >> 16)), 5) + fl(x, uint8_t(uint32_t(v) >> 8), 13); }

int32_t dcModel(const Cells& k, const std::string& d, const std::string& kLow, int32_t x, int32_t& s) {
  const int32_t y = sat(fl(x, k(d + ".gain2"), 7) + fl(x, k.low(d + ".gain2Low"), 15) + fl(s, k(d + ".gain"), 5));
  s = sat(fl(s, k(d + ".unity"), 5) + fl(y, k(d + ".k"), 7) + fl(y, k.low(kLow), 15));
  return y;
}

// 04 00 from the rules, over its own delay memory.
struct GtrMulti1Model {
  GtrMulti1Model(const InsertionType& t, const InsertionCoefficients& k) : type(t), c(k) {}
  const InsertionType& type;
  const InsertionCoefficients& c;
  DelayModel memory;
  DriveModel drive{"dcBlocker_2", "iir1_2",   "iir1_3", "iir1_4", "gainChain_2", "piecewise_1",
                   "offset_1",    "offset_2", "gain_3", "iir1_5", "biquad_1",    "gain_4"};
  AmplifierModel amplifier{"iir1_6", "svf2_1", "biquad_2", "svf2_2", "fir_2", "mix_3"};
  ShelfModel shelf{};
  int32_t s1 = 0, e = 0, smoothed = 0, madeUp = 0, s3 = 0, phase = 0, tapPrevious = 0, s4 = 0, echo = 0;
  int32_t heldLeft = 0, pendingRight = 0;

  int64_t pos(std::string_view name) const { return c.positions[size_t(positionIndex(type, name))]; }
  int32_t tap(const Cells& k, const std::string& t, int32_t w) const {
    const int64_t d = fl(w, k(t + ".gain"), 7) + k(t + ".offset") * 1024 + fl(w, k.low(t + ".gainLow"), 15);
    return memory.interpolated(d, pos(t + ".secondTapBase"), pos(t + ".secondTapBase2"), k(t + ".gain2"));
  }

  StereoWord frame(const Cells& k, int32_t inLeft, int32_t inRight) {
    const int32_t m = sat(fl(wrapperIn(k, "Right", inRight), k("mix_1.gain2"), 7) + fl(heldLeft, k("mix_1.gain"), 7));
    const int32_t y = dcModel(k, "dcBlocker_1", "dcBlocker_1.kLow", sat(fl(m, k("gain_1.gain"), 7)), s1);
    // The compressor: look-ahead write, envelope, smoothing, the delayed
    // signal at the smoothed gain.
    memory.store(pos("delayWrite_1.writePosition"), sat(fl(y, k("delayWrite_1.gain"), 5)));
    const int32_t a = sat(fl(e, k("envelope_1.gain"), 5));
    const int32_t level = sat(rectModel(sat(sp(y, a)), k("envelope_1.gain2")));
    const int32_t t = sat(fl(level, k("envelope_1.gain3"), 5) + fl(level, k.low("envelope_1.gain3Low"), 13));
    const int32_t b = sat(k("envelope_1.offset") * 32768 + k.low("envelope_1.offsetLow") * 128 + fl(t, k("envelope_1.gain4"), 5));
    const int32_t f = sat(fl(b, k("envelope_1.gain5"), 7) + k("envelope_1.offset2") * 131072);
    e = b >= 0 ? sat(sp(e, f))
               : sat(k("envelope_1.offset3") * 32 + (k.low("envelope_1.offset3Low") >> 3) + rectModel(e, k("envelope_1.gain6")));
    smoothed = sat(fl(e, k("iir1_1.b0"), 7) + fl(smoothed, k("iir1_1.a1"), 7));
    const int32_t looked = sat(sp4(memory.sample(pos("delayTap_1.tapPosition")), smoothed));
    const int32_t c2 = sat(fl(looked, k("gain_2.gain"), 5) + fl(looked, k.low("gain_2.gainLow"), 13));
    const int32_t fir = sat(fl(c2, k("fir_1.gain2"), 5) + fl(madeUp, k("fir_1.gain"), 5));
    madeUp = c2;
    const int32_t post = sat(fl(sat(fl(fir, k("gainChain_1.gain"), 5)), k("gainChain_1.gain2"), 7));
    const int32_t compressed = sat(fl(post, k("mix_2.gain2"), 5) + fl(m, k("mix_2.gain"), 5));
    // Distortion, shelves, amplifier, the two switches.
    const int32_t shaped = drive.run(k, compressed);
    const int32_t x = drive.dcOut;
    const int32_t d = sat(fl(shelf.run(k, "shelfPair_1", shaped), k("gain_5.gain"), 7));
    const int32_t amplified = amplifier.run(k, d);
    const int32_t mixed = sat(fl(amplified, k("mix_4.gain2"), 5) + fl(x, k("mix_4.gain"), 5));
    const int32_t l0 = sat(fl(mixed, k("gain_6.gain"), 7)), r0 = sat(fl(mixed, k("gain_7.gain"), 7));
    // The modulated line and its two taps.
    const int32_t line = sat(fl(r0, k("mix_5.gain2"), 7) + fl(sat(fl(tapPrevious, k("gain_8.gain"), 5)), k("mix_5.gain3"), 7) +
                             fl(l0, k("mix_5.gain"), 7));
    memory.store(pos("delayWrite_2.writePosition"),
                 sat(fl(dcModel(k, "dcBlocker_3", "delayWrite_2.writePositionLow", line, s3), k("delayWrite_2.gain"), 5)));
    phase = wrapModel(fl(phase, k("lfo_1.unity"), 5) + k("lfo_1.rate") * 128 + (k.low("lfo_1.rateLow") >> 1));
    const int32_t t1 = rectModel(phase, k("lfo_1.gain"));
    const int32_t w1 = sat(fl(sat(sp(t1, t1)), k("lfo_1.gain3"), 5) + fl(t1, k("lfo_1.gain2"), 5));
    const int32_t tap1 = tap(k, "interpTap_1", w1);
    tapPrevious = tap1;
    const int32_t cl = sat(fl(tap1, k("mix_6.gain2"), 7) + fl(l0, k("mix_6.gain"), 7));
    const int32_t q = wrapModel(fl(sat(k("lfo_1.value") * 131072 + k.low("lfo_1.valueLow") * 512), k("lfo_1.gain5"), 5) +
                                fl(phase, k("lfo_1.gain4"), 5));
    const int32_t t2 = rectModel(q, k("lfo_1.gain6"));
    const int32_t w2 = sat(fl(sat(sp(t2, t2)), k("lfo_1.gain8"), 5) + fl(t2, k("lfo_1.gain7"), 5));
    const int32_t cr = sat(fl(tap(k, "interpTap_2", w2), k("mix_7.gain2"), 7) + fl(r0, k("mix_7.gain"), 7));
    // The delay: the tap before the write, then its damping.
    const int32_t delayIn = sat(fl(cl, k("mix_8.gain2"), 7) + fl(echo, k("mix_8.gain"), 7) + fl(cr, k("mix_8.gain3"), 7));
    const int32_t blocked = dcModel(k, "dcBlocker_4", "dcBlocker_4.kLow", delayIn, s4);
    const int32_t d2 = memory.sample(pos("delayTap_2.tapPosition"));
    memory.store(pos("delayWrite_3.writePosition"), sat(fl(blocked, k("delayWrite_3.gain"), 5)));
    echo = sat(fl(d2, k("iir1_7.b0"), 7) + fl(d2, k.low("iir1_7.b0Low"), 15) + fl(echo, k("iir1_7.a1"), 7) +
               fl(echo, k.low("iir1_7.a1Low"), 15));
    const int32_t outLeft = wrapperOut(k, "Left", sat(fl(echo, k("mix_9.gain2"), 7) + fl(cl, k("mix_9.gain"), 7)));
    const int32_t outRight = wrapperOut(k, "Right", pendingRight);
    pendingRight = sat(fl(echo, k("mix_10.gain2"), 7) + fl(cr, k("mix_10.gain"), 7));
    heldLeft = wrapperIn(k, "Left", inLeft);
    ++memory.frame;
    return StereoWord::pack(outLeft, outRight);
  }
};

// The cells the procedures would write, set to moderate values that run
// every stage. The compressor recovers from below (offset negative).
void setGtrMulti1(const Cells& k, std::mt19937& rng, bool compressor, bool flanger, int drive) {
  std::uniform_int_distribution<int> byte(-128, 127);
  k.set("envelope_1.gain3", 40);
  k.set("envelope_1.gain3Low", byte(rng));
  k.set("envelope_1.offset3", 3);
  k.set("envelope_1.offset3Low", byte(rng));
  k.set("gain_2.gain", 50);
  k.set("gain_2.gainLow", byte(rng));
  k.set("gainChain_1.gain2", 110);
  k.set("mix_2.gain", compressor ? 0 : 32);
  k.set("mix_2.gain2", compressor ? 32 : 0);
  k.set("gainChain_2.gain", drive);
  k.set("gain_4.gain", 90);
  setDrivePath(k, rng, "gainChain_2", {"iir1_2", "iir1_3", "iir1_4", "iir1_5"}, "biquad_1");
  setAmplifier(k, rng, "iir1_6", "svf2_1", "biquad_2", "svf2_2", "fir_2");
  k.set("mix_3.gain", 6);
  k.set("mix_3.gain2", 30);
  setShelf(k, "shelfPair_1", rng, false);
  k.set("gain_5.gain", 100);
  k.set("mix_4.gain", 10);
  k.set("mix_4.gain2", 28);
  k.set("gain_8.gain", flanger ? 32 : 0);
  k.set("mix_5.gain3", flanger ? 90 : 0);
  k.set("lfo_1.gain2", flanger ? 0 : 32);
  k.set("lfo_1.gain3", flanger ? 32 : 0);
  k.set("lfo_1.gain5", flanger ? 0 : 32);
  k.set("lfo_1.gain7", flanger ? 0 : 32);
  k.set("lfo_1.gain8", flanger ? 32 : 0);
  k.set("lfo_1.rate", 90);
  k.set("lfo_1.rateLow", byte(rng));
  for (const char* t : {"interpTap_1", "interpTap_2"}) {
    k.set(std::string(t) + ".gain", 2);
    k.set(std::string(t) + ".gainLow", byte(rng));
  }
  k.set("mix_6.gain2", 80);
  k.set("mix_7.gain2", 70);
  k.set("mix_8.gain", 50);
  k.set("iir1_7.b0", 100);
  k.set("iir1_7.b0Low", byte(rng));
  k.set("iir1_7.a1", 20);
  k.set("iir1_7.a1Low", byte(rng));
  k.set("mix_9.gain2", 60);
  k.set("mix_10.gain2", 50);
}

TEST(InsertionGtrMulti1, ProgramFollowsTheRules) {
  const InsertionType& type = typeOf(0x04, 0x00);
  const struct {
    const char* name;
    bool compressor, flanger;
    int drive;
  } kCases[] = {
      {"compressor into a chorus, light drive", true, false, 20},
      {"no compressor, flanger with feedback, hard drive", false, true, 127},
      {"compressor into a flanger, no drive", true, true, 0},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    std::mt19937 rng(uint32_t(row.drive + 3));
    setGtrMulti1(k, rng, row.compressor, row.flanger, row.drive);
    // A short echo so it sounds inside the run.
    c.positions[size_t(positionIndex(type, "delayTap_2.tapPosition"))] = 16384 + 700;
    GtrMulti1Model model(type, c);
    gs88::InsertionProgramStorage storage;
    gs88::InsertionProgramPointer program = type.createProgram(storage);
    InsertionDelayMemory memory;
    std::uniform_int_distribution<int32_t> noise(-2000000, 2000000);
    int moving = 0;
    int32_t previous = 0;
    for (int i = 0; i < 2500; ++i) {
      const int32_t inLeft = (i % 500 < 300 ? noise(rng) : 0) & ~63, inRight = noise(rng) & ~63;
      const StereoWord out = program->processFrame(c, memory, StereoWord::pack(inLeft, inRight));
      ++memory.frameCounter;
      ASSERT_EQ(out, model.frame(k, inLeft, inRight)) << "frame " << i;
      moving += out.right() != previous && std::abs(out.right()) < 8000000;
      previous = out.right();
    }
    EXPECT_GT(moving, 2000) << "the comparison ran on a live, unsaturated signal";
  }
}

// Impulses through the fixed lines, each path alone: the modulation taps
// sit 16 frames behind their write. The lines share one memory, so a delay
// tap on its own write, read before the write, finds the word the
// compressor's look-ahead area left there 4096 frames before.
TEST(InsertionGtrMulti1, FixedLinesDelayAnImpulseExactly) {
  const InsertionType& type = typeOf(0x04, 0x00);
  const struct {
    const char* name;
    const char* lineCell;    // into the path
    const char* outputCell;  // the path to the left output
    int tapPosition, expectedDelay;
  } kCases[] = {
      {"modulation tap at rest", "mix_6.gain2", "mix_9.gain", 16384 + 700, 16},
      {"delay tap on the write", "mix_6.gain", "mix_9.gain2", 16384, 4096},
      {"delay tap 700 frames on", "mix_6.gain", "mix_9.gain2", 16384 + 700, 700},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    k.set("mix_2.gain", 32);  // the compressor and distortion both off
    k.set("mix_4.gain", 32);
    for (const char* n : {"mix_6.gain", "mix_6.gain2", "mix_9.gain", "mix_9.gain2"}) k.set(n, 0);
    k.set(row.lineCell, 127);
    k.set(row.outputCell, 127);
    c.positions[size_t(positionIndex(type, "delayTap_2.tapPosition"))] = row.tapPosition;
    gs88::InsertionProgramStorage storage;
    gs88::InsertionProgramPointer program = type.createProgram(storage);
    InsertionDelayMemory memory;
    const int32_t rest = wrapperOut(k, "Left", 0);
    int first = -1;
    // The left input reaches the chain one frame late.
    for (int i = 0; i <= row.expectedDelay + 1 && first < 0; ++i) {
      const StereoWord out = program->processFrame(c, memory, StereoWord::pack(i == 0 ? 4000000 : 0, 0));
      ++memory.frameCounter;
      if (out.left() != rest) first = i - 1;
    }
    EXPECT_EQ(first, row.expectedDelay);
  }
}

// The compressor's gain starts at 0 and climbs by the recovery step each
// frame while the level stays below the threshold (the detector's gain is
// 0 here); the compressed path is silent until the gain has grown.
TEST(InsertionGtrMulti1, CompressorGainStartsAtZeroAndRecovers) {
  const InsertionType& type = typeOf(0x04, 0x00);
  InsertionCoefficients c = sc88pro_insertion::openedCells(type);
  const Cells k{type, c};
  k.set("envelope_1.offset3", 0);  // a slow climb: one step a frame
  k.set("envelope_1.offset3Low", 8);
  k.set("gain_2.gain", 32);
  k.set("gainChain_1.gain2", 127);
  k.set("mix_2.gain2", 32);  // the compressed path alone
  k.set("mix_4.gain", 32);
  k.set("mix_9.gain", 127);
  gs88::insertion_types::type_0400_GTR_Multi_1::Program program;
  InsertionDelayMemory memory;
  const int32_t step = 1;
  const int32_t rest = wrapperOut(k, "Left", 0);
  std::mt19937 rng(9);
  std::uniform_int_distribution<int32_t> noise(-3000000, 3000000);
  int firstSound = -1;
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(program.stateWords()[1], i * step) << "frame " << i;
    const StereoWord out = program.processFrame(c, memory, StereoWord::pack(0, noise(rng) & ~63));
    ++memory.frameCounter;
    if (firstSound < 0 && out.left() != rest) firstSound = i;
  }
  // The gain acts through its bits 8 and up: about 256 frames of silence.
  EXPECT_GT(firstSound, 200);
  EXPECT_LT(firstSound, 1000);
  // At rest the same climb goes on.
  const int32_t before = program.stateWords()[1];
  program.processFrameAtRest(c, memory);
  EXPECT_EQ(program.stateWords()[1], before + step);
}

TEST(InsertionGtrMulti1, ProceduresWriteThePlantedTables) {
  using sc88pro_rom::insertionTableValue;
  LoadedType t(0x04, 0x00);
  ASSERT_TRUE(t.set(12, 1));  // the flanger
  ASSERT_TRUE(t.set(5, 1));
  ASSERT_TRUE(t.set(7, 2));
  const struct {
    const char* cell;
    int table, index;
  } kCells[] = {
      {"gainChain_1.gain2", 217, 100}, {"mix_2.gain2", 106, 1},        {"mix_2.gain", 105, 1},
      {"gainChain_2.gain5", 65, 1},     {"iir1_3.a1", 69, 1},           {"iir1_5.b1", 77, 1},
      {"biquad_1.a2", 60, 1},           {"gainChain_2.gain", 58, 80},   {"gain_4.gain", 57, 80},
      {"svf2_1.gain4", 175, 2},         {"svf2_2.gain", 177, 2},        {"mix_3.gain2", 106, 1},
      {"mix_4.gain2", 106, 1},          {"mix_4.gain", 105, 1},         {"gain_5.gain", -1, 127},
      {"gain_8.gain", 106, 1},          {"lfo_1.gain3", 106, 1},        {"lfo_1.gain7", 105, 1},
      {"mix_5.gain3", 214, 102},        {"mix_6.gain2", 217, 40},       {"mix_8.gain", 184, 34},
      {"mix_10.gain2", 217, 15},        {"wrapper.levelLeft", 217, 110},
  };
  for (const auto& e : kCells)
    EXPECT_EQ(t.cell(e.cell), e.table < 0 ? e.index : low8(insertionTableValue(e.table, e.index))) << e.cell;
  const struct {
    const char* high;
    int table, index, shift;
  } kPairs[] = {{"envelope_1.offset3", 54, 100, 0}, {"envelope_1.gain3", 53, 80, 0}, {"gain_2.gain", 53, 80, 0},
                {"iir1_6.a1", 172, 2, 0},          {"biquad_2.b2", 168, 2, 0},      {"fir_2.gain2", 170, 2, 0},
                {"shelfPair_1.b1", 202, 69, 0},    {"shelfPair_1.a12", 196, 74, 0}, {"lfo_1.rate", 78, 8, 0},
                {"interpTap_2.gain", 180, 30, 4}};
  for (const auto& e : kPairs)
    EXPECT_EQ(t.pair(e.high), (insertionTableValue(e.table, e.index) >> e.shift) & 0xFFFF) << e.high;
  EXPECT_EQ(t.coefficients().positions[size_t(positionIndex(t.type, "delayTap_2.tapPosition"))] & 0xFFFF,
            (insertionTableValue(64, 60) + 16384) & 0xFFFF);

  // Back to the chorus: the feedback procedure then leaves the feedback
  // mix at 0 whatever its parameter says.
  ASSERT_TRUE(t.set(12, 0));
  ASSERT_TRUE(t.set(15, 20));
  EXPECT_EQ(t.cell("mix_5.gain3"), 0);
  EXPECT_EQ(t.cell("gain_8.gain"), low8(insertionTableValue(106, 0)));
}

// The distortion type mutes the compressor and distortion switches while
// it rewrites the filters, for three waits of two control ticks, and the
// two on/off procedures bring them back.
TEST(InsertionGtrMulti1, DistortionTypeMutesBothSwitchesWhileItRewrites) {
  using sc88pro_rom::insertionTableValue;
  LoadedType t(0x04, 0x00);
  ASSERT_TRUE(t.effect.setParameter(5, 1));
  const char* kSwitches[] = {"mix_2.gain", "mix_2.gain2", "mix_4.gain", "mix_4.gain2"};
  auto allMuted = [&] {
    return std::all_of(std::begin(kSwitches), std::end(kSwitches), [&](const char* n) { return t.cell(n) == 0; });
  };
  int mutedFrames = 0;
  for (int i = 0; i < 40 * sc88pro_insertion::kFramesPerTick; ++i) {
    t.driver.frame();
    mutedFrames += allMuted();
  }
  EXPECT_GE(mutedFrames, 6 * sc88pro_insertion::kFramesPerTick - sc88pro_insertion::kFramesPerTick);
  EXPECT_LE(mutedFrames, 8 * sc88pro_insertion::kFramesPerTick);
  ASSERT_TRUE(t.driver.settle());
  EXPECT_EQ(t.cell("mix_2.gain2"), low8(insertionTableValue(106, 1)));
  EXPECT_EQ(t.cell("mix_4.gain"), low8(insertionTableValue(105, 1)));
}

TEST(InsertionGuitarMultiTypes, SurviveNoiseAndFullScale) {
  for (const auto& [msb, lsb] : {std::pair{0x04, 0x00}}) expectSurvivesNoiseAndFullScale(uint8_t(msb), uint8_t(lsb));
}

}  // namespace
