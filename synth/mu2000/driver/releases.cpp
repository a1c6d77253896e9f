/*
 * Computes the release and level words of voices and carries out note releases, pedal holds and
 * all-notes-off for a part. release_slot is where a sounding voice becomes released: it yields to
 * the damper or sostenuto, writes a kind-7 word built by release_of (itself built on note_att and
 * sum_assigned_amplitude), then starts the filter and pitch-envelope releases and asks tick for a
 * step pass. all_off, release_held and release_sost reach it through release_same_note or
 * release_or_defer, which holds a release back until the slot has been keyed on. damper_catch and
 * release_held rewrite the kind-7 word of voices already released while the damper changes.
 */
#include "synth/mu2000/driver/native_driver.h"

#include <algorithm>
#include <cstdlib>

#include "synth/mu2000/driver/part_bytes.h"
#include "synth/mu2000/engine/synth_state.h"

namespace xg {

namespace {

using namespace part_bytes;

constexpr uint32_t kControlDepths = 0x1E6899;
constexpr uint32_t kLevelCurve = 0x1E6818;
constexpr uint32_t kVolumeCurve = 0x1E6797;
constexpr uint32_t kVolumeFloor = 0x1E67FC;
constexpr uint32_t kReleaseRates = 0x1F4EB8;
constexpr uint32_t kHeldDecayRates = 0x1F4E38;
constexpr uint32_t kPartReleaseLimits = 0x1E54E4;
constexpr uint32_t kProgramReleaseShift = 0x1E6A90;
constexpr uint32_t kFilterRateLimits = 0x1E5CD8;
constexpr uint32_t kFilterRates = 0x1E5C58;

// Part-record bytes past the multi-part parameters.

int sign_of(int x) { return (x > 0) - (x < 0); }

}  // namespace

int native_driver::receive_note_off(int part, int note) const {
  // Drum setup parameter 9 is read only for notes 13-91; any other note counts as not receiving
  // note-off.
  if (note < 13 || note > 91) return 0;
  return drum_setup_of(part, note, 9);
}

int native_driver::sum_assigned_amplitude(int part, int note) const {
  // The depth table is indexed by distance from 64, so x = 64 + n and x = 64 - n read the same
  // entry; the sign comes from the side of 64. Example: v = 100, depth 128 gives (12800 >> 8) =
  // 50, negated when x < 64.
  auto depth = [&](int x) { return int(rom8(kControlDepths + uint32_t(std::abs(x - 64)))); };
  auto term = [&](int v, int x) {
    if (v == 0 || x == 64) return 0;
    return sign_of(x - 64) * (((v * depth(x)) >> 8) & 0xFF);
  };
  const part_controls& c = parts[part];
  int sum = term(part_byte(part, kModulationByte), part_byte(part, 0x1F)) +
            term(c.channel_pressure, part_byte(part, 0x4F)) + term(c.ac1, part_byte(part, 0x5C)) +
            term(c.ac2, part_byte(part, 0x63));
  // Poly pressure counts only for notes 36-97, and unlike the other terms it is not masked to a
  // byte.
  const int pp = note >= 36 && note <= 97 ? poly_pressure[part][note] : 0;
  const int x = part_byte(part, 0x55);
  if (pp != 0 && x != 64) sum += sign_of(x - 64) * ((depth(x) * pp) >> 8);
  return sum;
}

int native_driver::note_att(const voice& v, int part) const {
  int a = sum_assigned_amplitude(part, v.note);
  const int b = parts[part].bend - 8192;
  const int c = part_byte(part, 0x25);
  // b is the bend offset from centre; it counts only when below centre or at least 64 above.
  // Example: bend 16383 gives b = 8191, b >> 6 = 127, and with depth 200, m = 127 * 200 / 256 =
  // 99.
  if ((b < 0 || b > 63) && c != 64) {
    const int m = ((std::abs(b >> 6) * rom8(kControlDepths + uint32_t(std::abs(c - 64)))) / 256) & 0xFF;
    a += (b < 0 ? -1 : 1) * (c < 64 ? -m : m);
  }
  const int l = v.element_level;
  // A drum voice whose element level is 0 takes 254 at once.
  if (v.drum && l == 0) return 254;
  const int vol = part_byte(part, 0x0B);
  const int expr = part_byte(part, kExpressionByte);
  // Volume and expression, each capped at 127, give f from 1 to 16384; vol 100 and expression 127
  // give 101 * 128 = 12928.
  int f = (std::min(vol, 127) + 1) * (std::min(expr, 127) + 1);
  if (l < 1) {
    // A volume of 0, or f of 127 or less, takes 255 instead of a curve entry.
    const int volume = vol != 0 && f > 127 ? 2 * rom8(kVolumeCurve + uint32_t(f >> 7)) : 255;
    return clamp_int(v.initial_attenuation + volume - 2 * rom8(kVolumeFloor), 0, 255);
  }
  f = vol ? f >> 7 : 0;
  int g = 0;
  const int master = state ? state->system[4] : 0;
  const int e = part_byte(part, kElementGainByte);
  // Example: element level 100 and gain 100 give x = 10000, so g = 10000 >> 7 = 78; x from 0x4000
  // up takes 128, and x of 255 or less takes 1.
  if (f + f * master >= 128 && e != 0) {
    const int x = l * std::min(e, 128);
    g = x > 255 ? (x < 0x4000 ? x >> 7 : 128) : 1;
  }
  // With no assigned amplitude the level curve is indexed by g alone; otherwise by a + g clamped
  // to 0-128.
  const int o = v.note_attenuation + rom8(kLevelCurve + uint32_t(a != 0 ? clamp_int(a + g, 0, 128) : g));
  return clamp_int(v.legato_attenuation + 2 * clamp_int(o, 0, 127), 0, 255);
}

int16_t native_driver::release_of(const voice& v, int part, int note) const {
  const uint8_t* e = v.element;
  int r = e ? e[76] : 0;
  const int t = part_byte(part, 0x1C);
  // A part byte 0x1C above 64 caps the rate by a limit entry; below 64 it raises rates under 56,
  // e.g. t = 32 and r = 20 give 20 + 16 = 36, never past 55.
  if (t > 64) {
    const bool xg_mode = state && state->mode == 1;
    const int s = xg_mode ? 1 : rom8(kProgramReleaseShift + uint32_t(part_byte(part, 0x03) & 0x7F));
    r = std::min<int>(rom8(kPartReleaseLimits + uint32_t(s + std::min(t, 127) - 64)), r);
  } else if (t < 64) {
    r = r < 56 ? std::min(r + ((65 - t) >> 1), 55) : r;
  }
  // Key scaling: note 72 with e[71] = 60 and e[70] = 80 adds 12 * 16 / 16 = 12.
  if (e) r += (note - e[71]) * (e[70] - 64) / 16;
  r = clamp_int(r, 1, 63);
  const int a = note_att(v, part) & 0xFF;
  uint16_t word;
  // The low byte is always the note attenuation; forced-off and cut voices take fixed high bytes
  // instead of a rate-table entry.
  if (v.forced_off) {
    word = uint16_t(0xF000 | a);
  } else if (v.cut) {
    word = uint16_t(0xD900 | a);
  } else {
    word = uint16_t(((rom8(kReleaseRates + 2 * uint32_t(r)) | 0x80) << 8) | a);
  }
  return int16_t(word);
}

void native_driver::release_or_defer(int slot) {
  // An unkeyed slot only gets release_at_key_on set; key_on releases it once the chip has been
  // keyed, which keeps a release from reaching a slot before its key-on.
  if (slots[slot].keyed) {
    release_slot(slot);
  } else {
    slots[slot].release_at_key_on = 1;
  }
}

// Releases every sounding slot of this part and note, not just one.
void native_driver::release_same_note(int part, int note) {
  for (int s = 0; s < kSlots; ++s) {
    const voice& v = slots[s];
    if (v.sounding && v.part == part && v.note == note) release_or_defer(s);
  }
}

void native_driver::release_slot(int slot) {
  voice& v = slots[slot];
  const int p = v.part;
  if (p < 0 || p >= kParts) return;
  // A damper-held voice stays sounding and is released later by release_held; forced-off voices
  // bypass the damper.
  if (parts[p].damper && !v.forced_off) {
    v.damper_held = 1;
    return;
  }
  if (v.sostenuto_held) return;
  const int receive_off = receive_note_off(p, v.note);
  if (v.element) {
    // Element voices always get the release word unless they are drum voices without note-off
    // receive; element-less voices get a fixed-rate word only when note-off is received, yet are
    // marked released either way.
    if (receive_off || !v.drum) write(slot, 7, uint16_t(release_of(v, p, v.note)));
  } else if (receive_off) {
    write(slot, 7, uint16_t(0xCF00 | (note_att(v, p) & 0xFF)));
  }
  v.sounding = 0;
  v.released = 1;
  // release_time starts the kReleaseLife window that free_slot and live_released measure.
  v.release_time = now;
  if (v.element) {
    filter_release(v);
    pitch_env_release(v, slot);
    steps_wanted = 1;
    // next_step_due = 0 makes the very next tick run a step pass for the release envelopes.
    next_step_due = 0;
  }
}

void native_driver::filter_release(voice& v) {
  const uint8_t* e = v.element;
  if (!e) return;
  v.filter_stage = 9;
  v.filter_target = nv::filter_level(rom_bytes(), e, e[58], v.filter_soft_velocity);
  int r = e[53];
  const int t = part_byte(v.part, 0x1C);
  // Part byte 0x1C at 64 leaves the element rate as is; above 64 it caps the rate, below 64 it
  // raises it to at least the limit.
  if (t != 64) {
    const int c = rom8(kFilterRateLimits + uint32_t(t));
    r = t > 64 ? std::min(c, r) : std::max(c, r);
  }
  r += v.filter_key_offset;
  // A rate of 63 or more, after the key offset, takes the value 0x8000; otherwise the table step
  // is signed to move toward the target.
  if (r >= 63) {
    v.filter_rate = 0x8000;
  } else {
    const int step = int16_t(rom16(kFilterRates + 2 * uint32_t(std::max(r, 0))));
    v.filter_rate = v.filter_value > v.filter_target ? -step : step;
  }
}

void native_driver::all_off(int part, bool force) {
  for (int s = 0; s < kSlots; ++s) {
    voice& v = slots[s];
    if (v.part != part) continue;
    // Forcing skips idle slots, clears both pedal holds and sets forced_off, so release_slot
    // ignores the damper and release_of uses the forced-off word; voices released earlier are
    // rewritten to it.
    if (force) {
      if (!v.sounding && !v.released) continue;
      v.damper_held = 0;
      v.sostenuto_held = 0;
      v.forced_off = 1;
      if (!v.sounding && v.element) write(s, 7, uint16_t(release_of(v, part, v.note)));
    }
    if (v.sounding) release_same_note(part, v.note);
  }
}

void native_driver::notes_off(int part) { all_off(part, false); }

void native_driver::damper_catch(int part) {
  for (int s = 0; s < kSlots; ++s) {
    voice& v = slots[s];
    // Only released, element-backed voices not forced off are caught; the held decay replaces
    // their release word until release_held.
    if (v.part != part || v.sounding || !v.released || !v.element || v.forced_off) continue;
    const uint8_t* e = v.element;
    v.damper_caught = 1;
    int d = e[75];
    const int k = part_byte(part, 0x1B);
    if (k < 64) d += (67 - k) >> 2;
    // Example: k = 127 subtracts (7 * 63) >> 4 = 27; k = 0 adds 67 >> 2 = 16.
    if (k > 64) d -= (7 * (std::min(k, 127) - 64)) >> 4;
    d += (v.note - e[71]) * (e[70] - 64) / 16;
    write(s, 7, uint16_t((rom8(kHeldDecayRates + 2 * uint32_t(clamp_int(d, 0, 63))) << 8) | 0x8000 |
                         (note_att(v, part) & 0xFF)));
  }
}

void native_driver::release_held(int part) {
  for (int s = 0; s < kSlots; ++s) {
    voice& v = slots[s];
    if (v.part != part) continue;
    // Damper-held voices are released now; caught voices get their ordinary release word back.
    if (v.sounding && v.damper_held) {
      v.damper_held = 0;
      release_same_note(part, v.note);
    } else if (!v.sounding && v.damper_caught && v.released && v.element) {
      v.damper_caught = 0;
      write(s, 7, uint16_t(release_of(v, part, v.note)));
    }
  }
}

void native_driver::release_sost(int part) {
  for (int s = 0; s < kSlots; ++s) {
    voice& v = slots[s];
    if (v.part != part || !v.sostenuto_held) continue;
    v.sostenuto_held = 0;
    if (!v.sounding) continue;
    // Only the slots with the smallest serial among the sounding slots of that note are released;
    // slots of the same note with a larger serial keep sounding.
    int oldest = -1;
    for (int o = 0; o < kSlots; ++o) {
      const voice& w = slots[o];
      if (w.sounding && w.part == part && w.note == v.note && (oldest < 0 || w.serial < oldest)) oldest = w.serial;
    }
    for (int o = 0; o < kSlots; ++o) {
      const voice& w = slots[o];
      if (w.sounding && w.part == part && w.note == v.note && w.serial == oldest) release_or_defer(o);
    }
  }
}

}  // namespace xg
