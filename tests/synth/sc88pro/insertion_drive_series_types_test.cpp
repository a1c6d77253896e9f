// The drive-series insertion types (02 00 OD -> Chorus, 02 01 OD ->
// Flanger, 02 03 DS -> Chorus, 02 04 DS -> Flanger, 02 02 OD -> Delay,
// 02 05 DS -> Delay): their programs against reference models written from
// the block rules with cells set directly, the sweep and echo timing, the
// rest test, and their procedures on the synthetic control ROM.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "synth/sc88pro/insertion/insertion_drive_modules.h"
#include "synth/sc88pro/insertion/types/insertion_type_0200_OD_Chorus.h"
#include "synth/sc88pro/insertion/types/insertion_type_0202_OD_Delay.h"
#include "tests/support/sc88pro_insertion.h"
#include "tests/support/sc88pro_insertion_models.h"
#include "tests/support/sc88pro_rom.h"

namespace {

using sc88pro_rom::insertionTableValue;
using namespace sc88pro_insertion_models;
namespace chorus = gs88::insertion_types::type_0200_OD_Chorus;
namespace delay = gs88::insertion_types::type_0202_OD_Delay;

// The front end from the rules: the held left and the right summed, the
// drive, the amplifier with its switch, the pan into two paths.
struct FrontEndModel {
  // The drive stage is modelled over the blocks named here, from the input dc blocker through the
  // filters, the gain chain and the piecewise stage to gain_3. gain_3's gain is the output
  // compensation that setFrontEnd fixes and the drive-walk test follows.
  DriveModel drive{"dcBlocker_1", "iir1_1", "iir1_2",   "iir1_3", "gainChain_1", "piecewise_1",
                   "offset_1",    "offset_2", "gain_2", "iir1_4", "biquad_1",    "gain_3"};
  // The amplifier model works over its filter blocks and mix_2, the switch: setFrontEnd's mixDrive
  // goes to mix_2.gain and mixAmplifier to mix_2.gain2. A bypass sets them to 32 and 0.
  AmplifierModel amplifier{"iir1_5", "svf2_1", "biquad_2", "svf2_2", "fir_1", "mix_2"};
  // The left input of the previous frame. frame() stores it only after the outputs are formed, so
  // run() sums this frame's right input with last frame's left.
  int32_t heldLeft = 0;

  // Sums the right input and the held left through mix_1, scales by gain_1, drives and amplifies,
  // then splits into two paths by gain_4 and gain_5. With setFrontEnd's 100 and -90, the two paths
  // carry the signal with opposite signs.
  std::pair<int32_t, int32_t> run(const Cells& k, int32_t right) {
    const int32_t m = sat(fl(right, k("mix_1.gain2"), 7) + fl(heldLeft, k("mix_1.gain"), 7));
    const int32_t a = amplifier.run(k, drive.run(k, sat(fl(m, k("gain_1.gain"), 7))));
    return {sat(fl(a, k("gain_4.gain"), 7)), sat(fl(a, k("gain_5.gain"), 7))};
  }
  // The line input first pairs the two paths through mix_3, then adds the fed-back word through
  // mix_4. That makes mix_4.gain the feedback amount each test sets; at 0 the line hears only the
  // paths.
  int32_t lineInput(const Cells& k, std::pair<int32_t, int32_t> paths, int32_t feedback) const {
    const int32_t paired = sat(fl(paths.first, k("mix_3.gain"), 7) + fl(paths.second, k("mix_3.gain2"), 7));
    return sat(fl(paired, k("mix_4.gain2"), 7) + fl(feedback, k("mix_4.gain"), 7));
  }
};

// 02 00-02 04 from the rules, over its own delay memory.
struct ChorusModel {
  // The type is kept by reference to look up delay positions by name, so it must outlive the
  // model.
  explicit ChorusModel(const InsertionType& t) : type(t) {}
  const InsertionType& type;
  FrontEndModel front;
  // The model's own delay memory, kept apart from the program's; the two are compared only through
  // their outputs.
  DelayModel memory;
  // lineDc is the line dc blocker's state and phase the lfo phase carried from frame to frame.
  // tapOutput is the first tap's wet word, which the next frame feeds back into the line, so
  // feedback lags the tap by one frame.
  int32_t lineDc = 0, phase = 0, tapOutput = 0;
  // Shelf state for each output. The right one's w1 is read before it runs, which puts the right
  // output a frame behind the left.
  ShelfModel left{}, right{};

  // Shapes an lfo phase into a tap modulation. The phase is rectified with the named rect cell,
  // and the result is weighted by the linear cell plus a product term, capped at 8388607 (2^23 -
  // 1) and weighted by the square cell. The two taps pass different cell names: gain, gain2 and
  // gain3 for the first, gain5, gain6 and gain7 for the second.
  int32_t shaped(const Cells& k, int32_t p, const char* rect, const char* linear, const char* square) const {
    const int32_t t = rectModel(p, k(std::string("lfo_1.") + rect));
    return sat(fl(std::min<int64_t>(sp(t, t), 8388607), k(std::string("lfo_1.") + square), 5) +
               fl(t, k(std::string("lfo_1.") + linear), 5));
  }
  // The distance is built in 1/1024 frame units. Each offset pair, high byte times 256 plus low
  // byte, is shifted left by 9, and the modulation is added through the gain and gainLow cells.
  // For offsetLow 200 with the high bytes 0, that gives 200 * 512 = 102400, 100 frames, as in the
  // tap-motion test. The read interpolates between the tap's two second-tap bases with gain2.
  int32_t tap(const Cells& k, const std::string& t, int32_t m) const {
    const int64_t d = ((k(t + ".offset") * 256 + k.low(t + ".offsetLow")) << 9) +
                      ((k(t + ".offset2") * 256 + k.low(t + ".offset2Low")) << 9) + fl(m, k(t + ".gain"), 7) +
                      fl(m, k.low(t + ".gainLow"), 15);
    return memory.interpolated(d, positionOf(type, t + ".secondTapBase"), positionOf(type, t + ".secondTapBase2"),
                               k(t + ".gain2"));
  }
  // One frame runs in this order: the front end, the line input with last frame's tap, the dc
  // blocker, the store at the write position, the lfo step, both taps, the wet and dry mixes, then
  // the shelves. The store comes before the taps read, so a tap can reach the word written this
  // frame. The held left and the frame counter change only at the end, so both take effect in the
  // next frame.
  StereoWord frame(const Cells& k, int32_t inLeft, int32_t inRight) {
    const auto paths = front.run(k, wrapperIn(k, "Right", inRight));
    const int32_t e = dcModel(k, "dcBlocker_2", front.lineInput(k, paths, tapOutput), lineDc);
    memory.store(positionOf(type, "delayWrite_1.writePosition"), sat(fl(e, k("delayWrite_1.gain"), 5)));
    // The phase step: rate 25 with rateLow 0 adds 25 * 128 = 3200 a frame, and rate 127 adds
    // 16256. Half the low byte adds finer steps. The previous phase is first weighted by
    // lfo_1.unity.
    phase = wrapModel(fl(phase, k("lfo_1.unity"), 5) + k("lfo_1.rate") * 128 + (k.low("lfo_1.rateLow") >> 1));
    const int32_t m1 = shaped(k, phase, "gain", "gain2", "gain3");
    // The second tap's phase is the first one weighted by lfo_1.gain4, plus the low offset byte
    // times 131072. These two cells therefore set how far apart the taps move: the tap-motion test
    // expects half a period for the chorus types and none for the flangers.
    const int32_t p2 = wrapModel(fl(phase, k("lfo_1.gain4"), 5) + k.low("lfo_1.offset") * 131072);
    const int32_t m2 = shaped(k, p2, "gain5", "gain6", "gain7");
    // Only the first tap's wet word is kept for feedback; the second feeds only the right mix.
    tapOutput = sat(fl(tap(k, "interpTap_1", m1), k("gain_6.gain"), 5));
    const int32_t leftMix = sat(fl(tapOutput, k("mix_5.gain2"), 7) + fl(paths.first, k("mix_5.gain"), 7));
    const int32_t wet2 = sat(fl(tap(k, "interpTap_2", m2), k("gain_7.gain"), 5));
    const int32_t rightMix = sat(fl(wet2, k("mix_6.gain2"), 7) + fl(paths.second, k("mix_6.gain"), 7));
    const int32_t outLeft = wrapperOut(k, "Left", left.run(k, "shelfPair_1", leftMix));
    // Read before right.run updates the shelf, so the right output is the word the shelf held from
    // the previous frame.
    const int32_t outRight = wrapperOut(k, "Right", right.w1);
    right.run(k, "shelfPair_2", rightMix);
    // Held only now, after the front end has run with the older left.
    front.heldLeft = wrapperIn(k, "Left", inLeft);
    // Advancing the memory's frame counter makes the same positions land on new words in the next
    // frame.
    ++memory.frame;
    return StereoWord::pack(outLeft, outRight);
  }
};

// 02 02 and 02 05 from the rules; the tap position is the coefficient
// block's.
struct DelayLineModel {
  // The same front end as the chorus model; only what follows the line differs.
  FrontEndModel front;
  DelayModel memory;
  // delayed holds the scaled tap word. The line input reads last frame's value; then the word is
  // replaced, and the two wet mixes read the new one.
  int32_t lineDc = 0, delayed = 0;
  ShelfModel left{}, right{};

  // Write and tap come in as positions. The tests keep the write at 16384, so the delay is tap -
  // 16384 modulo 65536; for example, 16000 gives 65152 frames.
  StereoWord frame(const Cells& k, int64_t write, int64_t tap, int32_t inLeft, int32_t inRight) {
    const auto paths = front.run(k, wrapperIn(k, "Right", inRight));
    const int32_t e = dcModel(k, "dcBlocker_2", front.lineInput(k, paths, delayed), lineDc);
    memory.store(write, sat(fl(e, k("delayWrite_1.gain"), 5)));
    // Read after the store, so a tap equal to the write position returns this frame's word: the
    // zero-delay case.
    const int32_t t = memory.sample(tap);
    // The tap word is summed under three weights (gain, coefficient and gainLow), and the sum is
    // scaled by gain2. The tests set gain2 to 32, and a procedure load leaves coefficient at 0.
    const int32_t scaled = sat(fl(t, k("gainChain_2.gain"), 7) + fl(t, k("gainChain_2.coefficient"), 7) +
                               fl(t, k.low("gainChain_2.gainLow"), 15));
    delayed = sat(fl(scaled, k("gainChain_2.gain2"), 5));
    const int32_t leftMix = sat(fl(delayed, k("mix_5.gain2"), 7) + fl(paths.first, k("mix_5.gain"), 7));
    const int32_t rightMix = sat(fl(delayed, k("mix_6.gain2"), 7) + fl(paths.second, k("mix_6.gain"), 7));
    const int32_t outLeft = wrapperOut(k, "Left", left.run(k, "shelfPair_1", leftMix));
    // As in the chorus model, the right output is the shelf state from the previous frame.
    const int32_t outRight = wrapperOut(k, "Right", right.w1);
    right.run(k, "shelfPair_2", rightMix);
    front.heldLeft = wrapperIn(k, "Left", inLeft);
    ++memory.frame;
    return StereoWord::pack(outLeft, outRight);
  }
};

// A live front end: a moderate drive, the amplifier at work, both paths
// panned apart.
void setFrontEnd(const Cells& k, std::mt19937& rng, int drive, int mixDrive, int mixAmplifier) {
  // The drive goes to the gain chain and the compensation is fixed at 70. The switch gains come
  // from the caller, so one call puts the amplifier in line or bypasses it.
  k.set("gainChain_1.gain", drive);
  k.set("gain_3.gain", 70);
  k.set("mix_2.gain", mixDrive);
  k.set("mix_2.gain2", mixAmplifier);
  k.set("gain_4.gain", 100);
  k.set("gain_5.gain", -90);
  // The amplifier and both shelves take random coefficients from rng, so the seed decides them.
  // Later draws from rng continue from where these leave off.
  setAmplifier(k, rng, "iir1_5", "svf2_1", "biquad_2", "svf2_2", "fir_1");
  setShelf(k, "shelfPair_1", rng, false);
  setShelf(k, "shelfPair_2", rng, false);
}

TEST(InsertionDriveChorus, ProgramFollowsTheRulesInAllFourTypes) {
  const struct {
    const char* name;
    uint8_t lsb;
    int drive, mixDrive, mixAmplifier, feedback, offset, offsetLow;
  } kCases[] = {
      {"OD chorus through the amplifier", 0x00, 40, 0, 32, 0, 1, 30},
      {"OD flanger feeding back", 0x01, 60, 8, 28, 90, 0, 90},
      {"DS chorus, amplifier bypassed", 0x03, 100, 32, 0, 0, 2, 0},
      {"DS flanger, negative feedback, hard drive", 0x04, 127, 0, 32, -100, 0, 40},
      // D below zero: the whole frames wrap through the delay memory.
      {"OD flanger, taps before the write point", 0x01, 50, 0, 32, 60, -128, 0},
  };
  // Each row picks a type by its lsb, opens its cells and sets them directly. It then runs the
  // program and the model side by side on the same cells.
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    const InsertionType& type = typeOf(0x02, row.lsb);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    // The seed mixes the lsb and the drive, so the two rows with lsb 0x01 (drives 60 and 50) draw
    // different cells from seeds 91 and 81.
    std::mt19937 rng(row.lsb * 31 + row.drive);
    std::uniform_int_distribution<int> byte(-128, 127);
    setFrontEnd(k, rng, row.drive, row.mixDrive, row.mixAmplifier);
    k.set("mix_4.gain", row.feedback);
    // Both taps get the same offsets, apart from a random low byte in the second offset. Both also
    // get depth 3 with a random low byte.
    for (const char* t : {"interpTap_1", "interpTap_2"}) {
      k.set(std::string(t) + ".offset", row.offset);
      k.set(std::string(t) + ".offsetLow", row.offsetLow);
      k.set(std::string(t) + ".offset2", row.offset);
      k.set(std::string(t) + ".offset2Low", byte(rng));
      k.set(std::string(t) + ".gain", 3);
      k.set(std::string(t) + ".gainLow", byte(rng));
    }
    // Rate 25 steps the model's phase by 3200 a frame.
    k.set("lfo_1.rate", 25);
    k.set("lfo_1.rateLow", byte(rng));
    k.set("gain_6.gain", 32);
    k.set("gain_7.gain", 30);
    k.set("mix_5.gain", 60);
    k.set("mix_5.gain2", 70);
    k.set("mix_6.gain", -50);
    k.set("mix_6.gain2", 90);
    // The model and the program both start from zero state and read the same cells, c.
    ChorusModel model(type);
    ProgramRun run(type);
    // All four lsbs must yield chorus::Program, the one program they share.
    ASSERT_NE(dynamic_cast<chorus::Program*>(run.program.get()), nullptr) << "one program for the four types";
    std::uniform_int_distribution<int32_t> noise(-2000000, 2000000);
    const int moving = liveFramesBesideModel(
        run, c, 4000,
        [&](int i) {
          // Inputs have their low six bits cleared. The right input is noise for 250 frames and
          // silence for the next 250, so the comparison also covers the tails that feedback and
          // delay leave in silence.
          const int32_t inLeft = noise(rng) & ~63;
          return std::pair{inLeft, (i % 500 < 250 ? noise(rng) : 0) & ~63};
        },
        [&](int32_t inLeft, int32_t inRight) { return model.frame(k, inLeft, inRight); },
        [](StereoWord out, StereoWord previous) {
          // A frame counts as live when the right output moved since the previous frame and its
          // size stays under 8000000, away from full scale.
          return out.right() != previous.right() && std::abs(out.right()) < 8000000;
        });
    EXPECT_GT(moving, 3000) << "the comparison ran on a live, unsaturated signal";
  }
}

// A ramp in the delay memory turns each tap's output into its delay: the
// chorus taps sum to a constant (half a period apart on the triangle), the
// flanger taps are equal (in phase).
TEST(InsertionDriveChorus, ChorusTapsMoveAgainstEachOtherFlangerTapsTogether) {
  const struct {
    uint8_t lsb;
    bool opposite;
  } kCases[] = {{0x00, true}, {0x03, true}, {0x01, false}, {0x04, false}};
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.lsb);
    // Chorus lsbs 0x00 and 0x03 expect opposite tap motion; flanger lsbs 0x01 and 0x04 expect
    // equal motion. Every cell not set below keeps its opened value.
    const InsertionType& type = typeOf(0x02, row.lsb);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    for (const char* t : {"interpTap_1", "interpTap_2"}) {
      k.set(std::string(t) + ".offsetLow", 200);  // 100 frames
      k.set(std::string(t) + ".gain", 8);         // up to 512 more
    }
    k.set("lfo_1.rate", 127);  // a period in about 1000 frames
    k.set("gain_6.gain", 32);
    k.set("gain_7.gain", 32);
    // The dry paths are shut and both wet gains are 64, so leftMix and rightMix carry only the
    // taps.
    k.set("mix_5.gain", 0);
    k.set("mix_5.gain2", 64);
    k.set("mix_6.gain", 0);
    k.set("mix_6.gain2", 64);
    ProgramRun run(type);
    // The memory's frame counter stands still: the ramp stays put and the
    // program's writes (silence) land on word 0, below every read.
    for (int a = 1; a < 1000; ++a) run.memory.store(a, a * 64);
    // Both bounds start outside any reachable value, so the first frame sets them.
    int32_t lowest = 1 << 30, highest = -(1 << 30);
    for (int i = 0; i < 2500; ++i) {
      // With silent input the front end adds nothing and every write is zero.
      run.program->processFrame(c, run.memory, {});
      const int32_t left = run.program->stateWords()[chorus::Program::leftMix];
      const int32_t right = run.program->stateWords()[chorus::Program::rightMix];
      // For the chorus the sum is constant: (204800 + 524288) / 32 = 22784. That is each tap's
      // 100-frame base plus their shared depth span, within 4.
      if (row.opposite) {
        // 2 x 100 frames + 2^23 * 8 / 128 over 2^10, at 64 / 2 per frame.
        ASSERT_NEAR(left + right, (2 * 102400 + 524288) / 32, 4) << "frame " << i;
      } else {
        // Flanger taps move in phase, so the two mixes must match to the word.
        ASSERT_EQ(left, right) << "frame " << i;
      }
      lowest = std::min(lowest, left);
      highest = std::max(highest, left);
    }
    // Over 2500 frames, more than two lfo periods, the left tap must come within 100 of both ends
    // of its sweep: 102400 / 32 = 3200 at the base and 3200 + 16384 = 19584 at full depth.
    EXPECT_LT(lowest, 102400 / 32 + 100);
    EXPECT_GT(highest, (102400 + 524288) / 32 - 100);
  }
}

TEST(InsertionDriveDelay, ProgramFollowsTheRulesInBothTypes) {
  const struct {
    const char* name;
    uint8_t lsb;
    int drive, mixDrive, mixAmplifier, feedback, gain, gainLow, coefficient;
    // The tap is a raw position with the write at 16384, so 16384 + 1000 is a delay of 1000 frames
    // and 16384 + 37 a delay of 37.
    int16_t tap;
  } kCases[] = {
      {"OD, 1000 frames, moderate feedback", 0x02, 40, 0, 32, 64, 100, 30, 0, 16384 + 1000},
      {"DS, tap on the write point", 0x05, 90, 32, 0, 40, 90, 200, 10, 16384},
      {"OD, tap behind the write point (65152 frames)", 0x02, 70, 8, 24, 100, 127, 255, 0, 16000},
      {"DS, full feedback, negative delay gain", 0x05, 127, 0, 32, 127, -80, 0, -20, 16384 + 37},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    const InsertionType& type = typeOf(0x02, row.lsb);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    std::mt19937 rng(row.lsb * 17 + row.drive);
    setFrontEnd(k, rng, row.drive, row.mixDrive, row.mixAmplifier);
    k.set("mix_4.gain", row.feedback);
    k.set("gainChain_2.gain", row.gain);
    k.set("gainChain_2.gainLow", row.gainLow);
    k.set("gainChain_2.coefficient", row.coefficient);
    k.set("gainChain_2.gain2", 32);
    k.set("mix_5.gain", 60);
    k.set("mix_5.gain2", 70);
    k.set("mix_6.gain", -50);
    k.set("mix_6.gain2", 90);
    // The tap position goes straight into the coefficient block's positions, which the model is
    // also given.
    c.positions[size_t(positionIndex(type, "delayTap_1.tapPosition"))] = row.tap;
    DelayLineModel model;
    ProgramRun run(type);
    // Both lsbs must yield delay::Program.
    ASSERT_NE(dynamic_cast<delay::Program*>(run.program.get()), nullptr) << "one program for both types";
    std::uniform_int_distribution<int32_t> noise(-2000000, 2000000);
    const int moving = liveFramesBesideModel(
        run, c, 3000,
        [&](int i) {
          const int32_t inLeft = noise(rng) & ~63;
          // The right input alternates 200 frames of noise and 200 of silence.
          return std::pair{inLeft, (i % 400 < 200 ? noise(rng) : 0) & ~63};
        },
        [&](int32_t inLeft, int32_t inRight) { return model.frame(k, 16384, row.tap, inLeft, inRight); },
        [](StereoWord out, StereoWord previous) {
          // Here the left output decides liveness; more than 2000 of the 3000 frames must qualify.
          return out.left() != previous.left() && std::abs(out.left()) < 8000000;
        });
    EXPECT_GT(moving, 2000) << "the comparison ran on a live, unsaturated signal";
  }
}

// Cells that let one impulse through the drive untouched by any residue:
// the input dc blocker passes without an integrator.
void passImpulses(const Cells& k) {
  k.set("dcBlocker_1.k", 0);
  k.set("dcBlocker_1.kLow", 0);
  // Drive and compensation are fixed at 60 and 100, so the impulse reaching the line does not
  // depend on the opened drive cells.
  k.set("gainChain_1.gain", 60);
  k.set("gain_3.gain", 100);
}
// And a front end and line input that forget an impulse in finitely many
// frames: no filter feeds back and the line's dc blocker has no
// integrator either (the truncating integrators otherwise keep a small
// negative residue for ever).
void forgetImpulses(const Cells& k) {
  passImpulses(k);
  // Every feedback coefficient of the drive's first-order filters and its biquad is zeroed, so
  // each one passes an impulse on within a bounded number of frames.
  for (const char* a1 : {"iir1_1.a1", "iir1_2.a1", "iir1_3.a1", "iir1_4.a1", "biquad_1.a1", "biquad_1.a2"}) k.set(a1, 0);
  // The line's dc blocker loses its integrator just as the input one does.
  k.set("dcBlocker_2.k", 0);
  k.set("dcBlocker_2.kLow", 0);
}

// The echo of the first nonzero word written arrives (tap - write) mod
// 65536 frames later, the delay being the tap position less 16384.
TEST(InsertionDriveDelay, TheEchoArrivesAfterTheTapDistance) {
  const struct {
    int16_t tap;
    int frames;
  } kCases[] = {{16384, 0}, {16385, 1}, {24384, 8000}, {16383, 65535}};
  const InsertionType& type = typeOf(0x02, 0x02);
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.frames);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    passImpulses(k);
    // Full delay gain, so the echoed word is nonzero.
    k.set("gainChain_2.gain", 127);
    k.set("gainChain_2.gain2", 32);
    c.positions[size_t(positionIndex(type, "delayTap_1.tapPosition"))] = row.tap;
    // The program is built directly rather than picked through the type.
    ProgramRun run(std::in_place_type<delay::Program>);
    int written = -1, echoed = -1;
    // 66000 frames cover the longest case, 65535, plus the frames the impulse needs to reach the
    // line. The loop stops at the echo.
    for (int i = 0; i < 66000 && echoed < 0; ++i) {
      // A single right-channel impulse at frame 0; the left input stays silent.
      run.frame(c, i == 0 ? StereoWord::pack(0, 3000000) : StereoWord{});
      // written marks the first frame with any nonzero word in memory, and echoed the first frame
      // with a nonzero delayedOutput. Their difference is the line's delay.
      if (written < 0 && run.memory.nonzeroCount > 0) written = i;
      if (echoed < 0 && run.program->stateWords()[delay::Program::delayedOutput] != 0) echoed = i;
    }
    ASSERT_GE(written, 0);
    EXPECT_EQ(echoed - written, row.frames);
  }
}

// With full feedback the line keeps ringing through seconds of silence and
// the program never rests; without, it falls silent once the line has
// passed the echo on.
TEST(InsertionDriveDelay, FullFeedbackKeepsTheLineRinging) {
  const struct {
    int feedback;
    bool ringing;
  } kCases[] = {{127, true}, {0, false}};
  const InsertionType& type = typeOf(0x02, 0x05);
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.feedback);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    // A finite front end, so without feedback the line empties once the impulse has passed
    // through.
    forgetImpulses(k);
    k.set("mix_4.gain", row.feedback);
    k.set("gainChain_2.gain", 127);
    k.set("gainChain_2.gainLow", 255);
    k.set("gainChain_2.gain2", 32);
    // A 300-frame delay, so three seconds hold many round trips.
    c.positions[size_t(positionIndex(type, "delayTap_1.tapPosition"))] = 16384 + 300;
    ProgramRun run(std::in_place_type<delay::Program>);
    bool restedEarly = false;
    int echoesInTheLastSecond = 0;
    // Three seconds of 32000 frames, with input only in the first 50.
    for (int i = 0; i < 3 * 32000; ++i) {
      run.frame(c, i < 50 ? StereoWord::pack(-2000000, 2500000) : StereoWord{});
      // Early rest is tracked only in the ringing row, where any rested frame fails.
      restedEarly |= row.ringing && run.program->atRest(run.memory, {});
      // Counts frames in the third second whose delayed word is nonzero; with feedback 0 there
      // must be none.
      echoesInTheLastSecond += i >= 2 * 32000 && run.program->stateWords()[delay::Program::delayedOutput] != 0;
    }
    EXPECT_FALSE(restedEarly);
    EXPECT_EQ(echoesInTheLastSecond > 0, row.ringing) << echoesInTheLastSecond;
    // At the end, the program rests exactly in the row without feedback.
    EXPECT_EQ(run.program->atRest(run.memory, {}), !row.ringing);
  }
}

// The inert pair is written by parameter 8 and read by nothing.
TEST(InsertionDriveDelay, TheInertPairIsNeverRead) {
  const InsertionType& type = typeOf(0x02, 0x02);
  InsertionCoefficients a = sc88pro_insertion::openedCells(type);
  std::mt19937 rng(5);
  // setFrontEnd writes into a through a temporary Cells; the later cells go through ka.
  setFrontEnd(Cells{type, a}, rng, 50, 0, 32);
  const Cells ka{type, a};
  ka.set("gainChain_2.gain", 100);
  ka.set("gainChain_2.gain2", 32);
  ka.set("mix_4.gain", 80);
  ka.set("mix_5.gain2", 100);
  // b is a copy of a that differs only in the two inert cells.
  InsertionCoefficients b = a;
  const Cells kb{type, b};
  kb.set("inert.cell1", -77);
  kb.set("inert.cell2", 123);
  ProgramRun runA(std::in_place_type<delay::Program>), runB(std::in_place_type<delay::Program>);
  std::uniform_int_distribution<int32_t> noise(-3000000, 3000000);
  for (int i = 0; i < 20000; ++i) {
    const StereoWord in = StereoWord::pack(noise(rng) & ~63, noise(rng) & ~63);
    // With the same input, the outputs must match in every one of 20000 frames.
    ASSERT_EQ(runA.frame(a, in), runB.frame(b, in)) << "frame " << i;
  }
}

// The amplifier switch picks what reaches the paths; the amplifier itself,
// the comb history with it, runs on either way: the front end's words do
// not depend on the switch.
TEST(InsertionDriveSeries, TheBypassedAmplifierKeepsRunning) {
  // 0x00 runs the chorus program and 0x05 the delay program, so the front end is checked under
  // both.
  for (const uint8_t lsb : {0x00, 0x05}) {
    SCOPED_TRACE(int(lsb));
    const InsertionType& type = typeOf(0x02, lsb);
    InsertionCoefficients on = sc88pro_insertion::openedCells(type);
    std::mt19937 rng(lsb + 9);
    setFrontEnd(Cells{type, on}, rng, 70, 0, 32);
    InsertionCoefficients bypassed = on;
    // Bypass sets the drive path to 32 and the amplifier's mix to 0. The other run keeps
    // setFrontEnd's 0 and 32.
    Cells{type, bypassed}.set("mix_2.gain", 32);
    Cells{type, bypassed}.set("mix_2.gain2", 0);
    ProgramRun runOn(type), runBypassed(type);
    gs88::InsertionProgram &programOn = *runOn.program, &programBypassed = *runBypassed.program;
    std::uniform_int_distribution<int32_t> noise(-2000000, 2000000);
    // The front end's state words come first in the state, and kFront counts them.
    constexpr size_t kFront = gs88::insertion::DriveSeriesFrontEnd::kWords;
    // kHistory indexes the comb history, after the drive stage's words at the amplifier's comb
    // offset. Its words run 27 long.
    constexpr size_t kHistory = gs88::insertion::DriveStage::kWords + gs88::insertion::Amplifier::comb;
    int differing = 0;
    for (int i = 0; i < 3000; ++i) {
      const StereoWord in = StereoWord::pack(noise(rng) & ~63, noise(rng) & ~63);
      // Counts the frames whose outputs differ between the two runs.
      differing += programOn.processFrame(on, runOn.memory, in) !=
                   programBypassed.processFrame(bypassed, runBypassed.memory, in);
      // The first kFront words must match in every frame, whatever the switch.
      const auto a = programOn.stateWords().first(kFront), b = programBypassed.stateWords().first(kFront);
      ASSERT_TRUE(std::equal(a.begin(), a.end(), b.begin())) << "frame " << i;
      // After 30 frames, the bypassed run's word at kHistory + 26, the comb's oldest, must be
      // nonzero. This shows the amplifier still fills its comb while out of the mix.
      ASSERT_TRUE(i < 30 || programBypassed.stateWords()[kHistory + 26] != 0) << "the comb's oldest word, frame " << i;
    }
    EXPECT_GT(differing, 2900) << "the switch changes the sound";
  }
}

// atRest is true exactly when the input, every state word but the lfo
// phase and the delay memory are zero; the comb history alone keeps the
// program awake for its 27 frames.
TEST(InsertionDriveSeries, RestWaitsForTheHistoryTheFeedbackAndTheMemory) {
  const struct {
    uint8_t lsb;
    size_t phaseWord;  // the word that may move at rest; kWordCount: none
  } kCases[] = {{0x01, chorus::Program::lfoPhase}, {0x02, delay::Program::kWordCount}};
  for (const auto& row : kCases) {
    SCOPED_TRACE(int(row.lsb));
    const InsertionType& type = typeOf(0x02, row.lsb);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    // The amplifier's output goes nowhere (both switch gains 0) so the line
    // stays empty, and its second svf, without loops, passes the impulse
    // to the comb history in a few frames.
    forgetImpulses(k);
    k.set("iir1_5.b0", 127);
    k.set("svf2_1.unity", 0);
    k.set("svf2_1.unity2", 0);
    k.set("svf2_1.gain4", 127);
    k.set("biquad_2.b0", 32);
    k.set("svf2_2.gain", 32);
    k.set("svf2_2.unity", 0);
    k.set("svf2_2.unity2", 0);
    k.set("svf2_2.gain4", 127);
    k.set("svf2_2.gain2", 0);
    k.set("svf2_2.gain3", 0);
    k.set("svf2_2.k", 127);
    k.set("svf2_2.k2", 127);
    k.set("mix_2.gain", 0);
    k.set("mix_2.gain2", 0);
    if (row.phaseWord != delay::Program::kWordCount) k.set("lfo_1.rate", 40);
    ProgramRun run(type);
    constexpr size_t kHistory = gs88::insertion::DriveStage::kWords + gs88::insertion::Amplifier::comb;
    // Counts frames where only comb history words are nonzero, a state the rest check must still
    // report as awake.
    int historyOnly = 0;
    for (int i = 0; i < 200; ++i) {
      run.program->processFrame(c, run.memory, i == 0 ? StereoWord::pack(0, 4000000) : StereoWord{});
      const auto w = run.program->stateWords();
      // quiet starts from an empty memory and fails on any nonzero word except the excluded phase.
      bool quiet = run.memory.nonzeroCount == 0, others = false, history = false;
      for (size_t j = 0; j < w.size(); ++j) {
        if (j == row.phaseWord || w[j] == 0) continue;
        quiet = false;
        (j >= kHistory && j < kHistory + 27 ? history : others) = true;
      }
      // In every one of the 200 frames, atRest must agree with this word-by-word reading of the
      // state.
      ASSERT_EQ(run.program->atRest(run.memory, {}), quiet) << "frame " << i;
      historyOnly += history && !others;
    }
    // At least 20 such frames, out of the comb's 27, show the history alone kept the program
    // awake.
    EXPECT_GE(historyOnly, 20);
    // By frame 200 everything has drained.
    EXPECT_TRUE(run.program->atRest(run.memory, {}));
    // One word of 640 anywhere in memory is enough to wake it.
    run.memory.store(12345, 640);
    EXPECT_FALSE(run.program->atRest(run.memory, {})) << "one word in the line";
    // With the memory wiped again, a nonzero input of 64 also wakes it.
    run.memory.wipe();
    EXPECT_FALSE(run.program->atRest(run.memory, StereoWord::pack(64, 0))) << "input";
  }
}

// The four chorus/flanger types share one program, the two delay types
// another: each group names the same cells in the same order.
TEST(InsertionDriveSeries, TypesOfOneProgramNameTheSameCells) {
  // The chorus and flanger lsbs form one group and the delay lsbs the other. Each type is compared
  // with its group's first.
  for (const std::vector<uint8_t>& group : {std::vector<uint8_t>{0x00, 0x01, 0x03, 0x04}, std::vector<uint8_t>{0x02, 0x05}}) {
    const InsertionType& first = typeOf(0x02, group[0]);
    for (const uint8_t lsb : group) {
      const InsertionType& other = typeOf(0x02, lsb);
      ASSERT_EQ(first.cells.size(), other.cells.size()) << int(lsb);
      // Names are compared position by position, so the order matters as well as the set.
      for (size_t i = 0; i < first.cells.size(); ++i)
        EXPECT_EQ(std::string_view(first.cells[i].name), other.cells[i].name) << int(lsb) << " cell " << i;
    }
  }
}

// On the synthetic ROM: after the load and after changes, every
// procedure-written cell holds its planted table value.
struct Settings {
  // One field per user parameter, set in the order 1, 2, 3, 4, 6, 7, 8, 9, 10, 17, 18, 20 for the
  // chorus types. The delay types reuse preDelay, depth and feedback for their own parameters.
  int drive, pan, amplifier, amplifierSwitch, preDelay, rate, depth, feedback, balance, first, second, level;
};

// Checks the cells shared by all six types against the synthetic ROM tables, each indexed by the
// setting that drives it. Single cells are compared by their low byte, pair cells through
// expectPair.
void expectPlanted(LoadedType& t, int outputTable, const Settings& s) {
  EXPECT_EQ(t.cell("gainChain_1.gain"), low8(insertionTableValue(58, s.drive)));
  // The compensation table is the caller's: 171 for the OD types, 57 for the DS ones.
  EXPECT_EQ(t.cell("gain_3.gain"), low8(insertionTableValue(outputTable, s.drive)));
  EXPECT_EQ(t.cell("gain_4.gain"), low8(insertionTableValue(188, s.pan)));
  EXPECT_EQ(t.cell("gain_5.gain"), low8(insertionTableValue(189, s.pan)));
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
    const int64_t v = insertionTableValue(a.table, s.amplifier);
    // Pair cells hold a 16-bit value; the others hold one byte.
    if (a.pair) {
      expectPair(t, a.cell, v);
    } else {
      EXPECT_EQ(t.cell(a.cell), low8(v)) << a.cell;
    }
  }
  EXPECT_EQ(t.cell("mix_2.gain2"), low8(insertionTableValue(106, s.amplifierSwitch)));
  EXPECT_EQ(t.cell("mix_2.gain"), low8(insertionTableValue(105, s.amplifierSwitch)));
  // Both shelf pairs read the same tables. The first setting drives b0, b1 and a1; the second
  // drives b02, b12 and a12.
  for (const std::string p : {"shelfPair_1", "shelfPair_2"}) {
    expectPair(t, p + ".b0", insertionTableValue(198, s.first));
    expectPair(t, p + ".b1", insertionTableValue(202, s.first));
    expectPair(t, p + ".a1", insertionTableValue(194, s.first));
    expectPair(t, p + ".b02", insertionTableValue(200, s.second));
    expectPair(t, p + ".b12", insertionTableValue(204, s.second));
    expectPair(t, p + ".a12", insertionTableValue(196, s.second));
  }
  // Both wet mixes follow the balance setting through the same two tables.
  for (const char* m : {"mix_5", "mix_6"}) {
    EXPECT_EQ(t.cell(std::string(m) + ".gain2"), low8(insertionTableValue(216, s.balance))) << m;
    EXPECT_EQ(t.cell(std::string(m) + ".gain"), low8(insertionTableValue(215, s.balance))) << m;
  }
  // Both output levels come from table 217 under one level setting.
  EXPECT_EQ(t.cell("wrapper.levelLeft"), low8(insertionTableValue(217, s.level)));
  EXPECT_EQ(t.cell("wrapper.levelRight"), low8(insertionTableValue(217, s.level)));
}

TEST(InsertionDriveChorus, ProceduresWriteThePlantedTables) {
  const struct {
    uint8_t lsb;
    int outputTable;
    bool flanger;
    Settings defaults;
  } kTypes[] = {
      {0x00, 171, false, {48, 64, 1, 0, 10, 8, 72, 0, 64, 64, 64, 80}},
      {0x01, 171, true, {48, 64, 1, 0, 16, 11, 40, 104, 32, 64, 64, 80}},
      {0x03, 57, false, {48, 64, 1, 0, 10, 8, 72, 0, 64, 64, 64, 72}},
      {0x04, 57, true, {48, 64, 1, 0, 11, 11, 24, 104, 32, 64, 64, 72}},
  };
  // Every changed value differs from each type's default, so a write that fails to land would
  // show.
  const Settings kChanged{120, 3, 2, 1, 100, 50, 9, 7, 120, 30, 100, 20};
  for (const auto& row : kTypes) {
    SCOPED_TRACE(int(row.lsb));
    LoadedType t(0x02, row.lsb);
    auto expectModulation = [&](const Settings& s) {
      for (const std::string tap : {"interpTap_1", "interpTap_2"}) {
        for (const char* f : {".offset", ".offset2"}) {
          // Both offset pairs of both taps take the same predelay table value, cut to 16 bits.
          EXPECT_EQ(t.pair(tap + f), insertionTableValue(212, s.preDelay) & 0xFFFF) << tap << f;
        }
        // The depth value is shifted down by 4 before masking.
        EXPECT_EQ(t.pair(tap + ".gain"), (insertionTableValue(180, s.depth) >> 4) & 0xFFFF) << tap;
      }
      EXPECT_EQ(t.pair("lfo_1.rate"), insertionTableValue(183, s.rate) & 0xFFFF);
      EXPECT_EQ(t.cell("gain_6.gain"), 32);
      EXPECT_EQ(t.cell("gain_7.gain"), 32);
      // Only the flangers write mix_4; the chorus types keep it at 0.
      EXPECT_EQ(t.cell("mix_4.gain"), row.flanger ? low8(insertionTableValue(214, s.feedback)) : 0);
    };
    {
      SCOPED_TRACE("defaults");
      expectPlanted(t, row.outputTable, row.defaults);
      expectModulation(row.defaults);
    }
    const int parameters[] = {1, 2, 3, 4, 6, 7, 8, 9, 10, 17, 18, 20};
    const int values[] = {kChanged.drive, kChanged.pan, kChanged.amplifier, kChanged.amplifierSwitch,
                          kChanged.preDelay, kChanged.rate, kChanged.depth, kChanged.feedback,
                          kChanged.balance, kChanged.first, kChanged.second, kChanged.level};
    for (size_t i = 0; i < std::size(parameters); ++i) {
      // Parameter 9, the feedback, is accepted only by the flangers, so set returns false for the
      // chorus types.
      const bool used = parameters[i] != 9 || row.flanger;
      EXPECT_EQ(t.set(parameters[i], values[i]), used) << "parameter " << parameters[i];
    }
    Settings expected = kChanged;
    // The chorus types leave mix_4 at 0, so their expected feedback table entry is the one for
    // setting 0.
    if (!row.flanger) expected.feedback = 0;
    {
      SCOPED_TRACE("after changes");
      expectPlanted(t, row.outputTable, expected);
      expectModulation(expected);
    }
  }
}

TEST(InsertionDriveDelay, ProceduresWriteThePlantedTables) {
  const struct {
    uint8_t lsb;
    int outputTable;
    Settings defaults;
  } kTypes[] = {
      {0x02, 171, {48, 64, 1, 0, 111, 0, 127, 80, 48, 64, 64, 80}},
      {0x05, 57, {48, 64, 1, 0, 111, 0, 127, 80, 48, 64, 64, 72}},
  };
  // preDelay stands for the delay time, depth for the delay level.
  const Settings kChanged{5, 100, 0, 1, 3, 0, 60, 20, 90, 10, 120, 100};
  for (const auto& row : kTypes) {
    SCOPED_TRACE(int(row.lsb));
    LoadedType t(0x02, row.lsb);
    // The tap's index into the coefficient block's positions.
    const int tap = positionIndex(t.type, "delayTap_1.tapPosition");
    auto expectDelay = [&](const Settings& s) {
      // The write point stays at 16384, so the delay is the table value.
      EXPECT_EQ(uint16_t(t.coefficients().position(tap)), uint16_t(insertionTableValue(190, s.preDelay) + 16384));
      // The write position stays at 16384 through every change.
      EXPECT_EQ(t.coefficients().position(positionIndex(t.type, "delayWrite_1.writePosition")), 16384);
      EXPECT_EQ(t.cell("mix_4.gain"), low8(insertionTableValue(214, s.feedback)));
      EXPECT_EQ(t.pair("gainChain_2.gain"), insertionTableValue(192, s.depth) & 0xFFFF);
      // The inert pair, read with cell1 as the high byte and cell2 as the low one, must hold table
      // 191 under the depth setting. The inert-pair test shows the program never reads it.
      EXPECT_EQ((t.cell("inert.cell1") & 0xFF) << 8 | (t.cell("inert.cell2") & 0xFF),
                insertionTableValue(191, s.depth) & 0xFFFF);
      EXPECT_EQ(t.cell("gainChain_2.gain2"), 32);
      EXPECT_EQ(t.cell("gainChain_2.coefficient"), 0);
    };
    {
      SCOPED_TRACE("defaults");
      expectPlanted(t, row.outputTable, row.defaults);
      expectDelay(row.defaults);
    }
    // Here parameter 6 is the delay time, 7 the feedback and 8 the delay level; 9 has no effect.
    const int parameters[] = {1, 2, 3, 4, 6, 7, 8, 10, 17, 18, 20};
    const int values[] = {kChanged.drive,    kChanged.pan,      kChanged.amplifier, kChanged.amplifierSwitch,
                          kChanged.preDelay, kChanged.feedback, kChanged.depth,     kChanged.balance,
                          kChanged.first,    kChanged.second,   kChanged.level};
    for (size_t i = 0; i < std::size(parameters); ++i) EXPECT_TRUE(t.set(parameters[i], values[i])) << parameters[i];
    EXPECT_FALSE(t.set(9, 1)) << "parameter 9 is unused";
    {
      SCOPED_TRACE("after changes");
      expectPlanted(t, row.outputTable, kChanged);
      expectDelay(kChanged);
    }
  }
}

// The drive and its level compensation walk one after the other: the
// compensation first when the drive rises (the table value above the
// chain's gain read unsigned), the drive first when it falls.
TEST(InsertionDriveSeries, TheDriveWalkOrderFollowsItsDirection) {
  const struct {
    uint8_t lsb;
    int outputTable;
  } kTypes[] = {{0x00, 171}, {0x03, 57}, {0x05, 57}};
  for (const auto& row : kTypes) {
    for (const bool rising : {true, false}) {
      SCOPED_TRACE(testing::Message() << int(row.lsb) << (rising ? " rising" : " falling"));
      LoadedType t(0x02, row.lsb);
      const int start = uint8_t(t.cell("gainChain_1.gain"));
      // A value whose table entry lies on the wanted side of the current gain,
      // and far enough that both walks take several frames.
      int value = -1;
      // Scans 0..127 for the first setting whose chain target lies more than 10 above (rising) or
      // below (falling) the current gain, and whose compensation differs by more than 10. Both
      // walks then take several steps.
      for (int v = 0; v < 128 && value < 0; ++v) {
        const int target = int(insertionTableValue(58, v) & 0xFF);
        // The compensation is read as a signed byte.
        const int level = int(int8_t(insertionTableValue(row.outputTable, v)));
        if ((rising ? target > start + 10 : target + 10 < start) && std::abs(level - t.cell("gain_3.gain")) > 10) value = v;
      }
      ASSERT_GE(value, 0);
      const int8_t chainTarget = low8(insertionTableValue(58, value)),
                   levelTarget = low8(insertionTableValue(row.outputTable, value));
      const int8_t chainStart = int8_t(t.cell("gainChain_1.gain")), levelStart = int8_t(t.cell("gain_3.gain"));
      // Parameter 1 is the drive.
      ASSERT_TRUE(t.effect.setParameter(1, uint8_t(value)));
      bool chainMoved = false, levelMoved = false;
      // 20000 frames are enough for both walks to finish; only the first move of each is checked.
      for (int i = 0; i < 20000; ++i) {
        t.driver.frame();
        const int8_t chain = int8_t(t.cell("gainChain_1.gain")), level = int8_t(t.cell("gain_3.gain"));
        // When the chain first moves, a rising drive must find the compensation already at its
        // target, and a falling drive must find it not yet moved.
        if (!chainMoved && chain != chainStart) {
          chainMoved = true;
          EXPECT_EQ(level, rising ? levelTarget : levelStart) << "the compensation is in place before a rising drive moves";
        }
        // When the compensation first moves, a rising drive must find the chain still at its
        // start, and a falling drive must find it already at its target.
        if (!levelMoved && level != levelStart) {
          levelMoved = true;
          EXPECT_EQ(chain, rising ? chainStart : chainTarget) << "the drive is down before the compensation rises";
        }
      }
      EXPECT_TRUE(chainMoved && levelMoved);
      EXPECT_EQ(t.cell("gainChain_1.gain"), chainTarget);
      EXPECT_EQ(t.cell("gain_3.gain"), levelTarget);
    }
  }
}

// Taps, the delay gain and the delay position move only while the paths
// that carry them (the wet gains and the feedback) are walked down.
TEST(InsertionDriveSeries, TapsAndDelayMoveOnlyWhileTheirPathIsDown) {
  const struct {
    uint8_t lsb;
    int parameter, value;
    std::vector<std::string> moving, carriers;
    // position marks the row that watches the delay tap's position instead of cells. For 0x05 the
    // delay time moves only that.
    bool position;
  } kCases[] = {
      {0x00, 6, 90, {"interpTap_1.offsetLow", "interpTap_2.offset2Low"}, {"gain_6.gain", "gain_7.gain"}, false},
      {0x04, 8, 100, {"interpTap_1.gain", "interpTap_1.gainLow", "interpTap_2.gainLow"}, {"gain_6.gain", "gain_7.gain", "mix_4.gain"}, false},
      {0x01, 6, 3, {"interpTap_1.offset2Low", "interpTap_2.offsetLow"}, {"gain_6.gain", "gain_7.gain", "mix_4.gain"}, false},
      {0x02, 8, 30, {"gainChain_2.gainLow", "inert.cell1", "inert.cell2"}, {"gainChain_2.gain2", "mix_4.gain"}, false},
      {0x05, 6, 20, {}, {"gainChain_2.gain2", "mix_4.gain"}, true},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(testing::Message() << int(row.lsb) << " parameter " << row.parameter);
    LoadedType t(0x02, row.lsb);
    std::vector<int> before;
    for (const std::string& m : row.moving) before.push_back(t.cell(m));
    // Index 0 is read but ignored when position is false.
    const int tap = row.position ? positionIndex(t.type, "delayTap_1.tapPosition") : 0;
    const int16_t positionBefore = t.coefficients().position(tap);
    ASSERT_TRUE(t.effect.setParameter(row.parameter, uint8_t(row.value)));
    int changes = 0;
    bool wentDown = false, downBefore = false;
    for (int i = 0; i < 20000; ++i) {
      t.driver.frame();
      // Two writes a frame: a carrier may start back up in the frame of the
      // last move.
      bool downNow = true;
      // The carriers count as down only when every one of them is 0.
      for (const std::string& carrier : row.carriers) downNow &= t.cell(carrier) == 0;
      // A move also counts as down if the carriers were down in the previous frame.
      const bool down = downNow || downBefore;
      downBefore = downNow;
      wentDown |= downNow;
      for (size_t j = 0; j < row.moving.size(); ++j) {
        if (t.cell(row.moving[j]) != before[j]) {
          ++changes;
          ASSERT_TRUE(down) << row.moving[j] << " moved at frame " << i;
          before[j] = t.cell(row.moving[j]);
        }
      }
      if (row.position && t.coefficients().position(tap) != positionBefore) {
        ++changes;
        ASSERT_TRUE(down) << "the tap moved at frame " << i;
        // Only the first position change is checked; the loop ends there.
        break;
      }
    }
    EXPECT_TRUE(wentDown);
    EXPECT_GT(changes, 0);
    // settle must finish every walk still pending.
    ASSERT_TRUE(t.driver.settle());
    for (const std::string& carrier : row.carriers) {
      // mix_4.gain is skipped because its resting value is the feedback setting, not 32.
      if (carrier != "mix_4.gain") {
        EXPECT_EQ(t.cell(carrier), 32) << carrier << " back up";
      }
    }
  }
}

// Each of the six drive-series types goes through the shared noise and full-scale check.
TEST(InsertionDriveSeriesTypes, SurviveNoiseAndFullScale) {
  for (const uint8_t lsb : {0x00, 0x01, 0x02, 0x03, 0x04, 0x05}) expectSurvivesNoiseAndFullScale(0x02, lsb);
}

}  // namespace
