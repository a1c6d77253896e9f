/*
 * Chooses tone-generator slots for new notes, queues and fires key-ons, and cuts drum notes of a
 * shared alternate group. take_slot scans round-robin from next_slot for a free slot, else steals
 * the oldest released, then the oldest sounding slot by sequence, clears it and drops any key-on
 * still queued for it. schedule_keys keys slots at once or queues them for tick; key_on sends the
 * chip masks, writes pending pitch targets and carries out releases deferred until key-on.
 * kReleaseLife bounds how long a released slot still counts as taken.
 */
#include <algorithm>

#include "synth/mu2000/driver/native_driver.h"

namespace xg {

namespace {

// How long ago something happened; a time stamped ahead of `now` (during a
// note-on the driver's clock runs 24 samples ahead) counts as just now.
uint64_t age(uint64_t now, uint64_t then) { return now > then ? now - then : 0; }

// A cut voice gets its final word from tick this long after the cut.
constexpr uint64_t kCutLength = 1010;

}  // namespace

bool native_driver::free_slot(int slot) const {
  const voice& v = slots[slot];
  // Asks the engine nothing: a released slot past kReleaseLife is free even if still audible.
  return !v.sounding && (!v.released || age(now, v.release_time) > kReleaseLife);
}

bool native_driver::live_released(int slot) const {
  const voice& v = slots[slot];
  // The callbacks are queried only for slots inside their release life.
  return !v.sounding && v.released && age(now, v.release_time) <= kReleaseLife &&
         calls.above_floor(calls.context, slot) && calls.still_sounding(calls.context, slot);
}

int native_driver::take_slot(int part, int note) {
  int chosen = -1;
  int oldest_released = -1;
  int oldest_sounding = -1;
  for (int i = 0; i < kSlots; ++i) {
    // Example: next_slot 5 scans 5-127, then 0-4, stopping at the first free slot.
    const int s = (next_slot + i) % kSlots;
    if (free_slot(s)) {
      chosen = s;
      break;
    }
    const voice& v = slots[s];
    if (v.sounding) {
      // Strict < keeps the first slot in scan order among equal sequences.
      if (oldest_sounding < 0 || v.sequence < slots[oldest_sounding].sequence) oldest_sounding = s;
    } else if (oldest_released < 0 || v.sequence < slots[oldest_released].sequence) {
      oldest_released = s;
    }
  }
  // Every non-free slot is either sounding or becomes a released candidate, so chosen is always
  // set here.
  if (chosen < 0) chosen = oldest_released >= 0 ? oldest_released : oldest_sounding;

  // The slot's old key-on may still be queued; it must not key the new note.
  drop_pending(chosen);

  voice& v = slots[chosen];
  // Resetting the whole voice leaves no timer, flag or element copy of the stolen note behind.
  v = voice{};
  v.sounding = 1;
  v.part = part;
  v.key = note;
  v.note = note;
  v.serial = note_serial;
  v.start_time = now;
  v.sequence = ++sequence;
  next_slot = (chosen + 1) % kSlots;
  return chosen;
}

void native_driver::drop_pending(int slot) {
  // Compacts the queue in place, keeping order and never allocating; entries left without slots
  // are erased.
  auto kept = pending_keys.begin();
  for (auto it = pending_keys.begin(); it != pending_keys.end(); ++it) {
    it->slots.remove(slot);
    if (!it->slots.empty()) *kept++ = *it;
  }
  pending_keys.erase(kept, pending_keys.end());
}

void native_driver::schedule_keys(const slot_bits& bits, uint64_t due) {
  // Example: due 1000 with key_offset 24 keys at once from now 1024 on.
  if (due + key_offset <= now) {
    key_on(bits);
    return;
  }
  // Entries never share a slot, so the reserved room always suffices; the
  // guard keeps the queue from ever reallocating on the synth thread.
  if (pending_keys.size() == pending_keys.capacity()) {
    key_on(bits);
    return;
  }
  pending_keys.push_back({bits, due});
}

void native_driver::key_on(const slot_bits& bits) {
  // Chip 0 takes slots 0-63 and chip 1 slots 64-127, one call each.
  if (bits.low) calls.key_on_chip(calls.context, 0, bits.low);
  if (bits.high) calls.key_on_chip(calls.context, 1, bits.high);
  for (int s = 0; s < kSlots; ++s) {
    if (!bits.has(s)) continue;
    voice& v = slots[s];
    // A queued pitch target is written only after the chip key-on.
    if (v.pending_pitch_target != 0xFFFF) write(s, 10, v.pending_pitch_target);
    v.pending_pitch_target = 0xFFFF;
    v.keyed = 1;
  }
  // Deferred releases run in a second pass, after every slot in the mask is marked keyed, and only
  // for slots still sounding.
  for (int s = 0; s < kSlots; ++s) {
    if (!bits.has(s) || !slots[s].release_at_key_on) continue;
    slots[s].release_at_key_on = 0;
    if (slots[s].sounding) release_slot(s);
  }
}

int native_driver::alt_cut(int part, int note, int group) {
  bool marked[128] = {};
  for (int s = 0; s < kSlots; ++s) {
    const voice& v = slots[s];
    // Marks notes 13-91 of the part, other than the new note, whose drum setup parameter 3 equals
    // group and which are still audible and not already being cut.
    if (v.part != part || v.note == note || v.cut_deadline != 0) continue;
    const bool audible = v.sounding ? calls.still_sounding(calls.context, s) : live_released(s);
    if (!audible) continue;
    const int m = v.note;
    if (m >= 13 && m <= 91 && drum_setup_of(part, m, 3) == group) marked[m] = true;
  }
  int cuts = 0;
  for (int m = 13; m <= 91; ++m) {
    if (!marked[m]) continue;
    for (int s = 0; s < kSlots; ++s) {
      voice& v = slots[s];
      if (v.part != part || v.note != m || !(v.sounding || v.released) || v.cut_deadline != 0) continue;
      if (!calls.still_sounding(calls.context, s)) continue;
      v.cut_deadline = now + kCutLength;
      next_cut_due = std::min(next_cut_due, v.cut_deadline);
      // cut is set before the write so release_of picks the cut word; element-less voices get the
      // same word directly.
      v.cut = 1;
      v.sounding = 0;
      v.released = 1;
      v.release_time = now;
      write(s, 7, v.element ? uint16_t(release_of(v, part, v.note)) : uint16_t(0xD900 | (note_att(v, part) & 0xFF)));
      ++cuts;
    }
  }
  return cuts;
}

}  // namespace xg
