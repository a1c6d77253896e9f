// How loud an SC-55 partial voice is: which partials of a patch a velocity
// lets sound and at which cross-faded level, the output level that ramp 0
// follows (volume, expression, drum level, amplitude control and the two
// LFOs' tremolo), and where the voice sits in the stereo field and the sends.
#pragma once

#include <array>
#include <cstdint>

#include "synth/sc55/envelope_segment.h"
#include "synth/sc55/sc55_patch.h"
#include "synth/sc55/sound_data.h"

namespace sc55 {

struct PartialVelocity {
  uint8_t baseLevel = 0;
  uint8_t crossfadedLevel = 0;  // the velocity value of the amplitude preparation
  uint8_t velocityCurveValue = 0;  // what the second envelope's sensitivities see
  bool valid = false;
};

struct PreparedNoteVelocity {
  uint16_t toneNumber = 0;
  uint8_t note = 0;
  uint8_t velocity = 0;
  uint8_t enableBits = 0;  // after the velocity test; bit 0 partial 1, bit 1 partial 2
  std::array<PartialVelocity, 2> partials{};
};

// The velocity part of a note's preparation: each enabled partial either
// sounds (inside its velocity range) or has its enable bit cleared. The
// tone number and note are the caller's to fill.
PreparedNoteVelocity PreparePatchVelocity(uint8_t enableBits, uint8_t velocity, const SC55Partial& first,
                                          const SC55Partial& second, uint8_t levelOffset, bool reducedVelocity,
                                          const Curves& velocityCurves);

struct LevelInputs {
  uint8_t expression = 0;  // CC 11
  uint8_t partLevel = 0;   // CC 7
  uint8_t masterVolume = 0;
  uint8_t drumNoteLevel = 0;
  uint8_t drumFlag = 0;  // non-zero: the drum-note level applies
  int16_t amplitudeControl = 0;  // controller destination 2
  int16_t lfo1Depth = 0;
  int16_t lfo1DepthControl = 0;  // destination 6
  int16_t lfo1Value = 0;
  int16_t lfo2Depth = 0;
  int16_t lfo2DepthControl = 0;  // destination 10
  int16_t lfo2Value = 0;
};

// The 16-bit output level, 0xFFFF at full scale. The level is a 16-bit
// quantity while the terms are summed (a sum past 65535 wraps, a difference
// floors at 0); the final square saturates for anything above 45893.
uint16_t ComputeLevel(const LevelInputs& in);

struct SpatialInputs {
  uint8_t partPan = 64;  // 0 = random
  uint8_t partialPan = 64;
  uint8_t masterPan = 0;  // 0 = none
  uint8_t chorusSend = 0;
  uint8_t reverbSend = 0;
  uint8_t drumFlag = 0;
  uint8_t drumPan = 64;  // 0 = random
  uint8_t drumChorusDepth = 0;
  uint8_t drumReverbDepth = 0;
};

using PanTable = std::array<uint8_t, 129>;

struct SpatialState {
  static constexpr uint16_t kRandomPosition = 0xFFFF;

  uint16_t position = 64;  // 0..128, or kRandomPosition for a note fixed at a random place
  uint16_t panGains = 0;   // left in the high byte, right in the low byte
  uint16_t sends = 0;      // reverb in the high byte, chorus in the low byte

  // `noise` is the tone generator's noise value at note start; it places a
  // random-pan note once, for the whole note.
  bool initialize(const SpatialInputs& in, const PanTable& panTable, uint16_t noise);
  // One step of the position and of each send toward where the inputs now
  // put them.
  bool advance(const SpatialInputs& in, const PanTable& panTable);
};

struct VoiceOutputState {
  uint16_t startFade = 0xFFFF;
  uint16_t outputLevel = 0;
  uint16_t controlWord = kKeepRamp;
  SpatialState spatial;

  // 0 fail, 1 skipped (the voice is no longer live), 2 done.
  int advance(uint16_t stageWord, const LevelInputs& level, const SpatialInputs& spatialInputs,
              const PanTable& panTable);
};

}  // namespace sc55
