// The auto wah and rotary insertion types (01 21 Auto Wah, 01 22 Rotary)
// and the phaser pairs built on them (11 07 PH / Rotary, 11 08 PH / AutoWah):
// their programs against reference models written from the block rules
// with cells set directly, the sweep and the speed glide, and their
// procedures on the synthetic control ROM.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <utility>

#include "synth/sc88pro/insertion/insertion_registry.h"
#include "synth/sc88pro/insertion/types/insertion_type_0121_Auto_Wah.h"
#include "synth/sc88pro/insertion/types/insertion_type_0122_Rotary.h"
#include "synth/sc88pro/insertion/types/insertion_type_1107_PH_Rotary.h"
#include "synth/sc88pro/insertion/types/insertion_type_1108_PH_AutoWah.h"
#include "tests/support/sc88pro_insertion.h"
#include "tests/support/sc88pro_insertion_models.h"
#include "tests/support/sc88pro_rom.h"

namespace {

using namespace sc88pro_insertion_models;

// Runs the compiled auto wah program beside WahModel and ShelfModel for three settings. After the
// live comparison it parks the program at rest and checks that the resting path still steps the
// sweep and the envelope as the model does, while emitting the fixed resting word.
TEST(InsertionAutoWah, ProgramFollowsTheRules) {
  const InsertionType& type = typeOf(0x01, 0x21);
  const struct {
    const char* name;
    bool bandPass;
    // Both values go to setWahSweep. The rate also seeds the generator, so each row replays the
    // same noise and shelf draws.
    int sensitivity, rate;
  } kCases[] = {
      {"low-pass, envelope and lfo", false, 90, 30},
      {"band-pass, envelope and lfo", true, 60, 80},
      {"sensitivity 0: the lfo and the manual offsets alone", false, 0, 50},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    // Each row starts again from the type's opened cells, so no setting from an earlier row
    // carries into the next.
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    std::mt19937 rng(row.rate);
    WahModel wah;
    setWahSweep(k, wah, row.sensitivity, row.bandPass, row.rate);
    // These cells are set by hand beyond the sweep, so the manual offset pair, the lfo's low byte
    // and two unequal output gains all take non-default values. gain_5 is negative, so the right
    // output's sign path is covered too.
    k.set("piecewise_2.offset3", -3);
    k.set("piecewise_2.offset3Low", 20);
    k.set("lfo_1.gain2Low", 33);
    k.set("gain_4.gain", 30);
    k.set("gain_5.gain", -25);
    // setShelf draws from the same generator as the input noise. Moving this call, or adding draws
    // before it, changes every later sample of the stimulus.
    setShelf(k, "shelfPair_1", rng, false);
    ShelfModel shelf{};
    using Program = gs88::insertion_types::type_0121_Auto_Wah::Program;
    ProgramRun run(std::in_place_type<Program>);
    std::uniform_int_distribution<int32_t> noise(-2000000, 2000000);
    // The third lambda decides which frames count toward the returned total. The model lambda gets
    // the left input as held, like heldLeft in RotaryModel::frame, where the left sample joins the
    // mix one frame after it arrives.
    const int moving = latchedChannelsBesideModel(
        run, c, k, 6000,
        [&](int i) {
          // The left input is noise for 700 of every 1500 frames and silence for the rest, so the
          // envelope both rises and decays. For example, i = 800 gives 800 % 1500 = 800, which is
          // not below 700, so that frame is silent. The & ~63 clears the low six bits of every
          // sample.
          const int32_t inLeft = (i % 1500 < 700 ? noise(rng) : 0) & ~63;
          // The right input is noise on every frame, at a quarter of the range (about ±500000),
          // with the same six low bits cleared.
          return std::pair{inLeft, noise(rng) / 4 & ~63};
        },
        [&](int32_t heldLeft, int32_t r) {
          // Mirrors the program's input mix: the current right sample and the held left sample,
          // each through its mix gain, then gain_1 ahead of the wah and the shelf.
          const int32_t m = sat(fl(r, k("mix_1.gain2"), 7) + fl(heldLeft, k("mix_1.gain"), 7));
          const int32_t y = shelf.run(k, "shelfPair_1", wah.run(k, sat(fl(m, k("gain_1.gain"), 7))));
          // One filtered signal feeds both outputs: gain_4 scales it for the left and gain_5 for
          // the right.
          return std::pair{sat(fl(y, k("gain_4.gain"), 5)), sat(fl(y, k("gain_5.gain"), 5))};
        },
        [](StereoWord out, StereoWord previous) {
          // A frame counts only when the left output moved and stays below 8000000 in magnitude,
          // clear of the 8388607 cap. A run pinned at the rail therefore cannot pass the count.
          return out.left() != previous.left() && std::abs(out.left()) < 8000000;
        });
    // At least 1000 of the 6000 frames must have been live and unclipped for the comparison to
    // mean anything.
    EXPECT_GT(moving, 1000) << "the comparison ran on a live, unsaturated signal";
    // At rest the envelope, the lfo and the sweep run on as the rules say.
    for (int i = 0; i < 3; ++i) run.frame(c);
    // Once the resting state is cleared, atRest must hold. Otherwise the loop below would not be
    // testing the resting path at all.
    run.program->clearRestingState();
    ASSERT_TRUE(run.program->atRest(run.memory, {}));
    // The model takes its envelope, phase and sweep from the program's state words. The resting
    // comparison then starts from the same point without replaying the live history.
    wah.e = run.program->stateWords()[Program::envelope];
    wah.phase = run.program->stateWords()[Program::phase];
    wah.sweep = run.program->stateWords()[Program::sweep];
    for (int i = 0; i < 500; ++i) {
      // Each resting frame must return StereoWord::pack(128, 128).
      ASSERT_EQ(run.program->processFrameAtRest(c, run.memory), StereoWord::pack(128, 128));
      // sweepStep runs inside the assertion, so the model advances exactly once per resting frame.
      // The envelope check on the next line sees the model after that step.
      ASSERT_EQ(run.program->stateWords()[Program::sweep], wah.sweepStep(k, 0));
      ASSERT_EQ(run.program->stateWords()[Program::envelope], wah.e);
    }
  }
}

// The filter type moves the peak: the low-pass type sets the control's gain
// to unity and walks the section's loop gain to table 15, the band-pass
// type fixes the loop gain at -1 and walks the control's gain to table 7.
TEST(InsertionAutoWah, FilterTypeMovesThePeak) {
  using sc88pro_rom::insertionTableValue;
  // Loads type 01 21 through the driver on the synthetic control ROM.
  LoadedType t(0x01, 0x21);
  const struct {
    int filter, peak;
  } kSteps[] = {{1, 62}, {0, 62}, {0, 100}, {1, 9}};
  for (const auto& step : kSteps) {
    // The trace key packs both values, e.g. {0, 100} shows as 100 and {1, 9} as 1009.
    SCOPED_TRACE(step.filter * 1000 + step.peak);
    // The load state is checked as loaded, with no parameter set, so the load's own procedures are
    // covered.
    if (step.filter != 1 || step.peak != 62) {
      // P1 is the filter type and P4 the peak. settle lets the driver finish the procedures that
      // the two changes queue.
      EXPECT_TRUE(t.effect.setParameter(1, uint8_t(step.filter)));
      EXPECT_TRUE(t.effect.setParameter(4, uint8_t(step.peak)));
      ASSERT_TRUE(t.driver.settle());
    }
    if (step.filter == 0) {
      expectPair(t, "gain_3.gain", 0x2000);
      expectPair(t, "svf2_1.gain3", insertionTableValue(15, step.peak));
    } else {
      expectPair(t, "svf2_1.gain3", 0x8000);
      expectPair(t, "gain_3.gain", insertionTableValue(7, step.peak));
    }
    // These four cells depend only on the filter value, 0 or 1, through tables 8 to 11. They are
    // checked on every step, so each switch in both directions must rewrite them. low8 compares
    // single-byte cells by their low byte.
    EXPECT_EQ(t.cell("mix_2.gain2"), low8(insertionTableValue(9, step.filter)));
    EXPECT_EQ(t.cell("mix_2.gain"), low8(insertionTableValue(8, step.filter)));
    EXPECT_EQ(t.cell("offset_2.gain"), low8(insertionTableValue(10, step.filter)));
    expectPair(t, "offset_2.offset", insertionTableValue(11, step.filter));
  }
  // The other parameters at their defaults and after a change.
  EXPECT_TRUE(t.effect.setParameter(2, 33));
  // P2 = 33 lands in gainChain_1.gain2 and P3 = 44 in both piecewise_2 offsets, all through table
  // 217. P7 = 0 indexes tables 12 to 14 for the piecewise_2 gains and offset pair.
  EXPECT_TRUE(t.effect.setParameter(3, 44));
  EXPECT_TRUE(t.effect.setParameter(7, 0));
  ASSERT_TRUE(t.driver.settle());
  EXPECT_EQ(t.cell("gainChain_1.gain2"), low8(insertionTableValue(217, 33)));
  EXPECT_EQ(t.cell("piecewise_2.offset"), low8(insertionTableValue(217, 44)));
  EXPECT_EQ(t.cell("piecewise_2.offset2"), low8(insertionTableValue(217, 44)));
  // The cells from here on come from parameters this test never sets, so they must still hold
  // their load values after the changes above.
  expectPair(t, "lfo_1.rate", insertionTableValue(183, 40));
  expectPair(t, "lfo_1.gain2", insertionTableValue(180, 72));
  EXPECT_EQ(t.cell("piecewise_2.gain2"), low8(insertionTableValue(13, 0)));
  expectPair(t, "piecewise_2.offset3", insertionTableValue(14, 0));
  EXPECT_EQ(t.cell("piecewise_2.gain"), low8(insertionTableValue(12, 0)));
  EXPECT_EQ(t.cell("gain_4.gain"), low8(insertionTableValue(188, 64)));
  EXPECT_EQ(t.cell("wrapper.levelLeft"), low8(insertionTableValue(217, 96)));
}

// The rotary from the rules, over its own delay memory.
struct RotaryModel {
  // Holds a reference to the type for looking up delay positions by name, so the type must outlive
  // the model.
  explicit RotaryModel(const InsertionType& t) : type(t) {}
  const InsertionType& type;
  // The model's delay memory, written and read at the type's named positions. frame() advances its
  // frame counter once per frame, and the tests compare all of its words with the program's
  // memory.
  DelayModel memory;
  // integrator is the DC blocker's state. x1, x2, y1 and y2 are the biquad's input and output
  // history. low is the one-pole branch's output, fed back on the next frame.
  int32_t integrator = 0, x1 = 0, x2 = 0, y1 = 0, y2 = 0, low = 0;
  // Each rotor keeps its own speed and phase, which glide advances once per frame.
  int32_t trebleSpeed = 0, treblePhase = 0, bassSpeed = 0, bassPhase = 0;
  ShelfModel left{}, right{};
  // pendingRight holds the right output for one frame; heldLeft holds the left input for one
  // frame.
  int32_t pendingRight = 0, heldLeft = 0;

  // Joins a signed high cell and its "Low" companion into one value, high * 32768 + low * 128. For
  // example, high 1 and low 2 give 32768 + 256 = 33024.
  static int64_t pair7(const Cells& k, const std::string& high) { return k(high) * 32768 + k.low(high + "Low") * 128; }
  // The target g is the first offset pair, plus speed fed back through gain, plus the second
  // offset pair. The acceleration pair scales g, the result is capped at 8388607, and it is
  // blended with the old speed through k and unity. The phase then advances by the new speed
  // shifted right by 9, so this frame's speed already moves this frame's phase.
  static int32_t glide(const Cells& k, const std::string& lfo, int32_t& speed, int32_t& phase) {
    const int32_t g = sat(pair7(k, lfo + ".offset") + fl(speed, k(lfo + ".gain"), 7) + pair7(k, lfo + ".offset2"));
    const int64_t a = std::min<int64_t>(fl(g, k(lfo + ".gain2"), 7) + fl(g, k.low(lfo + ".gain2Low"), 15), 8388607);
    speed = sat(fl(sat(a), k(lfo + ".k"), 7) + fl(speed, k(lfo + ".unity"), 5));
    phase = wrapModel(fl(phase, k(lfo + ".gain3"), 5) + (speed >> 9));
    return phase;
  }
  // The delay distance is the modulation m through the gain pair, plus both offset cells scaled by
  // 131072. DelayModel::interpolated reads at that distance between the tap's two second-tap
  // bases, weighted by the gain2 cell.
  int32_t tap(const Cells& k, const std::string& t, int32_t m) const {
    const int64_t d = fl(m, k(t + ".gain"), 7) + fl(m, k.low(t + ".gainLow"), 15) + (k(t + ".offset") + k(t + ".offset2")) * 131072;
    return memory.interpolated(d, positionOf(type, t + ".secondTapBase"), positionOf(type, t + ".secondTapBase2"),
                               k(t + ".gain2"));
  }
  // Rectifies the phase through gain and multiplies the result by itself, capping the product at
  // 8388607 before narrowing.
  static int32_t squared(int32_t phase, int64_t gain) {
    const int32_t t = rectModel(phase, gain);
    return sat(std::min<int64_t>(sp(t, t), 8388607));
  }
  // The horn's delayed tap and its reflection tap are mixed, then multiplied by an amplitude term.
  // That term is built from the phase after the horn's own phase gain and offset. The lfo_1 cell
  // suffixes are passed in, so both horns share this code with different cells.
  int32_t horn(const Cells& k, const std::string& t, const std::string& mix, const std::string& reflection, int32_t phase,
               int32_t m, const char* phaseGain, const char* phaseOffset, const char* gain, const char* offset) const {
    const int64_t r = fl(tap(k, t, m), k(mix + ".gain"), 7) + fl(memory.sample(positionOf(type, reflection)), k(mix + ".gain2"), 7);
    const int32_t shifted = wrapModel(fl(phase, k(std::string("lfo_1.") + phaseGain), 5) + k(std::string("lfo_1.") + phaseOffset) * 131072);
    const int64_t e = rectModel(shifted, k(std::string("lfo_1.") + gain)) + k(std::string("lfo_1.") + offset) * 131072;
    return sat(std::min<int64_t>(sp(sat(r), sat(e)), 8388607));
  }
  // Sums the five voices for one output. The horns and the bass are weighted at shift 5, the fixed
  // taps at shift 7. It is static so the phaser-rotary model can reuse it with that type's mix
  // names.
  static int32_t outputMix(const Cells& k, const std::string& mix, int32_t h1, int32_t h2, int32_t f3, int32_t f4, int32_t b) {
    return sat(fl(h1, k(mix + ".gain"), 5) + fl(f3, k(mix + ".gain3"), 7) + fl(f4, k(mix + ".gain4"), 7) +
               fl(b, k(mix + ".gain5"), 5) + fl(h2, k(mix + ".gain2"), 5));
  }
  // Applies one coefficient held as a high cell plus a Low cell, the low byte weighted 8 bits
  // further down.
  auto wide(const Cells& k, const std::string& n, int64_t x, int shift) const {
    return fl(x, k(n), shift) + fl(x, k.low(n + "Low"), shift + 8);
  }

  // d uses the integrator as the last frame left it, and only then is the integrator updated from
  // d. Swapping the two statements would change every output sample.
  int32_t dcBlock(const Cells& k, int32_t g) {
    const int32_t d = sat(fl(g, k("dcBlocker_1.gain2"), 7) + fl(g, k.low("dcBlocker_1.gain2Low"), 15) +
                          fl(integrator, k("dcBlocker_1.gain"), 5));
    integrator = sat(fl(integrator, k("dcBlocker_1.unity"), 5) + fl(d, k("dcBlocker_1.k"), 7) + fl(d, k.low("dcBlocker_1.kLow"), 15));
    return d;
  }
  // The split into the two lines, the rotors and the fixed taps, with the
  // horns' mixes and the fixed taps' gains named by the type.
  struct Voices {
    // h1 and h2 are the two horns, f3 and f4 the fixed taps, and bass the bass rotor's tap.
    int32_t h1, h2, f3, f4, bass;
  };
  // The input splits into a biquad branch and a one-pole branch. Each is written to its own delay
  // line before any tap is read, so a tap at a short distance can see this frame's sample.
  Voices voices(const Cells& k, int32_t x, const std::string& hornMix1, const std::string& hornMix2,
                const std::string& fixedGain3, const std::string& fixedGain4) {
    const int32_t h = sat(wide(k, "biquad_1.b0", x, 7) + wide(k, "biquad_1.b1", x1, 5) + wide(k, "biquad_1.b2", x2, 7) +
                          wide(k, "biquad_1.a1", y1, 5) + wide(k, "biquad_1.a2", y2, 7));
    memory.store(positionOf(type, "delayWrite_1.writePosition"), sat(fl(h, k("delayWrite_1.gain"), 7)));
    // The one-pole branch feeds back its own previous output through the a1 pair.
    low = sat(wide(k, "iir1_1.b0", x, 7) + wide(k, "iir1_1.b1", x1, 7) + wide(k, "iir1_1.a1", low, 7));
    memory.store(positionOf(type, "delayWrite_2.writePosition"), sat(fl(low, k("delayWrite_2.gain"), 7)));
    // The history shifts only after both filters have read x1, x2 and y1. Moving these assignments
    // up would feed the current frame's input into the one-pole branch's x1 term.
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = h;
    // The treble phase advances once per frame, and both horns share it.
    const int32_t i = glide(k, "lfo_1", trebleSpeed, treblePhase);
    const int32_t h1 = horn(k, "interpTap_1", hornMix1, "delayTap_1.tapPosition", i, squared(i, k("lfo_1.gain4")), "gain5",
                            "offset3", "gain6", "offset4");
    const int32_t i2 = wrapModel(fl(i, k("lfo_1.gain7"), 5) + k("lfo_1.offset5") * 131072);
    // The second horn's delay modulation comes from i2, derived from i through gain7 and offset5,
    // while its amplitude term still starts from i.
    const int32_t h2 = horn(k, "interpTap_2", hornMix2, "delayTap_2.tapPosition", i, squared(i2, k("lfo_1.gain8")), "gain9",
                            "offset6", "gain10", "offset7");
    const int32_t z = glide(k, "lfo_2", bassSpeed, bassPhase);
    // The bass tap's modulation is the rectified bass phase, used as is, without the squaring the
    // horns get.
    const int32_t bass = tap(k, "interpTap_3", rectModel(z, k("lfo_2.gain4")));
    const int32_t f3 = sat(fl(memory.sample(positionOf(type, "delayTap_3.tapPosition")), k(fixedGain3), 5));
    const int32_t f4 = sat(fl(memory.sample(positionOf(type, "delayTap_4.tapPosition")), k(fixedGain4), 5));
    return {h1, h2, f3, f4, bass};
  }

  // The input mix, the DC blocker, the voice split, then the two output mixes and their shelves.
  // The delay frame counter advances last, so every store and read in one call uses the same frame
  // index.
  StereoWord frame(const Cells& k, int32_t inRight, int32_t inLeft) {
    const int32_t m = sat(fl(inRight, k("mix_1.gain2"), 7) + fl(heldLeft, k("mix_1.gain"), 7));
    const int32_t d = dcBlock(k, sat(fl(m, k("gain_1.gain"), 7)));
    const auto [h1, h2, f3, f4, bass] = voices(k, sat(fl(d, k("gain_2.gain"), 7)), "mix_2", "mix_3", "gain_3.gain", "gain_4.gain");
    // The right output is the value computed on the previous call, taken before pendingRight is
    // overwritten. The first frame therefore emits the wrapper's output for 0 on the right.
    const int32_t outRight = wrapperOut(k, "Right", pendingRight);
    pendingRight = sat(fl(right.run(k, "shelfPair_2", outputMix(k, "mix_5", h1, h2, f3, f4, bass)), k("gain_6.gain"), 5));
    const int32_t outLeft =
        wrapperOut(k, "Left", sat(fl(left.run(k, "shelfPair_1", outputMix(k, "mix_4", h1, h2, f3, f4, bass)), k("gain_5.gain"), 5)));
    // The left input is kept for the next call's mix, which makes the left input one frame late.
    heldLeft = inLeft;
    ++memory.frame;
    return StereoWord::pack(outLeft, outRight);
  }
};

// Runs the compiled rotary beside RotaryModel for three rotor settings. It counts live, unclipped
// frames and then compares the two delay memories word for word.
TEST(InsertionRotary, ProgramFollowsTheRules) {
  const InsertionType& type = typeOf(0x01, 0x22);
  const struct {
    const char* name;
    // An acceleration of 3 in the third row keeps the rotors gliding up from rest through the
    // whole run.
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
    // setRotors comes before the shelf draws, so the generator's sequence, and with it the
    // stimulus, depends on this order.
    setRotors(k, row.trebleRate, row.bassRate, row.acceleration, row.depth);
    setShelf(k, "shelfPair_1", rng, false);
    setShelf(k, "shelfPair_2", rng, false);
    k.set("gain_5.gain", 32);
    k.set("gain_6.gain", 30);
    RotaryModel model(type);
    ProgramRun run(std::in_place_type<gs88::insertion_types::type_0122_Rotary::Program>);
    std::uniform_int_distribution<int32_t> noise(-3000000, 3000000);
    // Here the model receives the raw inputs through wrapperIn and does its own holding through
    // heldLeft and pendingRight.
    const int moving = liveFramesBesideModel(
        run, c, 12000,
        [&](int i) {
          // The left input is noise for 3000 of every 5000 frames. The right input is noise on
          // every frame at half range, about ±1500000.
          const int32_t inLeft = (i % 5000 < 3000 ? noise(rng) : 0) & ~63;
          return std::pair{inLeft, noise(rng) / 2 & ~63};
        },
        [&](int32_t inLeft, int32_t inRight) {
          return model.frame(k, wrapperIn(k, "Right", inRight), wrapperIn(k, "Left", inLeft));
        },
        [](StereoWord out, StereoWord previous) {
          return out.left() != previous.left() && std::abs(out.left()) < 8000000;
        });
    EXPECT_GT(moving, 6000) << "the comparison ran on a live, unsaturated signal";
    // Delay writes at a wrong position can leave the outputs matching for a while, so the whole
    // memory is compared. std::equal reads as many program words as the model holds.
    EXPECT_TRUE(std::equal(model.memory.words.begin(), model.memory.words.end(), run.memory.words.get()));
  }
}

// The speed glide: F moves toward the rate by (target - F) * c / 8 a frame,
// c the acceleration; 32767, the init value, arrives almost at once.
TEST(InsertionRotary, TheSpeedGlidesAtTheAcceleration) {
  namespace rotary = gs88::insertion_types::type_0122_Rotary;
  // Each row drives one rotor from the opened cells toward a fixed target and counts the resting
  // frames it takes to get within 1%.
  const InsertionType& type = typeOf(0x01, 0x22);
  const struct {
    const char* lfo;
    rotary::Program::Word speed;
    int acceleration;
    int atLeast, atMost;  // frames to come within 1% of the target
  } kCases[] = {{"lfo_1", rotary::Program::trebleSpeed, 32767, 30, 45},
                {"lfo_1", rotary::Program::trebleSpeed, 0x0800, 500, 700},
                {"lfo_2", rotary::Program::bassSpeed, 32767, 30, 45},
                {"lfo_2", rotary::Program::bassSpeed, 0x0100, 4000, 5000}};
  for (const auto& row : kCases) {
    SCOPED_TRACE(testing::Message() << row.lfo << " " << row.acceleration);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    const std::string lfo(row.lfo);
    k.set(lfo + ".offset", 30);
    k.set(lfo + ".offset2", 30);
    // The acceleration is split over the gain2 pair. For example, 0x0800 gives gain2 8 and
    // gain2Low 0, and 32767 gives 127 and 255.
    k.set(lfo + ".gain2", row.acceleration >> 8);
    k.set(lfo + ".gain2Low", row.acceleration & 255);
    ProgramRun run(std::in_place_type<rotary::Program>);
    // With both offset pairs at 30 and their low cells at 0, pair7 gives 30 * 32768 for each, so
    // the target is 1966080.
    const int32_t target = 2 * 30 * 32768;  // both pairs, the sum of the two table halves
    int frames = 0;
    // The loop stops within 1%, which is 19660, or at 100000 frames. A speed that never arrives
    // ends at 100000 and fails the upper bound.
    while (frames < 100000 && std::abs(run.program->stateWords()[row.speed] - target) > target / 100) {
      run.program->processFrameAtRest(c, run.memory);
      ++frames;
    }
    EXPECT_GE(frames, row.atLeast);
    EXPECT_LE(frames, row.atMost);
  }
}

// Both offset pairs of each rotor at its rate's entry of table 183.
void expectRotorRates(LoadedType& t, int bass, int treble) {
  using sc88pro_rom::insertionTableValue;
  // Both the bass pairs and the treble pairs come from table 183, at the rotor's rate.
  for (const char* pair : {"lfo_2.offset", "lfo_2.offset2"}) expectPair(t, pair, insertionTableValue(183, bass));
  for (const char* pair : {"lfo_1.offset", "lfo_1.offset2"}) expectPair(t, pair, insertionTableValue(183, treble));
}

// On the synthetic ROM: the rates follow the speed switch in R22; a rate of
// the speed not in use writes nothing until the switch; a type change
// leaves R22 at 0 (slow).
TEST(InsertionRotary, TheSpeedSwitchPicksTheRates) {
  using sc88pro_rom::insertionTableValue;
  // Loads the rotary and walks the speed switch on P11 through slow, fast and back, checking which
  // stored rates reach the lfo pairs.
  LoadedType t(0x01, 0x22);
  {
    SCOPED_TRACE("after the load: slow");
    // Register 22 holds the speed switch.
    EXPECT_EQ(gs88::InsertionEffectProbe::reg(t.effect, 22), 0);
    expectRotorRates(t, 6, 17);
    // The deferred accelerations ran after the init's 32767.
    EXPECT_EQ(t.cell("lfo_2.gain2"), high8(insertionTableValue(103, 24)));
    EXPECT_EQ(t.cell("lfo_1.gain2Low"), low8(insertionTableValue(103, 88)));
  }
  // P2 = 50 and P6 = 60 are the fast bass and treble rates. While slow, they are only stored.
  EXPECT_TRUE(t.effect.setParameter(2, 50));
  EXPECT_TRUE(t.effect.setParameter(6, 60));
  ASSERT_TRUE(t.driver.settle());
  {
    SCOPED_TRACE("a fast rate while slow writes nothing");
    expectRotorRates(t, 6, 17);
  }
  // The switch register keeps the raw value 100. Switching applies the two stored fast rates.
  EXPECT_TRUE(t.effect.setParameter(11, 100));
  ASSERT_TRUE(t.driver.settle());
  {
    SCOPED_TRACE("switched to fast");
    EXPECT_EQ(gs88::InsertionEffectProbe::reg(t.effect, 22), 100);
    expectRotorRates(t, 50, 60);
  }
  // P1 = 9 is the slow bass rate. It reaches the cells only when the switch returns to slow.
  EXPECT_TRUE(t.effect.setParameter(1, 9));
  ASSERT_TRUE(t.driver.settle());
  {
    SCOPED_TRACE("a slow rate while fast writes nothing");
    expectRotorRates(t, 50, 60);
  }
  // A value of 10 counts as slow. The bass takes the stored 9, and the treble keeps the load's 17.
  EXPECT_TRUE(t.effect.setParameter(11, 10));
  ASSERT_TRUE(t.driver.settle());
  {
    SCOPED_TRACE("back to slow");
    expectRotorRates(t, 9, 17);
  }
  // The switch is left at fast before the type round trip, so the check below shows that the
  // reload resets it.
  EXPECT_TRUE(t.effect.setParameter(11, 127));
  ASSERT_TRUE(t.driver.settle());
  t.effect.requestType(0x01, 0x21);
  ASSERT_TRUE(t.driver.settle());
  t.effect.requestType(0x01, 0x22);
  ASSERT_TRUE(t.driver.settle());
  {
    SCOPED_TRACE("a type change leaves the switch slow");
    EXPECT_EQ(gs88::InsertionEffectProbe::reg(t.effect, 22), 0);
    expectRotorRates(t, 6, 17);
  }
  // The other procedures.
  EXPECT_EQ(t.cell("delayWrite_2.gain"), low8(insertionTableValue(217, 127)));
  EXPECT_EQ(t.cell("delayWrite_1.gain"), low8(insertionTableValue(217, 64)));
  EXPECT_EQ(t.cell("lfo_1.gain10"), low8(insertionTableValue(217, 96)));
  EXPECT_EQ(t.cell("lfo_1.offset7"), low8(insertionTableValue(187, 96)));
  EXPECT_EQ(t.cell("shelfPair_2.b0"), high8(insertionTableValue(198, 64)));
  EXPECT_EQ(t.cell("shelfPair_1.a12Low"), low8(insertionTableValue(196, 64)));
  EXPECT_EQ(t.cell("gain_5.gain"), 32);
  EXPECT_EQ(t.cell("wrapper.levelRight"), low8(insertionTableValue(217, 127)));
}

// The phaser half of the phaser pairs from the rules, its instances named
// by role.
struct PhaserHalfModel {
  // Names of the cell instances by role, so one model serves both phaser pairs, whose instance
  // names differ.
  std::string chainName, feedback, dcBlocker, sectionGain, wet, wetDry, level;
  PhaserSweepModel sweep;
  // Holds each section's previous output; y1[3] is read for feedback.
  PhaserChainModel chain{};
  // The phaser's DC blocker state, kept apart from the rotary's integrator.
  int32_t integrator = 0;

  // Follows the phaser half from the held left input through the input gains, the feedback mix,
  // the DC blocker, the swept chain, the wet gain, the wet/dry mix and the level, in that order.
  int32_t run(const Cells& k, int32_t heldLeft) {
    // Caps from above only; sat then narrows the result.
    auto lim = [](int64_t v) { return std::min<int64_t>(v, 8388607); };
    const int32_t u = int32_t(lim(fl(sat(lim(fl(heldLeft, k(chainName + ".gain"), 5))), k(chainName + ".gain2"), 7)));
    // chain.y1[3] is read before chain.run updates it, so the feedback is one frame old.
    const int32_t v = sat(fl(u, k(feedback + ".gain2"), 7) + fl(chain.y1[3], k(feedback + ".gain"), 7));
    const int32_t d = sat(fl(v, k(dcBlocker + ".gain2"), 7) + fl(v, k.low(dcBlocker + ".gain2Low"), 15) +
                          fl(integrator, k(dcBlocker + ".gain"), 5));
    integrator = sat(fl(integrator, k(dcBlocker + ".unity"), 5) + fl(d, k(dcBlocker + ".k"), 7) +
                     fl(d, k.low(dcBlocker + ".kLow"), 15));
    // The sweep advances once per call. Calling run twice in a frame would move the phase twice.
    const auto [m1, m2] = sweep.run(k);
    const int32_t y = chain.run(k, 1, sat(fl(d, k(sectionGain + ".gain"), 5)), m1, m2);
    const int32_t w = sat(lim(fl(y, k(wet + ".gain"), 5)));
    // The dry part of the wet/dry mix is u, taken before the feedback and the DC blocker.
    return int32_t(lim(fl(sat(fl(w, k(wetDry + ".gain2"), 5) + fl(u, k(wetDry + ".gain"), 5)), k(level + ".gain"), 7)));
  }
};

// The phaser's cells of a pair, set for a live sweep with feedback.
void setPhaser(const Cells& k, const std::string& lfo, const std::string& feedback, const std::string& wetDry,
               std::mt19937& rng) {
  // The high cells are fixed and the low bytes are random, so both halves of each pair are
  // exercised. A nonzero feedback gain and wet level keep the feedback path and the wet output
  // live.
  std::uniform_int_distribution<int> byte(-128, 127);
  k.set(lfo + ".rate", 3);
  k.set(lfo + ".rateLow", byte(rng));
  k.set(lfo + ".gain2", 90);
  k.set(lfo + ".gain2Low", byte(rng));
  k.set(lfo + ".offset", -20);
  k.set(lfo + ".offsetLow", byte(rng));
  k.set(lfo + ".gain3", 70);
  k.set(feedback + ".gain", 50);
  k.set(wetDry + ".gain2", 30);
}

// Runs the phaser and rotary pair beside PhaserHalfModel and the voice split of RotaryModel, with
// the phaser panned left or centred.
TEST(InsertionPhaserRotary, ProgramFollowsTheRules) {
  const InsertionType& type = typeOf(0x11, 0x07);
  const struct {
    const char* name;
    int trebleRate, bassRate, phaserPan;
  } kCases[] = {
      {"slow rotors, phaser left", 20, 6, 0},
      {"fast rotors, phaser centred", 110, 100, 64},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    std::mt19937 rng(uint32_t(row.trebleRate));
    std::uniform_int_distribution<int> byte(-128, 127);
    setPhaser(k, "lfo_3", "mix_5", "mix_6", rng);
    for (const char* lfo : {"lfo_1", "lfo_2"}) {
      // lfo_1 takes the treble rate and lfo_2 the bass rate. Each high cell is the rate divided by
      // 8, e.g. 110 gives 13 and 6 gives 0, so a slow bass leans on its random low byte.
      const int rate = std::string_view(lfo) == "lfo_1" ? row.trebleRate : row.bassRate;
      for (const char* f : {".offset", ".offset2"}) {
        k.set(lfo + std::string(f), rate / 8);
        k.set(lfo + std::string(f) + "Low", byte(rng));
      }
      k.set(std::string(lfo) + ".gain2", 40);
      k.set(std::string(lfo) + ".gain2Low", byte(rng));
    }
    k.set("lfo_1.offset4", 40);
    k.set("lfo_1.offset7", 50);
    k.set("delayWrite_1.gain", 100);
    k.set("delayWrite_2.gain", 110);
    k.set("gain_6.gain", 120);
    // The pan splits the phaser between the sides. At 0 the left's gain_7 is 127 and the right's
    // gain_8 is 0; at 64 they are 63 and 64.
    k.set("gain_7.gain", 127 - row.phaserPan);
    k.set("gain_8.gain", row.phaserPan);
    k.set("gainChain_2.gain", 90);
    k.set("gainChain_3.gain", -80);
    k.set("gainChain_2.gain2", 110);
    k.set("gainChain_3.gain2", 127);
    RotaryModel rotary{type};
    PhaserHalfModel phaser{"gainChain_4", "mix_5", "dcBlocker_2", "gain_4", "gain_5", "mix_6", "gain_6", {"lfo_3"}};
    ProgramRun run(std::in_place_type<gs88::insertion_types::type_1107_PH_Rotary::Program>);
    std::uniform_int_distribution<int32_t> noise(-3000000, 3000000);
    // The left and right noise bursts have different periods, 1800 of every 3000 frames and 1500
    // of every 2500, so the silences overlap in changing ways.
    auto input = [&](int i) {
      const int32_t inLeft = (i % 3000 < 1800 ? noise(rng) : 0) & ~63;
      return std::pair{inLeft, (i % 2500 < 1500 ? noise(rng) : 0) & ~63};
    };
    // The phaser runs on the held left input and the rotary on the current right input. Each runs
    // exactly once per frame, before either side is mixed.
    auto model = [&](int32_t heldLeft, int32_t r) {
      const int32_t ph = phaser.run(k, heldLeft);
      const int32_t x0 = int32_t(std::min<int64_t>(
          fl(sat(std::min<int64_t>(fl(r, k("gainChain_1.gain"), 5), 8388607)), k("gainChain_1.gain2"), 7), 8388607));
      const int32_t d = rotary.dcBlock(k, x0);
      const auto v = rotary.voices(k, int32_t(std::min<int64_t>(fl(d, k("gain_1.gain"), 7), 8388607)), "mix_1", "mix_2",
                                   "gain_2.gain", "gain_3.gain");
      // side reads only cells and the voices already computed, so working out the right side
      // before the left changes nothing.
      auto side = [&](const char* mix, const char* pan, const char* chain, const char* outMix) {
        const int32_t rot = RotaryModel::outputMix(k, mix, v.h1, v.h2, v.f3, v.f4, v.bass);
        const int64_t rs = fl(std::min<int64_t>(fl(rot, k(std::string(chain) + ".gain"), 7), 8388607), k(std::string(chain) + ".gain2"), 7);
        return sat(fl(fl(ph, k(pan), 7), k(std::string(outMix) + ".gain2"), 5) + fl(rs, k(std::string(outMix) + ".gain"), 5));
      };
      const int32_t nextRight = side("mix_4", "gain_8.gain", "gainChain_3", "mix_8");
      const int32_t left = side("mix_3", "gain_7.gain", "gainChain_2", "mix_7");
      // This model never calls RotaryModel::frame, so it advances the delay frame here. Without
      // this step the model's reads and writes would drift from the program's.
      ++rotary.memory.frame;
      return std::pair{left, nextRight};
    };
    // A frame counts when both outputs exceed 1000 in magnitude.
    const int moving = latchedChannelsBesideModel(run, c, k, 8000, input, model, [](StereoWord out, StereoWord) {
      return std::abs(out.left()) > 1000 && std::abs(out.right()) > 1000;
    });
    EXPECT_GT(moving, 3000) << "the comparison ran on a live signal";
    EXPECT_TRUE(std::equal(rotary.memory.words.begin(), rotary.memory.words.end(), run.memory.words.get()));
  }
}

// At rest the rotors and the phaser's lfo keep turning: resting frames
// equal computed frames of silence word for word, and the phases move.
TEST(InsertionPhaserRotary, TheRotorsTurnOnAtRest) {
  using Program = gs88::insertion_types::type_1107_PH_Rotary::Program;
  const InsertionType& type = typeOf(0x11, 0x07);
  InsertionCoefficients c = sc88pro_insertion::openedCells(type);
  const Cells k{type, c};
  // Nonzero rotor offsets, accelerations and a phaser rate ensure the phases have something to
  // move at rest.
  for (const char* pair : {"lfo_1.offset", "lfo_1.offset2", "lfo_2.offset", "lfo_2.offset2"}) k.set(pair, 10);
  k.set("lfo_1.gain2", 60);
  k.set("lfo_2.gain2", 30);
  k.set("lfo_3.rate", 2);
  ProgramRun computed(std::in_place_type<Program>), resting(std::in_place_type<Program>);
  // Both runs start from the same cells. One computes frames and the other takes the resting path,
  // and each resting frame must be allowed at rest and match the computed output and every state
  // word.
  for (int i = 0; i < 3000; ++i) {
    ASSERT_TRUE(resting.program->atRest(resting.memory, {}));
    ASSERT_EQ(computed.frame(c), resting.program->processFrameAtRest(c, resting.memory));
    const auto words = computed.program->stateWords();
    ASSERT_TRUE(std::equal(words.begin(), words.end(), resting.program->stateWords().begin()));
  }
  const auto words = computed.program->stateWords();
  // Nonzero words after 3000 frames show that the rotors and the phaser's lfo kept turning. The
  // bass speed itself is not checked.
  EXPECT_NE(words[Program::trebleSpeed], 0);
  EXPECT_NE(words[Program::treblePhase], 0);
  EXPECT_NE(words[Program::bassPhase], 0);
  EXPECT_NE(words[Program::phaserPhase], 0);
  // The computing run also reports rest, so resting does not depend on which path produced the
  // state.
  EXPECT_TRUE(computed.program->atRest(computed.memory, {}));
}

// On the synthetic ROM: P7 and P11 write nothing while the switch (R22) is
// below 64; switching applies the stored fast rates; a type change leaves
// R22 at 0.
TEST(InsertionPhaserRotary, TheSpeedSwitchPicksTheRates) {
  using sc88pro_rom::insertionTableValue;
  LoadedType t(0x11, 0x07);
  // This local helper shadows the shared expectPair. It takes a table and an index, checks the
  // high and Low cells apart, and tags each failure with the cell name.
  auto expectPair = [&](const std::string& high, int table, int value) {
    EXPECT_EQ(t.cell(high), high8(insertionTableValue(table, value))) << high;
    EXPECT_EQ(t.cell(high + "Low"), low8(insertionTableValue(table, value))) << high;
  };
  EXPECT_EQ(gs88::InsertionEffectProbe::reg(t.effect, 22), 0);
  // Load defaults: slow rotor rates with the switch at 0, plus the cells of the phaser, the
  // acceleration, the pan and the output procedures.
  expectRotorRates(t, 6, 17);
  expectPair("lfo_3.offset", 182, 36);
  EXPECT_EQ(t.cell("lfo_3.gain3"), low8(insertionTableValue(181, 36)));
  expectPair("lfo_3.rate", 183, 16);
  expectPair("lfo_3.gain2", 180, 64);
  EXPECT_EQ(t.cell("mix_5.gain"), low8(insertionTableValue(184, 16)));
  EXPECT_EQ(t.cell("mix_6.gain2"), low8(insertionTableValue(217, 127)));
  expectPair("lfo_1.gain2", 103, 88);
  EXPECT_EQ(t.cell("lfo_1.offset7"), low8(insertionTableValue(187, 96)));
  EXPECT_EQ(t.cell("gain_7.gain"), low8(insertionTableValue(188, 0)));
  EXPECT_EQ(t.cell("gainChain_3.gain2"), low8(insertionTableValue(217, 127)));
  // On this type, P7 and P11 are the fast bass and treble rates, P15 is the switch and P6 is the
  // slow bass rate.
  const struct {
    const char* name;
    int parameter, value, bass, treble;
  } kSteps[] = {
      {"a fast rate while slow writes nothing", 7, 50, 6, 17},
      {"the other fast rate while slow writes nothing", 11, 60, 6, 17},
      {"switched to fast", 15, 100, 50, 60},
      {"a slow rate while fast writes nothing", 6, 9, 50, 60},
      {"back to slow", 15, 10, 9, 17},
  };
  // Each step builds on the one before it, so reordering the rows changes what each expectation
  // means.
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.name);
    EXPECT_TRUE(t.effect.setParameter(step.parameter, step.value));
    ASSERT_TRUE(t.driver.settle());
    expectRotorRates(t, step.bass, step.treble);
  }
  // The switch is set to fast before the type round trip through 11 08, so the reset to slow below
  // is observable.
  EXPECT_TRUE(t.effect.setParameter(15, 127));
  ASSERT_TRUE(t.driver.settle());
  t.effect.requestType(0x11, 0x08);
  ASSERT_TRUE(t.driver.settle());
  t.effect.requestType(0x11, 0x07);
  ASSERT_TRUE(t.driver.settle());
  EXPECT_EQ(gs88::InsertionEffectProbe::reg(t.effect, 22), 0);
  expectRotorRates(t, 6, 17);
}

// Runs the phaser and auto wah pair beside PhaserHalfModel and WahModel for both filter types. It
// then checks that at rest the sweep, the envelope and the phaser's phase run on while the output
// stays at the resting word.
TEST(InsertionPhaserAutoWah, ProgramFollowsTheRules) {
  using Program = gs88::insertion_types::type_1108_PH_AutoWah::Program;
  const InsertionType& type = typeOf(0x11, 0x08);
  const struct {
    const char* name;
    bool bandPass;
    int sensitivity;
  } kCases[] = {
      {"low-pass wah", false, 90},
      {"band-pass wah", true, 60},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    std::mt19937 rng(uint32_t(row.sensitivity));
    // The phaser here runs on lfo_2, with mix_2 for feedback and mix_3 for wet/dry.
    setPhaser(k, "lfo_2", "mix_2", "mix_3", rng);
    WahModel wah;
    // The wah's cell names are reset to this type's layout before setWahSweep uses them.
    wah.chain = "gainChain_2";
    wah.sweepGain = "gain_1";
    wah.peak = "gain_2";
    wah.mix = "mix_1";
    setWahSweep(k, wah, row.sensitivity, row.bandPass, 30);
    k.set("gain_3.gain", 120);
    k.set("gain_4.gain", 30);
    k.set("gain_5.gain", -25);
    // gain_9 and gain_10 send the phaser to the left and right mixes.
    k.set("gain_9.gain", 100);
    k.set("gain_10.gain", 27);
    PhaserHalfModel phaser{"gainChain_3", "mix_2", "dcBlocker_1", "gain_6", "gain_7", "mix_3", "gain_8", {"lfo_2"}};
    ProgramRun run(std::in_place_type<Program>);
    std::uniform_int_distribution<int32_t> noise(-2000000, 2000000);
    const int moving = latchedChannelsBesideModel(
        run, c, k, 6000,
        [&](int i) {
          const int32_t inLeft = (i % 1500 < 700 ? noise(rng) : 0) & ~63;
          return std::pair{inLeft, noise(rng) / 4 & ~63};
        },
        [&](int32_t heldLeft, int32_t r) {
          const int32_t ph = phaser.run(k, heldLeft);
          const int32_t x = int32_t(std::min<int64_t>(
              fl(sat(std::min<int64_t>(fl(r, k("gainChain_1.gain"), 5), 8388607)), k("gainChain_1.gain2"), 7),
              8388607));
          // The wah runs on the current right input through gainChain_1. gain_3's level is capped
          // from above before the split to the two sides.
          const int32_t aw = int32_t(std::min<int64_t>(fl(wah.run(k, x), k("gain_3.gain"), 7), 8388607));
          const int32_t toL = sat(fl(aw, k("gain_4.gain"), 5)), toR = sat(fl(aw, k("gain_5.gain"), 5));
          const int32_t nextRight =
              sat(fl(fl(ph, k("gain_10.gain"), 7), k("mix_5.gain2"), 5) + fl(toR, k("mix_5.gain"), 5));
          return std::pair{sat(fl(toL, k("mix_4.gain"), 5) + fl(fl(ph, k("gain_9.gain"), 7), k("mix_4.gain2"), 5)),
                           nextRight};
        },
        [](StereoWord out, StereoWord) { return std::abs(out.left()) > 1000 && std::abs(out.right()) > 1000; });
    EXPECT_GT(moving, 1000) << "the comparison ran on a live signal";
    // The effect may rest while the envelope still decays: the envelope,
    // the lfos and the control signal run on.
    for (int i = 0; i < 3; ++i) run.frame(c);
    run.program->clearRestingState();
    ASSERT_TRUE(run.program->atRest(run.memory, {}));
    auto word = [&](Program::Word w) { return run.program->stateWords()[w]; };
    // A positive envelope at rest makes the loop below cover a decaying envelope rather than a
    // silent one.
    ASSERT_GT(word(Program::envelope), 0);
    wah.e = word(Program::envelope);
    wah.phase = word(Program::wahPhase);
    wah.sweep = word(Program::sweep);
    // The model's phaser phase is loaded from the program, so sweep.run can step alongside it.
    phaser.sweep.phase = word(Program::phaserPhase);
    for (int i = 0; i < 500; ++i) {
      ASSERT_EQ(run.program->processFrameAtRest(c, run.memory), StereoWord::pack(128, 128));
      ASSERT_EQ(word(Program::sweep), wah.sweepStep(k, 0));
      ASSERT_EQ(word(Program::envelope), wah.e);
      phaser.sweep.run(k);
      ASSERT_EQ(word(Program::phaserPhase), phaser.sweep.phase);
    }
  }
}

// P6 picks the filter output and, through the list, which cell P9 sets;
// P6 does not run P9's procedure again, so P9's cells stay until P9 is set.
TEST(InsertionPhaserAutoWah, TheFilterTypeLeavesThePeakUntilItIsSet) {
  using sc88pro_rom::insertionTableValue;
  // Loads 11 08, whose load state is band-pass, with the peak from table 7 in gain_2 and
  // svf2_1.gain3 fixed.
  LoadedType t(0x11, 0x08);
  // The load: band-pass (P6 = 1), the peak in gain_2.
  expectPair(t, "svf2_1.gain3", 0x8000);
  expectPair(t, "gain_2.gain", insertionTableValue(7, 62));
  EXPECT_EQ(t.cell("mix_1.gain"), low8(insertionTableValue(8, 1)));
  EXPECT_EQ(t.cell("gain_3.gain"), low8(insertionTableValue(217, 127)));
  expectPair(t, "lfo_2.offset", insertionTableValue(182, 36));
  EXPECT_EQ(t.cell("mix_2.gain"), low8(insertionTableValue(184, 16)));
  EXPECT_EQ(t.cell("mix_3.gain2"), low8(insertionTableValue(217, 127)));
  expectPair(t, "lfo_1.rate", insertionTableValue(183, 40));
  expectPair(t, "piecewise_2.offset3", insertionTableValue(14, 1));
  EXPECT_EQ(t.cell("gain_9.gain"), low8(insertionTableValue(188, 0)));
  EXPECT_EQ(t.cell("gain_4.gain"), low8(insertionTableValue(188, 127)));

  // Setting P6 = 0 rewrites the filter-output cells, while the peak pair keeps its band-pass
  // values until P9 is set.
  EXPECT_TRUE(t.effect.setParameter(6, 0));
  ASSERT_TRUE(t.driver.settle());
  EXPECT_EQ(t.cell("mix_1.gain"), low8(insertionTableValue(8, 0)));
  expectPair(t, "offset_2.offset", insertionTableValue(11, 0));
  EXPECT_EQ(t.cell("gain_3.gain"), low8(insertionTableValue(217, 127))) << "P19's level came back";
  expectPair(t, "svf2_1.gain3", 0x8000);
  expectPair(t, "gain_2.gain", insertionTableValue(7, 62));
  // P9 now writes the low-pass form: gain_2 goes to 0x2000 and svf2_1.gain3 takes table 15 at 30.
  EXPECT_TRUE(t.effect.setParameter(9, 30));
  ASSERT_TRUE(t.driver.settle());
  expectPair(t, "gain_2.gain", 0x2000);
  expectPair(t, "svf2_1.gain3", insertionTableValue(15, 30));
  // Two-valued parameters refuse anything else.
  EXPECT_FALSE(t.effect.setParameter(6, 2));
  EXPECT_FALSE(t.effect.setParameter(12, 2));
}

// Each of the four types goes through the shared noise and full-scale check.
TEST(InsertionWahRotaryTypes, SurviveNoiseAndFullScale) {
  for (const auto& [msb, lsb] : {std::pair{0x01, 0x21}, {0x01, 0x22}, {0x11, 0x07}, {0x11, 0x08}})
    expectSurvivesNoiseAndFullScale(uint8_t(msb), uint8_t(lsb));
}

}  // namespace
