/*
 * Builds the cutoff value for a partial's filter and the ramp word that moves it.
 * PrepareSecondEnvelopeOutput adds the partial cutoff, its offset, the cutoff control and the two
 * LFO terms, clamped to 0..0x7FFF. SecondEnvelopePcmState::advance then moves resonance one step,
 * maps the cutoff through the tables to a target capped by resonance, and packs the ramp word. It
 * writes its state only after every check has passed.
 */
#include "synth/sc55/filter_control.h"

#include <algorithm>
#include <cstdlib>

#include "synth/sc55/envelope_segment.h"

namespace sc55 {

namespace {

constexpr int32_t kCutoffMax = 0x7FFF;

// The LFO term is |value| * 2 * magnitude / 65536, rounded. Example: value 16384 with magnitude
// 6144 gives 3072. Depth and control of the same sign are capped at 6144 together; opposite signs
// partly cancel and are not capped.
int32_t ApplyFilterLfo(int32_t cutoff, int16_t depth, int16_t control, int16_t value) {
  int32_t s = int32_t(depth) + control;
  bool sNegative = s < 0;
  uint32_t magnitude = uint32_t(std::abs(s));
  if ((depth < 0) == (control < 0)) {
    sNegative = depth < 0;
    magnitude = std::min<uint32_t>(magnitude, 6144);
  }
  // A value of -32768 adds nothing.
  const uint32_t v = value == -32768 ? 0 : uint32_t(std::abs(int32_t(value)));
  const int32_t term = int32_t((v * 2 * magnitude + 0x8000) >> 16);
  // The term raises the cutoff when the summed depth and the LFO value have the same sign, and
  // lowers it otherwise.
  if (sNegative == (value < 0)) return std::min(cutoff + term, kCutoffMax);
  return std::max(cutoff - term, 0);
}

}  // namespace

std::optional<uint16_t> PrepareSecondEnvelopeOutput(int16_t value, const SecondEnvelopeOutputInputs& in) {
  const int32_t c = in.cutoff, d = in.cutoffOffset;
  if (c >= 128 || d >= 128) return std::nullopt;
  // A raising offset is worth at most 16 steps, and none on partials that
  // forbid it; a lowering one always counts.
  int32_t e;
  // Example: cutoff 60 with offset 40 gives 36; offset 70 gives 66; offset 100 is capped at 76.
  if (d < 64)
    e = std::max(c + d - 64, 0);
  else
    e = in.blockRaise ? c : std::min(c + std::min(d - 64, 16), 127);
  int32_t cutoff = std::clamp(int32_t(value) + e * 256, 0, kCutoffMax);
  cutoff = std::clamp(cutoff + in.cutoffControl, 0, kCutoffMax);
  cutoff = ApplyFilterLfo(cutoff, in.lfo1Depth, in.lfo1DepthControl, in.lfo1Value);
  cutoff = ApplyFilterLfo(cutoff, in.lfo2Depth, in.lfo2DepthControl, in.lfo2Value);
  return uint16_t(cutoff);
}

bool SecondEnvelopePcmState::advance(int16_t value, const SecondEnvelopeOutputInputs& in, uint8_t partialResonance,
                                     uint8_t resonanceOffset, uint8_t resonanceLimit, uint8_t ticksToTarget,
                                     const SecondEnvelopePcmTables& tables) {
  const std::optional<uint16_t> cutoffValue = PrepareSecondEnvelopeOutput(value, in);
  // Everything is checked before the first write, so a failure leaves the state as it was.
  if (partialResonance >= 128 || resonanceOffset >= 128 || resonanceLimit >= 128 || resonance >= 128) return false;
  if (!cutoffValue || ticksToTarget > 8) return false;
  const auto& limitByCutoff = tables.byteTable;
  const auto& cutoffCurve = tables.wordTable;
  const auto& capByResonance = tables.tailTable;

  // Offset 64 is neutral. Example: resonance 40 with offset 60 aims at 40 - 120 + 128 = 48, no
  // higher than the limit.
  const int32_t goal = std::clamp(int32_t(partialResonance) - 2 * resonanceOffset + 128, 0, int32_t(resonanceLimit));
  int32_t next = resonance;
  if (next != goal) {
    next += next < goal ? 1 : -1;
    // The one step is also capped by the byte table, read at the current cutoff's high byte
    // rounded up.
    next = std::min<int32_t>(next, limitByCutoff[std::min((currentCutoff + 255) >> 8, 255)]);
  }
  if (next >= 128) return false;

  const uint32_t v = *cutoffValue;
  const int32_t low = cutoffCurve[v >> 8], high = cutoffCurve[(v >> 8) + 1];
  // The cutoff is at most 0x7FFF, so its high byte is at most 127 and the +1 entry stays in the
  // table. The interpolated value is kept to 15 bits and doubled.
  uint32_t target = uint32_t(((low + ((int32_t(v & 0xFF) * (high - low)) >> 8)) & 0x7FFF) * 2);
  const uint32_t cap = uint32_t(capByResonance[std::max<int32_t>(next, 8)]) << 8;
  target = std::min({target, cap, uint32_t(kHighestCutoff)});

  uint16_t word = kKeepRamp;
  if (target != currentCutoff) {
    uint32_t targetByte = target >> 8;
    // A rise within one byte aims a byte higher, but only while that stays under the resonance
    // cap.
    if (target > currentCutoff && targetByte == uint32_t(currentCutoff >> 8) && ((targetByte + 1) << 8) <= cap)
      ++targetByte;
    targetByte = std::min<uint32_t>(targetByte, kHighestCutoff >> 8);
    if (ticksToTarget == 0) {
      word = uint16_t(targetByte << 8 | kJumpRate);
    } else {
      const uint32_t difference = target > currentCutoff ? target - currentCutoff : currentCutoff - target;
      const uint8_t code = EnvelopeRateCode(uint16_t(difference), SHORT_SEGMENT_LIMITS[ticksToTarget]);
      word = code == 0 ? kKeepRamp : uint16_t(targetByte << 8 | code);
    }
  }
  // The stored resonance is kept at 8 or above, matching the cap lookup.
  resonance = uint8_t(std::max<int32_t>(next, 8));
  outputValue = *cutoffValue;
  currentCutoff = uint16_t(target);
  controlWord = word;
  return true;
}

}  // namespace sc55
