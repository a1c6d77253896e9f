// Settlement of DSP kind 27: the record load, then the DJ scratch or the
// low resolution variant, each with its own curve, filters and levels, and
// the delay and curve centres they share.
#include "synth/mu2000/effects/low_reso.h"

#include "synth/mu2000/effects/effect_rom_layout.h"
#include "synth/mu2000/effects/modulation_helpers.h"
#include "synth/mu2000/effects/staircase_curve.h"

namespace zar2000::native_fx {

// Each pair reads a left and a right coefficient index and applies one scale. Curve span and sweep
// depth are multiplied by 32768, and the curve centre adds a word to its scaled coefficient. The
// delay is the difference of two words kept to 16 bits, so a negative difference wraps: w[3] = 10
// and w[20] = 20 give 65526.
void low_reso_params::load(const float* c, const int* w) {
  auto pair = [&](float (&field)[2], int left, int right, float scale) {
    field[0] = scale * c[left], field[1] = scale * c[right];
  };
  pair(input_gain, 79, 81, 2);
  pair(pre_b0, 0, 9, 2), pair(pre_b1, 1, 10, 2), pair(pre_b2, 2, 11, 2), pair(pre_a1, 3, 12, 2);
  pair(pre_a2, 4, 13, 2);
  pair(drive, 21, 29, 16);
  pair(curve_span, 46, 63, 32768);
  curve_centre[0] = 32768 * c[45] + float(w[17]), curve_centre[1] = 32768 * c[62] + float(w[22]);
  pair(curve_gain, 70, 82, 2);
  pair(post_b0, 76, 89, 2), pair(post_b1, 72, 85, 2), pair(post_b2, 73, 86, 2), pair(post_a1, 74, 87, 2);
  pair(post_a2, 75, 88, 2);
  pair(post_gain, 91, 93, 2);
  pair(dry, 64, 67, 4), pair(wet, 66, 69, 4);
  pair(am_depth, 36, 39, 1), pair(am_offset, 35, 38, 1);
  pair(direct_weight, 41, 43, 2), pair(echo_weight, 42, 44, 2);
  pair(loop_b0, 47, 52, 2), pair(loop_b1, 48, 53, 2), pair(loop_a1, 49, 54, 2);
  pair(send, 55, 58, 2), pair(feedback, 56, 59, 2);
  pair(sweep_depth, 5, 19, 32768);
  delay[0] = (w[3] - w[20]) & 0xFFFF, delay[1] = (w[8] - w[21]) & 0xFFFF;
}

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

namespace {

namespace layout = xg::effect_rom_layout;

constexpr uint32_t kScratchCurve = 0x1987B0;
constexpr uint32_t kScratchCentre = 0x1987F0;
constexpr uint32_t kLowResCentre = 0x1989BE;
constexpr uint32_t kLowResSteps = 0x198802;
constexpr uint32_t kLoopFrequency = 0x18A650;
constexpr uint32_t kLoopGain = 0x18A724;

// Keeps the low 16 bits as a signed value. 225 * 127 = 28575 gives 0.872, while 40000 wraps to
// -25536 and gives -0.779.
float over32768(int32_t v) { return float(int16_t(uint16_t(uint32_t(v)))) / 32768.0f; }
// A signed 16-bit entry k of the mix curve table.
int32_t mix_word(const uint8_t* rom, int64_t k) { return int16_t(rom_word(rom, layout::mix_curve, k)); }

// The scratch curve is odd about its middle.
int32_t sign_of(int j) { return j < kStaircaseMiddle ? -1 : 1; }

void both(float (&field)[2], float value) { field[0] = field[1] = value; }

void set_section(float (&b0)[2], float (&b1)[2], float (&b2)[2], float (&a1)[2], float (&a2)[2],
                 const section_coefs& s) {
  both(b0, s.b0), both(b1, s.b1), both(b2, s.b2), both(a1, s.a1), both(a2, s.a2);
}

// Dry and wet levels come from values[9] through the mix curve. Only the right channel's levels
// can be negated, each one on its own.
void set_mix(const effect_request& r, native_fx::low_reso_params& p, bool invert_dry, bool invert_wet) {
  const dry_wet levels = dry_wet_levels(r, r.values[9], layout::mix_curve);
  p.dry[0] = levels.dry, p.dry[1] = invert_dry ? -levels.dry : levels.dry;
  p.wet[0] = levels.wet, p.wet[1] = invert_wet ? -levels.wet : levels.wet;
}

}  // namespace

namespace low_reso {

// The delay is masked to 16 bits. The centres are signed record words plus the block base, the
// absolute indexes channel() adds the span to. These replace the delay and centres that load()
// computed.
void set_shared_parts(const effect_request& r, native_fx::low_reso_params& p, int delay) {
  p.delay[0] = p.delay[1] = delay & 0xFFFF;
  const int32_t e = int32_t(block_base(r));
  p.curve_centre[0] = float(record_s16(r, 90) + e);
  p.curve_centre[1] = float(record_s16(r, 124) + e);
}

void dj_scratch(const effect_request& r, native_fx::low_reso_params& p, effect_extras& x) {
  const native_fx::rom_reader rom(r.rom);
  // The curve is mirrored in sign about its middle. Below position 1024, each table word covers 32
  // positions (position 95 reads word 2); from 1024 on, the value is the ramp -32768 + 8j.
  write_staircase(
      x, block_base(r), 32, 16,
      [&](int j, int pos) { return sign_of(j) * int32_t(rom.s8(int64_t(kScratchCentre) + pos)); },
      [&](int j, int pos) {
        if (pos >= 1024) return -32768 + 8 * j;
        return sign_of(j) * int32_t(rom.s16(int64_t(kScratchCurve) + 2 * (pos / 32)));
      });
  const int P1 = r.values[0], P4 = r.values[3], P6 = r.values[5];
  set_section(p.pre_b0, p.pre_b1, p.pre_b2, p.pre_a1, p.pre_a2, filt2_coefs(r.rom, 5, 1, r.values[10], 64, 9));
  // Drive rises and curve gain falls with P1. At P1 = 64, drive is 16 * 14400 / 32768 = 7.03 and
  // curve gain is 2 * 3552 / 32768 = 0.217.
  both(p.drive, 16.0f * over32768(225 * P1));
  both(p.curve_gain, 2.0f * over32768(5600 - 32 * P1));
  set_section(p.post_b0, p.post_b1, p.post_b2, p.post_a1, p.post_a2,
              filt2_coefs(r.rom, 10, 1, r.values[6], r.values[7] & 0xFF, r.values[8] & 0xFF));
  set_mix(r, p, false, false);
  // The two channels swing in opposite directions. At P6 = 64, E = 16512 / 32768 = 0.504, so the
  // left gain is 0.496 + 0.504 * lfo and the right gain is 0.99997 - 0.504 * lfo.
  const float E = over32768(258 * P6);
  p.am_depth[0] = E, p.am_depth[1] = -E;
  p.am_offset[0] = over32768(32767 - int32_t(int16_t(uint16_t(258 * P6)))), p.am_offset[1] = 32767.0f / 32768.0f;
  both(p.direct_weight, 0.0f), both(p.echo_weight, 1.5f), both(p.send, 1.0f);
  // The sweep depth in samples keeps 96 * P4 as a signed 16-bit value; P4 = 100 gives 9600.
  both(p.sweep_depth, float(int16_t(uint16_t(96 * P4))));
  const uint8_t rate3 = rom_byte(r.rom, layout::lfo_rate_codes, r.values[2] & 0xFF);
  const uint8_t rate5 = rom_byte(r.rom, layout::lfo_rate_codes, r.values[4] & 0xFF);
  // Only the bits outside each mask are replaced: word 0 keeps its top nibble, and word 2 keeps
  // the bits of 0xF300. Each word takes its rate code in the low byte.
  x.lfo_words[0] = uint16_t((x.lfo_words[0] & 0xF000) | 0x300 | rate3);
  x.lfo_words[2] = uint16_t((x.lfo_words[2] & 0xF300) | rate5);
  set_shared_parts(r, p, samples(r.values[1]));
}

void low_resolution(const effect_request& r, native_fx::low_reso_params& p, effect_extras& x) {
  const native_fx::rom_reader rom(r.rom);
  const int P1 = r.values[0], P3 = r.values[2], P4 = r.values[3], P5 = r.values[4], P6 = r.values[5];
  // The step length depends on P4. Step words from j = 7104 on are held at 32767, and both tables
  // are offset by 16384.
  write_staircase(
      x, block_base(r), staircase_step(32, P4, 8), 16,
      [&](int j, int) { return int32_t(rom.s16(int64_t(kLowResCentre) + 2 * (j - 4080))) + 16384; },
      [&](int j, int) {
        return j >= 7104 ? 32767 : int32_t(rom.s16(int64_t(kLowResSteps) + 2 * (j / 32))) + 16384;
      });
  set_section(p.pre_b0, p.pre_b1, p.pre_b2, p.pre_a1, p.pre_a2, filt2_coefs(r.rom, 6, 1, 25, 62, 10));
  set_section(p.post_b0, p.post_b1, p.post_b2, p.post_a1, p.post_a2, filt2_coefs(r.rom, 7, 1, 53, 70, 0));
  both(p.drive, 4.0f);
  // At P4 = 4, the curve gain is 2 * 9216 / 32768 = 0.5625.
  both(p.curve_gain, 2.0f * over32768(16384 - 1792 * P4));
  both(p.post_gain, 0.5f);
  // With P6 = 0 neither level is negated. With 1 only the right wet level is negated, and with 2
  // both right levels are.
  set_mix(r, p, P6 == 2, P6 != 0);
  // The direct and echo weights read mirrored entries, 128 - P5 and P5, so P5 crossfades between
  // them.
  both(p.direct_weight, float(mix_word(r.rom, 128 - int64_t(P5)) >> 2) / 16384.0f);
  both(p.echo_weight, float(mix_word(r.rom, P5) >> 2) / 16384.0f);

  const first_order_section loop = rom_highpass(rom.f32(kLoopFrequency), rom.f32(kLoopGain));
  both(p.loop_b0, loop.b0), both(p.loop_b1, loop.b1), both(p.loop_a1, loop.a1);
  // Feedback is centred on P3 = 64, where it is 0. P3 = 127 gives 2 * 8127 / 32768 = 0.496, and P3
  // = 0 gives -0.504.
  both(p.feedback, 2.0f * over32768(129 * P3 - 8256));
  both(p.sweep_depth, float(2 * P1));
  // A delay parameter of 0 becomes 1 sample.
  set_shared_parts(r, p, r.values[1] + 1);
}

}  // namespace low_reso

// The stored record is loaded first, so each variant overrides only what it sets. DJ scratch keeps
// the stored input gain, post gain, loop filter and feedback; low resolution keeps the stored
// input gain, AM and send. Any other handler returns false with the record as stored.
bool settle(const effect_request& r, native_fx::low_reso_params& p, effect_extras& x) {
  start_extras(r, x);
  load_stored(r, p);
  if (r.handler == 58) {
    low_reso::dj_scratch(r, p, x);
    return true;
  }
  if (r.handler == 59) {
    low_reso::low_resolution(r, p, x);
    return true;
  }
  return false;
}

}  // namespace zar2000::fx_settings
