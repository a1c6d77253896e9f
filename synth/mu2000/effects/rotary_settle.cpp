// Settlement of DSP kind 1: the stored record, then the handler's
// overrides from the XG effect parameters.
#include "synth/mu2000/effects/rotary.h"

#include <algorithm>
#include <cmath>

#include "synth/mu2000/effects/effect_rom_layout.h"

namespace zar2000::native_fx {

void rotary_params::load(const float* c, const int* w) {
  // Record coefficients are stored scaled down: the matrix and the first two sections are doubled
  // back, and section 3 is multiplied by 16.
  left_in[0] = c[23] * 2, left_in[1] = c[42] * 2;
  right_in[0] = c[24] * 2, right_in[1] = c[41] * 2;
  f1_b1[0] = c[25] * 2, f1_b1[1] = c[43] * 2;
  f1_a1[0] = c[27] * 2, f1_a1[1] = c[45] * 2;
  f1_b0[0] = c[29] * 2, f1_b0[1] = c[47] * 2;
  f2_b1[0] = c[30] * 2, f2_b1[1] = c[48] * 2;
  f2_b2[0] = c[31] * 2, f2_b2[1] = c[49] * 2;
  f2_a1[0] = c[32] * 2, f2_a1[1] = c[50] * 2;
  f2_a2[0] = c[33] * 2, f2_a2[1] = c[51] * 2;
  f2_b0[0] = c[34] * 2, f2_b0[1] = c[52] * 2;
  f3_b1[0] = c[35] * 16, f3_b1[1] = c[53] * 16;
  f3_a1[0] = c[37] * 16, f3_a1[1] = c[55] * 16;
  f3_b0[0] = c[39] * 16, f3_b0[1] = c[57] * 16;
  line1_in[0] = c[59], line1_in[1] = c[60];
  line2_in = c[64];
  const int tap_words[4] = {1, 4, 6, 8};
  // Taps 0-3 take their delays from words 1, 4, 6 and 8, each placed against words 21 and 22.
  for (int k = 0; k < 4; ++k) place_tap(*this, k, w[tap_words[k]], w[21], w[22]);
  const int swing[4] = {0, 7, 13, 21}, tremolo[4] = {9, 18, 61, 65};
  const int a[4] = {8, 80, 81, 79}, b[4] = {12, 83, 84, 82}, cc[4] = {76, 1, 4, 15}, d[4] = {77, 2, 5, 16},
            e[4] = {78, 3, 6, 17};
  for (int k = 0; k < 4; ++k) {
    // Swing is stored as a fraction and becomes samples here, times 32768.
    tap_swing[k] = c[swing[k]] * 32768;
    tap_tremolo[k] = c[tremolo[k]];
    shape_a[k] = c[a[k]] * 2;
    shape_b[k] = c[b[k]] * 2;
    shape_c[k] = c[cc[k]] * 16;
    shape_d[k] = c[d[k]];
    shape_e[k] = c[e[k]];
  }
  out_left[0] = c[69], out_left[1] = c[70], out_left[2] = c[71];
  out_right[0] = c[73], out_right[1] = c[74], out_right[2] = c[75];
  dry[0] = c[85] * 4, dry[1] = c[87] * 4;
  wet[0] = c[86] * 4, wet[1] = c[88] * 4;
}

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

namespace layout = xg::effect_rom_layout;
using native_fx::place_tap;
using native_fx::rotary_params;

namespace rotary {

namespace {

// Parameters are 16-bit words; the engine holds them to their panel ranges,
// and every table read below is bounds-checked for the words it does not.
int P(const effect_request& r, int n) { return r.values[n - 1]; }

// Writes a rate code into the low byte and keeps the high byte.
void set_low_byte(uint16_t& word, int value) { word = uint16_t((word & 0xFF00) | (value & 0xFF)); }
void set_phase(uint16_t& word, const effect_request& r, int index) {
  const int code = rom_byte(r.rom, layout::lfo_phase_codes, index) & 0x0F;
  // Puts the code's low four bits into the top nibble and keeps the lower 12 bits.
  word = uint16_t((word & 0x0FFF) | code << 12);
}
int rate(const effect_request& r, int n) { return rom_byte(r.rom, layout::lfo_rate_codes, n); }

// -n/127 as the DSP's Q15 word: 0 gives 0, 127 gives -1.
float T(int n) { return -float(int64_t(n) * 32768 / 127) / 32768.0f; }
// Swing of the rotary speaker and of rotor 1: 0 to 124 samples.
float S(int n) { return float(((n >> 2) & 63) * 33027 >> 13); }

void set_sections(rotary_params& p, int section, const section_coefs& s, int channel) {
  // Sections 1 and 3 are first order and take b0, b1 and a1; section 2 also takes b2 and a2.
  if (section == 1) p.f1_b0[channel] = s.b0, p.f1_b1[channel] = s.b1, p.f1_a1[channel] = s.a1;
  if (section == 3) p.f3_b0[channel] = s.b0, p.f3_b1[channel] = s.b1, p.f3_a1[channel] = s.a1;
  if (section == 2) {
    p.f2_b0[channel] = s.b0, p.f2_b1[channel] = s.b1, p.f2_b2[channel] = s.b2;
    p.f2_a1[channel] = s.a1, p.f2_a2[channel] = s.a2;
  }
}
void set_both(rotary_params& p, int section, const section_coefs& s) {
  set_sections(p, section, s, 0);
  set_sections(p, section, s, 1);
}

void three_band_eq(const effect_request& r, rotary_params& p) {
  // Sections 1 and 3 take their settings from values 6-7 and 8-9; section 2 takes values 11-13.
  set_both(p, 1, filt2_coefs(r.rom, 2, 1, P(r, 6), P(r, 7), 0));
  set_both(p, 3, filt2_coefs(r.rom, 3, 4, P(r, 8), P(r, 9), 0));
  set_both(p, 2, filt2_coefs(r.rom, 10, 1, P(r, 11), P(r, 12), P(r, 13)));
}

void dry_wet_mix(const effect_request& r, rotary_params& p) {
  const dry_wet levels = dry_wet_levels(r, P(r, 10), layout::mix_curve);
  p.dry[0] = p.dry[1] = levels.dry;
  p.wet[0] = p.wet[1] = levels.wet;
}

// Types without a dry/wet parameter play wet at the type's level.
void level_only(const effect_request& r, rotary_params& p) {
  // The type level byte times 256, as a signed word over 8192: a byte of 32 gives 1.0.
  p.wet[0] = p.wet[1] = float(int16_t(uint16_t(type_level_byte(r) * 256))) / 8192.0f;
}

}  // namespace

void rotary_speaker(const effect_request& r, rotary_params& p, effect_extras& x) {
  // All four LFOs run at the first value's rate.
  for (int k = 0; k < 4; ++k) set_low_byte(x.lfo_words[k], rate(r, P(r, 1)));
  // Caps the second value at 32, which gives -32 × 65536/127 = -16513, about -0.504. Tap 2's
  // tremolo keeps the record's value.
  const float depth = -float(int64_t(std::min(P(r, 2), 32)) * 65536 / 127) / 32768.0f;
  p.tap_tremolo[0] = p.tap_tremolo[1] = p.tap_tremolo[3] = depth;
  // Every tap swings by S of the same value: 64 gives 16 × 33027 >> 13 = 64 samples.
  for (float& swing : p.tap_swing) swing = S(P(r, 2));
  three_band_eq(r, p);
  dry_wet_mix(r, p);
}

void two_way_rotary(const effect_request& r, rotary_params& p, effect_extras& x) {
  for (int k = 0; k < 4; ++k) set_low_byte(x.lfo_words[k], rate(r, P(r, 1)));
  // Rotor 1 is taps 0 and 1, driven by the second value. Rotor 2 is taps 2 and 3, driven by the
  // third, and its swing tops out at 15 × 8257 >> 11 = 60 samples.
  p.tap_tremolo[0] = p.tap_tremolo[1] = T(P(r, 2));
  p.tap_swing[0] = p.tap_swing[1] = S(P(r, 2));
  p.tap_tremolo[2] = p.tap_tremolo[3] = T(P(r, 3));
  p.tap_swing[2] = p.tap_swing[3] = float(((P(r, 3) >> 3) & 31) * 8257 >> 11);
  const int p4 = P(r, 4);
  // The fourth value crossfades taps 0 and 2 through the mix curve, read at 128 - p4 for tap 0 and
  // at p4 for tap 2.
  p.out_left[0] = p.out_right[0] = float(int16_t(rom_word(r.rom, layout::mix_curve, 128 - p4))) / 32768.0f;
  p.out_left[2] = p.out_right[2] = float(int16_t(rom_word(r.rom, layout::mix_curve, p4))) / 32768.0f;
  // Channels A and B take section 3 from the same values but with different first arguments;
  // section 1 follows the same pattern with the eleventh value.
  set_sections(p, 3, filt2_coefs(r.rom, 2, 4, P(r, 6), P(r, 7), 0), 0);
  set_sections(p, 3, filt2_coefs(r.rom, 3, 4, P(r, 8), P(r, 9), 0), 1);
  set_sections(p, 1, filt2_coefs(r.rom, 0, 1, P(r, 11), 64, 7), 0);
  set_sections(p, 1, filt2_coefs(r.rom, 1, 1, P(r, 11), 64, 7), 1);
  // LFOs 1 and 2 get phase indexes 60 apart, both offset by the twelfth value and wrapped to
  // 0-255.
  set_phase(x.lfo_words[1], r, (P(r, 12) + 4) % 256);
  set_phase(x.lfo_words[2], r, (P(r, 12) + 64) % 256);
  // Section 2 takes fixed arguments for both channels.
  set_sections(p, 2, filt2_coefs(r.rom, 5, 1, 8, 64, 7), 0);
  set_sections(p, 2, filt2_coefs(r.rom, 10, 1, 45, 70, 10), 1);
  level_only(r, p);
}

void set_left_right_motion(const effect_request& r, rotary_params& p, effect_extras& x, int swing_code) {
  set_low_byte(x.lfo_words[0], rate(r, P(r, 1)));
  set_low_byte(x.lfo_words[1], rate(r, P(r, 1)));
  p.tap_tremolo[0] = p.tap_tremolo[3] = T(P(r, 2));
  // Only taps 0 and 3 move; code 63 gives 63 × 512/127 = 253 samples.
  p.tap_swing[0] = p.tap_swing[3] = float(swing_code * 512 / 127);
  three_band_eq(r, p);
  level_only(r, p);
}

void tremolo(const effect_request& r, rotary_params& p, effect_extras& x) {
  set_left_right_motion(r, p, x, (P(r, 3) >> 2) & 63);
  const bool mono = P(r, 15) == 0;
  p.line1_in[0] = mono ? 0.5f : 32767.0f / 32768.0f;
  p.line1_in[1] = mono ? 0.5f : 0.0f;
  // Mono uses a second base of 0 and stereo uses 1024, and tap 3 then sits at base1 + 1 or at
  // 1025.
  const int32_t base1 = record_word(r, 21), base2 = mono ? 0 : 1024;
  set_phase(x.lfo_words[1], r, P(r, 14) % 256);
  place_tap(p, 0, record_word(r, 1), base1, base2);
  place_tap(p, 1, record_word(r, 4), base1, base2);
  place_tap(p, 2, record_word(r, 6), base1, base2);
  place_tap(p, 3, mono ? base1 + 1 : 1025, base1, base2);
}

void ambience(const effect_request& r, rotary_params& p, effect_extras&) {
  const int32_t base1 = record_word(r, 21), base2 = record_word(r, 22);
  // Taps 0 and 3 share one delay: base1 plus the ambience table entry for the first value in
  // samples, plus 1.
  const int32_t t = base1 + samples(rom_word(r.rom, layout::ambience_delays, P(r, 1))) + 1;
  place_tap(p, 0, t, base1, base2);
  place_tap(p, 3, t, base1, base2);
  const bool inverted = P(r, 2) == 1;
  // One output is always inverted: the left when the second value is 1, otherwise the right.
  p.out_left[0] = inverted ? -1.0f : 32767.0f / 32768.0f;
  p.out_right[2] = inverted ? 32767.0f / 32768.0f : -1.0f;
  set_both(p, 1, filt2_coefs(r.rom, 2, 1, P(r, 6), P(r, 7), 0));
  set_both(p, 3, filt2_coefs(r.rom, 3, 4, P(r, 8), P(r, 9), 0));
  dry_wet_mix(r, p);
}

}  // namespace rotary

bool settle(const effect_request& r, rotary_params& p, effect_extras& x) {
  using namespace rotary;
  start_extras(r, x);
  load_stored(r, p);
  switch (r.handler) {
    case 27:
      rotary_speaker(r, p, x);
      return true;
    case 28:
      two_way_rotary(r, p, x);
      return true;
    case 29:
      tremolo(r, p, x);
      return true;
    case 30: {  // auto pan
      const int direction = P(r, 4);
      const bool swings = direction == 3 || direction == 4;
      // Only directions 3 and 4 swing the taps; the others pass swing code 0.
      set_left_right_motion(r, p, x, swings ? (P(r, 3) >> 2) & 63 : 0);
      // Directions above 4 fall back to row 0.
      const int* row = pan_direction_phases[direction <= 4 ? direction : 0];
      set_phase(x.lfo_words[0], r, row[0]);
      set_phase(x.lfo_words[1], r, row[1]);
      const bool panel_direction = direction <= 4;
      // For taps 0 and 3, directions 0-4 give shape_c 0.75 and shape_d -0.25, and anything higher
      // gives 7.5 and 0.
      p.shape_c[0] = p.shape_c[3] = float(panel_direction ? 1536 : 15360) / 32768.0f * 16.0f;
      p.shape_d[0] = p.shape_d[3] = panel_direction ? -8192.0f / 32768.0f : 0.0f;
      return true;
    }
    case 31:
      ambience(r, p, x);
      return true;
    default:
      return false;
  }
}

}  // namespace zar2000::fx_settings
