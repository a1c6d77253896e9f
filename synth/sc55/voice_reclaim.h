// Taking voices away: the stop write on the tone generator, the reclaim of a
// whole group, stealing when a note needs more voices than are free, a
// rhythm key's exclusive class and the retirement of a repeated key. All are
// written once over the player's policy types; the writer is the only road
// to the tone generator, and reads of its state go through the writer's
// reference too.
//
// A reclaim first returns the group's voices on a copy of the allocator; only
// when that succeeded are the tone-generator voices stopped and the real
// allocator changed, so a refused reclaim touches nothing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "synth/sc55/system_settings.h"
#include "synth/sc55/voice_allocator.h"

namespace sc55 {

namespace stop {
// The falling ramp of a stop: target 0 from where the ramp is.
inline constexpr uint16_t kControl = 0x00B6;
inline constexpr int32_t kStep = 0x2C00;
inline constexpr uint8_t kShift = 4;
// Stage words after a stop request on ramp 0 / ramp 1, and after a
// boundary end (stopped, waiting for the ramp to fall silent).
inline constexpr uint16_t kRequestedOnRamp0 = 18;
inline constexpr uint16_t kRequestedOnRamp1 = 20;
inline constexpr uint16_t kStoppedOnRamp0 = 14;
inline constexpr uint16_t kStoppedOnRamp1 = 16;
inline constexpr uint16_t kEnded = 22;

// A ramp falls to 0 from where it is, at the stop rate.
template <class Ramp>
void FallToSilence(Ramp& r) {
  r.target = 0;
  r.step = kStep;
  r.control = kControl;
  r.shift = kShift;
  r.clockMask = 0;
  r.linear = 0;
}
}  // namespace stop

// Fades voice v from where it is: the louder of its two amplitude ramps
// (ramp 1 on a tie) falls to 0. Returns which ramp was written (1 for a
// voice at or above the generator's voice count, which has no registers).
template <class Writer>
int StopWrite(uint32_t v, VoiceStopState& state, Writer& writer) {
  auto& generator = writer.toneGenerator;
  int ramp = 1;
  if (v < generator.voiceLimit) {
    auto& voice = generator.voices[v];
    const bool sounding = generator.isActive(v) && voice.started;
    const int32_t level0 = sounding ? (voice.ramps[0].current >> 4) & 0x7FFF : 0;
    const int32_t level1 = sounding ? (voice.ramps[1].current >> 4) & 0x7FFF : 0;
    ramp = level0 > level1 ? 0 : 1;
    stop::FallToSilence(voice.ramps[size_t(ramp)]);
  }
  const uint16_t stage = ramp == 0 ? stop::kRequestedOnRamp0 : stop::kRequestedOnRamp1;
  state.stageWords = {stage, stage, stage};
  state.rampWords[size_t(ramp)] = stop::kControl;
  state.boundaryPending = 0;
  return ramp;
}

// Stops and returns every voice of group g of the part. The result is the
// group's `next` link as it was, so a caller can walk a part's list while
// groups leave it.
template <size_t N, class Read, class Writer>
std::optional<uint8_t> StopAndReclaimGroup(BasicVoiceAllocator<N>& allocator, VoiceStopStates& stopStates, uint8_t g,
                                           uint8_t part, bool toFront, Read, Writer& writer) {
  if (g >= N || part > 15) return std::nullopt;
  const uint8_t next = allocator.groups[g].next;
  BasicVoiceAllocator<N> trial = allocator;
  std::array<uint8_t, 2> returned{};
  if (!trial.returnGroup(g, part, toFront, &returned)) return std::nullopt;
  for (uint8_t v : returned) {
    if (voice::isNone(v)) continue;
    StopWrite(v, stopStates[v], writer);
    stopStates[v].request = VoiceStopState::kStop;
    trial.stealRank[v] = 0;
    --trial.deficit;
  }
  allocator = trial;
  return next;
}

namespace detail {

// One part's turn in the stealing walk: true once the deficit is covered,
// false when the part has nothing more to give.
template <size_t N, class Read, class Writer>
std::optional<bool> StealFromPart(BasicVoiceAllocator<N>& a, VoiceStopStates& stopStates, uint8_t part,
                                  const VoiceCapacityPolicy& policy, Read read, Writer& writer) {
  const uint8_t mode = policy.oldestFirst ? 0 : policy.stealModes[part];
  auto afterReclaim = [&]() -> std::optional<bool> {
    if (a.deficit <= 0) return true;
    if (a.partVoiceCount[part] <= policy.reserve[part]) return false;
    return std::nullopt;  // go on
  };
  if (mode == 0) {
    for (int i = 0; i < voice::kWalkLimit; ++i) {
      const uint8_t head = a.partHead[part];
      if (voice::isNone(head)) return false;
      if (!StopAndReclaimGroup(a, stopStates, head, part, false, read, writer)) return std::nullopt;
      if (const std::optional<bool> r = afterReclaim()) return r;
    }
    return std::nullopt;
  }
  if (mode != 2) return false;
  using Allocator = BasicVoiceAllocator<N>;
  for (auto pass : {Allocator::kReleasedOthers, Allocator::kOthers, Allocator::kLowestKey}) {
    if (pass == Allocator::kLowestKey && a.partLowestKey[part] < 0) break;
    for (int i = 0;; ++i) {
      if (i >= voice::kWalkLimit) return std::nullopt;
      const std::optional<typename Allocator::Candidate> c =
          a.selectCandidate(part, a.partLowestKey[part], pass, a.stealRank);
      if (!c) return std::nullopt;
      if (voice::isNone(c->voice)) break;
      if (!StopAndReclaimGroup(a, stopStates, a.voices[c->voice].group, part, false, read, writer))
        return std::nullopt;
      if (const std::optional<bool> r = afterReclaim()) return r;
    }
  }
  return false;
}

}  // namespace detail

// Frees voices for a note of the part that needs `voicesNeeded` (1 or 2):
// true when enough are free now, false when the note cannot be admitted.
template <size_t N, class Read, class Writer>
std::optional<bool> EnsureVoiceCapacity(BasicVoiceAllocator<N>& allocator, VoiceStopStates& stopStates, uint8_t part,
                                        uint8_t voicesNeeded, const VoiceCapacityPolicy& policy, Read read,
                                        Writer& writer) {
  if (part > 15 || policy.startPart > 15 || (voicesNeeded != 1 && voicesNeeded != 2)) return std::nullopt;
  for (int p = 0; p < 16; ++p)
    if (policy.reserve[p] > 128 || allocator.partVoiceCount[p] > 128) return std::nullopt;
  if (allocator.freeVoiceCount >= voicesNeeded) return true;
  allocator.deficit = int8_t(voicesNeeded - allocator.freeVoiceCount);
  // The steal order is never changed, so the walk runs from the start part
  // down to part 0.
  const int start = policy.startPart != 0 && policy.startPart >= part ? policy.startPart : 15;
  for (int p = start; p >= 0; --p) {
    if (allocator.partVoiceCount[p] <= policy.reserve[p]) continue;
    const std::optional<bool> r = detail::StealFromPart(allocator, stopStates, uint8_t(p), policy, read, writer);
    if (!r || *r) return r;
  }
  if (allocator.partVoiceCount[part] < allocator.deficit) return false;
  return detail::StealFromPart(allocator, stopStates, part, policy, read, writer);
}

// Stops every group of the part in the given exclusive class; class 0
// stops nothing. The count of groups stopped.
template <size_t N, class Read, class Writer>
std::optional<int> StopRhythmExclusiveGroups(BasicVoiceAllocator<N>& allocator, VoiceStopStates& stopStates,
                                             uint8_t part, uint8_t exclusiveClass, Read read, Writer& writer) {
  if (part > 15) return std::nullopt;
  if (exclusiveClass == 0) return 0;
  auto walk = [&](BasicVoiceAllocator<N>& a, auto&& reclaim) -> std::optional<int> {
    int count = 0;
    uint8_t g = a.partHead[part];
    for (int steps = 0; !voice::isNone(g); ++steps) {
      if (steps >= voice::kWalkLimit || g >= N) return std::nullopt;
      if (a.groups[g].exclusiveClass != exclusiveClass) {
        g = a.groups[g].next;
        continue;
      }
      const std::optional<uint8_t> next = reclaim(a, g);
      if (!next) return std::nullopt;
      ++count;
      g = *next;
    }
    return count;
  };
  // A dry run on a copy, then the stops for real.
  BasicVoiceAllocator<N> trial = allocator;
  const std::optional<int> planned = walk(trial, [&](BasicVoiceAllocator<N>& a, uint8_t g) -> std::optional<uint8_t> {
    const uint8_t next = a.groups[g].next;
    if (!a.returnGroup(g, part, false)) return std::nullopt;
    return next;
  });
  if (!planned) return std::nullopt;
  BasicVoiceAllocator<N> real = allocator;
  VoiceStopStates states = stopStates;
  const std::optional<int> done = walk(real, [&](BasicVoiceAllocator<N>& a, uint8_t g) {
    return StopAndReclaimGroup(a, states, g, part, false, read, writer);
  });
  if (!done) return std::nullopt;
  allocator = real;
  stopStates = states;
  return done;
}

// A key struck again on a poly part: SINGLE retires the earlier strike and
// reuses its voices at once; LIMITED-MULTI lets a key overlap itself once
// and retires the oldest strike that was already overlapped. True when a
// group was retired.
template <size_t N, class Read, class Writer>
std::optional<bool> RetireRepeatedNote(BasicVoiceAllocator<N>& allocator, VoiceStopStates& stopStates, uint8_t part,
                                       uint8_t key, uint8_t exclusiveClass, uint8_t modeByte,
                                       const std::array<uint8_t, 16>& retainedKeys, Read read, Writer& writer) {
  if (part > 15 || key > 127) return std::nullopt;
  const uint8_t assign = modeByte & 3;
  if (!(modeByte & 0x80) || assign >= 2) return false;
  if (assign == 1) {
    for (uint8_t k : retainedKeys) {
      if (k == voice::kNone) break;
      if (k == key) return false;
    }
  }
  // Finds the group to retire, marking repeats on the way.
  auto choose = [&](BasicVoiceAllocator<N>& a) -> std::optional<uint8_t> {
    uint8_t g = a.partHead[part];
    for (int steps = 0; !voice::isNone(g); ++steps) {
      if (steps >= voice::kWalkLimit || g >= N) return std::nullopt;
      GroupSlot& group = a.groups[g];
      if (group.key == key) {
        if (assign == 0) return g;
        if (group.exclusiveClass == exclusiveClass) {
          if (group.marks & voice::kRepeatMark) return g;
          group.marks |= voice::kRepeatMark;
        }
      }
      g = group.next;
    }
    return voice::kNone;
  };
  BasicVoiceAllocator<N> trial = allocator;
  const std::optional<uint8_t> chosen = choose(trial);
  if (!chosen) return std::nullopt;
  if (voice::isNone(*chosen)) {
    allocator = trial;
    return false;
  }
  BasicVoiceAllocator<N> dry = trial;
  if (!dry.returnGroup(*chosen, part, assign == 0)) return std::nullopt;
  if (!StopAndReclaimGroup(trial, stopStates, *chosen, part, assign == 0, read, writer)) return std::nullopt;
  allocator = trial;
  return true;
}

}  // namespace sc55
