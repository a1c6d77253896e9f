// The CM-32P control model's voice bookkeeping: what each of the 64 voices
// is doing, who owns it, and each part's voices in order of assignment.
// The per-part reserve, note-off order, pedal and part-off flags and the
// voice limit live beside it in the control state.
#pragma once

#include <array>
#include <cstdint>

#include "synth/cm64/pcm/cm32p_params.h"

namespace cm64sim::pcm {

struct Cm32pAlloc {
  static constexpr int kVoices = 64;
  static constexpr uint8_t kNone = 0xFF;

  // Voice phases: free, the four envelope segments of a playing note,
  // releasing, killed (fading out to be freed).
  enum Phase : uint8_t { Free = 0, Attack = 1, Second = 2, Approach = 3, Hold = 4, Releasing = 5, Killed = 6 };

  // Puts every voice back to free with no partner and empties the lists.
  void clear();
  // Voice v joins the end of its part's list / leaves it, the rest closing up.
  void append(int part, int v);
  void unlist(int v);

  std::array<uint8_t, kVoices> phase{};
  std::array<uint8_t, kVoices> voicePart{};
  std::array<uint8_t, kVoices> voiceKey{};
  std::array<uint8_t, kVoices> partner{};
  std::array<uint8_t, kVoices> releaseFlag{};
  std::array<uint8_t, kVoices> releaseDelay{};  // passes before the release starts
  std::array<uint8_t, kVoices> sustainedFlag{};
  std::array<std::array<uint8_t, kVoices>, kParts> voiceList{};  // oldest first
  std::array<uint8_t, kParts> voiceCount{};
  uint64_t liveVoices = 0;
  uint64_t releaseVoices = 0;
  uint64_t sustainedVoices = 0;
};

inline void Cm32pAlloc::clear() {
  phase.fill(Free);
  partner.fill(kNone);
  releaseFlag.fill(0);
  releaseDelay.fill(0);
  sustainedFlag.fill(0);
  voiceCount.fill(0);
  liveVoices = releaseVoices = sustainedVoices = 0;
}

inline void Cm32pAlloc::append(int part, int v) {
  const size_t p = size_t(part);
  if (voiceCount[p] < kVoices) voiceList[p][voiceCount[p]++] = uint8_t(v);
}

inline void Cm32pAlloc::unlist(int v) {
  const size_t p = voicePart[size_t(v)] % kParts;
  std::array<uint8_t, kVoices>& list = voiceList[p];
  const int n = voiceCount[p];
  for (int i = 0; i < n; ++i) {
    if (list[size_t(i)] != v) continue;
    for (int j = i; j + 1 < n; ++j) list[size_t(j)] = list[size_t(j + 1)];
    --voiceCount[p];
    return;
  }
}

}  // namespace cm64sim::pcm
