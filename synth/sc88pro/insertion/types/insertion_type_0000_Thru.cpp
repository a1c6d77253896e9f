/*
 * Builds the Thru type's tables and runs its frame. The right and left wrappers each pass through
 * one gain cell, and each channel is held in a pending word for one frame. The one procedure steps
 * both wrapper levels, and parameter slot 19 runs it. When the input is silent and both pending
 * words are zero, a frame gives only the wrappers' rest outputs.
 */
#include "synth/sc88pro/insertion/types/insertion_type_0000_Thru.h"

#include "synth/sc88pro/insertion/insertion_type_builder.h"

namespace gs88::insertion_types::type_0000_Thru {

using namespace gs88::insertion_build;
using insertion::sat;
using insertion::times4;

namespace {

// The right wrapper's cells, the two gain cells, then the left wrapper's. processFrame uses gain_1
// on the left channel and gain_2 on the right.
constexpr InsertionCell kCells[] = {
    {"wrapper.levelRight", 127, false},         {"wrapper.inputFadeRight", 0, false},
    {"wrapper.outputGainRight", -128, false},   {"wrapper.inputGainRight", 16, false},
    {"wrapper.roundingOffsetRight", 32, false}, {"wrapper.outputFadeRight", 0, false},
    {"gain_1.gain", 32, false},                 {"gain_2.gain", 32, false},
    {"wrapper.levelLeft", 127, false},          {"wrapper.inputFadeLeft", 0, false},
    {"wrapper.outputGainLeft", -128, false},    {"wrapper.inputGainLeft", 16, false},
    {"wrapper.roundingOffsetLeft", 32, false},  {"wrapper.outputFadeLeft", 0, false},
};
constexpr std::array<InsertionPosition, 0> kPositions{};
constexpr Builder b{kCells, kPositions};

// Procedure 0, the output level: both level cells step to table 217.
constexpr ProcedureCommand kCommands[] = {
    b.stepCell("wrapper.levelRight", T(217)),
    b.stepCell("wrapper.levelLeft", T(217)),
};
// Procedure 0 spans commands 0 and 1, the two steps in kCommands.
constexpr ProcedureRange kProcedures[] = {{0, 2}};
constexpr std::array<int32_t, 0> kNumberLists{};

constexpr insertion::WrapperChannel kRight = b.wrapper("Right");
constexpr insertion::WrapperChannel kLeft = b.wrapper("Left");
constexpr int16_t kGain1 = b.cell("gain_1.gain");
constexpr int16_t kGain2 = b.cell("gain_2.gain");

// Only slot 19 is defined: range 0 to 127, default 127, running procedure 0. Every other slot
// keeps its value-initialised definition.
constexpr std::array<InsertionParameterDef, 20> parameters() {
  std::array<InsertionParameterDef, 20> p{};
  p[19] = parameter(0, 127, 127, 0);
  return p;
}

}  // namespace

const InsertionType kType{
    .msb = 0x00,
    .lsb = 0x00,
    .name = "Thru",
    .cells = kCells,
    .positions = kPositions,
    .parameters = parameters(),
    .commands = kCommands,
    .procedures = kProcedures,
    .numberLists = kNumberLists,
    .initProcedure = -1,
    .locked = true,
    .inputFadeCells = b.inputFadeCells(),
    .outputFadeCells = b.outputFadeCells(),
    .gainCells = b.gainCells(),
    .inputFadeTargets = kFadeTargets,
    .outputFadeTargets = kFadeTargets,
    .gainValues = kUsualGains,
    .createProgram = createProgram,
};

StereoWord Program::processFrame(const InsertionCoefficients& c, InsertionDelayMemory&, StereoWord input) {
  const int32_t inRight = kRight.input(c, input.right());
  const int32_t newRight = sat(times4(inRight, c.cell(kGain2)));
  const int32_t inLeft = kLeft.input(c, input.left());
  const int32_t outRight = kRight.output(c, m_words[pendingRight]);
  const int32_t outLeft = kLeft.output(c, sat(times4(m_words[pendingLeft], c.cell(kGain1))));
  m_words[pendingRight] = newRight;
  m_words[pendingLeft] = inLeft;
  return StereoWord::pack(outLeft, outRight);
}

// No word changes at rest, so silence plus two zero pending words is enough to skip the full
// frame.
bool Program::atRest(const InsertionDelayMemory&, StereoWord input) const {
  return input.bits == 0 && m_words[pendingRight] == 0 && m_words[pendingLeft] == 0;
}

StereoWord Program::processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory&) {
  return StereoWord::pack(kLeft.restOutput(c), kRight.restOutput(c));
}

void Program::clearRestingState() { m_words = {}; }

InsertionProgramPointer createProgram(InsertionProgramStorage& storage) { return createIn<Program>(storage); }

}  // namespace gs88::insertion_types::type_0000_Thru
