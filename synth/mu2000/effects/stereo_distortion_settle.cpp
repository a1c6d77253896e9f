// Settlement of DSP kind 16: the stored record, then the drive or amp
// handler, both written to the left and right members alike.
#include "synth/mu2000/effects/stereo_distortion.h"

#include <algorithm>
#include <cmath>

#include "synth/mu2000/effects/distortion.h"
#include "synth/mu2000/effects/drive_kernels.h"
#include "synth/mu2000/effects/effect_rom_layout.h"

namespace zar2000::native_fx {

// The input-stage coefficients of the right side sit 8 past the left's. Clip stage gains
// interleave with stride 3 (left 17, 20, …, 38; right 18, 21, …, 39). The index tables list each
// EQ in b0, b1, b2, a1, a2 order, and shelf_eq takes ×16 where cut and mid take ×2.
void stereo_distortion_params::load(const float* c, const int*) {
  for (int side = 0; side < 2; ++side) {
    const int o = 8 * side;  // the right channel's coefficients sit 8 further on
    input_gain[side] = c[0 + o];
    input_shelf_b0[side] = 2 * c[4 + o], input_shelf_b1[side] = 2 * c[2 + o], input_shelf_a1[side] = 2 * c[3 + o];
    input_tone_b0[side] = 2 * c[7 + o], input_tone_b1[side] = 2 * c[5 + o], input_tone_a1[side] = 2 * c[6 + o];
    for (int k = 0; k < 8; ++k) clip_stage_gain[side][k] = 16 * c[17 + side + 3 * k];
    for (int k = 0; k < 5; ++k) clip_tap_gain[side][k] = c[41 + 6 * side + k];
  }
  post_level[0] = c[52], post_level[1] = c[68];
  const int cut[2][5] = {{57, 54, 53, 56, 55}, {73, 70, 69, 72, 71}};
  const int mid[2][5] = {{62, 58, 59, 61, 60}, {78, 74, 75, 77, 76}};
  const int shelf[2][5] = {{67, 63, 64, 65, 66}, {83, 79, 80, 81, 82}};
  for (int side = 0; side < 2; ++side)
    for (int k = 0; k < 5; ++k) {
      cut_eq[side][k] = 2 * c[cut[side][k]];
      mid_eq[side][k] = 2 * c[mid[side][k]];
      shelf_eq[side][k] = 16 * c[shelf[side][k]];
    }
  dry[0] = 4 * c[84], dry[1] = 4 * c[86];
  wet[0] = 4 * c[85], wet[1] = 4 * c[87];
}

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

namespace layout = xg::effect_rom_layout;
using native_fx::stereo_distortion_params;

namespace {

constexpr uint32_t kUnityGain = 0x18A70C;

int V(const effect_request& r, int i) { return r.values[i]; }

// A first-order design with filt1's rounding at scale 16384.
void input_section(stereo_distortion_params& p, int which, float b0, float b1, float a1) {
  // which 0 writes the input shelf and 1 the tone section, with both sides set alike.
  float* f0 = which == 0 ? p.input_shelf_b0 : p.input_tone_b0;
  float* f1 = which == 0 ? p.input_shelf_b1 : p.input_tone_b1;
  float* fa = which == 0 ? p.input_shelf_a1 : p.input_tone_a1;
  f0[0] = f0[1] = b0, f1[0] = f1[1] = b1, fa[0] = fa[1] = a1;
}
void input_design(const effect_request& r, stereo_distortion_params& p, int which, int type, int frequency,
                  int gain) {
  // filt1 packs b0, b1 and a1 as 16-bit words at bits 0, 16 and 32; word 0x4000 reads as 1.0 and
  // 0xC000 as −1.0.
  const uint64_t w = xg::effect_tables::detail::filt1(r.rom, type, 1, frequency, gain);
  auto word = [&](int bit) { return float(int16_t(uint16_t(w >> bit))) / 16384.0f; };
  input_section(p, which, word(0), word(16), word(32));
}

// Copies one section into both sides in load's b0, b1, b2, a1, a2 order.
void eq(float (&field)[2][5], const section_coefs& s) {
  for (float* side : {field[0], field[1]})
    side[0] = s.b0, side[1] = s.b1, side[2] = s.b2, side[3] = s.a1, side[4] = s.a2;
}

}  // namespace

namespace stereo_distortion {

void set_shared_parts(const effect_request& r, stereo_distortion_params& p, int drive, int level) {
  const drive_parts::clip_path c = drive_parts::clip_path_of(r, drive, level, V(r, 10) & 0xFF);
  for (int side = 0; side < 2; ++side) {
    std::copy(c.tap_gain, c.tap_gain + 5, p.clip_tap_gain[side]);
    // Only stage slots 1–7 are written, so slot 0 keeps the value load gave it.
    std::copy(c.stage_gain, c.stage_gain + 7, p.clip_stage_gain[side] + 1);
  }
  p.post_level[0] = p.post_level[1] = c.level;
  // Fully wet forces index 127; otherwise value 9 is capped at 128. Dry reads entry 128 − i, so i
  // = 0 takes dry entry 128 and wet entry 0.
  const int i = fully_wet(r) ? 127 : std::min(V(r, 9), 128);
  const int32_t wet_word = int16_t(rom_word(r.rom, layout::mix_curve, i));
  const int32_t dry_word = int16_t(rom_word(r.rom, layout::mix_curve, 128 - i));
  // Wet word 0x4000 with level byte 64 gives 8192 × 64 = 524288, which >> 6 is 8192, so wet is
  // 1.0. A dry word 0x4000 likewise gives 1.0.
  const uint32_t u = uint32_t((wet_word >> 1) * type_level_byte(r));
  p.dry[0] = p.dry[1] = float(dry_word >> 1) / 8192.0f;
  p.wet[0] = p.wet[1] = float(int16_t(uint16_t(u >> 6))) / 8192.0f;
}

void stereo_drive(const effect_request& r, stereo_distortion_params& p) {
  // Variant 1 and the other variants differ only in the fixed filt1 designs of the shelf and tone
  // sections.
  if (r.variant == 1) {
    input_design(r, p, 0, 2, 4, 61);
    input_design(r, p, 1, 0, 50, 64);
  } else {
    input_design(r, p, 0, 1, 8, 64);
    input_design(r, p, 1, 0, 44, 64);
  }
  eq(p.shelf_eq, filt2_coefs(r.rom, 2, 4, V(r, 1), V(r, 2) & 0xFF, 0));
  eq(p.cut_eq, filt2_coefs(r.rom, 4, 1, V(r, 3), 64, 16));
  eq(p.mid_eq, filt2_coefs(r.rom, 10, 1, V(r, 6), V(r, 7) & 0xFF, V(r, 8) & 0xFF));
  // Drive comes from value 0 and level from value 4.
  set_shared_parts(r, p, V(r, 0), V(r, 4));
}

void stereo_amp(const effect_request& r, stereo_distortion_params& p) {
  const int t = V(r, 1);
  const native_fx::rom_reader rom(r.rom);
  // Value 1 picks an amp record; R(k) reads byte k of it.
  const int64_t at = int64_t(drive_parts::kAmpRecords) + int64_t(drive_parts::kAmpRecordBytes) * t;
  auto R = [&](int k) { return int(rom.u8(at + k)); };
  if (t == 2) {
    // Type 2 turns the shelf into a pure gain: the ROM float times 16384, rounded half away from
    // zero, with b1 and a1 zero.
    const float g = rom.f32(kUnityGain) * 16384.0f;
    input_section(p, 0, float(xg::effect_tables::detail::word_of(g >= 0 ? g + 0.5f : g - 0.5f)) / 16384.0f, 0.0f,
                  0.0f);
  } else {
    // The record gives type R(0), frequency R(2) and gain R(1), in input_design's argument order.
    input_design(r, p, 0, R(0), R(2), R(1));
  }
  const drive_parts::first_order_section shape = drive_parts::amp_shape(r, t);
  input_section(p, 1, shape.b0, shape.b1, shape.a1);
  // Type 1 passes 56 and 15, type 2 passes 64 and 13, and any other type passes 64 and 7.
  eq(p.cut_eq, filt2_coefs(r.rom, 4, 1, V(r, 2), t == 1 ? 56 : 64, t == 1 ? 15 : t == 2 ? 13 : 7));
  eq(p.mid_eq, filt2_coefs(r.rom, R(6), 1, R(8), R(7), 0));
  eq(p.shelf_eq, filt2_coefs(r.rom, R(9), 4, R(11), R(10), R(12)));
  // Level comes from value 3 here, where stereo_drive reads value 4.
  set_shared_parts(r, p, V(r, 0), V(r, 3));
}

}  // namespace stereo_distortion

bool settle(const effect_request& request, stereo_distortion_params& params, effect_extras& extras) {
  start_extras(request, extras);
  // Both handlers overwrite only some fields, so the stored record must load first to fill the
  // rest.
  load_stored(request, params);
  switch (request.handler) {
    case 44:
      stereo_distortion::stereo_drive(request, params);
      return true;
    case 45:
      stereo_distortion::stereo_amp(request, params);
      return true;
    default:
      return false;
  }
}

}  // namespace zar2000::fx_settings
