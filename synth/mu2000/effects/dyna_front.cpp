/*
 * Loads the front block of the dynamic kinds from stored records, settles it from a request's
 * parameters and ROM tables, and flattens it into the coefficient record that configure uses.
 * settle_dyna_front takes its parameter numbers, detector base and weight pairs from the kind's
 * row in kChoices and writes only the fields the header lists. dyna_dry_wet supplies the mix
 * levels. A caller settles or loads the block first, then passes it to front_coef_of when
 * configuring a flow.
 */
#include "synth/mu2000/effects/dyna_front.h"

namespace zar2000::native_fx {

dyna_front_coef front_coef_of(const dyna_front_block& f) {
  dyna_front_coef c{};
  for (int i = 0; i < 2; ++i) {
    // The braced list follows dyna_front_coef::channel's field order, in_gain, low_b1, low_a1,
    // low_b0 and so on, not the block's order. Reordering either struct breaks this silently.
    c.ch[i] = {f.in_gain[i], f.low_b1[i], f.low_a1[i], f.low_b0[i], f.high_b1[i], f.high_a1[i], f.high_b0[i]};
  }
  c.detect_gain = f.detect_gain;
  c.threshold = f.threshold;
  c.smoothing = f.smoothing;
  c.attack = f.attack;
  c.release = f.release;
  c.release_start = f.release_start;
  c.release_growth = f.release_growth;
  c.out_scale = f.out_scale;
  c.out_offset = f.out_offset;
  c.rise_weight = f.rise_weight;
  c.fall_weight = f.fall_weight;
  c.fall_ref = f.fall_ref;
  return c;
}

void load_front_record(dyna_front_block& f, const float* c) {
  // Gains and the low shelf get factor 2, the high shelf 4, the detector 32 and the output scale
  // 4.
  f.in_gain[0] = 2 * c[0], f.in_gain[1] = 2 * c[7];
  f.low_b0[0] = 2 * c[3], f.low_b0[1] = 2 * c[10];
  f.low_b1[0] = 2 * c[1], f.low_b1[1] = 2 * c[8];
  f.low_a1[0] = 2 * c[2], f.low_a1[1] = 2 * c[9];
  f.high_b0[0] = 4 * c[6], f.high_b0[1] = 4 * c[13];
  f.high_b1[0] = 4 * c[4], f.high_b1[1] = 4 * c[11];
  f.high_a1[0] = 4 * c[5], f.high_a1[1] = 4 * c[12];
  f.detect_gain = 32 * c[14];
  f.threshold = c[25];
  f.smoothing = c[30];
  // Combined in double, then rounded once. For example, c[19] = 0.5 and c[20] = 0.25 give about
  // 0.2500153.
  f.attack = to_single(double(c[19]) / 32768.0 + double(c[20]));
  f.release = to_single(double(c[39]) / 32768.0 + double(c[40]));
  f.release_start = c[29];
  f.release_growth = c[35];
  f.out_scale = 4 * c[50];
  f.out_offset = c[51];
  // The filter's load overwrites these two from the next coefficients.
  f.rise_weight = c[55];
  f.fall_weight = c[56];
  f.fall_ref = c[53];
}

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

namespace layout = xg::effect_rom_layout;

// Rows follow dyna_kind order; the columns are for direction off and on.
const double dyna_sensitivity_by_direction[4][2] = {
    {38196.01171875, 23401.783203125},  // flanger
    {21532.595703125, 17103.8515625},   // phaser
    {9521.9521484375, 17103.8515625},   // filter
    {12010.6435546875, 14650.974609375},  // ring
};

namespace {

constexpr uint32_t kFlangerDetectorBases = 0x18D9D4;
constexpr uint32_t kDetectorBases = 0x18DBD4;  // also the threshold bases of all four kinds
constexpr uint32_t kAttacks = 0x18D5D4;
constexpr uint32_t kReleases = 0x18D7D4;

constexpr float kAlmostOne = 32767.0f / 32768.0f;

// Holds each kind's handler and the 1-based parameter numbers that feed each front field.
struct front_choice {
  int handler;
  int detector;
  uint32_t detector_bases;
  int direction, attack, release, growth, threshold, offset, offset_factor;
  float weights_direction_off[2];  // rise, fall
  float weights_direction_on[2];
};

// -0.9970703125 is float bits 0xBF7F4000.
const front_choice kChoices[4] = {
    {53, 1, kFlangerDetectorBases, 7, 4, 5, 6, 8, 9, 129, {0.0f, kAlmostOne}, {kAlmostOne, 0.0f}},
    {54, 1, kDetectorBases, 7, 4, 5, 6, 8, 2, 258, {0.0f, kAlmostOne}, {-0.9970703125f, 0.0f}},
    {55, 2, kDetectorBases, 8, 5, 6, 7, 9, 3, 129, {kAlmostOne, 0.0f}, {0.0f, kAlmostOne}},
    {56, 1, kDetectorBases, 7, 4, 5, 6, 8, 9, 129, {kAlmostOne, 0.0f}, {0.0f, kAlmostOne}},
};

// Parameters are numbered from 1.
int P(const effect_request& r, int n) { return r.values[n - 1]; }

// The low 16 bits, as a signed number, of a value truncated toward zero; a
// value no integer holds gives 0.
int16_t low16_of_truncated(double v) {
  const double t = std::trunc(v);
  // Values of 9e15 or more, and NaN (the comparison fails), give 0 instead of an out-of-range
  // conversion. For example, 70000.7 gives 4464, and -1.5 gives -1.
  if (!(std::fabs(t) < 9.0e15)) return 0;
  return int16_t(uint16_t(uint64_t(int64_t(t))));
}

}  // namespace

bool settle_dyna_front(const effect_request& r, dyna_kind kind, native_fx::dyna_front_block& f) {
  const front_choice& k = kChoices[int(kind)];
  // A foreign handler returns before anything is written.
  if (r.handler != k.handler) return false;
  const native_fx::rom_reader rom(r.rom);
  const bool direction = P(r, k.direction) != 0;

  const double sens = dyna_sensitivity_by_direction[int(kind)][direction ? 1 : 0];
  const float base = rom.f32(int64_t(k.detector_bases) + 4 * int64_t(P(r, k.detector)));
  const float product = native_fx::to_single(sens * double(base));
  // The low 16 bits of the truncated product, times 32 / 32768. A field of 1024 gives 1.0.
  f.detect_gain = float(32 * int32_t(low16_of_truncated(product))) / 32768.0f;

  const int64_t a = int64_t(kAttacks) + 4 * int64_t(P(r, k.attack));
  // A 4-byte entry: the signed high half in 1/32768 steps plus the low half, shifted right once,
  // in 2^-30 steps.
  f.attack = native_fx::to_single(double(rom.s16(a)) / 32768.0 + double(rom.u16(a + 2) >> 1) / 1073741824.0);
  const uint32_t v = rom.u32(int64_t(kReleases) + 4 * int64_t(P(r, k.release)));
  // The release splits one 32-bit word at bit 15: bits 15 to 30 as a signed whole and the low 15
  // bits as a 2^-30 fraction.
  f.release = native_fx::to_single(double(int16_t(uint16_t(v >> 15))) / 32768.0 + double(v & 0x7FFF) / 1073741824.0);
  // The parameter's low 16 bits are read as signed, in 1/32768 steps.
  f.release_growth = float(int16_t(uint16_t(P(r, k.growth)))) / 32768.0f;

  f.threshold = q15_level(rom.f32(int64_t(kDetectorBases) + 4 * int64_t(P(r, k.threshold))));
  // The phaser's offset factor is 258; the others use 129.
  f.out_offset = word_gain(P(r, k.offset) * k.offset_factor);

  const float* w = direction ? k.weights_direction_on : k.weights_direction_off;
  f.rise_weight = w[0];
  f.fall_weight = w[1];

  // Every kind takes its shelves from parameters 13 to 16.
  set_first_order_shelves(r.rom, f, P(r, 13), P(r, 14), P(r, 15), P(r, 16), 2);
  return true;
}

dry_wet dyna_dry_wet(const effect_request& r, dyna_kind kind) {
  // Parameter 10 past the table's end would read outside it; the panel
  // never sends one.
  dry_wet levels = dry_wet_levels(r, std::min(P(r, 10), 128), layout::mix_curve);
  if (kind == dyna_kind::filter) {
    // The filter flow multiplies its output sum by 4, so this quarter offsets that.
    levels.wet *= 0.25f;
    levels.dry *= 0.25f;
  }
  return levels;
}

}  // namespace zar2000::fx_settings
