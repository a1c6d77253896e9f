/*
 * Turns a melodic note-on into a voice group and a plan that spreads its partials over the group's
 * voices. AllocateMelodicNote runs the part's note-on filter and prepares the velocity record. It
 * counts the voices needed and creates the group on a copy of the allocator, so a refusal leaves
 * the allocator untouched. PrepareMonoReuseAllocation plans onto an existing group of the part
 * without changing the allocator. PrepareRhythmSampleInputs derives both partials' sample inputs
 * for a drum key from an allocation.
 */
#include "synth/sc55/melodic_allocation.h"

namespace sc55 {

MelodicAllocationResult AllocateMelodicNote(const MelodicNoteOn& event, const MelodicNoteInputs& inputs,
                                            const SoundData& soundData, VoiceAllocator& allocator) {
  MelodicAllocationResult r;
  // Any out-of-range input returns status kInvalid.
  if (inputs.part > 15 || (event.status & 0xF0) != 0x90 || event.velocity == 0 || event.velocity > 127 ||
      event.key > 127 || allocator.freeVoiceCount > 128)
    return r;
  // The low 32 bits hold the filter's outcome code; for code 5 the velocity to use is in bits
  // 32..39.
  const uint64_t answer = SelectPartNoteOn(inputs.part, event.key, event.velocity, inputs.noteOn);
  const uint32_t code = uint32_t(answer);
  if (code == 4) {
    r.status = MelodicAllocationResult::kNotPlayed;
    return r;
  }
  if (code == 3) {
    r.status = MelodicAllocationResult::kNothingToSound;
    return r;
  }
  if (code != 5) return r;
  const uint8_t velocity = uint8_t(answer >> 32);
  const std::optional<PreparedNoteVelocity> record = PrepareMappedNoteVelocity(
      event.status, event.key, velocity, inputs.tone, inputs.reducedVelocity, inputs.levelOffset, soundData);
  const SC55Patch* patch = PatchOf(soundData, inputs.tone);
  if (!record || !patch) return r;
  r.velocity = *record;
  r.voicesNeeded = VoicesNeeded(*record, *patch);
  if (r.voicesNeeded == 0) {
    r.status = MelodicAllocationResult::kNothingToSound;
    return r;
  }
  // A group is not attempted when the free voices are fewer than the partials need; the caller
  // sees kCapacityNeeded.
  if (allocator.freeVoiceCount < r.voicesNeeded) {
    r.status = MelodicAllocationResult::kCapacityNeeded;
    return r;
  }
  // The group is created on a copy, which replaces the allocator only once every step has
  // succeeded.
  VoiceAllocator copy = allocator;
  // A groupKey of 128 or more falls back to the note's own key.
  const uint8_t groupKey = inputs.groupKey < 128 ? inputs.groupKey : event.key;
  const std::optional<VoiceAllocator::GroupResult> group =
      copy.createGroup({inputs.part, inputs.exclusiveClass, groupKey, 0xFF, r.voicesNeeded});
  if (!group) return r;
  r.group = *group;
  r.plan = PlanPartialVoiceDispatch(*patch, record->enableBits, {group->lastVoice, group->firstVoice});
  allocator = copy;
  r.status = MelodicAllocationResult::kAllocated;
  return r;
}

MelodicAllocationResult PrepareMonoReuseAllocation(const PreparedNoteVelocity& velocity, uint8_t part,
                                                   const SoundData& soundData, const VoiceAllocator& allocator,
                                                   uint8_t group) {
  MelodicAllocationResult r;
  if (part > 15) return r;
  // Group 0xFF selects the part's head group.
  const uint8_t g = voice::isNone(group) ? allocator.partHead[part] : group;
  if (g > 127) return r;
  const uint8_t last = allocator.groupLastVoice[g];
  const uint8_t first = allocator.groupFirstVoice[g];
  if (voice::isNone(last) || last > 127) return r;
  // Each end voice that is set must belong to this part and this group, or the reuse is refused.
  for (uint8_t v : {first, last}) {
    if (voice::isNone(v)) continue;
    if (v > 127 || allocator.voices[v].part != part || allocator.voices[v].group != g) return r;
  }
  if (velocity.note > 127 || velocity.velocity > 127) return r;
  const SC55Patch* patch = PatchOf(soundData, velocity.toneNumber);
  if (!patch) return r;
  r.velocity = velocity;
  r.voicesNeeded = VoicesNeeded(velocity, *patch);
  if (r.voicesNeeded == 0) {
    r.status = MelodicAllocationResult::kNothingToSound;
    return r;
  }
  // A group with one voice, or with no first voice, uses its last voice for both partial slots.
  const uint8_t second = voice::isNone(first) || first == last ? last : first;
  r.group = {g, last, second, voice::kNone};
  r.plan = PlanPartialVoiceDispatch(*patch, velocity.enableBits, {last, second});
  r.status = MelodicAllocationResult::kAllocated;
  return r;
}

std::optional<std::array<PartialSampleInputs, 2>> PrepareRhythmSampleInputs(
    const MelodicAllocationResult& allocation, const DrumKeyMap& keyMap, uint8_t keyShift, int8_t partKeyShift,
    const std::array<uint8_t, 12>& scaleTuning) {
  const uint8_t midiKey = allocation.velocity.note;
  if (allocation.status != MelodicAllocationResult::kAllocated || voice::isNone(allocation.group.group) ||
      midiKey > 127 || keyMap.tones[midiKey] != allocation.velocity.toneNumber)
    return std::nullopt;
  const uint8_t playNote = keyMap.playNotes[midiKey];
  if (playNote > 127) return std::nullopt;
  for (uint8_t t : scaleTuning)
    if (t > 127) return std::nullopt;
  // The sum is taken as a byte: past either end it saturates on the side
  // the shift pushed.
  const int shift = int(keyShift) + partKeyShift - 64;
  const uint8_t sum = uint8_t(playNote + shift);
  // Example: play note 120 shifted by +12 gives byte 132; bit 7 is set and the shift is upward, so
  // the key becomes 127. Play note 5 shifted by -10 wraps to 251 and becomes 0.
  const uint8_t key = (sum & 0x80) ? (shift < 0 ? 0 : 127) : sum;
  const uint8_t group = keyMap.assignGroups[midiKey];
  std::array<PartialSampleInputs, 2> out{};
  for (int i = 0; i < 2; ++i) {
    PartialSampleInputs& in = out[size_t(i)];
    in.scaleTuning = scaleTuning;
    in.key = in.followKey = key;
    // Partial 2 takes the play note's scale step only when the assign-group byte is neither 0x80
    // nor 0x81 and the plan has a second partial.
    in.scaleNote = i == 1 && int8_t(group) > -127 && allocation.plan.secondPresent ? playNote : midiKey;
    in.struckKey = 0xFF;
    in.flagByte = group;
    in.portamentoStartKey = playNote;
  }
  return out;
}

}  // namespace sc55
