// A melodic note's voice group: the note-on passes the part's filter, its
// velocity record says which partials sound and how many voices that takes,
// and a group is created for it (or a mono part's group is reused). The
// partials are then dispatched onto the group's voices.
#pragma once

#include <cstdint>

#include "synth/sc55/note_preparation.h"
#include "synth/sc55/part_settings.h"
#include "synth/sc55/rhythm_setup.h"
#include "synth/sc55/voice_allocator.h"

namespace sc55 {

struct MelodicAllocationResult {
  enum Status : uint8_t { kInvalid = 0, kNotPlayed = 1, kNothingToSound = 2, kCapacityNeeded = 3, kAllocated = 4 };
  uint8_t status = kInvalid;
  uint8_t voicesNeeded = 0;
  PreparedNoteVelocity velocity{};
  VoiceAllocator::GroupResult group{0xFF, 0xFF, 0xFF, 0xFF};
  PartialDispatch plan{};
};

struct MelodicNoteInputs {
  uint8_t part = 0;
  PartNoteOnInputs noteOn{};
  uint16_t tone = 0;
  bool reducedVelocity = false;
  uint8_t levelOffset = 0;
  uint8_t groupKey = 0xFF;       // the struck key for keys 125..127, else the note
  uint8_t exclusiveClass = 0x80;
};

struct MelodicNoteOn {
  uint8_t status = 0x90;
  uint8_t key = 0;
  uint8_t velocity = 0;
};

MelodicAllocationResult AllocateMelodicNote(const MelodicNoteOn& event, const MelodicNoteInputs& inputs,
                                            const SoundData& soundData, VoiceAllocator& allocator);

// The part's group (0xFF: its head group) plays the note on its voices.
MelodicAllocationResult PrepareMonoReuseAllocation(const PreparedNoteVelocity& velocity, uint8_t part,
                                                   const SoundData& soundData, const VoiceAllocator& allocator,
                                                   uint8_t group);

// The arguments of PreparePartialSample for one partial.
struct PartialSampleInputs {
  std::array<uint8_t, 12> scaleTuning{};
  uint8_t key = 0;
  uint8_t followKey = 0;
  uint8_t scaleNote = 0;
  uint8_t struckKey = 0xFF;
  uint8_t flagByte = 0;
  uint8_t portamentoStartKey = 0xFF;
  bool operator==(const PartialSampleInputs&) const = default;
};

// The sample inputs of a drum note's two partials: both play the key's
// play note shifted by the part (keyShift centred on 64, partKeyShift in
// semitones), partial 1 tuned by the struck key's scale step and partial 2,
// in an assign group, by the play note's. None when the allocation, the key
// map or the tuning does not fit.
std::optional<std::array<PartialSampleInputs, 2>> PrepareRhythmSampleInputs(
    const MelodicAllocationResult& allocation, const DrumKeyMap& keyMap, uint8_t keyShift, int8_t partKeyShift,
    const std::array<uint8_t, 12>& scaleTuning);

}  // namespace sc55
