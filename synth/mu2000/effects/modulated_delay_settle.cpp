// Settlement of DSP kind 0: the stored record, then the handler's
// overrides from the XG effect parameters.
#include "synth/mu2000/effects/modulated_delay.h"

#include <cmath>

#include "synth/mu2000/effects/effect_rom_layout.h"

namespace zar2000::native_fx {

// Fills every field from the stored record, floats c and words w. For the three filter sections,
// entries 19 apart feed channels 0 and 1 (10 and 29, 21 and 40). Most gains are doubled, the third
// section is scaled by 16, swings by 32768 and dry and wet by 4. The four taps take words 2, 4, 6
// and 10, each placed against the bases in words 20 and 21.
void modulated_delay_params::load(const float* c, const int* w) {
  in_gain[0] = c[10] * 2, in_gain[1] = c[29] * 2;
  f1_b1[0] = c[11] * 2, f1_b1[1] = c[30] * 2;
  f1_a1[0] = c[13] * 2, f1_a1[1] = c[32] * 2;
  f1_b0[0] = c[15] * 2, f1_b0[1] = c[34] * 2;
  f2_b1[0] = c[16] * 2, f2_b1[1] = c[35] * 2;
  f2_b2[0] = c[17] * 2, f2_b2[1] = c[36] * 2;
  f2_a1[0] = c[18] * 2, f2_a1[1] = c[37] * 2;
  f2_a2[0] = c[19] * 2, f2_a2[1] = c[38] * 2;
  f2_b0[0] = c[20] * 2, f2_b0[1] = c[39] * 2;
  f3_b1[0] = c[21] * 16, f3_b1[1] = c[40] * 16;
  f3_a1[0] = c[23] * 16, f3_a1[1] = c[42] * 16;
  f3_b0[0] = c[25] * 16, f3_b0[1] = c[44] * 16;
  const int tap_words[4] = {2, 4, 6, 10};
  for (int k = 0; k < 4; ++k) place_tap(*this, k, w[tap_words[k]], w[20], w[21]);
  // Swing slots 1 and 2 read the same entries (8 and 9), so those two voices start with equal
  // swing.
  const int raw[4] = {0, 8, 8, 26}, swing[4] = {1, 9, 9, 27};
  for (int k = 0; k < 4; ++k) {
    raw_swing[k] = c[raw[k]] * 32768;
    tap_swing[k] = c[swing[k]] * 32768;
  }
  // Each shape array takes stage s from the s-th entry of its index list; only a, b and c are
  // rescaled.
  const int a[3] = {28, 66, 67}, b[3] = {68, 69, 70}, cc[3] = {80, 5, 2}, d[3] = {81, 6, 3}, e[3] = {82, 7, 4};
  for (int s = 0; s < 3; ++s) {
    shape_a[s] = c[a[s]] * 2;
    shape_b[s] = c[b[s]] * 2;
    shape_c[s] = c[cc[s]] * 16;
    shape_d[s] = c[d[s]];
    shape_e[s] = c[e[s]];
  }
  damp_now[0] = c[49] * 2, damp_now[1] = c[54] * 2;
  damp_prev[0] = c[47] * 2, damp_prev[1] = c[52] * 2;
  line1_in[0] = c[55], line1_in[1] = c[56];
  line1_fb[0] = c[57], line1_fb[1] = c[58];
  line2_in = c[59];
  line2_fb[0] = c[60], line2_fb[1] = c[61];
  out_left[0] = c[71], out_left[1] = c[72], out_left[2] = c[73];
  // The right outputs read the record backwards (85, 84, 83) against the left ones (71, 72, 73).
  out_right[0] = c[85], out_right[1] = c[84], out_right[2] = c[83];
  dry[0] = c[86] * 4, dry[1] = c[89] * 4;
  wet[0] = c[88] * 4, wet[1] = c[91] * 4;
}

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

namespace layout = xg::effect_rom_layout;
using native_fx::modulated_delay_params;
using native_fx::place_tap;

// The pair is x = (n + 8) / 18 and 1 − x, each rounded to a multiple of 1/16384 and wrapped to
// signed 16 bits. For n = 1, x = 0.5 and both members are 0.5. For n = 10, x = 1, giving 1.0 and
// 0. For n = −8, x = 0, giving 0 and 1.0. The first member comes from x, the second from 1 − x.
damping damping_pair(int n) {
  const float x = native_fx::to_single(double(n + 8) / 18.0);
  const float g = std::trunc(x * 16384.0f + 0.5f);
  const float y = 1.0f - x;
  // Rounds half away from zero here, while g only adds 0.5, because y goes negative once n exceeds
  // 10.
  const double h = std::trunc(double(y * 16384.0f) + (y >= 0 ? 0.5 : -0.5));
  return {float(int16_t(uint16_t(int32_t(g)))) / 16384.0f, float(int16_t(uint16_t(int32_t(h)))) / 16384.0f};
}

namespace modulated_delay {

namespace {

// Parameters are numbered from 1, so P(r, 1) is values[0].
int P(const effect_request& r, int n) { return r.values[n - 1]; }

// Keeps the high byte, such as the phase bits, and replaces only the rate byte.
void set_low_byte(uint16_t& word, int value) { word = uint16_t((word & 0xFF00) | (value & 0xFF)); }

int rate(const effect_request& r, int n) { return rom_byte(r.rom, layout::lfo_rate_codes, n); }

// A ROM delay word for setting n, converted by samples().
int32_t ambience(const effect_request& r, int n) {
  return samples(rom_word(r.rom, layout::ambience_delays, n));
}

// Both members of the damping pair go to the same filter index, so a filter's two coefficients
// always come from one setting.
void set_damping(modulated_delay_params& p, int filter, int n) {
  const damping d = damping_pair(n);
  p.damp_now[filter] = d.now;
  p.damp_prev[filter] = d.prev;
}

// The same first-order coefficients go to both channels; b2 and a2 of the section are not used.
void set_section1(modulated_delay_params& p, const section_coefs& s) {
  for (int c = 0; c < 2; ++c) p.f1_b0[c] = s.b0, p.f1_b1[c] = s.b1, p.f1_a1[c] = s.a1;
}

void set_section3(modulated_delay_params& p, const section_coefs& s) {
  for (int c = 0; c < 2; ++c) p.f3_b0[c] = s.b0, p.f3_b1[c] = s.b1, p.f3_a1[c] = s.a1;
}

// Dry and wet are equal on both channels; the curve selects which level table dry_wet_levels
// reads.
void set_mix(const effect_request& r, modulated_delay_params& p, int mix, uint32_t curve) {
  const dry_wet levels = dry_wet_levels(r, mix, curve);
  p.dry[0] = p.dry[1] = levels.dry;
  p.wet[0] = p.wet[1] = levels.wet;
}

// A note length in 0.1 ms units; a length of 24 lasts 500 ms.
int32_t tempo_time(const effect_request& r, int index) {
  // Length 12 gives 12 / 24 × 5000 = 2500, that is 250 ms.
  const double d = std::trunc(double(rom_float(r.rom, layout::tempo_lengths, index)) / 24.0 * 5000.0);
  if (!(d > -1e9)) return 0;
  return int32_t(std::fmin(d, 1e9));
}

// A time of zero or less does not go through samples(); it becomes 1.
int32_t S(int32_t v) { return v > 0 ? samples(v) : 1; }

// Bounds the halving loops: after this many halvings a time is 0 and
// halving changes nothing more.
constexpr int kHalvings = 32;

}  // namespace

// Parameters first+1 to first+4 set the two shelves, with the low byte of the gain parameters
// used. Parameters 11 to 13 always set the peak section, which goes to both channels. The mix uses
// the first mix curve.
void set_shared_parts(const effect_request& r, modulated_delay_params& p, int first, int mix) {
  set_section1(p, filt2_coefs(r.rom, 2, 1, P(r, first + 1), P(r, first + 2) & 0xFF, 0));
  set_section3(p, filt2_coefs(r.rom, 3, 4, P(r, first + 3), P(r, first + 4) & 0xFF, 0));
  const section_coefs peak = filt2_coefs(r.rom, 10, 1, P(r, 11), P(r, 12) & 0xFF, P(r, 13) & 0xFF);
  for (int c = 0; c < 2; ++c) {
    p.f2_b0[c] = peak.b0, p.f2_b1[c] = peak.b1, p.f2_b2[c] = peak.b2;
    p.f2_a1[c] = peak.a1, p.f2_a2[c] = peak.a2;
  }
  set_mix(r, p, mix, layout::mix_curve);
}

// The delay kinds take their shelves from parameters 13 to 16 and their mix from parameter 10 on
// the second curve. f2 keeps its stored record values.
void set_delay_mix_and_shelves(const effect_request& r, modulated_delay_params& p) {
  set_section1(p, filt2_coefs(r.rom, 2, 1, P(r, 13), P(r, 14) & 0xFF, 0));
  set_section3(p, filt2_coefs(r.rom, 3, 4, P(r, 15), P(r, 16) & 0xFF, 0));
  set_mix(r, p, P(r, 10), layout::mix_curve_b);
}

// times[k] is the time for tap k. All four taps are offset from record word 20, with words 20 and
// 21 as the bases.
void set_single_line_voices(const effect_request& r, modulated_delay_params& p, const int (&times)[4]) {
  const int32_t base1 = record_word(r, 20), base2 = record_word(r, 21);
  for (int k = 0; k < 4; ++k) place_tap(p, k, base1 + samples(times[k]), base1, base2);
}

struct bases {
  int32_t base1, base2;
};

bases set_cross_routing(const effect_request& r, modulated_delay_params& p, int input_select, int feedback) {
  const float F = feedback_gain(feedback);
  // The largest Q15 value below one.
  constexpr float kNearOne = 32767.0f / 32768.0f;
  bases b{1, 32769};
  if (input_select == 1) {
    b = {32769, 1};
    p.line1_in[0] = p.line1_in[1] = 0.5f;
    p.line2_in = 0;
    p.line1_fb[0] = 0, p.line1_fb[1] = F;
    p.line2_fb[0] = F, p.line2_fb[1] = 0;
  } else {
    if (input_select <= 0) {
      p.line1_in[0] = p.line1_in[1] = 0.5f;
      p.line2_in = 0;
    } else {
      p.line1_in[0] = kNearOne, p.line1_in[1] = 0;
      p.line2_in = kNearOne;
    }
    p.line1_fb[0] = F, p.line1_fb[1] = 0;
    p.line2_fb[0] = 0, p.line2_fb[1] = F;
  }
  place_tap(p, 1, record_word(r, 4), b.base1, b.base2);
  place_tap(p, 2, record_word(r, 6), b.base1, b.base2);
  return b;
}

void chorus_celeste(const effect_request& r, modulated_delay_params& p, effect_extras& x) {
  for (int k = 0; k < 3; ++k) set_low_byte(x.lfo_words[k], rate(r, P(r, 1) & 0xFF));
  // Values wrap at 128; P2 = 64 gives 64 × 1024 / 127 = 516 after integer division.
  const float swing = float((P(r, 2) % 128) * 1024 / 127);
  for (float& s : p.tap_swing) s = swing;
  // P3 = 64 gives a word of 64 × 376 − 24064 = 0; each step moves it by 376.
  p.line1_fb[0] = p.line2_fb[1] = word_gain(P(r, 3) * 376 - 24064);
  const int32_t u = ambience(r, P(r, 4));
  const bool stereo = P(r, 15) != 0;
  p.line1_in[0] = stereo ? 32767.0f / 32768.0f : 0.5f;
  p.line1_in[1] = stereo ? 0.0f : 0.5f;
  const int32_t base1 = record_word(r, 20);
  // When mono, taps 2 and 3 count from base1 and base2 is 0; when stereo, both use 32769.
  const int32_t base2 = stereo ? 32769 : 0;
  const int32_t b = stereo ? 32769 : base1;
  // Taps 0 and 3 sit 1 sample past the ambience delay, taps 1 and 2 64 samples further.
  place_tap(p, 0, base1 + u + 1, base1, base2);
  place_tap(p, 1, base1 + u + 65, base1, base2);
  place_tap(p, 2, b + u + 65, base1, base2);
  place_tap(p, 3, b + u + 1, base1, base2);
  // With first = 5 the shelves read P6 to P9, and P10 is the mix.
  set_shared_parts(r, p, 5, P(r, 10));
}

void flanger(const effect_request& r, modulated_delay_params& p, effect_extras& x) {
  // Only variant 34 reads P1 as a tempo speed and remaps the phase.
  const bool tempo = r.variant == 34;
  int phase = P(r, 14) & 0xFF;
  if (tempo) {
    const uint8_t code = tempo_lfo_speed(r.rom, P(r, 1));
    // Keeps bits 8 to 11 of word 0, sets bit 14, clears bits 12, 13 and 15, and writes the code
    // into the low byte.
    x.lfo_words[0] = uint16_t((x.lfo_words[0] & 0x0F00) | 0x4000 | code);
    set_low_byte(x.lfo_words[1], code);
    // P14 = 64 becomes 94 and P14 = 100 becomes 10. The other path uses the low byte of P14
    // unchanged.
    phase = P(r, 14) <= 93 ? P(r, 14) + 30 : P(r, 14) - 90;
  } else {
    set_low_byte(x.lfo_words[0], rate(r, P(r, 1) & 0xFF));
    set_low_byte(x.lfo_words[1], rate(r, P(r, 1) & 0xFF));
  }
  const int code = rom_byte(r.rom, layout::lfo_phase_codes, phase) & 0x0F;
  // Bits 12 to 15 of word 1 take the low four bits of the phase code.
  x.lfo_words[1] = uint16_t((x.lfo_words[1] & 0x0FFF) | code << 12);
  // Only taps 0 and 3 swing; P2 = 127 gives 512.
  p.tap_swing[0] = p.tap_swing[3] = float((P(r, 2) % 256) * 512 / 127);
  p.line1_fb[0] = p.line2_fb[1] = feedback_gain(P(r, 3));
  const int32_t u = ambience(r, P(r, 4));
  const int32_t base1 = record_word(r, 20);
  // Tap 0 counts from base1 and tap 3 from 32769, each 1 sample past the ambience delay; taps 1
  // and 2 keep the record's positions.
  place_tap(p, 0, base1 + u + 1, base1, 32769);
  place_tap(p, 3, 32769 + u + 1, base1, 32769);
  place_tap(p, 1, record_word(r, 4), base1, 32769);
  place_tap(p, 2, record_word(r, 6), base1, 32769);
  set_shared_parts(r, p, 5, P(r, 10));
}

void symphonic(const effect_request& r, modulated_delay_params& p, effect_extras& x) {
  const int code = rate(r, P(r, 1) & 0xFF);
  // One rate code goes to every LFO word and to the extra word.
  for (uint16_t& word : x.lfo_words) set_low_byte(word, code);
  set_low_byte(x.extra_word, code);
  // P2 = 64 gives (192 >> 3) = 24 → 96 for the raw swing, and (320 >> 3) = 40 → 161 for the tap
  // swing.
  const float raw = float((((3 * P(r, 2)) >> 3) % 256) * 512 / 127);
  const float swing = float((((5 * P(r, 2)) >> 3) % 256) * 512 / 127);
  for (int k = 0; k < 4; ++k) p.raw_swing[k] = raw, p.tap_swing[k] = swing;
  // This kind takes its delay from P3, not P4.
  const int32_t u = ambience(r, P(r, 3));
  const int32_t base1 = record_word(r, 20), base2 = record_word(r, 21);
  // Three taps are spaced 64 samples apart from the ambience delay; tap 2 comes from record word
  // 6.
  place_tap(p, 0, base1 + u + 2, base1, base2);
  place_tap(p, 1, base1 + u + 66, base1, base2);
  place_tap(p, 3, base1 + u + 130, base1, base2);
  place_tap(p, 2, record_word(r, 6), base1, base2);
  set_shared_parts(r, p, 5, P(r, 10));
}

void echo(const effect_request& r, modulated_delay_params& p) {
  const int32_t base1 = record_word(r, 20);
  // Taps 0 and 1 (P1, P6) count from base1, taps 3 and 2 (P3, P7) from 32769.
  place_tap(p, 0, base1 + samples(P(r, 1)), base1, 32769);
  place_tap(p, 1, base1 + samples(P(r, 6)), base1, 32769);
  place_tap(p, 3, 32769 + samples(P(r, 3)), base1, 32769);
  place_tap(p, 2, 32769 + samples(P(r, 7)), base1, 32769);
  p.line1_fb[0] = feedback_gain(P(r, 2));
  p.line2_fb[1] = feedback_gain(P(r, 4));
  set_damping(p, 0, P(r, 5));
  set_damping(p, 1, P(r, 5));
  // P8 indexes a level float, converted by q15_level.
  p.out_left[1] = p.out_right[1] = q15_level(rom_float(r.rom, layout::level_floats, P(r, 8)));
  set_delay_mix_and_shelves(r, p);
}

void tempo_delay(const effect_request& r, modulated_delay_params& p) {
  // Centred on 64: P = 64 gives 0, and each step moves the offset by 10.
  const int32_t L = 10 * P(r, 5) - 640, D = 10 * P(r, 4) - 640;
  // Variant 19 takes the stereo layout.
  const bool stereo = r.variant == 19;
  const int32_t base1 = record_word(r, 20);
  const int32_t base2 = stereo ? 32769 : record_word(r, 21);
  const int32_t b = stereo ? 32769 : base1;
  // In stereo, taps from base1 must stay below 32768; taps from b, and all taps in mono, must stay
  // below 65536.
  const int32_t limit = stereo ? 32768 : 65536;
  int32_t d = tempo_time(r, P(r, 1));
  int32_t tC = 0, tA = 0, tB = 0;
  // A record whose times cannot fit even at d = 0 takes the last try.
  for (int halving = 0;; ++halving) {
    // tA and tB sit D on either side of tC. Each failed check halves only the tempo part d, so L
    // and D keep their full size.
    tC = S(d + L), tA = S(d + L + D), tB = S(d + L - D);
    const bool fits = base1 + tA < limit && b + tB < 65536 && b + tC < 65536;
    if (fits || halving == kHalvings) break;
    d /= 2;
  }
  place_tap(p, 0, base1 + tC, base1, base2);
  place_tap(p, 1, base1 + tA, base1, base2);
  place_tap(p, 2, b + tB, base1, base2);
  place_tap(p, 3, b + tC, base1, base2);
  p.line1_fb[0] = feedback_gain(P(r, 2));
  // No cross feedback in either layout.
  p.line1_fb[1] = p.line2_fb[0] = 0;
  constexpr float kNearOne = 32767.0f / 32768.0f;
  p.line2_fb[1] = stereo ? feedback_gain(P(r, 2)) : 0.0f;
  p.line2_in = stereo ? kNearOne : 0.0f;
  p.line1_in[0] = stereo ? kNearOne : 0.5f;
  p.line1_in[1] = stereo ? 0.0f : 0.5f;
  set_damping(p, 0, P(r, 3));
  set_damping(p, 1, P(r, 3));
  set_delay_mix_and_shelves(r, p);
}

void tempo_cross_delay(const effect_request& r, modulated_delay_params& p) {
  // P4 selects the routing and P3 the feedback.
  const int32_t L = 10 * P(r, 6) - 640;
  const bases b = set_cross_routing(r, p, P(r, 4), P(r, 3));
  int32_t d = tempo_time(r, P(r, 1));
  // Tap 3 counts from 1 and is halved until it is below 32768 or kHalvings tries are spent.
  int32_t t = 1 + S(d + L);
  for (int halving = 0; t >= 32768 && halving < kHalvings; ++halving) {
    d /= 2;
    t = 1 + S(d + L);
  }
  place_tap(p, 3, t, b.base1, b.base2);
  d = tempo_time(r, P(r, 2));
  // A latched parameter 4 of 1 starts tap 0 from 32769. The loop below then halves d until t is
  // below 65536 or the tries run out.
  t = (r.latched_param4 == 1 ? 32769 : 1) + S(d + L);
  for (int halving = 0; t >= 65536 && halving < kHalvings; ++halving) {
    d /= 2;
    t = 32769 + S(d + L);
  }
  place_tap(p, 0, t, b.base1, b.base2);
  set_damping(p, 0, P(r, 5));
  set_damping(p, 1, P(r, 5));
  set_delay_mix_and_shelves(r, p);
}

}  // namespace modulated_delay

// start_extras and load_stored run first, so every handler edits the stored record. An unknown
// handler returns false and leaves the record as loaded.
bool settle(const effect_request& r, modulated_delay_params& p, effect_extras& x) {
  using namespace modulated_delay;
  start_extras(r, x);
  load_stored(r, p);
  switch (r.handler) {
    case 18:
      chorus_celeste(r, p, x);
      return true;
    case 19:
      flanger(r, p, x);
      return true;
    case 20:
      symphonic(r, p, x);
      return true;
    case 21: {
      set_single_line_voices(r, p, {P(r, 4), P(r, 1), P(r, 3), P(r, 2)});
      p.line1_fb[0] = feedback_gain(P(r, 5));
      // The P6 level goes to out_left[2] but out_right[1].
      p.out_left[2] = p.out_right[1] = q15_level(rom_float(r.rom, layout::level_floats, P(r, 6)));
      set_damping(p, 0, P(r, 7));
      set_delay_mix_and_shelves(r, p);
      return true;
    }
    case 22: {
      set_single_line_voices(r, p, {P(r, 3), P(r, 1), P(r, 2), P(r, 4)});
      // P5 = 64 gives a word of 0; each step moves it by 250.
      p.line1_fb[0] = p.line1_fb[1] = word_gain(P(r, 5) * 250 - 16000);
      set_damping(p, 0, P(r, 6));
      set_damping(p, 1, P(r, 6));
      set_delay_mix_and_shelves(r, p);
      return true;
    }
    case 23:
      echo(r, p);
      return true;
    case 24: {
      const bases b = set_cross_routing(r, p, P(r, 4), P(r, 3));
      // Fixed times: tap 0 counts from 32769 with P2, tap 3 from 1 with P1.
      place_tap(p, 0, 32769 + samples(P(r, 2)), b.base1, b.base2);
      place_tap(p, 3, 1 + samples(P(r, 1)), b.base1, b.base2);
      set_damping(p, 0, P(r, 5));
      set_damping(p, 1, P(r, 5));
      set_delay_mix_and_shelves(r, p);
      return true;
    }
    case 25:
      tempo_delay(r, p);
      return true;
    case 26:
      tempo_cross_delay(r, p);
      return true;
    default:
      return false;
  }
}

}  // namespace zar2000::fx_settings
