// GTR Multi 3 and the two clean guitar multis: their programs against
// reference models written from the block rules with cells set directly,
// the behaviours their stages promise (the pedal's glide, the compressor's
// look-ahead, the free-running sweep, the inert repeat feedback), and
// their procedures on the synthetic control ROM.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "synth/sc88pro/insertion/types/insertion_type_0402_GTR_Multi_3.h"
#include "synth/sc88pro/insertion/types/insertion_type_0403_CleanGtMulti1.h"
#include "synth/sc88pro/insertion/types/insertion_type_0404_CleanGtMulti2.h"
#include "tests/support/sc88pro_insertion.h"
#include "tests/support/sc88pro_insertion_models.h"
#include "tests/support/sc88pro_rom.h"

namespace {

using sc88pro_rom::insertionTableValue;
using namespace sc88pro_insertion_models;

// Joins a high cell and its "Low" companion into one wide value, the high cell counting 32768 a
// step and the companion 128, so a high of 2 with a companion of 3 gives 65536 + 384 = 65920.
int64_t pair7(const Cells& k, const std::string& high) { return k(high) * 32768 + k.low(high + "Low") * 128; }
// The same join at four times the scale, 131072 and 512 a step, so a high of 1 with a companion of
// 1 gives 131584.
int64_t pair9(const Cells& k, const std::string& high) { return k(high) * 131072 + k.low(high + "Low") * 512; }

// 04 02 from the rules.
struct GtrMulti3Model : MultiModelBase {
  using MultiModelBase::MultiModelBase;
  // The drive stage, named by its cells in the order DriveModel takes them; besides its output,
  // its dcOut is read again after the amplifier in mix_5.
  DriveModel drive{"dcBlocker_1", "iir1_1",   "iir1_2", "iir1_3", "gainChain_2", "piecewise_1",
                   "offset_1",    "offset_2", "",       "iir1_4", "biquad_1",    "gain_2"};
  // The amplifier stage, run on the equaliser's output; its cell names are passed in the order
  // AmplifierModel takes them.
  AmplifierModel amplifier{"iir1_6", "svf2_2", "biquad_2", "svf2_3", "fir_2", "mix_4", ".b02", ".b0", ".gain3", ".gain2"};
  WavesModel waves;
  // State carried from frame to frame, all starting at 0: f is the smoothed pedal, x1 the filter's
  // previous input, s1 and s2 its two integrators, dPrevious and e1 the first equaliser section's
  // previous input and output, equalised the second section's output that it feeds back,
  // modulationDc the line's dc blocker state, and tapPrevious tap 1 of the previous frame.
  int32_t f = 0, x1 = 0, s1 = 0, s2 = 0, dPrevious = 0, e1 = 0, equalised = 0, modulationDc = 0, tapPrevious = 0;

  // The pedal through its two scalings, the two straight pieces and the
  // smoother.
  static int32_t pedalTarget(const Cells& k) {
    // Reads a control_1 cell by its short field name.
    auto g = [&](const char* field) { return k(std::string("control_1.") + field); };
    // The pedal value: the value/valueLow pair plus value2 and value3 at 32768 a step, so value2 =
    // 10 and value3 = 5 add 15 * 32768 = 491520.
    const int32_t p = sat(pair7(k, "control_1.value") + (g("value2") + g("value3")) * 32768);
    // Two scale-and-offset stages, each product floored with shift 5 and each offset at 131072 a
    // step, saturated after each stage.
    const int32_t cc = sat(fl(sat(fl(p, g("gain"), 5) + g("offset") * 131072), g("gain2"), 5) + g("offset2") * 131072);
    // Only the sign of r matters below: it is the rectified cc with offset3 added at 32768 a step.
    const int32_t r = sat(rectModel(cc, g("gain3")) + g("offset3") * 32768);
    // A non-negative r takes the offset5/gain5 piece with shift 5, a negative r the offset4/gain4
    // piece with shift 7; both pieces scale cc, not r.
    const int32_t u = r >= 0 ? sat(pair9(k, "control_1.offset5") + wide(k, "control_1.gain5", cc, 5))
                             : sat(pair9(k, "control_1.offset4") + wide(k, "control_1.gain4", cc, 7));
    return u;
  }
  // One step of the one-pole smoother, a1 on the previous value and b0 on the target, both at
  // shift 7; static so the pedal test can predict the program's state word frame by frame from the
  // cells alone.
  static int32_t smoothed(const Cells& k, int32_t f, int32_t u) {
    return sat(wide(k, "control_1.a1", f, 7) + wide(k, "control_1.b0", u, 7));
  }
  // Advances the smoother by one frame and keeps the result in f, so it must run exactly once per
  // frame.
  int32_t pedal(const Cells& k) {
    f = smoothed(k, f, pedalTarget(k));
    return f;
  }

  // One frame of the 04 02 chain; each state field is read before it is updated, which gives the
  // one-frame delays of the filters and of the tap feedback.
  StereoWord frame(const Cells& k, int32_t inLeft, int32_t inRight) {
    // The chain works on a mono signal built from the right input; the left input reaches only
    // finish.
    const int32_t m = mono(k, inRight);
    // Input gain: two floored scalings, the first at shift 7 and the second at shift 5, saturated
    // after each.
    const int32_t x = sat(fl(sat(fl(m, k("gainChain_1.gain"), 7)), k("gainChain_1.gain2"), 5));
    // The smoothed pedal drives the filter twice: directly as the sweep factor and, through gain6,
    // as the input of the q terms below.
    const int32_t sweep = pedal(k);
    const int32_t g = sat(fl(sweep, k("control_1.gain6"), 5));
    // q0 is offset7 plus the gain8-scaled sum of offset6 and the gain7 slope on g; the test rows
    // set gain8 negative so q keeps its sign.
    const int32_t q0 = sat(pair9(k, "control_1.offset7") +
                           fl(sat(pair9(k, "control_1.offset6") + wide(k, "control_1.gain7", g, 7)), k("control_1.gain8"), 5));
    // The loop gain; the tests set gain9 per filter mode.
    const int32_t q = sat(wide(k, "control_1.gain9", q0, 5));
    // h sums the first integrator, the previous input and the current input, all with the values
    // from before this frame's update.
    const int32_t h = sat(wide(k, "svf2_1.gain3", s1, 7) + fl(x1, k("svf2_1.gain2"), 7) + fl(x, k("svf2_1.gain"), 7));
    // Scales h by q and adds the second integrator's feedback.
    const int32_t bb = sat(sp(h, q) + fl(s2, k("svf2_1.gain4"), 7));
    // s1 is updated first and s2 then uses the new s1, so this order fixes where the filter's
    // delays sit.
    s1 = sat(sp(bb, sweep) + fl(s1, k("svf2_1.gain5"), 5));
    s2 = sat(sp(s1, sweep) + fl(s2, k("svf2_1.gain6"), 5));
    // Saved only after h has used the previous input.
    x1 = x;
    // The wah output weighs s2 by mix_2.gain and s1 by mix_2.gain2; the low-pass rows set only the
    // first and the band-pass rows only the second.
    const int32_t wah = sat(fl(sat(fl(s2, k("mix_2.gain"), 7) + fl(s1, k("mix_2.gain2"), 5)), k("gain_1.gain"), 5));
    // The drive's input mixes the wah (mix_3.gain2) with the dry mono signal (mix_3.gain).
    const int32_t d = drive.run(k, sat(fl(wah, k("mix_3.gain2"), 5) + fl(m, k("mix_3.gain"), 5)));
    // The two equaliser sections; the second feeds back its output after gain_3.
    const int32_t e1n = sat(wide(k, "iir1_5.b0", d, 5) + wide(k, "iir1_5.b1", dPrevious, 7) + wide(k, "iir1_5.a1", e1, 7));
    // On the right-hand side, equalised still holds last frame's output, which feeds back through
    // fir_1.gain3 before gain_3 scales the sum.
    equalised = sat(fl(sat(wide(k, "fir_1.gain2", e1n, 5) + wide(k, "fir_1.gain", e1, 7) + wide(k, "fir_1.gain3", equalised, 7)),
                       k("gain_3.gain"), 7));
    // Both section states are updated only after both sections have read their old values.
    dPrevious = d;
    e1 = e1n;
    const int32_t amplified = amplifier.run(k, equalised);
    // Mixes the amplifier output with the drive's dc-stage output, then scales the sum by gain_4.
    const int32_t n = sat(fl(sat(fl(amplified, k("mix_5.gain2"), 5) + fl(drive.dcOut, k("mix_5.gain"), 5)), k("gain_4.gain"), 7));
    // The line takes tap 1 of the previous frame through gain_5 and mix_6.gain2; the chorus rows
    // set both to 0, which removes this feedback.
    const int32_t line = sat(fl(n, k("mix_6.gain"), 7) + fl(sat(fl(tapPrevious, k("gain_5.gain"), 5)), k("mix_6.gain2"), 7));
    // The dc blocker keeps its state in modulationDc and is followed by gain_6.
    const int32_t w = sat(fl(dcModel(k, "dcBlocker_2", "dcBlocker_2.kLow", line, modulationDc), k("gain_6.gain"), 5));
    // The line is written before the taps are read in the same frame.
    memory.store(pos("delayWrite_2.writePosition"), w);
    // taps(k) gives both tap positions, and waves turns them into the two modulated taps.
    const auto [tap1, tap2] = waves(k, taps(k));
    tapPrevious = tap1;
    // The repeat is sampled before the second write below, and that write stores w alone, so no
    // term of the repeat returns into its own line.
    const int32_t repeat = sat(fl(memory.sample(pos("delayTap_1.tapPosition")), k("gain_7.gain"), 5));
    memory.store(pos("delayWrite_3.writePosition"), w);
    // Each channel mixes its tap with the undelayed n.
    const int32_t cl = sat(fl(tap1, k("mix_7.gain2"), 7) + fl(n, k("mix_7.gain"), 7));
    const int32_t cr = sat(fl(tap2, k("mix_8.gain2"), 7) + fl(n, k("mix_8.gain"), 7));
    // The repeat goes to both channels on top of the modulated mixes; finish also takes the raw
    // left input.
    return finish(k, sat(fl(repeat, k("mix_9.gain2"), 7) + fl(cl, k("mix_9.gain"), 7)),
                  sat(fl(repeat, k("mix_10.gain2"), 7) + fl(cr, k("mix_10.gain"), 7)), inLeft);
  }
};

// The modulation and the delay of the clean multis from the rules: the
// line with tap 1 fed back, the two taps into their channels, then the
// mixed line with its damped repeat.
struct CleanTailModel {
  WavesModel waves;
  // lineDc and delayDc are the two dc blockers' states, tapPrevious is the processed tap 1 fed
  // back into the line next frame, and repeat is the damped repeat fed back into the delay mix.
  int32_t lineDc = 0, tapPrevious = 0, delayDc = 0, repeat = 0;
  // Cell-name prefixes for one clean type; an empty tapLeft, tapRight or dampingGain skips that
  // scaling, and the damping coefficients are named by damping followed by dampingB0 or dampingA1.
  struct Names {
    std::string feedbackGain, lineMix, lineDc, lineWrite, tapLeft, tapRight, left, right, delayMix, delayDc, delayTap,
        delayWrite, damping, dampingB0, dampingA1, dampingGain;
  } n;
  struct Out {
    int32_t left, right;
  };
  // Runs one frame of the tail; base supplies the delay memory and the position lookup, so the
  // tail shares them with the model that owns it.
  Out run(MultiModelBase& base, const Cells& k, int32_t dryLeft, int32_t dryRight) {
    // Feedback from the previous frame's processed tap 1.
    const int32_t h = sat(fl(tapPrevious, k(n.feedbackGain + ".gain"), 5));
    // Only the right dry signal enters the line, mixed with the feedback.
    const int32_t line = sat(fl(dryRight, k(n.lineMix + ".gain"), 7) + fl(h, k(n.lineMix + ".gain2"), 7));
    // Stores the dc-blocked line, scaled by the write's own gain.
    base.memory.store(base.pos(n.lineWrite + ".writePosition"),
                      sat(fl(dcModel(k, n.lineDc, n.lineDc + ".kLow", line, lineDc), k(n.lineWrite + ".gain"), 5)));
    const auto [tap1, tap2] = waves(k, base.taps(k));
    // An empty tapLeft passes tap 1 through unscaled.
    const int32_t p = n.tapLeft.empty() ? tap1 : sat(fl(tap1, k(n.tapLeft + ".gain"), 5));
    // The value fed back next frame is the one after the tapLeft scaling.
    tapPrevious = p;
    const int32_t left = sat(fl(p, k(n.left + ".gain2"), 7) + fl(dryLeft, k(n.left + ".gain"), 7));
    const int32_t r0 = n.tapRight.empty() ? tap2 : sat(fl(tap2, k(n.tapRight + ".gain"), 5));
    const int32_t right = sat(fl(r0, k(n.right + ".gain2"), 7) + fl(dryRight, k(n.right + ".gain"), 7));
    // The delay's input sums both channel mixes and the previous frame's repeat.
    const int32_t d = sat(fl(left, k(n.delayMix + ".gain2"), 7) + fl(repeat, k(n.delayMix + ".gain"), 7) +
                          fl(right, k(n.delayMix + ".gain3"), 7));
    const int32_t blocked = dcModel(k, n.delayDc, n.delayDc + ".kLow", d, delayDc);
    // Read before this frame's store on the next line.
    const int32_t t = base.memory.sample(base.pos(n.delayTap + ".tapPosition"));
    base.memory.store(base.pos(n.delayWrite + ".writePosition"), sat(fl(blocked, k(n.delayWrite + ".gain"), 5)));
    // A one-pole damping: b0 on the fresh tap, a1 on the previous repeat.
    const int32_t damped = sat(wide(k, n.damping + n.dampingB0, t, 7) + wide(k, n.damping + n.dampingA1, repeat, 7));
    repeat = n.dampingGain.empty() ? damped : sat(fl(damped, k(n.dampingGain + ".gain"), 5));
    // Both outputs add the same repeat to their channel mix, by mix_9 and mix_10.
    return {sat(fl(repeat, k("mix_9.gain2"), 7) + fl(left, k("mix_9.gain"), 7)),
            sat(fl(repeat, k("mix_10.gain2"), 7) + fl(right, k("mix_10.gain"), 7))};
  }
};

// 04 03 from the rules.
struct CleanGtMulti1Model : MultiModelBase {
  using MultiModelBase::MultiModelBase;
  CompressorModel compressor;
  ShelfModel shelf;
  MiddleBandModel band{"svf2_1", "mix_3"};
  // Zeroed state with the 04 03 names: both taps are scaled (gain_6, gain_7), and the damping pole
  // sits on mix_8's gain and gain2 and is followed by gain_8.
  CleanTailModel tail{{}, 0, 0, 0, 0,
                      {"gain_5", "mix_4", "dcBlocker_2", "delayWrite_2", "gain_6", "gain_7", "mix_5", "mix_6", "mix_7",
                       "dcBlocker_3", "delayTap_2", "delayWrite_3", "mix_8", ".gain", ".gain2", "gain_8"}};

  StereoWord frame(const Cells& k, int32_t inLeft, int32_t inRight) {
    // The compressor is given the memory, a position lookup by name, heldLeft and the wrapped
    // right input, and returns the mono signal m and the compressed signal.
    const auto [m, compressed] =
        compressor.run(k, memory, [&](std::string_view name) { return pos(name); }, heldLeft, wrapperIn(k, "Right", inRight));
    // Captured before shelf.run replaces w1, so the middle band gets the shelf's value from before
    // this frame.
    const int32_t x1 = shelf.w1;
    const int32_t s2 = shelf.run(k, "shelfPair_1", compressed);
    // The middle band works on the shelf output and its previous value, then gain_3 scales it.
    const int32_t equalised = sat(fl(band.run(k, s2, x1), k("gain_3.gain"), 7));
    // The scaled copy becomes the tail's right dry signal.
    const int32_t j = sat(fl(equalised, k("gain_4.gain"), 5));
    // mix_5's dry side is the equaliser output, mix_6's the scaled one.
    const CleanTailModel::Out out = tail.run(*this, k, equalised, j);
    return finish(k, out.left, out.right, inLeft);
  }
};

// 04 04 from the rules. The wah's filter input is the detector's input
// scaled by gain_2, which is fixed at unity.
struct CleanGtMulti2Model : MultiModelBase {
  using MultiModelBase::MultiModelBase;
  // State of the input dc blocker.
  int32_t inputDc = 0;
  // The wah starts with zeroed state; its cell names are passed in the order WahModel takes them.
  WahModel wah{0, 0, 0, 0, 0, 0, 0, 0, "gainChain_1", "gain_3", "gain_4", "mix_2", ".gain2", ".gain"};
  ShelfModel shelf;
  MiddleBandModel band{"svf2_2", "mix_4"};
  // The 04 04 tail: modulation by lfo_2, no tap scalings, damping on iir1_4's b0 and a1, and no
  // gain after the damping.
  CleanTailModel tail{{"lfo_2"}, 0, 0, 0, 0,
                      {"gain_8", "mix_5", "dcBlocker_2", "delayWrite_1", "", "", "mix_6", "mix_7", "mix_8", "dcBlocker_3",
                       "delayTap_1", "delayWrite_2", "iir1_4", ".b0", ".a1", ""}};

  StereoWord frame(const Cells& k, int32_t inLeft, int32_t inRight) {
    const int32_t m = mono(k, inRight);
    // The mono input is scaled by gain_1 and then dc-blocked before it reaches the wah.
    const int32_t y = dcModel(k, "dcBlocker_1", "dcBlocker_1.kLow", sat(fl(m, k("gain_1.gain"), 7)), inputDc);
    // gain_5 scales the wah output before the dry/wet mix.
    const int32_t filtered = sat(fl(wah.run(k, y), k("gain_5.gain"), 5));
    // mix_3 weighs the filtered signal (gain2) against the dry mono m (gain).
    const int32_t s = sat(fl(filtered, k("mix_3.gain2"), 5) + fl(m, k("mix_3.gain"), 5));
    const int32_t x1 = shelf.w1;
    const int32_t s2 = shelf.run(k, "shelfPair_1", s);
    // The middle band gets the shelf output and its value from before this frame; gain_6 scales
    // the result.
    const int32_t v = sat(fl(band.run(k, s2, x1), k("gain_6.gain"), 7));
    // The tail's left dry signal is v and its right dry signal is v scaled by gain_7.
    const CleanTailModel::Out out = tail.run(*this, k, v, sat(fl(v, k("gain_7.gain"), 5)));
    return finish(k, out.left, out.right, inLeft);
  }
};

// Runs a program and its model side by side on noise (the left input in
// bursts) and asserts equal outputs; counts frames of a live, unsaturated
// left output.
template <typename Model>
void expectProgramFollowsModel(const InsertionType& type, InsertionCoefficients& c, const Cells& k, std::mt19937& rng) {
  // The model is built on the same type and coefficients as the program, so cells set through k
  // reach both.
  Model model(type, c);
  ProgramRun run(type);
  // Noise at about a quarter of full scale either way, so most frames stay under the 8000000 bound
  // counted below.
  std::uniform_int_distribution<int32_t> noise(-2000000, 2000000);
  const int moving = liveFramesBesideModel(
      run, c, 2500,
      [&](int i) {
        // The left input carries noise for 300 frames of every 500 and is 0 otherwise; masking
        // with ~63 clears the low six bits of both inputs.
        const int32_t left = (i % 500 < 300 ? noise(rng) : 0) & ~63;
        return std::pair{left, noise(rng) & ~63};
      },
      [&](int32_t left, int32_t right) { return model.frame(k, left, right); },
      [](StereoWord out, StereoWord previous) {
        // A frame counts when the left output changed from the previous frame and its magnitude
        // stays below 8000000.
        return out.left() != previous.left() && std::abs(out.left()) < 8000000;
      });
  // The run is 2500 frames long, so more than 2000 counted frames rules out a silent or clipped
  // comparison.
  EXPECT_GT(moving, 2000) << "the comparison ran on a live, unsaturated signal";
}

// Cells of a shelf, a middle band and the modulation that run every term.
void setClean(const Cells& k, std::mt19937& rng, const std::string& svf, const std::string& mix, bool flags, bool flanger) {
  // Draws random low bytes so the fractional parts of the lfo rates and tap gains are not 0.
  std::uniform_int_distribution<int> byte(-128, 127);
  setShelf(k, "shelfPair_1", rng, false);
  const struct {
    const char* field;
    int value;
  } kBand[] = {{".gain", -6}, {".gain2", 20}, {".gain3", -5}, {".gain4", -3}, {".k", 6}, {".k2", 7}};
  for (const auto& e : kBand) {
    k.set(svf + e.field, flags ? e.value / 4 : e.value);
    // Each band cell's scaler flag follows the case, so the model runs both scalings.
    k.c.scalerFlags[size_t(k.index(svf + e.field))] = flags;
  }
  // The mix's gain2 is also quartered under the flags: 12 becomes 3.
  k.set(mix + ".gain2", flags ? 3 : 12);
  k.c.scalerFlags[size_t(k.index(mix + ".gain2"))] = flags;
  for (const char* f : {"lfo_1", "lfo_2"}) {
    // Only the lfos that the type has are set, judged by whether the type has a gain8 cell for
    // that lfo.
    if (cellIndex(k.type, std::string(f) + ".gain8") < 0) continue;
    const std::string l(f);
    // The chorus rows weight gain2, gain5 and gain7 and the flanger rows gain3 and gain8, each at
    // 32 or 0.
    k.set(l + ".gain2", flanger ? 0 : 32);
    k.set(l + ".gain3", flanger ? 32 : 0);
    k.set(l + ".gain5", flanger ? 0 : 32);
    k.set(l + ".gain7", flanger ? 0 : 32);
    k.set(l + ".gain8", flanger ? 32 : 0);
    k.set(l + ".rate", 90);
    k.set(l + ".rateLow", byte(rng));
  }
  for (const char* t : {"interpTap_1", "interpTap_2"}) {
    // Both interpolating taps get a high of 2 with a random low byte.
    k.set(std::string(t) + ".gain", 2);
    k.set(std::string(t) + ".gainLow", byte(rng));
  }
  k.set("mix_9.gain2", 60);
  k.set("mix_10.gain2", 50);
}


TEST(InsertionGtrMulti3, ProgramFollowsTheRules) {
  const InsertionType& type = typeOf(0x04, 0x02);
  const struct {
    const char* name;
    bool bandPass, flanger;
    int drive, pedal;
  } kCases[] = {
      {"low-pass wah, chorus, light drive", false, false, 20, 10},
      {"band-pass wah, flanger with feedback, hard drive", true, true, 127, 50},
      {"band-pass wah, chorus, no drive, pedal down", true, false, 0, -40},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    // Each row gets its own noise, seeded from its drive: 25, 132 and 5.
    std::mt19937 rng(uint32_t(row.drive + 5));
    std::uniform_int_distribution<int> byte(-128, 127), small(-20, 20);
    // Sets a high cell and gives its Low companion a random byte.
    auto pair = [&](const std::string& name, int high) {
      k.set(name, high);
      k.set(name + "Low", byte(rng));
    };
    // The wah: pedal, peak and mode.
    k.set("control_1.value2", row.pedal);
    // The second pedal cell gets half the pedal, so row 2's 50 adds 25 and row 3's -40 adds -20.
    k.set("control_1.value3", row.pedal / 2);
    // A positive loop control: the filter's damping keeps its sign.
    k.set("control_1.gain8", -40);
    k.set("control_1.offset7", -20);
    k.set("control_1.offset7Low", 11);
    // The band-pass rows put -128 in gain3 with a zero low byte; the low-pass rows use -40 with a
    // low byte of 77.
    k.set("svf2_1.gain3", row.bandPass ? -128 : -40);
    k.set("svf2_1.gain3Low", row.bandPass ? 0 : 77);
    k.set("control_1.gain9", row.bandPass ? 20 : 32);
    k.set("control_1.gain9Low", row.bandPass ? 99 : 0);
    // The mode picks which integrator reaches the wah output: mix_2.gain carries s2 and
    // mix_2.gain2 carries s1.
    k.set("mix_2.gain", row.bandPass ? 0 : 127);
    k.set("mix_2.gain2", row.bandPass ? 32 : 0);
    k.set("mix_3.gain", 4);
    k.set("mix_3.gain2", 30);
    // Distortion, equaliser and amplifier.
    k.set("gainChain_2.gain", row.drive);
    k.set("gain_2.gain", 90);
    // Fills the drive path's filters from rng after gainChain_2.gain is set to the row's drive.
    setDrivePath(k, rng, "gainChain_2", {"iir1_1", "iir1_2", "iir1_3", "iir1_4"}, "biquad_1");
    pair("iir1_5.b0", 26);
    pair("iir1_5.b1", small(rng));
    pair("iir1_5.a1", 20);
    pair("fir_1.gain2", 28);
    pair("fir_1.gain", small(rng));
    pair("fir_1.gain3", 15);
    k.set("gain_3.gain", 127);
    pair("iir1_6.b02", 90);
    k.set("iir1_6.b0", 5);
    pair("iir1_6.b1", small(rng));
    pair("iir1_6.a1", 40);
    k.set("svf2_2.gain4", 100);
    pair("svf2_2.k", 12);
    pair("svf2_2.k2", 12);
    for (const char* f : {"b0", "b1", "b2", "a1", "a2"}) pair(std::string("biquad_2.") + f, small(rng));
    // Set after the random loop, so these two coefficients keep fixed values.
    pair("biquad_2.b0", 20);
    pair("biquad_2.a2", -30);
    k.set("biquad_2.sideGain", 17);
    k.set("svf2_3.gain", 24);
    k.set("svf2_3.gain4", 90);
    pair("svf2_3.k", 9);
    pair("svf2_3.k2", 9);
    pair("fir_2.gain", 25);
    pair("fir_2.gain3", -20);
    k.set("fir_2.gain2", 7);
    k.set("mix_4.gain", 6);
    k.set("mix_4.gain2", 30);
    k.set("mix_5.gain", 10);
    k.set("mix_5.gain2", 28);
    // Modulation and the repeat, a short one so it sounds inside the run.
    for (const auto& [cell, value] : std::initializer_list<std::pair<const char*, int>>{
             {"lfo_1.gain2", row.flanger ? 0 : 32}, {"lfo_1.gain3", row.flanger ? 32 : 0}, {"lfo_1.gain5", row.flanger ? 0 : 32},
             {"lfo_1.gain7", row.flanger ? 0 : 32}, {"lfo_1.gain8", row.flanger ? 32 : 0}, {"lfo_1.rate", 90},
             {"gain_5.gain", row.flanger ? 32 : 0}, {"mix_6.gain2", row.flanger ? 90 : 0}, {"mix_7.gain2", 80},
             {"mix_8.gain2", 70}, {"mix_9.gain2", 60}, {"mix_10.gain2", 50}})
      k.set(cell, value);
    pair("interpTap_1.gain", 2);
    pair("interpTap_2.gain", 2);
    // The tap gets a short fixed position so the repeat sounds within the 2500-frame run.
    c.positions[size_t(positionIndex(type, "delayTap_1.tapPosition"))] = 16384 + 700;
    expectProgramFollowsModel<GtrMulti3Model>(type, c, k, rng);
  }
}

TEST(InsertionCleanGtMulti1, ProgramFollowsTheRules) {
  const InsertionType& type = typeOf(0x04, 0x03);
  const struct {
    const char* name;
    bool compressor, flags, flanger;
  } kCases[] = {
      {"compressor, middle band at /128, chorus", true, false, false},
      {"no compressor, middle band at /32, flanger with feedback", false, true, true},
      {"compressor, middle band at /32, flanger", true, true, true},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    // The seed depends on the three flags, so each row draws different noise: the first row gives
    // 2 + 17 = 19.
    std::mt19937 rng(row.compressor * 2u + row.flags * 4u + row.flanger + 17u);
    std::uniform_int_distribution<int> byte(-128, 127);
    k.set("envelope_1.gain3", 40);
    k.set("envelope_1.gain3Low", byte(rng));
    k.set("envelope_1.offset3", 3);
    k.set("envelope_1.offset3Low", byte(rng));
    k.set("gain_2.gain", 50);
    k.set("gain_2.gainLow", byte(rng));
    k.set("gainChain_1.gain2", 110);
    // The compressor rows pass the signal through mix_2.gain2 and the others through mix_2.gain.
    k.set("mix_2.gain", row.compressor ? 0 : 32);
    k.set("mix_2.gain2", row.compressor ? 32 : 0);
    // Fills the shelf, the middle band on svf2_1 and mix_3, and the lfo for the row.
    setClean(k, rng, "svf2_1", "mix_3", row.flags, row.flanger);
    k.set("gain_3.gain", 127);
    // Feedback from tap 1 and into the line only in the flanger rows, as in 04 02.
    k.set("gain_5.gain", row.flanger ? 32 : 0);
    k.set("mix_4.gain2", row.flanger ? 90 : 0);
    k.set("gain_6.gain", 32);
    k.set("gain_7.gain", 30);
    k.set("mix_5.gain2", 80);
    k.set("mix_6.gain2", 70);
    k.set("mix_7.gain", 50);
    k.set("mix_8.gain", 100);
    k.set("mix_8.gainLow", byte(rng));
    k.set("mix_8.gain2", 20);
    k.set("mix_8.gain2Low", byte(rng));
    k.set("gain_8.gain", 31);
    // A short fixed tap position for the repeat, as in the 04 02 test.
    c.positions[size_t(positionIndex(type, "delayTap_2.tapPosition"))] = 16384 + 700;
    expectProgramFollowsModel<CleanGtMulti1Model>(type, c, k, rng);
  }
}

TEST(InsertionCleanGtMulti2, ProgramFollowsTheRules) {
  const InsertionType& type = typeOf(0x04, 0x04);
  const struct {
    const char* name;
    bool bandPass, flags, flanger;
    int detector;  // gainChain_1.gain2: fixed 0, made live here to run the envelope path
  } kCases[] = {
      {"low-pass wah, middle band at /128, chorus", false, false, false, 0},
      {"band-pass wah, middle band at /32, flanger, live detector", true, true, true, 60},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    // The first row seeds 29 and the second 2 + 1 + 29 = 32.
    std::mt19937 rng(row.bandPass * 2u + row.flags + 29u);
    std::uniform_int_distribution<int> byte(-128, 127);
    // A detector value of 0 leaves the envelope path idle; 60 runs it.
    k.set("gainChain_1.gain2", row.detector);
    k.set("piecewise_2.offset", 20);
    k.set("piecewise_2.offset2", 15);
    k.set("lfo_1.rate", 60);
    k.set("lfo_1.gain2", 60);
    k.set("lfo_1.gain2Low", byte(rng));
    // A positive loop control: the filter's damping keeps its sign.
    k.set("offset_2.gain", -40);
    k.set("offset_2.offset", -20);
    k.set("offset_2.offsetLow", 11);
    // The same mode cells as the 04 02 wah, here carried by offset_2 and gain_4.
    k.set("svf2_1.gain3", row.bandPass ? -128 : -40);
    k.set("svf2_1.gain3Low", row.bandPass ? 0 : 77);
    k.set("gain_4.gain", row.bandPass ? 20 : 32);
    k.set("gain_4.gainLow", row.bandPass ? 99 : 0);
    // The weights are the other way round from 04 02, with mix_2.gain on in the band-pass row.
    k.set("mix_2.gain", row.bandPass ? 32 : 0);
    k.set("mix_2.gain2", row.bandPass ? 0 : 127);
    k.set("mix_3.gain", 4);
    k.set("mix_3.gain2", 30);
    setClean(k, rng, "svf2_2", "mix_4", row.flags, row.flanger);
    k.set("gain_6.gain", 127);
    k.set("gain_8.gain", row.flanger ? 32 : 0);
    k.set("mix_5.gain2", row.flanger ? 90 : 0);
    k.set("mix_6.gain2", 80);
    k.set("mix_7.gain2", 70);
    k.set("mix_8.gain", 50);
    // The damping pole of the 04 04 tail, with random low bytes.
    k.set("iir1_4.b0", 100);
    k.set("iir1_4.b0Low", byte(rng));
    k.set("iir1_4.a1", 20);
    k.set("iir1_4.a1Low", byte(rng));
    c.positions[size_t(positionIndex(type, "delayTap_1.tapPosition"))] = 16384 + 700;
    expectProgramFollowsModel<CleanGtMulti2Model>(type, c, k, rng);
  }
}

int64_t tapPositionOf(LoadedType& t, std::string_view name) {
  // Only the low 16 bits of the stored position are compared.
  return t.coefficients().positions[size_t(positionIndex(t.type, name))] & 0xFFFF;
}
// The middle band's cells and flags against table 224 at the row of the
// frequency, the column and the gain step. Cells the walk writes start at
// 0 with the flag clear, so a zero entry leaves its flag as it was.
void expectMiddleBand(LoadedType& t, const std::string& svf, const std::string& mix, int frequency, int column, int gain) {
  // The start of each frequency row in table 224; within a row each gain step spans 25 entries and
  // each column 5. Frequency 72, column 0 and gain 64 give kBases[9] = 5668 + 12 * 25 = 5968.
  static const int kBases[] = {34, 660, 1286, 1912, 2538, 3164, 3790, 4416, 5042, 5668, 6294, 6920, 7546, 8172, 8798, 9424};
  // Values 0 to 7 share a row, and gains below 52 or above 76 clamp to steps 0 and 24.
  const int i = kBases[frequency >> 3] + std::clamp(gain - 52, 0, 24) * 25 + column * 5;
  // The fifth entry of the group holds the scaler flags; the loop below reads bit 7 for gain2 and
  // gain, bit 6 for gain3 and gain4, bit 5 for k and bit 4 for the mix.
  const int64_t flags = insertionTableValue(224, i + 4);
  auto flag = [&](const std::string& cell) { return t.coefficients().scalerFlags[size_t(cellIndex(t.type, cell))] != 0; };
  const struct {
    std::string cell;
    int offset, bit;
  } kCells[] = {{svf + ".gain2", 0, 7}, {svf + ".gain", 0, 7}, {svf + ".gain3", 1, 6},
                {svf + ".gain4", 1, 6}, {svf + ".k", 2, 5},    {mix + ".gain2", 3, 4}};
  for (const auto& e : kCells) {
    const int64_t v = insertionTableValue(224, i + e.offset);
    EXPECT_EQ(t.cell(e.cell), low8(v)) << e.cell;
    // A zero entry leaves the flag as it was, so only non-zero entries are checked.
    if (low8(v) != 0) {
      EXPECT_EQ(flag(e.cell), ((flags >> e.bit) & 1) != 0) << e.cell;
    }
  }
  // k2 comes from a separate pair at the table's start, two entries per row, with its flag in bit
  // 7 of the second entry.
  const int64_t k2 = insertionTableValue(224, 2 * (frequency >> 3));
  EXPECT_EQ(t.cell(svf + ".k2"), low8(k2));
  if (low8(k2) != 0) {
    EXPECT_EQ(flag(svf + ".k2"), ((insertionTableValue(224, 2 * (frequency >> 3) + 1) >> 7) & 1) != 0);
  }
}

TEST(InsertionGtrMulti3, ProceduresWriteThePlantedTables) {
  LoadedType t(0x04, 0x02);
  expectPlanted(t,
                {{"mix_2.gain2", 9, 1},        {"mix_2.gain", 8, 1},         {"control_1.gain8", 10, 1},
                 {"control_1.value2", 217, 60}, {"control_1.value3", 217, 60}, {"mix_3.gain2", 106, 1},
                 {"mix_3.gain", 105, 1},        {"gainChain_2.gain6", 65, 1},  {"iir1_2.a1", 69, 1},
                 {"iir1_4.b1", 77, 1},          {"biquad_1.a2", 60, 1},        {"gainChain_2.gain", 58, 80},
                 {"gain_2.gain", 57, 80},       {"svf2_2.gain4", 175, 2},      {"svf2_3.gain", 177, 2},
                 {"mix_4.gain2", 106, 1},       {"mix_5.gain", 105, 1},        {"gain_3.gain", -1, 127},
                 {"gain_5.gain", 106, 0},       {"lfo_1.gain7", 105, 0},       {"mix_6.gain2", -1, 0},
                 {"mix_7.gain2", 217, 50},      {"inert.cell1", 184, 64},      {"mix_10.gain2", 217, 30},
                 {"wrapper.levelLeft", 217, 88}},
                {{"control_1.offset7", 11, 1, 0}, {"svf2_1.gain3", -1, 0x8000, 0}, {"control_1.gain9", 7, 10, 0},
                 {"iir1_6.b02", 173, 2, 0},      {"fir_2.gain3", 170, 2, 0},      {"iir1_5.a1", 194, 64, 0},
                 {"fir_1.gain2", 200, 64, 0},    {"fir_1.gain3", 196, 64, 0},     {"lfo_1.rate", 78, 8, 0},
                 {"interpTap_2.gain", 180, 0, 4}});
  // The default tap position is table 64's entry 32 plus 16384, kept to 16 bits.
  EXPECT_EQ(tapPositionOf(t, "delayTap_1.tapPosition"), (insertionTableValue(64, 32) + 16384) & 0xFFFF);
  // The low-pass mode puts the peak in the filter's loop gain instead.
  ASSERT_TRUE(t.set(1, 0));
  expectPlanted(t, {{"mix_2.gain2", 9, 0}, {"mix_2.gain", 8, 0}},
                {{"control_1.gain9", -1, 0x2000, 0}, {"svf2_1.gain3", 15, 10, 0}});
  // The feedback procedure takes the flanger's feedback only in mode 1.
  ASSERT_TRUE(t.set(15, 20));
  EXPECT_EQ(t.cell("mix_6.gain2"), 0);
  // Once parameter 12 switches the mode to 1, the stored feedback value of 20 is read from table
  // 214.
  ASSERT_TRUE(t.set(12, 1));
  EXPECT_EQ(t.cell("mix_6.gain2"), low8(insertionTableValue(214, 20)));
}

// The pedal only moves the control cells; the filter frequency follows them
// through the one-pole smoother (1/256 of the distance a frame), never at
// once.
TEST(InsertionGtrMulti3, PedalMovesTheFilterThroughTheSmootherOnly) {
  LoadedType t(0x04, 0x02);
  const Cells k{t.type, t.coefficients()};
  // The program's first state word, the word the smoother predictions are compared with.
  auto word = [&] { return gs88::InsertionEffectProbe::program(t.effect)->stateWords()[0]; };
  // 6000 frames let the smoother settle at the default pedal.
  for (int i = 0; i < 6000; ++i) t.driver.frame();
  const int32_t before = word();
  // The smoother's floors leave its fixed point a few hundred units short.
  ASSERT_NEAR(before, GtrMulti3Model::pedalTarget(k), 1024) << "settled at the default pedal";
  ASSERT_TRUE(t.set(2, 127));
  const int32_t target = GtrMulti3Model::pedalTarget(k);
  // The jump must be over 1000000, so the half-way and 1% checks below are far from rounding.
  ASSERT_GT(std::abs(target - before), 1000000) << "the new pedal position moves the target far";
  // Right after the parameter lands the value is still less than half way, so the cells did not
  // set the frequency at once.
  EXPECT_GT(std::abs(target - word()), std::abs(target - before) / 2) << "the cells landed before the value got half way";
  for (int i = 0; i < 3000; ++i) {
    const int32_t f = word();
    t.driver.frame();
    // Every frame must equal the model's smoother step from the previous word with the new target.
    ASSERT_EQ(word(), GtrMulti3Model::smoothed(k, f, target)) << "frame " << i;
  }
  // After 3000 frames the value is within 1% of the jump.
  EXPECT_LT(std::abs(target - word()), std::abs(target - before) / 100);
}

// The repeat's feedback cell is read by nothing: whatever parameter 18
// says, the output is the same frame for frame.
TEST(InsertionGtrMulti3, RepeatFeedbackChangesNothingAudible) {
  for (const int feedback : {0, 127}) {
    SCOPED_TRACE(feedback);
    // Two fresh instances that differ only in parameter 18.
    LoadedType reference(0x04, 0x02), changed(0x04, 0x02);
    ASSERT_TRUE(changed.effect.setParameter(18, uint8_t(feedback)));
    std::mt19937 rng(3);
    std::uniform_int_distribution<int32_t> noise(-2000000, 2000000);
    int differentFromDry = 0;
    for (int i = 0; i < 40000; ++i) {
      // Noise for the first 2000 frames and silence after, so the later output comes from the
      // delays.
      const StereoWord in = i < 2000 ? StereoWord::pack(noise(rng) & ~63, noise(rng) & ~63) : StereoWord{};
      const StereoWord out = reference.driver.frame(in);
      ASSERT_EQ(out, changed.driver.frame(in)) << "frame " << i;
      // Counts non-zero left outputs from frame 3001 on, a thousand frames after the input
      // stopped.
      differentFromDry += i > 3000 && out.left() != 0;
    }
    EXPECT_GT(differentFromDry, 0) << "the repeat sounded";
    // The parameter did change the cell, so equal outputs show that the cell has no effect.
    EXPECT_NE(changed.cell("inert.cell1"), reference.cell("inert.cell1"));
  }
}


// The distortion type walks the wah and distortion switches to 0 before it
// rewrites the filters; through its three waits of two control ticks only
// the modulation and repeat tails sound, then the two switch procedures
// bring the mixes back.
TEST(InsertionGtrMulti3, DistortionTypeMutesTheWahAndDistortionSwitches) {
  LoadedType t(0x04, 0x02);
  // Parameter 5 set to 0 starts the distortion-type procedure.
  ASSERT_TRUE(t.effect.setParameter(5, 0));
  const char* kSwitches[] = {"mix_3.gain", "mix_3.gain2", "mix_5.gain", "mix_5.gain2"};
  auto allMuted = [&] {
    return std::all_of(std::begin(kSwitches), std::end(kSwitches), [&](const char* n) { return t.cell(n) == 0; });
  };
  int mutedFrames = 0, mutedAtFilterChange = -1;
  const int8_t emphasisBefore = int8_t(t.cell("iir1_1.b0"));
  // Runs for 40 control ticks.
  for (int i = 0; i < 40 * sc88pro_insertion::kFramesPerTick; ++i) {
    t.driver.frame();
    mutedFrames += allMuted();
    // Records once, on the first frame when iir1_1.b0 differs, whether all four switches were 0 at
    // that frame.
    if (mutedAtFilterChange < 0 && t.cell("iir1_1.b0") != emphasisBefore) mutedAtFilterChange = allMuted();
  }
  EXPECT_EQ(mutedAtFilterChange, 1);
  // The muted stretch lasts between 5 and 8 ticks, around the three waits of two ticks each.
  EXPECT_GE(mutedFrames, 5 * sc88pro_insertion::kFramesPerTick);
  EXPECT_LE(mutedFrames, 8 * sc88pro_insertion::kFramesPerTick);
  // After settling, the switches hold their table entries again and the filter holds its new
  // entry.
  ASSERT_TRUE(t.driver.settle());
  expectPlanted(t, {{"mix_3.gain2", 106, 1}, {"mix_3.gain", 105, 1}, {"mix_5.gain2", 106, 1}, {"mix_5.gain", 105, 1},
                    {"iir1_1.b0", 67, 0}, {"gain_2.gain", 171, 80}},
                {});
}

TEST(InsertionCleanGtMulti1, ProceduresWriteThePlantedTables) {
  LoadedType t(0x04, 0x03);
  expectPlanted(t,
                {{"gainChain_1.gain2", 217, 75}, {"mix_2.gain2", 106, 1},      {"mix_2.gain", 105, 1},
                 {"gain_3.gain", -1, 127},       {"gain_5.gain", 106, 0},      {"lfo_1.gain3", 106, 0},
                 {"lfo_1.gain7", 105, 0},        {"gain_6.gain", -1, 32},      {"gain_7.gain", -1, 32},
                 {"mix_4.gain2", -1, 0},         {"mix_5.gain2", 217, 100},    {"mix_6.gain2", 217, 100},
                 {"mix_7.gain", 184, 40},        {"gain_8.gain", -1, 32},      {"mix_9.gain2", 217, 30},
                 {"wrapper.levelRight", 217, 95}},
                {{"envelope_1.offset3", 54, 50, 0}, {"envelope_1.gain3", 53, 127, 0}, {"gain_2.gain", 53, 127, 0},
                 {"shelfPair_1.b1", 202, 76, 0},    {"shelfPair_1.a12", 196, 52, 0},  {"lfo_1.rate", 78, 8, 0},
                 {"interpTap_1.gain", 180, 40, 4},  {"mix_8.gain", 192, 127, 0},      {"mix_8.gain2", 191, 127, 0}});
  // The default tap position is table 64's entry 24 plus 16384.
  EXPECT_EQ(tapPositionOf(t, "delayTap_2.tapPosition"), (insertionTableValue(64, 24) + 16384) & 0xFFFF);
  // Defaults: frequency 0, column 2, gain 69.
  expectMiddleBand(t, "svf2_1", "mix_3", 0, 2, 69);
}

// The middle band's frequency is the row of value >> 3 (values 0-7 share
// one), its gain the step clamp(value - 52, 0, 24).
TEST(InsertionCleanGtMulti1, MiddleBandReadsItsRowColumnAndGainStep) {
  LoadedType t(0x04, 0x03);
  const struct {
    int frequency, column, gain;
  } kCases[] = {{7, 2, 69}, {3, 0, 40}, {8, 4, 76}, {127, 1, 100}, {64, 3, 60}};
  for (const auto& row : kCases) {
    SCOPED_TRACE(testing::Message() << row.frequency << " " << row.column << " " << row.gain);
    ASSERT_TRUE(t.set(6, row.frequency));
    ASSERT_TRUE(t.set(7, row.column));
    ASSERT_TRUE(t.set(8, row.gain));
    expectMiddleBand(t, "svf2_1", "mix_3", row.frequency, row.column, row.gain);
  }
}

// The feedback procedure picks by modulation mode: with the chorus its
// listed procedure is empty and the feedback mix stays where the mode and
// depth procedures walked it, 0.
TEST(InsertionCleanGtMulti1, FeedbackActsOnlyWithTheFlanger) {
  LoadedType t(0x04, 0x03);
  for (const int value : {0, 64, 127}) {
    // The modulation mode is still 0 here, so no feedback value moves mix_4.gain2.
    ASSERT_TRUE(t.set(13, value));
    EXPECT_EQ(t.cell("mix_4.gain2"), 0) << value;
  }
  // With the mode at 1 the last feedback value set, 127, is read from table 214.
  ASSERT_TRUE(t.set(10, 1));
  EXPECT_EQ(t.cell("mix_4.gain2"), low8(insertionTableValue(214, 127)));
  ASSERT_TRUE(t.set(13, 30));
  EXPECT_EQ(t.cell("mix_4.gain2"), low8(insertionTableValue(214, 30)));
  // Mode 1 also sets gain_5.gain from table 106 at 1.
  EXPECT_EQ(t.cell("gain_5.gain"), low8(insertionTableValue(106, 1)));
  // Back in mode 0 the feedback mix returns to 0.
  ASSERT_TRUE(t.set(10, 0));
  EXPECT_EQ(t.cell("mix_4.gain2"), 0);
}

// A chain that passes the signal: compressor off, flat equaliser, dry
// modulation, no delay.
void setPlainClean1(const Cells& k) {
  // Sends the uncompressed path through mix_2; the shelf and gain_3 are set to pass the signal.
  k.set("mix_2.gain", 32);
  k.set("shelfPair_1.b0", 32);
  k.set("shelfPair_1.b02", 32);
  k.set("gain_3.gain", 127);
  for (const char* n : {"wrapper.levelLeft", "wrapper.levelRight"}) k.set(n, 127);
}

// Both inputs are averaged: an impulse on one channel reaches both outputs
// (the right one a frame later) at the level half of it would give on both,
// and the left input counts a frame later than the right.
TEST(InsertionCleanGtMulti1, OneInputChannelReachesBothOutputsAtHalfLevel) {
  const InsertionType& type = typeOf(0x04, 0x03);
  InsertionCoefficients c = sc88pro_insertion::openedCells(type);
  const Cells k{type, c};
  setPlainClean1(k);
  // A fresh program for each run, with the left impulse at frame 0 and the right one at
  // rightFrame, where -1 never fires.
  auto run = [&](int32_t left, int32_t right, int rightFrame) {
    ProgramRun program(std::in_place_type<gs88::insertion_types::type_0403_CleanGtMulti1::Program>);
    std::vector<StereoWord> out;
    for (int i = 0; i < 40; ++i)
      out.push_back(program.frame(c, StereoWord::pack(i == 0 ? left : 0, i == rightFrame ? right : 0)));
    return out;
  };
  const int32_t x = 4000000;
  // A right impulse at frame 1 must give the same output as a left impulse at frame 0, because the
  // left input counts a frame later.
  const auto leftOnly = run(x, 0, -1), rightOnly = run(0, x, 1), both = run(x, x, 1);
  EXPECT_EQ(leftOnly, rightOnly);
  // The output for silent input, subtracted before any level is compared.
  const int32_t rest = wrapperOut(k, "Left", 0);
  ASSERT_NE(leftOnly[1].left(), rest);
  for (int i = 1; i < 39; ++i) {
    // On a single input the right output repeats the left output one frame later.
    EXPECT_EQ(leftOnly[size_t(i + 1)].right(), leftOnly[size_t(i)].left()) << "frame " << i;
    // Each stage floors its product: the doubled input may gain a few units.
    EXPECT_NEAR(both[size_t(i)].left() - rest, 2 * (leftOnly[size_t(i)].left() - rest), 32) << "frame " << i;
  }
  // Half of x is 2000000; times 0.98 and two factors of 127/128 that gives about 1899000, with a
  // tolerance of 40000.
  EXPECT_NEAR(double(leftOnly[1].left() - rest), x / 2 * 0.98 * 127 / 128 * 127 / 128, x / 100);
}

// The detector acts on the undelayed signal: at an onset the gain falls in
// that very frame, while the onset itself reaches the output through the
// look-ahead line 32 frames later.
TEST(InsertionCleanGtMulti1, OnsetReachesTheOutput32FramesAfterTheDetector) {
  const InsertionType& type = typeOf(0x04, 0x03);
  InsertionCoefficients c = sc88pro_insertion::openedCells(type);
  const Cells k{type, c};
  setPlainClean1(k);
  // Routes the signal through the compressor and sets its cells so the detector reacts strongly.
  k.set("mix_2.gain", 0);
  k.set("mix_2.gain2", 32);
  k.set("envelope_1.gain3", 60);
  k.set("envelope_1.offset3", 127);
  k.set("gain_2.gain", 32);
  k.set("gainChain_1.gain2", 127);
  ProgramRun run(std::in_place_type<gs88::insertion_types::type_0403_CleanGtMulti1::Program>);
  // The index of the compressor's gain among the program's state words.
  constexpr size_t kGain = size_t(gs88::insertion_types::type_0403_CleanGtMulti1::Program::compressor) +
                           gs88::insertion::GuitarCompressor::gain;
  // 3000 silent frames let the gain recover before the onset.
  for (int i = 0; i < 3000; ++i) run.frame(c);
  const int32_t risen = run.program->stateWords()[kGain];
  ASSERT_GT(risen, 4000000) << "the gain recovered through the silence";
  const int32_t rest = wrapperOut(k, "Left", 0);
  int firstSound = -1;
  for (int i = 0; i < 60; ++i) {
    // A step of 6000000 on the right input from the first of the 60 frames.
    const StereoWord out = run.frame(c, StereoWord::pack(0, 6000000));
    if (i == 0) {
      EXPECT_LT(run.program->stateWords()[kGain], risen) << "the detector heard the onset at once";
    }
    // The first frame whose left output differs from the silent output.
    if (firstSound < 0 && out.left() != rest) firstSound = i;
  }
  // The onset appears exactly 32 frames after the detector reacted.
  EXPECT_EQ(firstSound, 32);
}

// While resting the compressor's gain climbs by the recovery step every
// frame (the envelope's offset is negative, so the recovery branch runs)
// and the smoothed gain follows.
TEST(InsertionCleanGtMulti1, GainRisesWhileResting) {
  const InsertionType& type = typeOf(0x04, 0x03);
  const struct {
    int offset3, offset3Low;
  } kCases[] = {{0, 8}, {3, 200}, {-2, 0}};
  for (const auto& row : kCases) {
    SCOPED_TRACE(testing::Message() << row.offset3 << " " << row.offset3Low);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    k.set("envelope_1.offset3", row.offset3);
    k.set("envelope_1.offset3Low", row.offset3Low);
    using Program = gs88::insertion_types::type_0403_CleanGtMulti1::Program;
    ProgramRun run(std::in_place_type<Program>);
    // The indices of the compressor's gain and smoothed gain among the program's state words.
    constexpr size_t kGain = size_t(Program::compressor) + gs88::insertion::GuitarCompressor::gain,
                     kSmoothed = size_t(Program::compressor) + gs88::insertion::GuitarCompressor::smoothedGain;
    // The recovery step is offset3 at 32 a step plus the low byte shifted down by 3: {3, 200}
    // gives 96 + 25 = 121, {0, 8} gives 1 and {-2, 0} gives -64.
    const int64_t step = row.offset3 * 32 + (uint8_t(row.offset3Low) >> 3);
    int64_t gain = 0, smoothed = 0;
    for (int i = 0; i < 200; ++i) {
      // With zero coefficient changes and silence the program is at rest every frame, and its rest
      // output is fixed at 128 on both sides.
      ASSERT_TRUE(run.program->atRest(run.memory, {}));
      ASSERT_EQ(run.program->processFrameAtRest(c, run.memory), StereoWord::pack(128, 128));
      // The model: the step plus the rectified previous gain, saturated.
      gain = sat(step + rectModel(gain, -128));
      // The smoother weighs the new gain by 42 and the old smoothed gain by 86, both at shift 7;
      // the weights sum to 128.
      smoothed = sat(fl(gain, 42, 7) + fl(smoothed, 86, 7));
      ASSERT_EQ(run.program->stateWords()[kGain], gain) << "frame " << i;
      ASSERT_EQ(run.program->stateWords()[kSmoothed], smoothed) << "frame " << i;
    }
  }
}


TEST(InsertionCleanGtMulti2, ProceduresWriteThePlantedTables) {
  LoadedType t(0x04, 0x04);
  expectPlanted(t,
                {{"mix_2.gain", 9, 1},           {"mix_2.gain2", 8, 1},           {"offset_2.gain", 10, 1},
                 {"piecewise_2.offset", 217, 55}, {"piecewise_2.offset2", 217, 55}, {"mix_3.gain2", 106, 1},
                 {"mix_3.gain", 105, 1},         {"gain_6.gain", -1, 127},        {"gain_8.gain", 106, 0},
                 {"lfo_2.gain8", 106, 0},        {"lfo_2.gain5", 105, 0},         {"mix_5.gain2", -1, 0},
                 {"mix_6.gain2", 217, 100},      {"mix_7.gain2", 217, 100},       {"mix_8.gain", 184, 15},
                 {"mix_10.gain2", 217, 80},      {"wrapper.levelLeft", 217, 76}},
                {{"offset_2.offset", 11, 1, 0}, {"svf2_1.gain3", -1, 0x8000, 0}, {"gain_4.gain", 7, 40, 0},
                 {"lfo_1.rate", 78, 29, 0},     {"lfo_1.gain2", 180, 80, 0},     {"shelfPair_1.b0", 198, 76, 0},
                 {"shelfPair_1.b12", 204, 64, 0}, {"lfo_2.rate", 78, 8, 0},      {"interpTap_2.gain", 180, 20, 4}});
  // The default tap position is table 64's entry 6 plus 16384.
  EXPECT_EQ(tapPositionOf(t, "delayTap_1.tapPosition"), (insertionTableValue(64, 6) + 16384) & 0xFFFF);
  // The 04 04 defaults: frequency 72, column 0, gain 64.
  expectMiddleBand(t, "svf2_2", "mix_4", 72, 0, 64);
  // In this type parameter 8 sets the band's frequency and parameter 10 its gain, so the band
  // moves to frequency 5 and gain 30.
  ASSERT_TRUE(t.set(8, 5));
  ASSERT_TRUE(t.set(10, 30));
  expectMiddleBand(t, "svf2_2", "mix_4", 5, 0, 30);
  // The low-pass mode puts the resonance in the filter's loop gain.
  ASSERT_TRUE(t.set(1, 0));
  expectPlanted(t, {{"mix_2.gain", 9, 0}, {"mix_2.gain2", 8, 0}, {"mix_3.gain2", 106, 1}},
                {{"gain_4.gain", -1, 0x2000, 0}, {"svf2_1.gain3", 15, 40, 0}});
}

// The filter mode takes the wah out of the path (only the dry input at
// unity) before it touches the mode's cells.
TEST(InsertionCleanGtMulti2, FilterModeBypassesTheWahWhileItChanges) {
  LoadedType t(0x04, 0x04);
  // Parameter 1 at 0 starts the mode procedure.
  ASSERT_TRUE(t.effect.setParameter(1, 0));
  const int8_t before = int8_t(t.cell("mix_2.gain"));
  int changedFrames = 0;
  for (int i = 0; i < 4000; ++i) {
    t.driver.frame();
    if (t.cell("mix_2.gain") != before) {
      ++changedFrames;
      // At the first changed frame the mix must already pass only the dry input, at 32.
      if (changedFrames == 1) {
        EXPECT_EQ(t.cell("mix_3.gain2"), 0);
        EXPECT_EQ(t.cell("mix_3.gain"), 32);
      }
    }
  }
  EXPECT_GT(changedFrames, 0);
  // After settling, mix_3.gain2 holds its table entry again.
  ASSERT_TRUE(t.driver.settle());
  EXPECT_EQ(t.cell("mix_3.gain2"), low8(insertionTableValue(106, 1)));
}

// The detector is dead (gainChain_1.gain2 fixed at 0): whatever the input,
// the envelope only runs its small cycle 2, 1, 0 on the fixed cells. The
// sweep's lfo runs on at rest exactly as it does on signal.
TEST(InsertionCleanGtMulti2, SweepRunsOnAtRestAndTheDetectorHearsNothing) {
  using Program = gs88::insertion_types::type_0404_CleanGtMulti2::Program;
  const InsertionType& type = typeOf(0x04, 0x04);
  InsertionCoefficients c = sc88pro_insertion::openedCells(type);
  const Cells k{type, c};
  k.set("lfo_1.rate", 77);
  k.set("lfo_1.rateLow", 9);
  k.set("lfo_1.gain2", 90);
  k.set("piecewise_2.offset", 30);
  ProgramRun run(std::in_place_type<Program>);
  std::mt19937 rng(5);
  std::uniform_int_distribution<int32_t> noise(-8388608, 8388607);
  // The phase step per frame: 77 * 128 plus the low byte halved, 9856 + 4 = 9860.
  const int32_t increment = 77 * 128 + (9 >> 1);
  // The envelope word the detector-less program steps through, repeating every three frames.
  const int32_t cycle[] = {2, 1, 0};
  int64_t phase = 0;
  std::vector<int32_t> sweeps;
  for (int i = 0; i < 900; ++i) {
    // Frames 0 to 299 run on noise and frames 300 to 899 at rest.
    const bool resting = i >= 300;
    if (resting) {
      ASSERT_TRUE(run.program->atRest(run.memory, {})) << "frame " << i;
      run.frameAtRest(c);
    } else {
      run.frame(c, StereoWord::pack(noise(rng) & ~63, noise(rng) & ~63));
    }
    // After the noise, the resting state and the memory are cleared so that the rest path can be
    // taken.
    if (i == 299) {
      run.program->clearRestingState();
      run.memory.wipe();
    }
    // The expected phase advances by the same step whether the program has signal or is at rest.
    phase = wrapModel(phase + increment);
    const auto words = run.program->stateWords();
    ASSERT_EQ(words[Program::envelope], cycle[i % 3]) << "frame " << i;
    ASSERT_EQ(words[Program::wahPhase], phase) << "frame " << i;
    sweeps.push_back(words[Program::sweep]);
  }
  // Over the resting frames the sweep word must take more than one value.
  EXPECT_NE(*std::min_element(sweeps.begin() + 300, sweeps.end()), *std::max_element(sweeps.begin() + 300, sweeps.end()))
      << "the sweep moves at rest";
}

// The delay time walks both output levels to 0 before the tap moves, then
// back to the output level's table entry.
TEST(InsertionCleanGtMulti2, DelayTimeMutesTheOutputWhileTheTapMoves) {
  LoadedType t(0x04, 0x04);
  // Parameter 17 at 90 starts the delay-time procedure.
  ASSERT_TRUE(t.effect.setParameter(17, 90));
  const int64_t before = tapPositionOf(t, "delayTap_1.tapPosition");
  bool moved = false;
  // Stops at the first frame where the tap position changed; both levels and mix_8.gain must be 0
  // at that frame.
  for (int i = 0; i < 4000 && !moved; ++i) {
    t.driver.frame();
    if (tapPositionOf(t, "delayTap_1.tapPosition") != before) {
      moved = true;
      EXPECT_EQ(t.cell("wrapper.levelLeft"), 0);
      EXPECT_EQ(t.cell("wrapper.levelRight"), 0);
      EXPECT_EQ(t.cell("mix_8.gain"), 0);
    }
  }
  ASSERT_TRUE(moved);
  ASSERT_TRUE(t.driver.settle());
  // After settling, the tap is at table 64's entry 90 plus 16384, and the levels hold their table
  // entries.
  EXPECT_EQ(tapPositionOf(t, "delayTap_1.tapPosition"), (insertionTableValue(64, 90) + 16384) & 0xFFFF);
  EXPECT_EQ(t.cell("wrapper.levelLeft"), low8(insertionTableValue(217, 76)));
  EXPECT_EQ(t.cell("mix_8.gain"), low8(insertionTableValue(184, 15)));
}

TEST(InsertionGuitarMulti3AndCleanTypes, SurviveNoiseAndFullScale) {
  // The three types, 04 02 to 04 04.
  for (const uint8_t lsb : {0x02, 0x03, 0x04}) expectSurvivesNoiseAndFullScale(0x04, lsb);
}

}  // namespace
