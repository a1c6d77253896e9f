// Settlement of DSP kind 7: the stored record, then the handler of the
// type: pitch change, ensemble detune, filter pair, two- or three-band
// equaliser. The pitch types also set the direction and rate of the LFOs
// their heads follow.
#include "synth/mu2000/effects/pitch_shift.h"

#include <algorithm>
#include <cmath>

#include "synth/mu2000/effects/effect_rom_layout.h"

namespace zar2000::native_fx {

// Fills the parameter set from a stored record: `c` holds coefficients and `w` holds line-position
// words. Each field takes one entry, scaled by 2, 4, 16 or 32768 as its use needs. The handlers in
// `settle` later overwrite whichever of these fields their type sets.
void pitch_shift_params::load(const float* c, const int* w) {
  in1_left = 2 * c[22], in2_left = 2 * c[45], in2_right = 2 * c[44];
  // Six filter sections, three per chain, each reading five consecutive coefficients from
  // `first[s]` in the order b1, b2, a1, a2, b0. Sections 2 and 5 are scaled by 16, the others by
  // 2.
  const int first[6] = {23, 28, 33, 46, 51, 56};
  const float scale[6] = {2, 2, 16, 2, 2, 16};
  for (int s = 0; s < 6; ++s) {
    const int j = first[s];
    eq_b1[s] = scale[s] * c[j], eq_b2[s] = scale[s] * c[j + 1], eq_a1[s] = scale[s] * c[j + 2];
    eq_a2[s] = scale[s] * c[j + 3], eq_b0[s] = scale[s] * c[j + 4];
  }
  // Distance between two position words modulo 65536. For example, w[tap] = 5 and w[base] = 0xFFFE
  // give 7.
  auto length = [w](int tap, int base) { return int32_t((uint32_t(w[tap]) - uint32_t(w[base])) & 0xFFFF); };
  head_base_a[0] = length(2, 24), head_base_a[1] = length(8, 25);
  head_base_b[0] = length(4, 24), head_base_b[1] = length(6, 25);
  head_depth_a[0] = 32768 * c[1], head_depth_a[1] = 32768 * c[21];
  head_depth_b[0] = 32768 * c[7], head_depth_b[1] = 32768 * c[13];
  ramp_offset[0] = c[4], ramp_offset[1] = c[10];
  ramp_slope[0] = c[3], ramp_slope[1] = c[9];
  gain_offset_a[0] = c[8], gain_offset_a[1] = c[14];
  gain_offset_b[0] = c[6], gain_offset_b[1] = c[12];
  gain_scale_a[0] = 16 * c[15], gain_scale_a[1] = 16 * c[41];
  gain_scale_b[0] = 16 * c[18], gain_scale_b[1] = 16 * c[38];
  line1_from_c1 = c[65], line1_from_c2 = c[66], feedback1 = c[67];
  line2_from_c2 = c[69], feedback2 = c[70];
  mix_l_h1 = c[72], mix_l_h2 = c[73], mix_r_h1 = c[75], mix_r_h2 = c[74];
  out_l_dry = 4 * c[76], out_l_c1 = 4 * c[77], out_l_c2 = 4 * c[78], out_l_mix = 4 * c[79];
  out_r_dry = 4 * c[80], out_r_c2 = 4 * c[81], out_r_c1 = 4 * c[82], out_r_mix = 4 * c[83];
}

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

namespace layout = xg::effect_rom_layout;
using native_fx::pitch_shift_params;
using native_fx::rom_reader;

namespace {

constexpr int64_t kDepthBases = 0x18999C;   // by p - 40
constexpr int64_t kRateBits = 0x1899AE;     // by p
constexpr int64_t kFineDepths = 0x189A60;   // by |f - 64|, at pitch 64
constexpr int64_t kDepthPairD = 0x189AC8;   // by p - 40, variant 2
constexpr int64_t kDepthPairE = 0x189B8C;
constexpr int64_t kFineFactors = 0x189C18;  // by f
constexpr int64_t kHighPassIndices = 0x189DE4;
constexpr int64_t kDetuneFactors = 0x189E18;  // indexed downwards by p
constexpr int64_t kEnsembleDelays = 0x18AF9E;
constexpr int64_t kPitchDelays = 0x18B19E;
constexpr double K = 65527.48885586924;

// Parameter numbers are 1-based, so P(r, 1) is values[0].
int P(const effect_request& r, int n) { return r.values[n - 1]; }
int low(const effect_request& r, int n) { return r.values[n - 1] & 0xFF; }
// Keeps the low 16 bits as a signed value: 40000 becomes -25536.
int32_t wrap16(int64_t v) { return int16_t(uint16_t(uint64_t(v))); }
// Truncation toward zero; what no integer holds gives 0.
int64_t truncated(double v) { return std::fabs(v) < 9e15 ? int64_t(std::trunc(v)) : 0; }
// A Q15 fraction of the wrapped value: -8192 gives -0.25.
float over32768(int64_t v) { return float(wrap16(v)) / 32768.0f; }

// Section s (0-5) from filt2 at a shift.
void set_section(const effect_request& r, pitch_shift_params& p, int s, int type, int shift, int frequency,
                 int gain, int q) {
  const section_coefs c = filt2_coefs(r.rom, type, shift, frequency, gain, q);
  p.eq_b0[s] = c.b0, p.eq_b1[s] = c.b1, p.eq_b2[s] = c.b2, p.eq_a1[s] = c.a1, p.eq_a2[s] = c.a2;
}
// The same design on section s of both chains.
void both_chains(const effect_request& r, pitch_shift_params& p, int s, int type, int shift, int frequency,
                 int gain, int q) {
  set_section(r, p, s, type, shift, frequency, gain, q);
  set_section(r, p, s + 3, type, shift, frequency, gain, q);
}

// 4 wrap16(+-256 S) / 32768: the plain level of a block's type.
float type_level(const effect_request& r, int sign) {
  // The level byte is scaled by 256 before wrapping. Byte 64 gives 16384, then 0.5, then 2.0. Byte
  // 128 wraps to -32768 and gives -4.0.
  return 4.0f * over32768(int64_t(sign) * 256 * type_level_byte(r)) ;
}

// Clears bits 0x0C00 and then sets both of them for up, or only 0x0800 otherwise. All other bits
// of the word are kept.
uint16_t direction(uint16_t word, bool up) { return uint16_t((word & ~0x0C00u) | (up ? 0x0C00u : 0x0800u)); }

}  // namespace

namespace pitch_shift {

// Head depth for pitch `p`, clamped to 40..88, and fine value `f`. Outside variant 2, a table base
// is moved away from pitch 64 by the fine offset. With p = 70 and f = 60, the result is base[30] -
// 4. With p = 30, p becomes 40 and the result is base[0] + 64 - f.
int64_t pitch_depth(const effect_request& r, int p, int f) {
  const rom_reader rom(r.rom);
  p = std::clamp(p, 40, 88);
  if (r.variant == 2) {
    const float c = rom.f32(kFineFactors + 4 * int64_t(f));
    if (p == 64) return truncated(f > 63 ? K * double(c) - K : K - K * double(c));
    if (p == 65) return truncated(double(c) * 23632.940041095055 - 22306.525037936266);
    const float d = rom.f32(kDepthPairD + 4 * int64_t(p - 40)), e = rom.f32(kDepthPairE + 4 * int64_t(p - 40));
    return truncated(double(p > 63 ? (d + e) * c - d : (e - d) * c + d));
  }
  if (p == 64) return rom.s16(kFineDepths + 2 * int64_t(std::abs(f - 64)));
  return int64_t(rom.s16(kDepthBases + 2 * int64_t(p - 40))) + (p < 64 ? 64 - f : f - 64);
}

void pitch_change(const effect_request& r, pitch_shift_params& p, effect_extras& extras) {
  const rom_reader rom(r.rom);
  const int pitch = P(r, 1);
  // Variant 2 at pitch 65 uses the fixed rate 111 instead of the rate table.
  const uint16_t rate = r.variant == 2 && pitch == 65 ? 111 : rom.u16(kRateBits + 2 * int64_t(pitch));
  // The direction bits depend on whether `o` is below the fine value. At pitch 64, o is 64: fine
  // 65 sets 0x0C00 and fine 64 sets 0x0800. At pitch 65, o is -36, so every fine value from 0 up
  // sets 0x0C00. The top four bits of the old word are kept.
  const int o = 6464 - 100 * pitch;
  auto lfo_word = [&](uint16_t old, int fine) {
    return uint16_t((old & 0xF000u) | (o < fine ? 0x0C00u : 0x0800u) | rate);
  };
  // Head 0 takes its depth from parameter 3 and head 1 from parameter 4. Heads a and b of each
  // pair get the same depth.
  p.head_depth_a[0] = p.head_depth_b[0] = float(wrap16(pitch_depth(r, pitch, P(r, 3))));
  extras.lfo_words[4] = lfo_word(extras.lfo_words[4], P(r, 3));
  p.head_depth_a[1] = p.head_depth_b[1] = float(wrap16(pitch_depth(r, pitch, P(r, 4))));
  extras.extra_word = lfo_word(extras.extra_word, P(r, 4));
  p.feedback1 = p.feedback2 = feedback_gain(P(r, 5));
  const int32_t B = samples(rom.u16(kPitchDelays + 2 * int64_t(P(r, 2))));
  for (int h = 0; h < 2; ++h) {
    // Head b sits 384 samples beyond head a. The mask clears bits 16 to 20 of each base.
    p.head_base_a[h] = int32_t(uint32_t(B + 1) & ~0x1F0000u);
    p.head_base_b[h] = int32_t(uint32_t(B + 385) & ~0x1F0000u);
  }
  // D rises from 0 at v = 1 to 2048 at v = 31, stays at 2048 through v = 96, and falls back to 0
  // at v = 127. For v = 16, D = trunc(15 * 2048 / 31) = 990. The offsets are then (990 - 8192) /
  // 32768 and (-8192 - 990) / 32768.
  const int v = P(r, 5);
  const int64_t D = v <= 31 ? truncated(double(v - 1) * 2048.0 / 31.0)
                    : v <= 96 ? 2048
                              : truncated(double(127 - v) * 2048.0 / 31.0);
  p.gain_offset_a[0] = p.gain_offset_a[1] = over32768(D - 8192);
  p.gain_offset_b[0] = p.gain_offset_b[1] = over32768(-8192 - D);
  const dry_wet levels = dry_wet_levels(r, P(r, 10), layout::mix_curve);
  p.out_l_dry = p.out_r_dry = levels.dry;
  p.out_l_mix = p.out_r_mix = levels.wet;
  // The level float times the signed curve word, truncated and read as Q15. The left side uses the
  // curve at 128 - pan and the right side uses it at pan.
  auto pan_level = [&](int level, int pan) {
    const float L = rom_float(r.rom, layout::level_floats, level);
    const int16_t T = int16_t(rom_word(r.rom, layout::mix_curve, pan));
    return over32768(truncated(double(float(double(L) * double(T)))));
  };
  p.mix_l_h1 = pan_level(P(r, 12), 128 - P(r, 11));
  p.mix_r_h1 = pan_level(P(r, 12), P(r, 11));
  p.mix_l_h2 = pan_level(P(r, 14), 128 - P(r, 13));
  p.mix_r_h2 = pan_level(P(r, 14), P(r, 13));
}

void ensemble_detune(const effect_request& r, pitch_shift_params& p, effect_extras& extras) {
  const rom_reader rom(r.rom);
  const int d = P(r, 1);
  // The detune table is indexed downwards from its base by d.
  const double a = double(rom.f32(kDetuneFactors - 4 * int64_t(d))) * K;
  p.head_depth_a[0] = p.head_depth_b[0] = float(wrap16(truncated(d < 65 ? a - K : K - a)));
  const double e = double(rom.f32(kFineFactors + 4 * int64_t(d))) * K;
  p.head_depth_a[1] = p.head_depth_b[1] = float(wrap16(truncated(d > 63 ? e - K : K - e)));
  // A latched value of exactly 64 leaves both LFO words as they were. Below 64, word 4 turns up
  // and the extra word turns down. Above 64, the directions are reversed.
  if (r.latched_param1 != 64) {
    extras.lfo_words[4] = direction(extras.lfo_words[4], r.latched_param1 < 64);
    extras.extra_word = direction(extras.extra_word, r.latched_param1 > 64);
  }
  for (int h = 0; h < 2; ++h) {
    // Heads 0 and 1 take their delays from parameters 2 and 3. The result is one sample longer and
    // kept to 16 bits, and heads a and b share it.
    const int32_t base = (samples(rom.u16(kEnsembleDelays + 2 * int64_t(P(r, 2 + h)))) + 1) & 0xFFFF;
    p.head_base_a[h] = p.head_base_b[h] = base;
  }
  const dry_wet levels = dry_wet_levels(r, P(r, 10), layout::mix_curve);
  // This type's dry level goes to the chain outputs c1 and c2, not to the dry outputs.
  p.out_l_c1 = p.out_r_c2 = levels.dry;
  p.out_l_mix = p.out_r_mix = levels.wet;
  // Sections 0 and 2 are set on both chains (sections 3 and 5 as well). Sections 1 and 4 keep
  // their stored coefficients.
  both_chains(r, p, 0, 2, 1, P(r, 11), low(r, 12), 0);
  both_chains(r, p, 2, 3, 4, P(r, 13), low(r, 14), 0);
}

void three_band_eq(const effect_request& r, pitch_shift_params& p) {
  // Type 6 uses frequency parameter 6 and gain parameter 1. Type 10 uses parameters 2, 3 and 4 as
  // its q. Type 7 uses parameters 7 and 5.
  both_chains(r, p, 0, 6, 1, P(r, 6), low(r, 1), 0);
  both_chains(r, p, 1, 10, 1, P(r, 2), low(r, 3), low(r, 4));
  both_chains(r, p, 2, 7, 4, P(r, 7), low(r, 5), 0);
  // With parameter 15 at zero, in1_left is 0 and in2 takes each input at 0.5. The level then goes
  // to out_l_c2 and out_r_c2, so both outputs come from chain 2.
  const bool two_channels = P(r, 15) != 0;
  p.in1_left = two_channels ? 1.0f : 0.0f;
  p.in2_left = two_channels ? 0.0f : 0.5f;
  p.in2_right = two_channels ? 1.0f : 0.5f;
  const float lv = type_level(r, 1);
  p.out_l_c1 = two_channels ? lv : 0.0f;
  p.out_l_c2 = two_channels ? 0.0f : lv;
  p.out_r_c2 = lv;
}

}  // namespace pitch_shift

// `start_extras` and `load_stored` run first, so each handler only overrides the stored values it
// sets. An unknown handler returns false after both have already run.
bool settle(const effect_request& request, pitch_shift_params& params, effect_extras& extras) {
  start_extras(request, extras);
  load_stored(request, params);
  const effect_request& r = request;
  switch (r.handler) {
    case 33:
      pitch_shift::pitch_change(r, params, extras);
      return true;
    case 34:
      pitch_shift::ensemble_detune(r, params, extras);
      return true;
    case 35: {
      // The dry outputs are 0 when the request is fully wet, otherwise 2.
      params.out_l_dry = params.out_r_dry = fully_wet(r) ? 0.0f : 2.0f;
      params.out_l_c2 = params.out_r_c1 = type_level(r, -1);
      // The high-pass frequency index is looked up by the low byte of parameter 11.
      const int high_pass = rom_reader(r.rom).u8(kHighPassIndices + low(r, 11));
      both_chains(r, params, 0, 1, 1, high_pass, 64, 0);
      // Parameter 12 equal to 26 selects design type 11, and any other value selects type 0. The
      // frequency is the low byte of parameter 12 plus 34.
      both_chains(r, params, 2, P(r, 12) == 26 ? 11 : 0, 4, (P(r, 12) & 0xFF) + 34, 64, 0);
      return true;
    }
    case 36:
      // Two designs on sections 0 and 2 of both chains, from parameters 1 to 4, at the type's
      // plain level.
      params.out_l_c1 = params.out_r_c2 = type_level(r, 1);
      both_chains(r, params, 0, 2, 1, P(r, 1), low(r, 2), 0);
      both_chains(r, params, 2, 3, 4, P(r, 3), low(r, 4), 0);
      return true;
    case 37:
      pitch_shift::three_band_eq(r, params);
      return true;
    default:
      return false;
  }
}

}  // namespace zar2000::fx_settings
