// The SC-55's shared LFOs. An LFO whose waveform byte asks for it locks its
// phase to a running LFO of the same part and patch at note start; LFO2
// then keeps following that leader, pass by pass, until the leader stops
// sounding, when the follower takes over and the other followers of the
// same leader follow it instead. The two partials of a note share LFO1.
#pragma once

#include <cstdint>

#include "synth/sc55/voice_control.h"

namespace sc55 {

enum ModulationRoute : uint8_t { kRouteFailed = 0, kRouteFresh = 1, kRouteLocked = 2 };

struct ModulationTables {
  const DelayFadeTable& delayFade;
  const std::array<uint16_t, 128>& pitchDepth;
  const std::array<uint16_t, 256>& rateTable;
  const LfoWaveformTables& sine;
};

// LFO1 of a new voice whose owner fields are already set; locked to a
// running LFO1 of the same part and tone when the waveform byte asks.
ModulationRoute InitializeFirstVoiceModulation(uint8_t voice, FirstModulationVoices& lfo1,
                                               const FirstModulationInputs& in, const ModulationTables& tables,
                                               uint16_t noise);

// LFO2 of a new voice from its partial record, locked to a running LFO2 of
// the same part, partial and tone when partial byte 4 asks.
ModulationRoute InitializeSecondVoiceModulation(uint8_t voice, VoiceModulations& lfo2, ModulationLeaderMap& leaders,
                                                const uint8_t* partial, const ModulationTables& tables,
                                                uint16_t noise);

// A voice's LFO1 follows another's running state: phase, delay, fade, rate
// offset and follower flag; its outputs come from its own depths. False for
// a vibrato depth of 128 or more.
bool UpdatePairedFirstModulation(FirstModulationVoice& voice, const FirstModulationVoice& leader,
                                 uint8_t patchPitchDepth, uint8_t vibratoDepth,
                                 const std::array<uint16_t, 128>& pitchDepth);

// The per-pass LFO1 step of the first voice of a selection.
struct FirstVoiceModulationUpdate {
  enum Result : uint8_t { kFailed = 0, kAdvance = 1, kCopied = 2 };
  bool formerFollower = false;
  uint16_t stageAtBegin = 0;

  Result begin(uint8_t voice, FirstModulationVoices& lfo1, uint8_t patchPitchDepth, uint8_t vibratoDepth,
               const std::array<uint16_t, 128>& pitchDepth);
  // Recomputes the pitch depth and rate index from the part's current
  // vibrato and advances; a former follower whose owner changed since
  // `begin` is left alone. False on a byte out of range or a bad waveform.
  bool resume(FirstModulationVoice& voice, const VibratoRecord& vibrato, uint16_t ticks,
              const ModulationTables& tables, uint16_t noise) const;
};

// The per-pass LFO2 step of one voice.
struct VoiceModulationUpdate {
  enum Result : uint8_t { kFailed = 0, kAdvance = 1, kCopied = 2, kSkipped = 3, kAdvanced = 4 };
  uint8_t voice = 0;
  bool formerFollower = false;
  uint16_t stageAtBegin = 0;

  Result begin(uint8_t v, VoiceModulations& lfo2, ModulationLeaderMap& leaders);
  Result resume(VoiceModulations& lfo2, uint16_t ticks, const std::array<uint16_t, 256>& rateTable,
                const LfoWaveformTables& sine, uint16_t noise) const;
};

}  // namespace sc55
