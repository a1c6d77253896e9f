// A melodic note's voice group: the note-on passes the part's filter, its
// velocity record says which partials sound and how many voices that takes,
// and a group is created for it (or a mono part's group is reused). The
// partials are then dispatched onto the group's voices.
#pragma once

#include <cstdint>

#include "synth/sc55/note_preparation.h"
#include "synth/sc55/part_settings.h"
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

}  // namespace sc55
