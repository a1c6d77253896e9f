// Which sample a partial plays for a note and where the tone generator
// finds it: the partial's pitch, the key that selects the sample from the
// partial's sample group, the portamento word, and the two start sets (set B
// from the sample's start, set A from its start plus the sample's offset
// field; both share the loop and end). Also the dispatch of a note's two
// partials onto its voice group.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "synth/sc55/sample_bank.h"
#include "synth/sc55/sc55_patch.h"
#include "synth/sc55/voice_pitch.h"

namespace sc55 {

struct SampleStartSet {
  // Bits 0-23 the address, bits 24-31 the wave bank.
  uint32_t start = 0;
  uint32_t loop = 0;
  uint32_t end = 0;
  bool valid = false;
  bool operator==(const SampleStartSet&) const = default;
};

struct PartialSamplePlan {
  PartialPitch pitch;
  uint8_t selectionKey = 0;
  // Low half 256 | the portamento start key, high half 256 | the note;
  // a cleared half means no glide from there.
  uint32_t portamentoWord = 0;
  uint16_t sampleNumber = 0x8000;  // bit 15: none
  SampleStartSet setA;  // start + the sample's offset field: a retargeted voice
  SampleStartSet setB;  // the sample's start: a new voice
  bool valid = false;
};

// The flag byte's two meanings.
inline constexpr uint8_t kNoGlideFromStart = 128;
inline constexpr uint8_t kNoGlide = 129;

// The plan of a present partial, or none when its pitch is invalid or its
// group gives no sample for the selection key.
std::optional<PartialSamplePlan> PreparePartialSample(const SC55Partial& partial, const SampleBank& bank, uint8_t key,
                                                      uint8_t followKey, uint8_t scaleNote,
                                                      const std::array<uint8_t, 12>& scaleTuning, uint8_t struckKey,
                                                      uint8_t flagByte, uint8_t portamentoStartKey);

// The start addresses of sample record `sample` (its descriptor bytes are
// record bytes 2..17).
std::pair<SampleStartSet, SampleStartSet> SampleStartSets(const SampleBank::Sample& sample);

struct PartialDispatch {
  bool firstPresent = false;
  uint8_t firstVoice = 0xFF;
  bool secondPresent = false;
  uint8_t secondVoice = 0xFF;
  bool operator==(const PartialDispatch&) const = default;
};

// Partial 1 on the voice the group took last, partial 2 on the one it took
// first (the same voice in a group of one); absent or masked partials get
// none.
PartialDispatch PlanPartialVoiceDispatch(const SC55Patch& tone, uint8_t partialMask,
                                         const std::array<uint8_t, 2>& voices);

}  // namespace sc55
