// Settlement of DSP kind 26: the record load, the four wave copies and
// their centres, the LFO rate, the phase layout and gain curve of
// parameter 4, the sweep and modulation depths, the level, the tone
// section and the input mode.
#include <algorithm>

#include "synth/mu2000/effects/auto_pan2.h"
#include "synth/mu2000/effects/effect_rom_layout.h"

namespace zar2000::native_fx {

// Fills each left/right pair from two coefficient words times a scale. It then derives the delays
// and the ring choice from the 16-bit distances between words.
void auto_pan2_params::load(const float* c, const int* w) {
  auto pair = [&](float (&field)[2], float scale, int left, int right) {
    field[0] = scale * c[left], field[1] = scale * c[right];
  };
  pair(input_gain, 2, 1, 19);
  pair(low_b0, 2, 6, 24), pair(low_b1, 2, 2, 20), pair(low_a1, 2, 4, 22);
  pair(peak_b0, 4, 11, 29), pair(peak_b1, 4, 7, 25), pair(peak_b2, 4, 8, 26), pair(peak_a1, 4, 9, 27);
  pair(peak_a2, 4, 10, 28);
  pair(high_b0, 16, 16, 34), pair(high_b1, 16, 12, 30), pair(high_a1, 16, 14, 32);
  pair(sweep_depth, 32768, 0, 18);
  pair(gain_scale, 2, 73, 75), pair(gain_offset, 1, 74, 76);
  pair(am_depth, 1, 84, 85);
  pair(ring1_weight, 1, 66, 65);
  pair(output_level, 4, 91, 93);
  // The distance is taken modulo 2^16, so w[a] = 5 and w[b] = 0xFFFE give 7.
  auto distance = [&](int a, int b) { return int32_t((w[a] - w[b]) & 0xFFFF); };
  delay[0] = distance(1, 23);
  // The right delay is the shorter of the distances to words 29 and 23. Ring 2 is used when the
  // distance to word 29 is the shorter one.
  delay[1] = std::min(distance(7, 29), distance(7, 23));
  right_from_ring2 = distance(7, 23) > distance(7, 29) ? 1 : 0;
  rate_coarse = c[59], rate_fine = c[58] / 32768.0f;
  wave_phase[0] = c[35], wave_phase[1] = c[41], wave_phase[2] = c[47], wave_phase[3] = c[53];
  wave_span = 32768 * c[39];
  wave_centre[0] = w[14], wave_centre[1] = w[16], wave_centre[2] = w[18], wave_centre[3] = w[20];
  wave_b_weight = c[69], wave_a_weight = c[70];
  gain_drive = 16 * c[78];
  ring2_weight = c[83];
}

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

namespace {

constexpr uint32_t kRateWords = 0x18C0D0;
constexpr uint32_t kWaveA = 0x18C2D0;
constexpr uint32_t kWaveB = 0x18CAD2;
constexpr int kWaveSamples = 1025;
constexpr uint32_t kDriveWords = 0x18C096;
constexpr uint32_t kCopyStarts[4] = {0, 1028, 2056, 3084};

constexpr float kAlmostOne = 32767.0f / 32768.0f;
constexpr float kHalf = 16383.0f / 32768.0f;
constexpr float kTwoThirds = 21844.0f / 32768.0f;

void put(float (&field)[2], float v) { field[0] = field[1] = v; }

}  // namespace

bool settle(const effect_request& r, native_fx::auto_pan2_params& p, effect_extras& x) {
  start_extras(r, x);
  load_stored(r, p);
  if (r.handler != 57) return false;
  const native_fx::rom_reader rom(r.rom);
  const uint16_t* v = r.values;

  // The block's own base, which start_extras has just made the window's.
  const uint32_t e = x.memory_base;
  // Copies 0 and 1 hold wave B and copies 2 and 3 hold wave A, each 1025 samples placed 1028 words
  // apart. The centre is sample 512, the middle of 0..1024.
  for (int k = 0; k < 4; ++k) {
    const uint32_t wave = k < 2 ? kWaveB : kWaveA;
    for (int n = 0; n < kWaveSamples; ++n)
      x.put(e + kCopyStarts[k] + uint32_t(n), int32_t(uint32_t(rom.u16(wave + 2 * n)) << 16));
    p.wave_centre[k] = int32_t(e + kCopyStarts[k] + 512);
  }

  // The rate word for P1 is split in two. Bits 15 and up form a signed coarse step, and the low 15
  // bits form a fine part over 2^30: R = 0x18000 gives coarse 3/32768 and fine 0.
  const uint32_t R = rom.u32(int64_t(kRateWords) + 4 * int64_t(v[0]));
  p.rate_coarse = float(int16_t(uint16_t(R >> 15))) / 32768.0f;
  p.rate_fine = float(R & 0x7FFF) / 1073741824.0f;

  const int P4 = v[3], P5 = v[4];
  const float a_of[5] = {kAlmostOne, kTwoThirds, kAlmostOne, kHalf, kAlmostOne};
  const float b_of[5] = {0.0f, kAlmostOne, kTwoThirds, kAlmostOne, kHalf};
  // P4 values from 1 to 4 choose their own phase pair; every other value uses entry 0. P4 = 1, for
  // example, gives a = 21844/32768 and b = 32767/32768.
  const int layout = P4 >= 1 && P4 <= 4 ? P4 : 0;
  const float a = a_of[layout], b = b_of[layout];
  p.wave_phase[0] = a, p.wave_phase[1] = b, p.wave_phase[2] = a, p.wave_phase[3] = b;
  if (P4 <= 4) {
    // The drive is (16·P5 + 2048)/2048: P5 = 0 gives 1.0 and P5 = 64 gives 1.5.
    p.gain_drive = float(int16_t(uint16_t(P5 * 16 + 2048))) / 32768.0f * 16.0f;
    p.wave_b_weight = 0.0f, p.wave_a_weight = kHalf;
    put(p.gain_scale, 2.0f * kAlmostOne);
    put(p.gain_offset, 0.0f);
  } else {
    // For P4 above 4 the drive comes from a ROM word indexed by P5. When extra is nonzero and
    // low_param4 is false, the stored wave weights stay as they are.
    const uint32_t W = rom.u16(int64_t(kDriveWords) + 2 * int64_t(P5));
    p.gain_drive = float(int16_t(uint16_t(W * 32 + 2730))) / 2048.0f;
    put(p.gain_scale, 0.9375f);
    put(p.gain_offset, -0.4375f);
    if (r.extra == 0) {
      p.wave_b_weight = kAlmostOne, p.wave_a_weight = 0.0f;
    } else if (r.low_param4) {
      p.wave_b_weight = 0.0f, p.wave_a_weight = kHalf;
    }
  }
  // The sweep applies only to layouts 3 and 4. Six bits of v[2] times 33027 >> 13 give 0..253; the
  // bit value 63 gives 253.
  put(p.sweep_depth, P4 == 3 || P4 == 4 ? float((((v[2] >> 2) & 63) * 33027) >> 13) : 0.0f);
  // The depth word can hold 1.0 here: -127 gives the full +1.
  const int s = int8_t(uint8_t(v[1] & 0xFF));
  // The signed low byte s maps to −s/127 in 1/32768 steps (division truncated toward zero): s = 64
  // gives −16513/32768.
  put(p.am_depth, float(-(s * 32768) / 127) / 32768.0f);
  // Both delays are forced to one frame, replacing the distances load derived.
  p.delay[0] = p.delay[1] = 1;
  // The level is 4·((L·16383) >> 6)/32768 for type level byte L. L = 64 gives about 2.0.
  put(p.output_level, 4.0f * float(int16_t(uint16_t((type_level_byte(r) * 16383) >> 6))) / 32768.0f);

  // The arguments are type, shift, frequency, gain and Q. The shifts (2 for the peak, 1 for the
  // low, 4 for the high) match the 4, 2 and 16 scales load uses for those sections.
  const section_coefs peak = filt2_coefs(r.rom, 10, 2, v[10], v[11] & 0xFF, v[12] & 0xFF);
  put(p.peak_b0, peak.b0), put(p.peak_b1, peak.b1), put(p.peak_b2, peak.b2), put(p.peak_a1, peak.a1);
  put(p.peak_a2, peak.a2);
  const section_coefs low = filt2_coefs(r.rom, 2, 1, v[5], v[6] & 0xFF, 0);
  put(p.low_b0, low.b0), put(p.low_b1, low.b1), put(p.low_a1, low.a1);
  const section_coefs high = filt2_coefs(r.rom, 3, 4, v[7], v[8] & 0xFF, 0);
  put(p.high_b0, high.b0), put(p.high_b1, high.b1), put(p.high_a1, high.a1);

  // A nonzero v[14] sends left alone to ring 1 and right alone to ring 2. Otherwise both channels
  // read the half-and-half mix in ring 1.
  if (v[14] != 0) {
    p.right_from_ring2 = 1;
    p.ring1_weight[0] = kAlmostOne, p.ring1_weight[1] = 0.0f;
    p.ring2_weight = kAlmostOne;
  } else {
    p.right_from_ring2 = 0;
    put(p.ring1_weight, 0.5f);
    p.ring2_weight = 0.0f;
  }
  return true;
}

}  // namespace zar2000::fx_settings
