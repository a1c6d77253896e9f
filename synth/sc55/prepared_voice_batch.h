// Committing a note's prepared voices to the tone generator as one batch.
// A voice that may still be sounding (a restart fades it first) holds the
// whole batch back until each voice's amplitude is at zero; then every voice
// is installed while the batch is out of the enabled-voice mask, and a new
// voice's filter ramp gets its second enable step once the generator has
// run it. Written over the player's writer, the only road to the chip.
#pragma once

#include <array>
#include <cstdint>

#include "synth/sc55/tone_generator.h"
#include "synth/sc55/voice_reclaim.h"

namespace sc55 {

struct VoiceKeyMask {
  std::array<uint32_t, 4> enabledVoices{};  // mirrored into the generator's active-voice mask
  std::array<uint32_t, 4> batchVoices{};    // the voices of the batch being committed
  bool commitPending() const { return (batchVoices[0] | batchVoices[1] | batchVoices[2] | batchVoices[3]) != 0; }
  bool operator==(const VoiceKeyMask&) const = default;
};

// The PCM start of one prepared voice.
struct PreparedVoicePcm {
  uint16_t startFlags = 0;  // the flags word of VoiceRenderStart
  uint32_t start = 0;
  uint32_t loop = 0;
  uint32_t end = 0;
  uint8_t voiceNumber = 0;  // the pitch slot
  uint16_t ramp2 = 0;       // the note's first filter control word
  uint16_t panGains = 0;    // high byte left, low byte right
  uint16_t sendLevels = 0;  // high byte reverb, low byte chorus
  uint16_t filterFlags = 0;  // high byte resonance, low byte the filter flags
};

// Installs one prepared voice from its stop state's start image.
template <class Writer>
bool CommitPreparedVoice(uint32_t v, VoiceStopState& state, const PreparedVoicePcm& pcm, Writer& writer) {
  if (v > 127) return false;
  state.boundaryPending = 0;
  state.startFlags[1] = 0;
  uint16_t handedOn;
  if (state.startFlags[0] & 0x80) {
    if (state.startValues[1] != 0) {
      state.stageWords = {2, 2, 2};
      handedOn = state.startValues[2];
    } else {
      state.stageWords = {0, 0, 0};
      state.rampWords[1] = stop::kControl;
      state.startValues[0] = 0;
      handedOn = 0;
    }
  } else {
    state.stageWords[0] = state.startStage;
    state.startStage = 0;
    handedOn = state.startValues[2];
  }
  VoiceRenderStart start{};
  start.address = pcm.start;
  start.loopAddress = pcm.loop;
  start.endAddress = pcm.end;
  start.flags = pcm.startFlags;
  start.update.pitch = handedOn;
  start.update.ramp0 = state.rampWords[0];
  start.update.ramp1 = state.rampWords[1];
  start.update.ramp2 = pcm.ramp2;
  start.update.gains[0] = int8_t(pcm.panGains >> 8);
  start.update.gains[1] = int8_t(pcm.panGains & 0xFF);
  start.update.gains[2] = int8_t(pcm.sendLevels >> 8);
  start.update.gains[3] = int8_t(pcm.sendLevels & 0xFF);
  start.update.resonance = uint8_t(pcm.filterFlags >> 8);
  start.update.flags = uint8_t(pcm.filterFlags & 0xFF);
  start.update.pitchSlot = int8_t(pcm.voiceNumber);
  writer.toneGenerator.install(v, start);
  return true;
}

struct PreparedVoiceBatch {
  enum Status : uint8_t { kIdle = 0, kWaitingForSilence = 1, kCompletingEnables = 2, kDone = 3, kFault = 4 };

  struct Entry {
    uint8_t voice = 0;
    PreparedVoicePcm pcm{};
    bool enableDone = false;
    std::array<uint16_t, 2> enableWords{};  // the cutoff and its control word
  };

  std::array<Entry, 2> entries{};
  uint8_t count = 0;
  uint8_t index = 0;
  uint8_t status = kIdle;

  // Takes one or two distinct voices while no other batch is committed.
  bool begin(const Entry* first, uint8_t n, VoiceKeyMask& mask) {
    if (status == kWaitingForSilence || status == kCompletingEnables || mask.commitPending()) return false;
    if (n < 1 || n > 2) return false;
    for (uint8_t i = 0; i < n; ++i)
      if (first[i].voice > 127) return false;
    if (n == 2 && first[0].voice == first[1].voice) return false;
    for (uint8_t i = 0; i < n; ++i) {
      entries[i] = first[i];
      mask.batchVoices[first[i].voice / 32] |= 1u << (first[i].voice % 32);
    }
    count = n;
    index = 0;
    status = kWaitingForSilence;
    return true;
  }

  template <class Read, class Writer>
  uint8_t advance(VoiceStopStates& stopStates, VoiceKeyMask& mask, Read, Writer& writer) {
    auto& generator = writer.toneGenerator;
    if (status == kWaitingForSilence) {
      for (; index < count; ++index) {
        const uint8_t v = entries[index].voice;
        if (stopStates[v].request != 0) return status = kFault;
        if (StillSounding(generator, v)) return status;
      }
      if (stopStates[entries[0].voice].request != 0) return status = kFault;
      for (int w = 0; w < 4; ++w) mask.enabledVoices[size_t(w)] &= ~mask.batchVoices[size_t(w)];
      generator.activeVoices = mask.enabledVoices;
      for (uint8_t i = 0; i < count; ++i)
        CommitPreparedVoice(entries[i].voice, stopStates[entries[i].voice], entries[i].pcm, writer);
      for (int w = 0; w < 4; ++w) mask.enabledVoices[size_t(w)] |= mask.batchVoices[size_t(w)];
      generator.activeVoices = mask.enabledVoices;
      mask.batchVoices = {};
      if (stopStates[entries[0].voice].startFlags[0] & 0x80) {
        index = 0;
        return status = kCompletingEnables;
      }
      return status = kDone;
    }
    if (status == kCompletingEnables) {
      for (; index < count; ++index) {
        Entry& e = entries[index];
        if (e.enableDone) continue;
        // The generator refuses until it has run the new voice.
        if (!generator.completeEnable(e.voice, e.enableWords[0], e.enableWords[1])) return status;
        e.enableDone = true;
      }
      return status = kDone;
    }
    return status;
  }

 private:
  template <class Generator>
  static bool StillSounding(const Generator& generator, uint32_t v) {
    if (v >= generator.voiceLimit || !generator.isActive(v) || !generator.voices[v].started) return false;
    return ((generator.voices[v].ramps[0].current >> 4) & 0x7FFF) != 0 &&
           ((generator.voices[v].ramps[1].current >> 4) & 0x7FFF) != 0;
  }
};

}  // namespace sc55
