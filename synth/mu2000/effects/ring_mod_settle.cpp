// Settlement of DSP kind 30: the record load, the carrier placed in effect
// memory with its rate, vibrato and LFO, the two filter sections, the
// shelves and the mix.
#include "synth/mu2000/effects/ring_mod.h"

#include <cmath>

#include "synth/mu2000/effects/effect_rom_layout.h"

namespace zar2000::native_fx {

void ring_mod_params::load(const float* c, const int* w) {
  // Copies a left and a right coefficient, each times scale, into a channel pair: input_gain takes
  // c[1] × 2 and c[12] × 2.
  auto pair = [&](float (&field)[2], int left, int right, float scale) {
    field[0] = scale * c[left], field[1] = scale * c[right];
  };
  pair(input_gain, 1, 12, 2);
  pair(low_b0, 4, 15, 2), pair(low_b1, 2, 13, 2), pair(low_a1, 3, 14, 2);
  pair(high_b0, 7, 18, 4), pair(high_b1, 5, 16, 4), pair(high_a1, 6, 17, 4);
  pair(trim, 23, 42, 2);
  pair(lp_b0, 28, 47, 4), pair(lp_b1, 24, 43, 4), pair(lp_b2, 25, 44, 4), pair(lp_a1, 26, 45, 4);
  pair(lp_a2, 27, 46, 4);
  pair(hp_b0, 33, 52, 4), pair(hp_b1, 29, 48, 4), pair(hp_a1, 31, 50, 4);
  pair(effect_gain, 38, 57, 16);
  carrier_rate = c[9], carrier_span = c[0];
  vibrato_depth = c[19], vibrato_b0 = c[22], vibrato_b1 = c[20], vibrato_a1 = c[21];
  carrier_centre = w[1];
  // The difference of words 14 and 5, kept to 16 bits: 10 - 20 gives 65526.
  carrier_delay = (w[14] - w[5]) & 0xFFFF;
  vibrato_span = 32768 * c[39];
  tone_b0 = c[62], tone_b1 = c[60], tone_a1 = c[61];
  pair(wet, 70, 72, 4), pair(dry, 71, 73, 4);
}

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

namespace {

namespace layout = xg::effect_rom_layout;

constexpr uint32_t kCarrier = 0x1985AE;
constexpr int kCarrierSamples = 257;
constexpr uint32_t kRatesA = 0x18BF3C;
constexpr uint32_t kRatesB = 0x18BF5C;
constexpr uint32_t kVibratoFrequency = 0x18A600;

// Rounds down to a multiple of 2^-15: 0.1 gives 3276/32768.
float f16(double x) { return float(std::floor(x * 32768.0) / 32768.0); }

}  // namespace

namespace ring_mod {

void set_carrier(const effect_request& r, native_fx::ring_mod_params& p, effect_extras& x) {
  const native_fx::rom_reader rom(r.rom);
  const uint32_t e = block_base(r);
  // Writes 257 carrier words to effect memory from the block base, each moved into the top 16
  // bits.
  for (int n = 0; n < kCarrierSamples; ++n)
    x.put(e + uint32_t(n), int32_t(uint32_t(rom.u16(int64_t(kCarrier) + 2 * n)) << 16));
  // Index 128 is the middle of samples 0-256. The fixed delay replaces the one the record load
  // set.
  p.carrier_centre = int32_t(e) + 128;
  p.carrier_delay = 4096;

  const int64_t P1 = r.values[0], P2 = r.values[1];
  const int64_t A = rom.s16(int64_t(kRatesA) + 2 * P1), B = rom.s16(int64_t(kRatesB) + 2 * P1);
  // Interpolates between the two rate tables by P2: 0 gives A and 127 gives B. A = 100, B = 227
  // and P2 = 64 give 164.
  p.carrier_rate = word_gain(int32_t(A + (B - A) * P2 / 127));
  p.vibrato_depth = word_gain(32 * r.values[3]);
  const uint8_t rate = rom_byte(r.rom, layout::lfo_rate_codes, r.values[4] & 0xFF);
  // Keeps the 0xF300 bits of LFO word 1, sets 0x400 only when the third value is 0, and puts the
  // rate code in the low byte.
  x.lfo_words[1] = uint16_t((x.lfo_words[1] & 0xF300) | (r.values[2] == 0 ? 0x400 : 0) | rate);

  const double F = rom.f32(kVibratoFrequency);
  // A one-pole smoother with b0 = b1 = F/(1 + F) and a1 = (1 - F)/(1 + F), each floored to Q15.
  p.vibrato_b0 = p.vibrato_b1 = f16(F / (1.0 + F));
  p.vibrato_a1 = f16((1.0 - F) / (1.0 + F));
}

}  // namespace ring_mod

bool settle(const effect_request& r, native_fx::ring_mod_params& p, effect_extras& x) {
  // Every handler gets the extras and the stored record, so a false return still leaves both
  // filled.
  start_extras(r, x);
  load_stored(r, p);
  if (r.handler != 62) return false;
  ring_mod::set_carrier(r, p, x);
  // Both channels get the same high-pass and low-pass terms, from the sixth and seventh values.
  const section_coefs hp = filt2_coefs(r.rom, 1, 2, r.values[5], 64, 7);
  const section_coefs lp = filt2_coefs(r.rom, 4, 2, r.values[6], 64, 7);
  for (int c = 0; c < 2; ++c) {
    p.hp_b0[c] = hp.b0, p.hp_b1[c] = hp.b1, p.hp_a1[c] = hp.a1;
    p.lp_b0[c] = lp.b0, p.lp_b1[c] = lp.b1, p.lp_b2[c] = lp.b2, p.lp_a1[c] = lp.a1, p.lp_a2[c] = lp.a2;
  }
  set_first_order_shelves(r.rom, p, r.values[12], r.values[13], r.values[14], r.values[15], 2);
  const dry_wet levels = dry_wet_levels(r, r.values[9], layout::mix_curve);
  p.dry[0] = p.dry[1] = levels.dry;
  p.wet[0] = p.wet[1] = levels.wet;
  return true;
}

}  // namespace zar2000::fx_settings
