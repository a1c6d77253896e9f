// Settlement of DSP kind 21: the record load, both curves into the window,
// the band record of parameter 1 (rates, curve regions, spans and levels),
// the split coefficients, the DC blocker and the fixed gains.
#include "synth/mu2000/effects/multi_comp.h"

#include <cmath>

#include "synth/mu2000/effects/drive_kernels.h"
#include "synth/mu2000/effects/effect_rom_layout.h"

namespace zar2000::native_fx {

// Detection gains and band levels are scaled by 16, the spans by 32768. Each curve base adds its
// record word to its scaled coefficient. Band levels read c[90] to c[95], left first.
void multi_comp_params::load(const float* c, const int* w) {
  input_gain[0] = 4 * c[1], input_gain[1] = 4 * c[5];
  dc_b0[0] = 2 * c[4], dc_b0[1] = 2 * c[8];
  dc_b1[0] = 2 * c[3], dc_b1[1] = 2 * c[7];
  dc_a1[0] = 2 * c[2], dc_a1[1] = 2 * c[6];
  split1_gain[0] = c[72], split1_gain[1] = c[78];
  split1_keep[0] = 2 * c[71], split1_keep[1] = 2 * c[77];
  split2_gain[0] = c[83], split2_gain[1] = c[86];
  split2_keep[0] = 2 * c[82], split2_keep[1] = 2 * c[85];
  const int detect[3][2] = {{29, 11}, {30, 18}, {31, 34}};
  for (int k = 0; k < 3; ++k)
    for (int s = 0; s < 2; ++s) band_detect_gain[k][s] = 16 * c[detect[k][s]];
  for (int s = 0; s < 2; ++s)
    for (int k = 0; k < 3; ++k) band_level[s][k] = 16 * c[90 + 3 * s + k];
  shaper_span[0] = 32768 * c[0], shaper_span[1] = 32768 * c[9];
  shaper_centre[0] = w[1], shaper_centre[1] = w[4];
  post_gain1[0] = 2 * c[16], post_gain1[1] = 2 * c[25];
  post_gain2[0] = 4 * c[20], post_gain2[1] = 4 * c[28];
  release_factor = c[37];
  const int level[3] = {36, 50, 55}, hold[3] = {35, 49, 54}, step[3] = {40, 52, 59}, factor[3] = {39, 51, 58};
  const int fall[3] = {41, 53, 60}, rise[3] = {45, 57, 65}, keep[3] = {44, 56, 64}, span[3] = {48, 62, 69};
  const int base[3] = {47, 61, 68}, base_word[3] = {18, 22, 24};
  for (int k = 0; k < 3; ++k) {
    level_weight[k] = c[level[k]], hold_weight[k] = c[hold[k]];
    attack_step[k] = c[step[k]], attack_factor[k] = c[factor[k]];
    fall_rate[k] = c[fall[k]], rise_rate[k] = c[rise[k]];
    control_keep[k] = 2 * c[keep[k]];
    curve_span[k] = 32768 * c[span[k]];
    curve_base[k] = 32768 * c[base[k]] + float(w[base_word[k]]);
  }
}

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

namespace {

// ROM byte addresses read through rom_reader.
constexpr uint32_t kGainCurves = 0x1943AA;
constexpr int kGainCurveWords = 4096;
constexpr uint32_t kShaperCurve = 0x1963AA;
constexpr int kShaperWords = 4097;
constexpr uint32_t kBandRecords = 0x18DF64;
constexpr uint32_t kRiseRates = 0x18DEF8;
constexpr uint32_t kFallFactors = 0x18DF34;
constexpr uint32_t kSpans = 0x18ED58;
constexpr uint32_t kBandLevels = 0x18DE08;
constexpr uint32_t kSplitIndices = 0x18DDD4;
constexpr uint32_t kSplitCoefficients = 0x18A7A4;
constexpr uint32_t kPostGain = 0x18AA18;

// The low 16 bits, signed, of trunc(f x 16384), over 32768; a float that
// no integer holds gives 0.
float q14_word(float f) {
  // The word is read at scale 16384 but divided by 32768, so 0.5 gives 8192 and then 0.25.
  const double v = std::trunc(double(f * 16384.0f));
  // NaN and values too large for int64 give 0, which keeps the conversion defined.
  if (!(std::fabs(v) < 9e15)) return 0.0f;
  return float(int16_t(uint16_t(int64_t(v)))) / 32768.0f;
}

}  // namespace

namespace multi_comp {

int curve_span_of(const uint8_t* rom, int G) {
  // G below 137 gives 511. Above 185, G is treated as 185, and G = 137 also gives 511.
  if (G < 137) return 511;
  const int U = G > 185 ? 121 : G - 64;
  if (U == 73) return 511;
  // Row q picks how far the entry is shifted, column r picks one of six entries. G = 150: U = 86,
  // d = 12, q = 2, r = 0, so entry 0 is shifted right by 8 in all.
  const int d = U - 74, q = d / 6, r = d % 6;
  return (int32_t(native_fx::rom_reader(rom).s16(int64_t(kSpans) + 2 * r)) >> q) >> 6;
}

}  // namespace multi_comp

bool settle(const effect_request& r, native_fx::multi_comp_params& p, effect_extras& x) {
  start_extras(r, x);
  load_stored(r, p);
  // Other handlers keep the stored record and get no curves.
  if (r.handler != 52) return false;
  const native_fx::rom_reader rom(r.rom);
  // The block's own base, which start_extras has just made the window's.
  const uint32_t b = x.memory_base;
  // 4096 gain-curve words fill b to b + 4095, and 4097 shaper words fill b + 4096 to b + 8192.
  // Each 16-bit word goes into the top half of a 32-bit entry.
  for (int i = 0; i < kGainCurveWords; ++i)
    x.put(b + uint32_t(i), int32_t(uint32_t(rom.u16(kGainCurves + 2 * i)) << 16));
  for (int j = 0; j < kShaperWords; ++j)
    x.put(b + 4096 + uint32_t(j), int32_t(uint32_t(rom.u16(kShaperCurve + 2 * j)) << 16));

  const uint16_t* v = r.values;
  // A band record is 32 bytes, chosen by the low byte of parameter 1. It holds three 10-byte band
  // entries and a split index at offset 30.
  const int64_t R = int64_t(kBandRecords) + 32 * int64_t(v[0] & 0xFF);
  const int S = type_level_byte(r);
  for (int k = 0; k < 3; ++k) {
    const int64_t E = R + 10 * k;
    p.rise_rate[k] = float(rom.s16(int64_t(kRiseRates) + 2 * int64_t(rom.u16(E)))) / 32768.0f;
    p.fall_rate[k] = float(rom.s16(int64_t(kFallFactors) + 2 * int64_t(rom.u16(E + 2)))) / 32768.0f;
    // Byte 3 gives a curve base of b + 1536, in steps of 512.
    p.curve_base[k] = float(int64_t(b) + int16_t(uint16_t(rom.u8(E + 7) << 9)));
    p.curve_span[k] = float(multi_comp::curve_span_of(r.rom, rom.s16(E + 4) + int(v[1])));
    const int entry = multi_comp::level_entry(rom.s16(E + 8) + int(v[2 + k]));
    const int32_t level = int32_t(rom.s16(int64_t(kBandLevels) + 2 * entry)) >> 1;
    // The level is scaled by S / 64 and wrapped to 16 bits; level 4096 with S = 64 gives 16 × 4096
    // / 32768 = 2.0.
    p.band_level[0][k] = p.band_level[1][k] = 16.0f * float(int16_t(uint16_t((level * S) >> 6))) / 32768.0f;
  }
  // X selects two index bytes, and each picks a float split coefficient.
  const int64_t X = rom.u16(R + 30);
  const float split1 = q14_word(rom.f32(int64_t(kSplitCoefficients) + 4 * rom.u8(int64_t(kSplitIndices) + 2 * X)));
  const float split2 =
      q14_word(rom.f32(int64_t(kSplitCoefficients) + 4 * rom.u8(int64_t(kSplitIndices) + 2 * X + 1)));
  p.split1_gain[0] = p.split1_gain[1] = split1;
  p.split2_gain[0] = p.split2_gain[1] = split2;

  // The blocker is the first-order high-pass at frequency index 0, unity gain.
  const drive_parts::first_order_section dc = drive_parts::first_order_design(r.rom, 1, 0, 64, 1);
  for (int c = 0; c < 2; ++c) {
    p.dc_b0[c] = dc.b0, p.dc_b1[c] = dc.b1, p.dc_a1[c] = dc.a1;
    // Fixed detection gains replace the record's values.
    for (int k = 0; k < 3; ++k) p.band_detect_gain[k][c] = 2.0f;
    // 6144 is the middle of the shaper table at b + 4096 to b + 8192.
    p.shaper_centre[c] = int32_t(b + 6144);
    p.post_gain2[c] = 4.0f * q14_word(rom.f32(kPostGain));
  }
  return true;
}

}  // namespace zar2000::fx_settings
