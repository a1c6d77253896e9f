// Settlement of DSP kind 13: the stored record, then handler 49's wah,
// drive and delay from the XG effect parameters and the program ROM.
#include "synth/mu2000/effects/wah_distortion_delay.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "synth/mu2000/effects/distortion.h"
#include "synth/mu2000/effects/drive_kernels.h"
#include "synth/mu2000/effects/effect_rom_layout.h"

namespace zar2000::native_fx {

// Record fields are read from scattered indices and scaled by 2, 4 or 16 according to each field's
// stored range. The first-order sections are stored in reverse, with b0 at the highest of the
// three indices. The integer words go only to the delay loader.
void wah_distortion_delay_params::load(const float* c, const int* w) {
  input_gain[0] = 2 * c[0], input_gain[1] = 2 * c[7];
  for (int side = 0; side < 2; ++side) {
    const int o = 7 * side;  // the right channel's sections sit 7 further on
    input_shelf_b0[side] = 2 * c[3 + o], input_shelf_b1[side] = 2 * c[2 + o], input_shelf_a1[side] = 2 * c[1 + o];
    input_tone_b0[side] = 4 * c[6 + o], input_tone_b1[side] = 4 * c[5 + o], input_tone_a1[side] = 4 * c[4 + o];
  }
  sum_gain[0] = c[22], sum_gain[1] = c[23];
  detect_hp[0] = 2 * c[26], detect_hp[1] = 2 * c[25], detect_hp[2] = 2 * c[27];
  sensitivity = 16 * c[31];
  // The follower coefficients c1 to c6 sit out of order in the record.
  const int follower_at[6] = {39, 38, 43, 42, 41, 44};
  for (int k = 0; k < 6; ++k) follower[k] = c[follower_at[k]];
  follow_lp[0] = c[47], follow_lp[1] = c[46], follow_lp[2] = c[48];
  curve_gain = c[52], curve_offset = c[50], curve_base = c[62];
  damping = c[30];
  low_feedback = c[29];
  for (int k = 0; k < 4; ++k) wah_mix[k] = 4 * c[88 + k];
  drive_sum[0] = c[14], drive_sum[1] = c[15];
  drive_hp[0] = 2 * c[18], drive_hp[1] = 2 * c[17], drive_hp[2] = 2 * c[16];
  drive_lp[0] = 2 * c[21], drive_lp[1] = 2 * c[20], drive_lp[2] = 2 * c[19];
  drive_gain = 16 * c[24];
  const int stage_at[7] = {28, 32, 37, 45, 49, 53, 63};
  for (int k = 0; k < 7; ++k) clip_stage_gain[k] = 16 * c[stage_at[k]];
  for (int k = 0; k < 5; ++k) clip_tap_gain[k] = c[65 + k];
  post_level = c[76];
  post_lp[0] = 2 * c[79], post_lp[1] = 2 * c[78], post_lp[2] = 2 * c[77];
  const int eq_at[5] = {82, 81, 80, 83, 84};
  for (int k = 0; k < 5; ++k) post_eq[k] = 2 * c[eq_at[k]];
  post_shelf[0] = 4 * c[87], post_shelf[1] = 4 * c[86], post_shelf[2] = 4 * c[85];
  // In each pair the drive gain sits before the wah gain: wah left comes from 34 and drive left
  // from 33.
  balance[0] = 4 * c[34], balance[1] = 4 * c[33], balance[2] = 4 * c[36], balance[3] = 4 * c[35];
  delay = drive_detail::load_delay_coef(c, w, {21, 14, 18, 15, 54, 60, 58, 71, 73, 93, 95, 92, 94});
}

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

namespace layout = xg::effect_rom_layout;
using native_fx::wah_distortion_delay_params;

namespace {

// This is the ROM address of a table of sixteen 16-bit words, indexed from parameter 13 below.
constexpr uint32_t kReleaseWords = 0x18ED8C;

using drive_parts::floor_div;
using drive_parts::put;
using drive_parts::s16;
using drive_parts::V;

}  // namespace

namespace wah_distortion_delay {

void set_fixed_filters(const effect_request& r, wah_distortion_delay_params& p) {
  // Both sides get the same pair of input shelves from the ROM.
  const shelf_pair s = first_order_shelves(r.rom, 28, 66, 46, 64, 2);
  for (int side = 0; side < 2; ++side) {
    p.input_shelf_b0[side] = s.low_b0, p.input_shelf_b1[side] = s.low_b1, p.input_shelf_a1[side] = s.low_a1;
    p.input_tone_b0[side] = s.high_b0, p.input_tone_b1[side] = s.high_b1, p.input_tone_a1[side] = s.high_a1;
  }
  put(p.detect_hp, drive_parts::first_order_design(r.rom, 1, 0, 64, 1));
  put(p.follow_lp, drive_parts::first_order_design(r.rom, 0, 54, 64, 0));
}

// These values overwrite the stored record that settle loaded. The delay taps and fixed filters
// come first, then the wah tuning, the gains and mix, and last the drive and post filters from the
// chosen voicing.
void wah_drive_delay(const effect_request& r, wah_distortion_delay_params& p) {
  const native_fx::rom_reader rom(r.rom);
  const bool system_send = fully_wet(r);
  // Variants 2 and 6 take the overdrive voicing, and every other variant takes the distortion
  // voicing.
  const drive_parts::drive_voicing& voicing =
      r.variant == 2 || r.variant == 6 ? drive_parts::overdrive_voicing : drive_parts::distortion_voicing;

  drive_parts::set_delay_taps(r, p.delay, V(r, 0), V(r, 0), V(r, 0), V(r, 1), V(r, 2));

  set_fixed_filters(r, p);

  // For example, V10 = 64 gives 16512 / 32768, about 0.504, and times 16 about 8.06.
  p.sensitivity = float(s16(int64_t(V(r, 10)) * 258)) / 32768.0f * 16.0f;
  // For example, V11 = 0 gives 8005 / 32768, about 0.244. V11 = 64 gives (199488 >> 4) + 8005 =
  // 20473, about 0.625.
  p.curve_offset = float(s16(((int64_t(V(r, 11)) * 3117) >> 4) + 8005)) / 32768.0f;
  // Values above 10 give -10 / V12: V12 = 20 gives -16384, which is -0.5. Values below 11,
  // including 0, take -1 and so never reach the division.
  p.damping = V(r, 12) < 11 ? -1.0f : float(s16(-327680 / int64_t(V(r, 12)))) / 32768.0f;

  // V13 is clamped to 52..67, which selects entry 0..15. The entry is read as a signed 16-bit
  // word.
  const int32_t w = int16_t(rom.u16(kReleaseWords + 2 * std::min(std::max(V(r, 13) - 52, 0), 15)));
  p.follower[1] = p.follower[4] = float(w) / 32768.0f;
  // The third coefficient is minus twice the second, passed through s16.
  p.follower[2] = float(s16(-2 * int64_t(w))) / 32768.0f;

  const float full = std::bit_cast<float>(uint32_t(0x3F7FFE00));
  // When the block is fully wet, both summing gains take the full value.
  p.sum_gain[0] = p.sum_gain[1] = system_send ? full : std::bit_cast<float>(uint32_t(0x3F350200));
  p.drive_sum[0] = p.drive_sum[1] = system_send ? full : std::bit_cast<float>(uint32_t(0x3F350400));

  // Fully wet forces index 127. The dry entry is read at 128 - i, so i = 127 reads wet entry 127
  // and dry entry 1.
  const int64_t i = system_send ? 127 : V(r, 9);
  const int64_t wet = int16_t(rom.u16(int64_t(layout::mix_curve) + 2 * i));
  const int64_t dry = int16_t(rom.u16(int64_t(layout::mix_curve) + 2 * (128 - i)));
  const int64_t B = type_level_byte(r);
  // q13 scales a 16-bit value by 1/8192. A quarter of a curve entry of 16384, for example, gives
  // 4096, which is 0.5.
  auto q13 = [](int64_t v) { return float(s16(v)) / 8192.0f; };
  float wah_dry = q13(floor_div(dry, 4)), wah_wet;
  // When V3 is nonzero, the wah stage carries a quarter of the wet value and the balance adds
  // drive scaled by the type level B/64. When V3 is zero, the drive is muted in the balance, the
  // wah passes at 2.0, and B scales the wah's wet part instead.
  if (V(r, 3) != 0) {
    wah_wet = q13(floor_div(wet, 4));
    p.balance[0] = p.balance[2] = q13(floor_div(dry, 2));
    p.balance[1] = p.balance[3] = q13(floor_div(floor_div(wet, 2) * B, 64));
  } else {
    wah_wet = q13(floor_div(floor_div(wet, 4) * B, 64));
    p.balance[0] = p.balance[2] = 2.0f;
    p.balance[1] = p.balance[3] = 0.0f;
  }
  p.wah_mix[0] = p.wah_mix[2] = wah_dry;
  p.wah_mix[1] = p.wah_mix[3] = wah_wet;

  put(p.drive_hp, drive_parts::first_order_design(r.rom, 1, voicing.input_freq, 64, 1));
  put(p.drive_lp, drive_parts::first_order_design(r.rom, 0, voicing.smooth_freq, 64, 1));

  // The clip path takes V3, V4 and the voicing's edge, and its seven stage gains and five tap
  // gains fill the fixed-size arrays.
  const drive_parts::clip_path clip = drive_parts::clip_path_of(r, V(r, 3), V(r, 4), voicing.edge);
  std::copy(clip.stage_gain, clip.stage_gain + 7, p.clip_stage_gain);
  std::copy(clip.tap_gain, clip.tap_gain + 5, p.clip_tap_gain);
  p.post_level = clip.level;

  put(p.post_lp, drive_parts::first_order_design(r.rom, 0, voicing.cutoff_freq, 64, 1));
  // The post EQ centres on the voicing's mid frequency and uses only the low byte of V6.
  const section_coefs eq = filt2_coefs(r.rom, 10, 1, voicing.mid_freq, V(r, 6) & 0xFF, 10);
  p.post_eq[0] = eq.b0, p.post_eq[1] = eq.b1, p.post_eq[2] = eq.b2, p.post_eq[3] = eq.a1, p.post_eq[4] = eq.a2;
  // The post shelf's gain comes from V5.
  put(p.post_shelf, drive_parts::first_order_design(r.rom, 2, voicing.shelf_freq, V(r, 5), 2));
}

}  // namespace wah_distortion_delay

// The extras are started and the stored record is loaded for every handler, so any handler other
// than 49 returns false with the record as stored.
bool settle(const effect_request& request, wah_distortion_delay_params& params, effect_extras& extras) {
  start_extras(request, extras);
  load_stored(request, params);
  if (request.handler != 49) return false;
  wah_distortion_delay::wah_drive_delay(request, params);
  return true;
}

}  // namespace zar2000::fx_settings
