// DLY, the feedback delay-line pieces the delay types share, as
// parameterised structs:
// - the line input: the channel's input and the two feedback words mixed,
//   a dc blocker and the write;
// - the damped tap: the fixed tap, its one-pole damping filter and the
//   feedback word formed from the filtered tap;
// - the phase-switched wet signal;
// - the mono line input of the multi-tap delays: both channels averaged,
//   the feedback source scaled in, a dc blocker and the write;
// - the damped echo of the series delays: a fixed tap through a gain.
// - the guitar multis' line: both channels and the repeat mixed, a dc
//   blocker, the tap, the write and the damping.
#pragma once

#include <cstdint>
#include <string_view>

#include "synth/sc88pro/insertion/insertion_blocks.h"
#include "synth/sc88pro/insertion/insertion_type_builder.h"

namespace gs88::insertion {

// One line's input: input * inputGain / 128 + ownFeedback * ownGain / 32 +
// crossFeedback * crossGain / 32, each product floored on its own, then the
// dc blocker and the write.
struct FeedbackLineInput {
  int16_t inputGain, ownGain, crossGain;
  DcBlocker dcBlocker;
  int16_t writePosition;

  void run(const Coefficients& c, InsertionDelayMemory& memory, int32_t input, int32_t ownFeedback,
           int32_t crossFeedback, int32_t& integrator) const {
    const int32_t x = sat(plain(input, c.cell(inputGain)) + times4(ownFeedback, c.cell(ownGain)) +
                          times4(crossFeedback, c.cell(crossGain)));
    delayWrite(memory, c, writePosition, dcBlocker.run(c, x, integrator));
  }
};

// The damping of a tap: f = t * b0 + f' * a1 (16-bit coefficients at the
// plain scale), and the feedback word sat(f * gain / 128).
struct DampedTap {
  Iir1 damping;  // b1 absent
  int16_t feedbackGain;

  // Returns the filtered tap; `previous` is the filter's state.
  int32_t run(const Coefficients& c, int32_t tap, int32_t& previous, int32_t& feedback) const {
    int32_t unusedX1 = 0;
    const int32_t f = damping.run(c, tap, unusedX1, previous);
    feedback = sat(plain(f, c.cell(feedbackGain)));
    return f;
  }
};

// The wet signal: feedback * gain2 / 128 + filtered * gain / 32, the
// gain's sign being the phase switch.
struct PhasedWet {
  int16_t gain, gain2;

  int32_t run(const Coefficients& c, int32_t filtered, int32_t feedback) const {
    return sat(plain(feedback, c.cell(gain2)) + times4(filtered, c.cell(gain)));
  }
};

// The mono line: a = left * leftGain + right * rightGain (both /128),
// f = source * sourceGain / 32, x = a * inputGain + f * feedbackGain (both
// /128), the dc blocker and the write.
struct MonoLineInput {
  int16_t leftGain, rightGain, sourceGain, inputGain, feedbackGain;
  DcBlocker dcBlocker;
  int16_t writePosition;

  void run(const Coefficients& c, InsertionDelayMemory& memory, int32_t left, int32_t right, int32_t source,
           int32_t& integrator) const {
    const int32_t a = sat(plain(left, c.cell(leftGain)) + plain(right, c.cell(rightGain)));
    const int32_t f = sat(times4(source, c.cell(sourceGain)));
    const int32_t x = sat(plain(a, c.cell(inputGain)) + plain(f, c.cell(feedbackGain)));
    delayWrite(memory, c, writePosition, dcBlocker.run(c, x, integrator));
  }
};

// The echo of a fixed tap through a damping gain without memory:
// sat(sat(V * gain + V * coefficient + V * gainLow, all /128) * gain2 / 32);
// gain2 silences it while the tap moves.
struct DampedEcho {
  int16_t tapPosition, gain, gainLow, coefficient, gain2;

  int32_t run(const Coefficients& c, const InsertionDelayMemory& memory) const {
    const int32_t v = delayTap(memory, c, tapPosition);
    const int32_t damped = sat(plainTerm(c, v, gain, gainLow) + plain(v, c.cell(coefficient)));
    return sat(times4(damped, c.cell(gain2)));
  }
};

// The single line of the guitar multis: both modulation outputs and
// the damped repeat (/128 each), the dc blocker, the tap read before the
// write (a tap on the write position returns the word 65536 frames old),
// then the damping and an optional gain (/32) into the repeat word.
struct GuitarDelay {
  int16_t leftGain, repeatGain, rightGain;
  DcBlocker dcBlocker;
  int16_t tapPosition, writeGain, writePosition;
  Iir1 damping;  // b1 absent
  int16_t outputGain = kNoCell;

  // Returns the new repeat, which `repeat` keeps for the next frame.
  int32_t run(const Coefficients& c, InsertionDelayMemory& memory, int32_t left, int32_t right, int32_t& integrator,
              int32_t& repeat) const {
    const int32_t x = sat(plain(left, c.cell(leftGain)) + plain(repeat, c.cell(repeatGain)) +
                          plain(right, c.cell(rightGain)));
    const int32_t blocked = dcBlocker.run(c, x, integrator);
    const int32_t tapped = delayTap(memory, c, tapPosition);
    delayWrite(memory, c, writePosition, sat(times4(blocked, c.cell(writeGain))));
    int32_t unusedX1 = 0, filtered = repeat;
    damping.run(c, tapped, unusedX1, filtered);
    repeat = outputGain == kNoCell ? filtered : sat(times4(filtered, c.cell(outputGain)));
    return repeat;
  }
};

}  // namespace gs88::insertion

namespace gs88::insertion_build {

// The damping filter of a tap, its a1Low cell possibly borrowed from another
// block's name.
consteval insertion::MonoLineInput monoLineOf(const Builder& b) {
  return {b.cell("mix_1.gain"),  b.cell("mix_1.gain2"), b.cell("gain_1.gain"), b.cell("mix_2.gain2"),
          b.cell("mix_2.gain"), dcBlockerOf(b, "dcBlocker_1"), b.position("delayWrite_1.writePosition")};
}
consteval insertion::Iir1 dampingOf(const Builder& b, std::string_view filter, std::string_view a1Low) {
  using insertion::kNoCell;
  return {b.cellOf(filter, "b0"), b.cellOf(filter, "b0Low"), kNoCell, kNoCell, b.cellOf(filter, "a1"), b.cell(a1Low)};
}

consteval insertion::DampedEcho dampedEchoOf(const Builder& b, std::string_view tap, std::string_view chain) {
  return {b.positionOf(tap, "tapPosition"), b.cellOf(chain, "gain"), b.cellOf(chain, "gainLow"),
          b.cellOf(chain, "coefficient"), b.cellOf(chain, "gain2")};
}

}  // namespace gs88::insertion_build
