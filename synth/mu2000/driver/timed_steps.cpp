#include <algorithm>

#include "synth/mu2000/driver/native_driver.h"

namespace xg {

// Advances the clock and runs the time-driven work in a fixed order: queued key-ons due by t, cuts
// whose deadline passed, due bends, then, when a step pass is wanted and due, every sounding or
// live released slot through sample-and-hold, pitch envelope, filter, vibrato and glide steps.
// Each pass gathers the earliest next due time into next_step_due and keeps steps_wanted only
// while some slot had work.
void native_driver::tick(uint64_t t) {
  now = t;

  if (!pending_keys.empty()) {
    // All due entries merge into one mask, so each chip gets a single key-on call.
    slot_bits due;
    auto kept = pending_keys.begin();
    for (auto it = pending_keys.begin(); it != pending_keys.end(); ++it) {
      if (it->due <= t) {
        due.low |= it->slots.low;
        due.high |= it->slots.high;
      } else {
        *kept++ = *it;
      }
    }
    pending_keys.erase(kept, pending_keys.end());
    if (!due.empty()) key_on(due);
  }

  if (t >= next_cut_due) {
    uint64_t next = kNever;
    for (int s = 0; s < kSlots; ++s) {
      voice& v = slots[s];
      if (v.cut_deadline == 0) continue;
      if (v.cut_deadline <= t) {
        v.cut_deadline = 0;
        // Clearing released as well makes the slot free at once for take_slot.
        write(s, 7, uint16_t(0xF000 | (note_att(v, v.part) & 0xFF)));
        v.released = 0;
        v.sounding = 0;
      } else {
        next = std::min(next, v.cut_deadline);
      }
    }
    next_cut_due = next;
  }

  run_due_bends(t);

  if (!steps_wanted || t < next_step_due) return;
  uint64_t next = kNever;
  int count = 0;
  for (int s = 0; s < kSlots; ++s) {
    voice& v = slots[s];
    // Sounding slots skip live_released, so the callbacks are asked only for released ones.
    const bool live = !v.sounding && live_released(s);
    if (!v.sounding && !live) continue;
    count += sample_hold_step(v, s, t, next) ? 1 : 0;
    if (v.sounding) {
      // Catches up every 441-sample pitch step due by t, advancing the stage only when the engine
      // reports the pitch settled. Example: pitch_due 1000 at t = 1900 runs 1000 and 1441, then
      // stops at 1882 only if hold_off is past t; otherwise 1882 runs too and 2323 becomes the
      // next due time.
      while (v.pitch_stage <= 2 && v.element) {
        if (v.pitch_due > t || hold_off > t) {
          if (v.pitch_due < next) next = std::max(v.pitch_due, hold_off);
          break;
        }
        if (calls.pitch_settled(calls.context, s)) pitch_env_next(v, s);
        v.pitch_due += 441;
      }
      if (v.element) {
        filter_steps(v, s, t, true);
        if (v.filter_due < next) next = std::max(v.filter_due, hold_off);
      }
      vibrato_steps(v, s, t, next);
      if (v.glide_offset != 0 && v.element && v.zone) {
        glide_steps(v, s, t);
        if (v.glide_offset != 0) next = std::min(next, v.glide_due);
      }
      ++count;
    } else {
      if (v.element) {
        filter_steps(v, s, t, false);
        // A released voice keeps the pass alive only while its filter is moving or its filter LFO
        // still has depth.
        if (v.filter_rate != 0 || v.filter_lfo_depth != 0) {
          ++count;
          next = std::min(next, v.filter_due);
        }
      }
      if (v.vibrato_delay > 0 || v.vibrato_depth < v.vibrato_depth_target ||
          (v.vibrato_ramp_active && v.vibrato_ramp <= 126)) {
        vibrato_steps(v, s, t, next);
        ++count;
      }
    }
  }
  // With nothing counted, no further pass runs until release_slot sets steps_wanted again.
  steps_wanted = count > 0;
  next_step_due = next;
}

}  // namespace xg
