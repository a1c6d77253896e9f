// Settlement of DSP kind 20: the record load and handler 51's waveform,
// triangle LFO, sweep, all-pass, feedback, damping, equaliser and levels.
#include "synth/mu2000/effects/v_flanger.h"

#include <algorithm>
#include <cmath>

#include "synth/mu2000/effects/effect_rom_layout.h"

namespace zar2000::native_fx {

// Channel B's tone-chain slots sit 13 after channel A's. The low, peak and high coefficients are
// scaled by 2, 4 and 16, and the values that set memory positions and delays by 32768.
void v_flanger_params::load(const float* c, const int* w) {
  in_gain[0] = c[4], in_gain[1] = c[17];
  low_b0[0] = 2 * c[7], low_b0[1] = 2 * c[20];
  low_b1[0] = 2 * c[6], low_b1[1] = 2 * c[19];
  low_a1[0] = 2 * c[5], low_a1[1] = 2 * c[18];
  peak_b0[0] = 4 * c[10], peak_b0[1] = 4 * c[23];
  peak_b1[0] = 4 * c[9], peak_b1[1] = 4 * c[22];
  peak_b2[0] = 4 * c[8], peak_b2[1] = 4 * c[21];
  peak_a1[0] = 4 * c[11], peak_a1[1] = 4 * c[24];
  peak_a2[0] = 4 * c[12], peak_a2[1] = 4 * c[25];
  high_b0[0] = 16 * c[15], high_b0[1] = 16 * c[28];
  high_b1[0] = 16 * c[14], high_b1[1] = 16 * c[27];
  high_a1[0] = 16 * c[13], high_a1[1] = 16 * c[26];
  lfo_rate = c[2], lfo_scale = c[16], lfo_phase_b = c[33];
  tri_offset[0] = c[31], tri_offset[1] = c[37];
  tri_gain[0] = c[36], tri_gain[1] = c[44];
  lfo_glide = c[45];
  wave_offset = 32768 * c[49];
  wave_base[0] = w[20], wave_base[1] = w[23];
  wave_depth = 32768 * c[55];
  // In run, delay_scale times a waveform value is the delay in frames.
  delay_scale[0] = 32768 * c[0], delay_scale[1] = 32768 * c[1];
  read_gain[0] = c[54], read_gain[1] = c[60];
  damping[0] = c[66], damping[1] = c[67];
  allpass_depth[0] = c[64], allpass_depth[1] = c[65];
  fb_gain[0] = c[42], fb_gain[1] = c[63];
  line_send[0] = c[41], line_send[1] = c[62];
  hp_b0[0] = c[75], hp_b0[1] = c[79];
  hp_b1[0] = c[74], hp_b1[1] = c[78];
  hp_a1[0] = c[73], hp_a1[1] = c[77];
  allpass_center = c[61];
  // This is the same factor 4 that set_mix applies to both levels.
  wet = 4 * c[91], dry = 4 * c[92];
}

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

namespace layout = xg::effect_rom_layout;
using native_fx::v_flanger_params;

namespace {

constexpr uint32_t kWave = 0x1932EA;
constexpr int kWaveWords = 2144;
constexpr uint32_t kRates = 0x18E1E4;
constexpr uint32_t kGlides = 0x18E2E4;
constexpr uint32_t kGlideCurve = 0x18E410;
constexpr uint32_t kPhases = 0x18E0E4;
constexpr uint32_t kGains = 0x18E106;  // Q: all-pass depth, feedback and damping
constexpr uint32_t kAllpassScales = 0x18E3FA;
constexpr uint32_t kAllpassCenters = 0x18E3E4;
// The fixed high-pass: the frequency value of index 10, and its gain read
// at 0x18A6FC, where the program reads it, although the gain table keeps
// index 60 at 0x18A71C.
constexpr uint32_t kHighPassFrequency = 0x18A610;
constexpr uint32_t kHighPassGain = 0x18A6FC;

int P(const effect_request& r, int n) { return r.values[n - 1]; }
// Keeps the low 16 bits as a signed word: 40000 gives −25536.
int32_t wrap16(int64_t v) { return int16_t(uint16_t(uint64_t(v))); }

// Mode p3: 0 and 1 run at scale 64/32768 with full triangle gain, 2 runs at 512/32768 with
// triangle gain 0 so the LFO glides toward 0, and any other gives scale 0 and gain 0. The glide is
// 32767 in mode 0, follows a curve in mode 2 and takes a table entry by p1 otherwise.
void set_lfo(const effect_request& r, v_flanger_params& p) {
  const native_fx::rom_reader rom(r.rom);
  const int p1 = P(r, 1), p3 = P(r, 3);
  p.lfo_rate = float(rom.s16(int64_t(kRates) + 2 * int64_t(p1))) / 32768.0f;
  const bool running = p3 == 0 || p3 == 1;
  p.lfo_scale = running ? 64.0f / 32768.0f : (p3 == 2 ? 512.0f / 32768.0f : 0.0f);
  p.tri_gain[0] = p.tri_gain[1] = running ? 32767.0f / 32768.0f : 0.0f;
  int32_t g;
  if (p3 == 0) {
    g = 32767;
  } else if (p3 == 2) {
    if (p1 == 127) {
      g = 412;
    } else {
      // The curve offset is a multiple of 8 up to 2040, and the shift grows with steps. p1 100
      // gives steps 27, offset 8 and shift 2; p1 0 gives offset 872 and shift 9.
      const int32_t steps = 127 - p1;
      const int32_t v = rom.s16(int64_t(kGlideCurve) + ((152 * steps) & 0x7F8));
      // Only a parameter past 127 makes the shift leave 0-9.
      const int shift = std::clamp((76 * steps) >> 10, 0, 31);
      g = wrap16(int64_t(std::trunc(412.0 * double(v >> shift) / 32768.0)));
      // A glide of 0 would hold the LFO still.
      if (g == 0) g = 1;
    }
  } else {
    g = wrap16(rom.u16(int64_t(kGlides) + 2 * int64_t(p1)));
  }
  p.lfo_glide = float(g) / 32768.0f;
  p.lfo_phase_b = float(rom.s16(int64_t(kPhases) + 2 * int64_t(P(r, 14)))) / 32768.0f;
}

void set_loop(const effect_request& r, v_flanger_params& p) {
  const native_fx::rom_reader rom(r.rom);
  // Indices from 0 give all-pass depth and feedback; indices from 100 give damping.
  auto Q = [&](int64_t k) { return int32_t(rom.s16(int64_t(kGains) + 2 * k)); };
  const int p2 = P(r, 2), p5 = P(r, 5), p16 = P(r, 16);
  // p2 10 and p4 20 give depth 40 and offset 200.
  p.wave_depth = float(4 * p2);
  p.wave_offset = float(wrap16(4 * p2 + 8 * P(r, 4)));
  const int32_t scale = rom.s16(int64_t(kAllpassScales) + 2 * int64_t(p16));
  // Q(p2) times the scale word, shifted down 15 bits.
  p.allpass_depth[0] = p.allpass_depth[1] = float(wrap16((int64_t(Q(p2)) * scale) >> 15)) / 32768.0f;
  p.allpass_center = float(rom.s16(int64_t(kAllpassCenters) + 2 * int64_t(p16))) / 32768.0f;
  // Feedback is signed around 100: p5 115 gives Q(15), and p5 90 gives −Q(10).
  const int32_t fb = p5 >= 100 ? Q(p5 - 100) : wrap16(-int64_t(Q(100 - p5)));
  p.fb_gain[0] = p.fb_gain[1] = float(fb) / 32768.0f;
  p.damping[0] = p.damping[1] = float(Q(100 + int64_t(P(r, 15)))) / 32768.0f;
}

void set_mix(const effect_request& r, v_flanger_params& p) {
  const native_fx::rom_reader rom(r.rom);
  // An i of 128 reads dry from entry 0 and wet from entry 128.
  const int i = fully_wet(r) ? 127 : std::min(P(r, 10), 128);
  auto half = [&](int k) { return int32_t(rom.s16(int64_t(layout::mix_curve) + 2 * k)) >> 1; };
  // Half the curve word times the type level byte, divided by 64, then wrapped to 16 bits.
  int64_t y = (int64_t(half(i)) * type_level_byte(r)) >> 6;
  // The wet polarity follows the copy of parameter 14 the engine keeps.
  if (r.latched_param14 < 100) y = -y;
  p.wet = 4.0f * float(wrap16(y)) / 32768.0f;
  p.dry = 4.0f * float(half(128 - i)) / 32768.0f;
}

}  // namespace

namespace v_flanger {

void set_eq(const effect_request& r, v_flanger_params& p, int low_frequency, int low_gain, int high_frequency,
            int high_gain, int peak_frequency, int peak_gain, int peak_q) {
  set_first_order_shelves(r.rom, p, low_frequency, low_gain, high_frequency, high_gain, 4);
  const section_coefs peak = filt2_coefs(r.rom, 10, 2, peak_frequency, peak_gain & 0xFF, peak_q & 0xFF);
  namespace detail = xg::effect_tables::detail;
  const native_fx::rom_reader rom(r.rom);
  const double F = rom.f32(kHighPassFrequency), G = rom.f32(kHighPassGain);
  // The high-pass has b1 = −b0 and a1 = (1 − F)/(1 + F): F 1 and G 1 give b0 0.5, b1 −0.5 and a1
  // 0. The two numerator words are rounded as a pair.
  const double b0 = G / (1.0 + F);
  detail::rounded n0 = detail::round_scaled(b0, 32768.0f), n1 = detail::round_scaled(-b0, 32768.0f);
  detail::correct_pair(n0, n1);
  const detail::rounded d1 = detail::round_scaled((1.0 - F) / (1.0 + F), 32768.0f);
  // The peak and the fixed high-pass are the same on both channels.
  for (int ch = 0; ch < 2; ++ch) {
    p.peak_b0[ch] = peak.b0, p.peak_b1[ch] = peak.b1, p.peak_b2[ch] = peak.b2;
    p.peak_a1[ch] = peak.a1, p.peak_a2[ch] = peak.a2;
    p.hp_b0[ch] = float(detail::word_of(n0.r)) / 32768.0f;
    p.hp_b1[ch] = float(detail::word_of(n1.r)) / 32768.0f;
    p.hp_a1[ch] = float(detail::word_of(d1.r)) / 32768.0f;
  }
}

}  // namespace v_flanger

// The stored record loads for every handler, and only 51 goes on to overwrite it. start_extras
// runs first so the window base the waveform needs is set.
bool settle(const effect_request& r, v_flanger_params& p, effect_extras& x) {
  start_extras(r, x);
  load_stored(r, p);
  if (r.handler != 51) return false;
  // The block's own base, which start_extras has just made the window's.
  const uint32_t base = x.memory_base;
  const native_fx::rom_reader rom(r.rom);
  // Each 16-bit waveform word fills the upper half of one 32-bit memory word, counting up from the
  // base.
  for (int i = 0; i < kWaveWords; ++i) x.put(base + uint32_t(i), int32_t(uint32_t(rom.u16(kWave + 2 * i)) << 16));
  p.wave_base[0] = p.wave_base[1] = int32_t(base);
  set_lfo(r, p);
  set_loop(r, p);
  // The shelves come from parameters 6-9 and the peak from 11-13.
  v_flanger::set_eq(r, p, P(r, 6), P(r, 7), P(r, 8), P(r, 9), P(r, 11), P(r, 12), P(r, 13));
  set_mix(r, p);
  return true;
}

}  // namespace zar2000::fx_settings
