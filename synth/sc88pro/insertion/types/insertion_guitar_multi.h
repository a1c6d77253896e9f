// What the guitar and bass multis (04 00 "GTR Multi 1", 04 01 "GTR Multi
// 2", 04 03 "Clean Gt Multi 1", 04 05 "Bass Multi") list alike: the right
// wrapper, the mono input and the compressor in front, the guitar drive
// stage and amplifier of 04 00 and 04 01, the chorus/flanger's lfo and
// taps, and the compressor's procedures; and what their programs run alike
// (`GuitarMultiEnds`).
// Cells the procedures write start at 0: the chain is silent until the
// load's procedures write it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "synth/sc88pro/insertion/insertion_drive_cells.h"
#include "synth/sc88pro/insertion/insertion_drive_modules.h"
#include "synth/sc88pro/insertion/insertion_dynamics_modules.h"
#include "synth/sc88pro/insertion/insertion_equaliser_modules.h"
#include "synth/sc88pro/insertion/insertion_modulated_delay_modules.h"
#include "synth/sc88pro/insertion/insertion_program.h"
#include "synth/sc88pro/insertion/insertion_type.h"
#include "synth/sc88pro/insertion/insertion_type_builder.h"

namespace gs88::insertion {

// The two ends of a compressor-fronted guitar multi's program, and its
// rest. In front: this frame's right input and the left one held from the
// last frame summed to mono, dc-blocked and compressed. Behind: the
// wrapper's outputs, the right one a frame late, and the left input held.
// At rest the compressor's gain recovers and the lfo runs on; every other
// word is signal path.
struct GuitarMultiEnds {
  // Where a type's program keeps the words the ends use.
  struct Words {
    size_t inputIntegrator, compressor, phase, pendingRight, pendingLeft;
  };

  WrapperChannel right, left;
  MonoDynamicsInput input;
  GuitarCompressor compressor;
  GuitarModulation modulation;
  Words at;

  template <size_t N>
  int32_t front(const Coefficients& c, InsertionDelayMemory& memory, StereoWord in, std::array<int32_t, N>& w) const {
    const int32_t r = right.input(c, in.right());
    const int32_t m = sat(plain(r, c.cell(input.rightGain)) + plain(w[at.pendingLeft], c.cell(input.leftGain)));
    const int32_t y = input.dcBlocker.run(c, sat(plain(m, c.cell(input.level))), w[at.inputIntegrator]);
    return compressor.run(c, memory, y, m, compressorWords(w));
  }
  // `toLeft` and `toRight` are this frame's signals for the two outputs.
  template <size_t N>
  StereoWord back(const Coefficients& c, StereoWord in, int32_t toLeft, int32_t toRight,
                  std::array<int32_t, N>& w) const {
    const int32_t outRight = right.output(c, w[at.pendingRight]);
    w[at.pendingRight] = toRight;
    const int32_t outLeft = left.output(c, toLeft);
    w[at.pendingLeft] = left.input(c, in.left());
    return StereoWord::pack(outLeft, outRight);
  }

  template <size_t N>
  bool atRest(const InsertionDelayMemory& memory, StereoWord in, const std::array<int32_t, N>& w) const {
    if (in.bits != 0 || memory.nonzeroCount != 0) return false;
    for (size_t i = 0; i < N; ++i)
      if (!movesAtRest(i) && w[i] != 0) return false;
    return true;
  }
  template <size_t N>
  StereoWord restFrame(const Coefficients& c, std::array<int32_t, N>& w) const {
    compressor.rest(c, compressorWords(w));
    modulation.rest(c, w[at.phase]);
    return StereoWord::pack(left.restOutput(c), right.restOutput(c));
  }
  template <size_t N>
  void clearRestingState(std::array<int32_t, N>& w) const {
    for (size_t i = 0; i < N; ++i)
      if (!movesAtRest(i)) w[i] = 0;
  }

 private:
  constexpr bool movesAtRest(size_t i) const {
    return i == at.compressor + GuitarCompressor::gain || i == at.compressor + GuitarCompressor::smoothedGain ||
           i == at.phase;
  }
  template <size_t N>
  std::span<int32_t, GuitarCompressor::kWords> compressorWords(std::array<int32_t, N>& w) const {
    return std::span<int32_t, GuitarCompressor::kWords>(&w[at.compressor], GuitarCompressor::kWords);
  }
};

// The chorus/flanger of 04 00 and 04 01: the line takes the left and right
// signals and the last first tap fed back, dc-blocked, and each side mixes
// its tap (wet) with its own signal (dry).
struct GuitarMultiChorus {
  int16_t feedbackGain, lineLeft, lineRight, lineFeedback;
  DcBlocker dcBlocker;
  int16_t writeGain, writePosition;
  int16_t dryLeft, wetLeft, dryRight, wetRight;

  struct Sides {
    int32_t left, right;
  };
  Sides run(const Coefficients& c, InsertionDelayMemory& memory, const GuitarModulation& modulation, int32_t left,
            int32_t right, int32_t& integrator, int32_t& phase, int32_t& firstTapPrevious) const {
    const int32_t line = sat(plain(right, c.cell(lineRight)) +
                             plain(sat(times4(firstTapPrevious, c.cell(feedbackGain))), c.cell(lineFeedback)) +
                             plain(left, c.cell(lineLeft)));
    const int32_t blocked = dcBlocker.run(c, line, integrator);
    delayWrite(memory, c, writePosition, sat(times4(blocked, c.cell(writeGain))));
    const GuitarModulation::Taps taps = modulation.run(c, memory, phase);
    firstTapPrevious = taps.first;
    return {sat(plain(taps.first, c.cell(wetLeft)) + plain(left, c.cell(dryLeft))),
            sat(plain(taps.second, c.cell(wetRight)) + plain(right, c.cell(dryRight)))};
  }
};

// A program built on the ends: its words, named by `W::Word` up to
// `W::kWordCount`, and its rest; `P` runs its frame and gives its ends
// from `P::ends()`.
template <class P, class W>
class GuitarMultiProgram : public InsertionProgram, public W {
 public:
  bool atRest(const InsertionDelayMemory& memory, StereoWord input) const final {
    return P::ends().atRest(memory, input, m_words);
  }
  StereoWord processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory&) final {
    return P::ends().restFrame(c, m_words);
  }
  void clearRestingState() final { P::ends().clearRestingState(m_words); }
  std::span<const int32_t> stateWords() const final { return m_words; }

 protected:
  std::array<int32_t, W::kWordCount> m_words{};
};

}  // namespace gs88::insertion

namespace gs88::insertion_build {

// The right wrapper, the mono input with its dc blocker, and the
// compressor (its delay write, envelope, smoother, make-up gain, fir, post
// gain and mix).
inline constexpr std::array<InsertionCell, 38> kGuitarMultiHeadCells =
    joinCells(wrapperCells<"Right">(), kMonoInputCells, std::array<InsertionCell, 23>{{
                                           {"delayWrite_1.gain", 32, false},
                                           {"envelope_1.gain", 32, false},
                                           {"envelope_1.gain2", -128, false},
                                           {"envelope_1.gain3", 0, false},
                                           {"envelope_1.gain3Low", 0, false},
                                           {"envelope_1.gain4", 127, false},
                                           {"envelope_1.offset", -3, false},
                                           {"envelope_1.offsetLow", -7, false},
                                           {"envelope_1.offset2", 64, false},
                                           {"envelope_1.gain5", -128, false},
                                           {"envelope_1.gain6", -128, false},
                                           {"envelope_1.offset3", 0, false},
                                           {"envelope_1.offset3Low", 0, false},
                                           {"iir1_1.b0", 42, false},
                                           {"iir1_1.a1", 86, false},
                                           {"gain_2.gain", 0, false},
                                           {"gain_2.gainLow", 0, false},
                                           {"fir_1.gain", 64, false},
                                           {"fir_1.gain2", 64, false},
                                           {"gainChain_1.gain", 64, false},
                                           {"gainChain_1.gain2", 0, false},
                                           {"mix_2.gain", 0, false},
                                           {"mix_2.gain2", 0, false},
                                       }});

// The compressor's look-ahead (its tap `compressorTap` against the write)
// and the chorus/flanger's line write and two taps.
constexpr std::array<InsertionPosition, 7> guitarMultiPositions(int16_t compressorTap) {
  return {{{"delayTap_1.tapPosition", compressorTap},
           {"delayWrite_1.writePosition", 12288},
           {"delayWrite_2.writePosition", 0},
           {"interpTap_1.secondTapBase", 1},
           {"interpTap_1.secondTapBase2", 0},
           {"interpTap_2.secondTapBase", 1},
           {"interpTap_2.secondTapBase2", 0}}};
}

inline constexpr GuitarCompressorNames kGuitarMultiCompressor{"delayWrite_1", "delayTap_1", "envelope_1",  "iir1_1",
                                                              "gain_2",       "fir_1",      "gainChain_1", "mix_2"};

// 04 00 and 04 01: the drive stage behind the compressor, silent until the
// distortion type writes it, and the amplifier behind the drive (or the
// shelving pair), silent until the amplifier type writes it.
inline constexpr DriveStageInstances kGuitarMultiDrive{"dcBlocker_2", "iir1_2",      "iir1_3",   "iir1_4",
                                                       "gainChain_2", "piecewise_1", "offset_1", "offset_2",
                                                       "gain_3",      "iir1_5",      "biquad_1", "gain_4"};
inline constexpr DriveStageResting kSilentGuitarMultiDrive{
    {{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}}, {0, -128, -128, -128, 0, 0}, {0, 0, 0}, {0, 0, 0, 0, 0, Listing::reversed}, 0};
inline constexpr DriveProcedures::KindNames kGuitarMultiKind{"gainChain_2", "iir1_2", "iir1_3",
                                                             "iir1_4",      "iir1_5", "biquad_1"};
inline constexpr AmplifierInstances kGuitarMultiAmplifierInstances{"mix_3",    "iir1_6", "svf2_1",
                                                                   "biquad_2", "svf2_2", "fir_2"};
inline constexpr DriveProcedures::AmplifierNames kGuitarMultiAmplifier = namesOf(kGuitarMultiAmplifierInstances);

// The amplifier as the two guitar multis list it, and the distortion's
// switch (mix_4) after it.
inline constexpr std::array<InsertionCell, 45> kGuitarMultiAmplifierCells =
    joinCells(silentAmplifierCells<kGuitarMultiAmplifierInstances>(FilterListing::b1First),
              std::array<InsertionCell, 2>{{{"mix_4.gain", 0, false}, {"mix_4.gain2", 0, false}}});

// The chorus/flanger's lfo and its first tap, as the guitar and bass
// multis list them (04 02 lists a gain between the two).
inline constexpr std::array<InsertionCell, 13> kGuitarMultiLfoCells = {{
    {"lfo_1.unity", 32, false},
    {"lfo_1.rate", 0, false},
    {"lfo_1.rateLow", 0, false},
    {"lfo_1.gain", -128, false},
    {"lfo_1.gain2", 0, false},
    {"lfo_1.gain3", 0, false},
    {"lfo_1.value", 64, false},
    {"lfo_1.valueLow", 0, false},
    {"lfo_1.gain4", 32, false},
    {"lfo_1.gain5", 0, false},
    {"lfo_1.gain6", -128, false},
    {"lfo_1.gain7", 0, false},
    {"lfo_1.gain8", 0, false},
}};
inline constexpr std::array<InsertionCell, 4> kGuitarMultiFirstTapCells = {{
    {"interpTap_1.offset", 16, false},
    {"interpTap_1.gain", 0, false},
    {"interpTap_1.gainLow", 0, false},
    {"interpTap_1.gain2", 32, false},
}};

// The chorus/flanger of 04 00 and 04 01: its dc blocker and line write in
// front of the lfo; each type's mix of the first tap stands between the
// lfo and the second tap.
inline constexpr std::array<InsertionCell, 7> kGuitarMultiLineCells = {{
    {"dcBlocker_3.gain", 32, false},
    {"dcBlocker_3.gain2", 127, false},
    {"dcBlocker_3.gain2Low", -64, false},
    {"dcBlocker_3.unity", 32, false},
    {"dcBlocker_3.k", -1, false},
    {"delayWrite_2.writePositionLow", -128, false},
    {"delayWrite_2.gain", 32, false},
}};
inline constexpr std::array<InsertionCell, 4> kGuitarMultiSecondTapCells = {{
    {"interpTap_2.offset", 16, false},
    {"interpTap_2.gain", 0, false},
    {"interpTap_2.gainLow", 0, false},
    {"interpTap_2.gain2", 32, false},
}};
// The chorus/flanger of 04 00 and 04 01 on its instances: the feedback
// gain, the line's input mix, and the mixes after the first and the second
// tap.
struct GuitarMultiChorusInstances {
  CellNamePart feedbackGain, lineMix, firstMix, secondMix;
};
// Its cells as both list them: the line's input mix dry, the feedback and
// the taps' wet sides silent until the load writes them.
template <GuitarMultiChorusInstances N>
constexpr std::array<InsertionCell, 36> guitarMultiChorusCells() {
  const std::array<InsertionCell, 4> front = {{{cellName<N.feedbackGain, "gain">(), 0, false},
                                               {cellName<N.lineMix, "gain">(), 127, false},
                                               {cellName<N.lineMix, "gain2">(), 0, false},
                                               {cellName<N.lineMix, "gain3">(), 0, false}}};
  const std::array<InsertionCell, 2> first = {{{cellName<N.firstMix, "gain">(), 127, false},
                                               {cellName<N.firstMix, "gain2">(), 0, false}}};
  const std::array<InsertionCell, 2> second = {{{cellName<N.secondMix, "gain">(), 127, false},
                                                {cellName<N.secondMix, "gain2">(), 0, false}}};
  return joinCells(front, kGuitarMultiLineCells, kGuitarMultiLfoCells, kGuitarMultiFirstTapCells, first,
                   kGuitarMultiSecondTapCells, second);
}
// The line's dc blocker takes the low byte of its k from the line write's
// cell.
consteval insertion::GuitarMultiChorus guitarMultiChorusOf(const Builder& b, const GuitarMultiChorusInstances& n) {
  auto v = [](const CellNamePart& part) consteval { return std::string_view(part.text.data()); };
  return {b.cellOf(v(n.feedbackGain), "gain"),
          b.cellOf(v(n.lineMix), "gain"),
          b.cellOf(v(n.lineMix), "gain2"),
          b.cellOf(v(n.lineMix), "gain3"),
          {b.cell("dcBlocker_3.gain"), b.cell("dcBlocker_3.gain2"), b.cell("dcBlocker_3.gain2Low"),
           b.cell("dcBlocker_3.unity"), b.cell("dcBlocker_3.k"), b.cell("delayWrite_2.writePositionLow")},
          b.cell("delayWrite_2.gain"),
          b.position("delayWrite_2.writePosition"),
          b.cellOf(v(n.firstMix), "gain"),
          b.cellOf(v(n.firstMix), "gain2"),
          b.cellOf(v(n.secondMix), "gain"),
          b.cellOf(v(n.secondMix), "gain2")};
}

// The ends on the instances every compressor-fronted multi lists, over
// the words of program `P`.
template <class P>
consteval insertion::GuitarMultiEnds guitarMultiEndsOf(const Builder& b) {
  return {b.wrapper("Right"),
          b.wrapper("Left"),
          monoDynamicsInputOf(b),
          guitarCompressorOf(b, kGuitarMultiCompressor),
          guitarModulationOf(b, "lfo_1", "interpTap_1", "interpTap_2"),
          {P::inputIntegrator, P::compressor, P::phase, P::pendingRight, P::pendingLeft}};
}

// The compressor's sensitivity, level and switch: each mutes the drive's
// chain, writes its cells, waits, and restores the drive from its work
// register (`driveRestored`).
consteval std::array<ProcedureCommand, 17> guitarMultiCompressorCommands(
    const Builder& b, const std::array<ProcedureCommand, 2>& driveRestored) {
  return join(std::array{b.stepCell("gainChain_2.gain", K(0)),
                         b.stepPair("envelope_1.gain3", "envelope_1.gain3Low", T(53)),
                         b.stepPair("gain_2.gain", "gain_2.gainLow", T(53)), b.wait(2)},
              driveRestored,
              std::array{b.stepCell("gainChain_2.gain", K(0)), b.stepCell("gainChain_1.gain2", T(217)), b.wait(2)},
              driveRestored,
              std::array{b.stepCell("gainChain_2.gain", K(0)), b.stepCell("mix_2.gain2", T(106)),
                         b.stepCell("mix_2.gain", T(105)), b.wait(2)},
              driveRestored);
}

// The procedures the compressor-and-drive multis (04 00, 04 01, 04 05)
// open with, in `Procedure` order; each type's own procedures follow from
// `firstOwnProcedure`. The number list names the drive compare procedures (3
// distortion type 0, 6 type 1, 9 empty).
struct GuitarMultiHead {
  enum Procedure : int16_t {
    recovery, distortionType, driveLevel, drive0, drive0Up, drive0Down, drive1, drive1Up, drive1Down, nothing,
    sensitivity, compressorLevel, compressorSwitch, firstOwnProcedure
  };
  static constexpr int16_t kDistortionTypeRegister = 4;

  const DriveProcedures& drv;
  int16_t driveMemory;  // the work register the drive level is kept in

  // The drive again from its work register.
  consteval std::array<ProcedureCommand, 2> driveRestored() const {
    return {drv.b.copy(driveMemory, DriveProcedures::kRegisterCurrent), drv.b.call(driveLevel)};
  }
  consteval std::array<ProcedureCommand, 1> recoveryCommands() const {
    return one(drv.b.stepPair("envelope_1.offset3", "envelope_1.offset3Low", T(54)));
  }
  // 04 00 and 04 01's distortion type: the chain muted (`mute`, each type
  // its own cells), the kind's coefficients, three waits of two ticks, the
  // compressor switch again, the drive again, and `then`.
  consteval std::array<ProcedureCommand, 30> distortionTypeCommands(const std::array<ProcedureCommand, 4>& mute,
                                                                    const ProcedureCommand& then) const {
    const Builder& b = drv.b;
    return join(mute, drv.kindCoefficients(kGuitarMultiKind),
                std::array{b.wait(2), b.wait(2), b.wait(2), b.callWithCurrent(3, compressorSwitch)}, driveRestored(),
                one(then));
  }
  // 04 00 and 04 01's drive level and the compares and orders of its two
  // kinds.
  consteval std::array<ProcedureCommand, 12> driveCommands() const {
    return join(drv.pathDrive(driveMemory, kDistortionTypeRegister, 0),
                drv.driveKinds("gain_4.gain", "gainChain_2.gain", drive0, drive1));
  }
  consteval std::array<ProcedureCommand, 17> compressorCommands() const {
    return guitarMultiCompressorCommands(drv.b, driveRestored());
  }
  // 04 00 and 04 01: every procedure of the head, in order.
  consteval std::array<ProcedureCommand, 60> commands(const std::array<ProcedureCommand, 4>& mute,
                                                     const ProcedureCommand& then) const {
    return join(recoveryCommands(), distortionTypeCommands(mute, then), driveCommands(), compressorCommands());
  }
};

}  // namespace gs88::insertion_build
