// Settlement of DSP kind 10: the record load, the vowel's resonators, the
// drive and output levels, the high-pass and the section after the shaper.
#include "synth/mu2000/effects/talk_mod.h"

#include <cmath>

#include "synth/mu2000/effects/effect_rom_layout.h"

namespace zar2000::native_fx {

// The int words are not read. Most fields scale one stored coefficient by 2, 4 or 16, and the
// indices do not follow field order: hp_b0 comes from c[4] and hp_b2 from c[2].
void talk_mod_params::load(const float* c, const int*) {
  mix_left = 2 * c[0], mix_right = 2 * c[1];
  hp_b0 = 2 * c[4], hp_b1 = 2 * c[3], hp_b2 = 2 * c[2], hp_a1 = 2 * c[5], hp_a2 = 2 * c[6];
  drive = 2 * c[9];
  level_gain = 16 * c[12];
  follow_in = c[16], follow_decay = c[15];
  follow2_in = c[21], follow2_from1 = c[20], follow2_sub = c[19], follow2_decay = c[18];
  knee_in_gain = c[24];
  // Breakpoint k takes its offset from c[offsets[k]] and its slope from slope_scale[k] x
  // c[slopes[k]]. For k = 0, that is c[7] and 128 x c[25].
  const int offsets[8] = {7, 8, 10, 11, 13, 14, 22, 23};
  const int slopes[8] = {25, 28, 26, 27, 29, 30, 31, 32};
  const float slope_scale[8] = {128, 16, 64, 32, 8, 4, 1, 1};
  for (int k = 0; k < 8; ++k) {
    knee.knee_offset[k] = c[offsets[k]];
    knee.knee_slope[k] = slope_scale[k] * c[slopes[k]];
  }
  knee.knee_base = c[33], knee.knee_b0 = c[36], knee.knee_b1 = c[35], knee.knee_a1 = c[34];
  shape_linear = 16 * c[45], shape_square = 16 * c[46];
  post_b0 = 2 * c[49], post_b1 = 2 * c[48], post_a1 = 2 * c[47];
  formant_in_left = 2 * c[38], formant_in_right = 2 * c[39], formant_in_shaped = 2 * c[37];
  // For each field, resonator 1's index is 20 above resonator 0's, and resonator 3's is 20 above
  // resonator 2's. The exceptions are freq and low_decay, whose gaps are 20 for resonators 0 and 1
  // and 20 for resonators 2 and 3 as well.
  const int gain[4] = {52, 72, 55, 75}, damping[4] = {51, 71, 54, 74}, freq[4] = {57, 77, 59, 79};
  const int band_decay[4] = {56, 76, 58, 78}, low_decay[4] = {60, 80, 65, 85}, band_gain[4] = {63, 83, 68, 88};
  for (int i = 0; i < 4; ++i) {
    formant_gain[i] = c[gain[i]], formant_damping[i] = c[damping[i]], formant_freq[i] = c[freq[i]];
    formant_band_decay[i] = c[band_decay[i]], formant_low_decay[i] = c[low_decay[i]];
    formant_band_gain[i] = c[band_gain[i]];
  }
  out_level[0] = 4 * c[94], out_level[1] = 4 * c[95];
}

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

namespace {

namespace detail = xg::effect_tables::detail;

// ROM byte offsets read through rom_reader. The vowel table holds 48 bytes per vowel.
constexpr uint32_t kVowels = 0x190044;
constexpr uint32_t kPostFrequency = 0x18A698;
constexpr uint32_t kPostGain = 0x18A70C;

// The low 16 bits, signed, of trunc(float(p x 16384.0) / 127).
int32_t level_word(int p) {
  // Worked: p = 64 gives 1048576 / 127 = 8256.5…, which truncates to 8256. p = 127 gives 16384.
  const float v = float(double(p) * 16384.0) / 127.0f;
  // Only the low 16 bits survive, read as signed. For example, p = 254 gives 32768, which becomes
  // -32768.
  return int16_t(uint16_t(uint32_t(int32_t(v))));
}

}  // namespace

namespace talk_mod {

// Each vowel entry holds four 12-byte resonator records. Each record is three floats: frequency,
// band gain and damping. For vowel 2, resonator 1 reads from kVowels + 96 + 12. The other
// resonator fields keep their stored values.
void set_vowel(const effect_request& r, native_fx::talk_mod_params& p, int vowel) {
  const native_fx::rom_reader rom(r.rom);
  for (int i = 0; i < 4; ++i) {
    const int64_t at = int64_t(kVowels) + 48 * int64_t(vowel) + 12 * i;
    p.formant_freq[i] = q15_level(rom.f32(at));
    p.formant_band_gain[i] = q15_level(rom.f32(at + 4));
    p.formant_damping[i] = q15_level(rom.f32(at + 8));
  }
}

}  // namespace talk_mod

// The stored record is loaded before the handler check, so any handler other than 46 leaves it as
// stored and returns false.
bool settle(const effect_request& r, native_fx::talk_mod_params& p, effect_extras& x) {
  start_extras(r, x);
  load_stored(r, p);
  if (r.handler != 46) return false;
  talk_mod::set_vowel(r, p, r.values[0]);
  // For example, value 127 gives word 16384, so drive = 2 x 16384 / 32768 = 1.0.
  p.drive = 2.0f * float(level_word(r.values[2])) / 32768.0f;
  // The level word is multiplied by the type level byte, shifted right 6 bits, and cut to a signed
  // 16-bit value. Word 16384 with byte 64 gives 16384, so each output level is 2.0.
  const int32_t s = int16_t(uint16_t(uint32_t((level_word(r.values[3]) * type_level_byte(r)) >> 6)));
  p.out_level[0] = p.out_level[1] = 4.0f * float(s) / 32768.0f;
  const section_coefs hp = filt2_coefs(r.rom, 5, 1, 44, 64, 7);
  p.hp_b0 = hp.b0, p.hp_b1 = hp.b1, p.hp_b2 = hp.b2, p.hp_a1 = hp.a1, p.hp_a2 = hp.a2;

  const native_fx::rom_reader rom(r.rom);
  const double k = rom.f32(kPostFrequency), G = rom.f32(kPostGain);
  // First-order design with b1 = -b0, which makes b0 + b1 zero and puts a zero at DC. Worked: k =
  // 1 and G = 2 give A = 1 and a1 = 0.
  const double A = G / (k + 1.0);
  detail::rounded b0 = detail::round_scaled(A, 16384.0f), b1 = detail::round_scaled(-A, 16384.0f);
  detail::correct_pair(b0, b1);
  const detail::rounded a1 = detail::round_scaled((1.0 - k) / (1.0 + k), 16384.0f);
  // Coefficients rounded at scale 16384 come back as 2 x word / 32768. For example, A = 0.5 rounds
  // to 8192 and returns 0.5.
  p.post_b0 = 2.0f * float(detail::word_of(b0.r)) / 32768.0f;
  p.post_b1 = 2.0f * float(detail::word_of(b1.r)) / 32768.0f;
  p.post_a1 = 2.0f * float(detail::word_of(a1.r)) / 32768.0f;
  return true;
}

}  // namespace zar2000::fx_settings
