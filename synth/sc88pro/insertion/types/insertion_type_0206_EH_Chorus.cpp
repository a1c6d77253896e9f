/*
 * Defines the enhancer-into-chorus type and its frame processing. The builder b turns cell and
 * position names into constant indices for the blocks here and for processFrame. kCommands and the
 * hand-written kProcedures map each Procedure number to a run of commands. Each frame, the
 * previous left input passes through the enhancer, and the right input passes through gains and a
 * DC blocker. Their blend is written into one delay line, and two taps swept from a single LFO
 * phase feed the left and right mixes. The LFO phase is the only word that keeps moving and
 * survives rest.
 */
#include "synth/sc88pro/insertion/types/insertion_type_0206_EH_Chorus.h"

namespace gs88::insertion_types::type_0206_EH_Chorus {

using namespace gs88::insertion_build;
using insertion::plain;
using insertion::sat;
using insertion::times4;

namespace {

constexpr std::array<InsertionCell, 107> kCells = cellsWithSweep(32, 0, 64, 0);
constexpr Builder b{kCells, kSharedPositions};
constexpr ModulatedDelayProcedures mod{b};
constexpr std::array<std::string_view, 2> kTapGains = {"gain_4.gain", "gain_5.gain"};

// Each value is an index into kProcedures and is what parameters() assigns to its slot; level is
// also handed to outputCommands for its callWithCurrent(19, level) command.
enum Procedure : int16_t {
  sensitivity, enhancerMix, preDelay, rate, depth, balance, lowEq, highEq, level, muteTaps
};

// The taps fall silent while their read points move.
constexpr auto kCommands = join(
    enhancerCommands(b),
    join(one(b.call(muteTaps)),
         std::array{b.stepPairOf("interpTap_1", "offset", T(212)), b.stepPairOf("interpTap_1", "offset2", T(212)),
                    b.stepPairOf("interpTap_2", "offset", T(212)), b.stepPairOf("interpTap_2", "offset2", T(212))},
         mod.unmute(kTapGains)),
    one(b.stepPair("lfo_1.rate", "lfo_1.rateLow", T(183))),
    join(one(b.call(muteTaps)), mod.depth("interpTap_1", "interpTap_2", true), mod.unmute(kTapGains)),
    outputCommands(b, "mix_4", "mix_5", level), mod.mute(kTapGains));
// The ranges must match the command groups by hand. For example, preDelay {4, 7} covers one mute
// call, four offset steps and two unmute commands, and 4 + 7 = 11 is where rate's single command
// starts. Depth {12, 5} ends at 17, where the four output procedures begin, and muteTaps {38, 2}
// is mod.mute for the two tap gains.
constexpr auto kProcedures = [] {
  const std::array<ProcedureRange, 4> output = outputProcedures(17);
  return std::array<ProcedureRange, 10>{kEnhancerProcedures[0], kEnhancerProcedures[1], {4, 7}, {11, 1}, {12, 5},
                                        output[0], output[1], output[2], output[3], {38, 2}};
}();
// Requires the last range to end exactly at the command count, so 38 + 2 must equal
// kCommands.size().
static_assert(kProcedures[9].first + kProcedures[9].count == kCommands.size());
constexpr std::array<int32_t, 0> kNumberLists{};

constexpr std::array<InsertionParameterDef, 20> parameters() {
  std::array<InsertionParameterDef, 20> p{};
  p[0] = parameter(0, 127, 64, sensitivity);
  p[1] = parameter(0, 127, 127, enhancerMix);
  p[5] = parameter(0, 127, 64, preDelay);
  p[6] = parameter(0, 127, 8, rate);
  p[7] = parameter(0, 127, 101, depth);
  p[9] = parameter(0, 127, 64, balance);
  p[16] = parameter(0, 127, 64, lowEq);
  p[17] = parameter(0, 127, 64, highEq);
  p[19] = parameter(0, 127, 80, level);
  return p;
}

constexpr insertion::WrapperChannel kRight = b.wrapper("Right");
constexpr insertion::WrapperChannel kLeft = b.wrapper("Left");
constexpr insertion::EnhancerChannel kEnhancer =
    enhancerChannelOf(b, "dcBlocker_1", "iir1_1", "gainChain_1", "iir1_2", "mix_1");
constexpr insertion::DcBlocker kRightBlocker = dcBlockerOf(b, "dcBlocker_2");
// mix_3.gain2 comes first and mix_3.gain, the feedback cell, comes second; processFrame supplies
// the feedback word from the first tap.
constexpr insertion::DelayLineInput kLine{b.cell("mix_3.gain2"),     b.cell("mix_3.gain"),
                                          dcBlockerOf(b, "dcBlocker_3"), insertion::kNoFilter,
                                          b.cell("delayWrite_1.gain"), insertion::Scale::times4,
                                          b.position("delayWrite_1.writePosition")};
constexpr insertion::ShapedTriangle kSweep1{b.cell("lfo_1.gain"), b.cell("lfo_1.gain2"), b.cell("lfo_1.gain3")};
constexpr insertion::ShapedTriangle kSweep2{b.cell("lfo_1.gain5"), b.cell("lfo_1.gain6"), b.cell("lfo_1.gain7")};
constexpr insertion::WetTap kTap1{modulatedTapOf(b, "interpTap_1"), b.cell("gain_4.gain")};
constexpr insertion::WetTap kTap2{modulatedTapOf(b, "interpTap_2"), b.cell("gain_5.gain")};
constexpr insertion::DryWetOutput kMixLeft{b.cell("mix_4.gain"), b.cell("mix_4.gain2")};
constexpr insertion::DryWetOutput kMixRight{b.cell("mix_5.gain"), b.cell("mix_5.gain2")};
constexpr insertion::ShelfPair kShelfLeft = shelfPairOf(b, "shelfPair_1"), kShelfRight = shelfPairOf(b, "shelfPair_2");

// Shared by processFrame and processFrameAtRest, so the phase moves by the same rate cells whether
// or not signal is flowing.
int32_t advance(const InsertionCoefficients& c, int32_t& phase) {
  static constexpr int16_t kUnity = b.cell("lfo_1.unity"), kRate = b.cell("lfo_1.rate"),
                           kRateLow = b.cell("lfo_1.rateLow");
  return insertion::lfoPhase(c, phase, kUnity, kRate, kRateLow);
}

}  // namespace

const InsertionType kType{
    .msb = 0x02,
    .lsb = 0x06,
    .name = "EH -> Chorus",
    .cells = kCells,
    .positions = kSharedPositions,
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

// Flattened so the blocks see their constant cell indices and scales.
[[gnu::flatten]] StereoWord Program::processFrame(const InsertionCoefficients& c, InsertionDelayMemory& memory,
                                                  StereoWord input) {
  static constexpr int16_t kGain1 = b.cell("gain_1.gain"), kGain2 = b.cell("gain_2.gain"),
                           kGain3 = b.cell("gain_3.gain"), kEnhanced = b.cell("mix_2.gain"),
                           kPlain = b.cell("mix_2.gain2"), kOffsetGain = b.cell("lfo_1.gain4"),
                           kOffset = b.cell("lfo_1.offset");
  int32_t* w = m_words.data();
  // heldLeft is the previous frame's wrapped left input, so the left path runs one frame behind
  // the right.
  const int32_t a = sat(plain(m_words[heldLeft], c.cell(kGain1)));
  const int32_t v = kEnhancer.run(c, a, {w[dcOutputLeft], w[integratorLeft], w[highPassLeft], w[chainLeft],
                                         w[highPass2Left]});
  const int32_t inRight = kRight.input(c, input.right());
  const int32_t d = sat(times4(kRightBlocker.run(c, sat(plain(inRight, c.cell(kGain2))), w[integratorRight]),
                               c.cell(kGain3)));

  int32_t unusedX1 = 0, unusedY1 = 0;
  const int32_t e = sat(plain(v, c.cell(kEnhanced)) + plain(d, c.cell(kPlain)));
  // firstTap still holds the previous frame's tap 1 output here, so feedback enters the line one
  // frame late; this read must stay before firstTap is overwritten below.
  kLine.run(c, memory, e, m_words[firstTap], w[integratorLine], unusedX1, unusedY1);

  // The phase advances once per frame before either tap, so both sweeps derive from the same p.
  const int32_t p = advance(c, m_words[phase]);
  const int32_t c1 = kTap1.run(c, memory, kSweep1.run(c, p));
  m_words[firstTap] = c1;
  const int32_t outLeft =
      kLeft.output(c, kShelfLeft.run(c, kMixLeft.run(c, v, c1), w[shelfX1], w[shelfZ1], w[shelfW1]));

  // Tap 2 reads at p shifted through lfo_1.gain4 and lfo_1.offset, so the two taps can sweep
  // apart.
  const int32_t c2 = kTap2.run(c, memory, kSweep2.run(c, insertion::lfoPhaseOffset(c, p, kOffsetGain, kOffset)));
  // shelfW2 is read before the right shelf runs, so the right output is the previous frame's shelf
  // result.
  const int32_t outRight = kRight.output(c, m_words[shelfW2]);
  kShelfRight.run(c, kMixRight.run(c, d, c2), w[shelfX2], w[shelfZ2], w[shelfW2]);

  m_words[heldLeft] = kLeft.input(c, input.left());
  return StereoWord::pack(outLeft, outRight);
}

bool Program::atRest(const InsertionDelayMemory& memory, StereoWord input) const {
  if (input.bits != 0 || memory.nonzeroCount != 0) return false;
  // The phase is skipped because it keeps advancing at rest and would otherwise never read as
  // zero.
  for (size_t i = 0; i < m_words.size(); ++i)
    if (i != phase && m_words[i] != 0) return false;
  return true;
}

StereoWord Program::processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory&) {
  // Keeps the sweep advancing through rest, so it resumes where continuous running would have put
  // it.
  advance(c, m_words[phase]);
  return StereoWord::pack(kLeft.restOutput(c), kRight.restOutput(c));
}

void Program::clearRestingState() {
  // Only the phase survives, so the sweep continues from its current point after the signal words
  // are cleared.
  const int32_t kept = m_words[phase];
  m_words = {};
  m_words[phase] = kept;
}

InsertionProgramPointer createProgram(InsertionProgramStorage& storage) { return createIn<Program>(storage); }

}  // namespace gs88::insertion_types::type_0206_EH_Chorus
