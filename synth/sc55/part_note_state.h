// The allocator together with each part's sostenuto record: what note-offs
// and the damper and sostenuto pedals act on. They only mark groups released
// and ask their voices for a release; publishing those requests to the
// voice-control runtime is the engine's step. Every operation works on a
// copy and commits it only when it succeeded.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "synth/sc55/voice_allocator.h"

namespace sc55 {

struct PartPedalState {
  std::array<uint8_t, 16> retainedKeys;  // keys held by the sostenuto, filled from the front, 0xFF empty
  uint8_t sostenuto;                     // the pedal's last value
  bool operator==(const PartPedalState&) const = default;
};

template <size_t N>
struct BasicPartNoteState {
  BasicVoiceAllocator<N> allocator;
  std::array<PartPedalState, 16> pedals;

  bool initializeTables(uint32_t voices, uint32_t groups) {
    BasicPartNoteState s{};
    if (!s.allocator.initializeTables(voices, groups)) return false;
    for (PartPedalState& p : s.pedals) p.retainedKeys.fill(voice::kNone);
    *this = s;
    return true;
  }

  // A note-off (8n, or 9n with velocity 0) of the part: the oldest sounding
  // group of the key that answers note-off, restricted to the class unless
  // it is 0, is released. A key with nothing sounding is no fault: its note
  // may have been dropped or stolen.
  bool noteOff(uint8_t status, uint8_t key, uint8_t velocity, uint8_t part, uint8_t exclusiveClass) {
    const bool off = (status & 0xF0) == 0x80 || ((status & 0xF0) == 0x90 && velocity == 0);
    if (!off || part > 15 || key > 127) return false;
    return onCopy([&](BasicPartNoteState& s) { return s.requestNoteRelease(part, key, exclusiveClass).has_value(); });
  }

  // Every sounding group of the part (of a rhythm part only those that
  // answer note-off) is released.
  bool releaseGroups(uint8_t part, bool rhythm) {
    if (part > 15) return false;
    return onCopy([&](BasicPartNoteState& s) { return s.requestGroupReleases(part, rhythm); });
  }

  bool damper(uint8_t part, uint8_t value) {
    if (part > 15) return false;
    return onCopy([&](BasicPartNoteState& s) { return s.applyDamper(part, value); });
  }

  bool sostenuto(uint8_t part, uint8_t value) {
    if (part > 15) return false;
    return onCopy([&](BasicPartNoteState& s) {
      if (value != 0) {
        if (!s.captureRetainedKeys(part)) return false;
      } else if (!s.releaseRetainedKeys(part)) {
        return false;
      }
      s.pedals[part].sostenuto = value;
      return true;
    });
  }

  // Damper up, then sostenuto up.
  bool resetPedals(uint8_t part) {
    if (part > 15) return false;
    return onCopy([&](BasicPartNoteState& s) {
      if (!s.applyDamper(part, 0) || !s.releaseRetainedKeys(part)) return false;
      s.pedals[part].sostenuto = 0;
      return true;
    });
  }

  bool operator==(const BasicPartNoteState&) const = default;

 private:
  template <class Change>
  bool onCopy(Change&& change) {
    BasicPartNoteState s = *this;
    if (!change(s)) return false;
    *this = s;
    return true;
  }

  bool retained(uint8_t part, uint8_t key) const {
    for (uint8_t k : pedals[part].retainedKeys) {
      if (k == voice::kNone) return false;
      if (k == key) return true;
    }
    return false;
  }

  bool requestVoiceReleases(uint8_t g) {
    auto& a = allocator;
    const uint8_t last = a.groupLastVoice[g];
    if (voice::isNone(last) || last >= N) return false;
    a.voices[last].releaseRequest = voice::kReleaseRequested;
    const uint8_t partner = a.memberPrevious[last];
    if (!voice::isNone(partner)) {
      if (partner >= N) return false;
      a.voices[partner].releaseRequest = voice::kReleaseRequested;
    }
    return true;
  }

  // The damper holds a released group; the sostenuto holds its key;
  // otherwise its voices are asked to release.
  bool holdOrRelease(uint8_t part, uint8_t g) {
    if (allocator.partPedals[part] & 1) {
      allocator.groups[g].marks |= voice::kHeldByDamper;
      return true;
    }
    if (retained(part, allocator.groups[g].key)) return true;
    return requestVoiceReleases(g);
  }

  template <class Visit>
  bool walkGroups(uint8_t part, Visit&& visit) {
    uint8_t g = allocator.partHead[part];
    for (int steps = 0; !voice::isNone(g); ++steps) {
      if (steps >= voice::kWalkLimit || g >= N) return false;
      const uint8_t next = allocator.groups[g].next;
      const std::optional<bool> r = visit(g);  // false: fault, true: stop here
      if (!r) return false;
      if (*r) return true;
      g = next;
    }
    return true;
  }

  // Whether a group was released; none on a fault.
  std::optional<bool> requestNoteRelease(uint8_t part, uint8_t key, uint8_t exclusiveClass) {
    bool found = false;
    const bool ok = walkGroups(part, [&](uint8_t g) -> std::optional<bool> {
      GroupSlot& group = allocator.groups[g];
      if (group.key != key || group.state != voice::kGroupSounding || !(group.noteOffMode & 1) ||
          (exclusiveClass != 0 && group.exclusiveClass != exclusiveClass))
        return false;
      found = true;
      group.state = voice::kGroupReleased;
      if (!holdOrRelease(part, g)) return std::nullopt;
      return true;
    });
    if (!ok) return std::nullopt;
    return found;
  }

  bool requestGroupReleases(uint8_t part, bool rhythm) {
    return walkGroups(part, [&](uint8_t g) -> std::optional<bool> {
      GroupSlot& group = allocator.groups[g];
      if (group.state != voice::kGroupSounding || (rhythm && !(group.noteOffMode & 1))) return false;
      group.state = voice::kGroupReleased;
      if (!holdOrRelease(part, g)) return std::nullopt;
      return false;
    });
  }

  bool captureRetainedKeys(uint8_t part) {
    std::array<uint8_t, 16>& keys = pedals[part].retainedKeys;
    return walkGroups(part, [&](uint8_t g) -> std::optional<bool> {
      const GroupSlot& group = allocator.groups[g];
      if (group.state != voice::kGroupSounding) return false;
      for (uint8_t& k : keys) {
        if (k == group.key) break;
        if (k == voice::kNone) {
          k = group.key;
          break;
        }
      }
      return false;
    });
  }

  bool releaseRetainedKeys(uint8_t part) {
    const bool ok = walkGroups(part, [&](uint8_t g) -> std::optional<bool> {
      const GroupSlot& group = allocator.groups[g];
      if (group.state == voice::kGroupReleased && !(group.marks & voice::kHeldByDamper) &&
          retained(part, group.key) && !requestVoiceReleases(g))
        return std::nullopt;
      return false;
    });
    pedals[part].retainedKeys.fill(voice::kNone);
    return ok;
  }

  bool applyDamper(uint8_t part, uint8_t value) {
    uint8_t& pedal = allocator.partPedals[part];
    if (value != 0) {
      pedal |= 1;
      return true;
    }
    if (!(pedal & 1)) return true;
    pedal &= uint8_t(~1);
    return walkGroups(part, [&](uint8_t g) -> std::optional<bool> {
      GroupSlot& group = allocator.groups[g];
      if (!(group.marks & voice::kHeldByDamper)) return false;
      group.marks &= uint8_t(~voice::kHeldByDamper);
      if (!retained(part, group.key) && !requestVoiceReleases(g)) return std::nullopt;
      return false;
    });
  }
};

using PartNoteState = BasicPartNoteState<128>;
static_assert(std::is_trivially_copyable_v<PartNoteState> && std::has_unique_object_representations_v<PartNoteState>);

}  // namespace sc55
