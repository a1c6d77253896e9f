// The drive insertion types (01 10 Overdrive, 01 11 Distortion, 11 03 OD1 /
// OD2, 11 05 OD / Phaser): their programs against reference models written
// from the block rules with cells set directly, the amplifier's comb, and
// their procedures on the synthetic control ROM.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <utility>

#include "synth/sc88pro/insertion/insertion_drive_modules.h"
#include "synth/sc88pro/insertion/insertion_registry.h"
#include "synth/sc88pro/insertion/types/insertion_type_0110_Overdrive.h"
#include "synth/sc88pro/insertion/types/insertion_type_1103_OD1_OD2.h"
#include "synth/sc88pro/insertion/types/insertion_type_1105_OD_Phaser.h"
#include "tests/support/sc88pro_insertion.h"
#include "tests/support/sc88pro_insertion_models.h"
#include "tests/support/sc88pro_rom.h"

namespace {

using namespace sc88pro_insertion_models;

// Each row picks 01 10 or 01 11 and runs the shared program for 3000 frames beside the reference
// model. The model sums the held left input and the current right input through mix_1's gains,
// scales that by gain_1, and passes it through the drive, the amplifier and the shelf pair. It
// then writes gain_4's copy to the left output and gain_5's copy to the right.
TEST(InsertionOverdrive, ProgramFollowsTheRulesInBothTypes) {
  namespace overdrive = gs88::insertion_types::type_0110_Overdrive;
  // lsb selects the type. drive goes into gainChain_1.gain, and mixDrive and mixAmplifier set
  // mix_2's two gains, so the rows cover a drive-only mix, an amplifier-only mix and one blend of
  // the two.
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
    // Each row gets its own seed, for example 0x10 + 40 = 56, so the random amplifier and shelf
    // cells differ between rows but repeat from run to run.
    std::mt19937 rng(row.lsb + row.drive);
    k.set("gainChain_1.gain", row.drive);
    k.set("gain_3.gain", 70);
    k.set("mix_2.gain", row.mixDrive);
    k.set("mix_2.gain2", row.mixAmplifier);
    k.set("gain_4.gain", 100);
    // A negative gain_5 makes the right output an inverted, slightly quieter copy of the same
    // signal as the left: 100/128 on the left against -90/128 on the right.
    k.set("gain_5.gain", -90);
    // Both helpers fill their groups' cells using the same generator, so their order here fixes
    // which values each group receives.
    setAmplifier(k, rng, "iir1_5", "svf2_1", "biquad_2", "svf2_2", "fir_1");
    setShelf(k, "shelfPair_1", rng, false);
    // The group names are listed in the order in which the model's drive stages consume them.
    DriveModel drive{"dcBlocker_1", "iir1_1", "iir1_2", "iir1_3", "gainChain_1", "piecewise_1",
                     "offset_1",    "offset_2", "gain_2", "iir1_4", "biquad_1",    "gain_3"};
    AmplifierModel amplifier{"iir1_5", "svf2_1", "biquad_2", "svf2_2", "fir_1", "mix_2"};
    ShelfModel shelf{};
    ProgramRun run(type);
    // Noise stays well inside the 24-bit range (±8388607), so saturation is the exception rather
    // than the rule before any gain is applied.
    std::uniform_int_distribution<int32_t> noise(-2000000, 2000000);
    const int moving = latchedChannelsBesideModel(
        run, c, k, 3000,
        [&](int i) {
          // Masking with ~63 clears the low six bits, for example 1000007 becomes 1000000.
          const int32_t inLeft = noise(rng) & ~63;
          // The right input sounds for 200 frames and is silent for the next 200, so the
          // comparison covers both sound and decay on that side.
          return std::pair{inLeft, (i % 400 < 200 ? noise(rng) : 0) & ~63};
        },
        [&](int32_t heldLeft, int32_t r) {
          // The left input reaches the model as the latched value from the helper, while the right
          // input is the current frame's. fl(x, g, 7) scales x by g/128, and sat clamps the sum.
          const int32_t m = sat(fl(r, k("mix_1.gain2"), 7) + fl(heldLeft, k("mix_1.gain"), 7));
          const int32_t y =
              shelf.run(k, "shelfPair_1", amplifier.run(k, drive.run(k, sat(fl(m, k("gain_1.gain"), 7)))));
          // The pair is (left, right). Both sides come from the same y and differ only in gain_4
          // and gain_5.
          return std::pair{sat(fl(y, k("gain_4.gain"), 7)), sat(fl(y, k("gain_5.gain"), 7))};
        },
        [](StereoWord out, StereoWord previous) {
          // A frame counts as moving only if the left output changed and stayed below 8000000 in
          // magnitude. This keeps frames pinned at full scale from padding the count.
          return out.left() != previous.left() && std::abs(out.left()) < 8000000;
        });
    // More than 2000 of the 3000 frames must be moving, or the match with the model could come
    // from a stuck or clipped signal.
    EXPECT_GT(moving, 2000) << "the comparison ran on a live, unsaturated signal";
    // Both type codes must build the very same program class.
    EXPECT_EQ(dynamic_cast<overdrive::Program*>(run.program.get()) != nullptr, true) << "one program for both types";
  }
}

// Since one program serves both types, it relies on each cell index naming the same cell in both
// tables. This checks that the count and every name match position by position.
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
// The builder gets this test's own cell list and no positions. Any name lookup therefore resolves
// against kAmplifierCells alone.
constexpr gs88::insertion_build::Builder kAmplifierBuilder{kAmplifierCells, std::span<const gs88::InsertionPosition>{}};
// mix_1 comes first here, then the five filter groups in signal order. In the 01 10 type the
// amplifier's mix is mix_2 instead.
constexpr gs88::insertion::Amplifier kAmplifier =
    gs88::insertion_build::amplifierOf(kAmplifierBuilder, {"mix_1", "iir1_1", "svf2_1", "biquad_1", "svf2_2", "fir_1"});

// Each row runs 40 frames with a single impulse at frame 0. The output must be exactly zero on
// every frame except frame 28, where the comb's far tap returns s1.
TEST(InsertionAmplifier, TheCombAnswersAnImpulseTwentySevenFramesLater) {
  const struct {
    // gain2 is a signed high byte scaled by 1/128 and gain2Low is an unsigned low byte scaled by
    // 1/32768. The rows include a zero high byte with a full low byte, and the reverse.
    int gain2, gain2Low;
  } kCases[] = {{64, 0}, {-100, 200}, {0, 255}, {127, 1}};
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.gain2);
    InsertionCoefficients c;
    // The lookup is a linear search by name, and an unknown name changes nothing. int8_t(v) stores
    // 200 as -56, yet the expected value at frame 28 uses 200 as given, so the low cell is read
    // back unsigned.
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
    // All delay and filter state lives in this zeroed word array, which kAmplifier.run updates in
    // place on each call.
    std::array<int32_t, gs88::insertion::Amplifier::kWords> words{};
    const int32_t impulse = 4000000;
    // The impulse is traced by hand: 127/128 through iir1_1, 32/32 through the first svf's gain,
    // 127/128 through gain4, and 32/32 through the biquad. This leaves roughly 4000000·(127/128)²
    // ≈ 3.94 million.
    const int32_t e = int32_t(fl(fl(fl(impulse, 127, 7), 32, 5) * 127 >> 7, 32, 5));  // i5, u, w, e
    // The second svf applies 32/32 and then two factors of 127/128 (k2 and gain4) to form s2.
    const int32_t s2 = int32_t(fl(fl(e, 32, 5), 127, 7) * 127 >> 7);
    // s1 is s2 scaled once more by k = 127/128.
    const int32_t s1 = int32_t(fl(s2, 127, 7));
    for (int frame = 0; frame < 40; ++frame) {
      // Only frame 0 carries input. Every later frame feeds zero, so any nonzero output comes from
      // the stored words.
      const int32_t out = kAmplifier.run(c, frame == 0 ? impulse : 0, words);
      // Frame 28 is the only nonzero frame, with high and low gains added before saturation. For
      // {0, 255} it reduces to s1·255/32768.
      const int32_t expected = frame == 28 ? sat(fl(s1, row.gain2, 7) + fl(s1, row.gain2Low, 15)) : 0;
      ASSERT_EQ(out, expected) << "frame " << frame;
    }
  }
}

// Distortion's second pre-emphasis section is a plain 127/128; a silent
// input stays silent at every drive and leaves the program at rest.
TEST(InsertionOverdrive, FixedSectionsAndSilenceAtAnyDrive) {
  // Distortion is expected to open with this section fixed at b0 = 127 and b1 = a1 = 0, so it acts
  // as a plain 127/128 gain.
  const InsertionType& distortion = typeOf(0x01, 0x11);
  {
    InsertionCoefficients c = sc88pro_insertion::openedCells(distortion);
    const Cells k{distortion, c};
    EXPECT_EQ(k("iir1_2.b0"), 127);
    EXPECT_EQ(k("iir1_2.b1"), 0);
    EXPECT_EQ(k("iir1_2.a1"), 0);
    // Each low-byte index is passed as -1. The expectation below shows that the output depends
    // only on b0.
    gs88::insertion::Iir1 section{int16_t(k.index("iir1_2.b0")), -1, int16_t(k.index("iir1_2.b1")), -1,
                                  int16_t(k.index("iir1_2.a1")), -1};
    // The inputs cover both full-scale extremes and tiny values, such as 127 giving fl(127, 127,
    // 7) and -1, so rounding at the ends is pinned down as well.
    for (const int32_t x : {1000000, -1000000, 8388607, -8388608, 127, -1}) {
      // The stored states are deliberately nonzero. With b1 and a1 at 0 they must have no effect
      // on the result.
      int32_t x1 = 77, y1 = -5;
      EXPECT_EQ(section.run(c, x, x1, y1), fl(x, 127, 7)) << x;
    }
  }
  for (const uint8_t lsb : {0x10, 0x11}) {
    const InsertionType& type = typeOf(0x01, lsb);
    // -128 and -1 are the negative bytes, and they test that a negative drive also keeps silence
    // silent.
    for (const int drive : {0, 1, 64, 127, -128, -1}) {
      SCOPED_TRACE(drive);
      InsertionCoefficients c = sc88pro_insertion::openedCells(type);
      const Cells k{type, c};
      k.set("gainChain_1.gain", drive);
      // The output gain and the amplifier mix are opened up, so a silent result cannot be
      // explained by a zero gain further down the path.
      k.set("gain_3.gain", 127);
      k.set("mix_2.gain2", 32);
      ProgramRun run(type);
      // With an empty input, every frame must return the silent word, which packs 128 into each
      // channel. The pan test also counts 128 as quiet.
      for (int i = 0; i < 100; ++i) ASSERT_EQ(run.program->processFrame(c, run.memory, {}), StereoWord::pack(128, 128));
      // After 100 silent frames the program must report rest for the same empty input.
      EXPECT_TRUE(run.program->atRest(run.memory, {}));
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
  // outputTable is 171 for 01 10 and 57 for 01 11. The other columns hold each type's default
  // parameter values.
  const struct {
    uint8_t lsb;
    int outputTable, drive, amplifier, second, level;
  } kTypes[] = {{0x10, 171, 48, 1, 64, 96}, {0x11, 57, 76, 3, 56, 84}};
  for (const auto& t : kTypes) {
    SCOPED_TRACE(t.lsb);
    LoadedType loaded(0x01, t.lsb);
    // expectAll compares every procedure-written cell against insertionTableValue(table, parameter
    // value). It is called once for the defaults and once after the parameter changes.
    auto expectAll = [&](int drive, int amplifier, int amplifierSwitch, int first, int second, int balance, int level) {
      // The chain gain reads table 58 for both types. Only gain_3's table differs.
      EXPECT_EQ(loaded.cell("gainChain_1.gain"), low8(insertionTableValue(58, drive)));
      EXPECT_EQ(loaded.cell("gain_3.gain"), low8(insertionTableValue(t.outputTable, drive)));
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
      // Pair cells split a table value into a high byte in the named cell and a low byte in the
      // cell with "Low" appended. Single cells take only the low byte.
      for (const auto& a : kAmplifierTables) {
        const int64_t v = insertionTableValue(a.table, amplifier);
        if (a.pair) {
          EXPECT_EQ(loaded.cell(a.cell), high8(v)) << a.cell;
          EXPECT_EQ(loaded.cell(std::string(a.cell) + "Low"), low8(v)) << a.cell;
        } else {
          EXPECT_EQ(loaded.cell(a.cell), low8(v)) << a.cell;
        }
      }
      // Both mix_2 gains follow the amplifier switch, so switching it off changes the drive and
      // amplifier balance through tables 106 and 105.
      EXPECT_EQ(loaded.cell("mix_2.gain2"), low8(insertionTableValue(106, amplifierSwitch)));
      EXPECT_EQ(loaded.cell("mix_2.gain"), low8(insertionTableValue(105, amplifierSwitch)));
      // Only the ends of each shelf's coefficient set are checked: a high byte of the first b and
      // the low byte of the a term.
      EXPECT_EQ(loaded.cell("shelfPair_1.b0"), high8(insertionTableValue(198, first)));
      EXPECT_EQ(loaded.cell("shelfPair_1.a1Low"), low8(insertionTableValue(194, first)));
      EXPECT_EQ(loaded.cell("shelfPair_1.b12"), high8(insertionTableValue(204, second)));
      EXPECT_EQ(loaded.cell("shelfPair_1.a12Low"), low8(insertionTableValue(196, second)));
      EXPECT_EQ(loaded.cell("gain_4.gain"), low8(insertionTableValue(188, balance)));
      EXPECT_EQ(loaded.cell("gain_5.gain"), low8(insertionTableValue(189, balance)));
      EXPECT_EQ(loaded.cell("wrapper.levelLeft"), low8(insertionTableValue(217, level)));
      EXPECT_EQ(loaded.cell("wrapper.levelRight"), low8(insertionTableValue(217, level)));
    };
    {
      SCOPED_TRACE("defaults");
      // The defaults are switch 1, first shelf 64 and balance 64, along with each type's own
      // drive, amplifier, second shelf and level.
      expectAll(t.drive, t.amplifier, 1, 64, t.second, 64, t.level);
    }
    // The drive moves both ways; the amplifier type ends with the switch.
    EXPECT_TRUE(loaded.effect.setParameter(1, 120));
    ASSERT_TRUE(loaded.driver.settle());
    EXPECT_TRUE(loaded.effect.setParameter(1, 5));
    // Parameter 3 is the amplifier switch and parameter 2 the amplifier type. Parameters 17 to 20
    // map in order to the first shelf, second shelf, balance and level, which is the order
    // expectAll's arguments take.
    EXPECT_TRUE(loaded.effect.setParameter(3, 0));
    EXPECT_TRUE(loaded.effect.setParameter(2, 2));
    EXPECT_TRUE(loaded.effect.setParameter(17, 30));
    EXPECT_TRUE(loaded.effect.setParameter(18, 100));
    EXPECT_TRUE(loaded.effect.setParameter(19, 10));
    EXPECT_TRUE(loaded.effect.setParameter(20, 70));
    ASSERT_TRUE(loaded.driver.settle());
    {
      SCOPED_TRACE("after changes");
      expectAll(5, 2, 0, 30, 100, 10, 70);
    }
    // Parameters 4, 10 and 16 must be refused by setParameter for this type.
    for (int p : {4, 10, 16}) EXPECT_FALSE(loaded.effect.setParameter(p, 1)) << "parameter " << p << " is unused";
  }
}

// 11 03: two drive paths from the rules, each with its input gain (/32)
// and level (/128), panned by the two output mixes.
struct DrivePathModel {
  // This names the gain group that scales the path's input by 1/32 before the drive.
  std::string input;
  DriveModel drive;
  AmplifierModel amplifier;
  // This names the gain group that scales the amplifier output by 1/128.
  std::string level;
  // The path runs input gain, drive, amplifier and level in that order, with saturation after the
  // input and level gains.
  int32_t run(const Cells& k, int32_t s) {
    return sat(fl(amplifier.run(k, drive.run(k, sat(fl(s, k(input + ".gain"), 5)))), k(level + ".gain"), 7));
  }
};
// Path 1 uses the same drive groups as the 01 10 model, but its amplifier mix is mix_1 and its
// level is gain_7.
DrivePathModel path1Model() {
  return {"gain_1",
          {"dcBlocker_1", "iir1_1", "iir1_2", "iir1_3", "gainChain_1", "piecewise_1", "offset_1", "offset_2", "gain_2",
           "iir1_4", "biquad_1", "gain_3"},
          {"iir1_5", "svf2_1", "biquad_2", "svf2_2", "fir_1", "mix_1"},
          "gain_7"};
}

// 11 03 and 11 05 beside their models on noise, the right input in bursts:
// path 1 the model above on the held left input, `path2(inRight)` the
// second path; each output mixes both paths by the gains of its mix
// (".gain2" path 2's). Counts the frames whose right output moved,
// unsaturated.
template <class Path2>
int pannedPathsBesideModel(ProgramRun& run, const InsertionCoefficients& c, const Cells& k, std::mt19937& rng,
                           const std::string& leftMix, const std::string& rightMix, Path2 path2) {
  // Path 1's model and the two latches persist across frames for the whole 3000-frame run.
  DrivePathModel one = path1Model();
  std::uniform_int_distribution<int32_t> noise(-2000000, 2000000);
  // The right latch holds the previous frame's right mix, and the left latch holds the previous
  // frame's wrapped left input.
  int32_t leftLatch = 0, rightLatch = 0;
  return liveFramesBesideModel(
      run, c, 3000,
      [&](int i) {
        const int32_t inLeft = noise(rng) & ~63;
        // The right input sounds for 300 frames and is silent for the next 300.
        return std::pair{inLeft, (i % 600 < 300 ? noise(rng) : 0) & ~63};
      },
      [&](int32_t inLeft, int32_t inRight) {
        // Path 1 runs on the left input latched on the previous frame, while path 2 gets the
        // current right input.
        const int32_t y1 = one.run(k, leftLatch);
        const int32_t y2 = path2(inRight);
        // The right expectation is taken from the latch before it is overwritten, so the right
        // output trails the mix by one frame.
        const int32_t expectRight = wrapperOut(k, "Right", rightLatch);
        rightLatch = sat(fl(y2, k(rightMix + ".gain2"), 7) + fl(y1, k(rightMix + ".gain"), 7));
        const int32_t expectLeft =
            wrapperOut(k, "Left", sat(fl(y2, k(leftMix + ".gain2"), 7) + fl(y1, k(leftMix + ".gain"), 7)));
        // The left latch is updated last, so the next frame's path 1 sees this frame's input.
        leftLatch = wrapperIn(k, "Left", inLeft);
        return StereoWord::pack(expectLeft, expectRight);
      },
      [](StereoWord out, StereoWord previous) {
        // A frame counts only if the right output changed and stayed unsaturated. The right side
        // is checked because it carries the bursty path 2 signal.
        return out.right() != previous.right() && std::abs(out.right()) < 8000000;
      });
}

// The rows move the four pan gains through hard left and right, centre, and crossed negative
// values, while both drive paths and amplifiers use random cells.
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
    // The seed comes from pan1Left, so each row draws a different set of filter cells.
    std::mt19937 rng(uint32_t(row.pan1Left + 1000));
    k.set("gainChain_1.gain", 60);
    k.set("gainChain_2.gain", 100);
    k.set("gain_3.gain", 64);
    k.set("gain_6.gain", 50);
    setDrivePath(k, rng, "gainChain_1", {"iir1_1", "iir1_2", "iir1_3", "iir1_4"}, "biquad_1");
    setDrivePath(k, rng, "gainChain_2", {"iir1_6", "iir1_7", "iir1_8", "iir1_9"}, "biquad_3");
    setAmplifier(k, rng, "iir1_5", "svf2_1", "biquad_2", "svf2_2", "fir_1");
    setAmplifier(k, rng, "iir1_10", "svf2_3", "biquad_4", "svf2_4", "fir_2");
    // mix_1 blends path 1's drive and amplifier, while mix_2 passes path 2's amplifier alone at
    // 32.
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
    // Path 2 uses the second copy of every group and takes its input through gain_4 and its level
    // through gain_8.
    DrivePathModel two{"gain_4",
                       {"dcBlocker_2", "iir1_6", "iir1_7", "iir1_8", "gainChain_2", "piecewise_2", "offset_3",
                        "offset_4", "gain_5", "iir1_9", "biquad_3", "gain_6"},
                       {"iir1_10", "svf2_3", "biquad_4", "svf2_4", "fir_2", "mix_2"},
                       "gain_8"};
    // The program class is constructed directly, not looked up through the type.
    ProgramRun run(std::in_place_type<gs88::insertion_types::type_1103_OD1_OD2::Program>);
    const int moving = pannedPathsBesideModel(
        run, c, k, rng, "mix_3", "mix_4", [&](int32_t inRight) { return two.run(k, wrapperIn(k, "Right", inRight)); });
    // More than 1000 of the 3000 frames must show a live, unsaturated right output.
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
    // Path 1's level is zero, so only path 2 can reach either output.
    k.set("gain_7.gain", 0);  // path 1 silent
    k.set("gain_8.gain", 127);
    k.set("mix_3.gain2", row.pan2Left);
    k.set("mix_4.gain2", row.pan2Right);
    k.set("gainChain_2.gain", 90);
    k.set("gain_6.gain", 90);
    ProgramRun run(std::in_place_type<gs88::insertion_types::type_1103_OD1_OD2::Program>);
    std::mt19937 rng(3);
    std::uniform_int_distribution<int32_t> noise(-3000000, 3000000);
    int loudLeft = 0, loudRight = 0;
    for (int i = 0; i < 2000; ++i) {
      // Both inputs get independent noise on every frame. Everything heard must therefore come
      // through path 2's pan.
      const StereoWord out = run.frame(c, StereoWord::pack(noise(rng) & ~63, noise(rng) & ~63));
      // Any channel that differs from 128, the silent value, counts as loud.
      loudLeft += out.left() != 128;
      loudRight += out.right() != 128;
    }
    // The side panned to 0 must stay silent on all 2000 frames, while the other side must sound on
    // more than 1500.
    EXPECT_EQ(row.leftSilent ? loudLeft : loudRight, 0);
    EXPECT_GT(row.leftSilent ? loudRight : loudLeft, 1500);
  }
}

// A kind change of one path mutes its level and input while its filters
// are rewritten, then restores the drive from the remembered value and the
// level; the other path keeps sounding.
TEST(InsertionOdPair, AKindChangeMutesThatPathOnly) {
  using sc88pro_rom::insertionTableValue;
  // Parameter 1 switches path 1's kind and parameter 6 switches path 2's. drive and levelValue are
  // each path's default parameter values.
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
    LoadedType t(0x11, 0x03);
    // The other path's level and input are snapshotted so that every frame of the change can be
    // checked against them.
    const int8_t otherLevel = t.cell(row.otherLevel), otherInput = t.cell(row.otherInput);
    // The defaults: path 1 overdrive (table 171), path 2 distortion (57).
    const int outputTable = row.parameter == 1 ? 171 : 57;
    EXPECT_EQ(t.cell(row.output), low8(insertionTableValue(outputTable, row.drive)));
    // Each path switches away from its default kind: path 1 from 0 to 1 and path 2 from 1 to 0.
    const int newKind = row.parameter == 1 ? 1 : 0;
    EXPECT_TRUE(t.effect.setParameter(row.parameter, uint8_t(newKind)));
    bool muted = false;
    // Frames are stepped until both the path's level and input cells read 0, with a limit of
    // 20000. On every frame the other path's cells must stay untouched.
    for (int i = 0; i < 20000 && !muted; ++i) {
      t.driver.frame();
      muted = t.cell(row.level) == 0 && t.cell(row.input) == 0;
      ASSERT_EQ(t.cell(row.otherLevel), otherLevel);
      ASSERT_EQ(t.cell(row.otherInput), otherInput);
    }
    EXPECT_TRUE(muted);
    ASSERT_TRUE(t.driver.settle());
    EXPECT_EQ(t.cell(row.otherLevel), otherLevel);
    // Once settled, the input gain is back at 32 and the level is back at its table-217 value.
    EXPECT_EQ(t.cell(row.input), 32);
    EXPECT_EQ(t.cell(row.level), low8(insertionTableValue(217, row.levelValue)));
    // The pre-emphasis coefficient follows the new kind through table 71.
    EXPECT_EQ(t.cell(row.emphasis), low8(insertionTableValue(71, newKind)));
    EXPECT_EQ(t.cell(row.chain), low8(insertionTableValue(58, row.drive)));
    // The output table follows the new kind, 171 for kind 0 and 57 for kind 1, both read at the
    // original drive value.
    EXPECT_EQ(t.cell(row.output), low8(insertionTableValue(newKind == 0 ? 171 : 57, row.drive)));
  }
}

TEST(InsertionOdPair, ProceduresWriteThePlantedTables) {
  using sc88pro_rom::insertionTableValue;
  LoadedType t(0x11, 0x03);
  // Parameters 2 and 7 set the two drives, 9 sets path 2's amplifier switch, and 16 and 18 set the
  // two pan values. The table below shows where each one lands.
  EXPECT_TRUE(t.effect.setParameter(2, 100));
  EXPECT_TRUE(t.effect.setParameter(7, 20));
  EXPECT_TRUE(t.effect.setParameter(9, 0));
  EXPECT_TRUE(t.effect.setParameter(16, 30));
  EXPECT_TRUE(t.effect.setParameter(18, 99));
  ASSERT_TRUE(t.driver.settle());
  const PlantedCell kCells[] = {
      {"gainChain_1.gain5", 65, 0}, {"iir1_1.b0", 67, 0},         {"iir1_3.a1", 72, 0},
      {"iir1_4.b1", 77, 0},         {"biquad_1.a2", 60, 0},       {"gainChain_2.gain6", 65, 1},
      {"iir1_8.b1", 74, 1},         {"biquad_3.b2", 63, 1},       {"gainChain_1.gain", 58, 100},
      {"gain_3.gain", 171, 100},    {"gainChain_2.gain", 58, 20}, {"gain_6.gain", 57, 20},
      {"svf2_1.gain4", 175, 1},     {"svf2_4.gain", 177, 3},      {"mix_1.gain2", 106, 1},
      {"mix_2.gain2", 106, 0},      {"mix_2.gain", 105, 0},       {"mix_3.gain", 188, 30},
      {"mix_4.gain", 189, 30},      {"mix_3.gain2", 188, 99},     {"mix_4.gain2", 189, 99},
      {"gain_7.gain", 217, 96},     {"gain_8.gain", 217, 84},     {"wrapper.levelRight", 217, 127},
  };
  expectPlanted(t, kCells);
  EXPECT_EQ(t.cell("fir_2.gain2"), high8(insertionTableValue(170, 3)));
  EXPECT_EQ(t.cell("biquad_2.a1Low"), low8(insertionTableValue(164, 1)));
  // Registers 34 and 35 keep the drive values 100 and 20 that were just set.
  EXPECT_EQ(gs88::InsertionEffectProbe::reg(t.effect, 34), 100);
  EXPECT_EQ(gs88::InsertionEffectProbe::reg(t.effect, 35), 20);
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
    // The low depth byte is nonzero only when the high byte is, so the depth-0 row has a
    // completely still sweep.
    k.set("lfo_1.gain2Low", row.depth ? 77 : 0);
    k.set("lfo_1.rate", 60);
    k.set("lfo_1.rateLow", 200);
    k.set("lfo_1.offset", 20);
    k.set("lfo_1.offsetLow", 99);
    k.set("lfo_1.gain3", 50);
    // mix_2.gain feeds the phaser chain's last output back into its input. The rows cover zero,
    // positive and negative feedback.
    k.set("mix_2.gain", row.resonance);
    k.set("mix_3.gain2", 90);
    k.set("mix_4.gain", 80);
    k.set("mix_4.gain2", row.pan2Left);
    k.set("mix_5.gain", 30);
    k.set("mix_5.gain2", row.pan2Right);
    PhaserSweepModel sweep{"lfo_1"};
    PhaserChainModel chain;
    // This is the DC blocker's integrator state in the model, carried from frame to frame.
    int32_t integrator = 0;
    ProgramRun run(std::in_place_type<gs88::insertion_types::type_1105_OD_Phaser::Program>);
    const int moving = pannedPathsBesideModel(run, c, k, rng, "mix_4", "mix_5", [&](int32_t inRight) {
      // The right input is wrapped and scaled by gain_4 at 1/32.
      const int32_t x = sat(fl(wrapperIn(k, "Right", inRight), k("gain_4.gain"), 5));
      // The chain's fourth stage output from the previous frame (y1[3]) returns through mix_2.gain
      // as feedback.
      const int32_t n = sat(fl(x, k("mix_2.gain2"), 7) + fl(chain.y1[3], k("mix_2.gain"), 7));
      // The DC blocker output is the two-byte gain applied to n plus the integrator scaled by
      // 1/32.
      const int32_t d = sat(fl(n, k("dcBlocker_2.gain2"), 7) + fl(n, k.low("dcBlocker_2.gain2Low"), 15) +
                            fl(integrator, k("dcBlocker_2.gain"), 5));
      // The integrator is updated after d, so d uses the previous frame's integrator value.
      integrator = sat(fl(integrator, k("dcBlocker_2.unity"), 5) + fl(d, k("dcBlocker_2.k"), 7) +
                       fl(d, k.low("dcBlocker_2.kLow"), 15));
      // The sweep advances once per frame and supplies the two values the chain uses for this
      // frame.
      const auto [m1, m2] = sweep.run(k);
      const int32_t f = chain.run(k, 1, sat(fl(d, k("gain_5.gain"), 5)), m1, m2);
      // The phased signal, scaled by gain_6, and the dry x are blended by mix_3's two gains, each
      // at 1/32.
      const int32_t z = sat(fl(sat(fl(f, k("gain_6.gain"), 5)), k("mix_3.gain2"), 5) + fl(x, k("mix_3.gain"), 5));
      return sat(fl(z, k("gain_8.gain"), 7));
    });
    EXPECT_GT(moving, 1000) << "the comparison ran on a live, unsaturated signal";
  }
}

// The program rests only when both paths are silent: a sounding left input
// keeps the drive path busy while the phaser path decays, and the other way
// round.
TEST(InsertionOdPhaser, RestsOnlyWhenBothPathsAreSilent) {
  // One cell block is shared by both rows. Only the input side that sounds changes between them.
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
    ProgramRun run(std::in_place_type<gs88::insertion_types::type_1105_OD_Phaser::Program>);
    std::mt19937 rng(5);
    std::uniform_int_distribution<int32_t> noise(-2000000, 2000000);
    for (int i = 0; i < 4000; ++i) {
      // Only the chosen side carries noise, and the other side stays at 0.
      const int32_t l = row.left ? noise(rng) & ~63 : 0, r = row.right ? noise(rng) & ~63 : 0;
      run.frame(c, StereoWord::pack(l, r));
      // While either side sounds, the program must not report rest on any of the 4000 frames.
      ASSERT_FALSE(run.program->atRest(run.memory, {})) << "frame " << i;
    }
    // After clearing the resting state, rest holds for an empty input, but any nonzero input on
    // the sounding side ends it.
    run.program->clearRestingState();
    EXPECT_TRUE(run.program->atRest(run.memory, {}));
    EXPECT_FALSE(run.program->atRest(run.memory, StereoWord::pack(row.left ? 64 : 0, row.right ? 64 : 0)));
  }
}

TEST(InsertionOdPhaser, ProceduresWriteThePlantedTables) {
  using sc88pro_rom::insertionTableValue;
  LoadedType t(0x11, 0x05);
  // Parameter 1 switches the drive kind to 1, parameter 9 sets the resonance, and parameter 18
  // sets the phaser's pans.
  EXPECT_TRUE(t.effect.setParameter(1, 1));
  EXPECT_TRUE(t.effect.setParameter(9, 70));
  EXPECT_TRUE(t.effect.setParameter(18, 5));
  ASSERT_TRUE(t.driver.settle());
  const PlantedCell kCells[] = {
      {"gainChain_1.gain5", 65, 1},    {"iir1_2.a1", 69, 1},     {"biquad_1.b0", 61, 1},
      {"gainChain_1.gain", 58, 48},    {"gain_3.gain", 57, 48},  {"gain_1.gain", -1, 32},
      {"lfo_1.gain3", 181, 36},        {"mix_2.gain", 184, 70},  {"mix_3.gain2", 217, 127},
      {"mix_4.gain", 188, 0},          {"mix_5.gain", 189, 0},   {"mix_4.gain2", 188, 5},
      {"mix_5.gain2", 189, 5},         {"gain_7.gain", 217, 96}, {"gain_8.gain", 217, 127},
      {"wrapper.levelLeft", 217, 127},
  };
  // Each pair is checked as a high byte in the named cell and a low byte in its Low cell.
  const PlantedPair kPairs[] = {
      {"lfo_1.offset", 182, 36}, {"lfo_1.rate", 183, 16}, {"lfo_1.gain2", 180, 64}, {"iir1_5.a1", 172, 1}};
  expectPlanted(t, kCells, kPairs);
}

TEST(InsertionDriveTypes, SurviveNoiseAndFullScale) {
  // All four drive type codes go through the same noise and full-scale check.
  for (const auto& [msb, lsb] : {std::pair{0x01, 0x10}, {0x01, 0x11}, {0x11, 0x03}, {0x11, 0x05}}) expectSurvivesNoiseAndFullScale(msb, lsb);
}

}  // namespace
