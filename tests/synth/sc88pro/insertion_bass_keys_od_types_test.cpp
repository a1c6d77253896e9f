// The bass, Rhodes and keyboard multis and the overdrive pairs with a
// rotary or an auto-wah: their programs against reference models written
// from the block rules with cells set directly, known answers of single
// paths, and their procedures on the synthetic control ROM.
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
#include "synth/sc88pro/insertion/types/insertion_type_0405_Bass_Multi.h"
#include "synth/sc88pro/insertion/types/insertion_type_0406_Rhodes_Multi.h"
#include "synth/sc88pro/insertion/types/insertion_type_0500_KeyboardMulti.h"
#include "synth/sc88pro/insertion/types/insertion_type_1104_OD_Rotary.h"
#include "synth/sc88pro/insertion/types/insertion_type_1106_OD_AutoWah.h"
#include "tests/support/sc88pro_insertion.h"
#include "tests/support/sc88pro_insertion_models.h"
#include "tests/support/sc88pro_rom.h"

namespace {

using namespace sc88pro_insertion_models;

// x * cell at the scale its flag selects.
int64_t flagged(const Cells& k, const std::string& name, int64_t x) {
  // A set scaler flag selects shift 5, the "/32" scale named by the test cases, and a clear flag
  // selects shift 7, the "/128" scale. The setters that raise a flag also divide the value by 4,
  // so the products stay close: 20 at /128 and 20 / 4 = 5 at /32 both come to about 0.156.
  return fl(x, k(name), k.c.scalerFlags[size_t(k.index(name))] ? 5 : 7);
}

// Runs a program and its model side by side on noise; every output pair
// must agree, and the signal must have stayed live and unsaturated.
template <typename Model>
void expectProgramFollowsModel(const InsertionType& type, InsertionCoefficients& c, Model& model, std::mt19937& rng,
                               int frames = 2500) {
  // The Cells view wraps the same coefficient set that the program runs on. Anything the caller
  // set through k beforehand is therefore what both the program and the model read on every frame.
  const Cells k{type, c};
  ProgramRun run(type);
  std::uniform_int_distribution<int32_t> noise(-2000000, 2000000);
  // The program and the model run on the same inputs frame by frame. The third lambda judges each
  // output against the previous one, and the returned count is what the final expectation weighs
  // against the frame total.
  const int moving = liveFramesBesideModel(
      run, c, frames,
      [&](int i) {
        // The left input carries noise for 300 of every 500 frames and is silent for the other
        // 200, so level-following stages see both rises and falls. The right input carries noise
        // throughout, and both channels have their low six bits cleared.
        const int32_t left = (i % 500 < 300 ? noise(rng) : 0) & ~63;
        return std::pair{left, noise(rng) & ~63};
      },
      [&](int32_t left, int32_t right) { return model.frame(k, left, right); },
      [](StereoWord out, StereoWord previous) {
        // A frame counts only when both channels moved since the previous frame and each stays
        // under 8000000 in magnitude. That is below the 8388607 ceiling the models clamp to, so a
        // saturated or stuck output cannot pass as agreement.
        return out.left() != previous.left() && out.right() != previous.right() && std::abs(out.left()) < 8000000 &&
               std::abs(out.right()) < 8000000;
      });
  // With the default 2500 frames, more than 2000 frames must qualify.
  EXPECT_GT(moving, frames * 4 / 5) << "the comparison ran on a live, unsaturated signal";
}

// ---------------------------------------------------------------------------
// 04 05 "Bass Multi"

// 04 05 from the rules: the guitar compressor, the bass drive with its
// speaker filter, the three-band equaliser and the chorus/flanger.
struct BassMultiModel : MultiModelBase {
  using MultiModelBase::MultiModelBase;
  // The compressor, the equaliser's shelf and the modulation waves keep their own state inside
  // these helper models. The loose words below hold the one-frame memories of the remaining
  // filters.
  CompressorModel compressor;
  ShelfModel shelf;
  WavesModel waves;
  // Each word is a previous input or output of one stage, named by its use in frame(). All of them
  // start at 0, like the program's state after opening.
  int32_t s2 = 0, o1 = 0, e1 = 0, e2 = 0, j1 = 0, j2 = 0, q1 = 0, t1 = 0, u1 = 0, u2 = 0, p1 = 0, p2 = 0, r1 = 0, r2 = 0;
  int32_t g41 = 0, i7 = 0, lp = 0, bp = 0, l2 = 0, b2 = 0, v1 = 0, v2 = 0, d3prev = 0, s3 = 0, i8 = 0;
  int32_t tapPrevious = 0;

  // The compressor takes the held left sample and the wrapped right input, and its second result x
  // drives everything after it. This is why the path tests below put their impulse on the right
  // input and read it back on the left output.
  StereoWord frame(const Cells& k, int32_t inLeft, int32_t inRight) {
    const auto [m, x] =
        compressor.run(k, memory, [&](std::string_view n) { return pos(n); }, heldLeft, wrapperIn(k, "Right", inRight));
    // The distortion: dc blocker, pre-emphasis, biquad, the chain and the
    // soft clip, then the tone cascade.
    const int32_t o = dcModel(k, "dcBlocker_2", "dcBlocker_2.kLow", x, s2);
    // This first-order stage keeps its own last output in e1. The biquad on the next line also
    // reads e1 and e2 as its input history, so the shared words are shifted only after both stages
    // have read them.
    const int32_t i2 = sat(fl(o, k("iir1_2.b0"), 7) + fl(o1, k("iir1_2.b1"), 7) + fl(e1, k("iir1_2.a1"), 7));
    const int32_t j = sat(fl(i2, k("biquad_1.b0"), 7) + fl(e1, k("biquad_1.b1"), 7) + fl(e2, k("biquad_1.b2"), 7) +
                          fl(j1, k("biquad_1.a1"), 5) + fl(j2, k("biquad_1.a2"), 7));
    // These shifts must come after both filters are computed. Moving them earlier would feed the
    // current sample back in as its own history.
    o1 = o;
    e2 = e1;
    e1 = i2;
    j2 = j1;
    j1 = j;
    int32_t xd = j;
    // The six drive gains are applied one after another at shift 5, and each step is saturated on
    // its own. A large gain early in the chain therefore clips before the later gains can scale
    // the signal back down.
    for (const char* f : {".gain", ".gain2", ".gain3", ".gain4", ".gain5", ".gain6"}) xd = sat(fl(xd, k(std::string("gainChain_2") + f), 5));
    // The rectified drive level plus a fixed offset gives the soft clip its control value. A
    // negative result is replaced by piecewise_1.value, which acts as the floor for the control.
    int32_t n = sat(int64_t(rectModel(xd, k("piecewise_1.gain"))) + k("piecewise_1.offset") * 32768);
    if (n < 0) n = int32_t(k("piecewise_1.value"));
    const int32_t n1 = sat(fl(n, k("offset_1.gain"), 7) + k("offset_1.offset") * 32768);
    const int32_t n2 = sat(fl(n1, k("offset_2.gain"), 7) + k("offset_2.offset") * 131072);
    // The soft-clip product is negated here. SoftClipInvertsTheDrivenSignal relies on this when it
    // expects a distorted impulse to come out with the opposite sign of a clean one.
    const int32_t clipped = sat(-sp(xd, n2));
    const int32_t q = sat(fl(clipped, k("gain_3.gain"), 7));
    const int32_t i3 = sat(fl(q, k("iir1_3.b0"), 5) + fl(q1, k("iir1_3.b1"), 5) + fl(t1, k("iir1_3.a1"), 7));
    q1 = q;
    const int32_t i4 = sat(fl(i3, k("iir1_4.b0"), 7) + fl(t1, k("iir1_4.b1"), 7) + fl(u1, k("iir1_4.a1"), 7));
    t1 = i3;
    const int32_t i5 = sat(fl(i4, k("biquad_2.b0"), 7) + fl(u1, k("biquad_2.b1"), 5) + fl(u2, k("biquad_2.b2"), 7) +
                           fl(p1, k("biquad_2.a1"), 5) + fl(p2, k("biquad_2.a2"), 7));
    u2 = u1;
    u1 = i4;
    // Only biquad_3 reads its coefficients as wide high:low pairs. The setter accordingly gives it
    // paired cells with random low bytes, which exercises the low parts.
    const int32_t i6 = sat(wide(k, "biquad_3.b0", i5, 5) + wide(k, "biquad_3.b1", p1, 5) + wide(k, "biquad_3.b2", p2, 7) +
                           wide(k, "biquad_3.a1", r1, 5) + wide(k, "biquad_3.a2", r2, 7));
    p2 = p1;
    p1 = i5;
    r2 = r1;
    r1 = i6;
    const int32_t g4 = sat(fl(i6, k("gain_4.gain"), 5));
    // The speaker filter.
    i7 = sat(fl(g4, k("iir1_5.b0"), 7) + fl(g41, k("iir1_5.b1"), 7) + fl(i7, k("iir1_5.a1"), 7));
    g41 = g4;
    const int32_t lpn = sat(wide(k, "shelfPair_1.b1", bp, 7) + fl(lp, k("shelfPair_1.a1"), 5));
    const int32_t h = sat(fl(lpn, k("mix_4.gain"), 7) +
                          fl(sat(fl(i7, k("mix_3.gain"), 5) + fl(bp, k("mix_3.gain2"), 7)), k("mix_4.gain2"), 7));
    bp = sat(wide(k, "shelfPair_1.b0", h, 7) + fl(bp, k("shelfPair_1.a12"), 5));
    lp = lpn;
    // This follows the same order as the first pair: the new low-pass value is taken from the old
    // band state, and both state words are written only after h2 has been formed.
    const int32_t l2n = sat(wide(k, "svf2_1.k", b2, 7) + fl(l2, k("svf2_1.unity"), 5));
    const int32_t h2 = sat(fl(sat(fl(b2, k("svf2_1.gain2"), 7) + fl(h, k("svf2_1.gain"), 5)), k("svf2_1.gain4"), 7) +
                           fl(l2n, k("svf2_1.gain3"), 7));
    b2 = sat(fl(b2, k("svf2_1.unity2"), 5) + wide(k, "svf2_1.k2", h2, 7));
    l2 = l2n;
    const int32_t speaker = sat(fl(l2, k("gain_5.gain"), 5));
    // mix_5 blends the unfiltered drive output g4 with the speaker-filtered signal. The setter
    // uses 8 and 26 with the speaker on, and 32 and 0 with it off, which closes the speaker path
    // entirely.
    const int32_t a5 = sat(fl(g4, k("mix_5.gain"), 5) + fl(speaker, k("mix_5.gain2"), 5));
    // mix_6 blends the drive side with o, the dc-blocked compressor output. That is the clean side
    // which the path tests open with mix_6.gain at 32.
    const int32_t a6 = sat(fl(a5, k("mix_6.gain2"), 5) + fl(o, k("mix_6.gain"), 5));
    // The equaliser: gain on the last shelf output, gain2 on this one.
    const int32_t previousShelf = shelf.w1;
    const int32_t s = shelf.run(k, "shelfPair_2", a6);
    // The two-integrator band filter computes v1n from the old v1 and v2. v2 is then updated from
    // t, and v1 is replaced last so that t could still use both new and old values.
    const int32_t v1n = sat(fl(v1, k("svf2_2.unity"), 5) + flagged(k, "svf2_2.k", v2));
    const int32_t t = sat(flagged(k, "svf2_2.gain", previousShelf) + flagged(k, "svf2_2.gain2", s) +
                          flagged(k, "svf2_2.gain3", v2) + flagged(k, "svf2_2.gain4", v2) + fl(v1n, k("svf2_2.gain5"), 5));
    v2 = sat(flagged(k, "svf2_2.k2", t) + fl(v2, k("svf2_2.unity2"), 5));
    v1 = v1n;
    const int32_t e = sat(fl(sat(flagged(k, "mix_7.gain2", v2) + fl(s, k("mix_7.gain"), 5)), k("gain_6.gain"), 7));
    // The modulation line: no gain on the write, no gain after the taps.
    const int32_t fb = sat(fl(tapPrevious, k("gain_7.gain"), 5));
    // The equalised signal enters the modulation line through the sum of two gains on the same
    // sample. BassPaths sets only gain_8.gain, to 64.
    const int32_t e8 = sat(fl(e, k("gain_8.gain"), 7) + fl(e, k("gain_8.gain2"), 7));
    const int32_t v = sat(fl(e8, k("mix_8.gain2"), 7) + fl(fb, k("mix_8.gain"), 7));
    const int32_t d3 = dcModel(k, "dcBlocker_3", "dcBlocker_3.kLow", v, s3);
    i8 = sat(fl(d3, k("iir1_6.b0"), 7) + fl(d3prev, k("iir1_6.b1"), 7) + fl(i8, k("iir1_6.a1"), 7));
    d3prev = d3;
    // The write happens before the taps are read in this frame.
    memory.store(pos("delayWrite_2.writePosition"), i8);
    const auto [tap1, tap2] = waves(k, [&](const std::string& name, int32_t w) { return tap(k, name, w); });
    tapPrevious = tap1;
    // Tap 1 is mixed with the dry equalised signal e on the left, and tap 2 with e on the right.
    return finish(k, sat(fl(tap1, k("mix_9.gain2"), 7) + fl(e, k("mix_9.gain"), 7)),
                  sat(fl(e, k("mix_10.gain"), 7) + fl(tap2, k("mix_10.gain2"), 7)), inLeft);
  }
};

// Moderate values for every cell the procedures write: each stage live,
// the loops stable.
void setBassMulti(const Cells& k, std::mt19937& rng, bool flanger, bool speaker, bool flags) {
  // Random low bytes span the full signed byte. small(rng) spreads the high bytes by up to ±20
  // around each nominal value.
  std::uniform_int_distribution<int> byte(-128, 127), small(-20, 20);
  // Each paired cell gets a fixed high byte and a random low byte, so the wide products are
  // checked with nonzero fractions.
  auto pair = [&](const std::string& n, int high) {
    k.set(n, high);
    k.set(n + "Low", byte(rng));
  };
  pair("envelope_1.gain3", 40);
  pair("envelope_1.offset3", 3);
  pair("gain_2.gain", 50);
  k.set("gainChain_1.gain2", 110);
  k.set("mix_2.gain", 10);
  k.set("mix_2.gain2", 28);
  k.set("gainChain_2.gain", 40);
  k.set("gainChain_2.gain5", 50);
  k.set("gainChain_2.gain6", -40);
  // These three first-order stages get b0 near 60, b1 near 0 and a1 near 40, with a feedback well
  // under 128 so each loop decays.
  for (const char* s : {"iir1_2", "iir1_4", "iir1_5"}) {
    k.set(std::string(s) + ".b0", 60 + small(rng));
    k.set(std::string(s) + ".b1", small(rng));
    k.set(std::string(s) + ".a1", 40 + small(rng));
  }
  k.set("iir1_3.b0", 20);
  k.set("iir1_3.b1", small(rng) / 2);
  k.set("iir1_3.a1", 30);
  for (const char* q : {"biquad_1", "biquad_2"}) {
    k.set(std::string(q) + ".b0", 70 + small(rng));
    // The inner biquad coefficients stay within ±6, because dividing by 3 shrinks the ±20 spread.
    // Every a2 is fixed at -20.
    for (const char* f : {".b1", ".b2", ".a1"}) k.set(std::string(q) + f, small(rng) / 3);
    k.set(std::string(q) + ".a2", -20);
  }
  pair("biquad_3.b0", 20);
  pair("biquad_3.b1", small(rng) / 2);
  pair("biquad_3.b2", small(rng));
  pair("biquad_3.a1", 8);
  pair("biquad_3.a2", -30);
  k.set("gain_4.gain", 40);
  pair("shelfPair_1.b1", 12);
  pair("shelfPair_1.b0", 12);
  k.set("shelfPair_1.a1", 32);
  k.set("shelfPair_1.a12", 30);
  k.set("mix_3.gain2", -90);
  k.set("mix_4.gain", -100);
  k.set("mix_4.gain2", 110);
  pair("svf2_1.k", 10);
  pair("svf2_1.k2", 10);
  k.set("svf2_1.gain4", 100);
  k.set("gain_5.gain", 40);
  // The speaker flag only moves the balance of mix_5 between the dry drive and the speaker filter;
  // the drive itself stays on in both cases.
  k.set("mix_5.gain", speaker ? 8 : 32);
  k.set("mix_5.gain2", speaker ? 26 : 0);
  k.set("mix_6.gain", 12);
  k.set("mix_6.gain2", 24);
  setShelf(k, "shelfPair_2", rng, false);
  const struct {
    const char* cell;
    int value;
  } kBand[] = {{"svf2_2.gain", -6}, {"svf2_2.gain2", 20}, {"svf2_2.gain3", -5}, {"svf2_2.gain4", -3},
               {"svf2_2.k", 6},     {"svf2_2.k2", 7},     {"mix_7.gain2", 12}};
  // With flags, the values are divided by 4 and truncated toward zero: -6 becomes -1, -3 becomes 0
  // and 12 becomes 3. The flag is still set on a cell whose value fell to 0.
  for (const auto& e : kBand) {
    k.set(e.cell, flags ? e.value / 4 : e.value);
    k.c.scalerFlags[size_t(k.index(e.cell))] = flags;
  }
  k.set("gain_6.gain", 127);
  // The flanger case opens the feedback (32) and its mix (90) and swaps which lfo_1 wave gains are
  // nonzero. The chorus case keeps feedback and mix at 0.
  k.set("gain_7.gain", flanger ? 32 : 0);
  k.set("mix_8.gain", flanger ? 90 : 0);
  k.set("lfo_1.gain2", flanger ? 0 : 32);
  k.set("lfo_1.gain3", flanger ? 32 : 0);
  k.set("lfo_1.gain5", flanger ? 0 : 32);
  k.set("lfo_1.gain7", flanger ? 0 : 32);
  k.set("lfo_1.gain8", flanger ? 32 : 0);
  // The rate and both tap depths are set as high:low pairs, so their low bytes move the sweep as
  // well.
  pair("lfo_1.rate", 90);
  pair("interpTap_1.gain", 2);
  pair("interpTap_2.gain", 2);
  k.set("mix_9.gain2", 80);
  k.set("mix_10.gain2", 70);
}

// One case per modulation mode covers both speaker settings and both scaler-flag settings of the
// middle band.
TEST(InsertionBassMulti, ProgramFollowsTheRules) {
  const InsertionType& type = typeOf(0x04, 0x05);
  const struct {
    const char* name;
    bool flanger, speaker, flags;
  } kCases[] = {
      {"chorus, speaker filter on, middle band at /128", false, true, false},
      {"flanger with feedback, speaker filter off, middle band at /32", true, false, true},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    // Each case starts from freshly opened cells, so nothing set in the first case carries over to
    // the second.
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    // Different seeds give the two cases different random low bytes and different noise.
    std::mt19937 rng(row.flanger ? 5u : 6u);
    setBassMulti(Cells{type, c}, rng, row.flanger, row.speaker, row.flags);
    // The model is built after the setter has run and reads the same cells through its own Cells
    // view on every frame.
    BassMultiModel model(type, c);
    expectProgramFollowsModel(type, c, model, rng);
  }
}

// Single paths with every other path closed: the equaliser flat, the
// modulation dry.
struct BassPaths {
  // Members are initialised in declaration order (type, then c, then k), so k wraps c only after c
  // has been opened. With both shelf coefficients at 32 the equaliser passes the signal unchanged,
  // while gain_6 at 127 and gain_8 at 64 feed the modulation line.
  explicit BassPaths(const InsertionType& t) : type(t), c(sc88pro_insertion::openedCells(t)), k{t, c} {
    k.set("shelfPair_2.b0", 32);
    k.set("shelfPair_2.b02", 32);
    k.set("gain_6.gain", 127);
    k.set("gain_8.gain", 64);
  }
  // The first frame after an impulse on the right input at which the left
  // output leaves its rest value, and that output's offset from rest.
  std::pair<int, int32_t> firstResponse(int32_t impulse, int warmUp, int limit) {
    ProgramRun run(type);
    // The rest value is the left output that the wrapper gives for a zero sample. It is compared
    // with the raw output word rather than with 0.
    const int32_t rest = wrapperOut(k, "Left", 0);
    // The warm-up frames carry no input, so slow state such as the compressor's gain can settle
    // before the impulse.
    for (int i = 0; i < warmUp; ++i) run.frame(c);
    for (int i = 0; i < limit; ++i) {
      const StereoWord out = run.frame(c, StereoWord::pack(0, i == 0 ? impulse : 0));
      if (out.left() != rest) return {i, out.left() - rest};
    }
    return {-1, 0};
  }
  const InsertionType& type;
  InsertionCoefficients c;
  Cells k;
};

// The compressor reads its look-ahead line 50 frames behind the write: with
// the compressed side alone, an impulse on the right input reaches the
// left output 50 frames later, once the gain has recovered from 0.
TEST(InsertionBassMulti, CompressorLooksFiftyFramesAhead) {
  BassPaths paths(typeOf(0x04, 0x05));
  const Cells& k = paths.k;
  // With the detector gain at 0 the compressor never reacts to the impulse, so the measured delay
  // comes from the look-ahead line alone and not from an attack.
  k.set("envelope_1.gain2", 0);  // no detector: the gain only recovers
  k.set("envelope_1.offset3", 127);
  k.set("gain_2.gain", 32);
  k.set("gainChain_1.gain2", 127);
  k.set("mix_2.gain2", 32);
  // mix_6.gain is the only output mix opened, so the drive's distortion does not reach the left
  // output.
  k.set("mix_6.gain", 32);  // the clean side of the distortion switch
  // After 4000 warm-up frames with the gain recovering, an impulse of 4000000 is given up to 200
  // frames to appear.
  const auto [frame, offset] = paths.firstResponse(4000000, 4000, 200);
  EXPECT_EQ(frame, 50);
  EXPECT_GT(offset, 0);
}

// The soft clip turns the sign: with the drive chain positive overall, the
// distortion path answers an impulse with the opposite sign of the clean
// path.
TEST(InsertionBassMulti, SoftClipInvertsTheDrivenSignal) {
  const struct {
    const char* name;
    bool distorted;
    int sign;
  } kCases[] = {{"clean path", false, 1}, {"distortion path", true, -1}};
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    BassPaths paths(typeOf(0x04, 0x05));
    const Cells& k = paths.k;
    // With mix_2.gain opened, the compressor is bypassed, so neither case waits out a look-ahead
    // delay.
    k.set("mix_2.gain", 32);  // the compressor bypassed
    if (row.distorted) {
      // Opening mix_6.gain2 and mix_5.gain routes the unfiltered drive output to the left output.
      k.set("mix_6.gain2", 32);
      k.set("mix_5.gain", 32);
      k.set("iir1_2.b0", 127);
      k.set("biquad_1.b0", 127);
      // The chain: 1/32 * (-4)^3 * -1 * 1 = +2.
      k.set("gainChain_2.gain", 1);
      k.set("gainChain_2.gain5", -32);
      k.set("gainChain_2.gain6", 32);
      k.set("gain_3.gain", 127);
      k.set("iir1_3.b0", 32);
      k.set("iir1_4.b0", 127);
      k.set("biquad_2.b0", 127);
      k.set("biquad_3.b0", 32);
      k.set("gain_4.gain", 32);
    } else {
      k.set("mix_6.gain", 32);
    }
    // No warm-up and a 10-frame limit are used. Both cases must answer in the impulse frame
    // itself, because neither route passes a delay line.
    const auto [frame, offset] = paths.firstResponse(200000, 0, 10);
    EXPECT_EQ(frame, 0);
    EXPECT_EQ(offset > 0 ? 1 : -1, row.sign) << offset;
  }
}

// Parameter 15 chooses the flanger and the other parameters are moved off their defaults first.
// The planted rows can then check cells that only these values write.
TEST(InsertionBassMulti, ProceduresWriteThePlantedTables) {
  using sc88pro_rom::insertionTableValue;
  LoadedType t(0x04, 0x05);
  ASSERT_TRUE(t.set(15, 1));  // the flanger
  ASSERT_TRUE(t.set(5, 1));
  ASSERT_TRUE(t.set(7, 2));
  ASSERT_TRUE(t.set(8, 1));
  const PlantedCell kCells[] = {
      {"gainChain_1.gain2", 217, 75}, {"mix_2.gain2", 106, 1},  {"mix_2.gain", 105, 1},
      {"gainChain_2.gain5", 31, 1},   {"iir1_2.a1", 35, 1},     {"biquad_1.b2", 20, 1},
      {"iir1_3.b1", 40, 1},           {"iir1_4.a1", 41, 1},     {"biquad_2.a2", 22, 1},
      {"gainChain_2.gain", 58, 48},   {"gain_4.gain", 33, 48},  {"iir1_5.b1", 46, 2},
      {"mix_4.gain2", 48, 2},         {"mix_3.gain2", 47, 2},   {"mix_4.gain", 47, 2},
      {"shelfPair_1.a12", 49, 2},     {"svf2_1.gain4", 51, 2},  {"gain_5.gain", 34, 2},
      {"mix_5.gain2", 106, 1},        {"mix_6.gain", 105, 1},   {"gain_6.gain", -1, 127},
      {"gain_7.gain", 106, 1},        {"lfo_1.gain8", 106, 1},  {"lfo_1.gain5", 105, 1},
      {"mix_8.gain", 214, 102},       {"mix_9.gain2", 217, 64}, {"wrapper.levelLeft", 217, 76},
  };
  const PlantedPair kPairs[] = {
      {"envelope_1.offset3", 54, 72, 0}, {"envelope_1.gain3", 53, 100, 0}, {"gain_2.gain", 53, 100, 0},
      {"biquad_3.b0", 28, 1, 0},         {"biquad_3.a2", 27, 1, 0},        {"shelfPair_1.b1", 50, 2, 0},
      {"svf2_1.k2", 52, 2, 0},           {"shelfPair_2.a1", 194, 66, 0},   {"shelfPair_2.b12", 204, 64, 0},
      {"lfo_1.rate", 78, 5, 0},          {"interpTap_1.gain", 180, 20, 4},
  };
  // Each row names a cell or a high:low pair, and expectPlanted compares it with the control ROM's
  // planted tables using the row's numbers.
  expectPlanted(t, kCells, kPairs);

  // The middle band at its defaults (frequency 72: row 9, Q 1, gain 68:
  // step 16).
  const int i = 5668 + 16 * 25 + 1 * 5;
  // The word at offset 4 of the row carries one flag bit per coefficient group: bit 7 for the two
  // gains at offset 0, bit 6 for offset 1, bit 5 for k and bit 4 for mix_7.gain2.
  const int64_t flags = insertionTableValue(224, i + 4);
  auto flag = [&](const char* cell) { return t.coefficients().scalerFlags[size_t(cellIndex(t.type, cell))] != 0; };
  const struct {
    const char* cell;
    int offset, bit;
  } kBand[] = {{"svf2_2.gain2", 0, 7}, {"svf2_2.gain", 0, 7}, {"svf2_2.gain3", 1, 6},
               {"svf2_2.gain4", 1, 6}, {"svf2_2.k", 2, 5},    {"mix_7.gain2", 3, 4}};
  for (const auto& e : kBand) {
    const int64_t v = insertionTableValue(224, i + e.offset);
    EXPECT_EQ(t.cell(e.cell), low8(v)) << e.cell;
    // A cell is flagged only when its byte is nonzero and its group's bit is set, so a zero
    // coefficient never carries a flag.
    EXPECT_EQ(flag(e.cell), low8(v) != 0 && ((flags >> e.bit) & 1) != 0) << e.cell;
  }
  // k2 comes from a separate entry that depends on the frequency alone: 2 * (72 >> 3) = 18.
  EXPECT_EQ(t.cell("svf2_2.k2"), low8(insertionTableValue(224, 2 * (72 >> 3))));

  // Back to the chorus: the feedback procedure then leaves the feedback at
  // 0 whatever its parameter says.
  ASSERT_TRUE(t.set(15, 0));
  ASSERT_TRUE(t.set(18, 20));
  // Parameter 18 is written while the chorus is selected, and the feedback mix must still read 0
  // afterwards.
  EXPECT_EQ(t.cell("mix_8.gain"), 0);
}

// Parameters 2, 3 and 4 walk the drive to 0 and restore it from register
// 34, which keeps the last drive value; a type change leaves 48 there.
TEST(InsertionBassMulti, CompressorParametersRestoreTheDriveFromItsRegister) {
  using sc88pro_rom::insertionTableValue;
  for (const int parameter : {2, 3, 4}) {
    SCOPED_TRACE(parameter);
    LoadedType t(0x04, 0x05);
    // A freshly changed type starts with 48 in register 34. Parameter 6 then stores its value
    // there, as the next check shows.
    EXPECT_EQ(gs88::InsertionEffectProbe::reg(t.effect, 34), 48);
    ASSERT_TRUE(t.set(6, 100));
    EXPECT_EQ(gs88::InsertionEffectProbe::reg(t.effect, 34), 100);
    // The parameter goes straight to the effect so the walk can be watched frame by frame.
    // Parameter 4 is given 0, the others 30.
    ASSERT_TRUE(t.effect.setParameter(parameter, parameter == 4 ? 0 : 30));
    bool walkedDown = false;
    // Eight ticks' worth of frames are run, and the loop records whether the drive cell passed
    // through 0 on the way.
    for (int i = 0; i < 8 * sc88pro_insertion::kFramesPerTick; ++i) {
      t.driver.frame();
      walkedDown |= t.cell("gainChain_2.gain") == 0;
    }
    ASSERT_TRUE(t.driver.settle());
    EXPECT_TRUE(walkedDown);
    // After settling, both drive cells must come from their tables at 100, the value register 34
    // kept. They must not come from the type's initial 48.
    EXPECT_EQ(t.cell("gainChain_2.gain"), low8(insertionTableValue(58, 100)));
    EXPECT_EQ(t.cell("gain_4.gain"), low8(insertionTableValue(32, 100)));
  }
}

// ---------------------------------------------------------------------------
// 04 06 "Rhodes Multi"

// 04 06 from the rules: two enhancers, the phaser on their sum (each
// all-pass term floored on its own), the chorus/flanger on the sum of both
// and the five-wave tremolo.
struct RhodesMultiModel : MultiModelBase {
  using MultiModelBase::MultiModelBase;
  // The phaser sweep runs on lfo_1, while the chorus/flanger waves run on lfo_2.
  PhaserSweepModel sweep{"lfo_1"};
  PhaserChainModel chain;
  WavesModel waves{"lfo_2"};
  // Each enhancer keeps the previous input, its dc-blocker state, and the last outputs of its two
  // first-order stages and its gain chain.
  struct Enhancer {
    int32_t y1 = 0, s = 0, h1 = 0, g1 = 0, e1 = 0;
  } left, right;
  int32_t s3 = 0, d4prev = 0, s4 = 0, f5 = 0, tapPrevious = 0, s5 = 0, s6 = 0, q = 0, smoothed = 0;

  // This type's taps add both offset pairs.
  int32_t pairedTap(const Cells& k, const std::string& t, int32_t w) const {
    // Both offset pairs are summed: the high bytes count 131072 each and the low bytes 512 each.
    // The wave term adds its own high and low gains, at shifts 7 and 15.
    const int64_t d = (k(t + ".offset") + k(t + ".offset2")) * 131072 +
                      (k.low(t + ".offsetLow") + k.low(t + ".offset2Low")) * 512 + fl(w, k(t + ".gain"), 7) +
                      fl(w, k.low(t + ".gainLow"), 15);
    return memory.interpolated(d, pos(t + ".secondTapBase"), pos(t + ".secondTapBase2"), k(t + ".gain2"));
  }
  // A dc blocker whose input coefficient is gain:gainLow and memory
  // coefficient gain2.
  static int32_t swappedDc(const Cells& k, const std::string& d, int32_t x, int32_t& s) {
    const int32_t y = sat(fl(x, k(d + ".gain"), 7) + fl(x, k.low(d + ".gainLow"), 15) + fl(s, k(d + ".gain2"), 5));
    s = sat(fl(s, k(d + ".unity"), 5) + fl(y, k(d + ".k"), 7) + fl(y, k.low(d + ".kLow"), 15));
    return y;
  }
  // The first high-pass reads y1 and h1 before they are replaced, and the second reads g1 and e1
  // before they are replaced. The state is written only after x is known.
  static int32_t enhance(const Cells& k, Enhancer& e, int32_t y, const std::string& hp, const std::string& chain,
                         const std::string& hp2, const std::string& mix) {
    const int32_t h = sat(fl(y, k(hp + ".b0"), 7) + fl(e.y1, k(hp + ".b1"), 7) + fl(e.h1, k(hp + ".a1"), 7));
    int32_t g = h;
    // Three gains at shift 5 and a fourth at shift 7 are applied in turn, each with its own
    // saturation.
    for (const char* f : {".gain", ".gain2", ".gain3"}) g = sat(fl(g, k(chain + f), 5));
    g = sat(fl(g, k(chain + ".gain4"), 7));
    const int32_t x = sat(fl(g, k(hp2 + ".b0"), 7) + fl(e.g1, k(hp2 + ".b1"), 7) + fl(e.e1, k(hp2 + ".a1"), 7));
    e.y1 = y;
    e.h1 = h;
    e.g1 = g;
    e.e1 = x;
    // The enhanced signal x is added back to the enhancer's input y.
    return sat(fl(y, k(mix + ".gain2"), 5) + fl(x, k(mix + ".gain"), 7));
  }

  StereoWord frame(const Cells& k, int32_t inLeft, int32_t inRight) {
    // On the left, the enhancer's dc blocker uses the ordinary coefficient order. On the right,
    // the next lines use swappedDc for the same role.
    const int32_t yl = dcModel(k, "dcBlocker_1", "dcBlocker_1.kLow", sat(fl(heldLeft, k("gain_1.gain"), 7)), left.s);
    const int32_t l1 = enhance(k, left, yl, "iir1_1", "gainChain_1", "iir1_3", "mix_1");
    const int32_t r = int32_t(fl(wrapperIn(k, "Right", inRight), k("gain_2.gain"), 7));
    const int32_t r1 = enhance(k, right, swappedDc(k, "dcBlocker_2", r, right.s), "iir1_2", "gainChain_2", "iir1_4", "mix_2");
    // The phaser.
    const int32_t s = sat(fl(r1, k("mix_3.gain2"), 7) + fl(l1, k("mix_3.gain"), 7));
    const int32_t t = sat(fl(sat(fl(s, k("gain_3.gain"), 7)), k("mix_4.gain2"), 7) + fl(chain.y1[3], k("mix_4.gain"), 7));
    const int32_t x = sat(fl(dcModel(k, "dcBlocker_3", "dcBlocker_3.kLow", t, s3), k("gain_4.gain"), 5));
    const auto [m1, m2] = sweep.run(k);
    const int32_t ph = sat(fl(chain.run(k, 1, x, m1, m2), k("gain_5.gain"), 5));
    // The phaser output is spread into both channels and mixed with each enhancer's own signal.
    // This is how a left-only input can reach the right output.
    const int32_t lp = sat(fl(ph, k("mix_5.gain2"), 5) + fl(l1, k("mix_5.gain"), 5));
    const int32_t rp = sat(fl(ph, k("mix_6.gain2"), 5) + fl(r1, k("mix_6.gain"), 5));
    // The chorus/flanger.
    const int32_t fb = sat(fl(tapPrevious, k("gain_6.gain"), 5));
    // The chorus/flanger line takes the sum of both channels, plus the feedback of the previous
    // frame's first tap.
    const int32_t z = sat(fl(sat(fl(lp, k("mix_7.gain"), 7) + fl(rp, k("mix_7.gain2"), 7)), k("mix_8.gain2"), 7) +
                          fl(fb, k("mix_8.gain"), 7));
    const int32_t d4 = dcModel(k, "dcBlocker_4", "dcBlocker_4.kLow", z, s4);
    f5 = sat(fl(d4, k("iir1_5.b0"), 7) + fl(d4prev, k("iir1_5.b1"), 7) + fl(f5, k("iir1_5.a1"), 7));
    d4prev = d4;
    memory.store(pos("delayWrite_1.writePosition"), f5);
    const auto [tap1, tap2] = waves(k, [&](const std::string& name, int32_t w) { return pairedTap(k, name, w); });
    tapPrevious = tap1;
    const int32_t lm = sat(fl(tap1, k("mix_9.gain2"), 7) + fl(lp, k("mix_9.gain"), 7));
    const int32_t rm = sat(fl(tap2, k("mix_10.gain2"), 7) + fl(rp, k("mix_10.gain"), 7));
    // The tremolo.
    const int32_t lt = dcModel(k, "dcBlocker_5", "dcBlocker_5.kLow", sat(fl(lm, k("gain_7.gain"), 5)), s5);
    const int32_t rt = swappedDc(k, "dcBlocker_6", sat(fl(rm, k("gain_8.gain"), 5)), s6);
    // The tremolo phase advances by rate * 128 plus half the low byte on each frame. For example,
    // rate 120 with a low byte of 0 adds 15360 per frame.
    q = wrapModel(fl(q, k("lfo_3.unity"), 5) + k("lfo_3.rate") * 128 + (k.low("lfo_3.rateLow") >> 1));
    const int32_t tri = rectModel(q, k("lfo_3.gain2"));
    const int32_t saw = wrapModel(k("lfo_3.offset") * 131072 + fl(q, k("lfo_3.gain"), 5));
    const int32_t ts = sat(fl(sat(sp(tri, saw)), k("lfo_3.gain4"), 5));
    const int32_t tr = sat(fl(sat(fl(tri, k("lfo_3.gain3"), 5) + k("lfo_3.offset2") * 131072), k("lfo_3.gain5"), 5));
    // The square wave takes value or value2 depending on the sign of the shaped wave ts. It is
    // clamped above at 8388607, and so is the ramp on the next line.
    const int32_t sq = int32_t(std::min<int64_t>(k(ts < 0 ? "lfo_3.value" : "lfo_3.value2") * 131072, 8388607));
    const int32_t sw = int32_t(std::min<int64_t>(fl(q, k("lfo_3.gain6"), 7), 8388607));
    const int32_t wave = sat(fl(sw, k("lfo_3.gain9"), 5) + fl(q, k("lfo_3.gain8"), 5) + fl(tr, k("lfo_3.gain10"), 5) +
                             fl(ts, k("lfo_3.gain11"), 5) + fl(sq, k("lfo_3.gain7"), 5));
    // The five weighted waves are smoothed by a one-pole filter with wide coefficients before they
    // control the level.
    smoothed = sat(wide(k, "lfo_3.a1", smoothed, 7) + wide(k, "lfo_3.b0", wave, 7));
    const int32_t cl = sat(fl(sat(fl(smoothed, k("lfo_3.gain12"), 7) + k("lfo_3.offset3") * 131072), k("lfo_3.gain14"), 7) +
                           k("lfo_3.offset5") * 131072);
    const int32_t cr = sat(fl(sat(fl(smoothed, k("lfo_3.gain13"), 7) + k("lfo_3.offset4") * 131072), k("lfo_3.gain15"), 7) +
                           k("lfo_3.offset6") * 131072);
    // The left tremolo is the left signal times its control, plus a cross term from the right
    // control scaled by vca_1.coefficient.
    const int32_t tl = sat(sp(lt, cl) + fl(cr, k("vca_1.coefficient"), 7));
    return finish(k, sat(fl(lt, k("mix_12.gain"), 5) + fl(tl, k("mix_12.gain2"), 5)),
                  sat(fl(rt, k("mix_11.gain"), 5) + fl(sat(sp(rt, cr)), k("mix_11.gain2"), 5)), inLeft);
  }
};

// Moderate values for every cell the procedures write, with a tremolo wave
// row and a pan or tremolo sign.
void setRhodesMulti(const Cells& k, std::mt19937& rng, bool flanger, int wave, bool pan) {
  std::uniform_int_distribution<int> byte(-128, 127);
  auto pair = [&](const std::string& n, int high) {
    k.set(n, high);
    k.set(n + "Low", byte(rng));
  };
  k.set("gainChain_1.gain", 60);
  k.set("gainChain_2.gain", 50);
  k.set("mix_1.gain", 70);
  k.set("mix_2.gain", 60);
  pair("lfo_1.offset", 20);
  k.set("lfo_1.gain3", 50);
  pair("lfo_1.rate", 60);
  pair("lfo_1.gain2", 40);
  k.set("mix_4.gain", 60);
  k.set("mix_5.gain2", 24);
  k.set("mix_6.gain2", 20);
  k.set("gain_6.gain", flanger ? 32 : 0);
  k.set("mix_8.gain", flanger ? 80 : 0);
  k.set("lfo_2.gain2", flanger ? 0 : 32);
  k.set("lfo_2.gain3", flanger ? 32 : 0);
  k.set("lfo_2.gain5", flanger ? 0 : 32);
  k.set("lfo_2.gain7", flanger ? 0 : 32);
  k.set("lfo_2.gain8", flanger ? 32 : 0);
  k.set("iir1_5.b0", 100);
  k.set("iir1_5.b1", 10);
  k.set("iir1_5.a1", 20);
  for (const char* t : {"interpTap_1", "interpTap_2"}) {
    pair(std::string(t) + ".offset", 0);
    pair(std::string(t) + ".offset2", 0);
    pair(std::string(t) + ".gain", 2);
  }
  pair("lfo_2.rate", 90);
  k.set("mix_9.gain2", 80);
  k.set("mix_10.gain2", 70);
  // Rows of the five wave gains (square, rise, fall, triangle, sine).
  const int kRows[][5] = {{32, 0, 0, 0, 0}, {0, 32, 0, 0, 0}, {0, 0, 0, 32, 0}, {0, 0, 0, 0, 32}, {10, 5, 5, 10, 12}};
  const char* kWaveCells[] = {"lfo_3.gain7", "lfo_3.gain8", "lfo_3.gain9", "lfo_3.gain10", "lfo_3.gain11"};
  for (int i = 0; i < 5; ++i) k.set(kWaveCells[i], kRows[wave][i]);
  pair("lfo_3.rate", 120);
  // Flipping the sign of the right control's gain turns the same wave into opposite-phase movement
  // on the two channels.
  k.set("lfo_3.gain13", pan ? -64 : 64);
  k.set("lfo_3.gain14", 90);
  k.set("lfo_3.gain15", 90);
  k.set("lfo_3.offset5", 10);
  k.set("lfo_3.offset6", 10);
  k.set("mix_11.gain", 8);
  k.set("mix_11.gain2", 24);
  k.set("mix_12.gain", 8);
  k.set("mix_12.gain2", 24);
  k.set("vca_1.coefficient", 30);  // the cross term at work, too
}

TEST(InsertionRhodesMulti, ProgramFollowsTheRulesWithEveryAllpassTermFlooredAlone) {
  const InsertionType& type = typeOf(0x04, 0x06);
  const struct {
    const char* name;
    bool flanger;
    int wave;
    bool pan;
  } kCases[] = {
      {"chorus, square tremolo", false, 0, false},
      {"flanger, sine auto-pan", true, 3, true},
      {"chorus, blended wave auto-pan", false, 4, true},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    // The seed is derived from the wave index, so each case draws its own low bytes and noise.
    std::mt19937 rng(uint32_t(row.wave + 21));
    setRhodesMulti(Cells{type, c}, rng, row.flanger, row.wave, row.pan);
    RhodesMultiModel model(type, c);
    expectProgramFollowsModel(type, c, model, rng);
  }
}

// A left-only input: the right enhancer and the right dry path stay silent,
// but the phaser and the chorus both sum the channels and bring the signal
// into the right output.
TEST(InsertionRhodesMulti, LeftInputReachesTheRightOutputThroughPhaserAndChorus) {
  const InsertionType& type = typeOf(0x04, 0x06);
  const struct {
    const char* name;
    int phaserWet, chorusWet;
    bool heardRight;
  } kCases[] = {
      {"phaser only", 32, 0, true},
      {"chorus only", 0, 127, true},
      {"neither", 0, 0, false},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    // Each case opens only the outputs it names. The enhancers' mixes stay as opened, and
    // mix_6.gain2 brings the phaser into the right channel.
    k.set("mix_6.gain2", row.phaserWet);  // the phaser into the right channel
    k.set("iir1_5.b0", 127);              // the chorus line passes its input
    k.set("mix_10.gain2", row.chorusWet);
    k.set("mix_11.gain", 32);  // the tremolo bypassed
    k.set("mix_12.gain", 32);
    ProgramRun run(type);
    const int32_t rest = wrapperOut(k, "Right", 0);
    bool heardLeft = false, heardRight = false;
    for (int i = 0; i < 64; ++i) {
      // The left input carries eight frames at 3000000 and then silence for the rest of the 64
      // frames. Outputs are compared with the wrapper's rest values.
      const StereoWord out = run.frame(c, StereoWord::pack(i < 8 ? 3000000 : 0, 0));
      heardLeft |= out.left() != wrapperOut(k, "Left", 0);
      heardRight |= out.right() != rest;
    }
    EXPECT_TRUE(heardLeft);
    EXPECT_EQ(heardRight, row.heardRight);
  }
}

TEST(InsertionRhodesMulti, ProceduresWriteThePlantedTables) {
  using sc88pro_rom::insertionTableValue;
  LoadedType t(0x04, 0x06);
  const PlantedCell kCells[] = {
      {"gainChain_2.gain", 58, 64}, {"mix_1.gain", 217, 64},
      {"lfo_1.gain3", 181, 36},     {"mix_4.gain", 184, 16},
      {"mix_6.gain2", 217, 64},     {"gain_6.gain", 106, 0},
      {"lfo_2.gain8", 106, 0},      {"lfo_2.gain7", 105, 0},
      {"iir1_5.b1", 153, 127},      {"mix_8.gain", -1, 0},
      {"mix_10.gain2", 217, 127},   {"lfo_3.gain13", 186, 1},
      {"lfo_3.gain10", 219, 2},     {"lfo_3.gain7", 221, 2},
      {"lfo_3.gain11", 220, 2},     {"lfo_3.gain8", 222, 2},
      {"lfo_3.gain9", 223, 2},      {"lfo_3.gain15", 217, 64},
      {"lfo_3.offset5", 187, 64},   {"mix_12.gain2", 106, 1},
      {"mix_11.gain", 105, 1},      {"wrapper.levelRight", 217, 127},
  };
  const PlantedPair kPairs[] = {
      {"lfo_1.offset", 182, 36, 0},       {"lfo_1.rate", 78, 16, 0},           {"lfo_1.gain2", 180, 32, 0},
      {"interpTap_1.offset", 212, 10, 0}, {"interpTap_2.offset2", 212, 10, 0}, {"lfo_2.rate", 78, 8, 0},
      {"interpTap_2.gain", 180, 64, 4},   {"lfo_3.rate", 78, 60, 0},
  };
  expectPlanted(t, kCells, kPairs);

  // The flanger takes its feedback from parameter 13; the chorus leaves it
  // at 0 whatever parameter 13 says.
  ASSERT_TRUE(t.set(8, 1));
  EXPECT_EQ(t.cell("mix_8.gain"), low8(insertionTableValue(214, 104)));
  ASSERT_TRUE(t.set(8, 0));
  ASSERT_TRUE(t.set(13, 50));
  EXPECT_EQ(t.cell("mix_8.gain"), 0);
}

// Parameters 8, 9, 10 and 12 walk both taps' levels and the feedback to 0
// before they change anything, and restore them from 13 and 14.
TEST(InsertionRhodesMulti, ModulationChangesMuteTheTapsFirst) {
  using sc88pro_rom::insertionTableValue;
  for (const int parameter : {8, 9, 10, 12}) {
    SCOPED_TRACE(parameter);
    LoadedType t(0x04, 0x06);
    ASSERT_TRUE(t.set(8, 1));
    // The flanger is chosen first so that the feedback has a nonzero value to mute. Parameter 8 is
    // then set back to 0, while the other parameters get 40.
    ASSERT_TRUE(t.effect.setParameter(parameter, parameter == 8 ? 0 : 40));
    bool muted = false;
    // The loop stops at the first frame where both tap levels and the feedback read 0 together, or
    // after four ticks.
    for (int i = 0; i < 4 * sc88pro_insertion::kFramesPerTick && !muted; ++i) {
      t.driver.frame();
      muted = t.cell("mix_9.gain2") == 0 && t.cell("mix_10.gain2") == 0 && t.cell("mix_8.gain") == 0;
    }
    EXPECT_TRUE(muted);
    ASSERT_TRUE(t.driver.settle());
    EXPECT_EQ(t.cell("mix_9.gain2"), low8(insertionTableValue(217, 127)));
    // Changing parameter 8 to 0 leaves the chorus selected, so its feedback is restored to 0
    // rather than to the flanger's table value.
    EXPECT_EQ(t.cell("mix_8.gain"), parameter == 8 ? 0 : low8(insertionTableValue(214, 104)));
  }
}

// ---------------------------------------------------------------------------
// 05 00 "KeyboardMulti"

// 05 00 from the rules: the audio-rate ring oscillator, both channels'
// equalisers, the pitch shifter with its crossed windows, the phaser and
// the damped delay. Counts the frames where tap 1's sawtooth jumps and
// those where tap 1 still has weight then.
struct KeyboardMultiModel : MultiModelBase {
  using MultiModelBase::MultiModelBase;
  // Each channel has its own shelf and its own pair of band-filter words, which keep the two
  // equalisers independent.
  ShelfModel leftShelf, rightShelf;
  PhaserSweepModel sweep{"lfo_3"};
  PhaserChainModel chain;
  int32_t ring = 0, leftV1 = 0, leftV2 = 0, rightV1 = 0, rightV2 = 0, s1 = 0, pitchPhase = 0, s2 = 0, s3 = 0,
          delayed = 0;
  // jumps counts wraps of the pitch phase, and loudJumps counts those wraps at which tap 1's
  // window weight is still nonzero.
  int jumps = 0, loudJumps = 0;

  int32_t oscillator(const Cells& k) {
    auto f = [&](const char* field) { return k(std::string("lfo_1.") + field); };
    // The ring phase advances by rate * 32768 plus rateLow * 128 per frame. Rate 1 therefore adds
    // 32768, and a full 2^24 cycle takes 512 frames.
    ring = wrapModel(fl(ring, f("unity"), 5) + f("rate") * 32768 + k.low("lfo_1.rateLow") * 128);
    const int32_t t1 = rectModel(ring, f("gain2"));
    const int32_t z1 = wrapModel(fl(ring, f("gain"), 5) + f("offset") * 131072);
    const int32_t p2 = wrapModel(fl(ring, f("gain4"), 5));
    const int32_t t2 = rectModel(p2, f("gain6"));
    const int32_t z2 = wrapModel(fl(p2, f("gain5"), 5) + f("offset2") * 131072);
    // Two rectified and wrapped versions of the phase, the second at a scaled rate, are multiplied
    // and mixed into the oscillator output.
    return sat(fl(sat(sp(t2, z2)), f("gain7"), 5) + fl(sat(sp(t1, z1)), f("gain3"), 5));
  }
  // Unlike the bass model, gain multiplies the current shelf output and gain2 the previous one.
  // The flagged cells follow the scaler flags set in the coefficients.
  int32_t equalise(const Cells& k, ShelfModel& shelf, int32_t& v1, int32_t& v2, const std::string& n, int32_t x) {
    const int32_t previous = shelf.w1;
    const int32_t s = shelf.run(k, "shelfPair_" + n, x);
    const std::string svf = "svf2_" + n + ".";
    const int32_t v1n = sat(fl(v1, k(svf + "unity"), 5) + flagged(k, svf + "k", v2));
    const int32_t u = sat(flagged(k, svf + "gain", s) + flagged(k, svf + "gain2", previous) + flagged(k, svf + "gain3", v2) +
                          flagged(k, svf + "gain4", v2) + fl(v1n, k(svf + "gain5"), 5));
    v2 = sat(flagged(k, svf + "k2", u) + fl(v2, k(svf + "unity2"), 5));
    v1 = v1n;
    // Equaliser "1" finishes through mix_3 and equaliser "2" through mix_4.
    const std::string mix = n == "1" ? "mix_3" : "mix_4";
    return sat(flagged(k, mix + ".gain2", v2) + fl(s, k(mix + ".gain"), 5));
  }
  int32_t pitch(const Cells& k) {
    auto f = [&](const char* field) { return k(std::string("lfo_2.") + field); };
    const int32_t old = pitchPhase;
    // The pitch phase advances by rate * 128 plus half the low byte. At rate 127 that is about
    // 16256 per frame, so one 2^24 cycle takes about 1032 frames.
    pitchPhase = wrapModel(fl(pitchPhase, f("unity"), 5) + f("rate") * 128 + (k.low("lfo_2.rateLow") >> 1));
    const int64_t m1 = fl(pitchPhase, f("gain2"), 5);
    const int64_t m2 = fl(wrapModel(fl(pitchPhase, f("gain4"), 5) + f("offset") * 131072), f("gain6"), 5);
    auto tap = [&](const std::string& t, int32_t m) {
      // The three offset pairs are summed, and the modulation gain pair uses shifts 5 and 13.
      const int64_t d = (k(t + ".offset") + k(t + ".offset2") + k(t + ".offset3")) * 131072 +
                        (k.low(t + ".offsetLow") + k.low(t + ".offset2Low") + k.low(t + ".offset3Low")) * 512 +
                        fl(m, k(t + ".gain"), 5) + fl(m, k.low(t + ".gainLow"), 13);
      return memory.interpolated(d, pos(t + ".secondTapBase"), pos(t + ".secondTapBase2"), k(t + ".gain2"));
    };
    auto window = [&](int64_t m, const char* g, const char* g2) {
      // Each window is a rectified phase scaled and capped at 8388607. Its top bits, taken by >>
      // 16, form a weight of at most 127.
      return int32_t(std::min<int64_t>(fl(rectModel(sat(m), f(g)), f(g2), 5), 8388607));
    };
    const int32_t h1 = window(m1, "gain3", "gain8"), h2 = window(m2, "gain7", "gain9");
    // A step from positive to negative by more than 8388608 is a wrap of the phase. An ordinary
    // small step through zero does not count.
    if (old > 0 && pitchPhase < 0 && old - pitchPhase > 8388608) {
      ++jumps;
      loudJumps += (h2 >> 16) != 0;
    }
    // Each tap is weighted by the other phase's window, so tap 1's level depends on h2. That is
    // why a jump counts as loud when h2's weight is nonzero.
    return sat(fl(tap("interpTap_1", wrapModel(m1)), h2 >> 16, 7) + fl(tap("interpTap_2", wrapModel(m2)), h1 >> 16, 7));
  }

  StereoWord frame(const Cells& k, int32_t inLeft, int32_t inRight) {
    const int32_t f = oscillator(k);
    const int32_t right = wrapperIn(k, "Right", inRight);
    // Each channel is mixed from its dry signal and its product with the oscillator, and the
    // channels stay apart up to this point.
    const int32_t a = sat(fl(heldLeft, k("mix_1.gain2"), 7) + fl(sat(sp(heldLeft, f)), k("mix_1.gain"), 7));
    const int32_t b = sat(fl(sat(sp(right, f)), k("mix_2.gain"), 7) + fl(right, k("mix_2.gain2"), 7));
    const int32_t el = equalise(k, leftShelf, leftV1, leftV2, "1", sat(fl(a, k("gain_1.gain"), 7)));
    const int32_t er = equalise(k, rightShelf, rightV1, rightV2, "2", sat(fl(b, k("gain_2.gain"), 7)));
    // The equalised channels are first summed here, and the sum is written into the pitch
    // shifter's line.
    const int32_t sum = sat(fl(sat(fl(er, k("mix_5.gain2"), 7) + fl(el, k("mix_5.gain"), 7)), k("gain_3.gain"), 7));
    memory.store(pos("delayWrite_1.writePosition"),
                 sat(fl(dcModel(k, "dcBlocker_1", "dcBlocker_1.kLow", sum, s1), k("delayWrite_1.gain"), 5)));
    const int32_t ps = pitch(k);
    const int32_t n = sat(fl(sat(fl(ps, k("gain_4.gain"), 7)), k("mix_6.gain2"), 7) + fl(el, k("mix_6.gain"), 7));
    const int32_t r = sat(fl(sat(fl(ps, k("gain_5.gain"), 7)), k("mix_7.gain2"), 7) + fl(er, k("mix_7.gain"), 7));
    const int32_t x = sat(fl(sat(fl(n, k("mix_8.gain"), 7) + fl(r, k("mix_8.gain2"), 7)), k("gain_6.gain"), 7));
    const int32_t y = sat(fl(x, k("mix_9.gain2"), 7) + fl(chain.y1[3], k("mix_9.gain"), 7));
    const int32_t xa = sat(fl(dcModel(k, "dcBlocker_2", "dcBlocker_2.kLow", y, s2), k("gain_7.gain"), 5));
    const auto [m1, m2] = sweep.run(k);
    const int32_t ph = sat(fl(chain.run(k, 1, xa, m1, m2), k("gain_8.gain"), 5));
    const int32_t lp = sat(fl(ph, k("mix_10.gain2"), 5) + fl(n, k("mix_10.gain"), 5));
    const int32_t rp = sat(fl(ph, k("mix_11.gain2"), 5) + fl(r, k("mix_11.gain"), 5) + fl(lp, k("mix_11.gain3"), 7));
    const int32_t e = sat(fl(lp, k("mix_12.gain2"), 7) + fl(delayed, k("mix_12.gain"), 7) + fl(rp, k("mix_12.gain3"), 7));
    const int32_t d3 = dcModel(k, "dcBlocker_3", "dcBlocker_3.kLow", e, s3);
    // The delay tap is read before this frame's write to delayWrite_2 is stored.
    const int32_t t = memory.sample(pos("delayTap_1.tapPosition"));
    memory.store(pos("delayWrite_2.writePosition"), sat(fl(d3, k("delayWrite_2.gain"), 5)));
    // The tap is damped by a one-pole filter with wide coefficients. Its output also feeds back
    // through mix_12.gain on the next frame.
    delayed = sat(wide(k, "iir1_1.b0", t, 7) + wide(k, "iir1_1.a1", delayed, 7));
    return finish(k, sat(fl(delayed, k("mix_13.gain2"), 7) + fl(lp, k("mix_13.gain"), 7)),
                  sat(fl(delayed, k("mix_14.gain2"), 7) + fl(rp, k("mix_14.gain"), 7)), inLeft);
  }
};

void setKeyboardMulti(const Cells& k, std::mt19937& rng, int ringRate, bool flags) {
  std::uniform_int_distribution<int> byte(-128, 127);
  auto pair = [&](const std::string& n, int high) {
    k.set(n, high);
    k.set(n + "Low", byte(rng));
  };
  pair("lfo_1.rate", ringRate);
  for (const char* m : {"mix_1", "mix_2"}) {
    k.set(std::string(m) + ".gain", 70);
    k.set(std::string(m) + ".gain2", 50);
  }
  k.set("gain_1.gain", 127);
  k.set("gain_2.gain", 127);
  // Both shelves get random settings with no flag set. Only the band filters and the mix_3/mix_4
  // gains below vary with the flag option.
  for (const char* n : {"shelfPair_1", "shelfPair_2"}) setShelf(k, n, rng, false);
  const struct {
    const char* field;
    int value;
  } kBand[] = {{"gain", 20}, {"gain2", -6}, {"gain3", -5}, {"gain4", -3}, {"k", 6}, {"k2", 7}};
  for (const char* svf : {"svf2_1", "svf2_2"})
    for (const auto& e : kBand) {
      const std::string cell = std::string(svf) + "." + e.field;
      k.set(cell, flags ? e.value / 4 : e.value);
      k.c.scalerFlags[size_t(k.index(cell))] = flags;
    }
  for (const char* mix : {"mix_3.gain2", "mix_4.gain2"}) {
    // With flags, 12 becomes 3 at /32, which matches 12 at /128.
    k.set(mix, flags ? 3 : 12);
    k.c.scalerFlags[size_t(k.index(mix))] = flags;
  }
  pair("lfo_2.rate", 127);  // about 1000 frames a cycle
  for (const char* t : {"interpTap_1", "interpTap_2"}) {
    pair(std::string(t) + ".gain", 1);
    pair(std::string(t) + ".offset2", 2);
  }
  k.set("mix_6.gain", 60);
  k.set("mix_6.gain2", 60);
  k.set("mix_7.gain", 70);
  k.set("mix_7.gain2", 50);
  pair("lfo_3.offset", 20);
  k.set("lfo_3.gain3", 50);
  pair("lfo_3.rate", 60);
  pair("lfo_3.gain2", 40);
  k.set("mix_9.gain", 60);
  k.set("mix_10.gain2", 24);
  k.set("mix_11.gain2", 20);
  k.set("mix_12.gain", 50);
  k.set("mix_13.gain2", 60);
  k.set("mix_14.gain2", 50);
}

TEST(InsertionKeyboardMulti, ProgramFollowsTheRulesAndTapOneIsSilentWhereItJumps) {
  const InsertionType& type = typeOf(0x05, 0x00);
  const struct {
    const char* name;
    int ringRate;
    bool flags;
  } kCases[] = {{"slow ring, middle bands at /128", 3, false}, {"fast ring, middle bands at /32", 90, true}};
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    // A short delay so it sounds inside the run.
    c.positions[size_t(positionIndex(type, "delayTap_1.tapPosition"))] = 16384 + 300;
    std::mt19937 rng(uint32_t(row.ringRate));
    setKeyboardMulti(Cells{type, c}, rng, row.ringRate, row.flags);
    KeyboardMultiModel model(type, c);
    // 6000 frames give about five to six pitch cycles at about 1032 frames each, which is enough
    // for at least five jumps.
    expectProgramFollowsModel(type, c, model, rng, 6000);
    EXPECT_GE(model.jumps, 5);
    // None of the counted jumps may happen while tap 1 still has weight.
    EXPECT_EQ(model.loudJumps, 0);
  }
}

// One cycle of the ring oscillator takes 2^24 / (rate * 2^15 + rateLow *
// 2^7) frames; rate:rateLow 0 holds the phase where it is.
TEST(InsertionKeyboardMulti, RingOscillatorCycleFollowsItsRate) {
  const InsertionType& type = typeOf(0x05, 0x00);
  const struct {
    int rate, rateLow, cycleFrames;
  } kCases[] = {{1, 0, 512}, {4, 0, 128}, {0, 128, 1024}, {0, 1, 131072}, {64, 0, 8}, {0, 0, 0}};
  for (const auto& row : kCases) {
    SCOPED_TRACE(testing::Message() << row.rate << ":" << row.rateLow);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    // Seven frames at rate 3 move the phase away from its opened value before the measured rate is
    // set.
    k.set("lfo_1.rate", 3);  // somewhere into the cycle first
    ProgramRun run(type);
    for (int i = 0; i < 7; ++i) run.program->processFrame(c, run.memory, {});
    k.set("lfo_1.rate", row.rate);
    k.set("lfo_1.rateLow", row.rateLow);
    const int32_t start = run.program->stateWords()[gs88::insertion_types::type_0500_KeyboardMulti::Program::ringPhase];
    int back = 0;
    // The 140000-frame limit leaves room for the longest case of 131072 frames.
    for (int i = 1; i <= 140000 && back == 0; ++i) {
      // At rest the oscillator moves as it does in a computed frame.
      (i % 2 ? run.program->processFrameAtRest(c, run.memory) : run.program->processFrame(c, run.memory, {}));
      if (run.program->stateWords()[gs88::insertion_types::type_0500_KeyboardMulti::Program::ringPhase] == start)
        back = i;
    }
    EXPECT_EQ(back, row.cycleFrames == 0 ? 1 : row.cycleFrames);
  }
}

// The ring modulator keeps the channels apart: one input channel reaches
// only its own equaliser; both meet first in the pitch shifter's input.
TEST(InsertionKeyboardMulti, OneInputChannelReachesOnlyItsOwnEqualiser) {
  using Program = gs88::insertion_types::type_0500_KeyboardMulti::Program;
  const InsertionType& type = typeOf(0x05, 0x00);
  const struct {
    const char* name;
    bool left;
  } kCases[] = {{"left only", true}, {"right only", false}};
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    std::mt19937 rng(3);
    setKeyboardMulti(Cells{type, c}, rng, 20, false);
    ProgramRun run(std::in_place_type<Program>);
    std::uniform_int_distribution<int32_t> noise(-2000000, 2000000);
    bool heardLeft = false, heardRight = false, pitchLine = false;
    for (int i = 0; i < 200; ++i) {
      const int32_t x = noise(rng) & ~63;
      run.frame(c, StereoWord::pack(row.left ? x : 0, row.left ? 0 : x));
      const auto w = run.program->stateWords();
      // The enumerators from leftShelfX1 through leftMiddleS2, and their right-hand counterparts,
      // bound each equaliser's state words in the program's order.
      for (int word = Program::leftShelfX1; word <= Program::leftMiddleS2; ++word) heardLeft |= w[size_t(word)] != 0;
      for (int word = Program::rightShelfX1; word <= Program::rightMiddleS2; ++word) heardRight |= w[size_t(word)] != 0;
      // The pitch integrator must move in both cases, since the shifter's input is the first point
      // where the channels meet.
      pitchLine |= w[Program::pitchIntegrator] != 0;
    }
    EXPECT_EQ(heardLeft, row.left);
    EXPECT_EQ(heardRight, !row.left);
    EXPECT_TRUE(pitchLine);
  }
}

TEST(InsertionKeyboardMulti, ProceduresWriteThePlantedTables) {
  using sc88pro_rom::insertionTableValue;
  LoadedType t(0x05, 0x00);
  // Parameters 4 and 6 are set to 90 and 80, which are the middle band's frequency and gain used
  // for the row below.
  ASSERT_TRUE(t.set(4, 90));
  ASSERT_TRUE(t.set(6, 80));
  const PlantedCell kCells[] = {
      {"mix_2.gain", 216, 20},  {"mix_1.gain2", 215, 20},  {"gain_1.gain", -1, 127},       {"mix_7.gain2", 216, 39},
      {"mix_6.gain", 215, 39},  {"lfo_3.gain3", 181, 36},  {"mix_9.gain", 184, 80},        {"mix_11.gain2", 217, 75},
      {"mix_12.gain", 184, 64}, {"mix_14.gain2", 217, 40}, {"wrapper.levelLeft", 217, 96},
  };
  const PlantedPair kPairs[] = {
      {"lfo_1.rate", 115, 50, 0},      {"shelfPair_1.b0", 198, 67, 0}, {"shelfPair_2.a1", 194, 67, 0},
      {"shelfPair_2.b12", 204, 61, 0}, {"interpTap_2.gain", 0, 0, 0},  {"interpTap_1.offset2", 1, 0, 0},
      {"lfo_3.gain2", 180, 90, 0},     {"lfo_3.offset", 182, 36, 0},
  };
  expectPlanted(t, kCells, kPairs);
  // Only the low 16 bits of the tap position are compared, offset by the same 16384 base.
  EXPECT_EQ(t.coefficients().positions[size_t(positionIndex(t.type, "delayTap_1.tapPosition"))] & 0xFFFF,
            (insertionTableValue(64, 20) + 16384) & 0xFFFF);

  // Both middle bands from the same row: frequency 90 (row 11), Q 2, gain
  // 80 (step 24).
  const int i = 6920 + 24 * 25 + 2 * 5;
  const int64_t flags = insertionTableValue(224, i + 4);
  auto flag = [&](const std::string& cell) { return t.coefficients().scalerFlags[size_t(cellIndex(t.type, cell))] != 0; };
  const struct {
    const char* field;
    int offset, bit;
  } kBand[] = {{"gain", 0, 7}, {"gain2", 0, 7}, {"gain3", 1, 6}, {"gain4", 1, 6}, {"k", 2, 5}};
  for (const char* svf : {"svf2_1", "svf2_2"}) {
    for (const auto& e : kBand) {
      const std::string cell = std::string(svf) + "." + e.field;
      const int64_t v = insertionTableValue(224, i + e.offset);
      EXPECT_EQ(t.cell(cell), low8(v)) << cell;
      EXPECT_EQ(flag(cell), low8(v) != 0 && ((flags >> e.bit) & 1) != 0) << cell;
    }
    // k2 is taken from 2 * (90 >> 3) = 22, the same entry for both equalisers.
    EXPECT_EQ(t.cell(std::string(svf) + ".k2"), low8(insertionTableValue(224, 2 * (90 >> 3)))) << svf;
  }
  // Both mix gains come from offset 3 of the same row.
  for (const char* mix : {"mix_3.gain2", "mix_4.gain2"}) EXPECT_EQ(t.cell(mix), low8(insertionTableValue(224, i + 3))) << mix;
}

// The delay time walks the delay's level and feedback to 0 before the tap
// moves, and restores them from parameters 18 and 19.
TEST(InsertionKeyboardMulti, DelayTimeMutesTheDelayWhileTheTapMoves) {
  using sc88pro_rom::insertionTableValue;
  LoadedType t(0x05, 0x00);
  const int tap = positionIndex(t.type, "delayTap_1.tapPosition");
  // Parameter 17 is set without settling, so every frame of the walk can be examined.
  ASSERT_TRUE(t.effect.setParameter(17, 90));
  bool movedWhileLoud = false, muted = false;
  for (int i = 0; i < 4 * sc88pro_insertion::kFramesPerTick; ++i) {
    t.driver.frame();
    const bool silent = t.cell("mix_13.gain2") == 0 && t.cell("mix_14.gain2") == 0 && t.cell("mix_12.gain") == 0;
    muted |= silent;
    // A failure is recorded if the tap reaches its new position while an output or feedback level
    // is still open and no mute has been seen yet.
    movedWhileLoud |= !silent && (t.coefficients().positions[size_t(tap)] & 0xFFFF) == ((insertionTableValue(64, 90) + 16384) & 0xFFFF) &&
                      !muted;
  }
  ASSERT_TRUE(t.driver.settle());
  EXPECT_TRUE(muted);
  EXPECT_FALSE(movedWhileLoud);
  EXPECT_EQ(t.coefficients().positions[size_t(tap)] & 0xFFFF, (insertionTableValue(64, 90) + 16384) & 0xFFFF);
  // After settling, the feedback and level are restored from tables 184 and 217 at the other
  // parameters' defaults.
  EXPECT_EQ(t.cell("mix_12.gain"), low8(insertionTableValue(184, 64)));
  EXPECT_EQ(t.cell("mix_13.gain2"), low8(insertionTableValue(217, 40)));
}

// ---------------------------------------------------------------------------
// 11 04 "OD / Rotary" and 11 06 "OD / AutoWah"

// The overdrive half's instances in each type.
struct OverdriveNames {
  // Each entry gives the type's second byte, the instance names its drive and speaker models are
  // built from, and the cells that route the overdrive to each output.
  uint8_t lsb;
  DriveModel drive;
  AmplifierModel speaker;
  const char *input, *level, *toLeft, *toRight, *otherToLeft, *otherToRight;
};
// The two types use different instance numbers for the same stages, and the 0x04 entry gives its
// speaker model three extra names.
const OverdriveNames kOverdrives[] = {
    {0x04,
     {"dcBlocker_1", "iir1_2", "iir1_3", "iir1_4", "gainChain_1", "piecewise_1", "offset_2", "offset_3", "gain_6", "iir1_5",
      "biquad_2", "gain_7"},
     {"iir1_6", "svf2_1", "biquad_3", "svf2_2", "fir_1", "mix_6", ".b0", "", ".gain3"},
     "gain_1.gain", "gain_9.gain", "mix_7.gain2", "mix_8.gain", "mix_7.gain", "mix_8.gain2"},
    {0x06,
     {"dcBlocker_1", "iir1_1", "iir1_2", "iir1_3", "gainChain_1", "piecewise_1", "offset_1", "offset_2", "gain_2", "iir1_4",
      "biquad_1", "gain_3"},
     {"iir1_5", "svf2_1", "biquad_2", "svf2_2", "fir_1", "mix_1"},
     "gain_1.gain", "gain_7.gain", "mix_3.gain", "mix_4.gain", "mix_3.gain2", "mix_4.gain2"},
};

// The overdrive from the rules on the left input; the right input, loud
// as well, must not reach it.
TEST(InsertionOdPairs, OverdriveFollowsTheRulesOnTheLeftInputAlone) {
  for (const OverdriveNames& names : kOverdrives) {
    SCOPED_TRACE(testing::Message() << "11 0" << int(names.lsb));
    const InsertionType& type = typeOf(0x11, names.lsb);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    std::mt19937 rng(names.lsb);
    // Copies are made so that each type starts from fresh model state.
    DriveModel drive = names.drive;
    AmplifierModel speaker = names.speaker;
    k.set(names.input, 32);
    k.set("gainChain_1.gain", 40);
    setDrivePath(k, rng, "gainChain_1", {drive.e1, drive.e2, drive.e3, drive.iir}, drive.bq);
    k.set(drive.out + ".gain", 90);
    setAmplifier(k, rng, speaker.iir, speaker.svf, speaker.bq, speaker.svf2, speaker.fir, speaker.firOlderTap);
    k.set(speaker.mix + ".gain", 6);
    k.set(speaker.mix + ".gain2", 30);
    k.set(names.level, 100);
    // Only the overdrive's route to the left output is opened, at 127.
    k.set(names.toLeft, 127);
    ProgramRun run(type);
    std::uniform_int_distribution<int32_t> noise(-2000000, 2000000);
    const int moving = latchedChannelsBesideModel(
        run, c, k, 3000,
        [&](int i) {
          const int32_t inLeft = (i % 500 < 300 ? noise(rng) : 0) & ~63;
          return std::pair{inLeft, noise(rng) & ~63};
        },
        [&](int32_t heldLeft, int32_t) {
          const int32_t od =
              sat(fl(speaker.run(k, drive.run(k, sat(fl(heldLeft, k(names.input), 5)))), k(names.level), 7));
          // The model expects the left output to be the overdrive at 127/128 and the right output
          // to stay at 0 no matter how loud the right input is.
          return std::pair{sat(fl(od, 127, 7)), 0};  // nothing of the right input
        },
        [](StereoWord out, StereoWord) { return std::abs(out.left()) > 1000 && std::abs(out.left()) < 8000000; });
    EXPECT_GT(moving, 1500) << "the comparison ran on a live, unsaturated signal";
  }
}

// After a type change the init procedure gives both rotors the largest
// acceleration, so their speeds reach the targets at once; the deferred
// accelerations land in the pass after the change.
TEST(InsertionOdRotary, TypeChangeStartsBothRotorsAtTheLargestAcceleration) {
  using sc88pro_rom::insertionTableValue;
  const InsertionType& type = typeOf(0x11, 0x04);
  // The effect is driven directly rather than through LoadedType, so the frames between the type
  // request and idle can be watched.
  gs88::InsertionEffect effect(image(), gs88::insertionTypes());
  effect.partAssigned = true;
  effect.requestType(0x11, 0x04);
  sc88pro_insertion::Driver driver(effect);
  auto pair = [&](const char* high, const char* low) {
    const auto& c = gs88::InsertionEffectProbe::coefficients(effect);
    // The high byte goes above the low byte to form one 16-bit value. The largest acceleration
    // appears as 0x7FFF.
    return (c.cell(cellIndex(type, high)) & 0xFF) << 8 | (c.cell(cellIndex(type, low)) & 0xFF);
  };
  int hornAtMaximum = 0, bassAtMaximum = 0;
  // The loop runs until the effect is idle with no pending work, or for at most 200000 frames.
  for (int i = 0; i < 200000 && !(effect.stage == gs88::InsertionEffect::Stage::Idle && !effect.hasPendingWork()); ++i) {
    driver.frame();
    hornAtMaximum += pair("lfo_1.gain2", "lfo_1.gain2Low") == 0x7FFF;
    bassAtMaximum += pair("lfo_2.gain2", "lfo_2.gain2Low") == 0x7FFF;
  }
  EXPECT_GT(hornAtMaximum, 0);
  EXPECT_GT(bassAtMaximum, 0);
  // Once idle, each rotor must hold its deferred acceleration from table 103: 88 for lfo_1 and 24
  // for lfo_2.
  EXPECT_EQ(pair("lfo_1.gain2", "lfo_1.gain2Low"), insertionTableValue(103, 88) & 0xFFFF);
  EXPECT_EQ(pair("lfo_2.gain2", "lfo_2.gain2Low"), insertionTableValue(103, 24) & 0xFFFF);
}

// Parameter 15 keeps its value in register 22 and picks the slow (6, 10)
// or the fast (7, 11) targets; a target of the side not in use writes
// nothing until the switch.
TEST(InsertionOdRotary, SpeedSwitchTakesTheTargetsFromItsSide) {
  using sc88pro_rom::insertionTableValue;
  LoadedType t(0x11, 0x04);
  const struct {
    int parameter, value, bassTarget, hornTarget;
  } kSteps[] = {
      {7, 100, 6, 17},    // fast targets stored, slow ones in use
      {11, 110, 6, 17},   //
      {15, 64, 100, 110}, // the switch to fast
      {6, 30, 100, 110},  // a slow target while fast
      {15, 63, 30, 17},   // back to slow
  };
  for (const auto& step : kSteps) {
    SCOPED_TRACE(testing::Message() << "parameter " << step.parameter << " = " << step.value);
    ASSERT_TRUE(t.set(step.parameter, step.value));
    for (const char* field : {"offset", "offset2"}) {
      // Both offset pairs of each rotor must hold the same target from table 183.
      EXPECT_EQ(t.pair(std::string("lfo_2.") + field), insertionTableValue(183, step.bassTarget) & 0xFFFF) << field;
      EXPECT_EQ(t.pair(std::string("lfo_1.") + field), insertionTableValue(183, step.hornTarget) & 0xFFFF) << field;
    }
  }
  // Register 22 keeps the last value of parameter 15.
  EXPECT_EQ(gs88::InsertionEffectProbe::reg(t.effect, 22), 63);
}

TEST(InsertionOdRotary, ProceduresWriteThePlantedTables) {
  using sc88pro_rom::insertionTableValue;
  LoadedType t(0x11, 0x04);
  // Parameter 1 at 1 selects the distortion, whose compensation values appear in the table-65 to
  // table-75 rows below.
  ASSERT_TRUE(t.set(1, 1));  // the distortion: its compensation table
  const PlantedCell kCells[] = {
      {"gainChain_1.gain6", 65, 1},
      {"iir1_2.b1", 68, 1},
      {"iir1_5.a1", 75, 1},
      {"biquad_2.b0", 61, 1},
      {"gain_1.gain", -1, 32},
      {"gainChain_1.gain", 58, 48},
      {"gain_7.gain", 57, 48},
      {"svf2_1.gain4", 175, 1},
      {"svf2_2.gain4", 178, 1},
      {"mix_6.gain2", 106, 1},
      {"delayWrite_2.gain", 217, 127},
      {"delayWrite_1.gain", 217, 64},
      {"lfo_1.gain6", 217, 96},
      {"rectifier_1.gain", 217, 96},
      {"lfo_1.offset4", 187, 96},
      {"offset_1.offset", 187, 96},
      {"mix_7.gain2", 188, 0},
      {"mix_8.gain", 189, 0},
      {"mix_7.gain", 188, 127},
      {"gain_10.gain", 217, 127},
      {"gain_9.gain", 217, 96},
      {"wrapper.levelRight", 217, 127},
  };
  const PlantedPair kPairs[] = {
      {"iir1_6.b1", 174, 1},   {"biquad_3.a2", 165, 1},   {"svf2_2.k2", 179, 1},     {"fir_1.gain", 169, 1},
      {"fir_1.gain3", 170, 1}, {"lfo_2.offset2", 183, 6}, {"lfo_1.offset", 183, 17}, {"lfo_2.gain2", 103, 24},
  };
  expectPlanted(t, kCells, kPairs);
  // As in the bass multi, a type change leaves 48 in register 34.
  EXPECT_EQ(gs88::InsertionEffectProbe::reg(t.effect, 34), 48);
}

// Only the right input reaches the rotary, only the left the overdrive.
TEST(InsertionOdRotary, EachInputReachesOnlyItsOwnEffect) {
  const InsertionType& type = typeOf(0x11, 0x04);
  const struct {
    const char* name;
    bool left, right, rotaryHeard;
  } kCases[] = {{"right input", false, true, true}, {"left input", true, false, false}};
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    // The rotary alone into the left output: the horns' lines written,
    // the first horn at a fixed amplitude, the rotor standing.
    k.set("delayWrite_1.gain", 127);
    k.set("delayWrite_2.gain", 127);
    k.set("lfo_1.offset4", 32);
    k.set("gain_8.gain", 127);
    k.set("mix_7.gain", 127);
    ProgramRun run(type);
    std::mt19937 rng(8);
    std::uniform_int_distribution<int32_t> noise(-3000000, 3000000);
    bool heard = false;
    for (int i = 0; i < 400; ++i) {
      const int32_t x = noise(rng) & ~63;
      const StereoWord out = run.frame(c, StereoWord::pack(row.left ? x : 0, row.right ? x : 0));
      // Only the left output is watched, and it is compared with the wrapper's rest value.
      heard |= out.left() != wrapperOut(k, "Left", 0);
    }
    EXPECT_EQ(heard, row.rotaryHeard);
  }
}

// The wah of 11 06 by its instances.
WahModel odWah() {
  // Each field names the 11 06 instance that plays the role in the shared wah model.
  WahModel wah;
  wah.first = "iir1_6";
  wah.second = "iir1_7";
  wah.chain = "gainChain_2";
  wah.curve = "piecewise_2";
  wah.joint = "piecewise_3";
  wah.smoother = "iir1_8";
  wah.sweepGain = "gain_5";
  wah.offset1 = "offset_3";
  wah.offset2 = "offset_4";
  wah.peak = "gain_6";
  wah.svf = "svf2_3";
  return wah;
}

// The wah's cells, set for a live sweep.
void setWah(const Cells& k, int sensitivity, bool bandPass) {
  // The sweep is set with the given sensitivity and mode. gainChain_3.gain2 at 100 lets the wah
  // reach the output.
  setWahSweep(k, odWah(), sensitivity, bandPass, 30);
  k.set("gainChain_3.gain2", 100);
}

// The auto-wah from the rules on the right input, its detector live; the
// left input, loud as well, must not reach it.
TEST(InsertionOdAutoWah, WahFollowsTheRulesOnTheRightInputAlone) {
  using Program = gs88::insertion_types::type_1106_OD_AutoWah::Program;
  const InsertionType& type = typeOf(0x11, 0x06);
  const struct {
    const char* name;
    bool bandPass;
    int sensitivity;
  } kCases[] = {{"low-pass wah", false, 90}, {"band-pass wah", true, 60}};
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    setWah(k, row.sensitivity, row.bandPass);
    k.set("mix_4.gain2", 127);  // the wah into the right output alone
    WahModel wah = odWah();
    ProgramRun run(std::in_place_type<Program>);
    std::mt19937 rng(uint32_t(row.sensitivity));
    std::uniform_int_distribution<int32_t> noise(-2000000, 2000000);
    const int moving = latchedChannelsBesideModel(
        run, c, k, 6000,
        [&](int i) {
          const int32_t inLeft = noise(rng) & ~63;
          // The left input gets full noise throughout. The right input gets quarter-level bursts
          // for 700 of every 1500 frames, so the detector rises and falls.
          return std::pair{inLeft, (i % 1500 < 700 ? noise(rng) / 4 : 0) & ~63};
        },
        [&](int32_t, int32_t r) {
          const int32_t x = sat(fl(r, k("gain_4.gain"), 5));
          // The model applies gain_4 at shift 5, the wah, and both gainChain_3 gains. The right
          // output is this result at 127/128.
          const int32_t w = sat(fl(sat(fl(wah.run(k, x), k("gainChain_3.gain"), 5)), k("gainChain_3.gain2"), 7));
          return std::pair{0, sat(fl(w, 127, 7))};  // nothing of the left input
        },
        [](StereoWord out, StereoWord) { return std::abs(out.right()) > 1000; });
    EXPECT_GT(moving, 1000) << "the comparison ran on a live signal";
  }
}

// The sweep follows the input level through the detector; with the
// sensitivity at 0 the lfo alone moves it, whatever the input.
TEST(InsertionOdAutoWah, TheSweepFollowsTheInputOnlyThroughTheSensitivity) {
  using Program = gs88::insertion_types::type_1106_OD_AutoWah::Program;
  const InsertionType& type = typeOf(0x11, 0x06);
  const struct {
    int sensitivity;
    bool followsInput;
  } kCases[] = {{0, false}, {100, true}};
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.sensitivity);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    setWah(Cells{type, c}, row.sensitivity, false);
    // Both runs use the same cells, but only one gets right-input noise, so any difference in the
    // sweep word can only come from the input.
    ProgramRun loud(std::in_place_type<Program>), silent(std::in_place_type<Program>);
    std::mt19937 rng(4);
    std::uniform_int_distribution<int32_t> noise(-4000000, 4000000);
    bool differed = false;
    for (int i = 0; i < 2000; ++i) {
      loud.frame(c, StereoWord::pack(0, noise(rng) & ~63));
      silent.frame(c);
      // The sweep word is compared frame by frame, and a single difference counts.
      differed |= loud.program->stateWords()[Program::sweep] != silent.program->stateWords()[Program::sweep];
    }
    EXPECT_EQ(differed, row.followsInput);
  }
}

TEST(InsertionOdAutoWah, ProceduresWriteThePlantedTables) {
  using sc88pro_rom::insertionTableValue;
  LoadedType t(0x11, 0x06);
  const PlantedCell kCells[] = {
      {"gainChain_1.gain5", 65, 0},
      {"iir1_1.b0", 67, 0},
      {"iir1_4.a1", 75, 0},
      {"biquad_1.a2", 60, 0},
      {"gain_1.gain", -1, 32},
      {"gainChain_1.gain", 58, 48},
      {"gain_3.gain", 171, 48},
      {"svf2_1.gain4", 175, 1},
      {"svf2_2.gain", 177, 1},
      {"mix_1.gain2", 106, 1},
      {"mix_1.gain", 105, 1},
      {"mix_2.gain2", 9, 1},
      {"mix_2.gain", 8, 1},
      {"offset_4.gain", 10, 1},
      {"gainChain_2.gain2", 217, 0},
      {"piecewise_3.offset2", 217, 68},
      {"piecewise_3.gain2", 13, 1},
      {"piecewise_3.gain", 12, 1},
      {"mix_3.gain", 188, 0},
      {"mix_4.gain2", 189, 127},
      {"gain_7.gain", 217, 96},
      {"gainChain_3.gain2", 217, 127},
      {"wrapper.levelLeft", 217, 127},
  };
  const PlantedPair kPairs[] = {
      {"iir1_5.a1", 172, 1},          {"biquad_2.b2", 168, 1}, {"fir_1.gain2", 170, 1},
      {"offset_4.offset", 11, 1},     {"lfo_1.rate", 183, 40}, {"lfo_1.gain2", 180, 72},
      {"piecewise_3.offset3", 14, 1}, {"gain_6.gain", 7, 62},  {"svf2_3.gain3", -1, 0x8000},
  };
  expectPlanted(t, kCells, kPairs);

  // The low-pass mode moves the resonance into the filter's loop gain.
  ASSERT_TRUE(t.set(6, 0));
  EXPECT_EQ(t.pair("gain_6.gain"), 0x2000);
  EXPECT_EQ(t.pair("svf2_3.gain3"), insertionTableValue(15, 62) & 0xFFFF);
}

TEST(InsertionBassKeysOdTypes, SurviveNoiseAndFullScale) {
  // Each of the five types in this file is run through the shared noise and full-scale check.
  for (const auto& [msb, lsb] : {std::pair{0x04, 0x05}, {0x04, 0x06}, {0x05, 0x00}, {0x11, 0x04}, {0x11, 0x06}}) expectSurvivesNoiseAndFullScale(uint8_t(msb), uint8_t(lsb));
}

}  // namespace
