// Settlement of DSP kind 28: the fixed state-variable constants, the
// crossover sections at frequency indices 26 and 45, and the band levels.
#include "synth/mu2000/effects/isolator.h"

#include <cmath>

#include "synth/mu2000/effects/effect_rom_layout.h"

namespace zar2000::native_fx {

// The right delay subtracts the 16-bit wrapped difference of words 18 and 15. For example, w[18] =
// 3 and w[15] = 5 subtract 65534, which `configure` clamps to 1.
void isolator_params::load(const float* c, const int* w) {
  // Only the low-band delay comes from the record; the settlement writes
  // every other field.
  low_delay_raw[0] = 32768.0f * c[15] * c[0];
  low_delay_raw[1] = 32768.0f * c[35] * c[0] - float((w[18] - w[15]) & 0xFFFF);
}

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

namespace {

namespace layout = xg::effect_rom_layout;

constexpr int kLowCrossover = 26, kHighCrossover = 45;
constexpr uint32_t kLevelCurve = 0x18AB18;
constexpr int kOtherEndBytes = 254;

// Writes the same value to the left and right lanes.
void put(float (&field)[2], float v) { field[0] = field[1] = v; }

// floor(f x 32768) / 32768 of frequency table entry n.
float crossover(const uint8_t* rom, int n) {
  // Truncates the table frequency to a multiple of 1/32768.
  return std::floor(rom_float(rom, layout::filter_frequencies, n) * 32768.0f) / 32768.0f;
}

// The low 16 bits, signed, of `scale` x trunc(v); a value no integer holds
// gives 0.
int32_t level_word(double v, int scale) {
  const double t = std::trunc(v);
  // NaN fails this test too. The bound keeps the int64 conversion and the product by `scale`
  // exact.
  if (!(std::fabs(t) < 9e15)) return 0;
  return int16_t(uint16_t(uint64_t(int64_t(t) * scale)));
}

}  // namespace

namespace isolator {

// Both lanes get identical constants. The four crossover sections are the second-order types 5 and
// 4 at the two crossover indices, each with shift 1, gain 64 and q10 = 7.
void set_band_filters(const effect_request& r, native_fx::isolator_params& p) {
  const float k1 = crossover(r.rom, kLowCrossover), k2 = crossover(r.rom, kHighCrossover);
  const float damp = 2.8199462890625f;
  put(p.sv1_damp, damp), put(p.sv2_damp, damp);
  put(p.sv1_freq2, 2 * k1), put(p.sv2_freq2, 2 * k2);
  put(p.sv1_sign, -1.0f), put(p.sv2_sign, -1.0f);
  put(p.sv1_norm, 31472.0f / 32768.0f), put(p.sv2_norm, 22760.0f / 32768.0f);
  put(p.sv1_freq, k1), put(p.sv1_out, k1), put(p.sv2_freq, k2), put(p.sv2_out, k2);
  auto set = [](float (&b0)[2], float (&b1)[2], float (&b2)[2], float (&a1)[2], float (&a2)[2],
                const section_coefs& s) { put(b0, s.b0), put(b1, s.b1), put(b2, s.b2), put(a1, s.a1), put(a2, s.a2); };
  set(p.hp1_b0, p.hp1_b1, p.hp1_b2, p.hp1_a1, p.hp1_a2, filt2_coefs(r.rom, 5, 1, kLowCrossover, 64, 7));
  set(p.lp1_b0, p.lp1_b1, p.lp1_b2, p.lp1_a1, p.lp1_a2, filt2_coefs(r.rom, 4, 1, kLowCrossover, 64, 7));
  set(p.hp2_b0, p.hp2_b1, p.hp2_b2, p.hp2_a1, p.hp2_a2, filt2_coefs(r.rom, 5, 1, kHighCrossover, 64, 7));
  // This section is built from raw words rather than from `filt2_coefs`, because two of its taps
  // must be doubled with 16-bit wrap.
  const xg::effect_tables::detail::filt2_words lp2 = xg::effect_tables::detail::filt2(r.rom, 4, 1, kHighCrossover, 64, 7);
  auto word = [](uint64_t words, int bit) { return int32_t(int16_t(uint16_t(words >> bit))); };
  // 2 × word / 32768 equals word / 16384, the inverse of the shift-1 scale.
  put(p.lp2_b0, float(2 * word(lp2.first, 0)) / 32768.0f);
  put(p.lp2_a1, float(2 * word(lp2.first, 48)) / 32768.0f);
  put(p.lp2_a2, float(2 * word(lp2.second, 0)) / 32768.0f);
  // These two are doubled in the DSP's 16-bit word, which wraps.
  put(p.lp2_b1, float(int16_t(uint16_t(2 * word(lp2.first, 16)))) / 32768.0f);
  put(p.lp2_b2, float(int16_t(uint16_t(2 * word(lp2.first, 32)))) / 32768.0f);
}

void set_levels(const effect_request& r, native_fx::isolator_params& p) {
  const native_fx::rom_reader rom(r.rom);
  const uint16_t* v = r.values;
  const int t = v[0] & 1;
  // Bit 0 of parameter 1 chooses which end of the `mix_curve_b` row gives the band level. The
  // other end gives the direct level.
  const int32_t L = int32_t(rom.s16(int64_t(layout::mix_curve_b) + kOtherEndBytes * t)) >> 1;
  // The band level is scaled by the type level byte, in units of 1/64.
  const int32_t d = (L * type_level_byte(r)) >> 6;
  auto scaled = [&](int p_index) {
    return float(double(d) * double(rom.f32(int64_t(kLevelCurve) + 4 * int64_t(v[p_index - 1]))));
  };
  // A nonzero parameter 5, 6 or 7 mutes the low, mid or high band. Each band is looked up in the
  // level curve by parameters 2, 3 or 4, then given its own factor and word scale.
  put(p.low_level, v[4] != 0 ? 0.0f : 32.0f * float(level_word(double(scaled(2)) * 0.2865, 2)) / 32768.0f);
  put(p.mid_level, v[5] != 0 ? 0.0f : 32.0f * float(level_word(double(scaled(3)), 2)) / 32768.0f);
  put(p.high_level, v[6] != 0 ? 0.0f : 16.0f * float(level_word(double(scaled(4)) * 0.2942, 4)) / 32768.0f);
  const int32_t direct = int32_t(rom.s16(int64_t(layout::mix_curve_b) + kOtherEndBytes * (1 - t))) >> 4;
  put(p.direct_level, 32.0f * float(direct) / 32768.0f);
}

}  // namespace isolator

bool settle(const effect_request& r, native_fx::isolator_params& p, effect_extras& x) {
  // `start_extras` and `load_stored` run for every handler, so any handler other than 60 keeps the
  // loaded record.
  start_extras(r, x);
  load_stored(r, p);
  if (r.handler != 60) return false;
  isolator::set_band_filters(r, p);
  isolator::set_levels(r, p);
  return true;
}

}  // namespace zar2000::fx_settings
