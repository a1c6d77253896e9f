// Settlement of DSP kind 31: the record load, then the click generators
// and their gates, the noise generator with the staircase curve and the
// filter after it, and the dry low-pass.
#include "synth/mu2000/effects/turntable.h"

#include <cstring>

#include "synth/mu2000/effects/effect_rom_layout.h"
#include "synth/mu2000/effects/staircase_curve.h"

namespace zar2000::native_fx {

// The helper fills a left/right pair from two record indices with one shared scale.
void turntable_params::load(const float* c, const int* w) {
  auto pair = [&](float (&field)[2], int left, int right, float scale) {
    field[0] = scale * c[left], field[1] = scale * c[right];
  };
  pair(input_gain, 0, 13, 1);
  pair(drive, 5, 18, 2), pair(drive_prev, 1, 14, 2), pair(noise_mix, 2, 15, 2);
  pair(dry_b0, 10, 21, 2), pair(dry_b1, 11, 22, 2), pair(dry_a1, 12, 23, 2);
  pair(curve_drive, 41, 43, 16);
  pair(curve_span, 46, 61, 32768);
  // The curve centre is 32768 times a coefficient plus a stored word, giving an absolute
  // effect-memory index.
  curve_centre[0] = 32768 * c[45] + float(w[17]), curve_centre[1] = 32768 * c[60] + float(w[22]);
  pair(curve_gain, 64, 79, 1);
  pair(post_b0, 69, 84, 2), pair(post_b1, 65, 80, 2), pair(post_b2, 66, 81, 2), pair(post_a1, 67, 82, 2);
  pair(post_a2, 68, 83, 2);
  pair(dry, 48, 53, 4), pair(click_level, 49, 54, 4), pair(wet, 51, 56, 4);
  click_x_gain = 2 * c[7], click_x_step = 2 * c[6], click_y_gain = 2 * c[9], click_y_step = 2 * c[8];
  // Difference of two words, kept to 16 bits. Words 5 and 2 give 3. Words 2 and 5 give 65533,
  // which run clamps to 31.
  click_lag = (w[0] - w[4]) & 0xFFFF;
  click_x_weight = c[32], click_y_weight = c[33];
  click_b0 = 2 * c[36], click_b1 = 2 * c[34], click_a1 = 2 * c[35];
  gate_depth[0] = c[71], gate_depth[1] = c[73];
  gate_offset[0] = c[70], gate_offset[1] = c[72];
  noise_mul = 16 * c[20], noise_add = 16 * c[19], noise_level = c[24];
  noise_lfo_depth = c[39], noise_lfo_offset = c[38];
  pair(noise_gain, 93, 94, 2);
  // The same 16-bit difference, which run also clamps to 1-31.
  noise_delay[0] = (w[14] - w[16]) & 0xFFFF, noise_delay[1] = (w[15] - w[16]) & 0xFFFF;
  click_delay[0] = (w[12] - w[26]) & 0xFFFF, click_delay[1] = (w[13] - w[27]) & 0xFFFF;
  pair(output_level, 62, 63, 1);
}

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

namespace {

namespace layout = xg::effect_rom_layout;

// ROM byte offsets for the click high-pass frequency and gain, and for the dry low-pass gain.
constexpr uint32_t kClickFrequency = 0x18A690;
constexpr uint32_t kClickGain = 0x18A720;
constexpr uint32_t kDryGain = 0x18A70C;
// The noise generator's multiplier and increment, 14.42919921875 and
// 11.40283203125, as the DSP holds them.
constexpr uint32_t kNoiseMulBits = 0x4166DE00;
constexpr uint32_t kNoiseAddBits = 0x41367200;

// Low 16 bits as a signed value over 32768. For example, 16384 gives 0.5 and 32768 gives -1.0.
float over32768(int64_t v) { return float(int16_t(uint16_t(uint64_t(v)))) / 32768.0f; }
// Reinterprets the bit pattern as a float, with no numeric conversion.
float of_bits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}
// Keeps the top four bits of the old word, sets bits 8 and 9, clears bits 10 and 11, and takes the
// low byte from the rate-code table.
uint16_t lfo_word(uint16_t old, const uint8_t* rom, int entry) {
  return uint16_t((old & 0xF000) | 0x300 | rom_byte(rom, layout::lfo_rate_codes, entry));
}

}  // namespace

namespace turntable {

// P1 sets both the x step and the lag. P1 = 10 gives a step of 12 / 16384 and a lag of 6. P1 = 20
// gives 65532, which run clamps to a lag of 31.
void set_clicks(const effect_request& r, native_fx::turntable_params& p, effect_extras& x) {
  const native_fx::rom_reader rom(r.rom);
  const int P1 = r.values[0];
  p.click_x_gain = 1.0f, p.click_x_step = float(int16_t(uint16_t(P1 + 2))) / 16384.0f;
  p.click_y_gain = 1.0f, p.click_y_step = 1.0f / 4096.0f;
  p.click_lag = (16 - P1) & 0xFFFF;
  const first_order_section f = rom_highpass(rom.f32(kClickFrequency), rom.f32(kClickGain));
  p.click_b0 = f.b0, p.click_b1 = f.b1, p.click_a1 = f.a1;
  p.gate_depth[0] = p.gate_depth[1] = 32767.0f / 32768.0f;
  p.gate_offset[0] = p.gate_offset[1] = 0.125f;
  // Parameter 2 is a signed 10-bit value.
  const int s = int((r.values[1] & 0x3FF) ^ 0x200) - 0x200;
  // The signed value times the type level byte, cut to a signed 16-bit value and scaled by 4 /
  // 32768, sets both click levels.
  p.click_level[0] = p.click_level[1] = 4.0f * over32768(int64_t(s) * type_level_byte(r));
  x.lfo_words[3] = lfo_word(x.lfo_words[3], r.rom, 16);
  x.lfo_words[4] = lfo_word(x.lfo_words[4], r.rom, 12);
}

// Writes the staircase curve into the extras window at the block base, mapping step j to 8j -
// 32768 for both arguments.
void set_noise(const effect_request& r, native_fx::turntable_params& p, effect_extras& x) {
  const int P3 = r.values[2], P5 = r.values[4], P6 = r.values[5];
  const uint32_t e = block_base(r);
  const auto identity = [](int j, int) { return 8 * j - 32768; };
  write_staircase(x, e, staircase_step(64, P3, 7), 15, identity, identity);
  x.lfo_words[1] = uint16_t((x.lfo_words[1] & 0xFF00) | rom_byte(r.rom, layout::lfo_rate_codes, r.values[3] & 0xFF));
  p.noise_mul = of_bits(kNoiseMulBits), p.noise_add = of_bits(kNoiseAddBits);
  // depth = 10 x P5 / 32768. While 10 x P5 stays within 0-32767, the XOR gives 32767 minus that
  // value, so depth plus offset is 32767 / 32768. For example, P5 = 100 gives 1000 and 31767.
  p.noise_lfo_depth = over32768(10 * int64_t(P5));
  p.noise_lfo_offset = over32768((10 * int64_t(P5)) ^ 0x7FFF);
  const section_coefs post = filt2_coefs(r.rom, 4, 1, r.values[6], 64, r.values[7] & 0xFF);
  // For example, P6 = 64 gives 1024 / 16384 = 0.0625.
  const float drive = float(int16_t(uint16_t(16 * P6))) / 16384.0f;
  // Value 127 gives 16383. With type level byte 64, that stays 16383 after the shift, so wet is
  // about 2.0.
  const float wet = 4.0f * over32768((int64_t(int16_t(uint16_t(129 * r.values[8]))) * type_level_byte(r)) >> 6);
  for (int c = 0; c < 2; ++c) {
    p.post_b0[c] = post.b0, p.post_b1[c] = post.b1, p.post_b2[c] = post.b2;
    p.post_a1[c] = post.a1, p.post_a2[c] = post.a2;
    p.drive[c] = p.drive_prev[c] = drive;
    p.noise_mix[c] = 1.0f / 128.0f;
    // P3 = 0 gives 0.625 and P3 = 5 gives 0.3125.
    p.curve_gain[c] = over32768(20480 - 2048 * int64_t(P3));
    p.wet[c] = wet;
  }
  // Fixed delays replace the stored ones: the left side reads noise 2 frames back and the right
  // side 4.
  p.noise_delay[0] = 1, p.noise_delay[1] = 3;
  // Each centre is the block base plus a signed record word, making it an absolute effect-memory
  // index.
  p.curve_centre[0] = float(int32_t(e) + record_s16(r, 90));
  p.curve_centre[1] = float(int32_t(e) + record_s16(r, 120));
}

void set_dry(const effect_request& r, native_fx::turntable_params& p) {
  const native_fx::rom_reader rom(r.rom);
  // Entry values[11] of a table of 4-byte floats.
  const float F = rom.f32(int64_t(layout::filter_frequencies) + 4 * int64_t(r.values[11]));
  const first_order_section d = rom_lowpass(F, rom.f32(kDryGain));
  // No type level byte here. Value 127 gives 16383, so dry is about 2.0.
  const float dry = 4.0f * over32768(129 * int64_t(r.values[10]));
  for (int c = 0; c < 2; ++c) p.dry_b0[c] = d.b0, p.dry_b1[c] = d.b1, p.dry_a1[c] = d.a1, p.dry[c] = dry;
}

}  // namespace turntable

// The stored record is loaded first, so any handler other than 63 keeps it unchanged and returns
// false.
bool settle(const effect_request& r, native_fx::turntable_params& p, effect_extras& x) {
  start_extras(r, x);
  load_stored(r, p);
  if (r.handler != 63) return false;
  turntable::set_clicks(r, p, x);
  turntable::set_noise(r, p, x);
  turntable::set_dry(r, p);
  return true;
}

}  // namespace zar2000::fx_settings
