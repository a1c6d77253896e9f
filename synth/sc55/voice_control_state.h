// What the voice-control runtime keeps per voice once a note has started:
// the control-rate inputs the part refresh and the note start fill in, the
// envelopes, pitch, filter and output states the control pass advances, and
// the two LFO records with what identifies their owners for phase locking.
#pragma once

#include <array>
#include <cstdint>

#include "synth/sc55/amplitude_envelope.h"
#include "synth/sc55/filter_control.h"
#include "synth/sc55/modulation.h"
#include "synth/sc55/prepared_voice_batch.h"
#include "synth/sc55/second_envelope.h"
#include "synth/sc55/voice_level.h"
#include "synth/sc55/voice_pitch.h"

namespace sc55 {

struct VoiceControlInputs {
  uint16_t ticks = 1;
  std::array<uint8_t, 3> envelopeOffsets = {64, 64, 64};  // attack, decay, release
  uint8_t holdSecondEnvelope = 0;
  SecondEnvelopeTiming secondTiming{};
  SecondEnvelopeOutputInputs output{};
  uint8_t resonance = 64;
  uint8_t resonanceOffset = 64;
  uint8_t resonanceLimit = 127;
  PitchModulationInputs pitch{};
  uint8_t portamentoTime = 0;
  uint8_t frequencyOffset = 0;
  uint32_t referencePitch = 0;
  LevelInputs level{};
  SpatialInputs spatial{};
};

// LFO1 of a voice: shared by the two partials of a note and lockable to a
// running LFO of the same part and patch.
struct FirstModulationVoice {
  ModulationBlock block{};
  uint8_t leader = 128;  // 128: none
  uint8_t follower = 0;
  uint16_t ownerStage = 22;
  uint16_t ownerTone = 0;
  uint8_t ownerPart = 0xFF;
  uint8_t patchRate = 0;
  uint8_t patchPitchDepth = 0;
};

// LFO2 of a voice, from its partial.
struct VoiceModulation {
  ModulationBlock block{};
  uint16_t ownerStage = 22;
  uint16_t ownerTone = 0;
  uint8_t ownerPartial = 0;
  uint8_t ownerPart = 0xFF;
  uint8_t follower = 0;
  uint8_t flagByte = 0;  // partial byte 8
};

// The part's vibrato as the voice last saw it, with the patch's LFO1 depth.
struct VibratoRecord {
  uint8_t patchPitchDepth = 0;
  uint8_t rate = 64;
  uint8_t depth = 64;
  uint8_t delay = 64;
};

// The control state of one voice beyond what the stop machinery reads.
struct VoiceControlState {
  EnvelopeRunner envelope{};
  uint8_t amplitudeLevelByte = 0;
  SecondEnvelopeReleaseState secondEnvelope{};
  VoicePitchRunner pitch{};
  SecondEnvelopePcmState filter{};
  VoiceOutputState output{};
  PreparedVoicePcm pcm{};  // the start: flags, addresses, voice number
  uint16_t startPanGains = 0;
  uint16_t startSends = 0;
  uint16_t filterFlags = 0;       // resonance high, the generator's update flags low
  uint16_t firstFilterWord = 0;   // ramp 2 at the start
  uint32_t loopReference = 0;
  uint16_t tone = 0;
  uint8_t part = 0;
  uint8_t key = 0;
  uint8_t partialIndex = 0;
  std::array<uint8_t, 4> commonLfo{};  // patch common bytes 2-5
};

}  // namespace sc55
