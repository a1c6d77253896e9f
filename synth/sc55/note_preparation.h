// The pieces of a note's start that need the patch, the sample bank and the
// sound data's tables: the note's velocity record, the amplitude envelope
// started at its first segment, the second envelope's set-up with the
// note's first filter ramp, the pitch with its envelope runner, and both
// LFOs started fresh or locked to a running one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "synth/sc55/sample_plan.h"
#include "synth/sc55/sound_data.h"
#include "synth/sc55/voice_control.h"

namespace sc55 {

// Tone numbers 0..223 name the main table, 224..385 the second one.
const SC55Patch* PatchOf(const SoundData& soundData, uint16_t tone);
const SampleBank::Sample* SampleOf(const SampleBank& bank, uint16_t number);

// A note-on (status 0x9n, key below 128, velocity 1..127) on the tone.
std::optional<PreparedNoteVelocity> PrepareMappedNoteVelocity(uint8_t status, uint8_t key, uint8_t velocity,
                                                              uint16_t tone, bool reducedVelocity,
                                                              uint8_t levelOffset, const SoundData& soundData);
// How many voices the record needs: its sounding partials that are present.
uint8_t VoicesNeeded(const PreparedNoteVelocity& velocity, const SC55Patch& patch);

// The amplitude envelope of a partial, started at stage 1.
std::optional<EnvelopeRunner> PreparePartialAmplitude(const SC55Patch& patch, int partialIndex,
                                                      const PartialSamplePlan& plan, const SampleBank& bank,
                                                      uint8_t key, uint8_t velocityValue, uint8_t velocity,
                                                      uint8_t attackOffset, const OptionalTables& tables);

struct SecondEnvelopeSetup {
  FilterMode mode;
  SecondEnvelopeTiming timing;
  FilterVoiceInputs inputs;
  std::array<uint8_t, 3> offsets = {64, 64, 64};  // the part's attack, decay, release
  uint16_t firstFilterWord = kKeepRamp;
  uint16_t cutoffAfterJump = 0;

  // Fills the release and PCM states; `inputs` comes in with the part's
  // cutoff, resonance offset and timing offsets.
  bool prepare(const uint8_t* partial, uint8_t key, uint8_t velocity, SecondEnvelopeReleaseState& release,
               SecondEnvelopePcmState& pcm, const OptionalTables& tables);
};

struct NormalPitchStartInputs {
  uint8_t flags = PartPitchInputs::kNewNote | PartPitchInputs::kKeepPortamentoBase;
  uint8_t sourceKey = 0xFF;
  uint8_t velocity = 0;
  uint8_t key = 0;
  uint8_t portamentoTime = 0x80;
  uint8_t frequencyOffset = 128;
  PitchModulationInputs modulation{};
};

struct PreparedNormalPitch {
  PreparedPartPitch history;
  VoicePitchRunner runner;
};

// A new runner when `existing` is none; a retargeted one otherwise.
std::optional<PreparedNormalPitch> PrepareNormalVoicePitch(const SC55Patch& patch, int partialIndex,
                                                           const PartialSamplePlan& plan,
                                                           const NormalPitchStartInputs& in,
                                                           const PreparedPartPitch& history,
                                                           const SoundData& soundData,
                                                           const PitchConversion& conversion, uint16_t noise,
                                                           const VoicePitchRunner* existing, uint16_t ticks);

}  // namespace sc55
