// The pitch shift insertion types (01 60 2PitchShifter, 01 61 Fb P.Shifter):
// the programs against a reference model written from the block rules with
// cells set directly, the windows at the taps' jumps, and the procedures on
// the synthetic control ROM (rates from the pitch registers, the mute
// around delay changes, the refused modes).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "synth/sc88pro/insertion/insertion_registry.h"
#include "synth/sc88pro/insertion/types/insertion_type_0160_2PitchShifter.h"
#include "synth/sc88pro/insertion/types/insertion_type_0161_Fb_P_Shifter.h"
#include "tests/support/sc88pro_insertion.h"
#include "tests/support/sc88pro_insertion_models.h"
#include "tests/support/sc88pro_rom.h"

namespace {

using namespace sc88pro_insertion_models;

// Takes bits 16 to 23 of a word as a signed byte. For example, 0x7FFFFF gives 0x7F = 127 and
// 0x800000 gives 0x80 = -128. In run, each window weights the other voice's tap in this form.
int32_t high(int32_t w) { return int8_t(uint8_t(uint32_t(w) >> 16)); }

// A named cell of the engine's coefficients.
int8_t cellOf(const InsertionType& type, const InsertionCoefficients& c, std::string_view name) {
  // On an unknown name, the check records a non-fatal failure that names the cell and returns 0,
  // so the rest of the test still runs.
  const int i = cellIndex(type, name);
  if (i < 0) {
    ADD_FAILURE() << name;
    return 0;
  }
  return c.cells[size_t(i)];
}

// One voice from the rules: the sawtooth, the second phase, two
// interpolated taps and the crossed windows. Counts the frames where a tap
// jumps and checks that its weight is 0 there.
struct VoiceModel {
  // These are cell name prefixes: lfo for the sawtooth's fields, first for the tap driven by the
  // first phase, and second for the tap driven by the second phase.
  std::string lfo, first, second;
  // The sawtooth's phase is kept across frames, because each run compares the previous value with
  // the new one to find the wraps.
  int32_t phase = 0;
  // Both totals count over every call. jumps counts the wraps of either phase; loudJumps counts
  // the wraps where the opposite window's high byte was not 0, and the tests expect that to stay
  // 0.
  int jumps = 0, loudJumps = 0;

  // Called once per frame, after the frame's sample is stored. It advances the phase, derives the
  // second phase, reads each tap at its offset plus a depth-scaled modulation, and crosses the
  // windows: the first tap is weighted by the second window and the second tap by the first.
  int32_t run(const Cells& k, const InsertionType& type, const DelayModel& memory) {
    auto f = [&](const char* field) { return k(lfo + "." + field); };
    const int32_t old = phase;
    // The rate is split between a high cell scaled by 128 and a low byte halved. For example, rate
    // 0x0900 sets rate 9 and rateLow 0, which adds 9*128 = 1152 to the scaled phase each frame.
    phase = wrapModel(fl(phase, f("unity"), 5) + f("rate") * 128 + (k.low(lfo + ".rateLow") >> 1));
    const int64_t m1 = fl(phase, f("gain2"), 5);
    // The second phase is also formed from the old phase, with the same gain and offset, so the
    // wrap test below compares like with like.
    const int32_t p2old = wrapModel(fl(old, f("gain4"), 5) + f("offset") * 131072);
    const int32_t p2 = wrapModel(fl(phase, f("gain4"), 5) + f("offset") * 131072);
    const int64_t m2 = fl(p2, f("gain6"), 5);
    auto tap = [&](const std::string& t, int32_t m) {
      // The delay sums three high cells at 131072 each and three low bytes at 512 each, plus the
      // modulation through a coarse and a fine depth cell. For example, base 0x0008 gives offset2
      // 0 and offset2Low 8, which is 4096.
      const int64_t d = (k(t + ".offset") + k(t + ".offset2") + k(t + ".offset3")) * 131072 +
                        (k.low(t + ".offsetLow") + k.low(t + ".offset2Low") + k.low(t + ".offset3Low")) * 512 +
                        fl(m, k(t + ".gain"), 5) + fl(m, k.low(t + ".gainLow"), 13);
      return memory.interpolated(d, positionOf(type, t + ".secondTapBase"), positionOf(type, t + ".secondTapBase2"),
                                 k(t + ".gain2"));
    };
    const int32_t a = tap(first, wrapModel(m1)), b = tap(second, wrapModel(m2));
    auto window = [&](int64_t m, const char* g, const char* g2) {
      // The window is capped at 8388607, so its high byte never rises above 127.
      return int32_t(std::min<int64_t>(fl(rectModel(sat(m), f(g)), f(g2), 5), 8388607));
    };
    const int32_t w1 = window(m1, "gain3", "gain8"), w2 = window(m2, "gain7", "gain9");
    // A tap jumps where its phase wraps from the top to the bottom.
    if (old > 0 && phase < 0 && old - phase > 8388608) {
      ++jumps;
      // A drop of more than 2^23 from a positive to a negative phase tells a wrap from ordinary
      // movement. The first phase moves the first tap, which is weighted by w2, so w2 is the
      // window checked here.
      loudJumps += high(w2) != 0;
    }
    if (p2old > 0 && p2 < 0 && p2old - p2 > 8388608) {
      ++jumps;
      loudJumps += high(w1) != 0;
    }
    // Each tap is weighted by the opposite window's high byte, and the sum is saturated.
    return sat(fl(a, high(w2), 7) + fl(b, high(w1), 7));
  }
};

// Both types from the rules, over their own delay memory.
struct PitchShifterModel {
  // Only a reference to the type is kept, so the type must outlive the model.
  explicit PitchShifterModel(const InsertionType& t) : type(t) {}
  const InsertionType& type;
  // The model's own delay memory is compared word for word with the program's after the run.
  DelayModel memory;
  // Voice a reads taps 1 and 2 under lfo_1. Voice b reads taps 3 and 4 under lfo_2 and runs only
  // for 01 60.
  VoiceModel a{"lfo_1", "interpTap_1", "interpTap_2"}, b{"lfo_2", "interpTap_3", "interpTap_4"};
  // s is the dc blocker's state. voiceOutput keeps the 01 61 voice value for the next frame's
  // feedback. heldLeft delays the left input by one frame.
  int32_t s = 0, voiceOutput = 0, heldLeft = 0;
  ShelfModel left{}, right{};

  // The output is computed from the old state, and only then is the state updated from that
  // output, which makes a one-frame recursion.
  int32_t dc(const Cells& k, int32_t x) {
    const int32_t y = sat(fl(x, k("dcBlocker_1.gain2"), 7) + fl(x, k.low("dcBlocker_1.gain2Low"), 15) +
                          fl(s, k("dcBlocker_1.gain"), 5));
    s = sat(fl(s, k("dcBlocker_1.unity"), 5) + fl(y, k("dcBlocker_1.k"), 7) + fl(y, k.low("dcBlocker_1.kLow"), 15));
    return y;
  }
  // Takes the inputs after the wrapper's input stage, right first. Type 0x60 mixes a mono sum,
  // stores it, runs both voices and builds two wet sums per side; type 0x61 feeds its single voice
  // back into the stored signal.
  StereoWord frame(const Cells& k, int32_t inRight, int32_t inLeft) {
    int32_t mixL = 0, mixR = 0;
    if (type.lsb == 0x60) {
      const int64_t sum = fl(inRight, k("mix_2.gain2"), 7) + fl(heldLeft, k("mix_2.gain"), 7);
      const int32_t mono = sat(sum + fl(sat(sum), k("mix_2.gain3"), 7));
      memory.store(0, sat(fl(dc(k, mono), k("delayWrite_1.gain"), 5)));
      const int32_t va = a.run(k, type, memory), vb = b.run(k, type, memory);
      auto wet = [&](const char* mix, const char* gainB, const char* gainA) {
        return sat(fl(sat(fl(vb, k(gainB), 7)), k(std::string(mix) + ".gain2"), 7) +
                   fl(sat(fl(va, k(gainA), 7)), k(std::string(mix) + ".gain"), 7));
      };
      mixL = sat(fl(wet("mix_3", "gain_3.gain", "gain_1.gain"), k("mix_5.gain2"), 7) + fl(heldLeft, k("mix_5.gain"), 7));
      mixR = sat(fl(wet("mix_4", "gain_4.gain", "gain_2.gain"), k("mix_6.gain2"), 7) + fl(inRight, k("mix_6.gain"), 7));
    } else {
      const int32_t mono = sat(fl(inRight, k("mix_1.gain2"), 7) + fl(heldLeft, k("mix_1.gain"), 7));
      // The feedback uses the voice value from the previous frame, which gives the six-frame
      // period checked in TheFeedbackIsOneFrameLate.
      const int32_t fb = sat(fl(voiceOutput, k("gain_1.gain"), 5));
      const int32_t u = sat(fl(mono, k("mix_2.gain2"), 7) + fl(fb, k("mix_2.gain"), 7));
      memory.store(0, sat(fl(dc(k, u), k("delayWrite_1.gain"), 5)));
      voiceOutput = a.run(k, type, memory);
      mixL = sat(fl(sat(fl(voiceOutput, k("gain_2.gain"), 7)), k("mix_3.gain2"), 7) + fl(heldLeft, k("mix_3.gain"), 7));
      mixR = sat(fl(sat(fl(voiceOutput, k("gain_3.gain"), 7)), k("mix_4.gain2"), 7) + fl(inRight, k("mix_4.gain"), 7));
    }
    const int32_t outLeft = wrapperOut(k, "Left", left.run(k, "shelfPair_1", mixL));
    // right.w1 is read before right.run updates it, so the right output comes from the shelf state
    // of the previous frame, while the left uses this frame's result.
    const int32_t outRight = wrapperOut(k, "Right", right.w1);
    right.run(k, "shelfPair_2", mixR);
    // heldLeft is updated only after every use, so the left input reaches the mixes one frame
    // late.
    heldLeft = inLeft;
    // The frame number is advanced last, so the store and every tap read of this frame share one
    // frame number.
    ++memory.frame;
    return StereoWord::pack(outLeft, outRight);
  }
};

// A voice's lfo and taps set as the procedures would: a rate, the depth
// and base delay of a mode, an offset.
void setVoice(const Cells& k, const std::string& lfo, const std::string& first, const std::string& second, int rate,
              int depth, int base, int offset, std::mt19937& rng) {
  std::uniform_int_distribution<int> byte(-128, 127);
  // Each 16-bit value is split into a high cell (value >> 8) and a low cell (value & 255). For
  // example, depth 0x0030 gives gain 0 and gainLow 48.
  k.set(lfo + ".rate", rate >> 8);
  k.set(lfo + ".rateLow", rate & 255);
  for (const std::string& t : {first, second}) {
    k.set(t + ".gain", depth >> 8);
    k.set(t + ".gainLow", depth & 255);
    k.set(t + ".offset2", base >> 8);
    k.set(t + ".offset2Low", base & 255);
    k.set(t + ".offset", offset >> 8);
    k.set(t + ".offsetLow", offset & 255);
    k.set(t + ".offset3", 0);
    // The low byte of offset3 is drawn from rng for each tap, so the taps differ by a small amount
    // and the generator advances.
    k.set(t + ".offset3Low", byte(rng));
  }
}

TEST(InsertionPitchShift, ProgramsFollowTheRules) {
  const struct {
    const char* name;
    uint8_t lsb;
    int rateA, rateB, depth, base, offset, feedback;
  } kCases[] = {
      {"two voices, up and down", 0x60, 0x0900, 0x7400, 0x0030, 0x0008, 0x0000, 0},
      {"two voices, a long offset and a deep sweep", 0x60, 0x3F00, 0x1200, 0x0100, 0x0020, 0x0600, 0},
      {"feedback voice", 0x61, 0x2000, 0, 0x0040, 0x0010, 0x0100, 90},
      {"feedback voice, inverted feedback, fast saw", 0x61, 0x6F00, 0, 0x0020, 0x0004, 0x0000, -100},
  };
  // Each row loads the opened cells, sets the voices, gains and shelves, then runs the program and
  // the model side by side for 12000 frames.
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    const InsertionType& type = typeOf(0x01, row.lsb);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    // Seeding from rateA makes every row reproducible.
    std::mt19937 rng(uint32_t(row.rateA));
    setVoice(k, "lfo_1", "interpTap_1", "interpTap_2", row.rateA, row.depth, row.base, row.offset, rng);
    if (row.lsb == 0x60) {
      // The second voice of 01 60 sweeps at half the depth.
      setVoice(k, "lfo_2", "interpTap_3", "interpTap_4", row.rateB, row.depth / 2, row.base, row.offset, rng);
      for (const auto& [cell, value] : {std::pair{"gain_1.gain", 100}, {"gain_2.gain", 30}, {"gain_3.gain", -60},
                                        {"gain_4.gain", 90}, {"mix_3.gain", 70}, {"mix_3.gain2", 50},
                                        {"mix_4.gain", 60}, {"mix_4.gain2", 80}, {"mix_5.gain", 40},
                                        {"mix_5.gain2", 100}, {"mix_6.gain", 50}, {"mix_6.gain2", 110}})
        k.set(cell, value);
    } else {
      // For 01 61, mix_2.gain is the feedback amount, and the rows try both signs.
      for (const auto& [cell, value] : {std::pair{"mix_2.gain", row.feedback}, {"gain_1.gain", 32}, {"gain_2.gain", 100},
                                        {"gain_3.gain", 40}, {"mix_3.gain", 40}, {"mix_3.gain2", 110},
                                        {"mix_4.gain", 50}, {"mix_4.gain2", 100}})
        k.set(cell, value);
    }
    setShelf(k, "shelfPair_1", rng, false);
    setShelf(k, "shelfPair_2", rng, false);
    PitchShifterModel model{type};
    ProgramRun run(type);
    std::uniform_int_distribution<int32_t> noise(-3000000, 3000000);
    int moving = 0;
    for (int i = 0; i < 12000; ++i) {
      // The inputs are noise bursts: left for 3000 of every 5000 frames and right for 2500 of
      // every 4000. The silent gaps let the state decay, and the low six bits are cleared.
      const int32_t inLeft = (i % 5000 < 3000 ? noise(rng) : 0) & ~63, inRight = (i % 4000 < 2500 ? noise(rng) : 0) & ~63;
      const StereoWord out = run.frame(c, StereoWord::pack(inLeft, inRight));
      // The model takes each side after the wrapper's input stage, right first, to match the order
      // of frame's parameters.
      ASSERT_EQ(out, model.frame(k, wrapperIn(k, "Right", inRight), wrapperIn(k, "Left", inLeft))) << "frame " << i;
      // Counts the frames whose left output is neither near silence nor near full scale.
      moving += std::abs(out.left()) > 1000 && std::abs(out.left()) < 8000000;
    }
    EXPECT_GT(moving, 3000) << "the comparison ran on a live, unsaturated signal";
    EXPECT_TRUE(std::equal(model.memory.words.begin(), model.memory.words.end(), run.memory.words.get()));
    // The jumping tap's weight is 0 in the frame of its jump.
    EXPECT_GT(model.a.jumps + model.b.jumps, 2);
    EXPECT_EQ(model.a.loudJumps, 0);
    EXPECT_EQ(model.b.loudJumps, 0);
  }
}

// The feedback of 01 61 enters the line one frame after the voice made it:
// with the voice reading the line 5 frames back, an impulse is written
// again every 6 frames.
TEST(InsertionPitchShift, TheFeedbackIsOneFrameLate) {
  const InsertionType& type = typeOf(0x01, 0x61);
  InsertionCoefficients c = sc88pro_insertion::openedCells(type);
  const Cells k{type, c};
  std::mt19937 rng(1);
  // No rate: phase 0, m1 = 0 and m2 = -2^23, so the voice is the first tap
  // alone (weighted by the second window, 127/128); base 10 puts it 5
  // whole frames back with no fraction.
  setVoice(k, "lfo_1", "interpTap_1", "interpTap_2", 0, 0, 10, 0, rng);
  // Clearing the random offset3 low bytes leaves a whole-frame read with no fraction.
  for (const char* t : {"interpTap_1", "interpTap_2"}) k.set(std::string(t) + ".offset3Low", 0);
  // With dcBlocker_1.gain at 0, the blocker's state term drops out of its output.
  k.set("dcBlocker_1.gain", 0);
  k.set("mix_2.gain", 127);
  k.set("gain_1.gain", 32);
  ProgramRun run(type);
  // The word at the write position is checked after each frame to see whether anything was written
  // there.
  const int64_t line = positionOf(type, "delayWrite_1.writePosition");
  std::vector<int> written;
  for (int i = 0; i < 30; ++i) {
    // The impulse enters on the right channel at frame 0 only.
    run.program->processFrame(c, run.memory, StereoWord::pack(0, i == 0 ? 4000000 : 0));
    if (run.memory.words[run.memory.address(line)] != 0) written.push_back(i);
    // processFrame is called directly, so the loop advances frameCounter itself.
    ++run.memory.frameCounter;
  }
  // Frame 0 writes the impulse. The read five frames back plus the one-frame feedback delay
  // rewrites it every sixth frame.
  EXPECT_EQ(written, (std::vector<int>{0, 6, 12, 18, 24}));
}

// pitchRate from the rules, on the synthetic tables.
int64_t expectedRate(int coarse, int fine, int mode) {
  using sc88pro_rom::insertionTableValue;
  // fine is clamped to 14 through 114 and shifted to 0 through 100, so fine 64 gives d = 50.
  const int d = fine < 14 ? 0 : fine > 114 ? 100 : fine - 14;
  // Coarse 64 with fine 64 gives 24*100 + 100 - 100 = 2400.
  int32_t c = (coarse - 40) * 100 + 2 * d - 100;
  // For fine 64 and above, c keeps 16 bits with the low bit cleared. Below 64, c is read as a
  // signed 16-bit value and negatives become 0: coarse 40 with fine 0 gives -100, which becomes 0.
  c = fine >= 64 ? (c & 0xFFFF) & ~1 : std::max(0, int(int16_t(uint16_t(c))));
  // c is capped at 3600 and split into a remainder index for table 225 and a hundreds index for
  // table 227. The product of the two entries is shifted right by 14.
  const int capped = std::min(c, 3600);
  const uint32_t ratio = uint32_t(uint32_t(insertionTableValue(225, capped % 100)) * uint32_t(insertionTableValue(227, capped / 100))) >> 14;
  const int32_t e = int16_t(uint16_t(16384 - ratio));
  const int32_t x = int32_t(insertionTableValue(226, mode)) * e;
  // The result is 15 bits of x >> 3, with bit 15 set when c exceeds 2400. For example, coarse 76
  // with fine 114 gives c = 3700, which sets the bit and uses index 3600.
  return ((x >> 3) & 0x7FFF) | (c > 2400 ? 0x8000 : 0);
}

TEST(InsertionPitchShift, ProceduresSetTheRatesFromThePitchRegisters) {
  using sc88pro_rom::insertionTableValue;
  const struct {
    uint8_t lsb;
    int coarseParameter, fineParameter, modeParameter;
    const char* rate;
  } kVoices[] = {{0x60, 1, 2, 9, "lfo_1.rate"}, {0x60, 5, 6, 9, "lfo_2.rate"}, {0x61, 1, 2, 5, "lfo_1.rate"}};
  // Coarse 64 with fine 64 is unison, c = 2400: bit 15 stays clear; above
  // 2400 it is set.
  const struct {
    int coarse, fine, mode;
    bool bit15;
  } kSteps[] = {{64, 64, 2, false}, {76, 114, 2, true}, {40, 0, 0, false}, {52, 90, 4, false}, {64, 63, 1, false},
                {64, 66, 3, true}};
  // Each voice row names the one-based parameter numbers for coarse, fine and mode, and the rate
  // cell they drive; 01 60 has two voices.
  for (const auto& voice : kVoices) {
    SCOPED_TRACE(testing::Message() << int(voice.lsb) << " " << voice.rate);
    LoadedType t(0x01, voice.lsb);
    auto cell = [&](std::string_view name) { return cellOf(t.type, t.coefficients(), name); };
    auto rate = [&] {
      // The rate is read back as the unsigned high byte shifted left by 8, or'd with the unsigned
      // low byte.
      return int64_t(uint8_t(cell(voice.rate))) << 8 | uint8_t(cell(std::string(voice.rate) + "Low"));
    };
    const int defaults[3] = {t.type.parameters[size_t(voice.coarseParameter - 1)].defaultValue,
                             t.type.parameters[size_t(voice.fineParameter - 1)].defaultValue,
                             t.type.parameters[size_t(voice.modeParameter - 1)].defaultValue};
    // After loading, the default parameters have already set the rate.
    EXPECT_EQ(rate(), expectedRate(defaults[0], defaults[1], defaults[2])) << "after the load";
    for (const auto& step : kSteps) {
      SCOPED_TRACE(testing::Message() << step.coarse << " " << step.fine << " " << step.mode);
      EXPECT_TRUE(t.effect.setParameter(voice.coarseParameter, step.coarse));
      EXPECT_TRUE(t.effect.setParameter(voice.fineParameter, step.fine));
      EXPECT_TRUE(t.effect.setParameter(voice.modeParameter, step.mode));
      // settle must succeed before the cells are read.
      ASSERT_TRUE(t.driver.settle());
      EXPECT_EQ(rate(), expectedRate(step.coarse, step.fine, step.mode));
      EXPECT_EQ((rate() & 0x8000) != 0, step.bit15);
    }
    // The last mode's depth and base delay; modes above 4 are refused.
    EXPECT_EQ(cell("interpTap_2.gainLow"), low8(insertionTableValue(0, 3)));
    EXPECT_EQ(cell("interpTap_1.offset2"), high8(insertionTableValue(1, 3)));
    EXPECT_FALSE(t.effect.setParameter(voice.modeParameter, 5));
  }
}

// A delay offset change walks the wet gains (and in 01 61 the feedback)
// to 0 before the taps move, and back through the balance.
TEST(InsertionPitchShift, AnOffsetChangeIsMuted) {
  using sc88pro_rom::insertionTableValue;
  const struct {
    uint8_t lsb;
    int parameter;
    const char* wet;
    const char* tap;
    int balance;
  } kCases[] = {{0x60, 3, "mix_5.gain2", "interpTap_1.offset", 48}, {0x60, 7, "mix_6.gain2", "interpTap_4.offset3", 48},
                {0x61, 4, "mix_3.gain2", "interpTap_2.offset", 64}};
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.tap);
    LoadedType t(0x01, row.lsb);
    auto cell = [&](std::string_view name) { return cellOf(t.type, t.coefficients(), name); };
    // The planted entries share their high byte: the low cell moves.
    const std::string tapLow = std::string(row.tap) + "Low";
    const int8_t before = cell(tapLow);
    EXPECT_TRUE(t.effect.setParameter(row.parameter, 100));
    bool muted = false;
    // Frames run while the effect reports busy, up to 200000. At the first change of the low tap
    // cell, the wet gain must already be 0.
    for (int i = 0; i < 200000 && t.busy(); ++i) {
      t.driver.frame();
      if (!muted && cell(tapLow) != before) {
        EXPECT_EQ(cell(row.wet), 0) << "the tap moved before the wet signal was muted";
        if (row.lsb == 0x61) {
          EXPECT_EQ(cell("gain_1.gain"), 0);
        }
        muted = true;
      }
    }
    EXPECT_TRUE(muted);
    // Once settled, the tap holds element 100 of table 212, and the wet gain holds the balance's
    // element of table 216.
    EXPECT_EQ(cell(row.tap), high8(insertionTableValue(212, 100)));
    EXPECT_EQ(cell(std::string(row.tap) + "Low"), low8(insertionTableValue(212, 100)));
    EXPECT_EQ(cell(row.wet), low8(insertionTableValue(216, row.balance)));
    if (row.lsb == 0x61) {
      // The feedback gain of 01 61 returns to 32.
      EXPECT_EQ(cell("gain_1.gain"), 32);
    }
  }
}

TEST(InsertionPitchShift, SurviveNoiseAndFullScale) {
  for (const uint8_t lsb : {0x60, 0x61}) expectSurvivesNoiseAndFullScale(0x01, lsb);
}

}  // namespace
