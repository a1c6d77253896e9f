// Settlement of DSP kind 14: the stored record, then handler 1 (compressor,
// drive and delay) or 2 (drive and delay). The detector and knee words come
// from the same tables, read the same way, as the distortion family's.
#include "synth/mu2000/effects/distortion_delay.h"

#include <algorithm>
#include <bit>

#include "synth/mu2000/effects/distortion.h"
#include "synth/mu2000/effects/drive_kernels.h"
#include "synth/mu2000/effects/effect_rom_layout.h"

namespace zar2000::native_fx {

// Each field takes a word of the stored coefficient array c at a fixed index, times a fixed factor
// (2, 4, 16 or a per-slope scale). Filter words are picked into the b0, b1, a1 or b0, b1, b2, a1,
// a2 order the header gives, which is not the order they are stored in.
void distortion_delay_params::load(const float* c, const int* w) {
  sum_gain[0] = 2 * c[1], sum_gain[1] = 2 * c[2];
  // The stored order is b1, b0, a1 (words 4, 5, 6), so b0 comes from c[5] and b1 from c[4].
  input_hp[0] = 2 * c[5], input_hp[1] = 2 * c[4], input_hp[2] = 2 * c[6];
  input_level = 2 * c[10];
  sensitivity = 16 * c[16];
  // The six follower words sit at scattered indices: follower[k] is c[follower_at[k]], so c3
  // (follower[2]) comes from word 33.
  const int follower_at[6] = {20, 19, 33, 32, 31, 34};
  for (int k = 0; k < 6; ++k) follower[k] = c[follower_at[k]];
  env_gain = c[42];
  for (int k = 0; k < 8; ++k) knee.knee_offset[k] = c[78 + k];
  // Slopes are read in a permuted order, each with its own scale: slope 0 is 128 * c[86], slope 1
  // is 16 * c[89], slope 2 is 64 * c[87].
  const int slope_at[8] = {86, 89, 87, 88, 90, 91, 92, 93};
  const float slope_scale[8] = {128, 16, 64, 32, 8, 4, 1, 1};
  for (int k = 0; k < 8; ++k) knee.knee_slope[k] = slope_scale[k] * c[slope_at[k]];
  knee.knee_base = c[94], knee.knee_b0 = c[12], knee.knee_b1 = c[13], knee.knee_a1 = c[14];
  dyn_gain = 16 * c[24];
  dry_gain = 16 * c[23];
  smooth_lp[0] = 2 * c[28], smooth_lp[1] = 2 * c[27], smooth_lp[2] = 2 * c[29];
  // Only stage 0 keeps this record value after a handler runs, since set_drive_path overwrites
  // stages 1 to 7.
  const int stage_at[8] = {0, 8, 11, 15, 18, 21, 26, 35};
  for (int k = 0; k < 8; ++k) clip_stage_gain[k] = 16 * c[stage_at[k]];
  for (int k = 0; k < 5; ++k) clip_tap_gain[k] = c[37 + k];
  post_level = c[44];
  const int cut_at[5] = {47, 46, 45, 48, 49}, mid_at[5] = {52, 51, 50, 53, 54};
  for (int k = 0; k < 5; ++k) cut_eq[k] = 2 * c[cut_at[k]], mid_eq[k] = 2 * c[mid_at[k]];
  post_shelf[0] = 16 * c[57], post_shelf[1] = 16 * c[56], post_shelf[2] = 16 * c[58];
  for (int k = 0; k < 4; ++k) balance[k] = 4 * c[63 + k];
  delay = drive_detail::load_delay_coef(c, w, {25, 0, 3, 1, 60, 73, 71, 67, 70, 75, 77, 74, 76});
}

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

namespace layout = xg::effect_rom_layout;
using native_fx::distortion_delay_params;
using native_fx::distortion_params;

namespace {

using drive_parts::floor_div;
using drive_parts::put;
using drive_parts::s16;
using drive_parts::V;

// The detector's words as the distortion family settles them, in kind 14's
// fields: c2 and c5 are the release, c3 its complement.
void take_detector(const distortion_params& d, distortion_delay_params& p, bool slopes) {
  // Only the knee's filter words are taken; knee_offset and knee_base stay as the record loaded
  // them.
  p.knee.knee_a1 = d.knee.knee_a1, p.knee.knee_b0 = d.knee.knee_b0, p.knee.knee_b1 = d.knee.knee_b1;
  // Handler 1 passes true and takes the detector's slopes; handler 2 passes false and keeps the
  // record's.
  if (slopes) std::copy(d.knee.knee_slope, d.knee.knee_slope + 8, p.knee.knee_slope);
  // Both follower[1] and follower[4] take peak_decay.
  p.follower[1] = p.follower[4] = d.peak_decay;
  p.follower[2] = d.smooth_take;
  p.env_gain = d.detect_level;
}

// Wet reads mix_curve entry i and dry reads entry 128 - i, so one rises as the other falls; i =
// 127 reads wet entry 127 and dry entry 1. Each signed word is halved with floor division and
// divided by 8192; the wet side is also multiplied by the type level byte over 64. For example, a
// wet word of 16384 with a level byte of 64 gives 8192 * 64 / 64 = 8192, which is 1.0. Both
// channels get the same pair.
void set_balance(const effect_request& r, distortion_delay_params& p) {
  const native_fx::rom_reader rom(r.rom);
  const int64_t i = fully_wet(r) ? 127 : V(r, 9);
  const int64_t wet = int16_t(rom.u16(int64_t(layout::mix_curve) + 2 * i));
  const int64_t dry = int16_t(rom.u16(int64_t(layout::mix_curve) + 2 * (128 - i)));
  p.balance[0] = p.balance[2] = float(s16(floor_div(dry, 2))) / 8192.0f;
  p.balance[1] = p.balance[3] = float(s16(floor_div(floor_div(wet, 2) * type_level_byte(r), 64))) / 8192.0f;
}

}  // namespace

namespace distortion_delay {

void set_drive_path(const effect_request& r, distortion_delay_params& p, const drive_parts::drive_voicing& v,
                    int drive, int level, int shelf_gain, int mid_gain) {
  // input_hp is a first-order section, so only b0, b1 and a1 of this design are kept.
  const section_coefs hp = filt2_coefs(r.rom, 1, 1, v.input_freq, 64, 0);
  p.input_hp[0] = hp.b0, p.input_hp[1] = hp.b1, p.input_hp[2] = hp.a1;
  put(p.smooth_lp, drive_parts::first_order_design(r.rom, 0, v.smooth_freq, 64, 1));
  const drive_parts::clip_path clip = drive_parts::clip_path_of(r, drive, level, v.edge);
  // The clip path's seven stage gains fill stages 1 to 7; stage 0 keeps the value loaded from the
  // record.
  std::copy(clip.stage_gain, clip.stage_gain + 7, p.clip_stage_gain + 1);
  std::copy(clip.tap_gain, clip.tap_gain + 5, p.clip_tap_gain);
  p.post_level = clip.level;
  put(p.cut_eq, filt2_coefs(r.rom, 4, 1, v.cutoff_freq, 64, 7));
  // The gain words are masked to their low 8 bits before the design.
  put(p.mid_eq, filt2_coefs(r.rom, 10, 1, v.mid_freq, mid_gain & 0xFF, 10));
  put(p.post_shelf, drive_parts::first_order_design(r.rom, 2, v.shelf_freq, shelf_gain & 0xFF, 4));
}

// Delay taps come from parameter 0 (three times), 1 and 2. The drive path comes from 3 to 6, the
// detector from 10 to 13 and the balance from 9. Variants 2 and 12 take the overdrive voicing.
// dry_gain is left as the record loaded it.
void compressor_drive_delay(const effect_request& r, distortion_delay_params& p) {
  const bool system_send = fully_wet(r);
  drive_parts::set_delay_taps(r, p.delay, V(r, 0), V(r, 0), V(r, 0), V(r, 1), V(r, 2));
  const bool alternate = r.variant == 2 || r.variant == 12;
  set_drive_path(r, p, alternate ? drive_parts::overdrive_voicing : drive_parts::distortion_voicing, V(r, 3),
                 V(r, 4), V(r, 5), V(r, 6));
  // When fully wet, dyn_gain and sensitivity take the plain values 4 and 10 in place of the fixed
  // bit patterns.
  p.dyn_gain = system_send ? 4.0f : std::bit_cast<float>(uint32_t(0x40350000));
  p.sensitivity = system_send ? 10.0f : std::bit_cast<float>(uint32_t(0x40E24400));
  distortion_params d{};
  distortion::compressor_detector(r, d, V(r, 10), V(r, 11), V(r, 12), V(r, 13));
  take_detector(d, p, true);
  set_balance(r, p);
}

// Same steps as compressor_drive_delay with parameters placed differently: taps from 2, 0, 1, 3, 4
// and drive from 5 to 8, with variants 4 and 10 taking overdrive.
void drive_delay(const effect_request& r, distortion_delay_params& p) {
  const bool system_send = fully_wet(r);
  drive_parts::set_delay_taps(r, p.delay, V(r, 2), V(r, 0), V(r, 1), V(r, 3), V(r, 4));
  const bool alternate = r.variant == 4 || r.variant == 10;
  set_drive_path(r, p, alternate ? drive_parts::overdrive_voicing : drive_parts::distortion_voicing, V(r, 5),
                 V(r, 6), V(r, 7), V(r, 8));
  // In the flow, a = dyn_gain * G * M + dry_gain * M. Fully wet, this gives 0 and 1, so the mono
  // signal reaches the clip chain without the knee's gain. Otherwise dry_gain is 0 and the whole
  // path goes through the knee.
  p.dyn_gain = system_send ? 0.0f : std::bit_cast<float>(uint32_t(0x3F350000));
  p.dry_gain = system_send ? 1.0f : 0.0f;
  distortion_params d{};
  // drive_detector takes no parameter values, unlike compressor_detector.
  distortion::drive_detector(r, d);
  take_detector(d, p, false);
  set_balance(r, p);
}

}  // namespace distortion_delay

// start_extras and load_stored run before the switch, so an unknown handler still leaves the
// stored record in params and returns false. Handlers 1 and 2 write their fields on top of that
// record.
bool settle(const effect_request& request, distortion_delay_params& params, effect_extras& extras) {
  start_extras(request, extras);
  load_stored(request, params);
  switch (request.handler) {
    case 1:
      distortion_delay::compressor_drive_delay(request, params);
      return true;
    case 2:
      distortion_delay::drive_delay(request, params);
      return true;
    default:
      return false;
  }
}

}  // namespace zar2000::fx_settings
