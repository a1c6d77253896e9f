/*
 * Defines type 01 20 as a stereo phaser that uses no delay memory. Each channel goes through a
 * gain, a feedback mix with its chain's previous output and a DC blocker. It then passes a
 * four-section all-pass chain modulated by one sweep shared by both channels, a wet/dry mix and a
 * shelving pair. Procedures write the cells from numbered tables when parameters change, and
 * processFrame reads those cells plus its 30 state words. Both channels leave one frame after they
 * arrive, and at rest only the sweep phase moves on.
 */
#include "synth/sc88pro/insertion/types/insertion_type_0120_Phaser.h"

#include "synth/sc88pro/insertion/insertion_equaliser_modules.h"
#include "synth/sc88pro/insertion/insertion_phaser_modules.h"

namespace gs88::insertion_types::type_0120_Phaser {

using namespace gs88::insertion_build;
using insertion::plain;
using insertion::sat;
using insertion::times4;

namespace {

// The sweep, resonance and mix cells start at 0 (a still, dry phaser) and
// the pairs neutral until the load's procedures write them.
constexpr InsertionCell kCells[] = {
    {"wrapper.levelRight", 127, false},
    {"wrapper.inputFadeRight", 0, false},
    {"wrapper.outputGainRight", -128, false},
    {"wrapper.inputGainRight", 16, false},
    {"wrapper.roundingOffsetRight", 32, false},
    {"wrapper.outputFadeRight", 0, false},
    {"gain_1.gain", 127, false},
    {"mix_1.gain", 0, false},
    {"mix_1.gain2", 16, false},
    {"dcBlocker_1.gain", 32, false},
    {"dcBlocker_1.gain2", 127, false},
    {"dcBlocker_1.gain2Low", -64, false},
    {"dcBlocker_1.unity", 32, false},
    {"dcBlocker_1.k", -1, false},
    {"dcBlocker_1.kLow", -128, false},
    {"gain_2.gain", 127, false},
    {"mix_2.gain", 0, false},
    {"mix_2.gain2", 16, false},
    {"dcBlocker_2.gain", 32, false},
    {"dcBlocker_2.gain2", 127, false},
    {"dcBlocker_2.gain2Low", -64, false},
    {"dcBlocker_2.unity", 32, false},
    {"dcBlocker_2.k", -1, false},
    {"dcBlocker_2.kLow", -128, false},
    {"lfo_1.unity", 32, false},
    {"lfo_1.gain", -128, false},
    {"lfo_1.gain2", 0, false},
    {"lfo_1.gain2Low", 0, false},
    {"lfo_1.gain3", 0, false},
    {"lfo_1.gain4", 115, false},
    {"lfo_1.gain4Low", 51, false},
    {"lfo_1.gain5", 64, false},
    {"lfo_1.rate", 0, false},
    {"lfo_1.rateLow", 0, false},
    {"lfo_1.offset", 0, false},
    {"lfo_1.offsetLow", 0, false},
    {"gain_3.gain", 32, false},
    {"allpass2Mod_1.gain", 32, false},
    {"allpass2Mod_2.gain", 32, false},
    {"allpass2Mod_3.gain", 32, false},
    {"allpass2Mod_4.gain", 32, false},
    {"gain_4.gain", 32, false},
    {"allpass2Mod_5.gain", 32, false},
    {"allpass2Mod_6.gain", 32, false},
    {"allpass2Mod_7.gain", 32, false},
    {"allpass2Mod_8.gain", 32, false},
    {"gain_5.gain", 64, false},
    {"mix_3.gain", 32, false},
    {"mix_3.gain2", 0, false},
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
    {"gain_6.gain", 64, false},
    {"mix_4.gain", 32, false},
    {"mix_4.gain2", 0, false},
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
    {"wrapper.outputFadeLeft", 0, false},};
// No delay positions: all state lives in m_words, and processFrame never touches the delay memory.
constexpr std::array<InsertionPosition, 0> kPositions{};
constexpr Builder b{kCells, kPositions};
constexpr EqualiserProcedures eq{b};
constexpr std::array<std::string_view, 2> kPairs = {"shelfPair_1", "shelfPair_2"};

// Indices into kProcedures below; the parameter definitions name these values.
enum Procedure : int16_t { manual, rate, depth, resonance, mix, firstSections, secondSections, level };

// Grouped in kProcedures' order. Manual steps the lfo offset and gain3, rate the lfo rate, depth
// gain2, resonance the feedback mixes mix_1.gain and mix_2.gain from table 184, and mix the wet
// gains from table 217. The second-sections group zeroes the level, rewrites the pairs' upper
// sections, then calls the level procedure for slot 19 so the level comes back.
constexpr auto kCommands = join(
    std::array{b.stepPair("lfo_1.offset", "lfo_1.offsetLow", T(182)), b.stepCell("lfo_1.gain3", T(181))},
    one(b.stepPair("lfo_1.rate", "lfo_1.rateLow", T(183))), one(b.stepPair("lfo_1.gain2", "lfo_1.gain2Low", T(180))),
    std::array{b.stepCell("mix_1.gain", T(184)), b.stepCell("mix_2.gain", T(184))},
    std::array{b.stepCell("mix_3.gain2", T(217)), b.stepCell("mix_4.gain2", T(217))},
    eq.section(kPairs, false, 198, 202, 194),
    join(eq.levelToZero(), eq.section(kPairs, true, 200, 204, 196), one(b.callWithCurrent(19, level))),
    eq.level());
// Each entry is {first command, count}, indexed by Procedure; the ranges tile kCommands without
// gaps, e.g. firstSections covers commands 8–13 and secondSections 14–22.
constexpr ProcedureRange kProcedures[] = {{0, 2}, {2, 1}, {3, 1}, {4, 2}, {6, 2}, {8, 6}, {14, 9}, {23, 2}};
// Ties the last range to the command count: 2+1+1+2+2+6+9+2 = 25.
static_assert(23 + 2 == kCommands.size());
constexpr std::array<int32_t, 0> kNumberLists{};

// Slots 5–15 and 18 stay value-initialised; slot 19 is the level slot the second-sections group
// calls back with.
constexpr std::array<InsertionParameterDef, 20> parameters() {
  std::array<InsertionParameterDef, 20> p{};
  p[0] = parameter(0, 127, 36, manual);
  p[1] = parameter(0, 127, 16, rate);
  p[2] = parameter(0, 127, 64, depth);
  p[3] = parameter(0, 127, 16, resonance);
  p[4] = parameter(0, 127, 127, mix);
  p[16] = parameter(0, 127, 64, firstSections);
  p[17] = parameter(0, 127, 64, secondSections);
  p[19] = parameter(0, 127, 104, level);
  return p;
}

constexpr insertion::WrapperChannel kRight = b.wrapper("Right");
constexpr insertion::WrapperChannel kLeft = b.wrapper("Left");

// One sweep for both channels: its two modulation outputs drive the left and right chains alike,
// so they sweep together.
constexpr insertion::PhaserSweep kSweep = phaserSweepOf(b, "lfo_1");
// Left chain takes sections 1–4 and the right chain 5–8; each chain keeps its 10 state words at
// chainLeft or chainRight.
constexpr insertion::PhaserChain kChainLeft{{b.cell("allpass2Mod_1.gain"), b.cell("allpass2Mod_2.gain"),
                                             b.cell("allpass2Mod_3.gain"), b.cell("allpass2Mod_4.gain")}};
constexpr insertion::PhaserChain kChainRight{{b.cell("allpass2Mod_5.gain"), b.cell("allpass2Mod_6.gain"),
                                              b.cell("allpass2Mod_7.gain"), b.cell("allpass2Mod_8.gain")}};
constexpr insertion::DcBlocker kDcLeft = dcBlockerOf(b, "dcBlocker_1"), kDcRight = dcBlockerOf(b, "dcBlocker_2");
constexpr insertion::ShelfPair kShelfLeft = shelfPairOf(b, "shelfPair_1"), kShelfRight = shelfPairOf(b, "shelfPair_2");

}  // namespace

const InsertionType kType{
    .msb = 0x01,
    .lsb = 0x20,
    .name = "Phaser",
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

StereoWord Program::processFrame(const InsertionCoefficients& c, InsertionDelayMemory&, StereoWord input) {
  static constexpr int16_t kGain1 = b.cell("gain_1.gain"), kGain2 = b.cell("gain_2.gain");
  static constexpr int16_t kGain3 = b.cell("gain_3.gain"), kGain4 = b.cell("gain_4.gain");
  static constexpr int16_t kGain5 = b.cell("gain_5.gain"), kGain6 = b.cell("gain_6.gain");
  static constexpr int16_t kMix1 = b.cell("mix_1.gain"), kMix1Dry = b.cell("mix_1.gain2");
  static constexpr int16_t kMix2 = b.cell("mix_2.gain"), kMix2Dry = b.cell("mix_2.gain2");
  static constexpr int16_t kMix3 = b.cell("mix_3.gain"), kMix3Wet = b.cell("mix_3.gain2");
  static constexpr int16_t kMix4 = b.cell("mix_4.gain"), kMix4Wet = b.cell("mix_4.gain2");
  // Since chainRight = chainLeft + 10 and mixLeft = chainRight + 10, the two spans never overlap.
  const std::span<int32_t, 10> left(&m_words[chainLeft], 10), right(&m_words[chainRight], 10);

  // Inputs with the feedback of the chains' previous outputs.
  const int32_t l = m_words[pendingLeft];
  // l was latched at the end of the last frame, so the left path runs one frame behind its input;
  // the same l also serves as the dry signal in the left wet/dry mix.
  const int32_t a = sat(plain(l, c.cell(kGain1)));
  // Feedback: last frame's chain output, weighted by mix_1.gain (the resonance cell), joins the
  // input weighted by mix_1.gain2 before the DC blocker, whose integrator word carries between
  // frames.
  const int32_t dL = kDcLeft.run(
      c, sat(plain(a, c.cell(kMix1Dry)) + plain(insertion::PhaserChain::previousOutput(left), c.cell(kMix1))),
      m_words[integratorLeft]);
  // The right input is taken this frame; gain_2 is applied inside the mix below rather than here.
  const int32_t r = kRight.input(c, input.right());
  const int32_t dR = kDcRight.run(c,
                                  sat(plain(plain(r, c.cell(kGain2)), c.cell(kMix2Dry)) +
                                      plain(insertion::PhaserChain::previousOutput(right), c.cell(kMix2))),
                                  m_words[integratorRight]);

  // Advances the phase word once per frame; m1 and m2 go to both chains.
  const auto m = kSweep.run(c, m_words[phase]);
  const int32_t fL = kChainLeft.run(c, sat(times4(dL, c.cell(kGain3))), m.m1, m.m2, left);
  const int32_t fR = kChainRight.run(c, sat(times4(dR, c.cell(kGain4))), m.m1, m.m2, right);

  // The chain output is scaled by gain_5, then by mix_3.gain2, which starts at 0 so the left is
  // dry until the mix procedure writes it; l scaled by mix_3.gain is added.
  const int32_t e = sat(times4(sat(times4(fL, c.cell(kGain5))), c.cell(kMix3Wet)) + times4(l, c.cell(kMix3)));
  const int32_t outLeft = kLeft.output(c, kShelfLeft.run(c, e, m_words[mixLeft], m_words[shelfZLeft], m_words[shelfWLeft]));
  // Reads the right shelf word before kShelfRight.run rewrites it, so the right output also trails
  // by one frame, in step with the left's latched input.
  const int32_t outRight = kRight.output(c, m_words[shelfWRight]);
  const int32_t o = sat(times4(sat(times4(fR, c.cell(kGain6))), c.cell(kMix4Wet)) + times4(r, c.cell(kMix4)));
  kShelfRight.run(c, o, m_words[mixRight], m_words[shelfZRight], m_words[shelfWRight]);
  // Must follow every use of l above; latching earlier would drop the left's one-frame delay and
  // misalign it with the right.
  m_words[pendingLeft] = kLeft.input(c, input.left());
  return StereoWord::pack(outLeft, outRight);
}

bool Program::atRest(const InsertionDelayMemory&, StereoWord input) const {
  // Any nonzero input sample keeps the program active.
  if (input.bits != 0) return false;
  // Phase is skipped because it keeps turning at rest; every other word must be exactly 0.
  for (size_t i = 0; i < m_words.size(); ++i)
    if (i != phase && m_words[i] != 0) return false;
  return true;
}

// The sweep keeps its phase through silence, so it resumes in step.
StereoWord Program::processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory&) {
  // The result is dropped; only the phase advance matters, so the sweep resumes in step.
  kSweep.run(c, m_words[phase]);
  return StereoWord::pack(kLeft.restOutput(c), kRight.restOutput(c));
}

void Program::clearRestingState() {
  // Zeroes the signal path but restores the phase, so atRest's check on the other words then holds
  // while the sweep keeps its place.
  const int32_t kept = m_words[phase];
  m_words = {};
  m_words[phase] = kept;
}

InsertionProgramPointer createProgram(InsertionProgramStorage& storage) { return createIn<Program>(storage); }

}  // namespace gs88::insertion_types::type_0120_Phaser
