// What the SC-55's voice-control runtime keeps per voice between note starts:
// the running envelopes, pitch, filter and output state of each voice, the
// inputs the part refresh and the controllers feed it, and the two LFO
// records with the owner fields that let LFOs of one part and patch run in
// step. The note-start staging fills these; the control pass advances them.
#pragma once

#include <array>
#include <cstdint>

#include "synth/sc55/amplitude_envelope.h"
#include "synth/sc55/filter_control.h"
#include "synth/sc55/modulation.h"
#include "synth/sc55/second_envelope.h"
#include "synth/sc55/voice_level.h"
#include "synth/sc55/voice_pitch.h"

namespace sc55 {

namespace lfo {
// A leader field or leader-map entry that names no voice.
inline constexpr uint8_t kNoLeader = 128;
// An LFO may follow or be locked to another only while its owner sounds.
inline constexpr uint16_t kHighestSharingStage = 12;
}  // namespace lfo

// The release side of a voice: the amplitude level byte the steal rank is
// taken from, and the second envelope. The release byte itself lives in the
// runtime's per-voice record, where note-offs publish it.
struct VoiceReleaseAuxiliary {
  uint8_t levelByte = 0;  // high byte of ramp 1's read-back level, 255 kept as 254
  SecondEnvelopeReleaseState secondEnvelope;
};

struct VoiceControlState {
  EnvelopeRunner envelope;
  VoiceReleaseAuxiliary auxiliary;
  VoicePitchRunner pitch;
  SecondEnvelopePcmState filter;
  VoiceOutputState output;
  uint16_t filterFlags = 0;         // resonance in the high byte, the generator's update flags in the low
  uint16_t firstFilterControl = 0;  // the note's first ramp 2 word
  // The loop reference pitch, the boundary mode and the pitch runner's
  // boundary fields are kept in the runtime's per-voice record, where the
  // PCM boundary handling reads and writes them.
  // Whose voice this is: the controllers are looked up by part and key.
  uint8_t part = 0;
  uint8_t key = 0;
  uint16_t tone = 0;
  uint8_t partialIndex = 0;
};

struct VoiceControlInputs {
  uint16_t ticks = 1;
  std::array<uint8_t, 3> envelopeOffsets = {64, 64, 64};  // attack, decay, release
  uint8_t hold = 0;
  SecondEnvelopeTiming secondTiming;
  SecondEnvelopeOutputInputs secondOutput;
  uint8_t resonance = 64;
  uint8_t resonanceOffset = 64;
  uint8_t resonanceLimit = 127;
  PitchModulationInputs pitch;
  uint8_t portamentoTime = 0;
  uint8_t frequencyOffset = 0;  // 128 = none
  uint32_t referencePitch = 0;
  LevelInputs level;
  SpatialInputs spatial;
};

// The patch's LFO1 pitch depth and the part's vibrato as the part refresh
// last copied them.
struct VibratoRecord {
  uint8_t patchDepth = 0;  // bit 7 negative
  uint8_t rate = 64;
  uint8_t depth = 64;
  uint8_t delay = 64;
};

struct FirstModulationVoice {
  ModulationBlock block;
  uint8_t leader = lfo::kNoLeader;
  uint8_t follower = 0;
  // Until a note starts on it, an LFO is owned by an ended voice of no part.
  uint16_t ownerStage = 22;
  uint16_t ownerTone = 0;
  uint8_t ownerPart = 0xFF;
  uint8_t patchRate = 0;  // the patch's LFO1 rate, for the passes
};

struct VoiceModulation {
  ModulationBlock block;
  uint16_t ownerStage = 22;
  uint16_t ownerTone = 0;
  uint8_t ownerPartial = 0;
  uint8_t ownerPart = 0xFF;
  uint8_t follower = 0;
  uint8_t partialFlags = 0;  // partial byte 8
};

using FirstModulationVoices = std::array<FirstModulationVoice, 128>;
using VoiceModulations = std::array<VoiceModulation, 128>;
using ModulationLeaderMap = std::array<uint8_t, 128>;

constexpr ModulationLeaderMap NoModulationLeaders() {
  ModulationLeaderMap map{};
  for (uint8_t& leader : map) leader = lfo::kNoLeader;
  return map;
}

// The controller destinations go where pitch, filter, level and the LFO
// rates read them.
void ApplyVoiceControllers(const VoiceControllerState& controllers, LevelInputs& level,
                           SecondEnvelopeOutputInputs& filter, PitchModulationInputs& pitch, ModulationBlock& lfo1,
                           ModulationBlock& lfo2);

}  // namespace sc55
