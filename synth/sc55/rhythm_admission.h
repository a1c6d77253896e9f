// Admitting one rhythm key: its exclusive class stops the part's keys of the
// same class, a repeated key may retire its older strike, voices are stolen
// when none are free, and the key gets its group. It runs once; asking
// again returns what it decided.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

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

}  // namespace sc55
