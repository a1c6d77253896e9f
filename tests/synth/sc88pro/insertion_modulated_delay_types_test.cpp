// The modulated delay insertion types (01 23 StereoFlanger, 01 42 Stereo
// Chorus, 01 24 Step Flanger): their programs against reference models
// written from the block rules with cells set directly, the stepped delay,
// and their procedures on the synthetic control ROM.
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
#include "synth/sc88pro/insertion/types/insertion_type_0123_StereoFlanger.h"
#include "synth/sc88pro/insertion/types/insertion_type_0124_Step_Flanger.h"
#include "tests/support/sc88pro_insertion.h"
#include "tests/support/sc88pro_insertion_models.h"
#include "tests/support/sc88pro_rom.h"

namespace {

using namespace sc88pro_insertion_models;

// The modulated delay lines from the rules, over their own delay memory:
// program A (01 23, 01 42) with its input filters and swept taps, program B
// (01 24) with the stepped, smoothed delay.
struct ModulatedDelayModel {
  // Holds a reference to the type, which must outlive the model. positionOf looks the delay-write
  // and tap positions up on it.
  explicit ModulatedDelayModel(const InsertionType& t) : type(t) {}
  const InsertionType& type;
  // The model's own delay memory, which the tests compare word for word with the program's memory
  // after a run.
  DelayModel memory;
  // State of the two DC blockers (their integrators) and of the two first-order filters (previous
  // input and output).
  int32_t integratorL = 0, integratorR = 0, filterInL = 0, filterInR = 0, filterOutL = 0, filterOutR = 0;
  // The LFO phase, the last wet taps fed back into the mixes, the left input held for one frame,
  // and the stepped path's ramp, held phase and two smoothers.
  int32_t phase = 0, wetL = 0, wetR = 0, heldLeft = 0, ramp = 0, held = 0, smoothL = 0, smoothR = 0;
  ShelfModel left{}, right{};

  // One DC-blocker step. The output is the input at two precisions (high cell at shift 7, low cell
  // at shift 15) plus the integrator. The integrator s is then updated from itself and the new
  // output, and it carries over between frames.
  static int32_t dc(const Cells& k, const std::string& d, int32_t x, int32_t& s) {
    const int32_t y = sat(fl(x, k(d + ".gain2"), 7) + fl(x, k.low(d + ".gain2Low"), 15) + fl(s, k(d + ".gain"), 5));
    s = sat(fl(s, k(d + ".unity"), 5) + fl(y, k(d + ".k"), 7) + fl(y, k.low(d + ".kLow"), 15));
    return y;
  }
  // The tap's delay sums both offset pairs at two scales (131072 per high step, 512 per low step)
  // plus the modulation m at two gains. It then reads the memory by interpolating between the two
  // second-tap bases.
  int32_t tap(const Cells& k, const std::string& t, int32_t m) const {
    const int64_t d = (k(t + ".offset") + k(t + ".offset2")) * 131072 + (k.low(t + ".offsetLow") + k.low(t + ".offset2Low")) * 512 +
                      fl(m, k(t + ".gain"), 7) + fl(m, k.low(t + ".gainLow"), 15);
    return memory.interpolated(d, positionOf(type, t + ".secondTapBase"), positionOf(type, t + ".secondTapBase2"),
                               k(t + ".gain2"));
  }
  // Rectifies the phase, then adds its square, capped at 8388607 before scaling, to the rectified
  // value itself, each term with its own lfo_1 gain.
  static int32_t shaped(const Cells& k, int32_t p, const char* rect, const char* square, const char* linear) {
    const int32_t t = rectModel(p, k(std::string("lfo_1.") + rect));
    return sat(fl(std::min<int64_t>(sp(t, t), 8388607), k(std::string("lfo_1.") + square), 5) +
               fl(t, k(std::string("lfo_1.") + linear), 5));
  }
  // The left output comes from this frame's left shelf. The right output reads right.w1 before
  // right.run, so it lags one frame behind its own shelf input, and swapping the last two
  // statements would change that.
  StereoWord outputs(const Cells& k, int32_t inRight) {
    const int32_t oL = sat(fl(heldLeft, k("mix_3.gain"), 7) + fl(wetL, k("mix_3.gain2"), 7));
    const int32_t outLeft = wrapperOut(k, "Left", left.run(k, "shelfPair_1", oL));
    const int32_t outRight = wrapperOut(k, "Right", right.w1);
    right.run(k, "shelfPair_2", sat(fl(inRight, k("mix_4.gain"), 7) + fl(wetR, k("mix_4.gain2"), 7)));
    return StereoWord::pack(outLeft, outRight);
  }

  StereoWord frameA(const Cells& k, int32_t inRight, int32_t inLeft) {
    // The left path mixes heldLeft, the previous frame's left input, with the left wet tap, while
    // the right path uses this frame's right input.
    const int32_t yL = dc(k, "dcBlocker_1", sat(fl(heldLeft, k("mix_1.gain2"), 7) + fl(wetL, k("mix_1.gain"), 7)), integratorL);
    const int32_t gL = sat(fl(filterInL, k("iir1_1.b1"), 7) + fl(filterOutL, k("iir1_1.a1"), 7) + fl(yL, k("iir1_1.b0"), 7));
    // The filter states are updated only after their old values have been used in gL.
    filterInL = yL;
    filterOutL = gL;
    // Both lines are written before the LFO advances and before the taps are read.
    memory.store(positionOf(type, "delayWrite_1.writePosition"), sat(fl(gL, k("delayWrite_1.gain"), 7)));
    const int32_t yR = dc(k, "dcBlocker_2", sat(fl(inRight, k("mix_2.gain2"), 7) + fl(wetR, k("mix_2.gain"), 7)), integratorR);
    const int32_t gR = sat(fl(filterInR, k("iir1_2.b1"), 7) + fl(filterOutR, k("iir1_2.a1"), 7) + fl(yR, k("iir1_2.b0"), 7));
    filterInR = yR;
    filterOutR = gR;
    memory.store(positionOf(type, "delayWrite_2.writePosition"), sat(fl(gR, k("delayWrite_2.gain"), 7)));
    // The phase advances by the rate times 128 plus half of the low rate byte, then wraps.
    phase = wrapModel(fl(phase, k("lfo_1.unity"), 5) + k("lfo_1.rate") * 128 + (k.low("lfo_1.rateLow") >> 1));
    wetL = sat(fl(tap(k, "interpTap_1", shaped(k, phase, "gain", "gain3", "gain2")), k("gain_1.gain"), 5));
    // The right phase is the left phase scaled by gain4 and shifted by the offset pair, which the
    // tests set as the phase difference between the taps.
    const int32_t p2 = wrapModel(fl(phase, k("lfo_1.gain4"), 5) + k("lfo_1.offset") * 131072 + k.low("lfo_1.offsetLow") * 512);
    wetR = sat(fl(tap(k, "interpTap_2", shaped(k, p2, "gain5", "gain7", "gain6")), k("gain_2.gain"), 5));
    const StereoWord out = outputs(k, inRight);
    // Stored after the outputs, so the next frame mixes in this frame's left input.
    heldLeft = inLeft;
    ++memory.frame;
    return out;
  }

  // The control path of B alone: phase, ramp, held phase, both smoothers.
  std::pair<int32_t, int32_t> controlB(const Cells& k) {
    phase = wrapModel(fl(phase, k("lfo_1.unity"), 5) + k("lfo_1.rate") * 128 + (k.low("lfo_1.rateLow") >> 1));
    const int32_t r = wrapModel(fl(ramp, k("envelope_1.gain"), 5) + k("envelope_1.offset") * 128 + (k.low("envelope_1.offsetLow") >> 1));
    // While gain2 * r stays negative, the ramp keeps running and held only decays by
    // envelope_2.gain. Otherwise, the ramp restarts from const_1.value and held samples the LFO
    // phase.
    if (k("envelope_1.gain2") * r < 0) {
      ramp = r;
      held = sat(fl(held, k("envelope_2.gain"), 5));
    } else {
      ramp = sat(k("const_1.value") * 131072);
      held = sat(fl(phase, k("lfo_1.gain"), 5));
    }
    // A rectifier feeding a one-pole smoother whose a1 and b0 each have a high and a low cell. The
    // output y persists across frames.
    auto smooth = [&](const std::string& n, int32_t x, const char* rect, int32_t& y) {
      const int32_t p = rectModel(x, k(n + "." + rect));
      y = sat(fl(y, k(n + ".a1"), 7) + fl(y, k.low(n + ".a1Low"), 15) + fl(p, k.low(n + ".b0Low"), 15) + fl(p, k(n + ".b0"), 7));
      return y;
    };
    const int32_t s1 = smooth("control_1", held, "gain", smoothL);
    // The second smoother works on held shifted by the control_2 offset pair.
    const int32_t p2 = wrapModel(fl(held, k("control_2.gain"), 5) + k("control_2.offset") * 131072 + k.low("control_2.offsetLow") * 512);
    const int32_t s2 = smooth("control_2", p2, "gain2", smoothR);
    return {s1, s2};
  }

  StereoWord frameB(const Cells& k, int32_t inRight, int32_t inLeft) {
    const int32_t e = dc(k, "dcBlocker_1", sat(fl(heldLeft, k("mix_1.gain2"), 7) + fl(wetL, k("mix_1.gain"), 7)), integratorL);
    // Unlike program A, no first-order filter sits before the write, and the write gain uses shift
    // 5 instead of 7.
    memory.store(positionOf(type, "delayWrite_1.writePosition"), sat(fl(e, k("delayWrite_1.gain"), 5)));
    const int32_t E = dc(k, "dcBlocker_2", sat(fl(inRight, k("mix_2.gain2"), 7) + fl(wetR, k("mix_2.gain"), 7)), integratorR);
    memory.store(positionOf(type, "delayWrite_2.writePosition"), sat(fl(E, k("delayWrite_2.gain"), 5)));
    const auto [s1, s2] = controlB(k);
    // The taps are driven by the squared smoother outputs, but only the left square is capped at
    // 8388607 before saturating.
    wetL = sat(fl(tap(k, "interpTap_1", sat(std::min<int64_t>(sp(s1, s1), 8388607))), k("gain_1.gain"), 5));
    wetR = sat(fl(tap(k, "interpTap_2", sat(sp(s2, s2))), k("gain_2.gain"), 5));
    const StereoWord out = outputs(k, inRight);
    heldLeft = inLeft;
    ++memory.frame;
    return out;
  }
};

// Randomizes only the low bytes and the filter coefficients; the high offsets, depths, rate and
// mixes are fixed. With filters false, the iir cells keep their opened values.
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

// The modulated delays beside their model on 8000 frames of noise, the
// left input in bursts, each input through its wrapper into
// `model(right, left)`. Counts the frames whose right (or left) output
// moved, unsaturated.
template <class Model>
int liveFramesOnModulatedNoise(ProgramRun& run, const InsertionCoefficients& c, const Cells& k, std::mt19937& rng,
                               bool countRight, Model model) {
  std::uniform_int_distribution<int32_t> noise(-2000000, 2000000);
  return liveFramesBesideModel(
      run, c, 8000,
      [&](int i) {
        // The left input is noise for 2000 of every 3000 frames and silence for the rest. Masking
        // with ~63 clears the six low bits of each input.
        const int32_t inLeft = (i % 3000 < 2000 ? noise(rng) : 0) & ~63;
        // The right input is half-scale noise.
        return std::pair{inLeft, noise(rng) / 2 & ~63};
      },
      [&](int32_t inLeft, int32_t inRight) {
        return model(wrapperIn(k, "Right", inRight), wrapperIn(k, "Left", inLeft));
      },
      [&](StereoWord out, StereoWord previous) {
        // A frame counts only when the chosen output changed from the previous frame and stays
        // below 8000000 in magnitude.
        return countRight ? out.right() != previous.right() && std::abs(out.right()) < 8000000
                          : out.left() != previous.left() && std::abs(out.left()) < 8000000;
      });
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
    // Seeded per row, so each row is reproducible and the rows differ from each other.
    std::mt19937 rng(row.lsb + uint32_t(row.feedback + 200));
    setModulatedDelay(k, rng, row.filters);
    // With zero feedback, the mix gains stay as openedCells set them.
    if (row.feedback != 0) {
      k.set("mix_1.gain", row.feedback);
      k.set("mix_2.gain", row.feedback);
    }
    k.set("lfo_1.offset", row.phaseOffset);
    k.set("lfo_1.offsetLow", 33);
    ModulatedDelayModel model(type);
    ProgramRun run(type);
    const int moving = liveFramesOnModulatedNoise(
        run, c, k, rng, true, [&](int32_t right, int32_t left) { return model.frameA(k, right, left); });
    EXPECT_GT(moving, 4000) << "the comparison ran on a live, unsaturated signal";
    // After the run, the model's delay memory must equal the program's memory word for word.
    EXPECT_TRUE(std::equal(model.memory.words.begin(), model.memory.words.end(), run.memory.words.get()));
    // Both 0x23 and 0x42 must run the StereoFlanger program class.
    EXPECT_TRUE(dynamic_cast<gs88::insertion_types::type_0123_StereoFlanger::Program*>(run.program.get()) != nullptr);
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
    namespace step = gs88::insertion_types::type_0124_Step_Flanger;
    // The Step_Flanger program class is built directly here, whereas program A was built from the
    // type.
    ProgramRun run(std::in_place_type<step::Program>);
    const int moving = liveFramesOnModulatedNoise(
        run, c, k, rng, false, [&](int32_t right, int32_t left) { return model.frameB(k, right, left); });
    EXPECT_GT(moving, 4000) << "the comparison ran on a live, unsaturated signal";
    // At rest the control path runs on alone.
    run.program->clearRestingState();
    // The model is not reset. The check therefore holds only if clearing the resting state and
    // wiping the memory leave the control words where the noise run left them.
    run.memory.wipe();
    ASSERT_TRUE(run.program->atRest(run.memory, {}));
    for (int i = 0; i < 3000; ++i) {
      // At rest, each frame outputs the same fixed word, while the smoothers and the held phase
      // must follow the model frame by frame.
      ASSERT_EQ(run.program->processFrameAtRest(c, run.memory), StereoWord::pack(128, 128));
      const auto [s1, s2] = model.controlB(k);
      const auto words = run.program->stateWords();
      ASSERT_EQ(words[step::Program::smoothLeft], s1) << "frame " << i;
      ASSERT_EQ(words[step::Program::smoothRight], s2) << "frame " << i;
      ASSERT_EQ(words[step::Program::held], model.held) << "frame " << i;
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
  ProgramRun run(std::in_place_type<step::Program>);
  int steps = 0;
  int32_t lastHeld = run.program->stateWords()[step::Program::held];
  // 40000 / 8192 is about 4.9, so four or five steps fit, depending on where the ramp starts.
  for (int i = 0; i < 40000; ++i) {
    run.program->processFrameAtRest(c, run.memory);
    // A restart shows as the ramp word at -8388608, and any change in held must fall on such a
    // frame.
    const bool restarted = run.program->stateWords()[step::Program::ramp] == -8388608;
    const int32_t held = run.program->stateWords()[step::Program::held];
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
    LoadedType loaded(0x01, t.lsb);
    // Joins a high cell and its Low partner into one 16-bit value.
    auto pair = [&](const std::string& high) {
      return int(uint8_t(loaded.cell(high))) << 8 | uint8_t(loaded.cell(high + "Low"));
    };
    for (const int value : {0, 5, 64, 127}) {
      SCOPED_TRACE(value);
      EXPECT_TRUE(loaded.effect.setParameter(t.parameter, uint8_t(value)));
      ASSERT_TRUE(loaded.driver.settle());
      // The left pairs take table 212 directly, and the right pairs add 16384 and keep 16 bits:
      // for example, 50000 + 16384 = 66384, which becomes 848.
      const int left = int(insertionTableValue(212, value));
      EXPECT_EQ(pair("interpTap_1.offset"), left);
      EXPECT_EQ(pair("interpTap_1.offset2"), left);
      EXPECT_EQ(pair("interpTap_2.offset"), (left + 16384) & 0xFFFF);
      EXPECT_EQ(pair("interpTap_2.offset2"), (left + 16384) & 0xFFFF);
      EXPECT_EQ(loaded.cell("gain_1.gain"), 32) << "the wet gains come back";
      EXPECT_EQ(loaded.cell("gain_2.gain"), 32);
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
    LoadedType t(0x01, lsb);
    {
      SCOPED_TRACE("defaults: no filter");
      // The opened defaults are b0 127 and a1 0.
      EXPECT_EQ(t.cell("iir1_1.b0"), 127);
      EXPECT_EQ(t.cell("iir1_2.a1"), 0);
    }
    // Parameter 2 gives the index the filter tables are read at, and parameter 1 gives the
    // selector. After settling, both filters hold tables 209, 211 and 207 read at 40.
    EXPECT_TRUE(t.effect.setParameter(2, 40));
    EXPECT_TRUE(t.effect.setParameter(1, 2));
    ASSERT_TRUE(t.driver.settle());
    for (const char* f : {"iir1_1", "iir1_2"}) {
      EXPECT_EQ(t.cell(std::string(f) + ".b0"), low8(insertionTableValue(209, 40))) << f;
      EXPECT_EQ(t.cell(std::string(f) + ".b1"), low8(insertionTableValue(211, 40))) << f;
      EXPECT_EQ(t.cell(std::string(f) + ".a1"), low8(insertionTableValue(207, 40))) << f;
    }
    const int8_t b0 = t.cell("iir1_1.b0");
    for (const int selector : {3, 4, 5}) {
      SCOPED_TRACE(selector);
      // Register 0 carries the selector into procedure 0, so the values 3..5, which the parameter
      // cannot set, are reached directly.
      gs88::InsertionEffectProbe::reg(t.effect, 0) = selector;
      gs88::InsertionEffectProbe::callProcedure(t.effect, 0);
      // Queued writes are applied one at a time, so the moment when gain_1.gain touches 0 is not
      // missed.
      bool down = false;
      while (gs88::InsertionEffectProbe::advanceOneWrite(t.effect)) down = down || t.cell("gain_1.gain") == 0;
      EXPECT_TRUE(down);
      // After the walk, gain_1 is back at 32 and delayWrite_2 at 127, while b0 keeps the value
      // that selector 2 set.
      EXPECT_EQ(t.cell("gain_1.gain"), 32);
      EXPECT_EQ(t.cell("delayWrite_2.gain"), 127);
      EXPECT_EQ(t.cell("iir1_1.b0"), b0);
    }
  }
}

TEST(InsertionModulatedDelay, ProceduresWriteThePlantedTables) {
  using sc88pro_rom::insertionTableValue;
  // Per type, the values the loaded defaults are read at, plus the parameter numbers that set
  // depth and phase.
  const struct {
    uint8_t lsb;
    int rate, depth, depthParameter, phase, phaseParameter, level;
  } kTypes[] = {{0x23, 11, 24, 5, 90, 7, 104}, {0x42, 8, 111, 5, 90, 7, 104}, {0x24, 5, 95, 3, 90, 5, 96}};
  for (const auto& t : kTypes) {
    SCOPED_TRACE(t.lsb);
    LoadedType loaded(0x01, t.lsb);
    expectPair(loaded, "lfo_1.rate", insertionTableValue(183, t.rate));
    // The depth pairs hold table 180 shifted right by 4, the same on both taps.
    expectPair(loaded, "interpTap_1.gain", insertionTableValue(180, t.depth) >> 4);
    expectPair(loaded, "interpTap_2.gain", insertionTableValue(180, t.depth) >> 4);
    // In 01 24 the phase pair lands on control_2.offset, and in the other two types on
    // lfo_1.offset.
    expectPair(loaded, t.lsb == 0x24 ? "control_2.offset" : "lfo_1.offset", insertionTableValue(213, t.phase));
    EXPECT_EQ(loaded.cell("mix_3.gain2"), low8(insertionTableValue(216, 64)));
    EXPECT_EQ(loaded.cell("mix_4.gain"), low8(insertionTableValue(215, 64)));
    expectPair(loaded, "shelfPair_2.a1", insertionTableValue(194, 64));
    expectPair(loaded, "shelfPair_1.b12", insertionTableValue(204, 64));
    EXPECT_EQ(loaded.cell("wrapper.levelLeft"), low8(insertionTableValue(217, t.level)));
    if (t.lsb == 0x42) {
      EXPECT_EQ(loaded.cell("mix_1.gain"), 0) << "no feedback";
    } else {
      // The feedback cell follows table 214, read at 104 for 01 23 and at 79 for 01 24, while the
      // chorus keeps 0.
      EXPECT_EQ(loaded.cell("mix_2.gain"), low8(insertionTableValue(214, t.lsb == 0x23 ? 104 : 79)));
    }
    if (t.lsb == 0x24) expectPair(loaded, "envelope_1.offset", insertionTableValue(183, 54));
    // New depth and phase values must rewrite the same cells from the same tables.
    EXPECT_TRUE(loaded.effect.setParameter(t.depthParameter, 7));
    EXPECT_TRUE(loaded.effect.setParameter(t.phaseParameter, 3));
    ASSERT_TRUE(loaded.driver.settle());
    expectPair(loaded, "interpTap_1.gain", insertionTableValue(180, 7) >> 4);
    expectPair(loaded, t.lsb == 0x24 ? "control_2.offset" : "lfo_1.offset", insertionTableValue(213, 3));
  }
}
TEST(InsertionModulatedDelayTypes, SurviveNoiseAndFullScale) {
  // Each of the three types is run through the shared noise and full-scale check.
  for (const auto& [msb, lsb] : {std::pair{0x01, 0x23}, {0x01, 0x42}, {0x01, 0x24}}) expectSurvivesNoiseAndFullScale(msb, lsb);
}

}  // namespace
