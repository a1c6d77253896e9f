// Channel messages other than note-on, and the release machinery they
// share: a released partial writes its release ramps and hands its pitch
// envelope to the next pass, one partial every 391 CPU units.
#include <algorithm>

#include "synth/cm64/la/la_firmware.h"

namespace cm64sim {

namespace {

// Bit 0x40 of a note slot's flags marks it released; releaseNote sets it and every walk below
// skips such notes, so a note is never released twice.
bool released(const NoteSlot& n) { return n.flags & 0x40; }

// The release writes of one partial and the bookkeeping every bulk release
// shares.
void releasePartial(LaState& s, LaOpBuffer& ops, int el, uint16_t tick) {
  // Two element entries map to one partial, e.g. elements 6 and 7 both name partial 3.
  const int p = el / 2;
  startDecay(s, ops, p, tick);
  s.element[el].slotState = kSlotReleased;
  // Counts the part's active partials down once per partial; controlChange's all-notes-off cases
  // return early once it reaches zero.
  --s.parts[s.partial[p].part].active;
}

// Releases every partial of note slot n, counting on from k.
int releaseNote(LaState& s, LaOpBuffer& ops, int n, ReleaseClock clock, uint32_t& k) {
  int count = 0;
  int guard = 0;
  // Follows the element links with bit 7 masked off; guard caps the walk at kLaPartials steps so a
  // cyclic list cannot hang. k is shared by every note of one call, so the third partial released
  // in a call gets releaseTick(2) even when it belongs to a different note.
  for (uint8_t e = s.note[n].partials; e != kNone && guard < kLaPartials; e = s.element[e & 0x7F].link, ++guard) {
    releasePartial(s, ops, LaState::elementOf(e), clock.releaseTick(k++));
    ++count;
  }
  // Set even when the partial list is empty, so the note is skipped from now on.
  s.note[n].flags |= 0x40;
  return count;
}

template <typename Visit>
void forEachNote(LaState& s, int part, Visit&& visit) {
  int guard = 0;
  // A head or next value with bit 7 set ends the list; a visitor returning false stops the walk,
  // which noteOff uses to keep the first match.
  for (uint8_t n = s.parts[part].noteHead; !(n & 0x80) && guard < kLaPartials; n = s.note[n].next, ++guard) {
    if (!visit(int(n))) return;
  }
}

}  // namespace

// 256 - time would wrap to 0 for time 0, hence 1. Time 56 gives 200 (0xC8), which startDecay
// splits into down bit 1 and rate 0x48.
uint8_t releaseRate(uint8_t time) { return time == 0 ? 1 : uint8_t(256 - time); }

void startDecay(LaState& s, LaOpBuffer& ops, int p, uint16_t tick) {
  PartialState& q = s.partial[p];
  const uint8_t slot = uint8_t(p);
  // Phases 6 and up are already releasing, so a second call appends no ramps. Structure flag bit 0
  // picks which ramp register carries the TVA release.
  if (q.tvaPhase <= 5) {
    q.tvaPhase = 6;
    q.tvaLevel = 0;
    const uint8_t r = releaseRate(q.params[53]);
    const RampSeg seg = rampSeg(0, r >> 7, r & 0x7F);
    if (q.structFlags & 1) {
      ops.append(RampA{slot, seg});
    } else {
      ops.append(RampB{slot, seg});
    }
  }
  if (q.tvfPhase <= 5) {
    q.tvfPhase = 6;
    q.tvfLevel = 0;
    const uint8_t r = releaseRate(q.params[36]);
    ops.append(RampA{slot, rampSeg(0, r >> 7, r & 0x7F)});
  }
  // The pitch envelope gets no write here: phase 5 and pitchDue hand it to the pass that runs at
  // tick.
  q.pitchPhase = 5;
  q.lfoOffset = 0;
  q.pitchDue = tick;
}

int noteOff(LaState& s, LaOpBuffer& ops, int part, int key, ReleaseClock clock) {
  // Key 0 matches only a slot with key 0; other keys also need noSustain 0. The first unreleased
  // match in list order wins.
  const int keyValue = part == kRhythmPart ? key : foldedKey(s, part, key);
  int found = -1;
  forEachNote(s, part, [&](int n) {
    const NoteSlot& slot = s.note[n];
    if (released(slot)) return true;
    if (keyValue == 0 ? slot.key == 0 : (slot.key == keyValue && slot.noSustain == 0)) {
      found = n;
      return false;
    }
    return true;
  });
  if (found < 0) return 0;
  // With the hold bit set, the note is only marked with key bit 7 for holdOff to release later;
  // key 0 ignores hold.
  if (keyValue != 0 && (s.parts[part].hold & 0x40)) {
    s.note[found].key |= 0x80;
    return 0;
  }
  uint32_t k = 0;
  return releaseNote(s, ops, found, clock, k);
}

int controlChange(const Cm32lRom& rom, LaState& s, LaOpBuffer& ops, int part, int c, int v, ReleaseClock clock) {
  PartRuntime& r = s.parts[part];
  uint8_t* patch = s.patchTemp[part];
  switch (c) {
    case 1: r.modulation = uint8_t(v); return 0;
    case 6:
      // Only when RPN 0/0 is selected and no NRPN; the value is capped, so 30 stores 24.
      if (r.nrpnSelected == 0 && r.rpnLsb == 0 && r.rpnMsb == 0) patch[4] = uint8_t(std::min(v, 24));
      return 0;
    case 7: patch[8] = lut(rom.ccCurve, v & 127); return 0;
    // Scales 0-127 to 0-14: 64 gives 493568 >> 16 = 7, 127 gives 14.
    case 10: patch[9] = uint8_t((v * 7712) >> 16); return 0;
    case 11: r.expression = lut(rom.ccCurve, v & 127); return 0;
    case 64:
      r.hold = uint8_t(v);
      // A value of 64 or more only stores the hold; dropping below 64 releases every note marked
      // as held.
      return v < 64 ? lafw::holdOff(s, ops, part, clock) : 0;
    case 98:
    case 99: r.nrpnSelected = 1; return 0;
    case 100: r.rpnLsb = uint8_t(v); r.nrpnSelected = 0; return 0;
    case 101: r.rpnMsb = uint8_t(v); r.nrpnSelected = 0; return 0;
    case 121:
      r.level = r.expression = 100;
      r.modulation = 0;
      r.hold = 0;
      r.bend = 0;
      return lafw::holdOff(s, ops, part, clock);
    case 123:
    case 124:
    case 125:
    case 126:
    case 127: {
      // 123 keeps the hold, so a held pedal only marks notes; 124-127 clear it first and release
      // for real.
      if (c != 123) r.hold = 0;
      if (r.active == 0) return 0;
      int count = 0;
      uint32_t k = 0;
      forEachNote(s, part, [&](int n) {
        NoteSlot& slot = s.note[n];
        if (released(slot) || slot.noSustain != 0) return true;
        if (r.hold & 0x40) {
          slot.key |= 0x80;
        } else {
          count += releaseNote(s, ops, n, clock, k);
        }
        return true;
      });
      return count;
    }
    default: return 0;
  }
}

// Releases every unreleased note of the part, ignoring hold and noSustain.
int releasePart(LaState& s, LaOpBuffer& ops, int part, ReleaseClock clock) {
  int count = 0;
  uint32_t k = 0;
  forEachNote(s, part, [&](int n) {
    if (!released(s.note[n])) count += releaseNote(s, ops, n, clock, k);
    return true;
  });
  return count;
}

int lafw::holdOff(LaState& s, LaOpBuffer& ops, int part, ReleaseClock clock) {
  int count = 0;
  uint32_t k = 0;
  forEachNote(s, part, [&](int n) {
    // Only notes marked with key bit 7 while the hold was on are released.
    if ((s.note[n].key & 0x80) && !released(s.note[n])) count += releaseNote(s, ops, n, clock, k);
    return true;
  });
  return count;
}

}  // namespace cm64sim
