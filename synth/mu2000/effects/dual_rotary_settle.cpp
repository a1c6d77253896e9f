// Settlement of DSP kind 9: the record load, the two handlers' band filters,
// tap excursions and depths, and the LFO rates, level, balance, shelves and
// rotor phases both share.
#include <algorithm>

#include "synth/mu2000/effects/dual_rotary.h"
#include "synth/mu2000/effects/effect_rom_layout.h"
#include "synth/mu2000/effects/modulation_helpers.h"

namespace zar2000::native_fx {

// Takes the stored record's coefficients c and words w. Filter sections get factor 2, shelves 16,
// output levels 4, and excursions 32768.
void dual_rotary_params::load(const float* c, const int* w) {
  in_gain_l = 2 * c[38], in_gain_r = 2 * c[39];
  const float la[3] = {2 * c[44], 2 * c[40], 2 * c[42]};
  const float lb[3] = {2 * c[49], 2 * c[45], 2 * c[47]};
  const float ls[3] = {16 * c[52], 16 * c[50], 16 * c[51]};
  const float hh[5] = {2 * c[66], 2 * c[62], 2 * c[63], 2 * c[64], 2 * c[65]};
  const float hl[5] = {2 * c[71], 2 * c[67], 2 * c[68], 2 * c[69], 2 * c[70]};
  const float hs[3] = {16 * c[74], 16 * c[72], 16 * c[73]};
  std::copy(la, la + 3, low_a);
  std::copy(lb, lb + 3, low_b);
  std::copy(ls, ls + 3, low_shelf);
  std::copy(hh, hh + 5, high_hp);
  std::copy(hl, hl + 5, high_lp);
  std::copy(hs, hs + 3, high_shelf);
  low_send = 2 * c[59], high_send = 2 * c[79];
  const int ends[8] = {2, 4, 6, 8, 11, 13, 22, 24};
  // Each tap length is an end word minus its ring's base word, kept to 16 bits so a wrapped
  // difference stays positive. For example, end 0x0010 with base 0xFFF0 gives 32. Taps 0 to 3
  // count from w[21], taps 4 to 7 from w[27].
  for (int i = 0; i < 8; ++i) tap_length[i] = int32_t((uint32_t(w[ends[i]]) - uint32_t(w[i < 4 ? 21 : 27])) & 0xFFFF);
  const int excursion[8] = {2, 4, 15, 16, 30, 36, 60, 61};
  const int depth[8] = {3, 25, 82, 83, 84, 85, 86, 87};
  const int scale[8] = {5, 6, 17, 18, 53, 54, 75, 76};
  const int mix[12] = {7, 8, 9, 10, 11, 12, 19, 20, 21, 22, 23, 24};
  for (int i = 0; i < 8; ++i) {
    tap_excursion[i] = 32768 * c[excursion[i]];
    tap_am_depth[i] = c[depth[i]];
    mod_scale[i] = c[scale[i]];
  }
  for (int i = 0; i < 12; ++i) out_mix[i] = c[mix[i]];
  out_level_l = 4 * c[90], out_level_r = 4 * c[91];
  lfo_scale_a = c[0], lfo_offset_a = c[1], lfo_scale_b = c[28], lfo_offset_b = c[29];
}

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

namespace layout = xg::effect_rom_layout;
using native_fx::depth_of;
using native_fx::dual_rotary_params;

namespace dual_rotary {

namespace {

// Parameters are numbered from 1.
int P(const effect_request& r, int n) { return r.values[n - 1]; }

// Fills four taps starting at first: the first two get depth_a, the last two depth_b.
void set_taps(dual_rotary_params& p, int first, float excursion, float depth_a, float depth_b) {
  for (int i = first; i < first + 4; ++i) {
    p.tap_excursion[i] = excursion;
    p.tap_am_depth[i] = i < first + 2 ? depth_a : depth_b;
  }
}

// A first-order shelf at scale 2048 from filt1's words.
void shelf(const effect_request& r, float (&section)[3], int type, int frequency, int gain) {
  const uint64_t w = xg::effect_tables::detail::filt1(r.rom, type, 4, frequency, gain);
  // Three signed 16-bit fields are taken from the low bits up. A field of 0x0800 gives 1.0 and
  // 0xF800 gives -1.0.
  for (int k = 0; k < 3; ++k) section[k] = float(int16_t(uint16_t(w >> (16 * k)))) / 2048.0f;
}

}  // namespace

// The low sections keep only b0, b1 and a1 as first-order sections. The high sections keep all
// five biquad terms. Only the low second filter takes a gain from the band table; the others use
// 64.
void set_bands(const effect_request& r, dual_rotary_params& p, const band_filters& b) {
  const section_coefs la = filt2_coefs(r.rom, 0, 1, b.low_lp_freq, 64, 7);
  const section_coefs lb = filt2_coefs(r.rom, b.low_second_type, 1, b.low_second_freq, b.low_second_gain & 0xFF, 7);
  const section_coefs hh = filt2_coefs(r.rom, 5, 1, b.high_hp_freq, 64, 13);
  const section_coefs hl = filt2_coefs(r.rom, 4, 1, b.high_lp_freq, 64, 13);
  p.low_a[0] = la.b0, p.low_a[1] = la.b1, p.low_a[2] = la.a1;
  p.low_b[0] = lb.b0, p.low_b[1] = lb.b1, p.low_b[2] = lb.a1;
  const float h1[5] = {hh.b0, hh.b1, hh.b2, hh.a1, hh.a2}, h2[5] = {hl.b0, hl.b1, hl.b2, hl.a1, hl.a2};
  std::copy(h1, h1 + 5, p.high_hp);
  std::copy(h2, h2 + 5, p.high_lp);
}

// Parameters 7 and 8 set the low and high rotors' excursions and AM depths, and parameter 16 picks
// the curve. The integer divisions truncate.
void dual_rotary_1(const effect_request& r, dual_rotary_params& p, effect_extras& x) {
  set_bands(r, p, rotary_1_bands);
  const int a = P(r, 7), c = P(r, 8);
  if (P(r, 16) == 0) {
    // For example, a = 17 gives 969 / 8 = 121, and a = 18 gives 127. c = 20 gives C = 63, and c =
    // 23 or more gives 70.
    const int xa = a > 17 ? 127 : 57 * a / 8;
    const int C = std::min(19 * c / 6, 70);
    // a = 127 gives excursion 5120 and a second depth of depth_of(83).
    set_taps(p, 0, float(5120 * a / 127), depth_of(xa), depth_of(25 * xa / 38));
    set_taps(p, 4, float(14336 * c / 381), depth_of(C), depth_of(15 * C / 19));
  } else {
    // Clamped like the other branch: without it 15a/2 passes 127 for
    // parameter 7 from 18 to 33 and the depth, read as a signed byte,
    // turns the wrong way.
    const int xa = std::min(15 * a / 2, 127);
    const int C = std::min(5 * c / 4, 64);
    set_taps(p, 0, float(4096 * a / 127), depth_of(xa), depth_of(13 * xa / 20));
    set_taps(p, 4, float(4096 * c / 127), depth_of(C), depth_of(26 * C / 15));
  }
  set_shared_parts(r, p, x);
}

void dual_rotary_2(const effect_request& r, dual_rotary_params& p, effect_extras& x) {
  set_bands(r, p, rotary_2_bands);
  const int a = P(r, 7), c = P(r, 8);
  // Each rotor uses one depth for all four of its taps.
  const float low_depth = depth_of(std::min(3 * a, 127)), high_depth = depth_of(std::min(2 * c, 64));
  set_taps(p, 0, float(4096 * a / 127), low_depth, low_depth);
  set_taps(p, 4, float(4096 * c / 127), high_depth, high_depth);
  set_shared_parts(r, p, x);
}

// Parameter 16 switches the rates to parameters 3 and 4 instead of 1 and 2. The first three LFO
// words take the high rate; words 3 and 4 and the extra word take the low rate.
void set_shared_parts(const effect_request& r, dual_rotary_params& p, effect_extras& x) {
  const bool second_speeds = P(r, 16) != 0;
  const int low = P(r, second_speeds ? 3 : 1), high = P(r, second_speeds ? 4 : 2);
  for (int k = 0; k < 3; ++k) put_rate_code(x.lfo_words[k], r.rom, high);
  put_rate_code(x.lfo_words[3], r.rom, low);
  put_rate_code(x.lfo_words[4], r.rom, low);
  put_rate_code(x.extra_word, r.rom, low);

  // The level byte is read as signed: 0x20 gives 1.0 and 0xE0 gives -1.0.
  p.out_level_l = p.out_level_r = float(int8_t(uint8_t(type_level_byte(r)))) / 32.0f;

  // Parameter 9 past the table's end would read outside it.
  const int balance = std::min(P(r, 9), 128);
  const native_fx::rom_reader rom(r.rom);
  // B is read mirrored and D direct from the same curve, so raising parameter 9 moves weight from
  // the first three mix terms to the last three. Both outputs get the same six terms.
  const int B = rom.s16(int64_t(layout::mix_curve) + 2 * (128 - balance));
  const int D = rom.s16(int64_t(layout::mix_curve) + 2 * balance);
  const int mix[6] = {3 * (B / 4), -(B / 8), B, 9 * (D / 20), -9 * (D / 80), 9 * (D / 10)};
  for (int k = 0; k < 6; ++k) p.out_mix[k] = p.out_mix[6 + k] = float(mix[k]) / 32768.0f;

  shelf(r, p.low_shelf, 2, P(r, 11), P(r, 12));
  shelf(r, p.high_shelf, 3, P(r, 13), P(r, 14));

  // Phases spread by half of parameter 15 around 64 and 94, wrapped to a byte. For example, 40
  // gives 44, 84, 74 and 114.
  const int h = P(r, 15) / 2;
  put_phase_code(x.lfo_words[1], r.rom, (64 - h) & 0xFF);
  put_phase_code(x.lfo_words[2], r.rom, (64 + h) & 0xFF);
  put_phase_code(x.lfo_words[4], r.rom, (94 - h) & 0xFF);
  put_phase_code(x.extra_word, r.rom, (94 + h) & 0xFF);
}

}  // namespace dual_rotary

// The stored record is loaded first, so a handler other than 42 or 43 keeps it and returns false.
bool settle(const effect_request& r, dual_rotary_params& p, effect_extras& x) {
  start_extras(r, x);
  load_stored(r, p);
  if (r.handler == 42) {
    dual_rotary::dual_rotary_1(r, p, x);
    return true;
  }
  if (r.handler == 43) {
    dual_rotary::dual_rotary_2(r, p, x);
    return true;
  }
  return false;
}

}  // namespace zar2000::fx_settings
