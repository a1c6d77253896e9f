// Settlement of DSP kind 19: the stored coefficients, then handler 50's
// amplifier from the drive, amp type, cut-off and presence parameters, and
// the effect-memory preload the program leaves for it.
#include <algorithm>
#include <bit>

#include "synth/mu2000/effects/amp_sim2.h"
#include "synth/mu2000/effects/drive_kernels.h"
#include "synth/mu2000/effects/effect_rom_layout.h"

namespace zar2000::native_fx {

// Copies the stored coefficient words into the fields, scaling each by the power of two its field
// uses (2, 4 or 16); the words argument is unused. Sections are reordered into b0, b1, a1: amp_in,
// for example, takes b0 from c[7], b1 from c[3] and a1 from c[5].
void amp_sim2_params::load(const float* c, const int*) {
  sum_gain[0] = c[1], sum_gain[1] = c[2];
  amp_in[0] = 4 * c[7], amp_in[1] = 4 * c[3], amp_in[2] = 4 * c[5];
  amp_pre[0] = 2 * c[10], amp_pre[1] = 2 * c[8], amp_pre[2] = 2 * c[9];
  tube_drive = 16 * c[13];
  tube_smoothing = c[39];
  tube_blend = c[43];
  tube_level = 16 * c[47];
  shaper_gain = c[17];
  cut_lp[0] = 4 * c[20], cut_lp[1] = 4 * c[18], cut_lp[2] = 4 * c[19];
  const int first[3] = {21, 26, 31};
  const float scale[3] = {2, 4, 16};
  float* eqs[3] = {amp_eq1, amp_eq2, amp_eq3};
  // Each equaliser's five words start at first[e] with b0 last. For amp_eq2, f = 26 gives at =
  // {30, 26, 27, 28, 29}, so b0 = 4·c[30] and a2 = 4·c[29].
  for (int e = 0; e < 3; ++e) {
    const int f = first[e];
    const int at[5] = {f + 4, f, f + 1, f + 2, f + 3};  // b0 is stored last
    for (int k = 0; k < 5; ++k) eqs[e][k] = scale[e] * c[at[k]];
  }
  out_gain = 16 * c[42];
  wet = 4 * c[45];
  dry[0] = 4 * c[37], dry[1] = 4 * c[38];
}

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

namespace layout = xg::effect_rom_layout;
using native_fx::amp_sim2_params;

namespace {

constexpr int64_t kPreload = 1643240;
constexpr int kPreloadWords = 4097;
constexpr int64_t kDriveWords = 1640104;
constexpr int64_t kToneWords = 1640522;
constexpr int64_t kToneGains = 1640556;
constexpr int64_t kAmpTypes = 1633352;  // 18 bytes per amp type

using drive_parts::floor_div;
using drive_parts::put;
using drive_parts::s16;
using drive_parts::V;

}  // namespace

namespace amp_sim2 {

// Designs the amp-type sections from the amp type's 18-byte record, read at kAmpTypes +
// 18·amp_type. Bytes 0–2 feed amp_in, 3–5 feed amp_pre, and 6–9, 10–13 and 14–17 feed the three
// equalisers. Within a group the bytes are type, gain, frequency and then Q. Both design calls
// take frequency before gain, which is why R(2) comes before R(1). The shifts match the scales
// load gives the same fields: shift n goes with 2^n.
void set_amp_type(const effect_request& r, amp_sim2_params& p, int amp_type) {
  const native_fx::rom_reader rom(r.rom);
  auto R = [&](int k) { return int(rom.u8(kAmpTypes + 18 * int64_t(amp_type) + k)); };
  const section_coefs in = filt2_coefs(r.rom, R(0), 2, R(2), R(1), 0);
  p.amp_in[0] = in.b0, p.amp_in[1] = in.b1, p.amp_in[2] = in.a1;
  const drive_parts::first_order_section pre = drive_parts::first_order_design(r.rom, R(3), R(5), R(4), 1);
  p.amp_pre[0] = pre.b0, p.amp_pre[1] = pre.b1, p.amp_pre[2] = pre.a1;
  put(p.amp_eq1, filt2_coefs(r.rom, R(6), 1, R(8), R(7), R(9)));
  put(p.amp_eq2, filt2_coefs(r.rom, R(10), 2, R(12), R(11), R(13)));
  put(p.amp_eq3, filt2_coefs(r.rom, R(14), 4, R(16), R(15), R(17)));
}

void set_cutoff(const effect_request& r, amp_sim2_params& p, int frequency, int amp_type) {
  // The cut-off's gain depends on the amp type: 56 for type 1, 67 for type 6 and 64 for every
  // other type.
  const int gain = amp_type == 1 ? 56 : amp_type == 6 ? 67 : 64;
  const drive_parts::first_order_section s = drive_parts::first_order_design(r.rom, 0, frequency, gain, 2);
  p.cut_lp[0] = s.b0, p.cut_lp[1] = s.b1, p.cut_lp[2] = s.a1;
}

}  // namespace amp_sim2

// The stored record is loaded before the handler check, so any handler other than 50 returns false
// with that record and with the extras started.
bool settle(const effect_request& request, amp_sim2_params& params, effect_extras& extras) {
  start_extras(request, extras);
  load_stored(request, params);
  if (request.handler != 50) return false;
  const effect_request& r = request;
  const native_fx::rom_reader rom(r.rom);
  // Each 16-bit word fills the top half of a 32-bit memory word, so 0x1234 is stored as
  // 0x12340000.
  for (int i = 0; i < kPreloadWords; ++i)
    extras.put(extras.memory_base + uint32_t(i), int32_t(uint32_t(rom.u16(kPreload + 2 * int64_t(i))) << 16));

  // The drive parameter d gives the table index d·100/127, which maps 0..127 onto 0..100; d = 64
  // reads entry 50.
  const int64_t d = V(r, 0);
  params.sum_gain[0] = params.sum_gain[1] = 0.5f;
  params.tube_smoothing = 0.00390625f;
  params.tube_blend = 0.25f;
  // Any nonzero drive doubles the tube level.
  params.tube_level = d == 0 ? 1.0f : 2.0f;
  params.tube_drive = float(rom.s16(kDriveWords + 2 * (d * 100 / 127))) / 2048.0f;
  const int64_t tone = rom.s16(kToneGains + 2 * (int64_t(V(r, 3)) * 100 / 127));
  // Drives up to 6 take twice their tone word; larger drives use the constant 8192.
  const int64_t o = d <= 6 ? 2 * int64_t(rom.s16(kToneWords + 2 * d)) : 8192;
  // With tone = 4096 and o = 8192, the product is 2^25, and after adding 32768 and shifting right
  // by 21 it gives 16, so shaper_gain = 16/32768.
  params.shaper_gain = float((tone * o + 32768) >> 21) / 32768.0f;
  amp_sim2::set_amp_type(r, params, V(r, 1));
  amp_sim2::set_cutoff(r, params, V(r, 2), V(r, 1));
  const bool system_send = fully_wet(r);
  // A fully wet send forces an output gain of 8 and mix index 127.
  params.out_gain = system_send ? 8.0f : std::bit_cast<float>(uint32_t(0x40B53C00));
  const int64_t i = system_send ? 127 : V(r, 9);
  const int64_t wet = int16_t(rom.u16(int64_t(layout::mix_curve) + 2 * i));
  // Wet is read at index i and dry at 128 − i. The dry word is halved, and the wet word is halved
  // and scaled by the type level byte over 64, so a wet word of 16384 with level 64 gives
  // 8192/8192 = 1.0.
  const int64_t dry = int16_t(rom.u16(int64_t(layout::mix_curve) + 2 * (128 - i)));
  params.dry[0] = params.dry[1] = float(floor_div(dry, 2)) / 8192.0f;
  params.wet = float(s16(floor_div(floor_div(wet, 2) * type_level_byte(r), 64))) / 8192.0f;
  return true;
}

}  // namespace zar2000::fx_settings
