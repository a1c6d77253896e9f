/*
 * Builds the "Lo-Fi 1" insertion type: named coefficient cells with starting values, a command
 * list cut into eight procedures that parameters 0–2 and 15–19 trigger, and the Program whose
 * frame() computes each output frame. Cell and position names become int16_t indices at compile
 * time, so the procedures and frame() reach the same cells by number. frame() combines the right
 * input with the left input saved on the previous frame, normalises it through the delay memory,
 * then runs pre-filter, requantiser, sample-and-hold, post-filter, balance, pan and shelves,
 * keeping all state in m_words. atRest() and clearRestingState() cover only the input-side words.
 */
#include "synth/sc88pro/insertion/types/insertion_type_0172_Lo_Fi_1.h"

#include "synth/sc88pro/insertion/insertion_dynamics_modules.h"
#include "synth/sc88pro/insertion/insertion_equaliser_modules.h"

namespace gs88::insertion_types::type_0172_Lo_Fi_1 {

using namespace gs88::insertion_build;
using insertion::plain;
using insertion::sat;
using insertion::times4;

namespace {

// The requantiser, the hold period and both filters start open (no
// requantised signal at all) until the load's procedures write them.
constexpr InsertionCell kCells[] = {
    {"wrapper.levelRight", 127, false},
    {"wrapper.inputFadeRight", 0, false},
    {"wrapper.outputGainRight", -128, false},
    {"wrapper.inputGainRight", 16, false},
    {"wrapper.roundingOffsetRight", 32, false},
    {"wrapper.outputFadeRight", 0, false},
    {"mix_1.gain", 64, false},
    {"mix_1.gain2", 64, false},
    {"mix_2.gain", 32, false},
    {"mix_2.gain2", 0, false},
    {"mix_3.gain", 32, false},
    {"mix_3.gain2", 0, false},
    {"mix_4.gain", 32, false},
    {"mix_4.gain2", 0, false},
    {"mix_5.gain", 127, false},
    {"mix_5.gain2", 0, false},
    {"mix_6.gain", 127, false},
    {"mix_6.gain2", 0, false},
    {"gain_1.gain", 127, false},
    {"gain_2.gain", 29, false},
    {"gain_2.gainLow", 120, false},
    {"gain_3.gain", 32, false},
    {"gain_4.gain", 32, false},
    {"gain_5.gain", 32, false},
    {"gain_6.gain", 32, false},
    {"gain_7.gain", 32, false},
    {"gain_8.gain", 32, false},
    {"gain_9.gain", 127, false},
    {"gain_10.gain", 127, false},
    {"gain_11.gain", 127, false},
    {"gain_12.gain", 127, false},
    {"dcBlocker_1.gain", 32, false},
    {"dcBlocker_1.gain2", 127, false},
    {"dcBlocker_1.gain2Low", -64, false},
    {"dcBlocker_1.unity", 32, false},
    {"dcBlocker_1.k", -1, false},
    {"dcBlocker_1.kLow", -128, false},
    {"dcBlocker_2.gain", 32, false},
    {"dcBlocker_2.gain2", 127, false},
    {"dcBlocker_2.gain2Low", -64, false},
    {"dcBlocker_2.unity", 32, false},
    {"dcBlocker_2.k", -1, false},
    {"dcBlocker_2.kLow", -128, false},
    {"delayWrite_1.gain", 32, false},
    {"envelope_1.gain", 32, false},
    {"envelope_1.gain2", -128, false},
    {"envelope_1.gain3", 29, false},
    {"envelope_1.gain3Low", 120, false},
    {"envelope_1.gain4", 127, false},
    {"envelope_1.offset", -3, false},
    {"envelope_1.offsetLow", -7, false},
    {"envelope_1.offset2", 64, false},
    {"envelope_1.gain5", -128, false},
    {"envelope_1.gain6", -128, false},
    {"envelope_1.offset3", 4, false},
    {"envelope_1.offset3Low", -112, false},
    {"envelope_2.gain2", 32, false},
    {"envelope_2.gain3", 0, false},
    {"envelope_2.gain4", 32, false},
    {"envelope_2.offset", -64, false},
    {"envelope_3.gain", 32, false},
    {"iir1_1.b0", 42, false},
    {"iir1_1.a1", 86, false},
    {"iir1_2.b0", 127, false},
    {"iir1_2.b1", 0, false},
    {"iir1_2.a1", 0, false},
    {"iir1_3.b0", 127, false},
    {"iir1_3.b1", 0, false},
    {"iir1_3.a1", 0, false},
    {"iir1_4.b0", 127, false},
    {"iir1_4.b1", 0, false},
    {"iir1_4.a1", 0, false},
    {"iir1_5.b0", 127, false},
    {"iir1_5.b1", 0, false},
    {"iir1_5.a1", 0, false},
    {"fir_1.gain", 64, false},
    {"fir_1.gain2", 64, false},
    {"fir_2.gain", 64, false},
    {"fir_2.gain2", 64, false},
    {"gainChain_1.gain", 32, false},
    {"gainChain_1.gain2", 32, false},
    {"gainChain_2.gain", 0, false},
    {"gainChain_2.gainLow", 0, false},
    {"gainChain_2.gain2", 0, false},
    {"gainChain_2.gain3", -128, false},
    {"gainChain_2.gain4", -128, false},
    {"gainChain_2.gain5", 0, false},
    {"gainChain_2.gain6", 0, false},
    {"gainChain_2.gain7", 0, false},
    {"gainChain_2.gain8", 0, false},
    {"gainChain_2.gain9", 0, false},
    {"gainChain_2.gain10", 0, false},
    {"svf2_1.gain", 0, false},
    {"svf2_1.gain2", 0, false},
    {"svf2_1.k", 0, false},
    {"svf2_1.unity", 32, false},
    {"svf2_1.gain3", 0, false},
    {"svf2_1.gain4", 0, false},
    {"svf2_1.gain5", 32, false},
    {"svf2_1.unity2", 32, false},
    {"svf2_1.k2", 40, false},
    {"svf2_2.gain", 0, false},
    {"svf2_2.gain2", 0, false},
    {"svf2_2.k", 0, false},
    {"svf2_2.unity", 32, false},
    {"svf2_2.gain3", 0, false},
    {"svf2_2.gain4", 0, false},
    {"svf2_2.gain5", 32, false},
    {"svf2_2.unity2", 32, false},
    {"svf2_2.k2", 0, false},
    {"offset_1.gain", 0, false},
    {"offset_1.offset", 0, false},
    {"offset_1.offsetLow", 0, false},
    {"const_1.value", 0, false},
    {"const_1.value2", 64, false},
    {"shelfPair_1.b0", 32, false},
    {"shelfPair_1.b0Low", 0, false},
    {"shelfPair_1.b1", 0, false},
    {"shelfPair_1.b1Low", 0, false},
    {"shelfPair_1.a1", 0, false},
    {"shelfPair_1.a1Low", 0, false},
    {"shelfPair_1.b02", 32, false},
    {"shelfPair_1.b02Low", 0, false},
    {"shelfPair_1.b12", 0, false},
    {"shelfPair_1.b12Low", 0, false},
    {"shelfPair_1.a12", 0, false},
    {"shelfPair_1.a12Low", 0, false},
    {"shelfPair_2.b0", 32, false},
    {"shelfPair_2.b0Low", 0, false},
    {"shelfPair_2.b1", 0, false},
    {"shelfPair_2.b1Low", 0, false},
    {"shelfPair_2.a1", 0, false},
    {"shelfPair_2.a1Low", 0, false},
    {"shelfPair_2.b02", 32, false},
    {"shelfPair_2.b02Low", 0, false},
    {"shelfPair_2.b12", 0, false},
    {"shelfPair_2.b12Low", 0, false},
    {"shelfPair_2.a12", 0, false},
    {"shelfPair_2.a12Low", 0, false},
    {"wrapper.levelLeft", 127, false},
    {"wrapper.inputFadeLeft", 0, false},
    {"wrapper.outputGainLeft", -128, false},
    {"wrapper.inputGainLeft", 16, false},
    {"wrapper.roundingOffsetLeft", 32, false},
    {"wrapper.outputFadeLeft", 0, false},
};
// Pins the cell count at 145, so an entry added or dropped by mistake stops the build instead of
// shifting the table.
static_assert(std::size(kCells) == 145);
// The delay's one tap and one write, starting at 32 and 0; frame() looks both up by name and
// passes them to delayTap and delayWrite.
constexpr InsertionPosition kPositions[] = {{"delayTap_1.tapPosition", 32}, {"delayWrite_1.writePosition", 0}};
constexpr Builder b{kCells, kPositions};
constexpr EqualiserProcedures eq{b};
// Left pair first, matching kShelfLeft and kShelfRight below; the eq procedures take both.
constexpr std::array<std::string_view, 2> kPairs = {"shelfPair_1", "shelfPair_2"};

// Each value is the position of its range in kProcedures, so the enum and that array must keep the
// same order: preFilter is entry 0, pan entry 7.
enum Procedure : int16_t { preFilter, requantiser, postFilter, level, balance, eqLow, eqHigh, pan };
// The index of the parameter wired to level in parameters() (p[19]); postFilter and eqHigh end
// with callWithCurrent on it and the level procedure.
constexpr int16_t kP20 = 19;

// The outer join's arguments are the procedures in Procedure order: preFilter (7), requantiser
// (12), postFilter (levelToZero then 15), level, balance (4), eqLow, eqHigh (levelToZero, the high
// section, a level call) and pan (4). Balance writes both sides' wet gains mix_5/mix_6.gain2 from
// T(189) and dry gains from T(188); pan writes the left pair gain_9/gain_10 from T(188) and the
// right pair gain_11/gain_12 from T(189). The requantiser steps offset_1.gain first with K(0) and
// last with T(144), around its chain writes.
constexpr auto kCommands = join(
    std::array{b.stepCell("gainChain_1.gain", T(125)), b.stepCell("gainChain_1.gain2", T(126)),
               b.stepCell("mix_2.gain", T(141)), b.stepCell("mix_2.gain2", T(142)), b.stepCell("iir1_2.b0", T(136)),
               b.stepCell("iir1_2.b1", T(137)), b.stepCell("iir1_2.a1", T(135))},
    std::array{b.stepCell("offset_1.gain", K(0)), b.stepCell("const_1.value", T(124)),
               b.stepPair("gainChain_2.gain", "gainChain_2.gainLow", T(127)), b.stepCell("gainChain_2.gain2", T(129)),
               b.stepCell("gainChain_2.gain5", T(130)), b.stepCell("gainChain_2.gain6", T(131)),
               b.stepCell("gainChain_2.gain7", T(132)), b.stepCell("gainChain_2.gain8", T(133)),
               b.stepCell("gainChain_2.gain9", T(134)), b.stepCell("gainChain_2.gain10", T(128)),
               b.stepCell("offset_1.gain", T(144)), b.stepPair("offset_1.offset", "offset_1.offsetLow", T(145))},
    join(eq.levelToZero(),
         std::array{b.stepCell("iir1_5.b0", T(139)), b.stepCell("iir1_5.b1", T(140)), b.stepCell("iir1_5.a1", T(138)),
                    b.stepCell("svf2_2.k2", T(150)), b.stepCell("svf2_2.gain2", T(146)), b.stepCell("svf2_2.gain", T(146)),
                    b.stepCell("svf2_2.gain3", T(147)), b.stepCell("svf2_2.gain4", T(147)), b.stepCell("svf2_2.k", T(149)),
                    b.stepCell("mix_4.gain2", T(143)), b.setScalerFromTable("svf2_2.gain3", 148),
                    b.setScalerFromTable("svf2_2.gain4", 148), b.setScalerFromTable("svf2_2.gain3", 148),
                    b.setScalerFromTable("svf2_2.gain4", 148), b.callWithCurrent(kP20, level)}),
    eq.level(),
    std::array{b.stepCell("mix_5.gain2", T(189)), b.stepCell("mix_6.gain2", T(189)), b.stepCell("mix_5.gain", T(188)),
               b.stepCell("mix_6.gain", T(188))},
    eq.section(kPairs, false, 198, 202, 194),
    join(eq.levelToZero(), eq.section(kPairs, true, 200, 204, 196), one(b.callWithCurrent(kP20, level))),
    std::array{b.stepCell("gain_9.gain", T(188)), b.stepCell("gain_10.gain", T(188)), b.stepCell("gain_11.gain", T(189)),
               b.stepCell("gain_12.gain", T(189))});
// {first command, count} per procedure in Procedure order. The counts imply levelToZero gives 2
// commands and each eq.section 6, and the starts add up: 0+7=7, 7+12=19, 19+17=36, 36+2=38,
// 38+4=42, 42+6=48, 48+9=57.
constexpr ProcedureRange kProcedures[] = {{0, 7}, {7, 12}, {19, 17}, {36, 2}, {38, 4}, {42, 6}, {48, 9}, {57, 4}};
// The last range must end exactly at kCommands' end, so a command added or removed without moving
// the ranges stops the build.
static_assert(57 + 4 == kCommands.size());
constexpr std::array<int32_t, 0> kNumberLists{};

// Only slots 0–2 and 15–19 are assigned; the other eleven stay value-initialised.
constexpr std::array<InsertionParameterDef, 20> parameters() {
  std::array<InsertionParameterDef, 20> p{};
  p[0] = parameter(0, 5, 1, preFilter);
  p[1] = parameter(0, 8, 5, requantiser);
  p[2] = parameter(0, 5, 1, postFilter);
  p[15] = parameter(0, 127, 127, balance);
  p[16] = parameter(0, 127, 64, eqLow);
  p[17] = parameter(0, 127, 64, eqHigh);
  p[18] = parameter(0, 127, 64, pan);
  p[19] = parameter(0, 127, 127, level);
  return p;
}

constexpr insertion::WrapperChannel kRight = b.wrapper("Right");
constexpr insertion::WrapperChannel kLeft = b.wrapper("Left");
constexpr insertion::ShelfPair kShelfLeft = shelfPairOf(b, "shelfPair_1"), kShelfRight = shelfPairOf(b, "shelfPair_2");
// The level normaliser is the dynamics types' gain computer and smoother.
constexpr insertion::MonoDynamicsInput kInput = monoDynamicsInputOf(b);
constexpr insertion::EnvelopeGainComputer kNormaliser = envelopeGainComputerOf(b, "gain6");
// Only the b0 and a1 slots name cells, the other four are kNoCell; frame() passes a fresh local
// for the previous-input word and keeps only the output word smoothedGain.
constexpr insertion::Iir1 kSmoother{b.cell("iir1_1.b0"), insertion::kNoCell, insertion::kNoCell,
                                    insertion::kNoCell, b.cell("iir1_1.a1"), insertion::kNoCell};
// iir1_2's coefficients are written by the preFilter procedure and iir1_5's by postFilter.
constexpr insertion::Iir1 kPreFilter = iir1Of(b, "iir1_2"), kFilter3 = iir1Of(b, "iir1_3"), kFilter4 = iir1Of(b, "iir1_4"),
                          kPostFilter = iir1Of(b, "iir1_5");
constexpr insertion::DcBlocker kDcBlocker2 = dcBlockerOf(b, "dcBlocker_2");

// The state-variable sections of this type: gain takes the previous input
// and gain2 the current one (both /32), the two low-pass terms scale by
// their cells' flags.
struct LoFiSvf {
  // Cell indices, filled by svfOf in this declaration order.
  int16_t gain, gain2, gain3, gain4, gain5, k, unity, k2, unity2;

  // One frame of the section. The new band comes from the old band (unity) and old low (k); the
  // new low is the saturated sum t scaled by k2 plus the old low scaled by unity2, where t holds
  // both flagged low terms, the previous input, the new band and the current input. The new low is
  // returned.
  int32_t run(const InsertionCoefficients& c, int32_t x, int32_t& x1, int32_t& band, int32_t& low) const {
    const int32_t bandN = sat(times4(band, c.cell(unity)) + plain(low, c.cell(k)));
    const int64_t t = insertion::flagged(low, c.cell(gain3), c.scaler(gain3)) + times4(x1, c.cell(gain)) +
                      insertion::flagged(low, c.cell(gain4), c.scaler(gain4)) + times4(bandN, c.cell(gain5)) +
                      times4(x, c.cell(gain2));
    const int32_t lowN = sat(plain(sat(t), c.cell(k2)) + times4(low, c.cell(unity2)));
    // The state words change only after every term above has read the previous frame's values.
    x1 = x;
    band = bandN;
    low = lowN;
    return lowN;
  }
};
// The brace list fills LoFiSvf in declaration order, so the field names here must follow gain,
// gain2, gain3, gain4, gain5, k, unity, k2, unity2; a swap would silently give one cell's index to
// another field.
consteval LoFiSvf svfOf(std::string_view s) {
  auto f = [&](std::string_view field) consteval { return b.cellOf(s, field); };
  return {f("gain"), f("gain2"), f("gain3"), f("gain4"), f("gain5"), f("k"), f("unity"), f("k2"), f("unity2")};
}
// kSvf1 works before the requantiser and kSvf2 after the post-filter; the postFilter procedure
// writes svf2_2's cells.
constexpr LoFiSvf kSvf1 = svfOf("svf2_1"), kSvf2 = svfOf("svf2_2");

// The requantiser: the first step floors low bits away, the rest scale
// the signal back up.
consteval std::array<int16_t, 8> requantiserSteps() {
  // The order in which the loop in frame() multiplies them; gain and gain2, with gainLow, are
  // applied before that loop. The requantiser procedure writes gain5 to gain10.
  constexpr std::array<std::string_view, 8> kFields = {"gain3", "gain4", "gain5", "gain6",
                                                      "gain7", "gain8", "gain9", "gain10"};
  std::array<int16_t, 8> out{};
  for (size_t i = 0; i < 8; ++i) out[i] = b.cellOf("gainChain_2", kFields[i]);
  return out;
}
constexpr std::array<int16_t, 8> kRequantiserSteps = requantiserSteps();

}  // namespace

// Ties the tables above to type 01 72 and hands createProgram to the caller, which places a
// Program in the storage it passes.
const InsertionType kType{
    .msb = 0x01,
    .lsb = 0x72,
    .name = "Lo-Fi 1",
    .cells = kCells,
    .positions = kPositions,
    .parameters = parameters(),
    .commands = kCommands,
    .procedures = kProcedures,
    .numberLists = kNumberLists,
    .initProcedure = -1,
    .locked = false,
    .inputFadeCells = b.inputFadeCells(),
    .outputFadeCells = b.outputFadeCells(),
    .gainCells = b.gainCells(),
    .inputFadeTargets = kFadeTargets,
    .outputFadeTargets = kFadeTargets,
    .gainValues = kUsualGains,
    .createProgram = createProgram,
};

// At rest the input path's words and the memory are 0, so the only
// difference is that nothing is written.
[[gnu::flatten]] StereoWord Program::frame(const InsertionCoefficients& c, InsertionDelayMemory& memory,
                                           StereoWord input, bool resting) {
  // Resolved once at compile time, so each frame only indexes c by fixed numbers.
  static constexpr int16_t kWrite = b.cell("delayWrite_1.gain"), kWritePosition = b.position("delayWrite_1.writePosition"),
                           kTapPosition = b.position("delayTap_1.tapPosition"), kPreGain = b.cell("gain_2.gain"),
                           kPreGainLow = b.cell("gain_2.gainLow"), kFirNow = b.cell("fir_1.gain2"),
                           kFirBefore = b.cell("fir_1.gain"), kChain = b.cell("gainChain_1.gain"),
                           kChain2 = b.cell("gainChain_1.gain2"), kBlendWet = b.cell("mix_2.gain2"),
                           kBlendDry = b.cell("mix_2.gain"), kGain3 = b.cell("gain_3.gain"), kGain4 = b.cell("gain_4.gain"),
                           kMix3Low = b.cell("mix_3.gain2"), kMix3Direct = b.cell("mix_3.gain"),
                           kQuant = b.cell("gainChain_2.gain"), kQuantLow = b.cell("gainChain_2.gainLow"),
                           kQuant2 = b.cell("gainChain_2.gain2"), kOffsetGain = b.cell("offset_1.gain"),
                           kOffset = b.cell("offset_1.offset"), kOffsetLow = b.cell("offset_1.offsetLow"),
                           kTestGain = b.cell("envelope_2.gain3"), kCountGain = b.cell("envelope_2.gain2"),
                           kReloadGain = b.cell("envelope_2.gain4"), kCountOffset = b.cell("envelope_2.offset"),
                           kHoldGain = b.cell("envelope_3.gain"), kSampleGain = b.cell("gain_5.gain"),
                           kPeriod = b.cell("const_1.value"), kPeriod2 = b.cell("const_1.value2"),
                           kGain6 = b.cell("gain_6.gain"), kFir2Now = b.cell("fir_2.gain2"),
                           kFir2Before = b.cell("fir_2.gain"), kGain7 = b.cell("gain_7.gain"),
                           kGain8 = b.cell("gain_8.gain"), kMix4Low = b.cell("mix_4.gain2"),
                           kMix4Direct = b.cell("mix_4.gain"), kLeftDry = b.cell("gain_9.gain"),
                           kLeftWet = b.cell("gain_10.gain"), kRightDry = b.cell("gain_11.gain"),
                           kRightWet = b.cell("gain_12.gain"), kMix5Dry = b.cell("mix_5.gain"),
                           kMix5Wet = b.cell("mix_5.gain2"), kMix6Dry = b.cell("mix_6.gain"),
                           kMix6Wet = b.cell("mix_6.gain2");
  std::array<int32_t, kWordCount>& s = m_words;
  // The right input enters now and the left only at the end of the frame, so kInput combines this
  // frame's right input with the previous frame's left.
  const int32_t inRight = kRight.input(c, input.right());
  // y feeds the delay write, the dry side of the blend and the dry side of balance.
  const int32_t y = kInput.run(c, s[previousLeftInput], inRight, s[dcMemory1]);
  if (!resting) insertion::delayWrite(memory, c, kWritePosition, sat(times4(y, c.cell(kWrite))));

  // The normaliser sees the signal now and scales it 32 frames later.
  s[levelGain] = kNormaliser.run(c, y, s[levelGain]);
  // A fresh zero each frame: the smoother's previous-input slot is not kept between frames.
  int32_t unusedX1 = 0;
  // Smooths the normaliser's gain into smoothedGain, which scales the tapped signal below.
  kSmoother.run(c, s[levelGain], unusedX1, s[smoothedGain]);
  const int32_t d = insertion::delayTap(memory, c, kTapPosition);
  const int32_t n = sat(insertion::signalProduct4(d, s[smoothedGain]));
  // gain_2 is a two-cell gain; gainLow adds its low-order part through times4Low.
  const int32_t pre = sat(times4(n, c.cell(kPreGain)) + insertion::times4Low(n, c.cell(kPreGainLow)));
  // Two-tap FIR over this frame's pre and the previous frame's, which is saved only after it has
  // been read.
  const int32_t f = sat(times4(pre, c.cell(kFirNow)) + times4(s[preOutput], c.cell(kFirBefore)));
  s[preOutput] = pre;
  // Two gains in series, each saturated; the preFilter procedure writes both.
  const int32_t chained = sat(times4(sat(times4(f, c.cell(kChain))), c.cell(kChain2)));
  // Blends the processed path (mix_2.gain2) with the undelayed y (mix_2.gain), both written by
  // preFilter.
  const int32_t blend = sat(times4(chained, c.cell(kBlendWet)) + times4(y, c.cell(kBlendDry)));
  kPreFilter.run(c, blend, s[blendOutput], s[preFilterOutput]);
  kFilter3.run(c, sat(times4(s[preFilterOutput], c.cell(kGain3))), s[gain3Output], s[iir3Output]);
  const int32_t q0 = sat(times4(s[iir3Output], c.cell(kGain4)));
  // The section's band, low and previous-input words are among those atRest() checks and
  // clearRestingState() zeroes.
  const int32_t low1 = kSvf1.run(c, q0, s[gain4Output], s[svf1Band], s[svf1Low]);
  const int32_t m = sat(plain(low1, c.cell(kMix3Low)) + times4(q0, c.cell(kMix3Direct)));

  // The requantiser and its offset.
  int32_t q = sat(plain(m, c.cell(kQuant)) + insertion::plainLow(m, c.cell(kQuantLow)));
  // q is saturated after each gain, so every later multiply starts from a bounded word.
  q = sat(plain(q, c.cell(kQuant2)));
  // Eight more saturating gains in kRequantiserSteps order.
  for (const int16_t step : kRequantiserSteps) q = sat(times4(q, c.cell(step)));
  // Adds the offset_1 pair as a constant and q through offset_1.gain, both set by the requantiser
  // procedure.
  const int32_t o = sat(insertion::pairPlain(c.cell(kOffset), c.cell(kOffsetLow)) + times4(q, c.cell(kOffsetGain)));
  // dcMemory2, updated by this call, is read again by the hold test below.
  const int32_t u = kDcBlocker2.run(c, o, s[dcMemory2]);

  // The sample-and-hold: a countdown, reloaded from the period when it has
  // run out, at which moment a new sample is taken.
  const int32_t h = s[holdCountdown];
  int32_t reload;
  // While the test is non-negative the held sample only passes through the hold gain and the
  // countdown carries on; otherwise a fresh sample of u is taken and the countdown reloads from
  // const_1.value and value2, the first of which the requantiser procedure writes.
  if (plain(s[dcMemory2], c.cell(kTestGain)) + times4(h, c.cell(kCountGain)) >= 0) {
    s[heldSample] = sat(times4(s[heldSample], c.cell(kHoldGain)));
    reload = sat(times4(h, c.cell(kCountGain)));
  } else {
    s[heldSample] = sat(times4(u, c.cell(kSampleGain)));
    reload = sat(insertion::offsetPlain(c.cell(kPeriod2)) + insertion::offsetTimes4(c.cell(kPeriod)));
  }
  // Both branches meet here: the reload is scaled and the constant envelope_2.offset added, giving
  // next frame's countdown.
  s[holdCountdown] = sat(times4(reload, c.cell(kReloadGain)) + insertion::offsetPlain(c.cell(kCountOffset)));

  // The post-filter.
  const int32_t g6 = sat(times4(s[heldSample], c.cell(kGain6)));
  // Unlike the pre-filter FIR, both taps use plain; g6 is saved after use, as pre is above.
  const int32_t fir2 = sat(plain(g6, c.cell(kFir2Now)) + plain(s[gain6Output], c.cell(kFir2Before)));
  s[gain6Output] = g6;
  // iir1_4 and iir1_5 in series, with gain_7 between them.
  kFilter4.run(c, fir2, s[fir2Output], s[iir4Output]);
  kPostFilter.run(c, sat(times4(s[iir4Output], c.cell(kGain7))), s[gain7Output], s[iir5Output]);
  const int32_t v = sat(times4(s[iir5Output], c.cell(kGain8)));
  // svf2_2's cells and the mix_4 low gain come from the postFilter procedure.
  const int32_t low2 = kSvf2.run(c, v, s[gain8Output], s[svf2Band], s[svf2Low]);
  const int32_t w = sat(plain(low2, c.cell(kMix4Low)) + times4(v, c.cell(kMix4Direct)));

  // Balance, pan and the shelves; the right side leaves a frame later.
  const int32_t leftIn = sat(plain(sat(plain(w, c.cell(kLeftWet))), c.cell(kMix5Wet)) +
                             plain(sat(plain(y, c.cell(kLeftDry))), c.cell(kMix5Dry)));
  // Each side takes w through its pan gain then the balance wet gain, plus y through its pan dry
  // gain then the balance dry gain. Pan gives a side's wet and dry gains the same value, so it
  // scales both together.
  const int32_t rightIn = sat(plain(sat(plain(w, c.cell(kRightWet))), c.cell(kMix6Wet)) +
                              plain(sat(plain(y, c.cell(kRightDry))), c.cell(kMix6Dry)));
  const int32_t outLeft = kLeft.output(c, kShelfLeft.run(c, leftIn, s[leftMix], s[leftShelf1], s[leftShelf2]));
  // Read before kShelfRight.run below overwrites rightShelf2; swapping these two lines would
  // remove the right side's one-frame delay.
  const int32_t outRight = kRight.output(c, s[rightShelf2]);
  kShelfRight.run(c, rightIn, s[rightMix], s[rightShelf1], s[rightShelf2]);
  // Saved for the next frame's kInput.run, after every read of previousLeftInput in this frame.
  s[previousLeftInput] = kLeft.input(c, input.left());
  return StereoWord::pack(outLeft, outRight);
}

StereoWord Program::processFrame(const InsertionCoefficients& c, InsertionDelayMemory& memory, StereoWord input) {
  // resting is false here, so the delay write takes place.
  return frame(c, memory, input, false);
}

bool Program::atRest(const InsertionDelayMemory& memory, StereoWord input) const {
  // Any input bit, any nonzero delay word, or a nonzero input-stage word means the input path
  // still carries signal.
  if (input.bits != 0 || memory.nonzeroCount != 0 || m_words[dcMemory1] != 0 || m_words[previousLeftInput] != 0)
    return false;
  // Relies on preOutput through svf1Low being consecutive in Program::Word; reordering that enum
  // changes which words are checked and cleared.
  for (int w = preOutput; w <= svf1Low; ++w)
    if (m_words[size_t(w)] != 0) return false;
  return true;
}

StereoWord Program::processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory& memory) {
  // {} is an all-zero input word, and resting skips the delay write.
  return frame(c, memory, {}, true);
}

// Zeroes exactly the state words atRest() tests, so after clearing only the input and the memory
// decide it.
void Program::clearRestingState() {
  m_words[dcMemory1] = 0;
  m_words[previousLeftInput] = 0;
  for (int w = preOutput; w <= svf1Low; ++w) m_words[size_t(w)] = 0;
}

InsertionProgramPointer createProgram(InsertionProgramStorage& storage) { return createIn<Program>(storage); }

}  // namespace gs88::insertion_types::type_0172_Lo_Fi_1
