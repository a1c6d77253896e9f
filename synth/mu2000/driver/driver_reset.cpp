/*
 * Two resets of the driver state. reset clears every pressure, slot and part to its default and
 * restarts the clock, step and key-on bookkeeping. reset_parts instead ends what each part is
 * playing before clearing its controls. It then frees slots whose key-on is still queued and drops
 * every pending bend time. Neither resets the chip words except the release write in reset_parts.
 */
#include "synth/mu2000/driver/native_driver.h"

namespace xg {

void native_driver::reset() {
  for (auto& row : poly_pressure) {
    for (uint8_t& pressure : row) pressure = 0;
  }
  for (voice& slot : slots) slot = voice{};
  for (part_controls& part : parts) part = part_controls{};
  next_bend_due = kNever;
  next_step_due = 0;
  next_cut_due = kNever;
  now = 0;
  steps_wanted = 0;
  pending_keys.clear();
  key_clock = 0;
  sequence = 0;
  for (uint64_t& due : bend_due) due = 0;
}

void native_driver::reset_parts() {
  for (int p = 0; p < kParts; ++p) {
    for (int s = 0; s < kSlots; ++s) {
      voice& v = slots[s];
      // Only voices that are sounding or released are touched. A sounding voice goes through
      // release_same_note; a released one with an element gets word 7 with 0xF000 over its
      // attenuation's low byte.
      if (v.part != p || !(v.sounding || v.released)) continue;
      v.forced_off = 1;
      v.damper_held = 0;
      v.sostenuto_held = 0;
      if (v.sounding) {
        release_same_note(p, v.note);
      } else if (v.element) {
        write(s, 7, uint16_t(0xF000 | (note_att(v, p) & 0xFF)));
      }
    }
    parts[p] = part_controls{};
  }
  // A slot whose key-on is still queued was never heard: it goes free now
  // rather than waiting, keyed never, for a later take.
  for (const pending_key& entry : pending_keys) {
    for (int s = 0; s < kSlots; ++s) {
      if (!entry.slots.has(s)) continue;
      voice& v = slots[s];
      v.sounding = 0;
      v.released = 0;
      v.release_at_key_on = 0;
    }
  }
  pending_keys.clear();
  for (uint64_t& due : bend_due) due = 0;
  next_bend_due = kNever;
}

}  // namespace xg
