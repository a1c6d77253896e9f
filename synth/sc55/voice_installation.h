// Which sample each allocated voice is to play: the installation entry of a
// voice, written when a note's partial is installed on it. A partial
// without a sample gives its voice straight back; a voice that may still be
// sounding is faded first and handed to the runtime as a restart.
#pragma once

#include <array>
#include <cstdint>

#include "synth/sc55/voice_allocator.h"
#include "synth/sc55/voice_reclaim.h"

namespace sc55 {

struct VoiceInstallationInput {
  uint16_t tone = 0;
  int16_t sample = -1;  // negative: the partial has no sample
  uint8_t partialIndex = 0;
  uint8_t part = 0;
  std::array<uint8_t, 2> keyBytes{};  // of the partial's sample preparation
  uint8_t exclusiveClass = 0;
  std::array<uint8_t, 2> sampleBytes{};
  bool restart = false;
  bool operator==(const VoiceInstallationInput&) const = default;
};

struct VoiceInstallationState {
  static constexpr uint8_t kInstalled = 2;
  static constexpr uint8_t kFadeFirst = 0x80;  // restart flag: fade before the new sound

  struct Entry {
    VoiceInstallationInput input;
    bool restartIndicator = false;
    uint8_t restartFlags = 0;
    uint8_t entryState = 0;
    bool operator==(const Entry&) const = default;
  };

  std::array<Entry, 128> entries{};
  std::array<uint8_t, 128> extra{};

  bool install(uint8_t voice, const VoiceInstallationInput& input, uint8_t& restartFlags,
               VoiceAllocator& allocator) {
    if (voice > 127 || input.part > 15 || input.partialIndex > 1) return false;
    if (input.sample < 0) return freeVoice(voice, allocator);
    if (input.restart) restartFlags |= kFadeFirst;
    Entry& e = entries[voice];
    e.input = input;
    e.restartIndicator = false;
    e.restartFlags = restartFlags;
    e.entryState = kInstalled;
    markInstalled(voice, allocator);
    extra[voice] = 0;
    return true;
  }

  // A partial without a sample does not need its voice.
  static bool freeVoice(uint8_t voice, VoiceAllocator& allocator) {
    VoiceAllocator copy = allocator;
    const VoiceSlot slot = copy.voices[voice];
    copy.voices[voice].state = voice::kInstalled;
    if (!copy.returnActiveVoice(voice, slot.group, slot.part, false)) return false;
    allocator = copy;
    return true;
  }

  static void markInstalled(uint8_t voice, VoiceAllocator& allocator) {
    VoiceSlot& slot = allocator.voices[voice];
    slot.state = voice::kInstalled;
    slot.releaseRequest &= 0x00FF;
  }
};

// Installs the partial and, when the voice must be faded first, stops it
// and hands it to the runtime as a restart (request 2).
template <class Read, class Writer>
bool RestartAndInstallVoice(uint8_t voice, const VoiceInstallationInput& input, uint8_t& restartFlags,
                            VoiceAllocator& allocator, VoiceInstallationState& installations,
                            VoiceStopState& stopState, Read, Writer& writer) {
  if (voice > 127 || input.partialIndex > 1 || input.part > 15) return false;
  if (input.sample < 0) return VoiceInstallationState::freeVoice(voice, allocator);
  VoiceInstallationState::Entry& e = installations.entries[voice];
  e.input = input;
  e.restartIndicator = (restartFlags & VoiceInstallationState::kFadeFirst) != 0 || input.restart;
  if (input.restart) restartFlags |= VoiceInstallationState::kFadeFirst;
  e.restartFlags = restartFlags;
  e.entryState = VoiceInstallationState::kInstalled;
  VoiceInstallationState::markInstalled(voice, allocator);
  if (restartFlags & VoiceInstallationState::kFadeFirst) {
    StopWrite(voice, stopState, writer);
    stopState.request = VoiceStopState::kRestart;
  }
  return true;
}

}  // namespace sc55
