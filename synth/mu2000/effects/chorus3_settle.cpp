// Settlement of DSP kind 18: the record load and handler 32's rate, depth,
// feedback, tap addresses, tone filters and levels.
#include <algorithm>

#include "synth/mu2000/effects/chorus3.h"
#include "synth/mu2000/effects/effect_rom_layout.h"
#include "synth/mu2000/effects/modulation_helpers.h"

namespace zar2000::native_fx {

namespace {

// A tap at a 16-bit address reads the line whose write address lies nearer
// behind it (the first on a tie).
void place(chorus3_params& p, int tap, int32_t address, int32_t base0, int32_t base1) {
  const int32_t d0 = int32_t((uint32_t(address) - uint32_t(base0)) & 0xFFFF);
  const int32_t d1 = int32_t((uint32_t(address) - uint32_t(base1)) & 0xFFFF);
  p.tap_length[tap] = std::min(d0, d1);
  p.tap_line[tap] = d0 > d1 ? 1 : 0;
}

}  // namespace

// load takes the stored record as is, up to fixed scales: 2 for the input gain and the low and
// peak sections, 16 for the high section, 32768 for the excursions, 4 for dry and wet. Tap
// addresses come from words 2, 4, 6 and 10, placed against the bases in words 20 and 21.
void chorus3_params::load(const float* c, const int* w) {
  in_gain[0] = 2 * c[9], in_gain[1] = 2 * c[29];
  low_b1[0] = 2 * c[10], low_b1[1] = 2 * c[30];
  low_a1[0] = 2 * c[12], low_a1[1] = 2 * c[32];
  low_b0[0] = 2 * c[14], low_b0[1] = 2 * c[34];
  peak_b1[0] = 2 * c[17], peak_b1[1] = 2 * c[36];
  peak_b2[0] = 2 * c[18], peak_b2[1] = 2 * c[37];
  peak_a1[0] = 2 * c[19], peak_a1[1] = 2 * c[38];
  peak_a2[0] = 2 * c[20], peak_a2[1] = 2 * c[39];
  peak_b0[0] = 2 * c[16], peak_b0[1] = 2 * c[35];
  high_b1[0] = 16 * c[21], high_b1[1] = 16 * c[40];
  high_a1[0] = 16 * c[23], high_a1[1] = 16 * c[42];
  high_b0[0] = 16 * c[25], high_b0[1] = 16 * c[44];
  const int address[4] = {2, 4, 6, 10};
  for (int i = 0; i < 4; ++i) place(*this, i, w[address[i]], w[20], w[21]);
  tap_excursion[0] = 32768 * c[0], tap_excursion[1] = 32768 * c[8];
  tap_excursion[2] = 32768 * c[15], tap_excursion[3] = 32768 * c[26];
  line0_in[0] = c[55], line0_in[1] = c[56];
  tap_feedback[0] = c[57], tap_feedback[1] = c[58], tap_feedback[2] = c[60], tap_feedback[3] = c[61];
  line1_in = c[59];
  tap_mix[0] = c[71], tap_mix[1] = c[72], tap_mix[2] = c[83], tap_mix[3] = c[84];
  dry[0] = 4 * c[86], dry[1] = 4 * c[89];
  wet[0] = 4 * c[88], wet[1] = 4 * c[91];
}

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

namespace layout = xg::effect_rom_layout;
using native_fx::chorus3_params;

namespace {

// P counts parameters from 1, so P(r, 1) reads values[0].
int P(const effect_request& r, int n) { return r.values[n - 1]; }

// Both channels get the same three sections: low from parameters 6 and 7, peak from 11 to 13, high
// from 8 and 9. Only the low byte of the later parameter of each pair is used.
void set_filters(const effect_request& r, chorus3_params& p) {
  const section_coefs low = filt2_coefs(r.rom, 2, 1, P(r, 6), P(r, 7) & 0xFF, 0);
  const section_coefs peak = filt2_coefs(r.rom, 10, 1, P(r, 11), P(r, 12) & 0xFF, P(r, 13) & 0xFF);
  const section_coefs high = filt2_coefs(r.rom, 3, 4, P(r, 8), P(r, 9) & 0xFF, 0);
  for (int ch = 0; ch < 2; ++ch) {
    p.low_b0[ch] = low.b0, p.low_b1[ch] = low.b1, p.low_a1[ch] = low.a1;
    p.peak_b0[ch] = peak.b0, p.peak_b1[ch] = peak.b1, p.peak_b2[ch] = peak.b2;
    p.peak_a1[ch] = peak.a1, p.peak_a2[ch] = peak.a2;
    p.high_b0[ch] = high.b0, p.high_b1[ch] = high.b1, p.high_a1[ch] = high.a1;
  }
}

void settle_chorus3(const effect_request& r, chorus3_params& p, effect_extras& x) {
  // One rate code from parameter 1 goes to LFO words 2, 3 and 4 and to the extra word.
  put_rate_code(x.lfo_words[2], r.rom, P(r, 1));
  put_rate_code(x.lfo_words[3], r.rom, P(r, 1));
  put_rate_code(x.lfo_words[4], r.rom, P(r, 1));
  put_rate_code(x.extra_word, r.rom, P(r, 1));

  const native_fx::rom_reader rom(r.rom);
  const int q = P(r, 2) & 0xFF;
  const int32_t f = rom.s16(int64_t(layout::chorus3_depths_x) + 2 * q);
  const int32_t g = rom.s16(int64_t(layout::chorus3_depths_y) + 2 * q);
  p.tap_excursion[0] = p.tap_excursion[3] = float(f);
  p.tap_excursion[1] = p.tap_excursion[2] = float(g);
  const int32_t I = (f - g) >> 1;

  // All four feedback gains come from one value: 250 times parameter 3, minus 16000. Parameter 64
  // gives word_gain(0).
  for (float& fb : p.tap_feedback) fb = word_gain(250 * P(r, 3) - 16000);

  const int32_t G = samples(rom.u16(int64_t(layout::ambience_delays) + 2 * int64_t(P(r, 4))));
  const bool left_only = P(r, 16) == 1;
  p.line0_in[0] = left_only ? 32767.0f / 32768.0f : 0.5f;
  p.line0_in[1] = left_only ? 0.0f : 0.5f;
  const int32_t M = left_only ? 32769 : 0;
  const int32_t K = record_word(r, 20);
  // The program's address arithmetic is 16-bit; only differences mod 65536
  // are used below.
  const int32_t H = int16_t(uint16_t(K + G));
  const int32_t J = left_only ? G + 32769 : H;
  // Taps 0 and 3 sit one past H or J, and taps 1 and 2 are offset by I. Left-only J is not
  // wrapped, which is harmless because only differences modulo 65536 are used.
  const int32_t address[4] = {H + 1, H + I, J + 1 + I, J + 1};
  for (int i = 0; i < 4; ++i) {
    const int32_t dK = int32_t((uint32_t(address[i]) - uint32_t(K)) & 0xFFFF);
    const int32_t dM = int32_t((uint32_t(address[i]) - uint32_t(M)) & 0xFFFF);
    p.tap_length[i] = std::min(dK, dM);
    p.tap_line[i] = dM < dK ? 1 : 0;
  }

  set_filters(r, p);

  // The mix parameter 10 is capped at 128 before the curve lookup.
  const dry_wet levels = dry_wet_levels(r, std::min(P(r, 10), 128), layout::mix_curve);
  p.dry[0] = p.dry[1] = levels.dry;
  p.wet[0] = p.wet[1] = levels.wet;
}

}  // namespace

// The extras are started and the stored record is loaded for every handler, so a false return
// still leaves p holding the record. Only handler 32 is then overwritten by settle_chorus3.
bool settle(const effect_request& r, chorus3_params& p, effect_extras& x) {
  start_extras(r, x);
  load_stored(r, p);
  if (r.handler != 32) return false;
  settle_chorus3(r, p, x);
  return true;
}

}  // namespace zar2000::fx_settings
