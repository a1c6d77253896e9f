// The assembly of a note's preparation entries: one entry per voice, in the
// order the voice groups waiting for their start are found (highest voice
// first), each with its partial, its stop-state image and its position in
// its group. Only voices handed over for a restart (request 2) may be
// waiting; anything else means the bookkeeping went wrong.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "synth/sc55/sample_plan.h"
#include "synth/sc55/voice_allocator.h"
#include "synth/sc55/voice_control.h"
#include "synth/sc55/voice_level.h"

namespace sc55 {

// A partial's installed sample as the voice start recorded it.
struct InstalledPartialSample {
  bool valid = false;
  uint8_t voice = 0xFF;
  uint8_t partialIndex = 0;
  uint8_t part = 0;
  uint16_t tone = 0;
  uint16_t sample = 0x8000;
  uint16_t sampleCopy = 0x8000;  // must equal `sample`
  bool newVoice = true;          // false: the voice is sounding and is retargeted
  PartialSamplePlan plan;
};

// What the voice start gives each partial's DSP preparation.
struct NormalPartialDspInputs {
  uint8_t portamentoSource = 0xFF;  // the key the glide starts from; 0xFF none
  uint8_t pcmControl = 0;           // the start flags' control nibble
  VoiceControlInputs inputs{};       // the voice's inputs as the part refresh filled them
  FirstModulationInputs modulation{};  // the note's LFO1
  PreparedPartPitch history{};       // the voice's pitch history
};

struct NormalVoicePreparationEntry {
  uint32_t voice = 0;
  uint16_t tone = 0;
  uint16_t toneCopy = 0;
  uint8_t partialIndex = 0;
  uint8_t part = 0;
  uint8_t key = 0;
  uint8_t newVoice = 0x80;  // bit 7: starts from silence
  PartialSamplePlan plan;
  uint8_t crossfadedLevel = 0;
  uint8_t velocityCurveValue = 0;
  uint8_t pcmControl = 0;
  uint8_t portamentoSource = 0xFF;
  uint8_t groupPosition = 0;  // 1: the second voice, which follows the first's controllers and LFO1
  VoiceStopState stopImage{};
  VoiceControlInputs inputs{};
  FirstModulationInputs modulation{};
  PreparedPartPitch history{};
};

struct NormalVoiceEntries {
  std::array<NormalVoicePreparationEntry, 2> entries{};
  uint8_t count = 0;
};

// The entries, in the order they were made, or none; on success the
// consumed restart requests are cleared in `stopStates`.
std::optional<NormalVoiceEntries> DispatchNormalVoiceInputs(
    const PreparedNoteVelocity& velocity, const std::array<InstalledPartialSample, 2>& installed,
    const std::array<NormalPartialDspInputs, 2>& dsp, VoiceStopStates& stopStates, const BasicVoiceLinks<128>& links);

}  // namespace sc55
