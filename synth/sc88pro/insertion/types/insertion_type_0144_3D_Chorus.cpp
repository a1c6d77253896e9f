/*
 * Builds the 3D Chorus insertion type and its per-frame program. The right input and the held left
 * input are summed, passed through a DC blocker and written to one chorus line. Two lfo-swept
 * taps, a phase offset apart, read that line. A crossed recursive network turns the two taps into
 * left and right side signals, which go into two short lines and through FIR and SecondRecursive
 * stages. Each side reads the other side's seven-word history as well as its own. Each side's wet
 * path is mixed with the dry input, equalised by a shelf pair and sent out through the wrapper.
 * Only the lfo phase survives rest.
 */
#include "synth/sc88pro/insertion/types/insertion_type_0144_3D_Chorus.h"

#include "synth/sc88pro/insertion/insertion_equaliser_modules.h"
#include "synth/sc88pro/insertion/insertion_modulated_delay_modules.h"
#include "synth/sc88pro/insertion/insertion_spatial_modules.h"

namespace gs88::insertion_types::type_0144_3D_Chorus {

using namespace gs88::insertion_build;
using insertion::plain;
using insertion::sat;
using insertion::times4;

namespace {

// No depth, the plain side signals only and the wet path alone until the
// load's procedures write them; the filters are fixed.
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
    {"mix_2.gain2", 32, false},
    {"mix_3.gain", 32, false},
    {"mix_3.gain2", 32, false},
    {"mix_4.gain", 0, false},
    {"mix_4.gain2", 32, false},
    {"mix_5.gain", 0, false},
    {"mix_5.gain2", 32, false},
    {"mix_6.gain", 127, false},
    {"mix_6.gain2", 0, false},
    {"mix_7.gain", 127, false},
    {"mix_7.gain2", 0, false},
    {"dcBlocker_1.gain", 32, false},
    {"dcBlocker_1.gain2", 127, false},
    {"dcBlocker_1.gain2Low", -64, false},
    {"dcBlocker_1.unity", 32, false},
    {"dcBlocker_1.k", -1, false},
    {"dcBlocker_1.kLow", -128, false},
    {"delayWrite_1.gain", 32, false},
    {"lfo_1.unity", 32, false},
    {"lfo_1.rate", 0, false},
    {"lfo_1.rateLow", 0, false},
    {"lfo_1.gain", -128, false},
    {"lfo_1.gain2", 32, false},
    {"lfo_1.offset", 64, false},
    {"lfo_1.offsetLow", 0, false},
    {"lfo_1.gain3", -128, false},
    {"interpTap_1.offset", 0, false},
    {"interpTap_1.offsetLow", 0, false},
    {"interpTap_1.offset2", 0, false},
    {"interpTap_1.offset2Low", 0, false},
    {"interpTap_1.gain", 0, false},
    {"interpTap_1.gainLow", 0, false},
    {"interpTap_1.gain2", 32, false},
    {"interpTap_2.offset", 0, false},
    {"interpTap_2.offsetLow", 0, false},
    {"interpTap_2.offset2", 0, false},
    {"interpTap_2.offset2Low", 0, false},
    {"interpTap_2.gain", 0, false},
    {"interpTap_2.gainLow", 0, false},
    {"interpTap_2.gain2", 32, false},
    {"recursive_1.gain", 49, false},
    {"recursive_1.gain2", -57, false},
    {"recursive_1.gain3", 36, false},
    {"recursive_2.gain", 14, false},
    {"recursive_2.gain2", 6, false},
    {"recursive_2.gain3", 95, false},
    {"recursive_3.gain", 49, false},
    {"recursive_3.gain2", -57, false},
    {"recursive_3.gain3", 36, false},
    {"recursive_4.gain", 14, false},
    {"recursive_4.gain2", 6, false},
    {"recursive_4.gain3", 95, false},
    {"recursive_5.gain", 13, false},
    {"recursive_5.gain2", -2, false},
    {"recursive_5.gain3", 0, false},
    {"recursive_5.gain4", 68, false},
    {"recursive_5.gain5", 49, false},
    {"recursive_6.gain", 13, false},
    {"recursive_6.gain2", -2, false},
    {"recursive_6.gain3", 0, false},
    {"recursive_6.gain4", 68, false},
    {"recursive_6.gain5", 49, false},
    {"fir_1.gain", 32, false},
    {"fir_1.gain2", 118, false},
    {"fir_1.gain3", -118, false},
    {"fir_2.gain", 32, false},
    {"fir_2.gain2", 118, false},
    {"fir_2.gain3", -118, false},
    {"gain_1.gain", 32, false},
    {"gain_2.gain", 32, false},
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
// Guards the cell count against edits to the table above.
static_assert(std::size(kCells) == 109);
// The chorus line at 0; the side lines at 32768 and 33024 (modulo 65536),
// each read back 18 frames after the write.
constexpr InsertionPosition kPositions[] = {
    {"delayWrite_1.writePosition", 0},      {"interpTap_1.secondTapBase", 1},       {"interpTap_1.secondTapBase2", 0},
    {"interpTap_2.secondTapBase", 1},       {"interpTap_2.secondTapBase2", 0},      {"delayWrite_2.writePosition", -32768},
    {"delayWrite_3.writePosition", -32512}, {"delayTap_1.tapPosition", -32750},     {"delayTap_2.tapPosition", -32494},
};
constexpr Builder b{kCells, kPositions};
constexpr EqualiserProcedures eq{b};
constexpr ModulatedDelayProcedures mod{b};
constexpr std::array<std::string_view, 2> kPairs = {"shelfPair_1", "shelfPair_2"};
// The mute procedure silences these two per-side gains. Each procedure that calls mute unmutes
// them at its end.
constexpr std::array<std::string_view, 2> kWet = {"gain_1.gain", "gain_2.gain"};

// The order must match kProcedures. mute is last, and no parameter slot names it; other procedures
// reach it through b.call.
enum Procedure : int16_t { preDelay, rate, depth, outputMode, balance, eqLow, eqHigh, level, mute };

// Pre-delay, depth and output mode each start by calling mute rather than muting inline, then step
// their cells and unmute kWet. Output mode writes the side and FIR weights of mix_4 and mix_5.
// Balance writes the wet and dry weights of mix_6 and mix_7 without muting. The final run is the
// mute procedure itself.
constexpr auto kCommands = join(
    join(one(b.call(mute)),
         std::array{b.stepPairOf("interpTap_1", "offset", T(212)), b.stepPairOf("interpTap_1", "offset2", T(212)),
                    b.stepPairOf("interpTap_2", "offset", T(212)), b.stepPairOf("interpTap_2", "offset2", T(212))},
         mod.unmute(kWet)),
    one(b.stepPair("lfo_1.rate", "lfo_1.rateLow", T(183))),
    join(one(b.call(mute)),
         std::array{b.stepPairOf("interpTap_1", "gain", T(180).shiftRight(4)),
                    b.stepPairOf("interpTap_2", "gain", T(180).shiftRight(4))},
         mod.unmute(kWet)),
    join(one(b.call(mute)),
         std::array{b.stepCell("mix_4.gain2", T(106)), b.stepCell("mix_5.gain2", T(106)), b.stepCell("mix_4.gain", T(105)),
                    b.stepCell("mix_5.gain", T(105))},
         mod.unmute(kWet)),
    std::array{b.stepCell("mix_6.gain", T(216)), b.stepCell("mix_7.gain", T(216)), b.stepCell("mix_6.gain2", T(215)),
               b.stepCell("mix_7.gain2", T(215))},
    eq.section(kPairs, false, 198, 202, 194),
    join(eq.levelToZero(), eq.section(kPairs, true, 200, 204, 196), one(b.callWithCurrent(19, level))), eq.level(),
    mod.mute(kWet));
// These are {first, count} runs. Pre-delay {0, 7} is one call, four offset steps and two unmutes,
// one command fewer than muting the two gains inline. Output mode {13, 7} is one call, four weight
// steps and two unmutes.
constexpr ProcedureRange kProcedures[] = {{0, 7},  {7, 1},  {8, 5},  {13, 7}, {20, 4},
                                          {24, 6}, {30, 9}, {39, 2}, {41, 2}};
// Fails to compile unless the mute run, at 41 with 2 commands, ends exactly at the end of
// kCommands.
static_assert(41 + 2 == kCommands.size());
constexpr std::array<int32_t, 0> kNumberLists{};

// Slot 14 drives outputMode. Slots left unset stay value-initialised.
constexpr std::array<InsertionParameterDef, 20> parameters() {
  std::array<InsertionParameterDef, 20> p{};
  p[0] = parameter(0, 127, 10, preDelay);
  p[1] = parameter(0, 127, 8, rate);
  p[2] = parameter(0, 127, 72, depth);
  p[14] = parameter(0, 1, 0, outputMode);
  p[15] = parameter(0, 127, 64, balance);
  p[16] = parameter(0, 127, 64, eqLow);
  p[17] = parameter(0, 127, 64, eqHigh);
  p[19] = parameter(0, 127, 80, level);
  return p;
}

constexpr insertion::WrapperChannel kRight = b.wrapper("Right");
constexpr insertion::WrapperChannel kLeft = b.wrapper("Left");
constexpr insertion::DcBlocker kDc = dcBlockerOf(b, "dcBlocker_1");
constexpr insertion::InterpTap kTap1 = modulatedTapOf(b, "interpTap_1"), kTap2 = modulatedTapOf(b, "interpTap_2");
// Takes both taps and returns the two side signals. Its state is handed in on each call: two
// 27-word histories and two cross words from m_words.
constexpr insertion::CrossedRecursiveNetwork kNetwork = crossedNetworkOf(b, "mix_2", "mix_3");
constexpr insertion::SpatialFir kFirLeft = spatialFirOf(b, "fir_1"), kFirRight = spatialFirOf(b, "fir_2");
constexpr insertion::SecondRecursive kSecondLeft = secondRecursiveOf(b, "recursive_5"),
                                     kSecondRight = secondRecursiveOf(b, "recursive_6");
constexpr insertion::ShelfPair kShelfLeft = shelfPairOf(b, "shelfPair_1"), kShelfRight = shelfPairOf(b, "shelfPair_2");

// Steps the phase word in place from the rate pair. It is shared by processFrame and
// processFrameAtRest so the sweep advances on every frame.
int32_t advance(const InsertionCoefficients& c, int32_t& phase) {
  static constexpr int16_t kUnity = b.cell("lfo_1.unity"), kRate = b.cell("lfo_1.rate"), kRateLow = b.cell("lfo_1.rateLow");
  return insertion::lfoPhase(c, phase, kUnity, kRate, kRateLow);
}

// One side's wet path: the plain side signal against the FIR output, then
// the side's mute gain.
int32_t sidePath(const InsertionCoefficients& c, int32_t side, int32_t fir, int16_t sideWeight, int16_t firWeight,
                 int16_t gain) {
  // The side and FIR terms are both scaled with times4 and saturated together before the mute
  // gain, then saturated again.
  return sat(times4(sat(times4(side, c.cell(sideWeight)) + times4(fir, c.cell(firWeight))), c.cell(gain)));
}

}  // namespace

const InsertionType kType{
    .msb = 0x01,
    .lsb = 0x44,
    .name = "3D Chorus",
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

// Runs one frame. The left input is used one frame late through heldLeft, and the right output is
// the previous frame's shelf result, so both channels come out one frame after they went in. Stage
// order matters: the FIRs and SecondRecursive stages read h5 and h6 before either is pushed.
[[gnu::flatten]] StereoWord Program::processFrame(const InsertionCoefficients& c, InsertionDelayMemory& memory,
                                                  StereoWord input) {
  static constexpr int16_t kMixRight = b.cell("mix_1.gain2"), kMixLeft = b.cell("mix_1.gain"),
                           kWrite = b.cell("delayWrite_1.gain"), kLine = b.position("delayWrite_1.writePosition"),
                           kTriangle = b.cell("lfo_1.gain"), kOffsetGain = b.cell("lfo_1.gain2"),
                           kOffset = b.cell("lfo_1.offset"), kOffsetLow = b.cell("lfo_1.offsetLow"),
                           kTriangle2 = b.cell("lfo_1.gain3"), kSideLeft = b.position("delayWrite_2.writePosition"),
                           kSideRight = b.position("delayWrite_3.writePosition"),
                           kReadLeft = b.position("delayTap_1.tapPosition"),
                           kReadRight = b.position("delayTap_2.tapPosition"), kSideWeightLeft = b.cell("mix_4.gain2"),
                           kFirWeightLeft = b.cell("mix_4.gain"), kSideWeightRight = b.cell("mix_5.gain2"),
                           kFirWeightRight = b.cell("mix_5.gain"), kMuteLeft = b.cell("gain_1.gain"),
                           kMuteRight = b.cell("gain_2.gain"), kWetLeft = b.cell("mix_6.gain"),
                           kDryLeft = b.cell("mix_6.gain2"), kWetRight = b.cell("mix_7.gain"),
                           kDryRight = b.cell("mix_7.gain2");
  const int32_t inRight = kRight.input(c, input.right());
  const int32_t held = m_words[heldLeft];
  // A mono sum of the right input and the held left, each weighted by a mix_1 cell with plain.
  const int32_t m = sat(plain(inRight, c.cell(kMixRight)) + plain(held, c.cell(kMixLeft)));
  const int32_t y = kDc.run(c, m, m_words[integrator]);
  // The blocked sum is scaled by the write gain with times4 and saturated before it enters the
  // chorus line.
  insertion::delayWrite(memory, c, kLine, sat(times4(y, c.cell(kWrite))));
  const int32_t p = advance(c, m_words[phase]);
  const int32_t c1 = kTap1.run(c, memory, insertion::rect(p, c.cell(kTriangle)));
  // The second tap's phase is this frame's phase moved by the lfo offset pair.
  const int32_t p2 = insertion::lfoPhaseOffset(c, p, kOffsetGain, kOffset, kOffsetLow);
  const int32_t c2 = kTap2.run(c, memory, insertion::rect(p2, c.cell(kTriangle2)));

  // The histories are spans into m_words, so any update the network makes lands directly in the
  // program state.
  const auto [sideLeft, sideRight] =
      kNetwork.run(c, c1, c2,
                   {std::span(m_words).subspan(directLeftHistory, 27), m_words[crossLeft],
                    std::span(m_words).subspan(directRightHistory, 27), m_words[crossRight]});
  // The side signals return as d1 and d2 only through these side lines. There they feed the
  // SecondRecursive stages below.
  insertion::delayWrite(memory, c, kSideLeft, sideLeft);
  insertion::delayWrite(memory, c, kSideRight, sideRight);
  const int32_t d1 = insertion::delayTap(memory, c, kReadLeft);
  const int32_t d2 = insertion::delayTap(memory, c, kReadRight);

  // Seven-word windows of m_words, h5 for the left side and h6 for the right. Only elements 0 and
  // 6 are read this frame.
  const std::span<int32_t> h5 = std::span(m_words).subspan(secondLeftHistory, 7);
  const std::span<int32_t> h6 = std::span(m_words).subspan(secondRightHistory, 7);
  // The left FIR reads both sides' last history words with its own first; the right FIR takes the
  // same two words in the other order.
  const int32_t g1 = kFirLeft.run(c, sideLeft, h5[6], h6[6]);
  const int32_t a = sidePath(c, sideLeft, g1, kSideWeightLeft, kFirWeightLeft, kMuteLeft);
  const int32_t oL = sat(plain(a, c.cell(kWetLeft)) + plain(held, c.cell(kDryLeft)));
  const int32_t outLeft = kLeft.output(c, kShelfLeft.run(c, oL, m_words[shelfX1], m_words[shelfZ1], m_words[shelfW1]));
  // Only feeds the left history, so it is computed after the left output. It still sees last
  // frame's h5.
  const int32_t x5 = kSecondLeft.run(c, d1, h5[0], h5[6], sideLeft, g1);
  const int32_t g2 = kFirRight.run(c, sideRight, h6[6], h5[6]);
  const int32_t x6 = kSecondRight.run(c, d2, h6[0], h6[6], sideRight, g2);
  const int32_t bR = sidePath(c, sideRight, g2, kSideWeightRight, kFirWeightRight, kMuteRight);
  // The right wet weight comes from mix_7.gain and the dry weight from mix_7.gain2, matching the
  // left's use of mix_6.
  const int32_t oR = sat(plain(inRight, c.cell(kDryRight)) + plain(bR, c.cell(kWetRight)));
  // Read before kShelfRight.run overwrites shelfW2; this is the right channel's one-frame delay.
  const int32_t outRight = kRight.output(c, m_words[shelfW2]);
  kShelfRight.run(c, oR, m_words[shelfX2], m_words[shelfZ2], m_words[shelfW2]);
  // Pushed only after g1, g2, x5 and x6 have read the windows. Pushing h5 earlier would feed this
  // frame's x5 into the right FIR and x6.
  insertion::shiftRegisterPush(h5, x5);
  insertion::shiftRegisterPush(h6, x6);
  // Stored last, after every use of held in this frame.
  m_words[heldLeft] = kLeft.input(c, input.left());
  return StereoWord::pack(outLeft, outRight);
}

// At rest only if the input is zero, the delay memory has no nonzero word, and every state word
// except the phase is zero. That includes the network and stage histories.
bool Program::atRest(const InsertionDelayMemory& memory, StereoWord input) const {
  if (input.bits != 0 || memory.nonzeroCount != 0) return false;
  for (size_t i = 0; i < m_words.size(); ++i)
    if (i != phase && m_words[i] != 0) return false;
  return true;
}

// Advances the phase and outputs the wrappers' rest values, leaving the delay memory alone.
StereoWord Program::processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory&) {
  advance(c, m_words[phase]);
  return StereoWord::pack(kLeft.restOutput(c), kRight.restOutput(c));
}

// Zeroes every state word but the phase, so the sweep resumes where it stopped.
void Program::clearRestingState() {
  const int32_t kept = m_words[phase];
  m_words = {};
  m_words[phase] = kept;
}

// Builds this type's own Program in the given storage.
InsertionProgramPointer createProgram(InsertionProgramStorage& storage) { return createIn<Program>(storage); }

}  // namespace gs88::insertion_types::type_0144_3D_Chorus
