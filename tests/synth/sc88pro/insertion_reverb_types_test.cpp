// The reverb insertion types (01 55 Reverb, 01 56 Gate Reverb): the programs
// against reference models written from the block rules (on coefficient
// blocks the procedures left, with some cells set directly), the line
// lengths of a character, the character change's mute and waits, the
// weight patterns and the refused parameter values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "synth/sc88pro/insertion/insertion_registry.h"
#include "synth/sc88pro/insertion/types/insertion_type_0155_Reverb.h"
#include "synth/sc88pro/insertion/types/insertion_type_0156_Gate_Reverb.h"
#include "tests/support/sc88pro_insertion.h"
#include "tests/support/sc88pro_insertion_models.h"
#include "tests/support/sc88pro_rom.h"

namespace {

using namespace sc88pro_insertion_models;

// The coefficient block the engine holds once the type is loaded on the
// synthetic ROM and the given parameters are set.
InsertionCoefficients loadedCells(uint8_t lsb, std::initializer_list<std::pair<int, int>> parameters) {
  // The effect is built over the synthetic ROM image and marked as assigned to a part before the
  // type is requested; the driver settles once after the load and again after the parameters, so
  // the returned block holds what the procedures left for both steps.
  gs88::InsertionEffect effect(image(), gs88::insertionTypes());
  effect.partAssigned = true;
  effect.requestType(0x01, lsb);
  sc88pro_insertion::Driver driver(effect);
  EXPECT_TRUE(driver.settle());
  // A refused parameter fails the test here but does not stop the load, so the block is still
  // returned for the remaining checks.
  for (const auto& [number, value] : parameters) EXPECT_TRUE(effect.setParameter(number, value));
  EXPECT_TRUE(driver.settle());
  return gs88::InsertionEffectProbe::coefficients(effect);
}

// Both reverbs from the rules, over their own delay memory.
struct ReverbModel {
  // The type and the coefficient block are held by reference: edits the caller makes to the block
  // after construction reach the model, and the model must not outlive either.
  ReverbModel(const InsertionType& t, const InsertionCoefficients& k) : type(t), c(k) {}
  const InsertionType& type;
  const InsertionCoefficients& c;
  DelayModel memory;
  // s is the input DC blocker's state, f1 the 01 55 input filter's, g2 and g3 the damping filters
  // of the two loops; heldLeft is the previous frame's left input and pendingRight the 01 56 right
  // output held back one frame.
  int32_t s = 0, f1 = 0, g2 = 0, g3 = 0, heldLeft = 0, pendingRight = 0;
  ShelfModel left{}, right{};

  int64_t pos(const std::string& name) const { return c.positions[size_t(positionIndex(type, name))]; }
  int32_t load(int tap) const { return memory.sample(pos("delayTap_" + std::to_string(tap) + ".tapPosition")); }
  void store(int line, int32_t v) { memory.store(pos("delayWrite_" + std::to_string(line) + ".writePosition"), v); }

  // The mono feed mixes this frame's right input with last frame's left; the blocker's output y
  // uses the old s, and s is updated only after y, with each high cell at shift 7 paired with its
  // Low byte at shift 15.
  int32_t input(const Cells& k, int32_t inRight) {
    const int32_t mono = sat(fl(inRight, k("mix_1.gain2"), 7) + fl(heldLeft, k("mix_1.gain"), 7));
    const int32_t y = sat(fl(mono, k("dcBlocker_1.gain"), 7) + fl(mono, k.low("dcBlocker_1.gainLow"), 15) +
                          fl(s, k("dcBlocker_1.gain2"), 5));
    s = sat(fl(s, k("dcBlocker_1.unity"), 5) + fl(y, k("dcBlocker_1.k"), 7) + fl(y, k.low("dcBlocker_1.kLow"), 15));
    return y;
  }
  // The pre-delay mix and the three stages; returns the last stage's tap
  // and result.
  std::pair<int32_t, int32_t> diffuser(const Cells& k) {
    const int32_t d1 = load(1);
    const int32_t a = sat(fl(load(2), k("mix_2.gain2"), 7) + fl(d1, k("mix_2.gain"), 7));
    store(2, a);
    int32_t previous = d1, x = a;
    // Each stage adds the tap read by the previous stage (gain2 at shift 5), its own tap (gain3)
    // and the previous stage's result (gain); previous carries the tap along, so the pair returned
    // is stage 5's tap and stage 5's output.
    for (int stage = 3; stage <= 5; ++stage) {
      const std::string m = "mix_" + std::to_string(stage);
      const int32_t d = load(stage);
      x = sat(fl(previous, k(m + ".gain2"), 5) + fl(d, k(m + ".gain3"), 7) + fl(x, k(m + ".gain"), 7));
      store(stage, x);
      previous = d;
    }
    return {previous, x};
  }
  // One pole on g (a1 with its Low byte) plus three input terms; g is updated through the
  // reference and the new value is also the result.
  int32_t damp(const Cells& k, const std::string& f, int32_t x, int32_t& g) {
    g = sat(fl(g, k(f + ".a1"), 7) + fl(g, k.low(f + ".a1Low"), 15) + fl(x, k(f + ".coefficient"), 7) +
            fl(x, k(f + ".b0"), 7) + fl(x, k.low(f + ".b0Low"), 15));
    return g;
  }
  // The order matters: both taps of a line are loaded before that line is stored, as in the
  // diffuser.
  void loop(const Cells& k, int first, const std::string& filter, const std::string& node, const std::string& delay,
            int32_t diff, int32_t& g) {
    // first: the node's line (6 or 10); its taps are first + 1 (return)
    // and first (damped), the allpass first + 1, the delay first + 2 with
    // taps first + 3 and first + 2.
    const int32_t r = load(first + 1), damped = damp(k, filter, load(first), g);
    // The node sums the return, the damped tap (with its Low byte) and the diffuser output, which
    // alone enters at shift 5.
    const int32_t h = sat(fl(r, k(node + ".gain3"), 7) + fl(damped, k(node + ".gain2"), 7) +
                          fl(damped, k.low(node + ".gain2Low"), 15) + fl(diff, k(node + ".gain"), 5));
    store(first, h);
    const std::string w1 = "delayWrite_" + std::to_string(first + 1);
    store(first + 1, sat(fl(r, k(w1 + ".gain2"), 5) + fl(h, k(w1 + ".gain"), 7)));
    const int32_t r2 = load(first + 3);
    const int32_t j = sat(fl(r2, k(delay + ".gain2"), 7) + fl(load(first + 2), k(delay + ".gain"), 5));
    store(first + 2, j);
    const std::string w3 = "delayWrite_" + std::to_string(first + 3);
    store(first + 3, sat(fl(r2, k(w3 + ".gain2"), 5) + fl(j, k(w3 + ".gain"), 7)));
  }
  // The terms are summed in 64 bits and saturated once, then scaled by the gain cell at shift 5;
  // count must not exceed the twelve field names.
  int32_t taps(const Cells& k, int first, int count, const std::string& mix, int shift, const std::string& gain) {
    static const char* kFields[] = {"gain",  "gain2", "gain3", "gain4",  "gain5",  "gain6",
                                    "gain7", "gain8", "gain9", "gain10", "gain11", "gain12"};
    int64_t sum = 0;
    for (int i = 0; i < count; ++i) sum += fl(load(first + i), k(mix + "." + kFields[i]), shift);
    return sat(fl(sat(sum), k(gain), 5));
  }

  StereoWord frame55(const Cells& k, int32_t inRight, int32_t inLeft) {
    const int32_t y = input(k, inRight);
    f1 = sat(fl(y, k("iir1_1.b0"), 7) + fl(y, k.low("iir1_1.b0Low"), 15) + fl(f1, k("iir1_1.a1"), 7) +
             fl(f1, k.low("iir1_1.a1Low"), 15));
    store(1, int32_t(fl(sat(fl(f1, k("gain_1.gain"), 7)), k("delayWrite_1.gain"), 7)));
    const auto [d4, e] = diffuser(k);
    const int32_t diff = sat(fl(d4, k("mix_6.gain2"), 5) + fl(e, k("mix_6.gain"), 7));
    loop(k, 6, "iir1_2", "mix_7", "mix_8", diff, g2);
    loop(k, 10, "iir1_3", "mix_9", "mix_10", diff, g3);
    const int32_t wetL = taps(k, 14, 4, "mix_11", 5, "gain_2.gain"), wetR = taps(k, 18, 4, "mix_13", 5, "gain_3.gain");
    const int32_t mixL = sat(fl(wetL, k("mix_12.gain2"), 7) + fl(heldLeft, k("mix_12.gain"), 7));
    const int32_t mixR = sat(fl(wetR, k("mix_14.gain2"), 7) + fl(inRight, k("mix_14.gain"), 7));
    // The left output comes from this frame's shelf run, but the right output takes right.w1
    // before the right shelf runs, so the right side lags by one frame; swapping these two lines
    // would change every right sample.
    const int32_t outLeft = wrapperOut(k, "Left", left.run(k, "shelfPair_1", mixL));
    const int32_t outRight = wrapperOut(k, "Right", right.w1);
    right.run(k, "shelfPair_2", mixR);
    // The left input is stored only now, so input() in the next frame mixes that frame's right
    // with this frame's left.
    heldLeft = inLeft;
    // The frame counter moves after all loads and stores, so every access in one frame sees the
    // same memory frame.
    ++memory.frame;
    return StereoWord::pack(outLeft, outRight);
  }
  StereoWord frame56(const Cells& k, int32_t inRight, int32_t inLeft) {
    store(1, input(k, inRight));
    const auto [d4, e] = diffuser(k);
    store(6, sat(fl(d4, k("delayWrite_6.gain2"), 5) + fl(e, k("delayWrite_6.gain"), 7)));
    const int32_t mixL = sat(fl(heldLeft, k("mix_7.gain"), 7) + fl(taps(k, 6, 12, "mix_6", 7, "gain_1.gain"), k("mix_7.gain2"), 7));
    const int32_t mixR = sat(fl(inRight, k("mix_9.gain"), 7) + fl(taps(k, 18, 12, "mix_8", 7, "gain_2.gain"), k("mix_9.gain2"), 7));
    const int32_t outLeft = wrapperOut(k, "Left", sat(fl(left.run(k, "shelfPair_1", mixL), k("gain_3.gain"), 5)));
    // As in 01 55, the right output is last frame's value; this frame's right result waits in
    // pendingRight.
    const int32_t outRight = wrapperOut(k, "Right", pendingRight);
    pendingRight = sat(fl(right.run(k, "shelfPair_2", mixR), k("gain_4.gain"), 5));
    heldLeft = inLeft;
    ++memory.frame;
    return StereoWord::pack(outLeft, outRight);
  }
};

TEST(InsertionReverbs, ProgramsFollowTheRules) {
  const struct {
    const char* name;
    uint8_t lsb;
    std::initializer_list<std::pair<int, int>> parameters;
    // The 16-bit feedback is split into a high cell (>> 8) and a Low byte (& 255): 0x7000 gives
    // 112 and 0, -0x6000 gives -96 and 0.
    int feedback;  // the loops' gain2 pair, 01 55
  } kCases[] = {
      {"01 55 character 2, long feedback", 0x55, {{1, 2}}, 0x7000},
      {"01 55 character 4: a delay tap on its own write position", 0x55, {{1, 4}}, 0x5800},
      {"01 55 character 0", 0x55, {{1, 0}}, -0x6000},
      {"01 56 the swell pattern", 0x56, {{1, 1}}, 0},
      {"01 56 the falling pattern, pre-delay on the write position", 0x56, {{1, 3}}, 0},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    const InsertionType& type = typeOf(0x01, row.lsb);
    InsertionCoefficients c = loadedCells(row.lsb, row.parameters);
    const Cells k{type, c};
    // The seed differs per case, for example 0x7000 + 0x55 = 28757; the negative sum of character
    // 0 wraps to a large unsigned seed.
    std::mt19937 rng(uint32_t(row.feedback + row.lsb));
    // The synthetic tables give arbitrary gains and pre-delays: set the
    // ones that shape the sound to values that keep it live, the pre-delay
    // onto the input line.
    setShelf(k, "shelfPair_1", rng, false);
    setShelf(k, "shelfPair_2", rng, false);
    k.set("wrapper.levelLeft", 120);
    k.set("wrapper.levelRight", 110);
    if (row.lsb == 0x55) {
      for (const char* m : {"mix_7", "mix_9"}) {
        k.set(std::string(m) + ".gain2", row.feedback >> 8);
        k.set(std::string(m) + ".gain2Low", row.feedback & 255);
      }
      for (const char* f : {"iir1_2", "iir1_3"}) {
        k.set(std::string(f) + ".b0", 70);
        k.set(std::string(f) + ".a1", 50);
      }
      k.set("iir1_3.coefficient", 5);
      k.set("mix_12.gain2", 100);
      k.set("mix_12.gain", 40);
      k.set("mix_14.gain2", 90);
      k.set("mix_14.gain", -50);
      // The pre-delay tap sits 300 frames past 24576, the same offset the line-length test adds to
      // the table value.
      c.positions[size_t(positionIndex(type, "delayTap_2.tapPosition"))] = int16_t(24576 + 300);
    } else {
      k.set("mix_7.gain2", 100);
      k.set("mix_7.gain", 40);
      k.set("mix_9.gain2", 90);
      k.set("mix_9.gain", -50);
      std::uniform_int_distribution<int> delay(1, 4000);
      // Each gate tap goes 1 to 4000 frames past 8192, the offset the pattern test adds to its
      // table values.
      for (int t = 6; t <= 29; ++t)
        c.positions[size_t(positionIndex(type, "delayTap_" + std::to_string(t) + ".tapPosition"))] = int16_t(8192 + delay(rng));
      // Pattern 3 puts the pre-delay tap at 0, on the write position, while the other patterns use
      // 150.
      c.positions[size_t(positionIndex(type, "delayTap_2.tapPosition"))] = int16_t(row.parameters.begin()->second == 3 ? 0 : 150);
    }
    ReverbModel model{type, c};
    ProgramRun run(type);
    std::uniform_int_distribution<int32_t> noise(-3000000, 3000000);
    int moving = 0;
    for (int i = 0; i < 16000; ++i) {
      // The left input is noise for the first 1500 of every 6000 frames and the right for the
      // first 1000 of every 5000, so silent stretches expose the tail; each sample has its low six
      // bits cleared.
      const int32_t inLeft = (i % 6000 < 1500 ? noise(rng) : 0) & ~63, inRight = (i % 5000 < 1000 ? noise(rng) : 0) & ~63;
      const StereoWord out = run.frame(c, StereoWord::pack(inLeft, inRight));
      // The model takes both inputs after the wrapper input stage and in the order right, then
      // left.
      const StereoWord expected = row.lsb == 0x55 ? model.frame55(k, wrapperIn(k, "Right", inRight), wrapperIn(k, "Left", inLeft))
                                                  : model.frame56(k, wrapperIn(k, "Right", inRight), wrapperIn(k, "Left", inLeft));
      ASSERT_EQ(out, expected) << "frame " << i;
      // Only frames with silent left input and a left output between 1000 and 8000000 in magnitude
      // are counted, so the count measures a tail that is neither silent nor clipped.
      moving += std::abs(out.left()) > 1000 && std::abs(out.left()) < 8000000 && inLeft == 0;
    }
    EXPECT_GT(moving, 1000) << "the comparison heard the reverberation, unsaturated";
    // Beyond frame output, the whole delay memory of the model must match the program's word for
    // word after 16000 frames.
    EXPECT_TRUE(std::equal(model.memory.words.begin(), model.memory.words.end(), run.memory.words.get()));
  }
}

// The frames between a tap and the write position of the line it reads
// (the highest write position at or below the tap).
int lineDelay(const InsertionType& type, const InsertionCoefficients& c, int tap) {
  // Positions are read as unsigned 16-bit values; for a tap at 24876 with writes at 0 and 24576,
  // best is 24576 and the result 300; with no write at or below the tap, best stays -1 and the
  // result is t + 1.
  const int t = uint16_t(c.positions[size_t(positionIndex(type, "delayTap_" + std::to_string(tap) + ".tapPosition"))]);
  int best = -1;
  for (size_t i = 0; i < type.positions.size(); ++i)
    if (std::string_view(type.positions[i].name).starts_with("delayWrite")) {
      const int w = uint16_t(c.positions[i]);
      if (w <= t) best = std::max(best, w);
    }
  return t - best;
}

// Characters 2 and 3 (the default) share their delays: the diffuser
// stages and each loop's allpass, delay, allpass and damped return.
TEST(InsertionReverb, CharacterTwoSetsItsLineLengths) {
  const InsertionType& type = typeOf(0x01, 0x55);
  const struct {
    const char* part;
    std::vector<int> taps, delays;
  } kStages[] = {
      {"diffuser", {1, 3, 4, 5}, {917, 377, 110, 76}},
      {"first loop", {7, 8, 9, 6}, {665, 1913, 813, 2339}},
      {"second loop", {11, 12, 13, 10}, {742, 2136, 781, 2248}},
      {"left taps", {14, 15, 16, 17}, {477, 584, 533, 561}},
      {"right taps", {18, 19, 20, 21}, {1549, 1894, 1729, 1820}},
  };
  // Character 3 runs first to check that both characters give the same delays; only the input
  // filter's b0 differs between them.
  for (const int character : {3, 2}) {
    SCOPED_TRACE(character);
    const InsertionCoefficients c = loadedCells(0x55, {{1, character}});
    for (const auto& stage : kStages) {
      SCOPED_TRACE(stage.part);
      std::vector<int> delays;
      for (int tap : stage.taps) delays.push_back(lineDelay(type, c, tap));
      EXPECT_EQ(delays, stage.delays);
    }
    EXPECT_EQ(c.cell(cellIndex(type, "gain_1.gain")), 32);
    // The high byte shifted by 8 joined with the unsigned Low byte: 12516 is 48 and 228, 32764 is
    // 127 and 252.
    EXPECT_EQ(uint8_t(c.cell(cellIndex(type, "iir1_1.b0"))) << 8 | uint8_t(c.cell(cellIndex(type, "iir1_1.b0Low"))),
              character == 2 ? 12516 : 32764);
    EXPECT_EQ(c.cell(cellIndex(type, "mix_3.gain3")), -64);
    EXPECT_EQ(c.cell(cellIndex(type, "delayWrite_13.gain")), 64);
    // The pre-delay: table 212 behind the input line.
    EXPECT_EQ(uint16_t(c.positions[size_t(positionIndex(type, "delayTap_2.tapPosition"))]),
              uint16_t(sc88pro_rom::insertionTableValue(212, 112) + 24576));
  }
}

// A character change mutes the network input and both outputs before any
// position moves, waits eleven times two control ticks, and brings the
// outputs back.
TEST(InsertionReverb, ACharacterChangeMutesBeforeTheLinesMove) {
  LoadedType t(0x01, 0x55);
  const InsertionCoefficients before = t.coefficients();
  EXPECT_TRUE(t.effect.setParameter(1, 4));
  bool moved = false;
  int waits = 0, previousWait = 0;
  std::mt19937 rng(4);
  std::uniform_int_distribution<int32_t> noise(-1000000, 1000000);
  // The frame limit ends the loop if the effect never stops being busy, and the later assertions
  // then fail.
  for (int i = 0; i < 400000 && t.busy(); ++i) {
    t.driver.frame(StereoWord::pack(noise(rng) & ~63, noise(rng) & ~63));
    const int32_t wait = gs88::InsertionEffectProbe::waitTicks(t.effect);
    // A wait counts only when the tick count rises above the previous frame's, so one countdown
    // counts once however many frames it spans.
    waits += wait > previousWait;
    previousWait = wait;
    // Only the first 34 positions are compared, and the mute check runs once, on the first frame
    // any of them differs.
    if (!moved && !std::equal(t.coefficients().positions.begin(), t.coefficients().positions.begin() + 34,
                              before.positions.begin())) {
      moved = true;
      EXPECT_EQ(t.cell("gain_1.gain"), 0);
      EXPECT_EQ(t.cell("gain_2.gain"), 0);
      EXPECT_EQ(t.cell("gain_3.gain"), 0);
      EXPECT_EQ(waits, 5) << "five waits come before the lines move";
    }
  }
  ASSERT_TRUE(moved);
  EXPECT_EQ(waits, 11);
  // After the change completes, the gains return to the values character 4 sets, not to zero.
  EXPECT_EQ(t.cell("gain_1.gain"), 16);
  EXPECT_EQ(t.cell("gain_2.gain"), 32);
  EXPECT_EQ(t.cell("gain_3.gain"), 32);
  // Character 4's delay tap sits on its own line's write position: loaded
  // before that line's store, it reads line 7 at its full length.
  const int tap8 = t.position("delayTap_8.tapPosition");
  EXPECT_EQ(tap8, t.position("delayWrite_8.writePosition"));
  EXPECT_EQ(tap8 - t.position("delayWrite_7.writePosition"), 1536);
}

TEST(InsertionReverbs, ParameterOneRefusesValuesPastItsCharactersOrPatterns) {
  const struct {
    uint8_t lsb;
    int highest;
  } kCases[] = {{0x55, 5}, {0x56, 3}};
  for (const auto& row : kCases) {
    LoadedType t(0x01, row.lsb);
    // Characters of 01 55 run 0 to 5 and patterns of 01 56 0 to 3; the next value and 127 must
    // both be refused.
    EXPECT_TRUE(t.effect.setParameter(1, row.highest));
    EXPECT_FALSE(t.effect.setParameter(1, row.highest + 1));
    EXPECT_FALSE(t.effect.setParameter(1, 127));
  }
}

// Each pattern's twelve weights a side; the gate taps from their tables on
// line 6; the pre-delay from table 212 on line 1.
TEST(InsertionGateReverb, PatternsAndTapsComeFromTheirProcedures) {
  using sc88pro_rom::insertionTableValue;
  const InsertionType& type = typeOf(0x01, 0x56);
  const std::vector<int> even(12, 64), swell = {4, 5, 7, 10, 14, 19, 24, 30, 37, 45, 54, 64},
                                       rising = {0, 11, 23, 34, 46, 58, 69, 81, 93, 104, 116, 127},
                                       falling = {127, 116, 104, 93, 81, 69, 58, 46, 34, 23, 11, 0};
  const struct {
    int pattern;
    const std::vector<int>&left, &right;
  } kPatterns[] = {{0, even, even}, {1, swell, swell}, {2, rising, falling}, {3, falling, rising}};
  static const char* kFields[] = {"gain",  "gain2", "gain3", "gain4",  "gain5",  "gain6",
                                  "gain7", "gain8", "gain9", "gain10", "gain11", "gain12"};
  for (const auto& p : kPatterns) {
    SCOPED_TRACE(p.pattern);
    // Parameter 3 at 40 selects entry 40 of every gate tap table, checked below.
    const InsertionCoefficients c = loadedCells(0x56, {{1, p.pattern}, {3, 40}});
    std::vector<int> left, right;
    for (const char* f : kFields) {
      left.push_back(c.cell(cellIndex(type, std::string("mix_6.") + f)));
      right.push_back(c.cell(cellIndex(type, std::string("mix_8.") + f)));
    }
    EXPECT_EQ(left, p.left);
    EXPECT_EQ(right, p.right);
    for (int tap = 6; tap <= 29; ++tap) {
      // Taps 6 to 9 read tables 99 to 102 and taps 10 to 29 tables 79 to 98, each entry placed
      // 8192 on.
      const int table = tap <= 9 ? 93 + tap : 69 + tap;
      EXPECT_EQ(uint16_t(c.positions[size_t(positionIndex(type, "delayTap_" + std::to_string(tap) + ".tapPosition"))]),
                uint16_t(insertionTableValue(table, 40) + 8192))
          << "tap " << tap;
    }
    EXPECT_EQ(uint16_t(c.positions[size_t(positionIndex(type, "delayTap_2.tapPosition"))]),
              uint16_t(insertionTableValue(212, 5)));
    EXPECT_EQ(c.cell(cellIndex(type, "gain_1.gain")), 32);
    EXPECT_EQ(c.cell(cellIndex(type, "gain_4.gain")), 32);
  }
}

TEST(InsertionReverbs, SurviveNoiseAndFullScale) {
  // Both types go through the shared noise and full-scale check, with 0x01 as the type's high
  // byte.
  for (const uint8_t lsb : {0x55, 0x56}) expectSurvivesNoiseAndFullScale(0x01, lsb);
}

}  // namespace
