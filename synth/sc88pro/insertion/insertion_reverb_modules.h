// The reverb pieces the two reverb types share, as parameterised structs:
// - the mono input: this frame's right and last frame's left summed and
//   dc-blocked, the blocker's gain and gain2 in swapped roles;
// - a diffuser stage: the line's tap, the previous stage's tap and the
//   stage input mixed into the next line (an allpass with the usual
//   coefficients);
// - a weighted sum of taps, scaled once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "synth/sc88pro/insertion/insertion_blocks.h"
#include "synth/sc88pro/insertion/insertion_type_builder.h"

namespace gs88::insertion {

struct ReverbInput {
  int16_t leftGain, rightGain;
  DcBlocker dcBlocker;

  int32_t run(const Coefficients& c, int32_t heldLeft, int32_t right, int32_t& integrator) const {
    const int32_t mono = sat(plain(right, c.cell(rightGain)) + plain(heldLeft, c.cell(leftGain)));
    return dcBlocker.run(c, mono, integrator);
  }
};

// x = previous * gain2 / 32 + tap * gain3 / 128 + input * gain / 128,
// stored at the stage's line. The stage's tap is loaded first (it may read
// the line the previous stage has just written) and returned for the next
// stage.
struct DiffuserStage {
  int16_t tap, write;  // positions
  int16_t previousGain, tapGain, inputGain;

  struct Result {
    int32_t tap, out;
  };
  Result run(const Coefficients& c, InsertionDelayMemory& memory, int32_t previousTap, int32_t input) const {
    const int32_t d = delayTap(memory, c, tap);
    const int32_t x = sat(times4(previousTap, c.cell(previousGain)) + plain(d, c.cell(tapGain)) +
                          plain(input, c.cell(inputGain)));
    delayWrite(memory, c, write, x);
    return {d, x};
  }
};

// sat(sum of tap * weight at the scale), then that sum times gain / 32.
template <size_t N>
struct WeightedTaps {
  std::array<int16_t, N> taps;     // positions
  std::array<int16_t, N> weights;  // cells
  Scale scale;
  int16_t gain;

  int32_t run(const Coefficients& c, const InsertionDelayMemory& memory) const {
    int64_t sum = 0;
    for (size_t i = 0; i < N; ++i) sum += scaledTerm(c, delayTap(memory, c, taps[i]), weights[i], scale);
    return sat(times4(sat(sum), c.cell(gain)));
  }
};

}  // namespace gs88::insertion

namespace gs88::insertion_build {

// The mono input with the dc blocker's gain (the integrator's weight)
// named gain2 and its input gain named gain and gainLow.
consteval insertion::ReverbInput reverbInputOf(const Builder& b) {
  return {b.cell("mix_1.gain"),
          b.cell("mix_1.gain2"),
          {b.cell("dcBlocker_1.gain2"), b.cell("dcBlocker_1.gain"), b.cell("dcBlocker_1.gainLow"),
           b.cell("dcBlocker_1.unity"), b.cell("dcBlocker_1.k"), b.cell("dcBlocker_1.kLow")}};
}
consteval insertion::DiffuserStage diffuserStageOf(const Builder& b, std::string_view tap, std::string_view write,
                                                   std::string_view mix) {
  return {b.position(tap), b.position(write), b.cellOf(mix, "gain2"), b.cellOf(mix, "gain3"), b.cellOf(mix, "gain")};
}

// The procedures both reverbs share.
struct ReverbProcedures {
  const Builder& b;

  // The pre-delay moves only while its input gain is walked down to 0.
  consteval std::array<ProcedureCommand, 3> preDelay(Value position) const {
    return {b.stepCell("mix_2.gain2", K(0)), b.setPosition("delayTap_2.tapPosition", position),
            b.stepCell("mix_2.gain2", K(127))};
  }
};

}  // namespace gs88::insertion_build
