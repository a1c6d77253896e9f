// The values an SC-55 partial voice hands its filter: the cutoff made of the
// partial's cutoff, the envelope value, the cutoff control and the two LFOs;
// a resonance that creeps one step per update toward its target; and the
// ramp control word ramp 2 (the cutoff) follows until the next update.
#pragma once

#include <cstdint>
#include <optional>

#include "synth/sc55/sound_data.h"

namespace sc55 {

struct SecondEnvelopeOutputInputs {
  uint8_t cutoff = 0;
  uint8_t cutoffOffset = 64;   // 64 = none
  bool blockRaise = false;     // partial byte 8 bit 2
  int16_t cutoffControl = 0;   // destination 1
  int16_t lfo1Depth = 0;
  int16_t lfo1DepthControl = 0;  // destination 5
  int16_t lfo1Value = 0;
  int16_t lfo2Depth = 0;
  int16_t lfo2DepthControl = 0;  // destination 9
  int16_t lfo2Value = 0;
};

// The 15-bit cutoff value for an envelope value; none when a byte is out of
// range.
std::optional<uint16_t> PrepareSecondEnvelopeOutput(int16_t value, const SecondEnvelopeOutputInputs& in);

struct SecondEnvelopePcmState {
  static constexpr uint16_t kHighestCutoff = 0xE600;

  uint8_t resonance = 0;
  uint16_t outputValue = 0;
  uint16_t currentCutoff = 0;
  uint16_t controlWord = 0xFF00;

  // One filter update toward the envelope value, reaching it within
  // `ticksToTarget` (0 = at once, at most 8). Fails, changing nothing, on a
  // byte out of range.
  bool advance(int16_t value, const SecondEnvelopeOutputInputs& in, uint8_t partialResonance,
               uint8_t resonanceOffset, uint8_t resonanceLimit, uint8_t ticksToTarget,
               const SecondEnvelopePcmTables& tables);
};

}  // namespace sc55
