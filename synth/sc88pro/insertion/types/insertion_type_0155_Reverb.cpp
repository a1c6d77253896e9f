/*
 * Builds the Reverb insertion type: its starting cells and delay positions, the procedures its
 * parameters run, and the per-frame network in processFrame. Procedures only step cells and move
 * positions, and processFrame reads both through the coefficients every frame. Each frame, the
 * right input and the left input held from the previous frame are merged to mono, filtered, scaled
 * by gain_1 and written to the input line at 24576. A pre-delay tap on that line feeds four
 * diffuser stages, and their result enters two feedback loops. Four weighted taps across the loops
 * make each side, which is mixed with its dry input, shelved and sent out, the right side one
 * frame late.
 */
#include "synth/sc88pro/insertion/types/insertion_type_0155_Reverb.h"

#include "synth/sc88pro/insertion/insertion_delay_modules.h"
#include "synth/sc88pro/insertion/insertion_equaliser_modules.h"
#include "synth/sc88pro/insertion/insertion_reverb_modules.h"

namespace gs88::insertion_types::type_0155_Reverb {

using namespace gs88::insertion_build;
using insertion::plain;
using insertion::plainLow;
using insertion::sat;
using insertion::times4;

namespace {

// The cells the procedures write start as character 2 sets them.
constexpr InsertionCell kCells[] = {
    {"wrapper.levelRight", 127, false},
    {"wrapper.inputFadeRight", 0, false},
    {"wrapper.outputGainRight", -128, false},
    {"wrapper.inputGainRight", 16, false},
    {"wrapper.roundingOffsetRight", 32, false},
    {"wrapper.outputFadeRight", 0, false},
    {"mix_1.gain", 64, false},
    {"mix_1.gain2", 64, false},
    {"mix_2.gain", -64, false},
    {"mix_2.gain2", 127, false},
    {"mix_3.gain", 64, false},
    {"mix_3.gain2", 32, false},
    {"mix_3.gain3", -64, false},
    {"mix_4.gain", 64, false},
    {"mix_4.gain2", 32, false},
    {"mix_4.gain3", -64, false},
    {"mix_5.gain", 64, false},
    {"mix_5.gain2", 32, false},
    {"mix_5.gain3", 0, false},
    {"mix_6.gain", 0, false},
    {"mix_6.gain2", 32, false},
    {"mix_7.gain", 32, false},
    {"mix_7.gain2", 96, false},
    {"mix_7.gain2Low", 0, false},
    {"mix_7.gain3", -64, false},
    {"mix_8.gain", 32, false},
    {"mix_8.gain2", -64, false},
    {"mix_9.gain", 32, false},
    {"mix_9.gain2", 96, false},
    {"mix_9.gain2Low", 0, false},
    {"mix_9.gain3", -64, false},
    {"mix_10.gain", 32, false},
    {"mix_10.gain2", -64, false},
    {"mix_11.gain", 32, false},
    {"mix_11.gain2", 32, false},
    {"mix_11.gain3", 32, false},
    {"mix_11.gain4", 32, false},
    {"mix_12.gain", 64, false},
    {"mix_12.gain2", 64, false},
    {"mix_13.gain", 32, false},
    {"mix_13.gain2", 32, false},
    {"mix_13.gain3", 32, false},
    {"mix_13.gain4", 32, false},
    {"mix_14.gain", 64, false},
    {"mix_14.gain2", 64, false},
    {"dcBlocker_1.gain", 127, false},
    {"dcBlocker_1.gainLow", -64, false},
    {"dcBlocker_1.gain2", 32, false},
    {"dcBlocker_1.unity", 32, false},
    {"dcBlocker_1.k", -1, false},
    {"dcBlocker_1.kLow", -128, false},
    {"iir1_1.b0", 48, false},
    {"iir1_1.b0Low", -28, false},
    {"iir1_1.a1", 79, false},
    {"iir1_1.a1Low", 24, false},
    {"iir1_2.b0", 64, false},
    {"iir1_2.b0Low", 0, false},
    {"iir1_2.a1", 0, false},
    {"iir1_2.a1Low", 0, false},
    {"iir1_2.coefficient", 0, false},
    {"iir1_3.b0", 64, false},
    {"iir1_3.b0Low", 0, false},
    {"iir1_3.a1", 0, false},
    {"iir1_3.a1Low", 0, false},
    {"iir1_3.coefficient", 0, false},
    {"gain_1.gain", 32, false},
    {"gain_2.gain", 32, false},
    {"gain_3.gain", 32, false},
    {"delayWrite_1.gain", 127, false},
    {"delayWrite_7.gain", 64, false},
    {"delayWrite_7.gain2", 32, false},
    {"delayWrite_9.gain", 64, false},
    {"delayWrite_9.gain2", 32, false},
    {"delayWrite_11.gain", 64, false},
    {"delayWrite_11.gain2", 32, false},
    {"delayWrite_13.gain", 64, false},
    {"delayWrite_13.gain2", 32, false},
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
// Procedures and processFrame find cells by name through b, so this count fails the build whenever
// a cell is added or removed without it being updated.
static_assert(std::size(kCells) == 107);
// The input line is written at 24576; the rest start as character 2 puts
// them, the pre-delay one frame behind the input line.
constexpr InsertionPosition kPositions[] = {
    {"delayWrite_1.writePosition", 24576}, {"delayWrite_2.writePosition", 0},     {"delayWrite_3.writePosition", 918},
    {"delayWrite_4.writePosition", 1296},  {"delayWrite_5.writePosition", 1407},  {"delayWrite_6.writePosition", 1484},
    {"delayWrite_7.writePosition", 2150},  {"delayWrite_8.writePosition", 4064},  {"delayWrite_9.writePosition", 4878},
    {"delayWrite_10.writePosition", 7218}, {"delayWrite_11.writePosition", 7961}, {"delayWrite_12.writePosition", 10098},
    {"delayWrite_13.writePosition", 10880}, {"delayTap_1.tapPosition", 917},      {"delayTap_2.tapPosition", 24577},
    {"delayTap_3.tapPosition", 1295},      {"delayTap_4.tapPosition", 1406},      {"delayTap_5.tapPosition", 1483},
    {"delayTap_6.tapPosition", 7217},      {"delayTap_7.tapPosition", 2149},      {"delayTap_8.tapPosition", 4063},
    {"delayTap_9.tapPosition", 4877},      {"delayTap_10.tapPosition", 13128},    {"delayTap_11.tapPosition", 7960},
    {"delayTap_12.tapPosition", 10097},    {"delayTap_13.tapPosition", 10879},    {"delayTap_14.tapPosition", 2627},
    {"delayTap_15.tapPosition", 5462},     {"delayTap_16.tapPosition", 8494},     {"delayTap_17.tapPosition", 11441},
    {"delayTap_18.tapPosition", 3699},     {"delayTap_19.tapPosition", 6772},     {"delayTap_20.tapPosition", 9690},
    {"delayTap_21.tapPosition", 12700},
};
// The same guard for the 34 positions, whose names kCharacterPositions and characterChange rely
// on.
static_assert(std::size(kPositions) == 34);
// Every b.cell, b.position and b.cellOf below resolves a name against these two tables in a
// constant evaluation, giving the index the coefficients are read by.
constexpr Builder b{kCells, kPositions};
// reverb.preDelay below is built from the same tables, so its commands address the same delayTap_2
// that characterChange parks.
constexpr ReverbProcedures reverb{b};
constexpr std::array<std::string_view, 2> kPairs = {"shelfPair_1", "shelfPair_2"};

// The six characters, one column each, the positions in the order their
// procedures set them.
struct CharacterRow {
  // Names a position from kPositions; each row becomes one setPosition command in characterOf and
  // one parking command in characterChange.
  const char* name;
  // Indexed by character number, 0 to 5.
  std::array<uint16_t, 6> values;
};
// The input filter per character, stepped into iir1_1's b0/b0Low and a1/a1Low pairs. Characters 1,
// 3 and 5 share 32764 and 0, characters 0 and 2 share 12516 and 20248, and character 4 has 14776
// and 17988.
constexpr uint16_t kInputFilterB0[6] = {12516, 32764, 12516, 32764, 14776, 32764};
constexpr uint16_t kInputFilterA1[6] = {20248, 0, 20248, 0, 17988, 0};
// Columns 0/1, 2/3 and 4/5 hold the same positions, so each pair of characters differs only in its
// input filter; column 2 equals kPositions. Most writes sit one frame above the tap that ends the
// line below, and a line's length is tap minus write: delayWrite_2 at 0 and delayTap_1 at 917 give
// a first stage of 917 frames in column 2, and 323 in column 0.
constexpr CharacterRow kCharacterPositions[] = {
    {"delayWrite_2.writePosition", {0, 0, 0, 0, 0, 0}},
    {"delayTap_1.tapPosition", {323, 323, 917, 917, 523, 523}},
    {"delayWrite_3.writePosition", {324, 324, 918, 918, 524, 524}},
    {"delayTap_3.tapPosition", {562, 562, 1295, 1295, 863, 863}},
    {"delayWrite_4.writePosition", {563, 563, 1296, 1296, 864, 864}},
    {"delayTap_4.tapPosition", {705, 705, 1406, 1406, 1080, 1080}},
    {"delayWrite_5.writePosition", {706, 706, 1407, 1407, 1081, 1081}},
    {"delayTap_5.tapPosition", {707, 707, 1483, 1483, 2432, 2432}},
    {"delayWrite_6.writePosition", {708, 708, 1484, 1484, 2433, 2433}},
    {"delayTap_7.tapPosition", {953, 953, 2149, 2149, 3426, 3426}},
    {"delayWrite_7.writePosition", {954, 954, 2150, 2150, 3427, 3427}},
    {"delayTap_14.tapPosition", {705, 705, 2627, 2627, 4533, 4533}},
    {"delayTap_18.tapPosition", {705, 705, 3699, 3699, 5168, 5168}},
    {"delayTap_8.tapPosition", {1780, 1780, 4063, 4063, 4963, 4963}},
    {"delayWrite_8.writePosition", {1781, 1781, 4064, 4064, 4963, 4963}},
    {"delayTap_9.tapPosition", {2286, 2286, 4877, 4877, 5598, 5598}},
    {"delayWrite_9.writePosition", {2287, 2287, 4878, 4878, 5599, 5599}},
    {"delayTap_15.tapPosition", {3228, 3228, 5462, 5462, 7913, 7913}},
    {"delayTap_19.tapPosition", {2569, 2569, 6772, 6772, 8568, 8568}},
    {"delayTap_6.tapPosition", {3981, 3981, 7217, 7217, 8937, 8937}},
    {"delayWrite_10.writePosition", {3982, 3982, 7218, 7218, 8938, 8938}},
    {"delayTap_11.tapPosition", {4248, 4248, 7960, 7960, 10166, 10166}},
    {"delayWrite_11.writePosition", {4249, 4249, 7961, 7961, 10167, 10167}},
    {"delayTap_16.tapPosition", {4398, 4398, 8494, 8494, 13893, 13893}},
    {"delayTap_20.tapPosition", {4745, 4745, 9690, 9690, 16065, 16065}},
    {"delayTap_12.tapPosition", {5143, 5143, 10097, 10097, 13115, 13115}},
    {"delayWrite_12.writePosition", {5144, 5144, 10098, 10098, 13116, 13116}},
    {"delayTap_13.tapPosition", {5610, 5610, 10879, 10879, 14661, 14661}},
    {"delayWrite_13.writePosition", {5611, 5611, 10880, 10880, 14662, 14662}},
    {"delayTap_17.tapPosition", {5871, 5871, 11441, 11441, 16383, 16383}},
    {"delayTap_21.tapPosition", {6479, 6479, 12700, 12700, 15645, 15645}},
    {"delayTap_10.tapPosition", {7175, 7175, 13128, 13128, 16014, 16014}},
};
// One row for each position except delayWrite_1 and delayTap_2, the input line and the pre-delay
// tap, which the rows leave out.
static_assert(std::size(kCharacterPositions) == 32);
// Stepped into gain_1 as characterOf's last command, so the input returns only after the new
// positions are set; characters 2 and 3 get 32, the others 16.
constexpr uint8_t kInputGain[6] = {16, 16, 32, 32, 16, 16};

// The network's gains, the same in every character; the change walks them
// to 0 first.
struct NetworkGain {
  const char* cell;
  int8_t value;
};
// Each value equals that cell's start in kCells, so characterOf returns these sixteen diffuser and
// loop gains to where they began after the change has held them at 0 while the lines move.
constexpr NetworkGain kNetworkGains[] = {
    {"mix_2.gain", -64},         {"mix_3.gain", 64},    {"mix_3.gain3", -64},        {"mix_4.gain", 64},
    {"mix_4.gain3", -64},        {"mix_5.gain", 64},    {"mix_5.gain3", 0},          {"mix_6.gain", 0},
    {"mix_7.gain3", -64},        {"delayWrite_7.gain", 64}, {"mix_8.gain2", -64},    {"delayWrite_9.gain", 64},
    {"mix_9.gain3", -64},        {"delayWrite_11.gain", 64}, {"mix_10.gain2", -64},  {"delayWrite_13.gain", 64},
};

// Procedure numbers index kProcedures, so this order has to match the order of the blocks joined
// into kCommands: the change, character 0, the pre-delay, characters 1 to 5, then one block for
// each remaining parameter.
enum Procedure : int16_t {
  character, character0, preDelay, character1, character2, character3, character4, character5, feedback, damping,
  balance, eqLow, eqHigh, level
};
constexpr int16_t kCurrentRegister = 20;

// Keeps the low 16 bits of a signed gain: -64 gives 0xFFFFFFC0 & 0xFFFF = 0xFFC0, that is 65472,
// while 64 stays 64 and 0 stays 0.
consteval Value constant(int v) { return K(uint32_t(v) & 0xFFFF); }

// The change: mute, wait, park the lines apart, wait, then the chosen
// character's procedure through the number list and the outputs back.
consteval std::array<ProcedureCommand, 69> characterChange() {
  std::array<ProcedureCommand, 69> out{};
  size_t n = 0;
  // gain_1 scales the filtered input on its way into the input line; gain_2 and gain_3 are the
  // gain cells of the left and right wet tap sums.
  for (const char* g : {"gain_1.gain", "gain_2.gain", "gain_3.gain"}) out[n++] = b.stepCell(g, K(0));
  for (int i = 0; i < 5; ++i) out[n++] = b.wait(2);
  // The pre-delay tap moves first, to 24577, one frame past the input line's write position and
  // the same place every other tap is parked below.
  out[n++] = b.setPosition("delayTap_2.tapPosition", K(24577));
  out[n++] = b.stepPair("iir1_1.b0", "iir1_1.b0Low", K(0));
  out[n++] = b.stepPair("iir1_1.a1", "iir1_1.a1Low", K(0));
  for (const NetworkGain& g : kNetworkGains) out[n++] = b.stepCell(g.cell, K(0));
  out[n++] = b.stepCell("gain_1.gain", K(0));
  // Only write rows advance line: the twelve delayWrite rows land 1365 frames apart, from 0 up to
  // 11 × 1365 = 15015 (delayWrite_4, the third, gets 2730), while every tap row goes to 24577.
  int line = 0;
  for (const CharacterRow& row : kCharacterPositions) {
    const bool write = std::string_view(row.name).starts_with("delayWrite");
    out[n++] = b.setPosition(row.name, K(write ? uint32_t(1365 * line++) : 24577u));
  }
  for (int i = 0; i < 6; ++i) out[n++] = b.wait(2);
  // Runs one of the six character procedures listed in kNumberLists, picked through the character
  // parameter, whose range is 0 to 5.
  out[n++] = b.callListed(0, 6);
  // The wet sums come back only now, after the chosen character has reset every position, the
  // filter and the input gain.
  out[n++] = b.stepCell("gain_2.gain", K(32));
  out[n++] = b.stepCell("gain_3.gain", K(32));
  if (n != out.size()) throw "miscounted";
  return out;
}

// Builds one character's 53 commands: the two filter pairs, the 16 network gains, the 32 positions
// from column index (which must be 0 to 5), then the pre-delay, the copy and the input gain.
consteval std::array<ProcedureCommand, 53> characterOf(int index) {
  std::array<ProcedureCommand, 53> out{};
  size_t n = 0;
  out[n++] = b.stepPair("iir1_1.b0", "iir1_1.b0Low", K(kInputFilterB0[index]));
  out[n++] = b.stepPair("iir1_1.a1", "iir1_1.a1Low", K(kInputFilterA1[index]));
  for (const NetworkGain& g : kNetworkGains) out[n++] = b.stepCell(g.cell, constant(g.value));
  for (const CharacterRow& row : kCharacterPositions) out[n++] = b.setPosition(row.name, K(row.values[size_t(index)]));
  // The change parked the pre-delay tap at 24577, so preDelay runs again on parameter 1's current
  // value to set it back.
  out[n++] = b.callWithCurrent(1, preDelay);
  out[n++] = b.copy(0, kCurrentRegister);
  out[n++] = b.stepCell("gain_1.gain", K(kInputGain[index]));
  if (n != out.size()) throw "miscounted";
  return out;
}

// Each procedure resolves its names in a constant evaluation of its own,
// which keeps every evaluation within the compilers' step limits.
constexpr auto kCharacterChange = characterChange();
constexpr auto kCharacter0 = characterOf(0), kCharacter1 = characterOf(1), kCharacter2 = characterOf(2),
               kCharacter3 = characterOf(3), kCharacter4 = characterOf(4), kCharacter5 = characterOf(5);

// Besides the character blocks: feedback steps each loop node's damped-return gain (mix_7 and
// mix_9 gain2) from table 185. Damping zeroes those gains, steps the loop filters iir1_2 and
// iir1_3 from tables 192 and 191, then runs feedback on parameter 2's current value to restore
// them. Balance steps the wet gains from table 216 and the dry gains from 215. eqLow is one
// section, and eqHigh takes the level to zero, runs its section and reruns level on parameter 19.
constexpr auto kCommands = join(
    kCharacterChange, kCharacter0, reverb.preDelay(T(212).plus(24576)), kCharacter1, kCharacter2, kCharacter3,
    kCharacter4, kCharacter5,
    std::array{b.stepPair("mix_7.gain2", "mix_7.gain2Low", T(185)), b.stepPair("mix_9.gain2", "mix_9.gain2Low", T(185))},
    std::array{b.stepPair("mix_7.gain2", "mix_7.gain2Low", K(0)), b.stepPair("mix_9.gain2", "mix_9.gain2Low", K(0)),
               b.stepPair("iir1_2.b0", "iir1_2.b0Low", T(192)), b.stepPair("iir1_3.b0", "iir1_3.b0Low", T(192)),
               b.stepPair("iir1_2.a1", "iir1_2.a1Low", T(191)), b.stepPair("iir1_3.a1", "iir1_3.a1Low", T(191)),
               b.callWithCurrent(2, feedback)},
    std::array{b.stepCell("mix_12.gain2", T(216)), b.stepCell("mix_14.gain2", T(216)), b.stepCell("mix_12.gain", T(215)),
               b.stepCell("mix_14.gain", T(215))},
    EqualiserProcedures{b}.section(kPairs, false, 198, 202, 194),
    join(EqualiserProcedures{b}.levelToZero(), EqualiserProcedures{b}.section(kPairs, true, 200, 204, 196),
         one(b.callWithCurrent(19, level))),
    EqualiserProcedures{b}.level());
// Each entry is a start and a length, and each start is the previous start plus its length:
// character 1 begins at 122 + 3 = 125, the pre-delay block being 3 commands long.
constexpr ProcedureRange kProcedures[] = {{0, 69},   {69, 53},  {122, 3},  {125, 53}, {178, 53}, {231, 53}, {284, 53},
                                          {337, 53}, {390, 2},  {392, 7},  {399, 4},  {403, 6},  {409, 9},  {418, 2}};
// The last range has to end exactly at the command count.
static_assert(418 + 2 == kCommands.size());
// The list callListed chooses from; entry n is character n's procedure.
constexpr int32_t kNumberLists[] = {character0, character1, character2, character3, character4, character5};

// Only parameters 0 to 3, 15 to 17 and 19 get a procedure, and the rest stay value-initialised;
// the character parameter spans 0 to 5, the others 0 to 127.
constexpr std::array<InsertionParameterDef, 20> parameters() {
  std::array<InsertionParameterDef, 20> p{};
  p[0] = parameter(0, 5, 3, character);
  p[1] = parameter(0, 127, 112, preDelay);
  p[2] = parameter(0, 127, 120, feedback);
  p[3] = parameter(0, 127, 104, damping);
  p[15] = parameter(0, 127, 64, balance);
  p[16] = parameter(0, 127, 64, eqLow);
  p[17] = parameter(0, 127, 64, eqHigh);
  p[19] = parameter(0, 127, 127, level);
  return p;
}

constexpr insertion::WrapperChannel kRight = b.wrapper("Right");
constexpr insertion::WrapperChannel kLeft = b.wrapper("Left");
constexpr insertion::ReverbInput kInput = reverbInputOf(b);
constexpr insertion::Iir1 kInputFilter = dampingOf(b, "iir1_1", "iir1_1.a1Low");
// Stages 2 to 4 each take the previous stage's tap and output and return their own pair; stage 1
// is written out inline in processFrame.
constexpr insertion::DiffuserStage kStage2 = diffuserStageOf(b, "delayTap_3.tapPosition", "delayWrite_3.writePosition", "mix_3"),
                                   kStage3 = diffuserStageOf(b, "delayTap_4.tapPosition", "delayWrite_4.writePosition", "mix_4"),
                                   kStage4 = diffuserStageOf(b, "delayTap_5.tapPosition", "delayWrite_5.writePosition", "mix_5");

// One feedback loop: the node mixes the delayed return, its damped return
// and the diffuser output; then an allpass, a delay and a second allpass.
struct Loop {
  // Positions and cell indices, resolved once by loopOf.
  int16_t returnTap, dampedTap;
  insertion::Iir1 damping;
  int16_t nodeReturn, nodeDamped, nodeDampedLow, nodeInput, nodeWrite;
  int16_t allpassReturn, allpassInput, allpassWrite;
  int16_t secondTap, lineTap;
  int16_t delayReturn, delayInput, lineWrite;
  int16_t secondReturn, secondInput, secondWrite;

  // Both returns are read before the first write. dampingState is the only word the loop keeps
  // between frames; everything else lives in delay memory.
  void run(const InsertionCoefficients& c, InsertionDelayMemory& memory, int32_t diffused, int32_t& dampingState) const {
    using insertion::delayTap;
    using insertion::delayWrite;
    const int32_t r = delayTap(memory, c, returnTap);
    const int32_t fed = delayTap(memory, c, dampedTap);
    // The filter's x1 slot is a fresh local on each call, so whatever the filter leaves there is
    // dropped; loopOf gives these filters no b1 cell.
    int32_t unusedX1 = 0;
    const int32_t g = damping.run(c, fed, unusedX1, dampingState);
    // The node sums the undamped return (gain3), the damped return at double precision (gain2 and
    // gain2Low) and the diffused input times four (gain); feedback and damping steer the middle
    // term.
    const int32_t h = sat(plain(r, c.cell(nodeReturn)) + plain(g, c.cell(nodeDamped)) + plainLow(g, c.cell(nodeDampedLow)) +
                          times4(diffused, c.cell(nodeInput)));
    delayWrite(memory, c, nodeWrite, h);
    // The allpass result, the return times four plus the node value, goes into the plain delay
    // line that lineTap reads back.
    delayWrite(memory, c, allpassWrite, sat(times4(r, c.cell(allpassReturn)) + plain(h, c.cell(allpassInput))));
    const int32_t r2 = delayTap(memory, c, secondTap);
    // The second allpass mixes its own return r2 with the delay line's end; j fills lineWrite, and
    // the sum below fills the last line, whose end is dampedTap.
    const int32_t j = sat(plain(r2, c.cell(delayReturn)) + times4(delayTap(memory, c, lineTap), c.cell(delayInput)));
    delayWrite(memory, c, lineWrite, j);
    delayWrite(memory, c, secondWrite, sat(times4(r2, c.cell(secondReturn)) + plain(j, c.cell(secondInput))));
  }
};
// Resolves one loop's names. The node's three gains map gain3 to the plain return, gain2 and
// gain2Low to the damped return, and gain to the diffused input.
consteval Loop loopOf(std::string_view returnTap, std::string_view dampedTap, std::string_view filter,
                      std::string_view node, std::string_view nodeWrite, std::string_view allpass,
                      std::string_view allpassWrite, std::string_view secondTap, std::string_view delayTapName,
                      std::string_view delay, std::string_view delayWriteName, std::string_view second,
                      std::string_view secondWrite) {
  using insertion::kNoCell;
  auto f = [&](std::string_view field) consteval { return b.cellOf(filter, field); };
  return {b.position(returnTap),
          b.position(dampedTap),
          {f("b0"), f("b0Low"), kNoCell, kNoCell, f("a1"), f("a1Low"), insertion::Scale::plain, f("coefficient")},
          b.cellOf(node, "gain3"),
          b.cellOf(node, "gain2"),
          b.cellOf(node, "gain2Low"),
          b.cellOf(node, "gain"),
          b.position(nodeWrite),
          b.cellOf(allpass, "gain2"),
          b.cellOf(allpass, "gain"),
          b.position(allpassWrite),
          b.position(secondTap),
          b.position(delayTapName),
          b.cellOf(delay, "gain2"),
          b.cellOf(delay, "gain"),
          b.position(delayWriteName),
          b.cellOf(second, "gain2"),
          b.cellOf(second, "gain"),
          b.position(secondWrite)};
}
// In character 2, loop 1's lines run from 1484 to 2149, 2150 to 4063, 4064 to 4877 and 4878 to
// 7217, so 665 + 1913 + 813 + 2339 = 5730 frames round the loop.
constexpr Loop kLoop1 = loopOf("delayTap_7.tapPosition", "delayTap_6.tapPosition", "iir1_2", "mix_7",
                               "delayWrite_6.writePosition", "delayWrite_7", "delayWrite_7.writePosition",
                               "delayTap_9.tapPosition", "delayTap_8.tapPosition", "mix_8", "delayWrite_8.writePosition",
                               "delayWrite_9", "delayWrite_9.writePosition");
// Loop 2 in character 2 takes 742 + 2136 + 781 + 2248 = 5907 frames, from delayWrite_10 at 7218
// round to delayTap_10 at 13128.
constexpr Loop kLoop2 = loopOf("delayTap_11.tapPosition", "delayTap_10.tapPosition", "iir1_3", "mix_9",
                               "delayWrite_10.writePosition", "delayWrite_11", "delayWrite_11.writePosition",
                               "delayTap_13.tapPosition", "delayTap_12.tapPosition", "mix_10",
                               "delayWrite_12.writePosition", "delayWrite_13", "delayWrite_13.writePosition");
// The left wet sum takes one tap inside each of the four lines that loop 1 writes at allpassWrite
// and secondWrite and loop 2 writes at the same stages (2627, 5462, 8494 and 11441 in character
// 2), weighted by mix_11 and scaled by gain_2.
constexpr insertion::WeightedTaps<4> kWetLeft{
    {b.position("delayTap_14.tapPosition"), b.position("delayTap_15.tapPosition"), b.position("delayTap_16.tapPosition"),
     b.position("delayTap_17.tapPosition")},
    {b.cell("mix_11.gain"), b.cell("mix_11.gain2"), b.cell("mix_11.gain3"), b.cell("mix_11.gain4")},
    insertion::Scale::times4,
    b.cell("gain_2.gain")};
// The right wet sum reads the same four lines at other depths (3699, 6772, 9690 and 12700 in
// character 2).
constexpr insertion::WeightedTaps<4> kWetRight{
    {b.position("delayTap_18.tapPosition"), b.position("delayTap_19.tapPosition"), b.position("delayTap_20.tapPosition"),
     b.position("delayTap_21.tapPosition")},
    {b.cell("mix_13.gain"), b.cell("mix_13.gain2"), b.cell("mix_13.gain3"), b.cell("mix_13.gain4")},
    insertion::Scale::times4,
    b.cell("gain_3.gain")};
constexpr insertion::ShelfPair kShelfLeft = shelfPairOf(b, "shelfPair_1"), kShelfRight = shelfPairOf(b, "shelfPair_2");

}  // namespace

const InsertionType kType{
    .msb = 0x01,
    .lsb = 0x55,
    .name = "Reverb",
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
    .gainValues = kReverbGains,
    .createProgram = createProgram,
};

// Flattened so the blocks see their constant cell indices. Every load sees
// the stores made before it in the frame, so the order is the network's.
[[gnu::flatten]] StereoWord Program::processFrame(const InsertionCoefficients& c, InsertionDelayMemory& memory,
                                                  StereoWord input) {
  // Cell and position indices are resolved once in a constant evaluation, so the frame only reads
  // coefficients.
  static constexpr int16_t kInputGain = b.cell("gain_1.gain"), kWriteGain = b.cell("delayWrite_1.gain");
  static constexpr int16_t kPreDelayGain = b.cell("mix_2.gain2"), kStage1Gain = b.cell("mix_2.gain"),
                           kDiffusedTap = b.cell("mix_6.gain2"), kDiffusedOut = b.cell("mix_6.gain");
  static constexpr int16_t kLeftWet = b.cell("mix_12.gain2"), kLeftDry = b.cell("mix_12.gain"),
                           kRightWet = b.cell("mix_14.gain2"), kRightDry = b.cell("mix_14.gain");
  static constexpr int16_t kWrite1 = b.position("delayWrite_1.writePosition"),
                           kWrite2 = b.position("delayWrite_2.writePosition"), kTap1 = b.position("delayTap_1.tapPosition"),
                           kTap2 = b.position("delayTap_2.tapPosition");
  const int32_t inRight = kRight.input(c, input.right());
  // The left input stored by the previous frame, so left enters the network one frame after right.
  const int32_t heldLeft = m_words[pendingLeft];
  // kInput merges the held left and the current right into one word; integrator is its only state.
  const int32_t y = kInput.run(c, heldLeft, inRight, m_words[integrator]);
  int32_t unusedX1 = 0;
  const int32_t f = kInputFilter.run(c, y, unusedX1, m_words[inputFilter]);
  // gain_1, zeroed during a character change, then the write gain, with saturation between the
  // two.
  insertion::delayWrite(memory, c, kWrite1, int32_t(plain(sat(plain(f, c.cell(kInputGain))), c.cell(kWriteGain))));
  const int32_t d1 = insertion::delayTap(memory, c, kTap1);
  const int32_t a = sat(plain(insertion::delayTap(memory, c, kTap2), c.cell(kPreDelayGain)) + plain(d1, c.cell(kStage1Gain)));
  insertion::delayWrite(memory, c, kWrite2, a);
  const auto s2 = kStage2.run(c, memory, d1, a);
  const auto s3 = kStage3.run(c, memory, s2.tap, s2.out);
  const auto s4 = kStage4.run(c, memory, s3.tap, s3.out);
  // The diffuser's output into both loops: the last stage's tap and its
  // result.
  const int32_t diffused = sat(times4(s4.tap, c.cell(kDiffusedTap)) + plain(s4.out, c.cell(kDiffusedOut)));
  // Both loops take the same diffused word and keep separate damping states.
  kLoop1.run(c, memory, diffused, m_words[damping1]);
  kLoop2.run(c, memory, diffused, m_words[damping2]);
  // The wet taps are read after both loops have written this frame.
  const int32_t wetLeft = kWetLeft.run(c, memory), wetRight = kWetRight.run(c, memory);
  // The dry paths use the held left and the current right, the same words that went into the
  // network.
  const int32_t mixLeft = sat(plain(wetLeft, c.cell(kLeftWet)) + plain(heldLeft, c.cell(kLeftDry)));
  const int32_t mixRight = sat(plain(wetRight, c.cell(kRightWet)) + plain(inRight, c.cell(kRightDry)));
  const int32_t outLeft = kShelfLeft.run(c, mixLeft, m_words[shelfX1], m_words[shelfZ1], m_words[shelfW1]);
  // The right result leaves one frame after it is made.
  const int32_t outRight = kRight.output(c, m_words[shelfW2]);
  // Runs after shelfW2 was read, so its result is left for the next frame's output.
  kShelfRight.run(c, mixRight, m_words[shelfX2], m_words[shelfZ2], m_words[shelfW2]);
  // The wrapper's left input is stored rather than used now, and becomes heldLeft next frame.
  m_words[pendingLeft] = kLeft.input(c, input.left());
  return StereoWord::pack(kLeft.output(c, outLeft), outRight);
}

// True only with a zero input word, no nonzero delay memory and every state word zero; a single
// nonzero held sample keeps the full frame running.
bool Program::atRest(const InsertionDelayMemory& memory, StereoWord input) const {
  if (input.bits != 0 || memory.nonzeroCount != 0) return false;
  for (int32_t w : m_words)
    if (w != 0) return false;
  return true;
}

// Touches neither memory nor state and returns only what each wrapper gives at rest.
StereoWord Program::processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory&) {
  return StereoWord::pack(kLeft.restOutput(c), kRight.restOutput(c));
}

// Zeroes the held left, the shelves, the filters and the integrator together.
void Program::clearRestingState() { m_words = {}; }

InsertionProgramPointer createProgram(InsertionProgramStorage& storage) { return createIn<Program>(storage); }

}  // namespace gs88::insertion_types::type_0155_Reverb
