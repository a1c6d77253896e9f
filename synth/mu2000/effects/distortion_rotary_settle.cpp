// Settlement of DSP kind 17: the record load, the four handlers' tone
// tables and amp records, the single- and two-rotor parts and the clip path.
#include "synth/mu2000/effects/distortion_rotary.h"

#include <algorithm>

#include "synth/mu2000/effects/distortion.h"
#include "synth/mu2000/effects/drive_kernels.h"
#include "synth/mu2000/effects/effect_rom_layout.h"
#include "synth/mu2000/effects/modulation_helpers.h"

namespace zar2000::native_fx {

// As in the other kinds, each field is a stored word at a fixed index times a fixed factor, picked
// into the section order the header gives.
void distortion_rotary_params::load(const float* c, const int* w) {
  in_gain_l = c[2], in_gain_r = c[3];
  const float ta[3] = {2 * c[6], 2 * c[4], 2 * c[5]}, tb[3] = {2 * c[9], 2 * c[7], 2 * c[8]};
  std::copy(ta, ta + 3, tone_a);
  std::copy(tb, tb + 3, tone_b);
  const int stage_at[8] = {15, 19, 25, 31, 34, 37, 43, 49};
  for (int k = 0; k < 8; ++k) clip_stage[k] = 16 * c[stage_at[k]];
  for (int k = 0; k < 5; ++k) clip_tap[k] = c[55 + k];
  clip_level = c[62];
  // second writes scale * c[i] for each listed index, in order, as b0, b1, b2, a1, a2.
  auto second = [&](float* out, float scale, std::initializer_list<int> at) {
    int k = 0;
    for (int i : at) out[k++] = scale * c[i];
  };
  second(post_lp, 2, {67, 64, 63, 66, 65});
  second(tone_c, 2, {72, 68, 69, 71, 70});
  second(tone_d, 16, {77, 73, 74, 75, 76});
  split_a = 4 * c[85], split_b = 4 * c[87];
  second(rotor_a_eq1, 2, {24, 21, 20, 23, 22});
  second(rotor_a_eq2, 16, {30, 26, 27, 29, 28});
  second(rotor_b_eq1, 2, {42, 39, 38, 41, 40});
  second(rotor_b_eq2, 16, {48, 44, 45, 47, 46});
  line_a_send = c[52], line_b_send = c[60];
  // Tap i's address word is w[1], w[3], w[5] or w[7]. It is measured against the base words w[19]
  // (line A) and w[21] (line B) modulo 65536, and the nearer base picks the line. Address 4608
  // against bases 4096 and 4352 gives dA 512 and dB 256, so the tap reads line B with length 256.
  // Equal distances pick line A, and an address below a base wraps to a large distance.
  const int address[4] = {1, 3, 5, 7};
  for (int i = 0; i < 4; ++i) {
    const int32_t dA = int32_t((uint32_t(w[address[i]]) - uint32_t(w[19])) & 0xFFFF);
    const int32_t dB = int32_t((uint32_t(w[address[i]]) - uint32_t(w[21])) & 0xFFFF);
    tap_length[i] = std::min(dA, dB);
    tap_line[i] = dA > dB ? 1 : 0;
  }
  tap_excursion[0] = 32768 * c[0], tap_excursion[1] = 32768 * c[1];
  tap_excursion[2] = 32768 * c[12], tap_excursion[3] = 32768 * c[13];
  tap_am_depth[0] = c[14], tap_am_depth[1] = c[50], tap_am_depth[2] = c[51], tap_am_depth[3] = c[61];
  out_l_tap0 = 4 * c[88], out_l_tap2 = 4 * c[89], out_l_tap3 = 4 * c[90], out_l_direct = 4 * c[91];
  out_r_tap1 = 4 * c[92], out_r_tap2 = 4 * c[94], out_r_tap3 = 4 * c[93], out_r_direct = 4 * c[95];
}

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

namespace layout = xg::effect_rom_layout;
using native_fx::depth_of;
using native_fx::distortion_rotary_params;

namespace distortion_rotary {

namespace {

// Parameters count from 1: P(r, 1) is values[0].
int P(const effect_request& r, int n) { return r.values[n - 1]; }

void put(float (&section)[5], const section_coefs& s) {
  section[0] = s.b0, section[1] = s.b1, section[2] = s.b2, section[3] = s.a1, section[4] = s.a2;
}

// All four LFOs take the rate code of parameter 1.
void put_rates(const effect_request& r, effect_extras& x) {
  for (int k = 0; k < 4; ++k) put_rate_code(x.lfo_words[k], r.rom, P(r, 1));
}

void set_post_lp(const effect_request& r, distortion_rotary_params& p, int gain, int q) {
  put(p.post_lp, filt2_coefs(r.rom, 4, 1, P(r, 15), gain, q));
}

// The post low-pass voicing of the amp handlers by amp type.
void set_amp_post_lp(const effect_request& r, distortion_rotary_params& p, int amp_type) {
  // Amp type 1 uses gain 56 with Q 15, type 2 gain 64 with Q 15, and any other type gain 64 with Q
  // 7. The frequency always comes from parameter 15.
  if (amp_type == 1)
    set_post_lp(r, p, 56, 15);
  else if (amp_type == 2)
    set_post_lp(r, p, 64, 15);
  else
    set_post_lp(r, p, 64, 7);
}

}  // namespace

// Record t starts at kAmpRecords + kAmpRecordBytes * t. For each filter, the bytes run type, gain,
// frequency, so the frequency is read from offset 2 before the gain at offset 1. Only the fourth
// filter takes a Q, from byte 12; the first three get Q 0.
tone_setting amp_tone(const effect_request& r, int amp_type) {
  const native_fx::rom_reader rom(r.rom);
  const int64_t at = int64_t(drive_parts::kAmpRecords) + int64_t(drive_parts::kAmpRecordBytes) * amp_type;
  auto b = [&](int k) { return int32_t(rom.u8(at + k)); };
  return {{{b(0), b(2), b(1), 0}, {b(3), b(5), b(4), 0}, {b(6), b(8), b(7), 0}, {b(9), b(11), b(10), b(12)}}};
}

// The first two filters become first-order sections that keep b0, b1 and a1. The last two are
// second-order designs, and their gain and Q are masked to the low 8 bits.
void set_tone(const effect_request& r, distortion_rotary_params& p, const tone_setting& tone) {
  const filter_setting* f = tone.filter;
  const drive_parts::first_order_section a = drive_parts::first_order_design(r.rom, f[0].type, f[0].frequency, f[0].gain, 1);
  const drive_parts::first_order_section b = drive_parts::first_order_design(r.rom, f[1].type, f[1].frequency, f[1].gain, 1);
  p.tone_a[0] = a.b0, p.tone_a[1] = a.b1, p.tone_a[2] = a.a1;
  p.tone_b[0] = b.b0, p.tone_b[1] = b.b1, p.tone_b[2] = b.a1;
  put(p.tone_c, filt2_coefs(r.rom, f[2].type, 1, f[2].frequency, f[2].gain & 0xFF, f[2].q & 0xFF));
  put(p.tone_d, filt2_coefs(r.rom, f[3].type, 4, f[3].frequency, f[3].gain & 0xFF, f[3].q & 0xFF));
}

void set_single_rotor_parts(const effect_request& r, distortion_rotary_params& p, effect_extras& x, int edge) {
  put_rates(r, x);
  const int d = P(r, 2);
  for (int i = 0; i < 4; ++i) p.tap_am_depth[i] = depth_of(d);
  // One depth parameter d sets all four taps. With d = 100, taps 0 and 1 get 4 * ((100 >> 5) & 7)
  // = 12. Taps 2 and 3 get 4 * ((13700 / 2048) & 31) = 24.
  p.tap_excursion[0] = p.tap_excursion[1] = float(4 * ((d >> 5) & 7));
  p.tap_excursion[2] = p.tap_excursion[3] = float(4 * ((137 * (d & 255) / 2048) & 31));
  put(p.rotor_a_eq1, filt2_coefs(r.rom, 2, 1, P(r, 6), P(r, 7) & 0xFF, 0));
  put(p.rotor_a_eq2, filt2_coefs(r.rom, 7, 4, P(r, 8), P(r, 9) & 0xFF, 0));
  // Rotor B copies rotor A's two EQs, so both paths are filtered alike.
  std::copy(p.rotor_a_eq1, p.rotor_a_eq1 + 5, p.rotor_b_eq1);
  std::copy(p.rotor_a_eq2, p.rotor_a_eq2 + 5, p.rotor_b_eq2);
  // The balance parameter is capped at 128. Every tap weight takes the wet level, and both direct
  // weights take the dry level.
  const dry_wet levels = dry_wet_levels(r, std::min(P(r, 10), 128), layout::mix_curve);
  p.out_l_tap0 = p.out_l_tap2 = p.out_l_tap3 = levels.wet;
  p.out_r_tap1 = p.out_r_tap2 = p.out_r_tap3 = levels.wet;
  p.out_l_direct = p.out_r_direct = levels.dry;
  set_drive(r, p, P(r, 14), P(r, 16), edge);
}

void set_two_rotor_parts(const effect_request& r, distortion_rotary_params& p, effect_extras& x,
                         const crossover_setting& crossover, int edge) {
  put_rates(r, x);
  const int h = P(r, 12);
  // Parameter 12 offsets the phase of LFO 2 by 64 and LFO 1 by 4, masked to 8 bits. With h = 200,
  // LFO 2 gets 8 and LFO 1 gets 204.
  put_phase_code(x.lfo_words[2], r.rom, (h + 64) & 0xFF);
  put_phase_code(x.lfo_words[1], r.rom, (h + 4) & 0xFF);
  const int d1 = P(r, 2), d2 = P(r, 3);
  // Parameter 2 sets taps 0 and 2 and parameter 3 sets taps 1 and 3, from different bit fields. A
  // value of 100 gives an excursion of 4 * 25 = 100 for the first pair and 4 * 12 = 48 for the
  // second.
  p.tap_am_depth[0] = p.tap_am_depth[2] = depth_of(d1);
  p.tap_excursion[0] = p.tap_excursion[2] = float(4 * ((d1 >> 2) & 63));
  p.tap_am_depth[1] = p.tap_am_depth[3] = depth_of(d2);
  p.tap_excursion[1] = p.tap_excursion[3] = float(4 * ((d2 >> 3) & 31));

  // Parameter 4 past the table's end would read outside it.
  const int balance = std::min(P(r, 4), 128);
  const native_fx::rom_reader rom(r.rom);
  // T reads signed mix_curve entry k as 4 * word / 32768. A balance of 0 gives left tap 0 and
  // right tap 2 entry 128, and left tap 3 and right tap 1 entry 0.
  auto T = [&](int k) { return 4.0f * float(rom.s16(int64_t(layout::mix_curve) + 2 * k)) / 32768.0f; };
  p.out_l_tap0 = p.out_r_tap2 = T(128 - balance);
  p.out_l_tap3 = p.out_r_tap1 = T(balance);
  // Each output then uses two taps. The direct weights keep the record's values.
  p.out_l_tap2 = p.out_r_tap3 = 0.0f;

  // Parameter 11 plus the crossover offsets sets both first EQs, masked to 8 bits. With
  // dt_crossover and f = 40, rotor A's design is at index 38 and rotor B's at 43.
  const int f = P(r, 11);
  put(p.rotor_a_eq1, filt2_coefs(r.rom, 4, 1, (crossover.low_offset + f) & 0xFF, 64, crossover.low_q & 0xFF));
  put(p.rotor_b_eq1, filt2_coefs(r.rom, 5, 1, (crossover.high_offset + f) & 0xFF, 64, crossover.high_q & 0xFF));
  put(p.rotor_a_eq2, filt2_coefs(r.rom, 2, 4, P(r, 6), P(r, 7) & 0xFF, 0));
  put(p.rotor_b_eq2, filt2_coefs(r.rom, 7, 4, P(r, 8), P(r, 9) & 0xFF, 0));
  set_drive(r, p, P(r, 14), P(r, 16), edge);
}

void set_drive(const effect_request& r, distortion_rotary_params& p, int drive, int level, int edge) {
  // The two-rotor handlers judge the connection by the copy of the mix
  // word taken when parameter 14 or 16 last arrived.
  effect_request judged = r;
  // Only the copy's mix word changes; r stays as given.
  if (r.handler == 13 || r.handler == 14) judged.mix[9] = r.latched_mix9;
  const drive_parts::clip_path c = drive_parts::clip_path_of(judged, drive, level, edge);
  // Stage 0 keeps its record value, as in the delay kind.
  std::copy(c.stage_gain, c.stage_gain + 7, p.clip_stage + 1);
  std::copy(c.tap_gain, c.tap_gain + 5, p.clip_tap);
  p.clip_level = c.level;
}

void amp_rotary(const effect_request& r, distortion_rotary_params& p, effect_extras& x) {
  // Amp type 1 uses the fixed stack tone; other types read their amp record. The edge is always
  // 112.
  const int t = P(r, 3);
  set_tone(r, p, t == 1 ? amp_rotary_stack_tone : amp_tone(r, t));
  set_amp_post_lp(r, p, t);
  set_single_rotor_parts(r, p, x, 112);
}

void amp_two_way_rotary(const effect_request& r, distortion_rotary_params& p, effect_extras& x) {
  // Here the amp type comes from parameter 13, and type 3 takes the fixed tube tone.
  const int t = P(r, 13);
  set_tone(r, p, t == 3 ? amp_two_way_tube_tone : amp_tone(r, t));
  set_amp_post_lp(r, p, t);
  set_two_rotor_parts(r, p, x, od_amp_crossover, 112);
}

}  // namespace distortion_rotary

bool settle(const effect_request& r, distortion_rotary_params& p, effect_extras& x) {
  using namespace distortion_rotary;
  // The stored record loads before any handler writes, so an unknown handler returns false with
  // only the record in place.
  start_extras(r, x);
  load_stored(r, p);
  // Variants 1 and 4 are the distortion voicings, 2 and 5 the overdrive.
  const bool distortion_voicing = r.variant == 1 || r.variant == 4;
  switch (r.handler) {
    case 11:
      set_tone(r, p, distortion_voicing ? dt_rotary_tone : od_rotary_tone);
      set_post_lp(r, p, 64, 7);
      set_single_rotor_parts(r, p, x, distortion_voicing ? 48 : 104);
      return true;
    case 12:
      amp_rotary(r, p, x);
      return true;
    case 13:
      set_tone(r, p, distortion_voicing ? dt_two_way_tone : od_two_way_tone);
      // The two-rotor handler uses Q 8 where handler 11 uses Q 7.
      set_post_lp(r, p, 64, 8);
      set_two_rotor_parts(r, p, x, distortion_voicing ? dt_crossover : od_amp_crossover,
                          distortion_voicing ? 48 : 104);
      return true;
    case 14:
      amp_two_way_rotary(r, p, x);
      return true;
    default:
      return false;
  }
}

}  // namespace zar2000::fx_settings
