// The envelopes and modulations the driver steps itself on the 441-sample
// grid: filter envelope and filter LFO, pitch envelope, LFO delay and depth
// ramps, sample-and-hold pitch, portamento and deferred bends.
#include "synth/mu2000/driver/native_driver.h"

#include <algorithm>
#include <cstdlib>

#include "synth/mu2000/driver/part_bytes.h"
#include "synth/mu2000/driver/vib_depth_tables.h"
#include "synth/mu2000/engine/synth_state.h"

namespace xg {

namespace {

using namespace part_bytes;

constexpr uint32_t kPitchRates = 0x1E6C95;
constexpr uint32_t kPitchReleaseLimits = 0x1E54A4;
constexpr uint32_t kCutoffTable = 0x1E5B58;
constexpr uint32_t kLfoDepthCodes = 0x1E6596;
constexpr uint32_t kLfoDepthIndex = 0x1E63F0;
// The filter envelope and portamento advance once per kStep ticks, while sample-and-hold and the
// vibrato delay and depth ramps advance once per kLfoStep ticks, twice as long.
constexpr uint64_t kStep = 441;
constexpr uint64_t kLfoStep = 882;

}  // namespace

// Moves the pitch envelope to stage 3 and writes rate word 9 and level word 10. Nothing changes
// when element bytes 33 and 34 are equal, part byte 0x6B is 64 and the voice is already in stage
// 3.
void native_driver::pitch_env_release(voice& v, int slot) {
  const uint8_t* e = v.element;
  if (!e) return;
  const int p = v.part;
  const int level = part_byte(p, 0x6B);
  if (e[33] == e[34] && level == 64 && v.pitch_stage == 3) return;
  v.pitch_stage = 3;
  const int a = part_byte(p, 0x6C);
  int d;
  if (a >= 65) {
    d = std::min<int>(rom8(kPitchReleaseLimits + uint32_t(a)), e[29]);
  } else {
    // Part byte 0x6C below 64 lengthens the rate by half its distance from 64. For example, 60
    // with e[29] = 40 gives 40 + 2 = 42, capped at 63, and a negative result becomes 63.
    d = std::min(e[29] - ((a - 64) >> 1), 63);
    if (d < 0) d = 63;
  }
  d += (64 - part_byte(p, 0x1C)) >> 2;
  d = clamp_int(d, 0, 63);
  d = nv::pitch_rate_index(e, d, v.note, v.pitch_velocity);
  write(slot, 9, uint16_t(rom8(kPitchRates + 2 * uint32_t(d)) << 8));
  int y = level + e[34];
  // The level is folded to 0..127 with 64 as centre. For example, part level 64 with e[34] = 20
  // gives 84, then 20; sums below 64 give 0, and sums of 191 or more give 127.
  y = y < 64 ? 0 : y < 191 ? y - 64 : 127;
  const int cents = nv::pitch_level_cents(e, y, v.pitch_velocity);
  write(slot, 10, uint16_t((e[10] ? 0x4000 : 0) | (nv::pitch_code(rom_bytes(), cents) & 0x3FFF)));
}

// Walks stages 0 and 1 from the current stage and skips any stage whose start and end levels
// (e[31+i], e[32+i]) match. The first stage that moves is written and becomes the current stage
// plus one; if neither moves, the envelope is parked in stage 3.
void native_driver::pitch_env_next(voice& v, int slot) {
  const uint8_t* e = v.element;
  if (!e) return;
  for (int i = v.pitch_stage; i < 2; ++i) {
    if (e[31 + i] == e[32 + i]) continue;
    v.pitch_stage = i + 1;
    int f = e[27 + i];
    if (i == 1) f += (64 - part_byte(v.part, 0x1B)) >> 2;
    f = clamp_int(f, 0, 63);
    f = nv::pitch_rate_index(e, f, v.note, v.pitch_velocity);
    write(slot, 9, uint16_t(rom8(kPitchRates + 2 * uint32_t(f)) << 8));
    const int cents = nv::pitch_level_cents(e, e[32 + i], v.pitch_velocity);
    write(slot, 10, uint16_t((e[10] ? 0x4000 : 0) | nv::pitch_code(rom_bytes(), cents)));
    return;
  }
  v.pitch_stage = 3;
}

// next_bend_due caches the earliest pending due time, so the scan over parts is skipped until
// then. A due time of 0 means no bend is pending. Each fired entry is cleared before apply_bend,
// and the cache is rebuilt from the entries that remain, or kNever.
void native_driver::run_due_bends(uint64_t t) {
  if (t < next_bend_due) return;
  uint64_t next = kNever;
  for (int p = 0; p < kParts; ++p) {
    if (bend_due[p] == 0) continue;
    if (bend_due[p] <= t) {
      bend_due[p] = 0;
      apply_bend(p);
    } else {
      next = std::min(next, bend_due[p]);
    }
  }
  next_bend_due = next;
}

// Returns false when sample-and-hold is inactive, meaning there is no element or the countdown is
// below 1. Otherwise it catches up every elapsed tick and lowers next to the following due time.
bool native_driver::sample_hold_step(voice& v, int slot, uint64_t t, uint64_t& next) {
  const uint8_t* e = v.element;
  if (!e || v.hold_countdown < 1) return false;
  bool drawn = false;
  while (v.hold_due <= t) {
    const int before = v.hold_countdown--;
    if (before <= 1) {
      const int x = int8_t(draw_random());
      v.hold_value = ((x >> 1) * e[14]) >> 2;
      // Holds each value for 64 - e[11] ticks. For example, e[11] = 60 draws every 4th tick, and
      // 63 or above draws on every tick.
      v.hold_countdown = e[11] < 63 ? 64 - e[11] : 1;
      drawn = true;
    }
    v.hold_due += kLfoStep;
  }
  // Word 11 is written once after the catch-up, and only when a value was drawn.
  if (drawn && v.zone) write(slot, 11, pitch_of(v));
  next = std::min(next, v.hold_due);
  return true;
}

// Turns the 15-bit phase into a signed shape of about ±0x2000. The triangle rises to 0x2000, falls
// to -0x2000 at phase 0x6000 and rises back; the other shape is a halved sawtooth. The magnitude
// is scaled first and the sign reapplied, so both halves round alike. For example, phase 0x1000
// with depth 64 gives 4096*64>>9 = 512.
void native_driver::filter_lfo_step(voice& v) {
  if (v.filter_lfo_rate == 0) return;
  const int p = v.filter_lfo_phase & 0x7FFF;
  int m;
  if (v.filter_lfo_triangle) {
    m = p < 0x2000 ? p : p < 0x6000 ? 0x4000 - p : p - 0x8000;
  } else {
    m = (p >= 0x4000 ? p - 0x8000 : p) >> 1;
  }
  const int magnitude = (std::abs(m) * v.filter_lfo_depth) >> 9;
  v.filter_lfo_offset = m < 0 ? -magnitude : m > 0 ? magnitude : 0;
  // The phase stays frozen while the depth is 0.
  if (v.filter_lfo_depth != 0) v.filter_lfo_phase = (p + v.filter_lfo_rate) & 0x7FFF;
}

void native_driver::write_cutoff(voice& v, int slot) {
  const uint8_t* e = v.element;
  // The base cutoff comes from the ROM table at e[37]. When e[38] is 255 and a per-note table
  // exists, its signed byte is added in steps of 32.
  int b = rom16(kCutoffTable + 2 * uint32_t(e[37]));
  int8_t table = 0;
  if (e[38] == 255 && nv::per_note_byte(rom_bytes(), e, 44, v.note, table)) b += table * 32;
  const int g = clamp_int(b, 0, 4095) + (v.filter_value >> 2);
  // Sums above 2048 keep their low 11 bits under flag 0x1000; for example, 3000 gives 0x1000 |
  // 952. Anything else becomes the floor code 0x1001. cutoff_word keeps this code so vibrato_steps
  // can rewrite word 0 without re-running the envelope.
  const uint16_t code = g > 2048 ? uint16_t(0x1000 | (std::min(g, 4095) & 0x7FF)) : uint16_t(0x1001);
  v.cutoff_word = code;
  write(slot, 0, cut_plain(code, v.part, e, v.filter_velocity, v.filter_lfo_offset + assign_cut(v.part, v.note)));
}

void native_driver::filter_steps(voice& v, int slot, uint64_t t, bool sounding) {
  // While sounding, stepping also waits until hold_off.
  if (v.filter_due > t || (sounding && hold_off > t)) return;
  auto one_step = [&]() {
    // A rate of 0x8000 advances to the next stage at once, and a rate of 0 holds. Otherwise the
    // value moves by the rate, and the stage ends when it reaches or crosses its target in the
    // rate's direction.
    if (v.filter_rate == 0x8000) {
      filter_next_stage(v);
    } else if (v.filter_rate != 0) {
      v.filter_value += v.filter_rate;
      if ((v.filter_rate > 0 && v.filter_value >= v.filter_target) ||
          (v.filter_rate < 0 && v.filter_value <= v.filter_target)) {
        filter_next_stage(v);
      }
    }
    filter_lfo_step(v);
  };
  one_step();
  v.filter_due += kStep;
  while (v.filter_due <= t && (!sounding || hold_off <= t)) {
    one_step();
    v.filter_due += kStep;
  }
  // The cutoff is written once after all catch-up steps, not once per step.
  write_cutoff(v, slot);
  if (v.pitch_refresh && v.zone) {
    v.pitch_refresh = 0;
    write(slot, 11, pitch_of(v));
  }
}

void native_driver::vibrato_steps(voice& v, int slot, uint64_t t, uint64_t& next) {
  auto depth_done = [&]() {
    // The ramp counts as done when the depth has reached its target and either no ramp is active
    // or the ramp has passed 126.
    return v.vibrato_depth >= v.vibrato_depth_target && (!v.vibrato_ramp_active || v.vibrato_ramp > 126);
  };
  if (v.vibrato_delay <= 0 && depth_done()) return;
  if (t >= v.vibrato_due) {
    bool depth_step = false;
    bool first = true;
    const int depth_before = v.vibrato_depth;
    while (v.vibrato_due <= t) {
      if (v.vibrato_delay > 0) {
        --v.vibrato_delay;
        if (v.vibrato_delay == 0 && v.tremolo_pending && depth_done()) {
          tremolo_write(v, slot);
          v.tremolo_pending = 0;
        }
      } else {
        if (depth_done()) break;
        if (first && v.tremolo_pending) {
          tremolo_write(v, slot);
          v.tremolo_pending = 0;
        }
        first = false;
        v.lfo_live = 1;
        v.filter_lfo_depth = v.filter_lfo_depth_target;
        v.vibrato_depth = std::min(v.vibrato_depth_target, v.vibrato_depth + v.vibrato_depth_step);
        v.vibrato_ramp = std::min(v.vibrato_ramp + v.vibrato_ramp_step, 127);
        depth_step = true;
      }
      v.vibrato_due += kLfoStep;
    }
    if (depth_step) {
      const bool xg = xg_mode();
      // Depth codes of 128 or more are compressed as (x & 0x7F) << 3, so every comparison is made
      // on decoded values.
      auto decode = [](int x) { return x >= 128 ? (x & 0x7F) << 3 : x; };
      auto code = [&](int i) { return int(rom8(kLfoDepthCodes + rom8(kLfoDepthIndex + uint32_t(clamp_int(i, 0, 127))))); };
      int dv = std::min(v.vibrato_depth_param, 127);
      // A negative parameter, or outside xg_mode one below 65, is treated as the neutral 64.
      if (dv < 0 || (!xg && dv < 65)) dv = 64;
      const int c = code(v.vibrato_depth);
      int e;
      if (dv <= 63) {
        const int f = 14 * dv + decode(c) - 896;
        // Re-encodes with the inverse of decode. For example, dv = 60 and decode(c) = 100 give 840
        // + 100 - 896 = 44; a result of 128 or more is stored as (f >> 3) | 0x80, and one below 1
        // as 0.
        e = f < 1 ? 0 : f < 128 ? f : (f >> 3) | 0x80;
      } else {
        e = c;
      }
      const int g = (xg ? nv::VIB_DEPTH_TAB : nv::VIB_DEPTH_TAB_GS)[dv];
      const int ramp = code(v.vibrato_ramp);
      const int h = g ? (decode(ramp) < decode(g) ? ramp : g) : 0;
      // Keeps whichever of the depth code and the table-limited ramp code decodes larger, under
      // the voice's base high bits.
      const uint16_t word = uint16_t((decode(e) < decode(h) ? h : e) | v.lfo_base_word);
      if (word != v.lfo_word || v.vibrato_depth != depth_before) {
        v.lfo_word = word;
        write(slot, 8, lfo_word(word, v.part, v.note));
        // Recomputes the filter LFO offset with the same shape as filter_lfo_step but without
        // advancing the phase, then rewrites word 0 from the stored cutoff_word.
        if (v.filter_lfo_rate != 0 && v.element) {
          const int p = v.filter_lfo_phase & 0x7FFF;
          int m;
          if (v.filter_lfo_triangle) {
            m = p < 0x2000 ? p : p < 0x6000 ? 0x4000 - p : p - 0x8000;
          } else {
            m = (p >= 0x4000 ? p - 0x8000 : p) >> 1;
          }
          const int magnitude = (std::abs(m) * v.filter_lfo_depth) >> 9;
          v.filter_lfo_offset = m < 0 ? -magnitude : m > 0 ? magnitude : 0;
          write(slot, 0, cut_plain(v.cutoff_word, v.part, v.element, v.filter_velocity,
                                   v.filter_lfo_offset + assign_cut(v.part, v.note)));
        }
      }
    }
  }
  // next is lowered only while a delay or ramp is still running.
  if (!(v.vibrato_delay <= 0 && depth_done())) next = std::min(next, v.vibrato_due);
}

void native_driver::glide_steps(voice& v, int slot, uint64_t t) {
  // glide_offset moves toward 0 by glide_step per kStep without overshooting. pitch_of uses it
  // shifted right by 8, so it counts 1/256 cents.
  if (v.glide_offset == 0 || v.glide_due > t) return;
  while (v.glide_due <= t && v.glide_offset != 0) {
    if (v.glide_offset > 0) {
      v.glide_offset = v.glide_offset > v.glide_step ? v.glide_offset - v.glide_step : 0;
    } else {
      v.glide_offset = -v.glide_offset > v.glide_step ? v.glide_offset + v.glide_step : 0;
    }
    v.glide_due += kStep;
  }
  write(slot, 11, pitch_of(v));
}

}  // namespace xg
