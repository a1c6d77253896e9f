// PIT, the pitch-shift pieces the pitch shifters share, as parameterised
// structs: a voice is a sawtooth phase, a second phase half a period on,
// two interpolating taps modulated by them, and two triangle windows; each
// tap is weighted by the window of the other tap's modulation, which is 0
// in the frame where this tap's delay jumps. With the procedures that set
// a voice's rate, its delay offset and its mode.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "synth/sc88pro/insertion/insertion_blocks.h"
#include "synth/sc88pro/insertion/insertion_modulation_blocks.h"
#include "synth/sc88pro/insertion/insertion_type_builder.h"

namespace gs88::insertion {

// A window product: only the window's top byte weighs the signal.
constexpr int64_t windowed(int32_t signal, int32_t window) { return plain(signal, coefficientHigh(window)); }

struct PitchVoice {
  int16_t unity, rate, rateLow, gain2, gain3, gain4, offset, gain6, gain7, gain8, gain9;
  InterpTap first, second;

  // The window of a modulation: |m| with gain -128 and gain2 32.
  static int32_t window(const Coefficients& c, int64_t m, int16_t gain, int16_t gain2) {
    return limitHigh(times4(rect(sat(m), c.cell(gain)), c.cell(gain2)));
  }
  int32_t run(const Coefficients& c, const InsertionDelayMemory& memory, int32_t& phase) const {
    const int32_t p = lfoPhase(c, phase, unity, rate, rateLow);
    const int64_t m1 = times4(p, c.cell(gain2));
    const int32_t p2 = lfoPhaseOffset(c, p, gain4, offset);
    const int64_t m2 = times4(p2, c.cell(gain6));
    const int32_t a = first.run(c, memory, wrap24(m1));
    const int32_t b = second.run(c, memory, wrap24(m2));
    return sat(windowed(a, window(c, m2, gain7, gain9)) + windowed(b, window(c, m1, gain3, gain8)));
  }
  // At rest only the phase moves.
  void advance(const Coefficients& c, int32_t& phase) const { lfoPhase(c, phase, unity, rate, rateLow); }
};

}  // namespace gs88::insertion

namespace gs88::insertion_build {

// An interpTap of the pitch shifters: three offset pairs, a 16-bit
// modulation gain at the four-times scale.
consteval insertion::InterpTap pitchTapOf(const Builder& b, std::string_view tap) {
  auto c = [&](std::string_view field) consteval { return b.cellOf(tap, field); };
  auto p = [&](std::string_view field) consteval { return b.positionOf(tap, field); };
  return {c("offset"),         c("offsetLow"),       c("offset2"),      c("offset2Low"), c("offset3"),
          c("offset3Low"),     c("gain"),            c("gainLow"),      c("gain2"),      p("secondTapBase"),
          p("secondTapBase2"), insertion::Scale::times4};
}
consteval insertion::PitchVoice pitchVoiceOf(const Builder& b, std::string_view lfo, std::string_view first,
                                             std::string_view second) {
  auto c = [&](std::string_view field) consteval { return b.cellOf(lfo, field); };
  return {c("unity"),  c("rate"),  c("rateLow"), c("gain2"), c("gain3"),           c("gain4"),
          c("offset"), c("gain6"), c("gain7"),   c("gain8"), c("gain9"), pitchTapOf(b, first), pitchTapOf(b, second)};
}

// A voice's procedures. The coarse value lives in its own register so the
// fine and mode procedures can recompute the rate.
struct PitchProcedures {
  static constexpr int32_t kCoarseBias = 40;
  const Builder& b;

  // rate and rateLow of the voice's lfo from the fine, coarse and mode
  // registers.
  consteval ProcedureCommand rate(std::string_view rateCell, std::string_view rateLowCell, int16_t fine, int16_t coarse,
                                  int16_t mode) const {
    return b.setPitchRate(rateCell, rateLowCell, fine, coarse, mode, kCoarseBias);
  }
  // The delay offset of a voice's two taps: offset and offset3 of each,
  // from table 212.
  consteval std::array<ProcedureCommand, 4> offsets(std::string_view first, std::string_view second) const {
    return {b.stepPairOf(first, "offset", T(212)), b.stepPairOf(first, "offset3", T(212)),
            b.stepPairOf(second, "offset", T(212)), b.stepPairOf(second, "offset3", T(212))};
  }
  // The mode: every tap's modulation depth from table 0, then every tap's
  // base delay from table 1.
  template <size_t N>
  consteval std::array<ProcedureCommand, 2 * N> mode(const std::array<std::string_view, N>& taps) const {
    std::array<ProcedureCommand, 2 * N> out{};
    for (size_t i = 0; i < N; ++i) out[i] = b.stepPairOf(taps[i], "gain", T(0));
    for (size_t i = 0; i < N; ++i) out[N + i] = b.stepPairOf(taps[i], "offset2", T(1));
    return out;
  }
};

}  // namespace gs88::insertion_build
