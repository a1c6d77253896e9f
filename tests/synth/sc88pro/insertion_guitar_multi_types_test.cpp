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
#include <utility>

#include "synth/sc88pro/insertion/types/insertion_type_0400_GTR_Multi_1.h"
#include "synth/sc88pro/insertion/types/insertion_type_0401_GTR_Multi_2.h"
#include "tests/support/sc88pro_insertion.h"
#include "tests/support/sc88pro_insertion_models.h"
#include "tests/support/sc88pro_rom.h"

namespace {

using namespace sc88pro_insertion_models;

// Runs a guitar multi beside its model for 2500 frames of noise, the left
// input in bursts; returns how many frames moved `channel`'s output while
// it stayed unsaturated, or -1 at the first frame that differs.
template <class Model>
int liveFramesOnGuitarNoise(const InsertionType& type, const InsertionCoefficients& c, const Cells& k, Model& model,
                            std::mt19937& rng, int32_t (StereoWord::*channel)() const) {
  ProgramRun run(type);
  std::uniform_int_distribution<int32_t> noise(-2000000, 2000000);
  return liveFramesBesideModel(
      run, c, 2500,
      [&](int i) {
        const int32_t inLeft = (i % 500 < 300 ? noise(rng) : 0) & ~63;
        return std::pair{inLeft, noise(rng) & ~63};
      },
      [&](int32_t inLeft, int32_t inRight) { return model.frame(k, inLeft, inRight); },
      [&](StereoWord out, StereoWord previous) {
        return (out.*channel)() != (previous.*channel)() && std::abs((out.*channel)()) < 8000000;
      });
}

// The compressor, distortion, amplifier, shelf and modulation both guitar
// multis share.
struct GtrMultiModel : MultiModelBase {
  using MultiModelBase::MultiModelBase;
  CompressorModel compressor;
  DriveModel drive{"dcBlocker_2", "iir1_2",   "iir1_3", "iir1_4", "gainChain_2", "piecewise_1",
                   "offset_1",    "offset_2", "gain_3", "iir1_5", "biquad_1",    "gain_4"};
  AmplifierModel amplifier{"iir1_6", "svf2_1", "biquad_2", "svf2_2", "fir_2", "mix_3"};
  ShelfModel shelf{};
  WavesModel waves;
};

// 04 00 from the rules, over its own delay memory.
struct GtrMulti1Model : GtrMultiModel {
  using GtrMultiModel::GtrMultiModel;
  int32_t s3 = 0, tapPrevious = 0, s4 = 0, echo = 0;

  StereoWord frame(const Cells& k, int32_t inLeft, int32_t inRight) {
    const auto [m, compressed] =
        compressor.run(k, memory, [&](std::string_view n) { return pos(n); }, heldLeft, wrapperIn(k, "Right", inRight));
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
    const auto [tap1, tap2] = waves(k, [&](const std::string& t, int32_t w) { return tap(k, t, w); });
    tapPrevious = tap1;
    const int32_t cl = sat(fl(tap1, k("mix_6.gain2"), 7) + fl(l0, k("mix_6.gain"), 7));
    const int32_t cr = sat(fl(tap2, k("mix_7.gain2"), 7) + fl(r0, k("mix_7.gain"), 7));
    // The delay: the tap before the write, then its damping.
    const int32_t delayIn = sat(fl(cl, k("mix_8.gain2"), 7) + fl(echo, k("mix_8.gain"), 7) + fl(cr, k("mix_8.gain3"), 7));
    const int32_t blocked = dcModel(k, "dcBlocker_4", "dcBlocker_4.kLow", delayIn, s4);
    const int32_t d2 = memory.sample(pos("delayTap_2.tapPosition"));
    memory.store(pos("delayWrite_3.writePosition"), sat(fl(blocked, k("delayWrite_3.gain"), 5)));
    echo = sat(fl(d2, k("iir1_7.b0"), 7) + fl(d2, k.low("iir1_7.b0Low"), 15) + fl(echo, k("iir1_7.a1"), 7) +
               fl(echo, k.low("iir1_7.a1Low"), 15));
    return finish(k, sat(fl(echo, k("mix_9.gain2"), 7) + fl(cl, k("mix_9.gain"), 7)),
                  sat(fl(echo, k("mix_10.gain2"), 7) + fl(cr, k("mix_10.gain"), 7)), inLeft);
  }
};

// 04 01 from the rules: the same compressor, distortion and amplifier, the
// equaliser with its middle band, and the modulation without a delay.
struct GtrMulti2Model : GtrMultiModel {
  using GtrMultiModel::GtrMultiModel;
  int32_t b1 = 0, b2 = 0, s3 = 0, tapPrevious = 0;

  // x * cell at the scale its flag selects.
  int64_t flagged(const Cells& k, const std::string& name, int64_t x) const {
    return fl(x, k(name), c.scalerFlags[size_t(k.index(name))] ? 5 : 7);
  }

  StereoWord frame(const Cells& k, int32_t inLeft, int32_t inRight) {
    const auto [m, compressed] =
        compressor.run(k, memory, [&](std::string_view n) { return pos(n); }, heldLeft, wrapperIn(k, "Right", inRight));
    const int32_t d = drive.run(k, compressed);
    const int32_t amplified = amplifier.run(k, d);
    const int32_t mixed = sat(fl(amplified, k("mix_4.gain2"), 5) + fl(drive.dcOut, k("mix_4.gain"), 5));
    const int32_t g = sat(fl(mixed, k("gain_5.gain"), 7));
    // The middle band: gain on the last shelf output, gain2 on this one.
    const int32_t x1 = shelf.w1;
    const int32_t e = shelf.run(k, "shelfPair_1", g);
    const int32_t s1n = sat(fl(b1, k("svf2_3.unity"), 5) + flagged(k, "svf2_3.k", b2));
    const int32_t t = sat(flagged(k, "svf2_3.gain3", b2) + flagged(k, "svf2_3.gain", x1) + flagged(k, "svf2_3.gain4", b2) +
                          fl(s1n, k("svf2_3.gain5"), 5) + flagged(k, "svf2_3.gain2", e));
    const int32_t s2n = sat(flagged(k, "svf2_3.k2", t) + fl(b2, k("svf2_3.unity2"), 5));
    b1 = s1n;
    b2 = s2n;
    const int32_t band = sat(flagged(k, "mix_5.gain2", s2n) + fl(e, k("mix_5.gain"), 5));
    const int32_t n = sat(fl(band, k("gain_6.gain"), 7));
    const int32_t line = sat(fl(n, k("mix_6.gain2"), 7) + fl(sat(fl(tapPrevious, k("gain_7.gain"), 5)), k("mix_6.gain3"), 7) +
                             fl(n, k("mix_6.gain"), 7));
    memory.store(pos("delayWrite_2.writePosition"),
                 sat(fl(dcModel(k, "dcBlocker_3", "delayWrite_2.writePositionLow", line, s3), k("delayWrite_2.gain"), 5)));
    const auto [tap1, tap2] = waves(k, [&](const std::string& name, int32_t w) { return tap(k, name, w); });
    tapPrevious = tap1;
    return finish(k, sat(fl(tap1, k("mix_7.gain2"), 7) + fl(n, k("mix_7.gain"), 7)),
                  sat(fl(tap2, k("mix_8.gain2"), 7) + fl(n, k("mix_8.gain"), 7)), inLeft);
  }
};

// The cells the procedures would write, set to moderate values that run
// every stage. The compressor recovers from below (offset negative).
void setGuitarChain(const Cells& k, std::mt19937& rng, bool compressor, int drive) {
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
  k.set("mix_4.gain", 10);
  k.set("mix_4.gain2", 28);
}
void setWaves(const Cells& k, std::mt19937& rng, bool flanger) {
  std::uniform_int_distribution<int> byte(-128, 127);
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
}
void setGtrMulti1(const Cells& k, std::mt19937& rng, bool compressor, bool flanger, int drive) {
  std::uniform_int_distribution<int> byte(-128, 127);
  setGuitarChain(k, rng, compressor, drive);
  setWaves(k, rng, flanger);
  k.set("gain_5.gain", 100);
  k.set("gain_8.gain", flanger ? 32 : 0);
  k.set("mix_5.gain3", flanger ? 90 : 0);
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
    const int moving = liveFramesOnGuitarNoise(type, c, k, model, rng, &StereoWord::right);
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
    ProgramRun run(type);
    const int32_t rest = wrapperOut(k, "Left", 0);
    int first = -1;
    // The left input reaches the chain one frame late.
    for (int i = 0; i <= row.expectedDelay + 1 && first < 0; ++i) {
      const StereoWord out = run.frame(c, StereoWord::pack(i == 0 ? 4000000 : 0, 0));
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
  ProgramRun run(std::in_place_type<gs88::insertion_types::type_0400_GTR_Multi_1::Program>);
  const int32_t step = 1;
  const int32_t rest = wrapperOut(k, "Left", 0);
  std::mt19937 rng(9);
  std::uniform_int_distribution<int32_t> noise(-3000000, 3000000);
  int firstSound = -1;
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(run.program->stateWords()[1], i * step) << "frame " << i;
    const StereoWord out = run.frame(c, StereoWord::pack(0, noise(rng) & ~63));
    if (firstSound < 0 && out.left() != rest) firstSound = i;
  }
  // The gain acts through its bits 8 and up: about 256 frames of silence.
  EXPECT_GT(firstSound, 200);
  EXPECT_LT(firstSound, 1000);
  // At rest the same climb goes on.
  const int32_t before = run.program->stateWords()[1];
  run.program->processFrameAtRest(c, run.memory);
  EXPECT_EQ(run.program->stateWords()[1], before + step);
}

TEST(InsertionGtrMulti1, ProceduresWriteThePlantedTables) {
  using sc88pro_rom::insertionTableValue;
  LoadedType t(0x04, 0x00);
  ASSERT_TRUE(t.set(12, 1));  // the flanger
  ASSERT_TRUE(t.set(5, 1));
  ASSERT_TRUE(t.set(7, 2));
  const PlantedCell kCells[] = {
      {"gainChain_1.gain2", 217, 100},
      {"mix_2.gain2", 106, 1},
      {"mix_2.gain", 105, 1},
      {"gainChain_2.gain5", 65, 1},
      {"iir1_3.a1", 69, 1},
      {"iir1_5.b1", 77, 1},
      {"biquad_1.a2", 60, 1},
      {"gainChain_2.gain", 58, 80},
      {"gain_4.gain", 57, 80},
      {"svf2_1.gain4", 175, 2},
      {"svf2_2.gain", 177, 2},
      {"mix_3.gain2", 106, 1},
      {"mix_4.gain2", 106, 1},
      {"mix_4.gain", 105, 1},
      {"gain_5.gain", -1, 127},
      {"gain_8.gain", 106, 1},
      {"lfo_1.gain3", 106, 1},
      {"lfo_1.gain7", 105, 1},
      {"mix_5.gain3", 214, 102},
      {"mix_6.gain2", 217, 40},
      {"mix_8.gain", 184, 34},
      {"mix_10.gain2", 217, 15},
      {"wrapper.levelLeft", 217, 110},
  };
  const PlantedPair kPairs[] = {
      {"envelope_1.offset3", 54, 100, 0}, {"envelope_1.gain3", 53, 80, 0}, {"gain_2.gain", 53, 80, 0},
      {"iir1_6.a1", 172, 2, 0},           {"biquad_2.b2", 168, 2, 0},      {"fir_2.gain2", 170, 2, 0},
      {"shelfPair_1.b1", 202, 69, 0},     {"shelfPair_1.a12", 196, 74, 0}, {"lfo_1.rate", 78, 8, 0},
      {"interpTap_2.gain", 180, 30, 4},
  };
  expectPlanted(t, kCells, kPairs);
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

TEST(InsertionGtrMulti2, ProgramFollowsTheRules) {
  const InsertionType& type = typeOf(0x04, 0x01);
  const struct {
    const char* name;
    bool compressor, flanger, flags;
    int drive;
  } kCases[] = {
      {"compressor into a chorus, middle band at /128", true, false, false, 30},
      {"flanger with feedback, middle band at /32, hard drive", false, true, true, 127},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    std::mt19937 rng(uint32_t(row.drive + 11));
    setGuitarChain(k, rng, row.compressor, row.drive);
    setWaves(k, rng, row.flanger);
    // A gentle middle band: every term live, the loop stable.
    const struct {
      const char* cell;
      int value;
    } kBand[] = {{"svf2_3.gain", -6}, {"svf2_3.gain2", 20}, {"svf2_3.gain3", -5}, {"svf2_3.gain4", -3},
                 {"svf2_3.k", 6},     {"svf2_3.k2", 7},     {"mix_5.gain2", 12}};
    for (const auto& e : kBand) {
      k.set(e.cell, row.flags ? e.value / 4 : e.value);
      c.scalerFlags[size_t(k.index(e.cell))] = row.flags;
    }
    k.set("gain_6.gain", 127);
    k.set("gain_7.gain", row.flanger ? 32 : 0);
    k.set("mix_6.gain3", row.flanger ? 90 : 0);
    k.set("mix_7.gain2", 80);
    k.set("mix_8.gain2", 70);
    GtrMulti2Model model(type, c);
    const int moving = liveFramesOnGuitarNoise(type, c, k, model, rng, &StereoWord::left);
    EXPECT_GT(moving, 2000) << "the comparison ran on a live, unsaturated signal";
  }
}

// The middle band reads table 224 at the row of its frequency, the column
// and the gain step clamp(gain - 52, 0, 24): 52 and below share step 0, 76
// and above step 24. Cells the walk writes start at 0 with the flag clear.
TEST(InsertionGtrMulti2, MiddleBandReadsItsRowColumnAndGainStep) {
  using sc88pro_rom::insertionTableValue;
  LoadedType t(0x04, 0x01);
  const struct {
    int frequency, column, gain, step;
  } kCases[] = {{56, 2, 69, 17}, {0, 0, 10, 0}, {127, 4, 52, 0}, {90, 1, 76, 24}, {33, 3, 127, 24}};
  const int kBases[] = {34, 660, 1286, 1912, 2538, 3164, 3790, 4416, 5042, 5668, 6294, 6920, 7546, 8172, 8798, 9424};
  auto flag = [&](const char* cell) { return t.coefficients().scalerFlags[size_t(cellIndex(t.type, cell))] != 0; };
  for (const auto& row : kCases) {
    SCOPED_TRACE(testing::Message() << row.frequency << " " << row.column << " " << row.gain);
    ASSERT_TRUE(t.set(11, row.frequency));
    ASSERT_TRUE(t.set(12, row.column));
    ASSERT_TRUE(t.set(13, row.gain));
    const int i = kBases[row.frequency >> 3] + row.step * 25 + row.column * 5;
    const int64_t flags = insertionTableValue(224, i + 4);
    const struct {
      const char* cell;
      int offset, bit;
    } kCells[] = {{"svf2_3.gain2", 0, 7}, {"svf2_3.gain", 0, 7}, {"svf2_3.gain3", 1, 6},
                  {"svf2_3.gain4", 1, 6}, {"svf2_3.k", 2, 5},    {"mix_5.gain2", 3, 4}};
    for (const auto& e : kCells) {
      const int64_t v = insertionTableValue(224, i + e.offset);
      EXPECT_EQ(t.cell(e.cell), low8(v)) << e.cell;
      if (low8(v) != 0) {
        EXPECT_EQ(flag(e.cell), ((flags >> e.bit) & 1) != 0) << e.cell;
      }
    }
    EXPECT_EQ(t.cell("svf2_3.k2"), low8(insertionTableValue(224, 2 * (row.frequency >> 3))));
  }
}

TEST(InsertionGtrMulti2, ProceduresWriteThePlantedTables) {
  using sc88pro_rom::insertionTableValue;
  LoadedType t(0x04, 0x01);
  const PlantedCell kCells[] = {
      {"gainChain_1.gain2", 217, 90}, {"mix_2.gain2", 106, 1},         {"gainChain_2.gain", 58, 80},
      {"gain_4.gain", 171, 80},       {"svf2_1.gain4", 175, 2},        {"mix_3.gain", 105, 1},
      {"mix_4.gain2", 106, 1},        {"gain_6.gain", -1, 127},        {"gain_7.gain", 106, 0},
      {"lfo_1.gain2", 105, 0},        {"mix_6.gain3", -1, 0},          {"mix_7.gain2", 217, 0},
      {"wrapper.levelLeft", 217, 80}, {"wrapper.levelRight", 217, 80},
  };
  expectPlanted(t, kCells);
  EXPECT_EQ(t.pair("interpTap_1.gain"), (insertionTableValue(180, 96) >> 4) & 0xFFFF);
  EXPECT_EQ(t.pair("shelfPair_1.b12"), insertionTableValue(204, 54) & 0xFFFF);
  EXPECT_EQ(t.pair("envelope_1.offset3"), insertionTableValue(54, 70) & 0xFFFF);

  // The chorus leaves the feedback mix at 0, and the modulation type does
  // not re-run the feedback procedure: the mix stays at 0 under the flanger
  // until parameter 18 is set again.
  ASSERT_TRUE(t.set(15, 1));
  EXPECT_EQ(t.cell("mix_6.gain3"), 0);
  EXPECT_EQ(t.cell("gain_7.gain"), low8(insertionTableValue(106, 1)));
  ASSERT_TRUE(t.set(18, 30));
  EXPECT_EQ(t.cell("mix_6.gain3"), low8(insertionTableValue(214, 30)));
}

// Parameters 5 and 17 mute the output levels while they rewrite the
// filters or the tap gains, and restore them from parameter 20.
TEST(InsertionGtrMulti2, DistortionTypeAndDepthMuteTheOutputLevels) {
  using sc88pro_rom::insertionTableValue;
  for (const int parameter : {5, 17}) {
    SCOPED_TRACE(parameter);
    LoadedType t(0x04, 0x01);
    ASSERT_TRUE(t.effect.setParameter(parameter, parameter == 5 ? 1 : 20));
    int muted = 0;
    for (int i = 0; i < 20 * sc88pro_insertion::kFramesPerTick; ++i) {
      t.driver.frame();
      muted += t.cell("wrapper.levelLeft") == 0 && t.cell("wrapper.levelRight") == 0;
    }
    EXPECT_GT(muted, 0);
    ASSERT_TRUE(t.driver.settle());
    EXPECT_EQ(t.cell("wrapper.levelLeft"), low8(insertionTableValue(217, 80)));
  }
}

TEST(InsertionGuitarMultiTypes, SurviveNoiseAndFullScale) {
  for (const auto& [msb, lsb] : {std::pair{0x04, 0x00}, {0x04, 0x01}}) expectSurvivesNoiseAndFullScale(uint8_t(msb), uint8_t(lsb));
}

}  // namespace
