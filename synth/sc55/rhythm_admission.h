// Admitting one rhythm key: its exclusive class stops the part's keys of the
// same class, a repeated key may retire its older strike, voices are stolen
// when none are free, and the key gets its group. It runs once; asking
// again returns what it decided.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "synth/sc55/sample_plan.h"
#include "synth/sc55/system_settings.h"
#include "synth/sc55/voice_allocator.h"
#include "synth/sc55/voice_reclaim.h"

namespace sc55 {

struct RhythmGroupAdmission {
  enum Status : uint8_t { kNotRun = 0, kInvalid = 1, kFailed = 2, kNoCapacity = 3, kCreated = 4 };

  VoiceAllocator::GroupRequest request{};
  uint8_t modeByte = 0;  // the key's mode byte for the repeat rule
  VoiceCapacityPolicy policy{};
  std::array<uint8_t, 16> retainedKeys{};
  uint8_t status = kNotRun;
  VoiceAllocator::GroupResult group{0xFF, 0xFF, 0xFF, 0xFF};

  template <class Read, class Writer>
  uint8_t run(VoiceAllocator& allocator, VoiceStopStates& stopStates, Read read, Writer& writer) {
    if (status != kNotRun) return status;
    bool sane = request.part <= 15 && request.key <= 127 && (request.voiceCount == 1 || request.voiceCount == 2) &&
                policy.startPart <= 15;
    for (int p = 0; p < 16; ++p) sane = sane && policy.reserve[p] <= 128 && allocator.partVoiceCount[p] <= 128;
    if (!sane) return status = kInvalid;
    if (!StopRhythmExclusiveGroups(allocator, stopStates, request.part, request.exclusiveClass, read, writer) ||
        !RetireRepeatedNote(allocator, stopStates, request.part, request.key, request.exclusiveClass, modeByte,
                            retainedKeys, read, writer))
      return status = kFailed;
    const std::optional<bool> room =
        EnsureVoiceCapacity(allocator, stopStates, request.part, request.voiceCount, policy, read, writer);
    if (!room) return status = kFailed;
    if (!*room) return status = kNoCapacity;
    const std::optional<VoiceAllocator::GroupResult> created = allocator.createGroup(request);
    if (!created) return status = kFailed;
    group = *created;
    return status = kCreated;
  }
};

// One drum key's admission, built by the rhythm start from the key's map
// entry and velocity record. It runs once; asking again returns what it
// decided, and on admission it holds the group and the partials' voices.
struct RhythmNoteAdmission {
  enum Status : uint8_t {
    kNotRun = 0, kInvalid = 1, kPlaysNothing = 2, kNoVoice = 3, kNoCapacity = 4, kFailed = 5, kAdmitted = 6,
  };

  uint8_t part = 0;
  uint8_t key = 0;
  uint8_t velocity = 0;
  uint8_t modeByte = 0;
  bool playable = false;        // the velocity record was made for this key
  uint16_t tone = 0x8000;       // the key map's tone; bit 15: none
  uint16_t recordTone = 0x8000; // the velocity record's
  uint8_t recordKey = 0xFF;     // the velocity record's note
  uint8_t exclusiveClass = 0;
  uint8_t noteOffMode = 0;
  uint8_t enableBits = 0;       // the partials the velocity lets sound
  uint8_t voiceCount = 0;
  VoiceCapacityPolicy policy{};
  std::array<uint8_t, 16> retainedKeys{};
  uint8_t status = kNotRun;
  VoiceAllocator::GroupResult group{0xFF, 0xFF, 0xFF, 0xFF};
  PartialDispatch plan{};

  template <class Read, class Writer>
  uint8_t run(const SC55Patch& patch, VoiceAllocator& allocator, VoiceStopStates& stopStates, Read read,
              Writer& writer) {
    if (status != kNotRun) return status;
    if (part > 15 || key > 127) return status = kInvalid;
    if ((tone & 0x8000) && !playable) return status = kPlaysNothing;
    if (!playable || tone != recordTone || key != recordKey || velocity == 0) return status = kInvalid;
    if (voiceCount == 0) return status = kNoVoice;
    RhythmGroupAdmission admission;
    admission.request = {part, exclusiveClass, key, noteOffMode, voiceCount};
    admission.modeByte = modeByte;
    admission.policy = policy;
    // A rhythm part always steals oldest first.
    admission.policy.oldestFirst = (modeByte & 0x10) != 0;
    admission.retainedKeys = retainedKeys;
    switch (admission.run(allocator, stopStates, read, writer)) {
      case RhythmGroupAdmission::kNoCapacity: return status = kNoCapacity;
      case RhythmGroupAdmission::kInvalid: return status = kInvalid;
      case RhythmGroupAdmission::kCreated: break;
      default: return status = kFailed;
    }
    group = admission.group;
    plan = PlanPartialVoiceDispatch(patch, enableBits, {group.lastVoice, group.firstVoice});
    return status = kAdmitted;
  }
};
static_assert(std::is_trivially_copyable_v<RhythmNoteAdmission>);

}  // namespace sc55
