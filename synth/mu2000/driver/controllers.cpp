// Controllers, pitch bend and part parameters: the voices of a part follow
// them through their live words.
#include "synth/mu2000/driver/native_driver.h"

#include <algorithm>

#include "synth/mu2000/driver/part_bytes.h"
#include "synth/mu2000/engine/synth_state.h"

namespace xg {

namespace {

using namespace part_bytes;

constexpr uint32_t kAttackLimits = 0x1E5464;
constexpr uint32_t kAttackRates = 0x1F4DB8;
constexpr uint32_t kAttackFastest = 0x1F4DC0;
constexpr uint32_t kAttackSlowest = 0x1F4E36;
constexpr uint32_t kFilterLfoDepths = 0x1E62E0;
constexpr uint32_t kFilterLfoRates = 0x1E6516;
constexpr uint32_t kPartPanLeft = 0x1E6B90;
constexpr uint32_t kPartPanRight = 0x1E6C10;
constexpr uint32_t kStep = 441;

constexpr int kAc1Number = 0x59;
constexpr int kAc2Number = 0x60;

}  // namespace

// Part parameter addresses in these four ranges are controller-depth settings; set_part_param runs
// the depth refresh for them. The AC1 and AC2 number bytes (0x59, 0x60) fall in the gaps, so
// changing an assignment number alone refreshes nothing.
bool native_driver::assign_depth_address(int x) {
  return (x >= 0x1D && x <= 0x28) || (x >= 0x4D && x <= 0x58) || (x >= 0x5A && x <= 0x5F) || (x >= 0x61 && x <= 0x66);
}

// Rewrites the live words of every slot of part p from the current part bytes. Sounding voices get
// attenuation (7), pan (24), LFO (8, only if already nonzero), reverb and chorus sends (25, 26),
// cutoff (0, only if nonzero) and resonance (2). Released voices get only their release
// attenuation, and only while live_released holds.
void native_driver::refresh_part(int p) {
  // A part routed to an insertion effect gets pan word 0, and its chorus word keeps the high byte
  // but has 0x10 as its low byte.
  const bool ins = insertion_route(p) >= 0;
  for (int s = 0; s < kSlots; ++s) {
    voice& v = slots[s];
    if (v.part != p) continue;
    if (v.sounding) {
      write(s, 7, uint16_t(note_att(v, p)));
      // A negative fixed_pan means the pan comes from exact_pan; otherwise the value, capped at
      // 127, indexes the left table upward and the right table downward, so both reads stay inside
      // their 128-byte spans.
      const int pan = std::min(v.fixed_pan, 127);
      write(s, 24, ins ? 0
                       : v.fixed_pan < 0 ? exact_pan(v, p)
                                         : uint16_t(rom8(kPartPanLeft + uint32_t(pan)) << 8 |
                                                    rom8(kPartPanRight - uint32_t(pan))));
      if (v.lfo_word != 0) write(s, 8, lfo_word(v.lfo_word, p, v.note));
      write(s, 25, exact_send(v, p, false, v.reverb_word));
      const uint16_t chorus = exact_send(v, p, true, v.chorus_word);
      write(s, 26, ins ? uint16_t((chorus & 0xFF00) | 0x10) : chorus);
      if (v.cutoff_word != 0) {
        write(s, 0, cut_plain(v.cutoff_word, p, v.element, v.filter_velocity,
                              v.filter_lfo_offset + assign_cut(p, v.note)));
      }
      if (v.element) {
        int r = nv::sensed_resonance(v.element, v.filter_velocity);
        const int q = part_byte(p, 0x19);
        // Part byte 0x19 below 64 moves the element resonance down by the difference (q = 60 gives
        // r - 4). At or above 64 it only sets a floor (q = 80 gives max(r, 16)).
        r = q < 64 ? r + q - 64 : std::max(r, q - 64);
        // Bits 11-15 hold the resonance; the mask drops r's lowest bit, so r = 17 (0x4400) and r =
        // 16 both give 0x4000.
        write(s, 2, uint16_t((uint32_t(r) << 10) & 0xF800));
      }
    } else if (v.element && live_released(s)) {
      write(s, 7, uint16_t(release_of(v, p, v.note)));
    }
  }
}

void native_driver::apply_cc(int p) { refresh_part(p); }

// Writes pitch word 11 only for voices that have both an element and a zone and that refreshable
// allows. bend calls this at once when the grid is off.
void native_driver::apply_bend(int p) {
  for (int s = 0; s < kSlots; ++s) {
    voice& v = slots[s];
    if (v.part == p && v.element && v.zone && refreshable(s)) write(s, 11, pitch_of(v));
  }
}

// The assigned depth is capped at 15, then raised to half the tremolo depth; six bits of it are
// doubled into 0xAA00. Example: assignment 20 and tremolo 40 give max(15, 20) = 20, so the word is
// 0xAA28.
void native_driver::tremolo_write(voice& v, int slot) {
  int c = std::min(assign_amod(v.part, v.note), 15);
  c = std::max(c, v.tremolo_depth / 2);
  write(slot, 3, uint16_t(0xAA00 + 2 * (std::max(c, 0) & 0x3F)));
}

// The controller-depth refresh's filter-LFO pass: a new assignment moves
// each live voice's filter LFO depth target (and the depth, once running).
void native_driver::filter_lfo_depth_pass(int p) {
  for (int s = 0; s < kSlots; ++s) {
    voice& v = slots[s];
    // Voices whose filter LFO rate is 0 have no filter LFO to move.
    if (v.part != p || !v.element || v.filter_lfo_rate == 0 || !refreshable(s)) continue;
    const int a = clamp_int(assign_lfo_filter(p, v.key), 0, 22);
    // Assignments 0 and 1 map to 0 and 4; above that the index rises by one every two steps from 5
    // (a = 2 gives 5, a = 22 gives 15). The element's byte 15 then acts as a floor.
    const int k = a < 2 ? 4 * a : ((a + 1) >> 1) + 4;
    const int d = rom8(kFilterLfoDepths + uint32_t(std::max(k, v.element[15] & 0x7F)));
    v.filter_lfo_depth_target = d;
    // When lfo_live is clear, only the target changes here.
    if (v.lfo_live) v.filter_lfo_depth = d;
  }
}

// The controller-depth refresh's level and amplitude-modulation passes.
void native_driver::level_and_amod_pass(int p) {
  for (int s = 0; s < kSlots; ++s) {
    voice& v = slots[s];
    if (v.part != p || !v.element) continue;
    if (v.sounding) {
      write(s, 7, uint16_t(note_att(v, p)));
    } else if (live_released(s)) {
      write(s, 7, uint16_t(release_of(v, p, v.note)));
    }
  }
  // Same word as tremolo_write, except the tremolo half counts only once the voice's LFO is live.
  for (int s = 0; s < kSlots; ++s) {
    voice& v = slots[s];
    if (v.part != p || !v.element || !refreshable(s)) continue;
    int c = std::min(assign_amod(p, v.note), 15);
    c = std::max(c, v.lfo_live ? v.tremolo_depth / 2 : 0);
    write(s, 3, uint16_t(0xAA00 + 2 * (std::max(c, 0) & 0x3F)));
  }
}

// Runs the filter LFO pass and marks voices for a pitch refresh. Setting steps_wanted and
// next_step_due = 0 asks for a step at once. The level and amplitude-modulation writes come last.
void native_driver::refresh_assigned(int p) {
  filter_lfo_depth_pass(p);
  for (int s = 0; s < kSlots; ++s) {
    voice& v = slots[s];
    if (v.part == p && v.element && v.zone && refreshable(s)) v.pitch_refresh = 1;
  }
  steps_wanted = 1;
  next_step_due = 0;
  level_and_amod_pass(p);
}

void native_driver::pitch_lfo_pass(int p) {
  for (int s = 0; s < kSlots; ++s) {
    voice& v = slots[s];
    if (v.part == p && v.lfo_word != 0 && refreshable(s)) write(s, 8, lfo_word(v.lfo_word, p, v.note));
  }
}

// Recomputes attack word 4 from element byte 73 and part attack byte 0x1A. At 64 the rate is only
// capped at 63; above 64 the ROM limit caps it; below 64 it grows by (65 - t) >> 1 (t = 40, a = 10
// gives 22). The low byte of attack_word is kept.
void native_driver::attack_refresh(int p) {
  const int t = part_byte(p, 0x1A);
  for (int s = 0; s < kSlots; ++s) {
    voice& v = slots[s];
    if (v.part != p || !v.sounding || !v.element) continue;
    int a = v.element[73];
    if (t == 64) {
      a = std::min(a, 63);
    } else if (t > 64) {
      a = std::min<int>(rom8(kAttackLimits + uint32_t(std::min(t, 127))), a);
    } else {
      a = std::min(a + ((65 - t) >> 1), 63);
    }
    // kAttackFastest is kAttackRates + 8 and kAttackSlowest is kAttackRates + 126. So a = 0 reads
    // the same byte as index 8, and a = 63 reads the last even entry, as build_note's attack word
    // does.
    const uint32_t at = a == 0 ? kAttackFastest : 2 * a < 125 ? kAttackRates + 2 * uint32_t(a) : kAttackSlowest;
    write(s, 4, uint16_t(rom8(at) << 8 | (v.attack_word & 0xFF)));
    if (v.filter_stage == 0 && v.filter_rate != 0) filter_attack_inc(v);
  }
}

// The two checks are independent: if AC1 and AC2 carry the same controller number, both values
// update and the refresh runs twice.
void native_driver::assignable(int p, int controller, int value) {
  if (controller == part_byte(p, kAc1Number)) {
    parts[p].ac1 = value & 0x7F;
    refresh_assigned(p);
  }
  if (controller == part_byte(p, kAc2Number)) {
    parts[p].ac2 = value & 0x7F;
    refresh_assigned(p);
  }
}

// Returns false for an out-of-range part and for 6, 94 and 98-101, which do nothing here. It also
// returns false for 67, 120, 121, 123-125 and unmatched numbers, even though those act. Every
// other handled controller returns true.
bool native_driver::control(int p, int controller, int value) {
  if (p < 0 || p >= kParts) return false;
  part_controls& c = parts[p];
  switch (controller) {
    case 1:
      refresh_assigned(p);
      refresh_part(p);
      return true;
    case 5:
      c.portamento_time = value;
      return true;
    case 6:
    case 94:
    case 98:
    case 99:
    case 100:
    case 101:
      return false;
    case 7:
    case 10:
    case 11:
    case 71:
    case 72:
    case 74:
    case 75:
    case 91:
    case 93:
      refresh_part(p);
      return true;
    // Only a transition from up to down calls damper_catch; a second "down" value does nothing.
    // Any value of 63 or less releases the held notes.
    case 64: {
      const bool was_down = c.damper;
      c.damper = value > 63;
      if (!c.damper) {
        release_held(p);
      } else if (!was_down) {
        damper_catch(p);
      }
      return true;
    }
    case 65:
      c.portamento_on = value > 63;
      return true;
    // Unlike the damper, there is no transition check: each pressed value marks the voices that
    // are sounding at that moment.
    case 66:
      c.sostenuto = value > 63;
      if (!c.sostenuto) {
        release_sost(p);
      } else {
        for (voice& v : slots) {
          if (v.part == p && v.sounding) v.sostenuto_held = 1;
        }
      }
      return true;
    case 67:
      c.soft = value > 63;
      return false;
    case 73:
      attack_refresh(p);
      refresh_part(p);
      return true;
    case 84:
      c.portamento_source = value & 0x7F;
      return true;
    case 120:
      all_off(p, true);
      return false;
    // Centres bend at 8192 and clears the pedals and portamento, with portamento_source at -1. It
    // then releases pedal-held notes and reapplies the bend and the controller words.
    case 121:
      c.bend = 8192;
      c.portamento_on = 0;
      c.damper = 0;
      c.sostenuto = 0;
      c.portamento_source = -1;
      release_held(p);
      release_sost(p);
      apply_bend(p);
      apply_cc(p);
      return false;
    case 123:
    case 124:
    case 125:
      all_off(p, false);
      return false;
    // Both mono and poly first silence the part's notes; 126 sets mono and 127 clears it.
    case 126:
    case 127:
      all_off(p, true);
      c.mono = controller == 126;
      return true;
    default:
      assignable(p, controller, value);
      return false;
  }
}

void native_driver::bend(int p, int value) {
  if (p < 0 || p >= kParts) return;
  parts[p].bend = value;
  // The depth passes run only when some part byte 0x24-0x28 differs from its neutral value (64,
  // 64, 0, 0, 0).
  if (part_byte(p, 0x24) != 64 || part_byte(p, 0x25) != 64 || part_byte(p, 0x26) != 0 || part_byte(p, 0x27) != 0 ||
      part_byte(p, 0x28) != 0) {
    // Passes 1, 3 and 4 of the controller-depth refresh, then the pitch LFO.
    filter_lfo_depth_pass(p);
    level_and_amod_pass(p);
    pitch_lfo_pass(p);
  }
  if (grid_active) {
    // Rounds now down to a multiple of 441, adds grid_offset and moves one step on if the result
    // is earlier than now. Example: now = 1000 and offset 10 give 882 + 10 = 892, which is less
    // than 1000, so the bend is due at 1333.
    uint64_t t = now / kStep * kStep + grid_offset;
    if (t < now) t += kStep;
    bend_due[p] = t;
    next_bend_due = std::min(next_bend_due, t);
  } else {
    apply_bend(p);
  }
}

// The value argument is unused; the part bytes it reads must already hold the new value.
void native_driver::set_part_param(int p, uint8_t parameter, uint8_t) {
  if (p < 0 || p >= kParts) return;
  if (parameter == 0x1A) attack_refresh(p);
  if (parameter == 0x15) {
    const nv::rom_view view = rom_bytes();
    for (int s = 0; s < kSlots; ++s) {
      voice& v = slots[s];
      if (v.part != p || !v.sounding || !v.element) continue;
      // Passing -1 as the program number in XG mode makes lfo_speed use the XG table rather than
      // the GS one.
      const int s6 = nv::lfo_speed(view, v.element, part_byte(p, 0x15), xg_mode() ? -1 : part_byte(p, 0x03));
      // Bit 14 follows element byte 9 and the speed sits in bits 8-13. Adding back lfo_word's low
      // byte keeps the current depth.
      v.lfo_base_word = uint16_t((v.element[9] != 0 ? 0x4000 : 0) | (s6 << 8));
      v.lfo_word = uint16_t(v.lfo_base_word + (v.lfo_word & 0xFF));
      if (v.filter_lfo_rate != 0) v.filter_lfo_rate = rom16(kFilterLfoRates + 2 * uint32_t(s6));
      write(s, 8, lfo_word(v.lfo_word, p, v.note));
    }
  }
  if (assign_depth_address(parameter)) {
    refresh_assigned(p);
    pitch_lfo_pass(p);
  }
}

}  // namespace xg
