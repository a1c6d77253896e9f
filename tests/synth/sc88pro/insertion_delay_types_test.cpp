// The feedback delay insertion types (01 50 Stereo Delay, 01 51 Mod Delay,
// 01 52 3 Tap Delay, 01 53 4 Tap Delay, 01 54 Tm Ctrl Delay, 01 57 3D Delay):
// the programs against reference models written from the block rules with cells set
// directly, the echo timing of an impulse, and the procedures on the
// synthetic control ROM.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "synth/sc88pro/insertion/insertion_registry.h"
#include "synth/sc88pro/insertion/types/insertion_type_0150_Stereo_Delay.h"
#include "synth/sc88pro/insertion/types/insertion_type_0151_Mod_Delay.h"
#include "synth/sc88pro/insertion/types/insertion_type_0152_3_Tap_Delay.h"
#include "synth/sc88pro/insertion/types/insertion_type_0153_4_Tap_Delay.h"
#include "synth/sc88pro/insertion/types/insertion_type_0154_Tm_Ctrl_Delay.h"
#include "synth/sc88pro/insertion/types/insertion_type_0157_3D_Delay.h"
#include "tests/support/sc88pro_insertion.h"
#include "tests/support/sc88pro_insertion_models.h"
#include "tests/support/sc88pro_rom.h"

namespace {

using namespace sc88pro_insertion_models;

// The delay types' program beside their model on noise in bursts (the
// left's longer), each input through its wrapper into the model, right
// first: `model(right, left)`; `before(i)` may change cells before frame
// i. The left (or right) output must sound, unsaturated, in more than 3000
// frames, and the model's delay memory must end equal to the program's.
template <class Model, class Before>
void expectFollowsOnDelayNoise(const InsertionType& type, const InsertionCoefficients& c, const Cells& k,
                               std::mt19937& rng, int frames, bool countRight, const DelayModel& memory, Model model,
                               Before before) {
  ProgramRun run(type);
  // Noise spans ±3,000,000. Each sample has its low six bits cleared, so every input is a multiple
  // of 64: 1000 becomes 960 and -1000 becomes -1024.
  std::uniform_int_distribution<int32_t> noise(-3000000, 3000000);
  // moving counts the frames for which the last lambda returned true. The other two lambdas supply
  // each frame's inputs and the model's output for that frame.
  const int moving = liveFramesBesideModel(
      run, c, frames,
      [&](int i) {
        // The hook runs before the frame's inputs are drawn, so a cell it sets already holds for
        // frame i in both the program and the model.
        before(i);
        // The left burst covers frames 0 to 1499 of each 5000-frame cycle and the right burst
        // covers 0 to 999. At i = 6200 the remainder is 1200, so the left gets noise and the right
        // gets 0. Left is drawn before right, so a seed gives a repeatable run.
        const int32_t left = (i % 5000 < 1500 ? noise(rng) : 0) & ~63;
        return std::pair{left, (i % 5000 < 1000 ? noise(rng) : 0) & ~63};
      },
      [&](int32_t left, int32_t right) { return model(wrapperIn(k, "Right", right), wrapperIn(k, "Left", left)); },
      [&](StereoWord out, StereoWord) {
        // A frame counts when the chosen side's output is over 1000 and under 8,000,000 in
        // magnitude. This leaves out near-silent frames and frames near the top of the range.
        const int32_t v = std::abs(countRight ? out.right() : out.left());
        return v > 1000 && v < 8000000;
      });
  EXPECT_GT(moving, 3000) << "the comparison ran on a live, unsaturated signal";
  // The model's words are compared from the start against the program's buffer, which is read for
  // as many words as the model holds. A mismatch anywhere in the delay memory fails the test even
  // when every output agreed.
  EXPECT_TRUE(std::equal(memory.words.begin(), memory.words.end(), run.memory.words.get()));
}
template <class Model>
void expectFollowsOnDelayNoise(const InsertionType& type, const InsertionCoefficients& c, const Cells& k,
                               std::mt19937& rng, int frames, bool countRight, const DelayModel& memory, Model model) {
  // With no hook, the cells stay as the caller set them for the whole run.
  expectFollowsOnDelayNoise(type, c, k, rng, frames, countRight, memory, model, [](int) {});
}

// What the delay types' models share from the rules: the type's positions
// over the model's own delay memory, the left input held a frame, and the
// output stage, each side's wet signal mixed with its dry input into its
// shelving pair, the right a frame late.
struct DelayTypeModel {
  // Both members are references, so the model must not outlive the type or the coefficients.
  // Positions are read from c at each use, so a position changed after construction is seen on the
  // next frame.
  DelayTypeModel(const InsertionType& t, const InsertionCoefficients& k) : type(t), c(k) {}
  const InsertionType& type;
  const InsertionCoefficients& c;
  // The tests pass this object to the final memory comparison, so it must be the memory the frame
  // methods store into.
  DelayModel memory;
  // The left input of the previous frame. Every model mixes this value, not the current left
  // input, into its line and into the left dry path, so the left side enters one frame late.
  int32_t heldLeft = 0;
  ShelfModel left{}, right{};

  // Looks up the position by the index of its name in the type's position list.
  int64_t pos(std::string_view name) const { return c.positions[size_t(positionIndex(type, name))]; }
  // The frame's outputs; the frame ends here.
  StereoWord out(const Cells& k, const char* leftMix, const char* rightMix, int32_t wL, int32_t wR, int32_t inRight,
                 int32_t inLeft) {
    // Cell names are built as mix name plus ".gain" or ".gain2". On both sides gain2 weights the
    // wet signal and gain weights the dry input.
    const std::string l(leftMix), r(rightMix);
    // The left shelf runs on this frame's mix, and its result goes straight to the wrapper's
    // output stage.
    const int32_t outLeft = wrapperOut(
        k, "Left", left.run(k, "shelfPair_1", sat(fl(wL, k(l + ".gain2"), 7) + fl(heldLeft, k(l + ".gain"), 7))));
    // Taken before the next line runs the right shelf on this frame's mix, so this frame's right
    // input cannot reach the right output until a later frame. Keep this order.
    const int32_t outRight = wrapperOut(k, "Right", right.w1);
    right.run(k, "shelfPair_2", sat(fl(wR, k(r + ".gain2"), 7) + fl(inRight, k(r + ".gain"), 7)));
    // Updated only after both mixes and the output used the old value.
    heldLeft = inLeft;
    // Advanced after every store and read of the frame, so all of them share one frame count.
    ++memory.frame;
    return StereoWord::pack(outLeft, outRight);
  }
};

// 01 50 from the rules, over its own delay memory.
struct StereoDelayModel : DelayTypeModel {
  using DelayTypeModel::DelayTypeModel;
  // sL and sR are the dc blockers' integrator states. filteredL and filteredR are the damping
  // filters' states. fbL and fbR are the feedback words, which the next frame's input mixes read.
  int32_t sL = 0, sR = 0, filteredL = 0, filteredR = 0, fbL = 0, fbR = 0;
  // y is x scaled by gain2, with gain2's low byte at shift 15, plus the state scaled by gain at
  // shift 5. The state then keeps its share by unity and takes y by k and kLow. The caller names
  // gain2's low-byte cell because dcBlocker_2 keeps that byte in delayWrite_2.writePositionLow.
  // With gain 0 the state never reaches y, which the impulse tests rely on.
  static int32_t dc(const Cells& k, const std::string& d, const std::string& gain2Low, int32_t x, int32_t& s) {
    const int32_t y = sat(fl(x, k(d + ".gain2"), 7) + fl(x, k.low(gain2Low), 15) + fl(s, k(d + ".gain"), 5));
    s = sat(fl(s, k(d + ".unity"), 5) + fl(y, k(d + ".k"), 7) + fl(y, k.low(d + ".kLow"), 15));
    return y;
  }
  // A one-pole filter: the state becomes itself by a1 plus the tap by b0. Each coefficient is a
  // high cell at shift 7 with a low byte at shift 15, and the new state is also the return value.
  static int32_t damp(const Cells& k, const std::string& f, int32_t t, int32_t& s) {
    s = sat(fl(s, k(f + ".a1"), 7) + fl(s, k.low(f + ".a1Low"), 15) + fl(t, k(f + ".b0"), 7) +
            fl(t, k.low(f + ".b0Low"), 15));
    return s;
  }

  // The writes use fbL and fbR from the previous call, so a word read from the tap re-enters its
  // line one frame later. That is why the repeats of a delay d come every d + 1 frames.
  StereoWord frame(const Cells& k, int32_t inRight, int32_t inLeft) {
    // gain3 brings in the held left input. gain and gain2 weight the left and right feedback words
    // at shift 5; the rules test sets them as own and cross feedback, 32 and 0 or 0 and 32.
    const int32_t xL = sat(fl(heldLeft, k("mix_1.gain3"), 7) + fl(fbL, k("mix_1.gain"), 5) + fl(fbR, k("mix_1.gain2"), 5));
    memory.store(pos("delayWrite_1.writePosition"), dc(k, "dcBlocker_1", "dcBlocker_1.gain2Low", xL, sL));
    // The right line mirrors the left one: gain weights its own feedback word and gain2 the left
    // one. It takes the current right input, not a held one.
    const int32_t xR = sat(fl(fbL, k("mix_2.gain2"), 5) + fl(fbR, k("mix_2.gain"), 5) + fl(inRight, k("mix_2.gain3"), 7));
    memory.store(pos("delayWrite_2.writePosition"), dc(k, "dcBlocker_2", "delayWrite_2.writePositionLow", xR, sR));
    // Both taps are read after both writes, so a tap on its write position returns this frame's
    // word.
    const int32_t tL = memory.sample(pos("delayTap_1.tapPosition")), tR = memory.sample(pos("delayTap_2.tapPosition"));
    const int32_t f = damp(k, "iir1_1", tL, filteredL);
    // fbL is used at once in this frame's wet mix and is kept for the next frame's input mixes.
    fbL = sat(fl(f, k("gain_1.gain"), 7));
    // mix_3.gain2 adds the scaled feedback word to the wet signal, and mix_3.gain adds the
    // filtered tap. The rules test's third case sets gain2 to 60 to exercise the first.
    const int32_t wL = sat(fl(fbL, k("mix_3.gain2"), 7) + fl(f, k("mix_3.gain"), 5));
    const int32_t g = damp(k, "iir1_2", tR, filteredR);
    fbR = sat(fl(g, k("gain_2.gain"), 7));
    const int32_t wR = sat(fl(fbR, k("mix_5.gain2"), 7) + fl(g, k("mix_5.gain"), 5));
    return out(k, "mix_4", "mix_6", wL, wR, inRight, inLeft);
  }
};

// 01 51 from the rules: the feedback lines, their damped taps written into
// the modulated lines, the triangle read-back.
struct ModDelayModel : DelayTypeModel {
  using DelayTypeModel::DelayTypeModel;
  // The same state as 01 50, plus the LFO phase word, which wrapModel brings back into range each
  // frame.
  int32_t sL = 0, sR = 0, filteredL = 0, filteredR = 0, fbL = 0, fbR = 0, phase = 0;

  // The a1 low-byte cell is named by the caller: this type keeps it in
  // delayWrite_3.writePositionLow and delayWrite_4.writePositionLow.
  static int32_t damp(const Cells& k, const std::string& f, const std::string& a1Low, int32_t t, int32_t& s) {
    s = sat(fl(s, k(f + ".a1"), 7) + fl(s, k.low(a1Low), 15) + fl(t, k(f + ".b0"), 7) + fl(t, k.low(f + ".b0Low"), 15));
    return s;
  }
  // The read distance d is (offset + offset2) * 131072 plus the sweep m scaled by gain and
  // gainLow. With both offsets at 64 and m = 0, d = 128 * 131072 = 16,777,216. The distance, the
  // two secondTapBase positions and gain2 go to memory.interpolated.
  int32_t tap(const Cells& k, const std::string& t, int32_t m) const {
    const int64_t d = (k(t + ".offset") + k(t + ".offset2")) * 131072 + fl(m, k(t + ".gain"), 7) + fl(m, k.low(t + ".gainLow"), 15);
    return memory.interpolated(d, pos(t + ".secondTapBase"), pos(t + ".secondTapBase2"), k(t + ".gain2"));
  }

  StereoWord frame(const Cells& k, int32_t inRight, int32_t inLeft) {
    const int32_t xL = sat(fl(heldLeft, k("mix_1.gain3"), 7) + fl(fbL, k("mix_1.gain"), 5) + fl(fbR, k("mix_1.gain2"), 5));
    memory.store(pos("delayWrite_1.writePosition"), StereoDelayModel::dc(k, "dcBlocker_1", "dcBlocker_1.gain2Low", xL, sL));
    const int32_t xR = sat(fl(fbL, k("mix_2.gain2"), 5) + fl(fbR, k("mix_2.gain"), 5) + fl(inRight, k("mix_2.gain3"), 7));
    memory.store(pos("delayWrite_2.writePosition"),
                 StereoDelayModel::dc(k, "dcBlocker_2", "delayWrite_2.writePositionLow", xR, sR));
    const int32_t fL = damp(k, "iir1_1", "delayWrite_3.writePositionLow", memory.sample(pos("delayTap_1.tapPosition")), filteredL);
    memory.store(pos("delayWrite_3.writePosition"), fL);
    const int32_t fR = damp(k, "iir1_2", "delayWrite_4.writePositionLow", memory.sample(pos("delayTap_2.tapPosition")), filteredR);
    memory.store(pos("delayWrite_4.writePosition"), fR);
    // Each frame the phase keeps its share by unity and gains rate * 128 plus half of rateLow.
    // With rate 30 and a low byte of 0 this adds 3840 a frame, the step the rest test checks over
    // ten frames.
    phase = wrapModel(fl(phase, k("lfo_1.unity"), 5) + k("lfo_1.rate") * 128 + (k.low("lfo_1.rateLow") >> 1));
    // rectModel shapes the phase into the left tap's sweep, scaled by lfo_1.gain.
    const int32_t t1 = tap(k, "interpTap_1", rectModel(phase, k("lfo_1.gain")));
    // The right sweep's phase is the main phase scaled by gain2, plus offset * 131072 and
    // offsetLow * 512. lfo_1.offset therefore moves the right sweep against the left.
    const int32_t p2 = wrapModel(fl(phase, k("lfo_1.gain2"), 5) + k("lfo_1.offset") * 131072 + k.low("lfo_1.offsetLow") * 512);
    const int32_t t2 = tap(k, "interpTap_2", rectModel(p2, k("lfo_1.gain3")));
    fbL = sat(fl(fL, k("gain_1.gain"), 7));
    fbR = sat(fl(fR, k("gain_2.gain"), 7));
    // The wet signals are the interpolated taps alone at shift 5; neither feedback word enters
    // them.
    const int32_t wL = sat(fl(t1, k("gain_3.gain"), 5)), wR = sat(fl(t2, k("gain_4.gain"), 5));
    return out(k, "mix_3", "mix_4", wL, wR, inRight, inLeft);
  }
};

// 01 52 and 01 53 from the rules: one mono line, its taps read after the
// write, the feedback source a state word.
struct MultiTapModel : DelayTypeModel {
  using DelayTypeModel::DelayTypeModel;
  // s is the dc blocker's state. source is the feedback word taken from the previous frame's taps.
  // filtered is the state of the 4-tap type's feedback filter.
  int32_t s = 0, filtered = 0, source = 0;

  // Both inputs go into one line: the held left by mix_1.gain and the right by mix_1.gain2. The
  // feedback word is scaled by gain_1 at shift 5, then mix_2 weights the input sum by gain2 and
  // the feedback by gain.
  void write(const Cells& k, int32_t inRight) {
    const int32_t a = sat(fl(heldLeft, k("mix_1.gain"), 7) + fl(inRight, k("mix_1.gain2"), 7));
    const int32_t f = sat(fl(source, k("gain_1.gain"), 5));
    const int32_t x = sat(fl(a, k("mix_2.gain2"), 7) + fl(f, k("mix_2.gain"), 7));
    memory.store(pos("delayWrite_1.writePosition"), StereoDelayModel::dc(k, "dcBlocker_1", "dcBlocker_1.gain2Low", x, s));
  }
  // The taps are read after write(), so a tap at distance 0 hears this frame's input. The centre
  // tap updates source through a one-pole filter, and only the next frame's write uses it, giving
  // repeats every d + 1 frames.
  StereoWord frame3(const Cells& k, int32_t inRight, int32_t inLeft) {
    write(k, inRight);
    const int32_t ct = memory.sample(pos("delayTap_1.tapPosition")), l = memory.sample(pos("delayTap_2.tapPosition")),
                  r = memory.sample(pos("delayTap_3.tapPosition"));
    source = sat(fl(source, k("iir1_1.a1"), 7) + fl(source, k.low("iir1_1.a1Low"), 15) + fl(ct, k("iir1_1.b0"), 7) +
                 fl(ct, k.low("iir1_1.b0Low"), 15));
    // The centre tap, scaled by gain_2, goes to both sides: into mix_3 with the left tap and into
    // mix_5 with the right tap. Each sum is then scaled by gain_3 or gain_4.
    const int32_t kc = sat(fl(ct, k("gain_2.gain"), 7));
    const int32_t wL = sat(fl(sat(fl(kc, k("mix_3.gain"), 5) + fl(l, k("mix_3.gain2"), 7)), k("gain_3.gain"), 5));
    const int32_t wR = sat(fl(sat(fl(r, k("mix_5.gain2"), 7) + fl(kc, k("mix_5.gain"), 5)), k("gain_4.gain"), 5));
    return out(k, "mix_4", "mix_6", wL, wR, inRight, inLeft);
  }
  StereoWord frame4(const Cells& k, int32_t inRight, int32_t inLeft) {
    write(k, inRight);
    int32_t t[4], kk[4];
    // Tap i + 1 is scaled by gain_(i + 2), so the four taps use gain_2 to gain_5.
    for (int i = 0; i < 4; ++i) {
      t[i] = memory.sample(pos("delayTap_" + std::to_string(i + 1) + ".tapPosition"));
      kk[i] = sat(fl(t[i], k("gain_" + std::to_string(i + 2) + ".gain"), 7));
    }
    // Each side weights tap 1 by gain, tap 2 by gain2, tap 3 by gain3 and tap 4 by gain4, then
    // scales the sum by its own gain at shift 5. The procedures plant -103 in mix_4.gain and
    // mix_6.gain4.
    auto pan = [&](const std::string& m, const char* g) {
      return sat(fl(sat(fl(kk[1], k(m + ".gain2"), 7) + fl(kk[0], k(m + ".gain"), 7) + fl(kk[2], k(m + ".gain3"), 7) +
                        fl(kk[3], k(m + ".gain4"), 7)),
                    k(g), 5));
    };
    const int32_t p = pan("mix_4", "gain_6.gain"), q = pan("mix_6", "gain_7.gain");
    // 01 53 keeps its feedback filter in mix_3 cells (a1 in gain and gainLow, b0 in gain2), with
    // b0's low byte in delayTap_3.tapPositionLow. The filter input is tap 1 before scaling.
    const int64_t v = fl(filtered, k.low("mix_3.gainLow"), 15) + fl(filtered, k("mix_3.gain"), 7) +
                      fl(t[0], k("mix_3.gain2"), 7) + fl(t[0], k.low("delayTap_3.tapPositionLow"), 15);
    filtered = sat(v);
    // filtered keeps the saturated sum. source adds scaled tap 1 by mix_3.gain3 to the unsaturated
    // sum before saturating, so the two differ when v is out of range.
    source = sat(v + fl(kk[0], k("mix_3.gain3"), 7));
    return out(k, "mix_5", "mix_7", p, q, inRight, inLeft);
  }
};

// 01 54 from the rules: the mono line, the smoothed delay time, the
// interpolated tap and its filter.
struct GlidingDelayModel : DelayTypeModel {
  using DelayTypeModel::DelayTypeModel;
  // s is the dc blocker's state. smoother is the glide value that sets the read distance. source
  // is the filtered tap fed back into the next frame's write.
  int32_t s = 0, smoother = 0, source = 0;

  // A high cell and its low byte form one 16-bit value scaled by 128: high 0 with low 100 gives
  // 12,800. Two such pairs sum to 25,600, the value the settle test expects the smoother to reach
  // for v = 100.
  static int64_t pair(const Cells& k, const std::string& high) { return k(high) * 32768 + k.low(high + "Low") * 128; }
  int32_t smooth(const Cells& k) {
    // e combines both targets with the smoother scaled by control_1.gain. d scales e by the glide
    // rate, control_1.gain2 with its low byte. The smoother then moves by d through control_1.k
    // while keeping its share by unity.
    const int32_t e = sat(pair(k, "control_1.offset") + fl(smoother, k("control_1.gain"), 7) + pair(k, "control_1.offset2"));
    const int32_t d = sat(fl(e, k("control_1.gain2"), 7) + fl(e, k.low("control_1.gain2Low"), 15));
    smoother = sat(fl(d, k("control_1.k"), 7) + fl(smoother, k("control_1.unity"), 5));
    return smoother;
  }
  // The write uses source from the previous frame. The smoother advances before the read, so a new
  // target reaches the read distance within this frame.
  StereoWord frame(const Cells& k, int32_t inRight, int32_t inLeft) {
    const int32_t a = sat(fl(inRight, k("mix_1.gain2"), 7) + fl(heldLeft, k("mix_1.gain"), 7));
    const int32_t x = sat(fl(a, k("mix_2.gain2"), 7) + fl(source, k("mix_2.gain"), 7));
    memory.store(pos("delayWrite_1.writePosition"), StereoDelayModel::dc(k, "dcBlocker_1", "dcBlocker_1.gain2Low", x, s));
    const int32_t d = smooth(k);
    // The read distance is the smoother scaled by interpTap_1.gain at shift 5. The settle test
    // reckons the delay in frames as (smoother * 127 / 32) >> 10.
    const int32_t t = memory.interpolated(fl(d, k("interpTap_1.gain"), 5), pos("interpTap_1.secondTapBase"),
                                          pos("interpTap_1.secondTapBase2"), k("interpTap_1.gain2"));
    source = sat(fl(source, k("iir1_1.a1"), 7) + fl(source, k.low("iir1_1.a1Low"), 15) + fl(t, k("iir1_1.b0"), 7) +
                 fl(t, k.low("iir1_1.b0Low"), 15));
    // Both sides take the same filtered tap, the left scaled by gain_1 and the right by gain_2.
    return out(k, "mix_3", "mix_4", sat(fl(source, k("gain_1.gain"), 7)), sat(fl(source, k("gain_2.gain"), 7)), inRight,
               inLeft);
  }
};

// 01 57 from the rules, with each recursive block's outputs kept in a list,
// newest first (y[k] is y[n-1-k]).
struct Delay3dModel : DelayTypeModel {
  using DelayTypeModel::DelayTypeModel;
  // s is the dc blocker's state, filtered is the input filter's state, and source is the scaled
  // centre tap fed back into the next frame's input.
  int32_t s = 0, filtered = 0, source = 0;
  // Each length covers the deepest read: y1 and y3 are read at 1, 3, 21 and 26, y2 and y4 only at
  // 0, and y5 and y6 at 0 and 6. All start as zeros, so y1[26] is recursive_1's output 27 frames
  // back, or 0 during the first 27 frames.
  std::deque<int32_t> y1 = std::deque<int32_t>(27), y2 = std::deque<int32_t>(1), y3 = std::deque<int32_t>(27),
                      y4 = std::deque<int32_t>(1), y5 = std::deque<int32_t>(7), y6 = std::deque<int32_t>(7);

  // Puts the newest value at the front and drops the oldest, so each list keeps its length.
  static void push(std::deque<int32_t>& h, int32_t v) {
    h.push_front(v);
    h.pop_back();
  }
  StereoWord frame(const Cells& k, int32_t inRight, int32_t inLeft) {
    const int32_t tL = memory.sample(pos("delayTap_1.tapPosition")), tR = memory.sample(pos("delayTap_2.tapPosition"));
    const int32_t a = sat(fl(inRight, k("mix_1.gain2"), 7) + fl(heldLeft, k("mix_1.gain"), 7));
    const int32_t x = sat(fl(a, k("mix_2.gain2"), 7) + fl(source, k("mix_2.gain"), 7));
    // The input passes the dc blocker, then a one-pole filter whose state is filtered. It is
    // stored scaled by delayWrite_1.gain, and m becomes the filter state at the end of the frame.
    const int32_t o = StereoDelayModel::dc(k, "dcBlocker_1", "dcBlocker_1.gain2Low", x, s);
    const int32_t m = sat(fl(filtered, k("iir1_1.a1"), 7) + fl(filtered, k.low("iir1_1.a1Low"), 15) +
                          fl(o, k.low("iir1_1.b0Low"), 15) + fl(o, k("iir1_1.b0"), 7));
    memory.store(pos("delayWrite_1.writePosition"), sat(fl(m, k("delayWrite_1.gain"), 7)));
    // The blocks cross over: recursive_4 reads recursive_3's history, and recursive_2 reads
    // recursive_1's history, each with its own last output.
    const int32_t n4 = sat(fl(y3[21], k("recursive_4.gain"), 7) + fl(y3[26], k("recursive_4.gain2"), 7) +
                           fl(y4[0], k("recursive_4.gain3"), 7));
    // The left tap, scaled by gain_1, enters recursive_1 at shift 5 together with recursive_1's
    // outputs from 2 and 4 frames back.
    const int32_t n1 = sat(fl(sat(fl(tL, k("gain_1.gain"), 7)), k("recursive_1.gain"), 5) +
                           fl(y1[1], k("recursive_1.gain2"), 7) + fl(y1[3], k("recursive_1.gain3"), 7));
    const int32_t F = sat(fl(n4, k("mix_3.gain2"), 5) + fl(n1, k("mix_3.gain"), 5));
    const int32_t n2 = sat(fl(y1[21], k("recursive_2.gain"), 7) + fl(y1[26], k("recursive_2.gain2"), 7) +
                           fl(y2[0], k("recursive_2.gain3"), 7));
    const int32_t n3 = sat(fl(sat(fl(tR, k("gain_2.gain"), 7)), k("recursive_3.gain"), 5) +
                           fl(y3[1], k("recursive_3.gain2"), 7) + fl(y3[3], k("recursive_3.gain3"), 7));
    const int32_t ct = memory.sample(pos("delayTap_3.tapPosition"));
    memory.store(pos("delayWrite_2.writePosition"), F);
    const int32_t M = sat(fl(n3, k("mix_4.gain2"), 5) + fl(n2, k("mix_4.gain"), 5));
    memory.store(pos("delayWrite_3.writePosition"), M);
    const int32_t d4 = memory.sample(pos("delayTap_4.tapPosition")), d5 = memory.sample(pos("delayTap_5.tapPosition"));
    // source feeds the next frame's input mix, and filtered takes this frame's m for the next
    // filter step.
    source = sat(fl(ct, k("gain_3.gain"), 5));
    filtered = m;
    // Each FIR form adds the two second-stage outputs from 7 frames back. bL weights y5 by
    // fir_1.gain2 and y6 by gain3, and bR does the reverse.
    const int32_t bL = sat(fl(F, k("fir_1.gain"), 5) + fl(y5[6], k("fir_1.gain2"), 5) + fl(y6[6], k("fir_1.gain3"), 5));
    // mix.gain2 weights the network result and mix.gain its FIR form, which the 3D rules test's
    // mode chooses between. The centre tap scaled by lvl joins through cmix, and g scales the sum.
    auto path = [&](int32_t r, int32_t bb, const char* mix, const char* lvl, const char* cmix, const char* g) {
      const std::string mx(mix), cm(cmix);
      const int32_t p = sat(fl(r, k(mx + ".gain2"), 5) + fl(bb, k(mx + ".gain"), 5));
      const int32_t q = sat(fl(sat(fl(ct, k(lvl), 7)), k(cm + ".gain2"), 5) + fl(p, k(cm + ".gain"), 5));
      return sat(fl(q, k(g), 5));
    };
    const int32_t qL = path(F, bL, "mix_5", "gain_4.gain", "mix_7", "gain_5.gain");
    const int32_t bR = sat(fl(M, k("fir_2.gain"), 5) + fl(y6[6], k("fir_2.gain2"), 5) + fl(y5[6], k("fir_2.gain3"), 5));
    const int32_t qR = path(M, bR, "mix_6", "gain_6.gain", "mix_9", "gain_7.gain");
    // The output is formed before n5 and n6 and before any push.
    const StereoWord output = out(k, "mix_8", "mix_10", qL, qR, inRight, inLeft);
    // A second-stage block: a tap by gain2, its own newest and 7-frame-old outputs by gain4 and
    // gain5, the network result by gain and its FIR form by gain3.
    auto second = [&](const char* r, int32_t d, const std::deque<int32_t>& y, int32_t res, int32_t bb) {
      const std::string n(r);
      return sat(fl(d, k(n + ".gain2"), 7) + fl(y[0], k(n + ".gain4"), 7) + fl(y[6], k(n + ".gain5"), 7) +
                 fl(res, k(n + ".gain"), 7) + fl(bb, k(n + ".gain3"), 7));
    };
    const int32_t n5 = second("recursive_5", d4, y5, F, bL), n6 = second("recursive_6", d5, y6, M, bR);
    // The pushes come last, so every history read in this frame sees only earlier frames' values.
    push(y1, n1);
    push(y2, n2);
    push(y3, n3);
    push(y4, n4);
    push(y5, n5);
    push(y6, n6);
    return output;
  }
};

TEST(InsertionStereoDelay, ProgramFollowsTheRules) {
  const struct {
    const char* name;
    int own, cross, wetGain2, delayLeft, delayRight;
  } kCases[] = {
      {"same-line feedback", 32, 0, 0, 300, 4000},
      {"cross feedback, phase-switched wet", 0, 32, 0, 77, 1234},
      {"both, the feedback word in the wet signal", 20, -20, 60, 5, 0},
  };
  const InsertionType& type = typeOf(0x01, 0x50);
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    // k writes into c, the coefficients the program run also reads, so each cell set here reaches
    // both the program and the model.
    const Cells k{type, c};
    // Seeding from the left delay gives each case its own filter coefficients, repeatably.
    std::mt19937 rng(uint32_t(row.delayLeft));
    std::uniform_int_distribution<int> byte(-128, 127), small(-20, 20);
    for (const char* m : {"mix_1", "mix_2"}) {
      k.set(std::string(m) + ".gain", row.own);
      k.set(std::string(m) + ".gain2", row.cross);
    }
    for (const char* f : {"iir1_1", "iir1_2"}) {
      // b0 is drawn near 60 and a1 near 50, each within ±20, with random low bytes.
      k.set(std::string(f) + ".b0", 60 + small(rng));
      k.set(std::string(f) + ".b0Low", byte(rng));
      k.set(std::string(f) + ".a1", 50 + small(rng));
      k.set(std::string(f) + ".a1Low", byte(rng));
    }
    k.set("gain_1.gain", 100);
    k.set("gain_2.gain", -90);
    k.set("mix_3.gain", -32);
    k.set("mix_5.gain", 32);
    k.set("mix_3.gain2", row.wetGain2);
    k.set("mix_5.gain2", -row.wetGain2);
    k.set("mix_4.gain", 60);
    k.set("mix_4.gain2", 90);
    k.set("mix_6.gain", -50);
    k.set("mix_6.gain2", 100);
    setShelf(k, "shelfPair_1", rng, false);
    setShelf(k, "shelfPair_2", rng, false);
    // The left tap holds its delay as given. The right tap is stored 32768 lower, so 4000 becomes
    // -28768; as a 16-bit word this is the +32768 offset the procedures give delayTap_2.
    c.positions[size_t(positionIndex(type, "delayTap_1.tapPosition"))] = int16_t(row.delayLeft);
    c.positions[size_t(positionIndex(type, "delayTap_2.tapPosition"))] = int16_t(row.delayRight - 32768);
    StereoDelayModel model{type, c};
    expectFollowsOnDelayNoise(type, c, k, rng, 12000, false, model.memory,
                              [&](int32_t r, int32_t l) { return model.frame(k, r, l); });
  }
}

// An impulse: the dry path one frame late on both sides; the tap d frames
// after the write; a feedback word enters its line in the next frame, so
// the repeats come every d + 1 frames; a tap on its write position is no
// delay.
TEST(InsertionStereoDelay, ImpulseEchoTiming) {
  // Worked sets: dry at frame 1, then 101, 202 and 303 for delay 100, or 8, 16 and 24 for delay 7.
  // With delay 0, feedback 0 and dry 0, only frame 1 sounds, and that is the undelayed wet word.
  const struct {
    const char* name;
    int delay, feedback, dry, frames;
    std::set<int> heard;  // frames whose output differs from rest
  } kCases[] = {
      {"delay 100 with feedback", 100, 100, 127, 320, {1, 101, 202, 303}},
      {"delay 7 with feedback", 7, 100, 127, 30, {1, 8, 16, 24}},
      {"tap on the write position, wet only", 0, 0, 0, 100, {1}},
  };
  const InsertionType& type = typeOf(0x01, 0x50);
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    // Each case runs once per side, and both sides must give the same frames.
    for (const bool rightSide : {false, true}) {
      SCOPED_TRACE(rightSide ? "right" : "left");
      InsertionCoefficients c = sc88pro_insertion::openedCells(type);
      const Cells k{type, c};
      // No integrator: the dc blocker passes the impulse alone.
      for (const char* d : {"dcBlocker_1", "dcBlocker_2"}) k.set(std::string(d) + ".gain", 0);
      // Own feedback 32 on both lines, feedback and dry gains from the row, wet gains 32 and a wet
      // weight of 127 into each output mix.
      k.set("mix_1.gain", 32);
      k.set("mix_2.gain", 32);
      k.set("gain_1.gain", row.feedback);
      k.set("gain_2.gain", row.feedback);
      k.set("mix_3.gain", 32);
      k.set("mix_5.gain", 32);
      k.set("mix_4.gain", row.dry);
      k.set("mix_6.gain", row.dry);
      k.set("mix_4.gain2", 127);
      k.set("mix_6.gain2", 127);
      c.positions[size_t(positionIndex(type, "delayTap_1.tapPosition"))] = int16_t(row.delay);
      c.positions[size_t(positionIndex(type, "delayTap_2.tapPosition"))] = int16_t(row.delay - 32768);
      ProgramRun run(type);
      std::set<int> heard;
      // The output word of a silent frame. A frame counts as heard when its output is more than
      // 1000 away from it.
      const int32_t rest = k("wrapper.roundingOffsetLeft") * 4;
      for (int i = 0; i < row.frames; ++i) {
        const int32_t impulse = i == 0 ? 4000000 : 0;
        const StereoWord out = run.frame(c, rightSide ? StereoWord::pack(0, impulse) : StereoWord::pack(impulse, 0));
        if (std::abs((rightSide ? out.right() : out.left()) - rest) > 1000) heard.insert(i);
      }
      EXPECT_EQ(heard, row.heard);
    }
  }
}

TEST(InsertionStereoDelay, ProceduresWriteThePlantedTables) {
  using sc88pro_rom::insertionTableValue;
  // LoadedType runs the type's procedures on the synthetic ROM. Each check compares a cell or
  // position with a ROM table entry, with a byte of one, or with a fixed value.
  LoadedType t(0x01, 0x50);
  auto position = [&](std::string_view name) { return uint16_t(t.position(name)); };
  EXPECT_EQ(position("delayTap_1.tapPosition"), uint16_t(insertionTableValue(190, 101)));
  EXPECT_EQ(position("delayTap_2.tapPosition"), uint16_t(insertionTableValue(190, 116) + 32768));
  EXPECT_EQ(t.cell("gain_2.gain"), low8(insertionTableValue(214, 88)));
  EXPECT_EQ(t.cell("mix_1.gain"), low8(insertionTableValue(105, 1)));
  EXPECT_EQ(t.cell("mix_2.gain2"), low8(insertionTableValue(106, 1)));
  EXPECT_EQ(t.cell("mix_3.gain"), low8(insertionTableValue(193, 0)));
  expectPair(t, "iir1_2.a1", insertionTableValue(191, 127));
  expectPair(t, "iir1_1.b0", insertionTableValue(192, 127));
  EXPECT_EQ(t.cell("mix_6.gain2"), low8(insertionTableValue(216, 48)));
  EXPECT_EQ(t.cell("mix_4.gain"), low8(insertionTableValue(215, 48)));
  expectPair(t, "shelfPair_2.a1", insertionTableValue(195, 64));
  expectPair(t, "shelfPair_1.b12", insertionTableValue(204, 64));
  EXPECT_EQ(t.cell("wrapper.levelRight"), low8(insertionTableValue(217, 127)));
  // A fixed value, not a table entry, in the cell StereoDelayModel reads as dcBlocker_2's gain2
  // low byte.
  EXPECT_EQ(t.cell("delayWrite_2.writePositionLow"), -64);

  // A delay change walks the feedback and wet gains to 0 before the tap
  // moves and back after; the feedback mode silences the output.
  EXPECT_TRUE(t.effect.setParameter(5, 1));
  ASSERT_TRUE(t.driver.settle());
  EXPECT_TRUE(t.effect.setParameter(1, 20));
  // Frames until the pass ends, true if `seen` held after any of them.
  auto seenWhileSettling = [&](auto seen) {
    bool any = false;
    // Bounded at 200000 frames, so a procedure that never finishes ends the loop and the checks
    // after it fail.
    for (int i = 0; i < 200000 && t.busy(); ++i) {
      t.driver.frame();
      any = any || seen();
    }
    return any;
  };
  // True only if some frame had the old tap position with both gains at 0, so the gains reached 0
  // before the tap moved.
  EXPECT_TRUE(seenWhileSettling([&] {
    return position("delayTap_1.tapPosition") == uint16_t(insertionTableValue(190, 101)) && t.cell("mix_3.gain") == 0 &&
           t.cell("mix_1.gain") == 0;
  }));
  // After the pass the tap holds entry 20. mix_3.gain holds the entry for parameter 5's value of
  // 1, and mix_1.gain is back at its start entry.
  EXPECT_EQ(position("delayTap_1.tapPosition"), uint16_t(insertionTableValue(190, 20)));
  EXPECT_EQ(t.cell("mix_3.gain"), low8(insertionTableValue(193, 1)));
  EXPECT_EQ(t.cell("mix_1.gain"), low8(insertionTableValue(105, 1)));
  EXPECT_TRUE(t.effect.setParameter(4, 0));
  // The levels must read 0 at some frame. Afterwards mix_1.gain2 holds the entry for 0 and the
  // left level is back at its start entry.
  EXPECT_TRUE(seenWhileSettling([&] { return t.cell("wrapper.levelLeft") == 0 && t.cell("wrapper.levelRight") == 0; }));
  EXPECT_EQ(t.cell("mix_1.gain2"), low8(insertionTableValue(106, 0)));
  EXPECT_EQ(t.cell("wrapper.levelLeft"), low8(insertionTableValue(217, 127)));
}

TEST(InsertionModDelay, ProgramFollowsTheRules) {
  const struct {
    const char* name;
    int own, cross, depth, rate, phaseOffset;
  } kCases[] = {
      {"same-line feedback, deep sweep", 32, 0, 40, 60, 90},
      {"cross feedback, shallow sweep", 0, 32, 3, 10, 20},
      {"no sweep", 16, -16, 0, 0, 0},
  };
  const InsertionType& type = typeOf(0x01, 0x51);
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    // Seeding from the depth gives each case its own filter and low-byte draws.
    std::mt19937 rng(uint32_t(row.depth + 7));
    std::uniform_int_distribution<int> byte(-128, 127), small(-20, 20);
    for (const char* m : {"mix_1", "mix_2"}) {
      k.set(std::string(m) + ".gain", row.own);
      k.set(std::string(m) + ".gain2", row.cross);
    }
    k.set("iir1_1.b0", 60 + small(rng));
    k.set("iir1_1.b0Low", byte(rng));
    k.set("iir1_1.a1", 50 + small(rng));
    // a1's low byte goes into delayWrite_3.writePositionLow, where ModDelayModel::damp reads it.
    k.set("delayWrite_3.writePositionLow", byte(rng));
    k.set("iir1_2.b0", 60 + small(rng));
    k.set("iir1_2.b0Low", byte(rng));
    k.set("iir1_2.a1", 50 + small(rng));
    k.set("delayWrite_4.writePositionLow", byte(rng));
    k.set("gain_1.gain", 100);
    k.set("gain_2.gain", -90);
    k.set("gain_3.gain", 32);
    k.set("gain_4.gain", -32);
    k.set("interpTap_1.gain", row.depth);
    k.set("interpTap_1.gainLow", byte(rng));
    k.set("interpTap_2.gain", row.depth);
    k.set("interpTap_2.gainLow", byte(rng));
    k.set("lfo_1.rate", row.rate);
    k.set("lfo_1.rateLow", byte(rng));
    k.set("lfo_1.offset", row.phaseOffset);
    k.set("lfo_1.offsetLow", byte(rng));
    k.set("mix_3.gain", 50);
    k.set("mix_3.gain2", 90);
    k.set("mix_4.gain", -60);
    k.set("mix_4.gain2", 100);
    setShelf(k, "shelfPair_1", rng, false);
    setShelf(k, "shelfPair_2", rng, false);
    // Taps are stored 32768 and 16384 below their distances of 700 and 1300.
    c.positions[size_t(positionIndex(type, "delayTap_1.tapPosition"))] = int16_t(-32768 + 700);
    c.positions[size_t(positionIndex(type, "delayTap_2.tapPosition"))] = int16_t(-16384 + 1300);
    ModDelayModel model{type, c};
    expectFollowsOnDelayNoise(type, c, k, rng, 12000, true, model.memory,
                              [&](int32_t r, int32_t l) { return model.frame(k, r, l); });
  }
}

// With depth 0 the right tap's offsets 64 + 64 put it on delayWrite_4's
// line with no delay: a right impulse leaves the wet path as soon as its
// feedback tap reaches the modulated line (tap distance + 1 frames, the
// right result one frame later); the LFO phase runs on at rest.
TEST(InsertionModDelay, TheRightTapReadsItsModulatedLineUndelayedAndTheLfoRunsAtRest) {
  const InsertionType& type = typeOf(0x01, 0x51);
  InsertionCoefficients c = sc88pro_insertion::openedCells(type);
  const Cells k{type, c};
  for (const char* d : {"dcBlocker_1", "dcBlocker_2"}) k.set(std::string(d) + ".gain", 0);
  // Only the right wet path is open: gain_4 at 32, the right dry weight at 0 and the wet weight at
  // 127. The LFO rate of 30 is used by the rest check below.
  k.set("gain_4.gain", 32);
  k.set("mix_4.gain", 0);
  k.set("mix_4.gain2", 127);
  k.set("lfo_1.rate", 30);
  const int distance = 50;
  // Stored 16384 below the distance of 50, so the one expected frame is 51.
  c.positions[size_t(positionIndex(type, "delayTap_2.tapPosition"))] = int16_t(-16384 + distance);
  ProgramRun run(type);
  std::set<int> heard;
  const int32_t rest = k("wrapper.roundingOffsetRight") * 4;
  for (int i = 0; i < 200; ++i) {
    const StereoWord out = run.frame(c, StereoWord::pack(0, i == 0 ? 4000000 : 0));
    if (std::abs(out.right() - rest) > 1000) heard.insert(i);
  }
  EXPECT_EQ(heard, (std::set<int>{distance + 1}));

  // The cast reaches the program's state words by the type's own phase index. The ASSERT stops the
  // test if the program is another type.
  auto* p = dynamic_cast<gs88::insertion_types::type_0151_Mod_Delay::Program*>(run.program.get());
  ASSERT_NE(p, nullptr);
  const int32_t before = p->stateWords()[gs88::insertion_types::type_0151_Mod_Delay::Program::phase];
  // The final check expects clearing the resting state to leave the phase as it was.
  run.program->clearRestingState();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(run.program->processFrameAtRest(c, run.memory), StereoWord::pack(rest, rest));
  const int32_t after = p->stateWords()[gs88::insertion_types::type_0151_Mod_Delay::Program::phase];
  // Ten steps of 30 * 128 = 3840 make 38,400, wrapped as the model wraps its phase.
  EXPECT_EQ(after, wrapModel(int64_t(before) + 10 * 30 * 128)) << "the phase kept running";
}

TEST(InsertionModDelay, ProceduresWriteThePlantedTables) {
  using sc88pro_rom::insertionTableValue;
  LoadedType t(0x01, 0x51);
  auto position = [&](std::string_view name) { return uint16_t(t.position(name)); };
  // Takes the low cell by name because this type keeps some low bytes in other cells, such as a1's
  // in delayWrite_3.writePositionLow.
  auto expectPair = [&](const std::string& high, const std::string& low, int64_t v) {
    EXPECT_EQ(t.cell(high), high8(v)) << high;
    EXPECT_EQ(t.cell(low), low8(v)) << low;
  };
  EXPECT_EQ(position("delayTap_1.tapPosition"), uint16_t(insertionTableValue(190, 90) + 32768));
  EXPECT_EQ(position("delayTap_2.tapPosition"), uint16_t(insertionTableValue(190, 108) + 49152));
  EXPECT_EQ(t.cell("gain_1.gain"), low8(insertionTableValue(214, 88)));
  EXPECT_EQ(t.cell("gain_3.gain"), 32);
  EXPECT_EQ(t.cell("gain_4.gain"), 32);
  EXPECT_EQ(t.cell("mix_2.gain"), low8(insertionTableValue(105, 1)));
  EXPECT_EQ(t.cell("mix_1.gain2"), low8(insertionTableValue(106, 1)));
  expectPair("lfo_1.rate", "lfo_1.rateLow", insertionTableValue(183, 12));
  // Depth entries are shifted right by 2 before they are split into high and low bytes.
  expectPair("interpTap_2.gain", "interpTap_2.gainLow", insertionTableValue(180, 21) >> 2);
  expectPair("lfo_1.offset", "lfo_1.offsetLow", insertionTableValue(213, 90));
  expectPair("iir1_1.b0", "iir1_1.b0Low", insertionTableValue(192, 127));
  expectPair("iir1_1.a1", "delayWrite_3.writePositionLow", insertionTableValue(191, 127));
  expectPair("iir1_2.a1", "delayWrite_4.writePositionLow", insertionTableValue(191, 127));
  EXPECT_EQ(t.cell("mix_4.gain2"), low8(insertionTableValue(216, 40)));
  EXPECT_EQ(t.cell("mix_3.gain"), low8(insertionTableValue(215, 40)));
  expectPair("shelfPair_1.b0", "shelfPair_1.b0Low", insertionTableValue(199, 64));
  expectPair("shelfPair_2.a12", "shelfPair_2.a12Low", insertionTableValue(196, 64));
  EXPECT_EQ(t.cell("wrapper.levelLeft"), low8(insertionTableValue(217, 127)));
  // The fixed 64 that the undelayed right-tap test relies on.
  EXPECT_EQ(t.cell("interpTap_2.offset"), 64);
  // Parameter 6 set to 5 gives the left depth entry 5 and leaves gain_3 at 32.
  EXPECT_TRUE(t.effect.setParameter(6, 5));
  ASSERT_TRUE(t.driver.settle());
  expectPair("interpTap_1.gain", "interpTap_1.gainLow", insertionTableValue(180, 5) >> 2);
  EXPECT_EQ(t.cell("gain_3.gain"), 32);
}

TEST(InsertionMultiTapDelay, ProgramsFollowTheRules) {
  const struct {
    const char* name;
    uint8_t lsb;
    int taps[4];
    int feedback;
  } kCases[] = {
      {"3 taps with feedback", 0x52, {700, 300, 1500, 0}, 100},
      {"3 taps, one on the write position", 0x52, {0, 64, 9000, 0}, -60},
      {"4 taps with feedback", 0x53, {900, 200, 1300, 40}, 110},
      {"4 taps, inverted feedback", 0x53, {33, 0, 5000, 777}, -120},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    const InsertionType& type = typeOf(0x01, row.lsb);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    // Seeding from the first tap plus the type gives every case different draws.
    std::mt19937 rng(uint32_t(row.taps[0] + row.lsb));
    std::uniform_int_distribution<int> byte(-128, 127), small(-20, 20);
    k.set("mix_2.gain", row.feedback);
    k.set("gain_1.gain", 32);
    k.set("gain_2.gain", 100 + small(rng));
    k.set("gain_3.gain", 32 + small(rng));
    k.set("gain_4.gain", -32);
    // 0x52 gets its centre filter and side weights. 0x53 gets its fourth tap gain, its pan gains
    // and the mix_3 cells that hold its feedback filter, which frame4 reads.
    if (row.lsb == 0x52) {
      k.set("iir1_1.b0", 60 + small(rng));
      k.set("iir1_1.b0Low", byte(rng));
      k.set("iir1_1.a1", 50 + small(rng));
      k.set("iir1_1.a1Low", byte(rng));
      k.set("mix_3.gain2", 90);
      k.set("mix_5.gain2", -80);
      for (const char* m : {"mix_4", "mix_6"}) {
        k.set(std::string(m) + ".gain", 50 + small(rng));
        k.set(std::string(m) + ".gain2", 90 + small(rng));
      }
    } else {
      k.set("gain_5.gain", 70);
      k.set("gain_6.gain", 32);
      k.set("gain_7.gain", -32);
      k.set("mix_3.gain", 50 + small(rng));
      k.set("mix_3.gainLow", byte(rng));
      k.set("mix_3.gain2", 60 + small(rng));
      k.set("delayTap_3.tapPositionLow", byte(rng));
      k.set("mix_3.gain3", 20);
      for (const char* m : {"mix_5", "mix_7"}) {
        k.set(std::string(m) + ".gain", 50 + small(rng));
        k.set(std::string(m) + ".gain2", 90 + small(rng));
      }
    }
    setShelf(k, "shelfPair_1", rng, false);
    setShelf(k, "shelfPair_2", rng, false);
    // Only the type's own taps are placed. In the second case a 0 puts 0x52's centre tap on the
    // write position.
    const int tapCount = row.lsb == 0x52 ? 3 : 4;
    for (int i = 0; i < tapCount; ++i)
      c.positions[size_t(positionIndex(type, "delayTap_" + std::to_string(i + 1) + ".tapPosition"))] = int16_t(row.taps[i]);
    MultiTapModel model{type, c};
    expectFollowsOnDelayNoise(type, c, k, rng, 12000, false, model.memory, [&](int32_t r, int32_t l) {
      return row.lsb == 0x52 ? model.frame3(k, r, l) : model.frame4(k, r, l);
    });
  }
}

// 01 52: the dry path one frame late; the centre tap d frames after the
// write and, fed back, every d + 1 frames; a centre tap on the write
// position is no delay.
TEST(InsertionMultiTapDelay, CentreTapEchoTiming) {
  // For a centre delay of 30: dry at frame 1, first echo at 31, then every 31 frames at 62 and 93.
  const struct {
    const char* name;
    int delay, feedback, dry, frames;
    std::set<int> heard;
  } kCases[] = {
      {"centre 30 with feedback", 30, 100, 127, 95, {1, 31, 62, 93}},
      {"centre on the write position, wet only", 0, 0, 0, 60, {1}},
  };
  const InsertionType& type = typeOf(0x01, 0x52);
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    // No dc state. The feedback path is gain_1 at 32 with mix_2 from the row; the centre tap is at
    // 127 into the left through gain_3 at 32; the dry weight comes from the row and the wet weight
    // is 127.
    k.set("dcBlocker_1.gain", 0);
    k.set("gain_1.gain", 32);
    k.set("mix_2.gain", row.feedback);
    k.set("gain_2.gain", 127);
    k.set("gain_3.gain", 32);
    k.set("mix_4.gain", row.dry);
    k.set("mix_4.gain2", 127);
    c.positions[size_t(positionIndex(type, "delayTap_1.tapPosition"))] = int16_t(row.delay);
    ProgramRun run(type);
    std::set<int> heard;
    const int32_t rest = k("wrapper.roundingOffsetLeft") * 4;
    for (int i = 0; i < row.frames; ++i) {
      const StereoWord out = run.frame(c, StereoWord::pack(i == 0 ? 4000000 : 0, 0));
      if (std::abs(out.left() - rest) > 1000) heard.insert(i);
    }
    EXPECT_EQ(heard, row.heard);
  }
}

// 01 53: one impulse, four echoes a side with the fixed pan weights; the
// right side one frame later.
TEST(InsertionMultiTapDelay, FourTapsPanByTheFixedWeights) {
  const InsertionType& type = typeOf(0x01, 0x53);
  InsertionCoefficients c = sc88pro_insertion::openedCells(type);
  const Cells k{type, c};
  k.set("dcBlocker_1.gain", 0);
  // All four tap gains at 127 and both pan gains at 32. With dry weights 0 and wet weights 127,
  // only the pan sums reach the outputs.
  for (const char* g : {"gain_2.gain", "gain_3.gain", "gain_4.gain", "gain_5.gain"}) k.set(g, 127);
  k.set("gain_6.gain", 32);
  k.set("gain_7.gain", 32);
  k.set("mix_5.gain", 0);
  k.set("mix_7.gain", 0);
  k.set("mix_5.gain2", 127);
  k.set("mix_7.gain2", 127);
  // Taps 10 frames apart, so no two echoes fall in the same frame.
  const int delays[4] = {10, 20, 30, 40};
  for (int i = 0; i < 4; ++i)
    c.positions[size_t(positionIndex(type, "delayTap_" + std::to_string(i + 1) + ".tapPosition"))] = int16_t(delays[i]);
  ProgramRun run(type);
  const int32_t rest = k("wrapper.roundingOffsetLeft") * 4;
  std::vector<StereoWord> out;
  for (int i = 0; i < 60; ++i) {
    out.push_back(run.frame(c, StereoWord::pack(i == 0 ? 4000000 : 0, 0)));
  }
  // -103 is the weight the procedures plant for tap 1 on the left and tap 4 on the right. The
  // right list is the left list reversed.
  const double weightsLeft[4] = {-103, 77, 51, 25}, weightsRight[4] = {25, 51, 77, -103};
  // The unit comes from the first echo: left at frame 11, right at frame 12.
  const double unitLeft = (out[11].left() - rest) / weightsLeft[0], unitRight = (out[12].right() - rest) / weightsRight[0];
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i + 1);
    // Each echo's level divided by the unit must lie within 1 of its weight.
    EXPECT_NEAR((out[size_t(delays[i] + 1)].left() - rest) / unitLeft, weightsLeft[i], 1.0);
    EXPECT_NEAR((out[size_t(delays[i] + 2)].right() - rest) / unitRight, weightsRight[i], 1.0);
  }
  // Exactly four frames a side may differ from rest: the dry path and every other frame must give
  // the resting word exactly.
  int silentLeft = 0, silentRight = 0;
  for (const StereoWord& w : out) {
    silentLeft += w.left() == rest;
    silentRight += w.right() == rest;
  }
  EXPECT_EQ(silentLeft, 60 - 4);
  EXPECT_EQ(silentRight, 60 - 4);
}

TEST(InsertionMultiTapDelay, ProceduresWriteThePlantedTables) {
  using sc88pro_rom::insertionTableValue;
  const struct {
    uint8_t lsb;
    int delays[4];
    const char* feedbackFilterB0Low;
    const char* feedbackA1;
    int feedbackFilterParameter;
  } kTypes[] = {{0x52, {20, 0, 7, -1}, "iir1_1.b0Low", "iir1_1.a1", 8}, {0x53, {60, 20, 40, 0}, "delayTap_3.tapPositionLow", "mix_3.gain", 10}};
  for (const auto& t : kTypes) {
    SCOPED_TRACE(t.lsb);
    LoadedType loaded(0x01, t.lsb);
    // Stops at the -1 marker.
    for (int i = 0; i < 4 && t.delays[i] >= 0; ++i)
      EXPECT_EQ(uint16_t(loaded.position("delayTap_" + std::to_string(i + 1) + ".tapPosition")),
                uint16_t(insertionTableValue(6, t.delays[i])))
          << "tap " << i + 1;
    EXPECT_EQ(loaded.cell("mix_2.gain"), low8(insertionTableValue(214, 80)));
    EXPECT_EQ(loaded.cell("gain_2.gain"), low8(insertionTableValue(217, 127)));
    EXPECT_EQ(loaded.cell("gain_1.gain"), 32);
    EXPECT_EQ(loaded.cell(t.feedbackFilterB0Low), low8(insertionTableValue(192, 127)));
    EXPECT_EQ(loaded.cell(t.feedbackA1), high8(insertionTableValue(191, 127)));
    EXPECT_EQ(loaded.cell(t.lsb == 0x52 ? "mix_6.gain2" : "mix_7.gain2"), low8(insertionTableValue(216, 48)));
    EXPECT_EQ(loaded.cell("shelfPair_1.b0"), high8(insertionTableValue(198, 64)));
    EXPECT_EQ(loaded.cell("wrapper.levelLeft"), low8(insertionTableValue(217, 127)));
    if (t.lsb == 0x53) {
      EXPECT_EQ(loaded.cell("mix_4.gain"), -103);
      EXPECT_EQ(loaded.cell("mix_6.gain4"), -103);
      EXPECT_EQ(loaded.cell("gain_6.gain"), 32);
    }
    // A delay change walks the wet and feedback gains to 0 and back to 32.
    EXPECT_TRUE(loaded.effect.setParameter(2, 50));
    bool muted = false;
    for (int i = 0; i < 200000 && loaded.busy(); ++i) {
      loaded.driver.frame();
      // gain_1 and the first wet gain (gain_3 in 0x52, gain_6 in 0x53) must both read 0 in some
      // frame.
      muted =
          muted || (loaded.cell("gain_1.gain") == 0 && loaded.cell(t.lsb == 0x52 ? "gain_3.gain" : "gain_6.gain") == 0);
    }
    EXPECT_TRUE(muted);
    EXPECT_EQ(uint16_t(loaded.position("delayTap_2.tapPosition")), uint16_t(insertionTableValue(6, 50)));
    EXPECT_EQ(loaded.cell("gain_1.gain"), 32);
    // The filter parameter set to 9 gives b0's low byte entry 9.
    EXPECT_TRUE(loaded.effect.setParameter(t.feedbackFilterParameter, 9));
    ASSERT_TRUE(loaded.driver.settle());
    EXPECT_EQ(loaded.cell(t.feedbackFilterB0Low), low8(insertionTableValue(192, 9)));
  }
}

TEST(InsertionTimeControlledDelay, ProgramFollowsTheRules) {
  const struct {
    const char* name;
    int targets[2];  // offset pairs, switched halfway
    int rate, feedback;
  } kCases[] = {
      {"a slow glide with feedback", {0x0300, 0x1500}, 20, 90},
      {"a fast glide, inverted feedback", {0x2000, 0x0040}, 120, -100},
  };
  // Each case runs two glides; the hook sets both target pairs at frames 0 and 6000.
  const InsertionType& type = typeOf(0x01, 0x54);
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    std::mt19937 rng(uint32_t(row.rate));
    std::uniform_int_distribution<int> byte(-128, 127), small(-20, 20);
    k.set("mix_2.gain", row.feedback);
    k.set("control_1.gain2", row.rate);
    k.set("control_1.gain2Low", byte(rng));
    k.set("iir1_1.b0", 60 + small(rng));
    k.set("iir1_1.b0Low", byte(rng));
    k.set("iir1_1.a1", 50 + small(rng));
    k.set("iir1_1.a1Low", byte(rng));
    k.set("gain_1.gain", 100);
    k.set("gain_2.gain", -90);
    k.set("mix_3.gain", 50);
    k.set("mix_3.gain2", 90);
    k.set("mix_4.gain", -60);
    k.set("mix_4.gain2", 100);
    setShelf(k, "shelfPair_1", rng, false);
    setShelf(k, "shelfPair_2", rng, false);
    GlidingDelayModel model{type, c};
    expectFollowsOnDelayNoise(
        type, c, k, rng, 12000, false, model.memory, [&](int32_t r, int32_t l) { return model.frame(k, r, l); },
        [&](int i) {
          // Frames stay below 12000, so i / 6000 is 0 or 1.
          if (i % 6000 == 0) {
            const int v = row.targets[i / 6000];
            for (const char* o : {"control_1.offset", "control_1.offset2"}) {
              // Each target is split into signed high and low cells: 0x1500 gives 21 and 0, and
              // 0x0040 gives 0 and 64.
              k.set(o, int8_t(uint8_t(v >> 8)));
              k.set(std::string(o) + "Low", int8_t(uint8_t(v)));
            }
          }
        });
  }
}

// The same value v in both offset pairs: the smoother glides to v * 256,
// also while the effect rests, and the delay settles at
// (v * 256 * 127 / 32) >> 10 frames, about 0.99 v.
TEST(InsertionTimeControlledDelay, TheDelaySettlesAtAboutTheSetValueAndGlidesAtRest) {
  const InsertionType& type = typeOf(0x01, 0x54);
  // For v = 100, 1000 and 4000 the settled delays are 99, 992 and 3968 frames.
  for (const int v : {100, 1000, 4000}) {
    SCOPED_TRACE(v);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    for (const char* o : {"control_1.offset", "control_1.offset2"}) {
      k.set(o, int8_t(uint8_t(v >> 8)));
      k.set(std::string(o) + "Low", int8_t(uint8_t(v)));
    }
    // Glide rate 64, no dc state, wet gain 127 and dry weight 0.
    k.set("control_1.gain2", 64);
    k.set("dcBlocker_1.gain", 0);
    k.set("gain_1.gain", 127);
    k.set("mix_3.gain", 0);
    k.set("mix_3.gain2", 127);
    ProgramRun run(type);
    const auto smoother = [&] {
      return run.program->stateWords()[gs88::insertion_types::type_0154_Tm_Ctrl_Delay::Program::smoother];
    };
    const int32_t rest = k("wrapper.roundingOffsetLeft") * 4;
    int32_t previous = smoother();
    int moves = 0;
    // 3000 frames at rest. Each must give the resting output, and the smoother must change in more
    // than 20 of them.
    for (int i = 0; i < 3000; ++i) {
      EXPECT_EQ(run.program->processFrameAtRest(c, run.memory), StereoWord::pack(rest, rest));
      moves += smoother() != previous;
      previous = smoother();
    }
    EXPECT_GT(moves, 20) << "the glide goes on at rest";
    EXPECT_NEAR(smoother(), v * 256, 64);
    // For v = 1000, 256,000 * 127 / 32 = 1,016,000, and shifting right by 10 gives 992 frames. The
    // smoother's actual value must give the same whole number.
    const int settled = int((int64_t(smoother()) * 127 / 32) >> 10);
    EXPECT_EQ(settled, int((int64_t(v) * 256 * 127 / 32) >> 10));
    int loudest = -1;
    int32_t peak = 0;
    // Then an impulse at frame 0, run for settled + 10 frames to find the loudest left output.
    for (int i = 0; i < settled + 10; ++i) {
      const StereoWord out = run.frame(c, StereoWord::pack(i == 0 ? 4000000 : 0, 0));
      if (std::abs(out.left() - rest) > peak) {
        peak = std::abs(out.left() - rest);
        loudest = i;
      }
    }
    // The peak must land settled + 1 or settled + 2 frames after the impulse.
    EXPECT_TRUE(loudest == settled + 1 || loudest == settled + 2) << loudest;
  }
}

TEST(InsertionTimeControlledDelay, ProceduresWriteThePlantedTables) {
  using sc88pro_rom::insertionTableValue;
  LoadedType t(0x01, 0x54);
  // Both offset pairs come from the same entry, so the two targets agree.
  expectPair(t, "control_1.offset", insertionTableValue(218, 60));
  expectPair(t, "control_1.offset2", insertionTableValue(218, 60));
  // The start sets the glide speed although its parameter is deferred.
  expectPair(t, "control_1.gain2", insertionTableValue(103, 80));
  EXPECT_EQ(t.cell("mix_2.gain"), low8(insertionTableValue(214, 80)));
  expectPair(t, "iir1_1.b0", insertionTableValue(192, 127));
  expectPair(t, "iir1_1.a1", insertionTableValue(191, 127));
  EXPECT_EQ(t.cell("gain_1.gain"), low8(insertionTableValue(188, 64)));
  EXPECT_EQ(t.cell("gain_2.gain"), low8(insertionTableValue(189, 64)));
  EXPECT_EQ(t.cell("mix_4.gain2"), low8(insertionTableValue(216, 48)));
  EXPECT_EQ(t.cell("mix_3.gain"), low8(insertionTableValue(215, 48)));
  expectPair(t, "shelfPair_2.b1", insertionTableValue(202, 64));
  EXPECT_EQ(t.cell("wrapper.levelRight"), low8(insertionTableValue(217, 127)));
  // The tap filter walks the wet gains down and brings the balance back.
  EXPECT_TRUE(t.effect.setParameter(4, 30));
  bool muted = false;
  for (int i = 0; i < 200000 && t.busy(); ++i) {
    t.driver.frame();
    // Both wet weights must read 0 in some frame. Afterwards b0 holds entry 30 and mix_3.gain2 is
    // back at its start entry.
    muted = muted || (t.cell("mix_3.gain2") == 0 && t.cell("mix_4.gain2") == 0);
  }
  EXPECT_TRUE(muted);
  expectPair(t, "iir1_1.b0", insertionTableValue(192, 30));
  EXPECT_EQ(t.cell("mix_3.gain2"), low8(insertionTableValue(216, 48)));
}

TEST(Insertion3dDelay, ProgramFollowsTheRules) {
  const struct {
    const char* name;
    int taps[3];  // left, right, centre
    int mode;     // mix_5/6: weights of the network result and its FIR form
  } kCases[] = {
      {"the network result direct", {300, 450, 700}, 0},
      {"the FIR form, side taps at 0", {0, 0, 1000}, 1},
  };
  // Mode 0 weights the network result and mode 1 the FIR form, through the path lambda's mix
  // cells.
  const InsertionType& type = typeOf(0x01, 0x57);
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    std::mt19937 rng(uint32_t(row.taps[0] + 3));
    std::uniform_int_distribution<int> byte(-128, 127), small(-20, 20);
    k.set("mix_2.gain", 80);
    k.set("iir1_1.b0", 60 + small(rng));
    k.set("iir1_1.b0Low", byte(rng));
    k.set("iir1_1.a1", 50 + small(rng));
    k.set("iir1_1.a1Low", byte(rng));
    k.set("delayWrite_1.gain", 127);
    k.set("gain_1.gain", 60);
    k.set("gain_2.gain", 70);
    k.set("gain_3.gain", 25);
    k.set("gain_4.gain", 40);
    k.set("gain_5.gain", 32);
    k.set("gain_6.gain", 45);
    k.set("gain_7.gain", -32);
    // Only the chosen weight of mix_5 and mix_6 is set to 32; the other stays at its opened value.
    k.set(row.mode ? "mix_5.gain" : "mix_5.gain2", 32);
    k.set(row.mode ? "mix_6.gain" : "mix_6.gain2", 32);
    for (const char* m : {"mix_8", "mix_10"}) {
      k.set(std::string(m) + ".gain", 50 + small(rng));
      k.set(std::string(m) + ".gain2", 90 + small(rng));
    }
    setShelf(k, "shelfPair_1", rng, false);
    setShelf(k, "shelfPair_2", rng, false);
    const char* taps[3] = {"delayTap_1.tapPosition", "delayTap_2.tapPosition", "delayTap_3.tapPosition"};
    // The three taps are stored as given, with no offset.
    for (int i = 0; i < 3; ++i) c.positions[size_t(positionIndex(type, taps[i]))] = int16_t(row.taps[i]);
    Delay3dModel model{type, c};
    const int frames = row.taps[0] == 0 ? 70000 : 12000;  // side taps at 0 wait a whole turn of the memory
    expectFollowsOnDelayNoise(type, c, k, rng, frames, false, model.memory,
                              [&](int32_t r, int32_t l) { return model.frame(k, r, l); });
  }
}

// Taps 1 and 2 are read before the frame's write: at position 0 a tap hears
// the word its address held (written 65536 frames ago, or since by the
// network's lines), not the word this frame writes there. recursive_1's
// input is at shift 5: its output is the level-scaled tap times 49 / 32.
TEST(Insertion3dDelay, SideTapsAtZeroReadBeforeTheWrite) {
  const InsertionType& type = typeOf(0x01, 0x57);
  // One positive and one negative word in the old position.
  for (const int32_t old : {200000, -3000000}) {
    SCOPED_TRACE(old);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    k.set("delayWrite_1.gain", 127);
    k.set("gain_1.gain", 127);
    c.positions[size_t(positionIndex(type, "delayTap_1.tapPosition"))] = 0;
    ProgramRun run(type);
    // The word at address 0 before the first frame.
    run.memory.store(0, old);
    // The expected tap is the stored word times 16, as read back from the memory.
    const int32_t tap = run.memory.load(0) * 16;
    run.program->processFrame(c, run.memory, StereoWord::pack(0, 0));
    EXPECT_EQ(run.memory.load(0), 0) << "the frame wrote its own word there";
    // directLeftHistory is recursive_1's output: the tap through gain_1 at 127 (shift 7), then
    // recursive_1.gain at 49 (shift 5). Its own history is still 0.
    EXPECT_EQ(run.program->stateWords()[gs88::insertion_types::type_0157_3D_Delay::Program::directLeftHistory],
              sat(fl(sat(fl(tap, 127, 7)), 49, 5)));
  }
}

TEST(Insertion3dDelay, ProceduresWriteThePlantedTables) {
  using sc88pro_rom::insertionTableValue;
  LoadedType t(0x01, 0x57);
  auto position = [&](std::string_view name) { return uint16_t(t.position(name)); };
  EXPECT_EQ(position("delayTap_3.tapPosition"), uint16_t(insertionTableValue(190, 116)));
  EXPECT_EQ(position("delayTap_1.tapPosition"), uint16_t(insertionTableValue(190, 106)));
  EXPECT_EQ(position("delayTap_2.tapPosition"), uint16_t(insertionTableValue(190, 110)));
  EXPECT_EQ(t.cell("mix_2.gain"), low8(insertionTableValue(214, 80)));
  EXPECT_EQ(t.cell("gain_6.gain"), low8(insertionTableValue(217, 40)));
  EXPECT_EQ(t.cell("gain_1.gain"), low8(insertionTableValue(217, 64)));
  EXPECT_EQ(t.cell("delayWrite_1.gain"), 127);
  EXPECT_EQ(t.cell("iir1_1.a1Low"), low8(insertionTableValue(191, 127)));
  EXPECT_EQ(t.cell("mix_6.gain2"), low8(insertionTableValue(106, 0)));
  EXPECT_EQ(t.cell("mix_5.gain"), low8(insertionTableValue(105, 0)));
  EXPECT_EQ(t.cell("mix_10.gain2"), low8(insertionTableValue(216, 48)));
  EXPECT_EQ(t.cell("gain_3.gain"), 32);
  EXPECT_EQ(t.cell("recursive_1.gain"), 49);
  EXPECT_EQ(t.cell("fir_2.gain3"), -118);
  // Parameter 15 set to 1 switches mix_5.gain2 and mix_6.gain to entry 1, the weights that choose
  // between network result and FIR form.
  EXPECT_TRUE(t.effect.setParameter(15, 1));
  ASSERT_TRUE(t.driver.settle());
  EXPECT_EQ(t.cell("mix_5.gain2"), low8(insertionTableValue(106, 1)));
  EXPECT_EQ(t.cell("mix_6.gain"), low8(insertionTableValue(105, 1)));
}

TEST(InsertionDelayTypes, SurviveNoiseAndFullScale) {
  // Every one of the six types goes through the shared noise and full-scale check.
  for (const uint8_t lsb : {0x50, 0x51, 0x52, 0x53, 0x54, 0x57}) expectSurvivesNoiseAndFullScale(0x01, lsb);
}

}  // namespace
