/*
 * Defines insertion type 01 70 and its frame program, which moves an azimuth position and renders
 * the input through a bank of short filters chosen by that position. Parameter changes run
 * procedures whose commands write cells, and the frame program only reads those cells through c
 * while keeping its own state in m_words. Each frame advances the position with its hold and jump
 * logic. It then picks one of fifteen segments with comparators on the filter outputs and blends
 * the two neighbouring filters of each path with a weight that ramps inside the segment. Both
 * paths then pass through a cross-feed and echo lines to the outputs.
 */
#include "synth/sc88pro/insertion/types/insertion_type_0170_3D_Auto.h"

#include <string_view>

#include "synth/sc88pro/insertion/insertion_type_builder.h"

namespace gs88::insertion_types::type_0170_3D_Auto {

using namespace gs88::insertion_build;
using insertion::plain;
using insertion::sat;
using insertion::times4;
using insertion::wrap24;

namespace {

// 01 70 turns in its table's direction: no turn towards the azimuth, no
// jump; its speed comes from parameter 2.
constexpr std::array<InsertionCell, 245> kCells = cellsWith(-11, 90, 0, 0);
constexpr std::array<InsertionPosition, 0> kPositions{};
constexpr Builder b{kCells, kPositions};

// Procedure numbers index kProcedures, whose entries are {first command, count} into kCommands:
// speed runs commands 1 and 2, and noChange ({5, 0}) runs none.
enum Procedure : int16_t {
  azimuth, speed, speedFromTable2, speedFromTable3, noChange, speedTable, jump, crossFeed, level, init
};
// kP3 (2) is the selector handed to callListedBySelector; parameter 2 is speedTable. The speed
// procedure copies the incoming value into register kStoredSpeed, so that a later speedTable
// change can call the listed procedure again with the last speed.
constexpr int16_t kP3 = 2, kStoredSpeed = 30;

// Order matters: kProcedures addresses these by position, so inserting a command shifts every
// later range.
constexpr std::array<ProcedureCommand, 11> kCommands = {
    b.setCell("offset_1.offset", T(5)),
    b.copy(gs88::kCurrentRegister, kStoredSpeed),
    b.callListedBySelector(kP3, kStoredSpeed, 0, 6),
    b.stepPair("control_2.value", "control_2.valueLow", T(2)),
    b.stepPair("control_2.value", "control_2.valueLow", T(3)),
    b.callListedBySelector(kP3, kStoredSpeed, 6, 6),
    b.stepCell("offset_5.gain", T(105)),
    b.stepCell("control_3.offset", T(4)),
    b.stepCell("wrapper.levelRight", T(217)),
    b.stepCell("wrapper.levelLeft", T(217)),
    b.stepCell("offset_6.gain", K(128)),
};
// The counts sum to 11, the size of kCommands; init's range starts at 10, the last command.
constexpr ProcedureRange kProcedures[] = {{0, 1}, {1, 2}, {3, 1}, {4, 1}, {5, 0},
                                          {5, 1}, {6, 1}, {7, 1}, {8, 2}, {10, 1}};
// There are two identical six-entry lists of procedure numbers, at offset 0 (used by speed) and 6
// (used by speedTable). The selector picks from one of them: 0 leads to speedFromTable2, 1 to
// speedFromTable3, and the last four lead to noChange.
constexpr int32_t kNumberLists[] = {speedFromTable2, speedFromTable3, noChange, noChange, noChange, noChange,
                                    speedFromTable2, speedFromTable3, noChange, noChange, noChange, noChange};

// Only slots 0 to 3, 14 and 19 are defined; the other fourteen stay value-initialised. Each entry
// gives min, max, default and the procedure the parameter runs.
constexpr std::array<InsertionParameterDef, 20> parameters() {
  std::array<InsertionParameterDef, 20> p{};
  p[0] = parameter(0, 127, 64, azimuth);
  p[1] = parameter(0, 127, 25, speed);
  p[2] = parameter(0, 1, 1, speedTable);
  p[3] = parameter(0, 1, 1, jump);
  p[14] = parameter(0, 1, 0, crossFeed);
  p[19] = parameter(0, 127, 127, level);
  return p;
}

constexpr insertion::WrapperChannel kRight = b.wrapper("Right");
constexpr insertion::WrapperChannel kLeft = b.wrapper("Left");

// Where each product of a position filter takes its signal from: the mono
// input (plain, or at the four-times scale), the second path's previous
// output, or a history word (h1 the newest).
enum Source : int8_t { mono = -1, mono4 = -2, secondPath = -3 };
// For each fir_i, the Source of each of its three gain cells. A non-negative value n reads h[n],
// the word n frames back, so fir_19's 29 reaches the oldest of the 29 history words.
struct FirWiring {
  int8_t gain, gain2, gain3;
};
// Entry 0 is never used: filters are addressed as fir(1) to fir(29).
constexpr std::array<FirWiring, 30> kWiring = {{
    {0, 0, 0},
    {2, mono, 4},             // fir_1
    {mono, 2, 4},             // fir_2
    {secondPath, 6, 4},       // fir_3
    {mono, 2, 4},             // fir_4
    {secondPath, 12, 7},      // fir_5
    {mono, 2, 4},             // fir_6
    {secondPath, 16, 10},     // fir_7
    {mono4, 2, 4},            // fir_8
    {secondPath, 19, 13},     // fir_9
    {mono4, 2, 4},            // fir_10
    {secondPath, 19, 16},     // fir_11
    {mono4, 2, 4},            // fir_12
    {secondPath, 21, 19},     // fir_13
    {mono4, 2, 4},            // fir_14
    {secondPath, 25, 21},     // fir_15
    {mono4, 2, 4},            // fir_16
    {secondPath, 28, 21},     // fir_17
    {mono4, 2, 4},            // fir_18
    {secondPath, 29, 19},     // fir_19
    {mono4, 2, 4},            // fir_20
    {secondPath, 27, 16},     // fir_21
    {mono4, 2, 4},            // fir_22
    {secondPath, 25, 13},     // fir_23
    {mono4, 2, 4},            // fir_24
    {secondPath, 22, 10},     // fir_25
    {mono4, 2, 4},            // fir_26
    {secondPath, 18, 7},      // fir_27
    {mono4, 2, 4},            // fir_28
    {secondPath, 13, 4},      // fir_29
}};
// The filters, comparators and segment weights lie in consecutive cells;
// one lookup per block and the strides, checked at both ends, keep the
// compile-time name searches short.
struct FirCells {
  int16_t gain, gain2, gain3;
};
// Stride 3 from fir_1.gain: fir_i.gain3 lies at kFir1 + 3(i - 1) + 2, so fir_29.gain3 is kFir1 +
// 86.
constexpr int16_t kFir1 = b.cell("fir_1.gain");
static_assert(b.cell("fir_29.gain3") == kFir1 + 3 * 28 + 2 && b.cell("fir_15.gain2") == kFir1 + 3 * 14 + 1);
// Slot 0 stays zero, matching kWiring's unused entry.
consteval std::array<FirCells, 30> firCells() {
  std::array<FirCells, 30> out{};
  for (size_t i = 1; i < 30; ++i) {
    const int16_t first = int16_t(kFir1 + 3 * int(i - 1));
    out[i] = {first, int16_t(first + 1), int16_t(first + 2)};
  }
  return out;
}
constexpr std::array<FirCells, 30> kFirCells = firCells();

// The comparators mix_5 .. mix_18: their constant pairs, the first seven
// at (a:b) * 2^7, the rest at (a:b) * 2^9.
struct Comparator {
  int16_t gain, gain2, offset, offsetLow;
};
// Stride 4 from mix_5.gain: mix_(5 + k) starts at kMix5 + 4k, so mix_18.offsetLow is kMix5 + 55.
constexpr int16_t kMix5 = b.cell("mix_5.gain");
static_assert(b.cell("mix_5.offsetLow") == kMix5 + 3 && b.cell("mix_18.offsetLow") == kMix5 + 4 * 13 + 3 &&
              b.cell("mix_11.gain2") == kMix5 + 4 * 6 + 1);
consteval std::array<Comparator, 14> comparators() {
  std::array<Comparator, 14> out{};
  for (size_t i = 0; i < 14; ++i) {
    const int16_t first = int16_t(kMix5 + 4 * int(i));
    out[i] = {first, int16_t(first + 1), int16_t(first + 2), int16_t(first + 3)};
  }
  return out;
}
constexpr std::array<Comparator, 14> kComparators = comparators();
// Fifteen weights, one per segment 0 to 14, lie in piecewise_3.gain to gain15; gain16 and gain17
// are looked up by name in processFrame.
constexpr int16_t kWeight1 = b.cell("piecewise_3.gain");
static_assert(b.cell("piecewise_3.gain2") == kWeight1 + 1 && b.cell("piecewise_3.gain15") == kWeight1 + 14);
consteval std::array<int16_t, 15> weightCells() {
  std::array<int16_t, 15> out{};
  for (size_t i = 0; i < 15; ++i) out[i] = int16_t(kWeight1 + int(i));
  return out;
}
constexpr std::array<int16_t, 15> kSegmentWeights = weightCells();

// A signal's top byte used as a gain.
int64_t byGain(int64_t x, int32_t gain, int shift) { return insertion::term(x, int8_t(gain), shift); }

}  // namespace

const InsertionType kType{
    .msb = 0x01,
    .lsb = 0x70,
    .name = "3D Auto",
    .cells = kCells,
    .positions = kPositions,
    .parameters = parameters(),
    .commands = kCommands,
    .procedures = kProcedures,
    .numberLists = kNumberLists,
    .initProcedure = init,
    .locked = false,
    .inputFadeCells = b.inputFadeCells(),
    .outputFadeCells = b.outputFadeCells(),
    .gainCells = b.gainCells(),
    .inputFadeTargets = kFadeTargets,
    .outputFadeTargets = kFadeTargets,
    .gainValues = kUsualGains,
    .createProgram = createProgram,
};

// Works from m_words alone; the delay memory is not touched. The left input enters one frame late
// through previousLeftInput, and the right output leaves one frame late through pendingRight, so
// every read of a stored word must come before the stores at the end.
[[gnu::flatten]] StereoWord Program::processFrame(const InsertionCoefficients& c, InsertionDelayMemory&,
                                                  StereoWord input) {
  const int32_t inRight = kRight.input(c, input.right());
  std::array<int32_t, 77>& s = m_words;

  // The azimuth: speed and direction are taken over at segment boundaries
  // only; the position wraps around, or jumps to the azimuth offset.
  const int64_t r = int64_t(c.cell(b.cell("control_2.value"))) * 128 + (uint8_t(c.cell(b.cell("control_2.valueLow"))) >> 1);
  const int32_t o1 = wrap24(insertion::offsetTimes4(c.cell(b.cell("offset_1.offset"))) + plain(s[position], c.cell(b.cell("offset_1.gain"))));
  const int32_t d = sat(times4(o1, c.cell(b.cell("piecewise_1.gain2"))));
  const int32_t o2 = wrap24(insertion::offsetTimes4(c.cell(b.cell("offset_2.offset"))) + times4(s[weight], c.cell(b.cell("offset_2.gain"))));
  const int32_t o3 = sat(plain(o2, c.cell(b.cell("offset_3.gain"))) + insertion::offsetTimes4(c.cell(b.cell("offset_3.offset"))));
  // While o3 is non-negative a fresh rate is taken from r, passed through control_2.gain when d is
  // negative; otherwise the stored rate carries on through envelope_1.gain.
  const int32_t newRate = o3 >= 0 ? int32_t(d >= 0 ? r : plain(r, c.cell(b.cell("control_2.gain"))))
                                  : sat(times4(s[rate], c.cell(b.cell("envelope_1.gain"))));
  // x is the advanced position, wrapped to 24 bits so that it runs round instead of clipping.
  const int32_t x = wrap24(plain(newRate, c.cell(b.cell("mix_1.gain"))) + times4(s[position], c.cell(b.cell("mix_1.gain2"))));
  const int64_t m3 = plain(x, c.cell(b.cell("mix_3.gain"))) + insertion::offsetPlain(c.cell(b.cell("mix_3.offset"))) + plain(x, c.cell(b.cell("mix_3.gain2")));
  const int32_t o4 = sat(plain(wrap24(m3 + plain(s[mix3Memory], c.cell(b.cell("mix_3.gain3"))) + insertion::offsetTimes4(c.cell(b.cell("mix_3.offset2")))),
                               c.cell(b.cell("offset_4.gain"))) +
                         insertion::offsetTimes4(c.cell(b.cell("offset_4.offset"))));
  // e keeps holdB while o4 is non-negative; otherwise it takes m3 through gain_1.
  const int64_t e = o4 >= 0 ? s[holdB] : wrap24(times4(sat(m3), c.cell(b.cell("gain_1.gain"))));
  const int64_t t = times4(e, c.cell(b.cell("envelope_2.gain3")));
  const int32_t e2 = sat(t + insertion::offsetPlain(c.cell(b.cell("envelope_2.offset"))));
  const int32_t o1b = wrap24(o1 + insertion::offsetTimes4(c.cell(b.cell("offset_1.offset2"))));
  const int32_t o5 = sat(times4(o1b, c.cell(b.cell("offset_5.gain"))) + insertion::offsetTimes4(c.cell(b.cell("offset_5.offset"))));
  // A hold needs both o4 and o5 non-negative. During a hold, holdA decays through envelope_2.gain
  // and holdB takes holdA's old value; otherwise both reload from t.
  const bool hold = o4 >= 0 && o5 >= 0;
  const int32_t newHoldA = hold ? sat(times4(s[holdA], c.cell(b.cell("envelope_2.gain")))) : e2;
  const int32_t newHoldB = hold ? s[holdA] : sat(t);
  // Outside a hold, a negative e2 makes the position jump to offset_1.offset scaled by
  // control_1.gain; otherwise it follows x.
  const int32_t newPosition =
      !hold && e2 < 0 ? sat(times4(sat(insertion::offsetTimes4(c.cell(b.cell("offset_1.offset")))), c.cell(b.cell("control_1.gain")))) : x;
  const int32_t a = sat(times4(newRate, c.cell(b.cell("gain_2.gain"))));
  // A negative scaled rate mirrors the position about the piecewise_2 constant pair before it is
  // rectified into az.
  const int32_t p2 = a >= 0 ? newPosition
                            : wrap24(insertion::pairPlain(c.cell(b.cell("piecewise_2.offset")), c.cell(b.cell("piecewise_2.offsetLow"))) +
                                     times4(newPosition, c.cell(b.cell("piecewise_2.gain"))));
  const int32_t az = insertion::rect(p2, c.cell(b.cell("rectifier_1.gain")));

  // The position filters over the history of the first path.
  const int32_t m = sat(plain(s[previousLeftInput], c.cell(b.cell("mix_4.gain2"))) + plain(inRight, c.cell(b.cell("mix_4.gain"))));
  const int32_t y1 = s[firstPathOutput];
  // With this offset h[1] is s[history], the newest word, and h[29] is the oldest of the 29-word
  // line.
  const int32_t* h = &s[history] - 1;  // h[n]: n frames back
  // Resolves one Source code against a gain cell; any non-negative code reads history.
  auto source = [&](int8_t from, int16_t gainCell) -> int64_t {
    const int8_t g = c.cell(gainCell);
    switch (from) {
      case mono: return plain(m, g);
      case mono4: return times4(m, g);
      case secondPath: return plain(y1, g);
      default: return plain(h[from], g);
    }
  };
  auto fir = [&](size_t i) {
    const FirWiring& w = kWiring[i];
    const FirCells& f = kFirCells[i];
    return sat(source(w.gain, f.gain) + source(w.gain2, f.gain2) + source(w.gain3, f.gain3));
  };
  const int32_t dry = sat(times4(m, c.cell(b.cell("gain_3.gain"))));

  // The segment: the first comparator that goes negative.
  size_t segment = 14;
  for (size_t k = 0; k < 14; ++k) {
    const Comparator& q = kComparators[k];
    // Comparators 0 to 6 take their constant pair plain and 7 to 13 at four times, which gives the
    // 2^7 and 2^9 scales.
    const int64_t constant = k < 7 ? insertion::pairPlain(c.cell(q.offset), c.cell(q.offsetLow))
                                   : insertion::pairTimes4(c.cell(q.offset), c.cell(q.offsetLow));
    if (constant + plain(fir(2 * k + 2), c.cell(q.gain)) + times4(az, c.cell(q.gain2)) < 0) {
      segment = k;
      break;
    }
  }

  // The weight ramps across the segment.
  const int8_t g = c.cell(kSegmentWeights[segment]);
  // Even segments scale a by four, odd ones plainly, before the result ramps the weight.
  const int32_t pw = sat(segment % 2 == 0 ? times4(a, g) : plain(a, g));
  const int32_t pwTurned = sat(times4(p2, c.cell(b.cell("piecewise_3.gain16")))) >= 0 ? sat(plain(pw, c.cell(b.cell("piecewise_3.gain17")))) : pw;
  const int32_t mix19 = sat(plain(s[weight], c.cell(b.cell("mix_19.gain2"))) + insertion::offsetTimes4(c.cell(b.cell("mix_19.offset"))) +
                            times4(pwTurned, c.cell(b.cell("mix_19.gain"))));
  const int32_t newWeight = sat(plain(mix19, c.cell(b.cell("offset_6.gain"))) + insertion::offsetTimes4(c.cell(b.cell("offset_6.offset"))));
  // w is newWeight shifted down 16 bits; byGain uses it to weight the two neighbouring filters.
  const int32_t w = newWeight >> 16;

  // The two filters of each path on either side of the segment: position n
  // of the first path is fir_1, fir_2, fir_4, ..., fir_28, the dry signal;
  // of the second fir_1, fir_3, ..., fir_29, the dry signal.
  auto firstPathFilter = [&](size_t n) { return n == 0 ? fir(1) : n == 15 ? dry : fir(2 * n); };
  auto secondPathFilter = [&](size_t n) { return n == 0 ? fir(1) : n == 15 ? dry : fir(2 * n + 1); };
  // odd and even are the segment and its successor, sorted by parity. Segment 3 gives odd 3 and
  // even 4. Segment 0 gives even 0 (fir_1) and odd 1 (fir_2 and fir_3). Segment 14 gives even 14
  // and odd 15, the dry signal.
  const size_t odd = segment % 2 == 1 ? segment : segment + 1, even = segment % 2 == 0 ? segment : segment + 1;
  const int32_t aa = firstPathFilter(odd), ab = firstPathFilter(even);
  const int32_t ba = secondPathFilter(odd), bb = secondPathFilter(even);

  // y1n blends the second path's two filters by w, adding lerp_1.gain times ba. y1s is stored as
  // firstPathOutput and returns next frame as the secondPath source.
  const int64_t y1n = byGain(ba, w, 7) + times4(ba, c.cell(b.cell("lerp_1.gain"))) + byGain(sat(plain(bb, c.cell(b.cell("gain_4.gain")))), w, 7);
  const int32_t y1s = sat(y1n);
  const int32_t mix20 = sat(plain(newWeight, c.cell(b.cell("mix_20.gain2"))) + plain(ab, c.cell(b.cell("mix_20.gain"))) +
                            plain(newWeight, c.cell(b.cell("mix_20.coefficient"))));
  // y3 blends the first path the same way, through mix20, which adds newWeight terms to ab, and it
  // takes in y1s. sat(y3) enters the history, while y3b, with one more y1s term, goes to the
  // outputs.
  const int64_t y3 = byGain(aa, w, 7) + times4(aa, c.cell(b.cell("lerp_3.gain"))) + byGain(mix20, w, 7) + plain(y1s, c.cell(b.cell("lerp_3.gain2")));
  const int64_t y3b = y3 + plain(y1s, c.cell(b.cell("lerp_3.gain3")));

  // The cross-feed fade and the two outputs with their recursive echoes.
  const int32_t newCrossfade = sat(times4(s[crossfade], c.cell(b.cell("control_3.gain"))) + int64_t(c.cell(b.cell("control_3.offset"))) * 128);
  const int32_t xf = sat(plain(sat(plain(newCrossfade, c.cell(b.cell("control_3.gain2"))) + insertion::offsetTimes4(c.cell(b.cell("control_3.offset2")))),
                               c.cell(b.cell("control_3.gain3"))));
  const int32_t k = xf >> 16;
  // side, the sign of p2 through gain_5, swaps the feeds. On one side left takes y1s and right
  // takes y3b; on the other, left takes y3b and right takes y1n.
  const bool side = sat(times4(p2, c.cell(b.cell("gain_5.gain")))) >= 0;
  // Each pointer sits one word before its block: l[12] and rl[12] are the oldest words of the
  // 12-word lines, el[7] and er[7] the oldest of the 7-word echoes, and el[1] and er[1] the
  // newest.
  const int32_t* l = &s[leftLine] - 1;
  const int32_t* el = &s[leftEcho] - 1;
  const int32_t* rl = &s[rightLine] - 1;
  const int32_t* er = &s[rightEcho] - 1;
  const int64_t mm1 = times4(sat(side ? int64_t(sat(times4(y1s, c.cell(b.cell("piecewise_9.gain"))))) : y3b), c.cell(b.cell("modmix_1.gain"))) +
                      plain(xf, c.cell(b.cell("modmix_1.coefficient")));
  const int32_t outL = sat(byGain(el[7], k, 5) + byGain(sat(plain(er[7], c.cell(b.cell("gain_6.gain")))), k, 5) + mm1);
  const int32_t rec1 = sat(plain(el[1], c.cell(b.cell("recursive_1.gain4"))) + plain(l[12], c.cell(b.cell("recursive_1.gain2"))) +
                           plain(el[7], c.cell(b.cell("recursive_1.gain5"))) + plain(sat(mm1), c.cell(b.cell("recursive_1.gain"))) +
                           plain(outL, c.cell(b.cell("recursive_1.gain3"))));
  const int64_t mm2 = plain(rec1, c.cell(b.cell("modmix_2.gain2"))) +
                      times4(sat(side ? int64_t(sat(times4(sat(y3b), c.cell(b.cell("piecewise_8.gain"))))) : y1n), c.cell(b.cell("modmix_2.gain")));
  // The right sample is computed now but is only output next frame, from s[pendingRight].
  const int32_t newPendingRight =
      sat(byGain(sat(plain(el[7], c.cell(b.cell("gain_8.gain")))), k, 5) + byGain(er[7], k, 5) + mm2);
  const int32_t rec2 = sat(plain(er[1], c.cell(b.cell("recursive_2.gain4"))) + plain(rl[12], c.cell(b.cell("recursive_2.gain2"))) +
                           plain(er[7], c.cell(b.cell("recursive_2.gain5"))) + plain(sat(mm2), c.cell(b.cell("recursive_2.gain"))) +
                           plain(newPendingRight, c.cell(b.cell("recursive_2.gain3"))));

  // Reads last frame's pendingRight before it is overwritten below.
  const int32_t outRight = kRight.output(c, s[pendingRight]);
  const std::span<int32_t> words(s);
  // The pushes come after every read through h, l, el, rl and er, so all of this frame's taps see
  // last frame's lines.
  insertion::shiftRegisterPush(words.subspan(history, 29), sat(y3));
  insertion::shiftRegisterPush(words.subspan(leftLine, 12), sat(mm1));
  insertion::shiftRegisterPush(words.subspan(leftEcho, 7), rec1);
  insertion::shiftRegisterPush(words.subspan(rightLine, 12), sat(mm2));
  insertion::shiftRegisterPush(words.subspan(rightEcho, 7), rec2);
  s[rate] = newRate;
  s[holdA] = newHoldA;
  s[holdB] = newHoldB;
  s[position] = newPosition;
  s[weight] = newWeight;
  s[mix3Memory] = sat(m3);
  s[firstPathOutput] = y1s;
  s[crossfade] = newCrossfade;
  s[pendingRight] = newPendingRight;
  // The left input is stored last, after m has used the previous one.
  s[previousLeftInput] = kLeft.input(c, input.left());
  return StereoWord::pack(kLeft.output(c, outL), outRight);
}

// Builds the Program inside caller-provided storage; 01 71 builds the same class.
InsertionProgramPointer createProgram(InsertionProgramStorage& storage) { return createIn<Program>(storage); }

}  // namespace gs88::insertion_types::type_0170_3D_Auto
