// The SC-55's voice allocator: the tone generator's voices handed out in
// groups, one voice per sounding partial of a note, so that the partials of a
// note start together and are taken away together. Each part keeps its
// groups oldest first; free voices and free groups sit on their own lists.
//
// Every operation that changes the structure works on a copy and writes it
// back only when every step succeeded, so a refused operation leaves the
// allocator byte for byte as it was. The structure is trivially copyable
// and has no padding, which is what lets the copy-then-commit rule hold
// without allocating and lets tests compare it whole.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <type_traits>

namespace sc55 {

namespace voice {
// Small indices are 8-bit; any value with bit 7 set is "none", and 0xFF is
// what the allocator writes.
inline constexpr uint8_t kNone = 0xFF;
inline constexpr bool isNone(uint8_t index) { return (index & 0x80) != 0; }
// Slot states.
inline constexpr uint8_t kNotInstalled = 148;
inline constexpr uint8_t kInstalled = 0;
inline constexpr uint8_t kGroupSounding = 0;
inline constexpr uint8_t kGroupReleased = 2;
inline constexpr uint8_t kGroupFree = 148;
// Group marks.
inline constexpr uint8_t kHeldByDamper = 0x01;
inline constexpr uint8_t kRepeatMark = 0x04;
// A voice whose note was released: low byte 1, high byte FFh.
inline constexpr uint16_t kReleaseRequested = 0xFF01;
// Exclusive classes of melodic notes.
inline constexpr uint8_t kMelodicClass = 0x80;
inline constexpr uint8_t kSubstituteKeyClass = 0x81;
// Walks of the lists never take more steps than there are slots.
inline constexpr int kWalkLimit = 128;
}  // namespace voice

template <size_t N>
struct BasicVoiceLinks {
  std::array<uint8_t, N> previous;
  std::array<uint8_t, N> next;
  bool operator==(const BasicVoiceLinks&) const = default;
};

struct VoiceSlot {
  uint8_t part;
  uint8_t group;  // none while the voice is free
  uint8_t state;  // kNotInstalled or kInstalled
  uint8_t nextFree;
  uint16_t releaseRequest;  // 0 or kReleaseRequested
  bool operator==(const VoiceSlot&) const = default;
};

struct GroupSlot {
  uint8_t next;  // in the part's list, or in the free-group list
  uint8_t previous;
  uint8_t state;
  uint8_t key;
  uint8_t marks;
  uint8_t exclusiveClass;  // a rhythm key's class, or kMelodicClass / kSubstituteKeyClass
  uint8_t noteOffMode;     // bit 0: the group answers note-off
  bool operator==(const GroupSlot&) const = default;
};

// The per-voice stop and start image that stops hand to the voice-control
// runtime. Stage words are even: 2 x the amplitude envelope stage, 14/16
// stopped and waiting for ramp 0/1 to fall silent, 18/20 stop requested on
// ramp 0/1, 22 ended, 24 being restarted.
struct VoiceStopState {
  // Request values.
  static constexpr uint8_t kNoRequest = 0;
  static constexpr uint8_t kRestart = 2;
  static constexpr uint8_t kStop = 4;

  std::array<uint16_t, 3> stageWords;  // amplitude, second envelope, pitch envelope
  std::array<uint16_t, 2> rampWords;   // last control words of ramps 0 and 1
  uint8_t boundaryPending;
  uint8_t request;
  uint16_t startStage;
  std::array<uint16_t, 3> startValues;
  std::array<uint8_t, 2> startFlags;  // bit 7 of the first: a second enable step is wanted
  bool operator==(const VoiceStopState&) const = default;
};
static_assert(std::is_trivially_copyable_v<VoiceStopState> && std::has_unique_object_representations_v<VoiceStopState>);

using VoiceStopStates = std::array<VoiceStopState, 128>;

template <size_t N>
struct BasicVoiceAllocator {
  static_assert(N <= 128, "indices are 8-bit with bit 7 meaning none");

  struct GroupRequest {
    uint8_t part;
    uint8_t exclusiveClass;
    uint8_t key;
    uint8_t noteOffMode;
    uint8_t voiceCount;  // 1 or 2
  };
  // The group, the voice taken last, the voice taken first, none.
  struct GroupResult {
    uint8_t group;
    uint8_t lastVoice;
    uint8_t firstVoice;
    uint8_t none;
  };
  enum CandidatePass : uint8_t { kReleasedOthers = 0, kOthers = 1, kLowestKey = 2 };
  struct Candidate {
    uint8_t voice;  // none when no voice qualifies
    uint8_t rank;
  };

  BasicVoiceLinks<N> partnerLinks;
  std::array<uint8_t, N> memberNext;
  std::array<uint8_t, N> memberPrevious;
  std::array<uint8_t, N> groupFirstVoice;
  std::array<uint8_t, N> groupLastVoice;
  std::array<VoiceSlot, N> voices;
  std::array<GroupSlot, N> groups;
  std::array<uint8_t, 16> partHead;
  std::array<uint8_t, 16> partTail;
  std::array<int8_t, 16> partLowestKey;  // 127 when the part has no group
  std::array<uint8_t, 16> partVoiceCount;
  std::array<uint8_t, 16> partPedals;  // bit 0: damper down
  std::array<uint8_t, 16> stealOrder;
  std::array<uint8_t, N> stealRank;  // the smaller, the sooner stolen
  int8_t deficit;
  uint8_t freeVoiceCount;
  uint8_t freeGroupHead;
  uint8_t freeVoiceHead;
  uint8_t freeVoiceTail;
  std::array<uint8_t, 3> unused;
  uint32_t voiceCount;

  bool initializeTables(uint32_t voiceTotal, uint32_t groupTotal) {
    if (voiceTotal < 1 || voiceTotal > N || groupTotal < 1 || groupTotal > N) return false;
    BasicVoiceAllocator a{};
    a.partnerLinks.previous.fill(voice::kNone);
    a.partnerLinks.next.fill(voice::kNone);
    a.memberNext.fill(voice::kNone);
    a.memberPrevious.fill(voice::kNone);
    a.groupFirstVoice.fill(voice::kNone);
    a.groupLastVoice.fill(voice::kNone);
    for (uint32_t v = 0; v < N; ++v) {
      a.voices[v] = {voice::kNone, voice::kNone, voice::kNotInstalled, voice::kNone, 0};
      // Fresh voices are taken from the top index down.
      if (v < voiceTotal && v > 0) a.voices[v].nextFree = uint8_t(v - 1);
    }
    for (uint32_t g = 0; g < N; ++g) {
      const uint8_t next = g + 1 < groupTotal ? uint8_t(g + 1) : voice::kNone;
      a.groups[g] = {next, voice::kNone, voice::kGroupFree, voice::kNone, 0, 0, 0};
    }
    a.freeGroupHead = 0;
    a.freeVoiceHead = uint8_t(voiceTotal - 1);
    a.freeVoiceTail = 0;
    a.partHead.fill(voice::kNone);
    a.partTail.fill(voice::kNone);
    a.partLowestKey.fill(127);
    for (int p = 0; p < 16; ++p) a.stealOrder[p] = p == 0 ? voice::kNone : uint8_t(p - 1);
    a.freeVoiceCount = uint8_t(voiceTotal);
    a.voiceCount = voiceTotal;
    *this = a;
    return true;
  }

  std::optional<GroupResult> createGroup(const GroupRequest& request) {
    if (request.part > 15 || request.key > 127 || (request.voiceCount != 1 && request.voiceCount != 2) ||
        voice::isNone(freeGroupHead) || freeGroupHead >= N)
      return std::nullopt;
    BasicVoiceAllocator a = *this;
    const uint8_t g = a.freeGroupHead;
    a.freeGroupHead = a.groups[g].next;
    a.linkGroupAtTail(g, request.part);
    GroupSlot& group = a.groups[g];
    group.key = request.key;
    group.exclusiveClass = request.exclusiveClass;
    group.noteOffMode = request.noteOffMode;
    group.marks = 0;
    group.state = voice::kGroupSounding;
    a.groupFirstVoice[g] = a.groupLastVoice[g] = voice::kNone;
    if (a.partLowestKey[request.part] >= 0 && request.key < a.partLowestKey[request.part])
      a.partLowestKey[request.part] = int8_t(request.key);
    uint8_t first = voice::kNone;
    uint8_t last = voice::kNone;
    for (int i = 0; i < request.voiceCount; ++i) {
      const uint8_t v = a.takeFreeVoice();
      if (voice::isNone(v) || v == first) return std::nullopt;
      a.joinGroup(v, g, request.part);
      if (i == 0) first = v;
      last = v;
    }
    *this = a;
    return GroupResult{g, last, first, voice::kNone};
  }

  bool returnActiveVoice(uint8_t v, uint8_t g, uint8_t part, bool toFront) {
    BasicVoiceAllocator a = *this;
    if (!a.returnVoice(v, g, part, toFront)) return false;
    *this = a;
    return true;
  }

  std::optional<uint8_t> extendMonoGroup(uint8_t g, uint8_t part, uint8_t key) {
    if (part > 15 || g >= N || key > 127 || partHead[part] != g) return std::nullopt;
    const uint8_t only = groupFirstVoice[g];
    if (voice::isNone(only) || only != groupLastVoice[g] || freeVoiceCount == 0) return std::nullopt;
    BasicVoiceAllocator a = *this;
    const uint8_t v = a.takeFreeVoice();
    if (voice::isNone(v) || v == only) return std::nullopt;
    a.joinGroup(v, g, part);
    a.groups[g].key = key;
    a.groups[g].marks = 0;
    a.groups[g].state = voice::kGroupSounding;
    if (a.partLowestKey[part] >= 0 && key < a.partLowestKey[part]) a.partLowestKey[part] = int8_t(key);
    *this = a;
    return v;
  }

  // The voice of the part's groups the stealing should take in this pass.
  std::optional<Candidate> selectCandidate(uint8_t part, int8_t lowestKey, CandidatePass pass,
                                           const std::array<uint8_t, N>& ranks) const {
    if (part > 15 || pass > kLowestKey) return std::nullopt;
    Candidate best{voice::kNone, 255};
    uint8_t g = partHead[part];
    for (int steps = 0; !voice::isNone(g); ++steps) {
      if (steps >= voice::kWalkLimit || g >= N) return std::nullopt;
      const GroupSlot& group = groups[g];
      const bool lowest = int(group.key) == int(lowestKey);
      const bool considered = pass == kReleasedOthers ? group.state != voice::kGroupSounding && !lowest
                              : pass == kOthers       ? !lowest
                                                      : lowest;
      if (considered) {
        const uint8_t last = groupLastVoice[g];
        if (voice::isNone(last) || last >= N) return std::nullopt;
        for (uint8_t v : {last, memberPrevious[last]}) {
          if (voice::isNone(v)) continue;
          if (v >= N) return std::nullopt;
          if (ranks[v] < best.rank) best = {v, ranks[v]};
        }
      }
      g = group.next;
    }
    return best;
  }

  // The voices of a group, first then second; none where absent.
  std::array<uint8_t, 2> groupVoices(uint8_t g) const {
    if (g >= N) return {voice::kNone, voice::kNone};
    const uint8_t first = groupFirstVoice[g];
    const uint8_t last = groupLastVoice[g];
    return {first, last == first ? voice::kNone : last};
  }

  // The allocator-only half of a group's reclaim: every voice of the group
  // goes back to the free list. Used for dry runs and by the reclaim itself.
  bool returnGroup(uint8_t g, uint8_t part, bool toFront, std::array<uint8_t, 2>* returned = nullptr) {
    if (g >= N || part > 15 || groups[g].state == voice::kGroupFree) return false;
    BasicVoiceAllocator a = *this;
    std::array<uint8_t, 2> seen{voice::kNone, voice::kNone};
    int n = 0;
    if (voice::isNone(a.groupFirstVoice[g])) return false;
    while (!voice::isNone(a.groupFirstVoice[g])) {
      const uint8_t v = a.groupFirstVoice[g];
      if (n >= 2 || v == seen[0] || !a.returnVoice(v, g, part, toFront)) return false;
      seen[size_t(n++)] = v;
    }
    *this = a;
    if (returned) *returned = seen;
    return true;
  }

  bool operator==(const BasicVoiceAllocator&) const = default;

 private:
  void linkGroupAtTail(uint8_t g, uint8_t part) {
    groups[g].previous = partTail[part];
    groups[g].next = voice::kNone;
    if (voice::isNone(partTail[part])) {
      partHead[part] = g;
    } else {
      groups[partTail[part]].next = g;
    }
    partTail[part] = g;
  }

  uint8_t takeFreeVoice() {
    const uint8_t v = freeVoiceHead;
    if (voice::isNone(v) || v >= N || freeVoiceCount == 0 || !voice::isNone(voices[v].group)) return voice::kNone;
    freeVoiceHead = voices[v].nextFree;
    if (voice::isNone(freeVoiceHead)) freeVoiceTail = voice::kNone;
    voices[v].nextFree = voice::kNone;
    --freeVoiceCount;
    return v;
  }

  void joinGroup(uint8_t v, uint8_t g, uint8_t part) {
    voices[v].part = part;
    voices[v].group = g;
    const uint8_t last = groupLastVoice[g];
    memberPrevious[v] = partnerLinks.previous[v] = last;
    memberNext[v] = partnerLinks.next[v] = voice::kNone;
    if (voice::isNone(last)) {
      groupFirstVoice[g] = v;
    } else {
      memberNext[last] = partnerLinks.next[last] = v;
    }
    groupLastVoice[g] = v;
    ++partVoiceCount[part];
  }

  static void unlink(std::array<uint8_t, N>& previous, std::array<uint8_t, N>& next, uint8_t v) {
    const uint8_t p = previous[v];
    const uint8_t n = next[v];
    if (!voice::isNone(p) && p < N && next[p] == v) next[p] = n;
    if (!voice::isNone(n) && n < N && previous[n] == v) previous[n] = p;
    previous[v] = next[v] = voice::kNone;
  }

  bool returnVoice(uint8_t v, uint8_t g, uint8_t part, bool toFront) {
    if (v >= N || g >= N || part > 15) return false;
    // A free voice, or one of another group or part, is not this group's to
    // give back: returning it twice would corrupt both lists.
    if (voices[v].group != g || voices[v].part != part || partVoiceCount[part] == 0) return false;
    const uint8_t p = memberPrevious[v];
    const uint8_t n = memberNext[v];
    if ((!voice::isNone(p) && p >= N) || (!voice::isNone(n) && n >= N)) return false;
    if (voice::isNone(p)) {
      groupFirstVoice[g] = n;
    }
    if (voice::isNone(n)) {
      groupLastVoice[g] = p;
    }
    unlink(memberPrevious, memberNext, v);
    unlink(partnerLinks.previous, partnerLinks.next, v);
    VoiceSlot& slot = voices[v];
    slot.releaseRequest = 0;
    slot.state = voice::kNotInstalled;
    slot.group = voice::kNone;
    slot.part = voice::kNone;
    if (toFront) {
      slot.nextFree = freeVoiceHead;
      freeVoiceHead = v;
      if (voice::isNone(freeVoiceTail)) freeVoiceTail = v;
    } else {
      slot.nextFree = voice::kNone;
      if (voice::isNone(freeVoiceTail)) {
        freeVoiceHead = v;
      } else {
        voices[freeVoiceTail].nextFree = v;
      }
      freeVoiceTail = v;
    }
    ++freeVoiceCount;
    if (voice::isNone(groupFirstVoice[g]) && !freeGroup(g, part)) return false;
    --partVoiceCount[part];
    return true;
  }

  bool freeGroup(uint8_t g, uint8_t part) {
    GroupSlot& group = groups[g];
    const uint8_t p = group.previous;
    const uint8_t n = group.next;
    if ((!voice::isNone(p) && p >= N) || (!voice::isNone(n) && n >= N)) return false;
    if (voice::isNone(p)) {
      if (partHead[part] != g) return false;
      partHead[part] = n;
    } else {
      groups[p].next = n;
    }
    if (voice::isNone(n)) {
      if (partTail[part] != g) return false;
      partTail[part] = p;
    } else {
      groups[n].previous = p;
    }
    const uint8_t key = group.key;
    group = {freeGroupHead, voice::kNone, voice::kGroupFree, voice::kNone, 0, 0, 0};
    groupFirstVoice[g] = groupLastVoice[g] = voice::kNone;
    freeGroupHead = g;
    if (int(key) == int(partLowestKey[part])) {
      int lowest = 127;
      uint8_t walk = partHead[part];
      for (int steps = 0; !voice::isNone(walk); ++steps) {
        if (steps >= voice::kWalkLimit || walk >= N) return false;
        lowest = std::min<int>(lowest, groups[walk].key);
        walk = groups[walk].next;
      }
      partLowestKey[part] = int8_t(lowest);
    }
    return true;
  }
};

using VoiceAllocator = BasicVoiceAllocator<128>;
static_assert(std::is_trivially_copyable_v<VoiceAllocator> && std::has_unique_object_representations_v<VoiceAllocator>);

}  // namespace sc55
