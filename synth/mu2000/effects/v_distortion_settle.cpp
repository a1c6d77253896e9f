// Settlement of DSP kind 15: the stored record, then the amplifier models
// (overdrive words, device and cabinet records) and, for handler 10, the
// delay from parameters.
#include "synth/mu2000/effects/v_distortion.h"

#include <algorithm>
#include <bit>

#include "synth/mu2000/effects/drive_kernels.h"
#include "synth/mu2000/effects/effect_rom_layout.h"

namespace zar2000::native_fx {

// The int words reach only the delay coefficients.
void v_distortion_params::load(const float* c, const int* w) {
  sum_gain[0] = c[1], sum_gain[1] = c[2];
  device_in[0] = 2 * c[5], device_in[1] = 2 * c[4], device_in[2] = 2 * c[3];
  // Read out of field order, all scaled by 4; device_eq[0] comes from c[8].
  const int eq_at[5] = {8, 7, 6, 9, 10};
  for (int k = 0; k < 5; ++k) device_eq[k] = 4 * c[eq_at[k]];
  device_pre[0] = 2 * c[13], device_pre[1] = 2 * c[12], device_pre[2] = 2 * c[11];
  tube.drive = 16 * c[16], tube.bias = c[19], tube.smoothing = c[54], tube.blend = c[58], tube.level = 16 * c[62];
  shape_gain = c[65];
  shape_linear = 2 * c[73];
  shape_cubic = 2 * c[75];
  tone_gain = c[20];
  // Slots 1 and 3 are scaled by 2 and the rest by 1. This matches set_cabinet, which divides those
  // two slots by 16384 and the rest by 32768.
  cabinet_eq1[0] = c[23], cabinet_eq1[1] = 2 * c[22], cabinet_eq1[2] = c[24], cabinet_eq1[3] = 2 * c[21];
  cabinet_eq1[4] = c[25];
  const int eq2_at[5] = {28, 27, 26, 29, 30};
  for (int k = 0; k < 5; ++k) cabinet_eq2[k] = 4 * c[eq2_at[k]];
  cabinet_lp1[0] = 2 * c[33], cabinet_lp1[1] = 2 * c[32], cabinet_lp1[2] = 2 * c[31];
  cabinet_lp2[0] = 4 * c[36], cabinet_lp2[1] = 4 * c[35], cabinet_lp2[2] = 4 * c[34];
  cabinet_tone[0] = 16 * c[39], cabinet_tone[1] = 16 * c[38], cabinet_tone[2] = c[40];
  device_post[0] = 4 * c[43], device_post[1] = 4 * c[42], device_post[2] = 4 * c[41];
  const int deq2_at[5] = {46, 45, 44, 47, 48};
  for (int k = 0; k < 5; ++k) device_eq2[k] = 4 * c[deq2_at[k]];
  device_out[0] = 4 * c[51], device_out[1] = 4 * c[50], device_out[2] = 4 * c[49];
  out_gain = 2 * c[57];
  balance[0] = 4 * c[61], balance[1] = 4 * c[64], balance[2] = 4 * c[60];
  delay = drive_detail::load_delay_coef(c, w, {28, 0, 3, 1, 76, 81, 79, 82, 85, 88, 90, 87, 89});
}

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

namespace layout = xg::effect_rom_layout;
using native_fx::v_distortion_params;

namespace {

// Overdrive words by device family, the tone words, device and cabinet
// records, and the cabinets' stored coefficients.
constexpr int64_t kDriveWords0 = 1639902, kDriveWords1 = 1640104, kDriveWords2 = 1640306;
// ROM byte offsets of the word and record tables.
constexpr int64_t kToneWords0 = 1640508, kToneWords1 = 1640522, kToneWords2 = 1640538;
constexpr int64_t kLevelWords2 = 1640536;
constexpr int64_t kToneGains = 1640556;
constexpr int64_t kDeviceRecords = 1640758, kDevicePostRecords = 1640808;
constexpr int64_t kCabinetRecords = 1640862;
constexpr int64_t kCabinetEqs = 1640960, kCabinetTones = 1642220;

using drive_parts::floor_div;
using drive_parts::put;
using drive_parts::s16;
using drive_parts::V;

}  // namespace

namespace v_distortion {

// Device 0, devices 1 and 4, and devices 2 and 3 each read their own tables; any other device
// leaves c, d and e at 0. Drive indices past a table's range use the fixed values 4096 or 16384.
// Devices 2 and 3 step through their tone and level tables every 4 bytes.
void set_overdrive(const effect_request& r, v_distortion_params& p, int drive, int device, int tone) {
  const native_fx::rom_reader rom(r.rom);
  const int64_t i = drive;
  int64_t c = 0, d = 0, e = 0;
  if (device == 0) {
    c = rom.s16(kDriveWords0 + 2 * i);
    d = i <= 6 ? rom.s16(kToneWords0 + 2 * i) : 4096;
    e = 1024;
  } else if (device == 1 || device == 4) {
    c = rom.s16(kDriveWords1 + 2 * i);
    d = i <= 6 ? rom.s16(kToneWords1 + 2 * i) : 4096;
    e = i == 0 ? 2048 : 4096;
  } else if (device == 2 || device == 3) {
    c = rom.s16(kDriveWords2 + 2 * i);
    d = i <= 4 ? rom.s16(kToneWords2 + 4 * i) : 4096;
    e = i <= 4 ? rom.s16(kLevelWords2 + 4 * i) : 16384;
  }
  // The words are scaled by 1/2048: e = 1024 gives level 0.5 and e = 4096 gives 2.0.
  p.tube.drive = float(c) / 2048.0f;
  p.tube.level = float(e) / 2048.0f;
  // A rounded Q15 product. d = 4096 with tone gain 16384 gives (67108864 + 16384) >> 15 = 2048, so
  // tone_gain is 0.0625.
  p.tone_gain = float(s16((d * rom.s16(kToneGains + 2 * int64_t(tone)) + 16384) >> 15)) / 32768.0f;
}

// This writes only tube smoothing, blend and bias, so it does not overlap the tube drive and level
// that set_overdrive writes. Device and post records are 10 bytes each.
void set_device(const effect_request& r, v_distortion_params& p, int device, int drive) {
  const native_fx::rom_reader rom(r.rom);
  p.tube.smoothing = device == 0 ? 1.0f / 32768.0f : 0.00390625f;
  p.tube.blend = device == 0 ? 0.0f
                 : device == 1 ? 8192.0f / 32768.0f
                 : device == 2 || device == 3 ? 4096.0f / 32768.0f
                                              : 32767.0f / 32768.0f;
  p.tube.bias = device >= 4 ? 3328.0f / 32768.0f : 0.0f;
  auto R = [&](int k) { return int(rom.u8(kDeviceRecords + 10 * int64_t(device) + k)); };
  auto S = [&](int k) { return int(rom.u8(kDevicePostRecords + 10 * int64_t(device) + k)); };
  put(p.device_in, drive_parts::first_order_design(r.rom, R(0), R(1), R(2), 1));
  put(p.device_eq, filt2_coefs(r.rom, R(3), 2, R(4), R(5), R(6)));
  put(p.device_pre, drive_parts::first_order_design(r.rom, R(7), R(8), R(9), 1));
  put(p.device_post, drive_parts::first_order_design(r.rom, S(0), S(1), S(2), 2));
  // For device 1, drive 40 gives 40 / 8 + 64 = 69. Any drive above 56 gives 72.
  const int eq_gain = device == 1 ? (drive <= 56 ? (drive >> 3) + 64 : 72) : S(5);
  put(p.device_eq2, filt2_coefs(r.rom, S(3), 2, S(4), eq_gain, S(6)));
  // For device 4, drive 48 gives 67. Any drive above 48 gives 68.
  const int out_gain = device == 4 ? (drive <= 48 ? (drive >> 4) + 64 : 68) : S(9);
  put(p.device_out, drive_parts::first_order_design(r.rom, S(7), S(8), out_gain, 2));
  p.sum_gain[0] = p.sum_gain[1] = std::bit_cast<float>(uint32_t(0x3F7FFE00));
  p.out_gain = 1.0f;
}

// Cabinet records are 17 bytes each. The EQ and tone tables step by tone within each cabinet's
// block.
void set_cabinet(const effect_request& r, v_distortion_params& p, int cabinet, int tone) {
  const native_fx::rom_reader rom(r.rom);
  auto K = [&](int k) { return int(rom.u8(kCabinetRecords + 17 * int64_t(cabinet) + k)); };
  put(p.cabinet_eq2, filt2_coefs(r.rom, K(0), 2, K(1), K(2), K(3)));
  put(p.cabinet_lp1, drive_parts::first_order_design(r.rom, K(4), K(5), K(6), 1));
  put(p.cabinet_lp2, drive_parts::first_order_design(r.rom, K(7), K(8), K(9), 2));
  const int64_t eq = kCabinetEqs + 210 * int64_t(cabinet) + 10 * int64_t(tone);
  p.cabinet_eq1[0] = float(rom.s16(eq)) / 32768.0f;
  p.cabinet_eq1[1] = float(rom.s16(eq + 2)) / 16384.0f;
  p.cabinet_eq1[2] = float(rom.s16(eq + 4)) / 32768.0f;
  p.cabinet_eq1[3] = float(rom.s16(eq + 6)) / 16384.0f;
  p.cabinet_eq1[4] = float(rom.s16(eq + 8)) / 32768.0f;
  const int64_t t = kCabinetTones + 126 * int64_t(cabinet) + 6 * int64_t(tone);
  // Slots 0 and 1 span 16 times the range of slot 2, matching load's scale of 16 on those two
  // slots.
  p.cabinet_tone[0] = float(rom.s16(t)) / 2048.0f;
  p.cabinet_tone[1] = float(rom.s16(t + 2)) / 2048.0f;
  p.cabinet_tone[2] = float(rom.s16(t + 4)) / 32768.0f;
}

// Value 0 is drive, 1 is device, 2 is cabinet, 3 is the cabinet tone and 4 is the overdrive tone.
void amp_part(const effect_request& r, v_distortion_params& p) {
  set_overdrive(r, p, V(r, 0), V(r, 1), V(r, 4));
  set_device(r, p, V(r, 1), V(r, 0));
  set_cabinet(r, p, V(r, 2), V(r, 3));
  const native_fx::rom_reader rom(r.rom);
  // Wet reads curve entry i and dry reads entry 128 - i. Fully wet forces i = 127, so dry reads
  // entry 1.
  const int64_t i = fully_wet(r) ? 127 : V(r, 9);
  const int64_t wet = int16_t(rom.u16(int64_t(layout::mix_curve) + 2 * i));
  const int64_t dry = int16_t(rom.u16(int64_t(layout::mix_curve) + 2 * (128 - i)));
  // Halved, then scaled by 1/8192, so a curve word of 16384 gives 1.0.
  p.balance[0] = p.balance[1] = float(floor_div(dry, 2)) / 8192.0f;
  // Halved, multiplied by the type level byte, divided by 64, cut to a signed 16-bit value and
  // scaled by 1/8192.
  p.balance[2] = float(s16(floor_div(floor_div(wet, 2) * type_level_byte(r), 64))) / 8192.0f;
  const drive_parts::first_order_section fb = drive_parts::first_order_design(r.rom, 0, 60, 64, 1);
  p.delay.fb_b0 = fb.b0, p.delay.fb_b1 = fb.b1, p.delay.fb_a1 = fb.a1;
}

}  // namespace v_distortion

// Handler 10 also sets the delay taps from values 7, 5, 6, 8 and 10. Handler 9 keeps the stored
// taps.
bool settle(const effect_request& request, v_distortion_params& params, effect_extras& extras) {
  start_extras(request, extras);
  load_stored(request, params);
  if (request.handler != 9 && request.handler != 10) return false;
  v_distortion::amp_part(request, params);
  if (request.handler == 10) {
    const effect_request& r = request;
    drive_parts::set_delay_taps(r, params.delay, V(r, 7), V(r, 5), V(r, 6), V(r, 8), V(r, 10));
  }
  return true;
}

}  // namespace zar2000::fx_settings
