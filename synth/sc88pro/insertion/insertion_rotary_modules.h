// ROT, the rotary speaker pieces the rotary types share, as parameterised
// structs:
// - the crossover: the mono sum through a dc blocker into a high-pass
//   (the treble line) and a low-pass (the bass line), both written to the
//   delay memory;
// - the treble rotor: a speed glide, two interpolating taps half a cycle
//   apart on the squared triangle, each mixed with a fixed reflection and
//   amplitude-modulated a quarter cycle away;
// - the bass rotor: a speed glide and one tap on the plain triangle;
// - the output mix of one channel;
// - the rotors with the bass line's fixed taps and both output mixes, and
//   the rest of a program built around them.
#pragma once

#include <cstddef>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "synth/sc88pro/insertion/insertion_blocks.h"
#include "synth/sc88pro/insertion/insertion_equaliser_modules.h"
#include "synth/sc88pro/insertion/insertion_modulation_blocks.h"
#include "synth/sc88pro/insertion/insertion_program.h"
#include "synth/sc88pro/insertion/insertion_type_builder.h"

namespace gs88::insertion {

// Words: the dc blocker's integrator, the last two high-pass inputs and
// outputs (the low-pass reads the first input too) and the low-pass output.
struct RotaryCrossover {
  static constexpr size_t kWords = 6;
  enum Word : size_t { integrator, x1, x2, y1, y2, lowPassOutput };

  int16_t mixRight, mixLeft, inputGain;
  DcBlocker dcBlocker;
  int16_t splitGain;
  Biquad highPass;  // 16-bit, b1 and a1 four-times
  Iir1 lowPass;     // 16-bit, plain
  int16_t trebleGain, bassGain;
  int16_t treblePosition, bassPosition;

  void run(const Coefficients& c, InsertionDelayMemory& memory, int32_t right, int32_t heldLeft,
           std::span<int32_t, kWords> w) const {
    const int32_t m = sat(plain(right, c.cell(mixRight)) + plain(heldLeft, c.cell(mixLeft)));
    const int32_t d = dcBlocker.run(c, sat(plain(m, c.cell(inputGain))), w[integrator]);
    split(c, memory, sat(plain(d, c.cell(splitGain))), w);
  }
  // The split alone, for a type whose input stage differs: x into both
  // lines (the integrator word is left alone).
  void split(const Coefficients& c, InsertionDelayMemory& memory, int32_t x, std::span<int32_t, kWords> w) const {
    Biquad::State s{w[x1], w[x2], w[y1], w[y2]};
    const int32_t h = highPass.run(c, x, s);
    delayWrite(memory, c, treblePosition, sat(plain(h, c.cell(trebleGain))));
    int32_t previous = w[x1];
    const int32_t l = lowPass.run(c, x, previous, w[lowPassOutput]);
    delayWrite(memory, c, bassPosition, sat(plain(l, c.cell(bassGain))));
    w[x1] = s.x1;
    w[x2] = s.x2;
    w[y1] = s.y1;
    w[y2] = s.y2;
  }
};

// |P|² / 2^23 of a phase through a rectifying cell, limited: the delay
// modulation of the treble taps.
inline int32_t squaredTriangle(const Coefficients& c, int32_t phase, int16_t gain) {
  const int32_t t = rect(phase, c.cell(gain));
  return sat(limitHigh(signalProduct(t, t)));
}

// A treble tap's amplitude: the rectified, offset phase scaled, plus a
// constant; the tap's signal (its line read and the fixed reflection)
// multiplied by it.
struct RotaryHorn {
  InterpTap tap;
  int16_t tapGain, reflectionGain, reflection;
  int16_t phaseGain, phaseOffset, amplitudeGain, amplitudeOffset;

  int32_t run(const Coefficients& c, const InsertionDelayMemory& memory, int32_t phase, int32_t modulation) const {
    const int32_t a = tap.run(c, memory, modulation);
    const int64_t r = plain(a, c.cell(tapGain)) + plain(delayTap(memory, c, reflection), c.cell(reflectionGain));
    const int32_t shifted = wrap24(times4(phase, c.cell(phaseGain)) + offsetTimes4(c.cell(phaseOffset)));
    const int64_t e = int64_t(rect(shifted, c.cell(amplitudeGain))) + offsetTimes4(c.cell(amplitudeOffset));
    return sat(limitHigh(signalProduct(sat(r), sat(e))));
  }
};

// Words: the speed and the phase.
struct TrebleRotor {
  SpeedGlide glide;
  int16_t triangleGain;  // the first horn's rectifier
  RotaryHorn horn1;
  int16_t secondPhaseGain, secondPhaseOffset, secondTriangleGain;
  RotaryHorn horn2;

  struct Outputs {
    int32_t horn1, horn2;
  };
  Outputs run(const Coefficients& c, const InsertionDelayMemory& memory, int32_t& speed, int32_t& phase) const {
    const int32_t p = glide.run(c, speed, phase);
    const int32_t h1 = horn1.run(c, memory, p, squaredTriangle(c, p, triangleGain));
    const int32_t p2 = lfoPhaseOffset(c, p, secondPhaseGain, secondPhaseOffset);
    const int32_t h2 = horn2.run(c, memory, p, squaredTriangle(c, p2, secondTriangleGain));
    return {h1, h2};
  }
};

// Words: the speed and the phase. The tap sits on the bass line through
// its offsets.
struct BassRotor {
  SpeedGlide glide;
  int16_t triangleGain;
  InterpTap tap;

  int32_t run(const Coefficients& c, const InsertionDelayMemory& memory, int32_t& speed, int32_t& phase) const {
    const int32_t p = glide.run(c, speed, phase);
    return tap.run(c, memory, rect(p, c.cell(triangleGain)));
  }
};

// One output channel's mix: the horns and the modulated bass at /32, the
// two fixed bass taps at /128.
struct RotaryOutputMix {
  int16_t horn1, horn2, fixed3, fixed4, bass;

  int32_t run(const Coefficients& c, int32_t h1, int32_t h2, int32_t f3, int32_t f4, int32_t b) const {
    return sat(times4(h1, c.cell(horn1)) + plain(f3, c.cell(fixed3)) + plain(f4, c.cell(fixed4)) +
               times4(b, c.cell(bass)) + times4(h2, c.cell(horn2)));
  }
};

// Both rotors, the bass line's two fixed taps (each with its gain) and the
// two channels' output mixes. Words: the treble rotor's speed and phase,
// then the bass rotor's; they run on at rest.
struct RotaryRotors {
  static constexpr size_t kWords = 4;
  enum Word : size_t { trebleSpeed, treblePhase, bassSpeed, bassPhase };

  TrebleRotor treble;
  BassRotor bass;
  int16_t fixed3, fixed3Gain, fixed4, fixed4Gain;
  RotaryOutputMix left, right;

  struct Sides {
    int32_t left, right;
  };
  Sides run(const Coefficients& c, const InsertionDelayMemory& memory, std::span<int32_t, kWords> w) const {
    const TrebleRotor::Outputs horns = treble.run(c, memory, w[trebleSpeed], w[treblePhase]);
    const int32_t b = bass.run(c, memory, w[bassSpeed], w[bassPhase]);
    const int32_t f3 = sat(times4(delayTap(memory, c, fixed3), c.cell(fixed3Gain)));
    const int32_t f4 = sat(times4(delayTap(memory, c, fixed4), c.cell(fixed4Gain)));
    return {left.run(c, horns.horn1, horns.horn2, f3, f4, b), right.run(c, horns.horn1, horns.horn2, f3, f4, b)};
  }
  // At rest both rotors keep turning and gliding.
  void rest(const Coefficients& c, std::span<int32_t, kWords> w) const {
    treble.glide.run(c, w[trebleSpeed], w[treblePhase]);
    bass.glide.run(c, w[bassSpeed], w[bassPhase]);
  }
};

// What a rotary program's rest needs: its wrapper and its rotors.
struct RotaryEnds {
  WrapperChannel right, left;
  RotaryRotors rotors;
};

// The rest of a rotary program whose only free-running words are the
// rotors': its words, named by `W::Word` up to `W::kWordCount` with the
// rotors' four from `W::rotors`, and its rest; `P` runs its frame and gives
// its ends from `P::ends()`.
template <class P, class W>
class RotaryProgram : public InsertionProgram, public W {
 public:
  bool atRest(const InsertionDelayMemory& memory, StereoWord input) const final {
    if (input.bits != 0 || memory.nonzeroCount != 0) return false;
    for (size_t i = 0; i < m_words.size(); ++i)
      if (!rotorWord(i) && m_words[i] != 0) return false;
    return true;
  }
  StereoWord processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory&) final {
    P::ends().rotors.rest(c, rotorWords());
    return StereoWord::pack(P::ends().left.restOutput(c), P::ends().right.restOutput(c));
  }
  void clearRestingState() final {
    for (size_t i = 0; i < m_words.size(); ++i)
      if (!rotorWord(i)) m_words[i] = 0;
  }
  std::span<const int32_t> stateWords() const final { return m_words; }

 protected:
  std::span<int32_t, RotaryRotors::kWords> rotorWords() {
    return std::span<int32_t, RotaryRotors::kWords>(&m_words[W::rotors], RotaryRotors::kWords);
  }
  std::array<int32_t, W::kWordCount> m_words{};

 private:
  static constexpr bool rotorWord(size_t i) { return i >= W::rotors && i < W::rotors + RotaryRotors::kWords; }
};

}  // namespace gs88::insertion

namespace gs88::insertion_build {

consteval insertion::SpeedGlide speedGlideOf(const Builder& b, std::string_view lfo) {
  auto c = [&](std::string_view field) consteval { return b.cellOf(lfo, field); };
  return {c("offset"), c("offsetLow"), c("offset2"), c("offset2Low"), c("gain"),
          c("gain2"),  c("gain2Low"),  c("k"),       c("unity"),      c("gain3")};
}

// An interpTap whose offsets have no Low cells, at the plain scale.
consteval insertion::InterpTap rotaryTapOf(const Builder& b, std::string_view tap) {
  using insertion::kNoCell;
  auto c = [&](std::string_view field) consteval { return b.cellOf(tap, field); };
  auto p = [&](std::string_view field) consteval { return b.positionOf(tap, field); };
  return {c("offset"), kNoCell, c("offset2"), kNoCell, kNoCell, kNoCell, c("gain"), c("gainLow"), c("gain2"),
          p("secondTapBase"), p("secondTapBase2")};
}

// The treble rotor on its lfo, each horn's tap, mix and fixed reflection.
struct HornNames {
  std::string_view tap, mix, reflection;
};
consteval insertion::TrebleRotor trebleRotorOf(const Builder& b, std::string_view lfo, const HornNames& first,
                                               const HornNames& second) {
  auto l = [&](std::string_view field) consteval { return b.cellOf(lfo, field); };
  auto horn = [&](const HornNames& n, std::string_view phaseGain, std::string_view phaseOffset,
                  std::string_view amplitudeGain, std::string_view amplitudeOffset) consteval {
    return insertion::RotaryHorn{rotaryTapOf(b, n.tap),  b.cellOf(n.mix, "gain"), b.cellOf(n.mix, "gain2"),
                                 b.position(n.reflection), l(phaseGain),           l(phaseOffset),
                                 l(amplitudeGain),         l(amplitudeOffset)};
  };
  return {speedGlideOf(b, lfo),
          l("gain4"),
          horn(first, "gain5", "offset3", "gain6", "offset4"),
          l("gain7"),
          l("offset5"),
          l("gain8"),
          horn(second, "gain9", "offset6", "gain10", "offset7")};
}

consteval insertion::RotaryOutputMix rotaryOutputMixOf(const Builder& b, std::string_view mix) {
  auto c = [&](std::string_view field) consteval { return b.cellOf(mix, field); };
  return {c("gain"), c("gain2"), c("gain3"), c("gain4"), c("gain5")};
}

// The crossover's split on the instances every rotary type gives it
// (biquad_1, iir1_1 and the two line writes), behind the type's own input
// stage: its dc blocker, its split gain, and its mono mix and input gain
// where it has them.
struct RotaryInputStage {
  int16_t mixRight = insertion::kNoCell, mixLeft = insertion::kNoCell, inputGain = insertion::kNoCell;
};
consteval insertion::RotaryCrossover rotaryCrossoverOf(const Builder& b, std::string_view dcBlocker, int16_t splitGain,
                                                       const RotaryInputStage& input = {}) {
  auto c = [&](std::string_view field) consteval { return b.cellOf("biquad_1", field); };
  return {input.mixRight,
          input.mixLeft,
          input.inputGain,
          dcBlockerOf(b, dcBlocker),
          splitGain,
          {c("b0"), c("b0Low"), c("b1"), c("b1Low"), c("b2"), c("b2Low"), c("a1"), c("a1Low"), c("a2"), c("a2Low")},
          iir1WideOf(b, "iir1_1"),
          b.cell("delayWrite_1.gain"),
          b.cell("delayWrite_2.gain"),
          b.position("delayWrite_1.writePosition"),
          b.position("delayWrite_2.writePosition")};
}

// The treble rotor as most rotary types wire it: its horns on interpTap_1
// and interpTap_2, each with its mix and its fixed reflection.
consteval insertion::TrebleRotor rotaryTrebleOf(const Builder& b, std::string_view firstHornMix,
                                                std::string_view secondHornMix) {
  return trebleRotorOf(b, "lfo_1", {"interpTap_1", firstHornMix, "delayTap_1.tapPosition"},
                       {"interpTap_2", secondHornMix, "delayTap_2.tapPosition"});
}
// The rotors around `treble`: the bass rotor on lfo_2 and interpTap_3, the
// bass line's fixed taps delayTap_3 and delayTap_4 with their gains, and
// the output mixes.
struct RotorOutputNames {
  std::string_view fixed3Gain, fixed4Gain, leftMix, rightMix;
};
consteval insertion::RotaryRotors rotaryRotorsOf(const Builder& b, const insertion::TrebleRotor& treble,
                                                 const RotorOutputNames& n) {
  return {treble,
          {speedGlideOf(b, "lfo_2"), b.cell("lfo_2.gain4"), rotaryTapOf(b, "interpTap_3")},
          b.position("delayTap_3.tapPosition"),
          b.cellOf(n.fixed3Gain, "gain"),
          b.position("delayTap_4.tapPosition"),
          b.cellOf(n.fixed4Gain, "gain"),
          rotaryOutputMixOf(b, n.leftMix),
          rotaryOutputMixOf(b, n.rightMix)};
}

// The rotary's procedures on a type's instances. R22 remembers the speed
// switch; each rate writes only on its side of 64.
struct RotaryProcedures {
  static constexpr int16_t kSpeedRegister = 22;
  const Builder& b;

  consteval std::array<ProcedureCommand, 4> slowRate(std::string_view lfo) const {
    return {b.skipIfHigh(kSpeedRegister), b.stepPairOf(lfo, "offset", T(183)), b.skipIfHigh(kSpeedRegister),
            b.stepPairOf(lfo, "offset2", T(183))};
  }
  consteval std::array<ProcedureCommand, 4> fastRate(std::string_view lfo) const {
    return {b.skipUnlessHigh(kSpeedRegister), b.stepPairOf(lfo, "offset", T(183)), b.skipUnlessHigh(kSpeedRegister),
            b.stepPairOf(lfo, "offset2", T(183))};
  }
  consteval std::array<ProcedureCommand, 1> acceleration(std::string_view lfo) const {
    return {b.stepPairOf(lfo, "gain2", T(103))};
  }

  // The rotor procedures as the rotary types list them, from their first
  // (`bassSlow`) on; the types' own follow.
  enum RotorProcedure : int16_t {
    bassSlow, bassFast, bassAcceleration, bassLevel, trebleSlow, trebleFast, trebleAcceleration, trebleLevel,
    trebleAmplitude, speed, slowRates, fastRates
  };
  // Each rotor's rates, acceleration and line level (lfo_2 the bass on
  // delayWrite_2, lfo_1 the treble on delayWrite_1): bassSlow to
  // trebleLevel.
  consteval std::array<ProcedureCommand, 20> rotorCommands() const {
    return join(slowRate("lfo_2"), fastRate("lfo_2"), acceleration("lfo_2"),
                one(b.stepCell("delayWrite_2.gain", T(217))), slowRate("lfo_1"), fastRate("lfo_1"),
                acceleration("lfo_1"), one(b.stepCell("delayWrite_1.gain", T(217))));
  }
  // The treble horns' amplitude depth, both horns alike.
  consteval std::array<ProcedureCommand, 4> trebleAmplitudeCommands() const {
    return {b.stepCell("lfo_1.gain6", T(217)), b.stepCell("lfo_1.gain10", T(217)), b.stepCell("lfo_1.offset4", T(187)),
            b.stepCell("lfo_1.offset7", T(187))};
  }
  // The speed switch, and the slow or the fast rates again from their
  // parameters: the rotor procedures start at `first`, their parameters at
  // register `firstRegister`.
  consteval std::array<ProcedureCommand, 5> speedCommands(int16_t first, int16_t firstRegister) const {
    auto at = [first](RotorProcedure p) { return int16_t(first + p); };
    return {b.storeAndCallByHalf(kSpeedRegister, at(slowRates), at(fastRates)),
            b.callWithCurrent(firstRegister, at(bassSlow)),
            b.callWithCurrent(int16_t(firstRegister + 4), at(trebleSlow)),
            b.callWithCurrent(int16_t(firstRegister + 1), at(bassFast)),
            b.callWithCurrent(int16_t(firstRegister + 5), at(trebleFast))};
  }
  // The rotor parameters, bassSlow to trebleAmplitude, from parameter
  // `first` on, their procedures from `firstProcedure`; the accelerations
  // may wait for the pass after a type change (`deferAccelerations`).
  static constexpr void rotorParameters(std::array<InsertionParameterDef, 20>& p, size_t first,
                                        int16_t firstProcedure, bool deferAccelerations) {
    auto at = [firstProcedure](RotorProcedure r) { return int16_t(firstProcedure + r); };
    p[first + 0] = parameter(0, 127, 6, at(bassSlow));
    p[first + 1] = parameter(0, 127, 113, at(bassFast));
    p[first + 2] = parameter(0, 127, 24, at(bassAcceleration), deferAccelerations);
    p[first + 3] = parameter(0, 127, 127, at(bassLevel));
    p[first + 4] = parameter(0, 127, 17, at(trebleSlow));
    p[first + 5] = parameter(0, 127, 120, at(trebleFast));
    p[first + 6] = parameter(0, 127, 88, at(trebleAcceleration), deferAccelerations);
    p[first + 7] = parameter(0, 127, 64, at(trebleLevel));
    p[first + 8] = parameter(0, 127, 96, at(trebleAmplitude));
  }
  // Both rotors reach their first speeds almost at once; the deferred
  // accelerations take over after the wait.
  consteval std::array<ProcedureCommand, 3> fastStartCommands() const {
    return {b.setPair("lfo_2.gain2", "lfo_2.gain2Low", K(32767)), b.setPair("lfo_1.gain2", "lfo_1.gain2Low", K(32767)),
            b.wait(2)};
  }
};

}  // namespace gs88::insertion_build
