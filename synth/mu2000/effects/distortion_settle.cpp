// Settlement of DSP kind 5: the stored record, then the handler's overrides
// from the XG effect parameters and the program ROM's dynamics tables.
#include <algorithm>
#include <bit>
#include <cmath>

#include "synth/mu2000/effects/distortion.h"
#include "synth/mu2000/effects/effect_rom_layout.h"

namespace zar2000::native_fx {

// Copies the stored coefficient record c into named fields, multiplying each by the factor its DSP
// program applies (2, 4, 16 or 1); the integer words are not read. The index tables list record
// slots in field order, so main_filter[0] comes from c[15] and main_filter[1..4] from c[11..14].
void distortion_params::load(const float* c, const int*) {
  main_in_right = 2 * c[8], main_in_left = 2 * c[9], side_in_left = 2 * c[1];
  const int main_f[5] = {15, 11, 12, 13, 14}, side_f[5] = {6, 2, 3, 4, 5};
  for (int k = 0; k < 5; ++k) main_filter[k] = 2 * c[main_f[k]], side_filter[k] = 2 * c[side_f[k]];
  main_gain = 2 * c[18], side_gain = 2 * c[17];
  detect_main = 16 * c[21], detect_side = 16 * c[20];
  peak_decay = c[22], smooth_keep = c[30], smooth_take = c[32];
  detect_level = c[44];
  for (int k = 0; k < 8; ++k) knee.knee_offset[k] = c[77 + k];
  const int slope_at[8] = {85, 88, 86, 87, 89, 90, 91, 92};
  // compressor_detector applies the same eight scales to the ROM knee-slope words, so stored
  // slopes and ROM slopes end up in the same units.
  const float slope_scale[8] = {128, 16, 64, 32, 8, 4, 1, 1};
  for (int k = 0; k < 8; ++k) knee.knee_slope[k] = slope_scale[k] * c[slope_at[k]];
  knee.knee_base = c[93], knee.knee_b0 = c[24], knee.knee_b1 = c[25], knee.knee_a1 = c[26];
  main_mod = 16 * c[61], main_dry = 16 * c[62], main_mod_sq = 16 * c[63];
  side_mod = 16 * c[71], side_dry = 16 * c[72], side_mod_sq = 16 * c[73];
  main_shape[0] = 2 * c[66], main_shape[1] = 2 * c[64], main_shape[2] = 2 * c[65];
  side_shape[0] = 2 * c[76], side_shape[1] = 2 * c[74], side_shape[2] = 2 * c[75];
  const int stage_at[8] = {0, 7, 10, 16, 19, 23, 27, 34};
  for (int k = 0; k < 8; ++k) clip_stage[k] = 16 * c[stage_at[k]];
  for (int k = 0; k < 5; ++k) clip_tap[k] = c[36 + k];
  clip_level = c[43];
  const int t1[5] = {49, 45, 46, 47, 48}, t2[5] = {54, 50, 51, 52, 53}, t3[5] = {59, 55, 56, 57, 58};
  for (int k = 0; k < 5; ++k) tone_1[k] = 2 * c[t1[k]], tone_2[k] = 2 * c[t2[k]], tone_3[k] = 16 * c[t3[k]];
  out_a_wet = 4 * c[67], out_b_wet = 4 * c[68], out_b_side = 4 * c[69];
  out_a_dry = c[94], out_b_dry = c[95];
  // The stored record never swaps outputs; output_level and harmonic_enhancer set this to 1.
  swap_outputs = 0;
}

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

namespace layout = xg::effect_rom_layout;
using native_fx::distortion_params;
using native_fx::to_single;

namespace {

// The dynamics tables: knee-slope records of the ratios (8 words each),
// threshold mantissas H, attack words A and release words R.
constexpr uint32_t kKneeSlopes = 0x18ECD8;
constexpr uint32_t kThresholdMantissas = 0x18ED58;
constexpr uint32_t kAttackWords = 0x18ED64;
constexpr uint32_t kReleaseWords = 0x18ED8C;
// set_entry, set_dynamics_paths and harmonic_enhancer each read this as a single float.
constexpr uint32_t kUnityGain = 0x18A70C;

// Parameters are numbered from 1, so P(r, 1) is values[0]. low keeps only the low byte, so 0x1234
// gives 0x34.
int P(const effect_request& r, int n) { return r.values[n - 1]; }
int low(const effect_request& r, int n) { return r.values[n - 1] & 0xFF; }
// Keeps the low 16 bits as a signed word: 40000 becomes -25536, and 32768 becomes -32768.
int32_t wrap16(int64_t v) { return int16_t(uint16_t(uint64_t(v))); }
int32_t signed_word(const effect_request& r, uint32_t table, int64_t index) {
  return int16_t(rom_word(r.rom, table, index));
}
// Converts Q15 to float: -32768 gives -1.0 and 16384 gives 0.5.
float over32768(int32_t v) { return float(v) / 32768.0f; }
// Truncation of a double to an integer; what no integer holds gives 0.
int64_t truncated(double v) { return std::fabs(v) < 9e15 ? int64_t(std::trunc(v)) : 0; }

// Rounded half away from zero to the 1/16384 grid, as a wrapped word.
float grid16384(float v) {
  // Scaling makes one grid step equal 1.0, so 0.25 becomes 4096 and comes back unchanged.
  const float scaled = v * 16384.0f;
  return float(xg::effect_tables::detail::word_of(scaled >= 0.0f ? scaled + 0.5f : scaled - 0.5f)) / 16384.0f;
}

// field must hold five floats, which are written as b0, b1, b2, a1, a2.
void put(float* field, const section_coefs& s) {
  field[0] = s.b0, field[1] = s.b1, field[2] = s.b2, field[3] = s.a1, field[4] = s.a2;
}
void design(const effect_request& r, float* field, int type, int shift, int frequency, int gain, int q10) {
  put(field, filt2_coefs(r.rom, type, shift, frequency, gain, q10));
}

// peak_decay and smooth_keep both take R/32768 and smooth_take takes the complement, so for R from
// 1 to 32767 keep + take is exactly 1. For example, R = 32000 gives 0.9765625 and 0.0234375.
void releases(const effect_request& r, distortion_params& p, int release) {
  const int32_t R = signed_word(r, kReleaseWords, release);
  p.peak_decay = p.smooth_keep = over32768(R);
  p.smooth_take = over32768(wrap16(32768 - R));
}

void gate_detector(const effect_request& r, distortion_params& p, int attack, int release, int threshold) {
  const int32_t A = signed_word(r, kAttackWords, attack);
  p.knee.knee_a1 = over32768(A);
  // Both feed words are -32A wrapped to 16 bits, so A = 100 gives -3200/32768.
  p.knee.knee_b0 = p.knee.knee_b1 = over32768(wrap16(-32 * A));
  releases(r, p, release);
  // Thresholds below 56 pin the level at -1.
  if (threshold < 56) {
    p.detect_level = -1.0f;
  } else {
    const int u = threshold - 56;
    // u picks one of six mantissas (u % 6) and a right shift (u / 6), and the result is negated:
    // threshold 70 gives u = 14, mantissa 2, shift 2. Capping the shift at 31 keeps the 32-bit
    // shift defined for large thresholds.
    p.detect_level = over32768(wrap16(-(signed_word(r, kThresholdMantissas, u % 6) >> std::min(u / 6, 31))));
  }
}

void dry_wet_mix(const effect_request& r, distortion_params& p) {
  // P10 is capped at 128 before the curve lookup. Both outputs get the same wet and dry levels,
  // and the B side feed is cleared.
  const dry_wet levels = dry_wet_levels(r, std::min(P(r, 10), 128), layout::mix_curve);
  p.out_a_wet = p.out_b_wet = levels.wet;
  p.out_a_dry = p.out_b_dry = levels.dry * 0.25f;
  p.out_b_side = 0.0f;
}

// v is the ROM level on a 1/16384 grid, then scaled by the type level byte over 64 and by 4 in
// Q15. A level float of 0.5 gives v = 8192; a byte of 64 keeps 8192, so lv = 4 × 0.25 = 1.0.
void output_level(const effect_request& r, distortion_params& p, int level) {
  const int32_t v = wrap16(truncated(double(rom_float(r.rom, layout::level_floats, level)) * 16384.0));
  const float lv = 4.0f * over32768(wrap16((int64_t(v) * type_level_byte(r)) >> 6));
  // Only wet A and the B side feed carry the level; the other three output gains are zeroed.
  p.out_a_wet = p.out_b_side = lv;
  p.out_b_wet = p.out_a_dry = p.out_b_dry = 0.0f;
  p.swap_outputs = 1;
}

// The drive types' main path: a gain-modulated signal, or the plain signal
// when the variation is a system effect.
void drive_modulation(const effect_request& r, distortion_params& p) {
  const bool connected = fully_wet(r);
  // Exactly one of main_mod and main_dry is nonzero.
  p.main_mod = connected ? 0.0f : 0.70703125f;
  p.main_dry = connected ? 1.0f : 0.0f;
}

}  // namespace

namespace drive_parts {

// gd is drive × 32063 / 127 + 704 in integer steps. Drive 0 gives 704² / 495616 = 1.0 and drive 10
// gives 3228² / 495616 ≈ 21.02. Above 10 the divisor stays at 1378399/65536 ≈ 21.03.
float clip_level_divisor(int drive) {
  if (drive > 10) return 1378399.0f / 65536.0f;
  const int32_t gd = wrap16(int64_t(drive) * 32063 / 127 + 704);
  return float(double(gd) * double(gd)) / 495616.0f;
}

// The level float is scaled to 8192, divided by the drive divisor, halved, and raised by √2 when
// the variation is not fully wet. y is then in 1/32768 steps: level 1.0 at drive 0 gives 4096
// (0.125), or 5792 (≈0.1768) when not fully wet.
float clip_level(const effect_request& r, int drive, int level) {
  const float den = clip_level_divisor(drive);
  const float scaled = rom_float(r.rom, layout::level_floats, level) * 8192.0f;
  float y = to_single(double(scaled) / double(den)) * 0.5f;
  if (!fully_wet(r)) y = to_single(double(y) * 1.414213562373095);
  // Any nonzero y below 1, negatives included, becomes one step of 1/32768 rather than truncating
  // to 0.
  return y < 1.0f && y != 0.0f ? 1.0f / 32768.0f : over32768(wrap16(truncated(y)));
}

clip_path clip_path_of(const effect_request& r, int drive, int level, int edge) {
  clip_path c{};
  // gd runs from 704 at drive 0 to 32767 at drive 127, so the first two stage gains span 0.34375
  // to just under 16.
  const int32_t gd = wrap16(int64_t(drive) * 32063 / 127 + 704);
  c.stage_gain[0] = c.stage_gain[1] = float(gd) / 2048.0f;
  // Inverting the edge mod 256 keeps x between 0 and 255·16/2048 for any edge. Edge 127 gives 1.0,
  // and edge 104 gives 151 × 16 / 2048 ≈ 1.18.
  const float x = float(((255 - edge) % 256 + 256) % 256 * 16) / 2048.0f;
  // This is the Horner form of (1 + x + x² + x³ + x⁴) / 5, which is 0.2 at x = 0 and 1.0 at x = 1.
  const float poly = ((((x + 1.0f) * x + 1.0f) * x + 1.0f) * x + 1.0f) / 5.0f;
  // 32767 / poly is wrapped to 16 bits. x = 1 gives 32767/2048, while x = 0 gives 163835, which
  // wraps to 32763.
  c.stage_gain[2] = float(wrap16(truncated(32767.0f / poly))) / 2048.0f;
  for (int k = 3; k < 7; ++k) c.stage_gain[k] = x;
  // A fixed float, given by its bit pattern, is used for all five taps.
  const float tap = std::bit_cast<float>(uint32_t(0x3E4CC800));
  for (float& t : c.tap_gain) t = tap;
  c.level = clip_level(r, drive, level);
  return c;
}

}  // namespace drive_parts

namespace distortion {

// Equals gate_detector with attack 0, release 11 and threshold 73 (u = 17: mantissa 5, shift 2).
// The 16-bit wrap can be left out because -(H >> 2) always fits a word.
void drive_detector(const effect_request& r, distortion_params& p) {
  const int32_t A0 = signed_word(r, kAttackWords, 0);
  p.knee.knee_a1 = over32768(A0);
  p.knee.knee_b0 = p.knee.knee_b1 = over32768(wrap16(-32 * A0));
  releases(r, p, 11);
  p.detect_level = over32768(-(signed_word(r, kThresholdMantissas, 5) >> 2));
}

void compressor_detector(const effect_request& r, distortion_params& p, int attack, int release, int threshold,
                         int ratio) {
  const int32_t A = signed_word(r, kAttackWords, attack);
  p.knee.knee_a1 = over32768(A);
  // Halving 32768 - A makes b0 + b1 about 1 - a1, so run_knee's smoother passes a steady level at
  // gain 1. For example, A = 32000 gives b0 = b1 = 384/32768 and a1 = 32000/32768.
  p.knee.knee_b0 = p.knee.knee_b1 = over32768(wrap16((32768 - A) >> 1));
  releases(r, p, release);
  // Thresholds below 80 give 32767/32768. Above that, the mantissa and shift are picked as in
  // gate_detector but from u = threshold - 80, and the result is not negated: threshold 92 gives
  // mantissa 0 shifted by 2.
  if (threshold < 80) {
    p.detect_level = 32767.0f / 32768.0f;
  } else {
    const int u = threshold - 80;
    p.detect_level = over32768(signed_word(r, kThresholdMantissas, u % 6) >> std::min(u / 6, 31));
  }
  const float scale[8] = {128, 16, 64, 32, 8, 4, 1, 1};
  for (int k = 0; k < 8; ++k)
    p.knee.knee_slope[k] = over32768(signed_word(r, kKneeSlopes, 8 * int64_t(ratio) + k)) * scale[k];
}

void set_entry(const effect_request& r, distortion_params& p, const drive_parts::drive_voicing& voicing) {
  // Only input_freq and smooth_freq of the voicing are read here; set_drive_tone takes its
  // frequencies from the request.
  design(r, p.main_filter, 1, 1, voicing.input_freq, 64, 0);
  const float e = rom_float(r.rom, layout::filter_frequencies, voicing.smooth_freq);
  const float g64 = native_fx::rom_reader(r.rom).f32(kUnityGain);
  // From the table value e at smooth_freq, b0 = b1 ≈ e·g64/(e + 1) and a1 = (1 - e)/(1 + e), each
  // on a 1/16384 grid.
  const float d = to_single(double(e * g64) / (double(e) + 1.0));
  const float x = d * 16384.0f;
  const float rounded = d >= 0.0f ? x + 0.5f : x - 0.5f;
  const int16_t w = xg::effect_tables::detail::word_of(rounded);
  const float err = float(w) - x;
  float b0 = w, b1 = w;
  // If the rounded word w lies more than a quarter step below x, b0 takes the next word up; if
  // more than a quarter above, b1 takes the next word down. This brings b0 + b1 nearer 2x: x =
  // 100.4 with w = 100 gives err = -0.4 and moves only b0.
  if (2.0f * err < -0.5f) b0 = xg::effect_tables::detail::word_of(rounded + 1.0f);
  if (2.0f * err > 0.5f) b1 = xg::effect_tables::detail::word_of(rounded - 1.0f);
  const float quotient = to_single((1.0 - double(e)) / (1.0 + double(e)));
  const float y = quotient * 16384.0f;
  const float a1 = xg::effect_tables::detail::word_of(quotient >= 0.0f ? y + 0.5f : y - 0.5f);
  p.main_shape[0] = b0 / 16384.0f, p.main_shape[1] = b1 / 16384.0f, p.main_shape[2] = a1 / 16384.0f;
}

void set_drive_tone(const effect_request& r, distortion_params& p) {
  // The three tone sections come from the request. P2 is the frequency with the low byte of P3 as
  // gain; P4 is used with gain 64 and Q 7; P7 is used with the low bytes of P8 and P9 as gain and
  // Q.
  design(r, p.tone_3, 2, 4, P(r, 2), low(r, 3), 0);
  design(r, p.tone_1, 4, 1, P(r, 4), 64, 7);
  design(r, p.tone_2, 10, 1, P(r, 7), low(r, 8), low(r, 9));
}

void set_clip_path(const effect_request& r, distortion_params& p, int drive, int level, int edge) {
  const drive_parts::clip_path c = drive_parts::clip_path_of(r, drive, level, edge);
  // The seven stage gains fill clip_stage[1..7], and clip_stage[0] keeps its stored value.
  std::copy(c.stage_gain, c.stage_gain + 7, p.clip_stage + 1);
  std::copy(c.tap_gain, c.tap_gain + 5, p.clip_tap);
  p.clip_level = c.level;
}

void set_dynamics_paths(const effect_request& r, distortion_params& p) {
  design(r, p.main_filter, 1, 1, 0, 64, 0);
  design(r, p.side_filter, 1, 1, 0, 64, 0);
  // Each shape becomes a plain gain g on the 1/16384 grid (b1 = a1 = 0), and every section is
  // designed at frequency index 0 with gain 64.
  const float g = grid16384(native_fx::rom_reader(r.rom).f32(kUnityGain));
  p.main_shape[0] = p.side_shape[0] = g;
  p.main_shape[1] = p.main_shape[2] = p.side_shape[1] = p.side_shape[2] = 0.0f;
  design(r, p.tone_1, 11, 1, 0, 64, 0);
  design(r, p.tone_2, 11, 1, 0, 64, 0);
  design(r, p.tone_3, 11, 4, 0, 64, 0);
}

void distortion_overdrive(const effect_request& r, distortion_params& p) {
  drive_detector(r, p);
  // Handler 3 serves both sounds: variant 1 takes the distortion voicing and any other variant the
  // overdrive one. P1 is drive, P5 level, P11 edge and P10 mix.
  set_entry(r, p, r.variant == 1 ? drive_parts::distortion_voicing : drive_parts::overdrive_voicing);
  set_drive_tone(r, p);
  drive_modulation(r, p);
  set_clip_path(r, p, P(r, 1), P(r, 5), P(r, 11));
  dry_wet_mix(r, p);
}

void amp_simulator(const effect_request& r, distortion_params& p) {
  drive_detector(r, p);
  const int a = P(r, 2);
  const native_fx::rom_reader rom(r.rom);
  // Amp records are 14 bytes each, and P2 picks one. Bytes 0–2 feed the input filter and 3–5 the
  // amp shape; 6–8 and 9–12 feed the two tone sections, the last with a Q. Note that design takes
  // frequency before gain.
  const int64_t at = int64_t(drive_parts::kAmpRecords) + int64_t(drive_parts::kAmpRecordBytes) * a;
  auto rec = [&](int k) { return int(rom.u8(at + k)); };
  design(r, p.main_filter, rec(0), 1, rec(2), rec(1), 0);
  const drive_parts::first_order_section shape = drive_parts::amp_shape(r, a);
  p.main_shape[0] = shape.b0, p.main_shape[1] = shape.b1, p.main_shape[2] = shape.a1;
  design(r, p.tone_2, rec(6), 1, rec(8), rec(7), 0);
  design(r, p.tone_3, rec(9), 4, rec(11), rec(10), rec(12));
  // Amp type 1 gets gain 56 and Q 15, type 2 gets gain 64 and Q 15, and any other type gets gain
  // 64 and Q 7.
  design(r, p.tone_1, 4, 1, P(r, 3), a == 1 ? 56 : 64, a == 1 || a == 2 ? 15 : 7);
  drive_modulation(r, p);
  set_clip_path(r, p, P(r, 1), P(r, 4), P(r, 11));
  dry_wet_mix(r, p);
}

void compressor(const effect_request& r, distortion_params& p) {
  // P1–P5 are attack, release, threshold, ratio and output level.
  compressor_detector(r, p, P(r, 1), P(r, 2), P(r, 3), P(r, 4));
  set_dynamics_paths(r, p);
  p.detect_main = p.detect_side = fully_wet(r) ? 5.0f : 3.53515625f;
  output_level(r, p, P(r, 5));
}

void compressor_drive(const effect_request& r, distortion_params& p) {
  // The compressor part reads P12–P15 and always uses the distortion voicing. main_dry is not set
  // here, so it keeps its stored value.
  compressor_detector(r, p, P(r, 12), P(r, 13), P(r, 14), P(r, 15));
  set_entry(r, p, drive_parts::distortion_voicing);
  set_drive_tone(r, p);
  p.main_mod = fully_wet(r) ? 4.0f : 2.828125f;
  p.detect_main = fully_wet(r) ? 10.0f : 7.07080078125f;
  set_clip_path(r, p, P(r, 1), P(r, 5), P(r, 11));
  dry_wet_mix(r, p);
}

void harmonic_enhancer(const effect_request& r, distortion_params& p) {
  using namespace xg::effect_tables::detail;
  design(r, p.tone_1, 11, 1, 0, 64, 0);
  design(r, p.tone_2, 11, 1, 0, 64, 0);
  design(r, p.tone_3, 11, 4, 0, 64, 0);
  design(r, p.main_filter, 5, 1, P(r, 1), 64, 7);
  design(r, p.side_filter, 5, 1, P(r, 1), 64, 7);
  const float e = rom_float(r.rom, layout::filter_frequencies, P(r, 1));
  const float g64 = native_fx::rom_reader(r.rom).f32(kUnityGain);
  // d = g64 / (e + 1) gives b0 = d and b1 = -d before correct_pair, and a1 is (1 - e)/(1 + e) as
  // in set_entry.
  const float d = to_single(double(g64) / (double(e) + 1.0));
  rounded b0 = round_scaled(d, 16384.0f);
  rounded b1 = round_scaled(-double(d), 16384.0f);
  correct_pair(b0, b1);
  const float a1 = grid16384(to_single((1.0 - double(e)) / (1.0 + double(e))));
  for (float* shape : {p.main_shape, p.side_shape}) {
    shape[0] = float(word_of(b0.r)) / 16384.0f;
    shape[1] = float(word_of(b1.r)) / 16384.0f;
    shape[2] = a1;
  }
  p.detect_main = p.detect_side = fully_wet(r) ? 1.0f : 0.70703125f;
  // 258 × P2 is put on a 1/16384 grid, so P2 = 63 gives 16254/16384 ≈ 0.992.
  p.main_gain = p.side_gain = float(wrap16(258 * int64_t(P(r, 2)))) / 16384.0f;
  const int32_t level = wrap16(129 * int64_t(P(r, 3)));
  // Works as in output_level with 129 × P3 as the word: P3 = 127 and a type byte of 64 give 4 ×
  // 16383/32768 ≈ 2.0. out_b_wet and the dry gains keep their stored values.
  p.out_a_wet = p.out_b_side = 4.0f * over32768(wrap16((int64_t(level) * type_level_byte(r)) >> 6));
  p.swap_outputs = 1;
}

void noise_gate(const effect_request& r, distortion_params& p) {
  // P1–P4 are attack, release, threshold and output level.
  gate_detector(r, p, P(r, 1), P(r, 2), P(r, 3));
  set_dynamics_paths(r, p);
  output_level(r, p, P(r, 4));
}

}  // namespace distortion

bool settle(const effect_request& request, distortion_params& params, effect_extras& extras) {
  // Extras are started and the stored record loaded before any override, so each handler changes
  // only the fields it writes. Handlers 3–8 return true; any other keeps the stored record and
  // returns false.
  start_extras(request, extras);
  load_stored(request, params);
  switch (request.handler) {
    case 3:
      distortion::distortion_overdrive(request, params);
      return true;
    case 4:
      distortion::amp_simulator(request, params);
      return true;
    case 5:
      distortion::compressor(request, params);
      return true;
    case 6:
      distortion::compressor_drive(request, params);
      return true;
    case 7:
      distortion::harmonic_enhancer(request, params);
      return true;
    case 8:
      distortion::noise_gate(request, params);
      return true;
    default:
      return false;
  }
}

}  // namespace zar2000::fx_settings
