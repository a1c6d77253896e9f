// Settlement of DSP kind 29: the record load, the four wave copies in
// effect memory, the envelope and modulation phases, the pan and smoother
// coefficients, the drive with its makeup, the shelves and the mix.
#include "synth/mu2000/effects/slice.h"

#include <cmath>
#include <cstring>

#include "synth/mu2000/effects/effect_rom_layout.h"

namespace zar2000::native_fx {

// `pair` reads the left and right coefficients at two record indices and scales both alike;
// pair(high_b0, 49, 60, 4) sets {4·c[49], 4·c[60]}.
void slice_params::load(const float* c, const int* w) {
  auto pair = [&](float (&field)[2], int left, int right, float scale) {
    field[0] = scale * c[left], field[1] = scale * c[right];
  };
  pair(input_gain, 43, 54, 2);
  pair(low_b0, 46, 57, 2), pair(low_b1, 44, 55, 2), pair(low_a1, 45, 56, 2);
  pair(high_b0, 49, 60, 4), pair(high_b1, 47, 58, 4), pair(high_a1, 48, 59, 4);
  pair(trim, 65, 66, 2);
  // Settle overwrites rate with kRateBits for handler 61.
  rate = c[19] / 32768.0f;
  wave_span = 32768 * c[0];
  // Settle overwrites these with set_waves for handler 61.
  for (int k = 0; k < 4; ++k) wave_centre[k] = w[1 + 2 * k];
  wave_phase[0] = c[8], wave_phase[1] = c[14];
  pan_scale = c[25], pan_offset = c[32];
  mod_offset = c[36], mod_depth = c[35];
  smooth_b0 = 2 * c[39], smooth_b1 = 2 * c[37], smooth_a1 = 2 * c[38];
  env_gain = c[40], env_sign = c[41], env_floor = c[42];
  pair(pan_b0, 53, 64, 2), pair(pan_b1, 51, 62, 2), pair(pan_a1, 52, 63, 2);
  for (int k = 0; k < 4; ++k) pan_matrix[k] = 16 * c[72 + k];
  pair(drive_1, 79, 81, 16), pair(drive_2, 82, 84, 16);
  pair(makeup, 87, 88, 1);
  pair(dry, 93, 95, 4), pair(wet, 92, 94, 4);
}

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

namespace {

namespace layout = xg::effect_rom_layout;

constexpr int kWaveSamples = 513;
constexpr uint32_t kPanWaves = 0x199FDC;
constexpr uint32_t kModWaves = 0x19C7F0;
// A ROM wave is 513 16-bit samples, so consecutive waves in a table lie 1026 bytes apart.
constexpr uint32_t kWaveBytes = 1026;
constexpr uint32_t kModPhases = 0x198BB2;
constexpr uint32_t kSmoothFrequency = 0x18A670;
constexpr uint32_t kSmoothGain = 0x18A70C;
// 24347 x 2^-30: a cycle of 2^24 / 190.2109375 samples, about two seconds.
constexpr uint32_t kRateBits = 0x37BE3600;

// Wraps v to a signed 16-bit value before scaling, so the result lies in [−1, 1); 0x8000 gives
// −1.0.
float over32768(int64_t v) { return float(int16_t(uint16_t(uint64_t(v)))) / 32768.0f; }
int32_t mix_word(const uint8_t* rom, int64_t k) { return int16_t(rom_word(rom, layout::mix_curve, k)); }

// The envelope wave of parameter 1 value `p`; 0 when p has none.
uint32_t envelope_wave(int p) {
  // Values 5–7, 8–10 and 11 each select a wave; any other value gives 0, meaning no envelope.
  if (p >= 5 && p <= 7) return 0x1997D8;
  if (p >= 8 && p <= 10) return 0x1993D6;
  if (p == 11) return 0x198FD4;
  return 0;
}

uint32_t envelope_phases(int p) {
  // Values 11 and up, 8–10, and everything below 8 each select a phase table.
  if (p >= 11) return 0x198A00;
  return p >= 8 ? 0x198A66 : 0x198ACC;
}

void put_wave(effect_extras& x, const native_fx::rom_reader& rom, uint32_t base, int64_t wave) {
  // Sample n is read from wave + 2n and lands in the top 16 bits of the extras word.
  for (int n = 0; n < kWaveSamples; ++n)
    x.put(base + uint32_t(n), int32_t(uint32_t(rom.u16(wave + 2 * n)) << 16));
}

}  // namespace

namespace slice {

// Lays out four 1024-address slots from the block base: the envelope in slots 0 and 3 (read as w0
// and w3), the pan wave in slot 1 and the modulation wave in slot 2.
void set_waves(const effect_request& r, native_fx::slice_params& p, effect_extras& x) {
  const native_fx::rom_reader rom(r.rom);
  const uint32_t e = block_base(r);
  uint32_t envelope = envelope_wave(r.values[0]);
  // If request value 0 names no envelope, stored parameter 1 is tried; if neither does, slots 0
  // and 3 are not written here.
  if (envelope == 0) envelope = envelope_wave(stored_parameter(r, 1));
  if (envelope != 0) {
    put_wave(x, rom, e, envelope);
    put_wave(x, rom, e + 3072, envelope);
  }
  put_wave(x, rom, e + 1024, int64_t(kPanWaves) + int64_t(kWaveBytes) * r.values[6]);
  put_wave(x, rom, e + 2048, int64_t(kModWaves) + int64_t(kWaveBytes) * r.values[2]);
  // Each centre is sample 256 of its 513-sample copy; for k = 2 that is e + 2304.
  for (int k = 0; k < 4; ++k) p.wave_centre[k] = int32_t(e) + 256 + 1024 * k;
}

void set_pan_and_aeg(const effect_request& r, native_fx::slice_params& p) {
  const native_fx::rom_reader rom(r.rom);
  // For d in 0…0x7FFF, d XOR 0x7FFF equals 0x7FFF − d, so offset plus depth is 32767/32768. Value
  // 64 gives d = 16512, offset ≈ 0.504 and depth 16255/32768 ≈ 0.496.
  const int64_t d = 258 * int64_t(r.values[3]);
  p.mod_offset = over32768(d);
  p.mod_depth = over32768(d ^ 0x7FFF);
  p.wave_phase[0] = float(rom.s16(int64_t(kModPhases) + 2 * int64_t(r.values[8]))) / 32768.0f;
  const int64_t P5 = r.values[4];
  // a comes from curve entry 128 − P5 and b from entry P5. Each shift drops the low 4 bits before
  // the factor 16 restores the scale.
  const int32_t a = mix_word(r.rom, 128 - P5) >> 4, b = mix_word(r.rom, P5) >> 4;
  p.pan_matrix[0] = p.pan_matrix[3] = 16.0f * float(a) / 32768.0f;
  p.pan_matrix[1] = p.pan_matrix[2] = 16.0f * float(b) / 32768.0f;

  // One ROM lowpass serves the modulation smoother and both pan smoothers.
  const first_order_section s = rom_lowpass(rom.f32(kSmoothFrequency), rom.f32(kSmoothGain));
  p.smooth_b0 = s.b0, p.smooth_b1 = s.b1, p.smooth_a1 = s.a1;
  for (int k = 0; k < 2; ++k) p.pan_b0[k] = s.b0, p.pan_b1[k] = s.b1, p.pan_a1[k] = s.a1;
}

}  // namespace slice

bool settle(const effect_request& r, native_fx::slice_params& p, effect_extras& x) {
  start_extras(r, x);
  load_stored(r, p);
  // start_extras and load_stored run for every handler, so any other handler returns the record as
  // stored.
  if (r.handler != 61) return false;
  slice::set_waves(r, p, x);

  const native_fx::rom_reader rom(r.rom);
  const int P1 = r.values[0], P2 = r.values[1];
  // P2 of 50 or more selects phase index P2 − 50 and a positive env_sign; below 50 the index is P2
  // and the sign is −1. Example: P2 = 62 gives index 12.
  const int index = P2 >= 50 ? P2 - 50 : P2;
  p.wave_phase[1] = float(rom.s16(int64_t(envelope_phases(P1)) + 2 * int64_t(index))) / 32768.0f;
  p.env_sign = P2 >= 50 ? 32767.0f / 32768.0f : -1.0f;
  p.env_floor = float(mix_word(r.rom, int64_t(r.values[5]) + 1)) / 32768.0f;
  uint32_t rate_bits = kRateBits;
  std::memcpy(&p.rate, &rate_bits, sizeof p.rate);
  slice::set_pan_and_aeg(r, p);

  // v = 241·P8 + 2160, and 4665600 is 2160², so ratio is (v/2160)². P8 = 0 gives drive ≈ 1.055 and
  // makeup 32767/32768. P8 = 10 gives v = 4570, drive ≈ 2.231, ratio ≈ 4.476 and makeup 7320/32768
  // ≈ 0.223.
  const int64_t v = 241 * int64_t(r.values[7]) + 2160;
  const float drive = 16.0f * over32768(v);
  const float ratio = float(v * v) / 4665600.0f;
  const float makeup = over32768(int64_t(32767.0f / ratio));
  for (int c = 0; c < 2; ++c) p.drive_1[c] = p.drive_2[c] = drive, p.makeup[c] = makeup;

  set_first_order_shelves(r.rom, p, r.values[12], r.values[13], r.values[14], r.values[15], 2);
  // Mix value 9 sets dry and wet for both channels alike.
  const dry_wet levels = dry_wet_levels(r, r.values[9], layout::mix_curve);
  p.dry[0] = p.dry[1] = levels.dry;
  p.wet[0] = p.wet[1] = levels.wet;
  return true;
}

}  // namespace zar2000::fx_settings
