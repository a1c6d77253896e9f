// Settlement of DSP kind 3: reflection patterns scaled by room size and
// liveness, allpass sets by density and diffusion, and the filters.
#include <algorithm>
#include <cmath>

#include "synth/mu2000/effects/early_reflection.h"
#include "synth/mu2000/effects/effect_rom_layout.h"

namespace zar2000::native_fx {

// Fills the reflection parameters from two sources. load maps a stored record onto them, scaling
// coefficients by 1, 2 or 4 and forming delays from differences of record words. settle loads that
// record as stored and then handles two cases. Handler 15 (reflection) sets taps, allpasses,
// crossing, feedback, filters, damping and mix from request values and ROM tables. Handler 16
// (karaoke) uses a single tap per side that is shared with the feedback. Any other handler returns
// false.
void early_reflection_params::load(const float* c, const int* w) {
  // A delay is the difference of two record words modulo 65536; for example 10 and 65530 give 16.
  auto d = [&](int a, int b) { return int32_t((w[a] - w[b]) & 0xFFFF); };
  in_gain[0] = c[0] * 2, in_gain[1] = c[1] * 2;
  hp_b0 = c[4] * 2, hp_b1 = c[3] * 2, hp_a1 = c[5] * 2;
  hp_gain = c[9] * 2;
  lp_b0 = c[14] * 4, lp_b1 = c[13] * 4, lp_a1 = c[15] * 4;
  ap_delay[0] = d(9, 13), ap_delay[1] = d(10, 23);
  ap_a[0] = c[34], ap_a[1] = c[38];
  ap_b[0] = c[33], ap_b[1] = c[37];
  ap_c[0] = c[32] * 2, ap_c[1] = c[36] * 2;
  ap_d[0] = c[31] * 2, ap_d[1] = c[35] * 2;
  fb_delay = d(12, 29);
  fb_b0 = c[41], fb_b1 = c[40], fb_a1 = c[42];
  line_in = c[84];
  line_fb = c[85];
  for (int k = 0; k < 9; ++k) {
    left_delay[k] = d(k, 29);
    right_delay[k] = d(14 + k, 29);
    left_gain[k] = c[21 + k];
    right_gain[k] = c[63 + k];
  }
  cross_delay[0] = d(24, 26), cross_delay[1] = d(25, 11);
  cross_gain[0] = c[77], cross_gain[1] = c[80];
  early_gain[0] = c[76], early_gain[1] = c[79];
  out_ap_delay[0] = d(27, 30), out_ap_delay[1] = d(28, 31);
  out_ap_a[0] = c[86], out_ap_a[1] = c[90];
  out_ap_b[0] = c[87], out_ap_b[1] = c[91];
  out_ap_c[0] = c[88] * 2, out_ap_c[1] = c[92] * 2;
  out_ap_d[0] = c[89] * 2, out_ap_d[1] = c[93] * 2;
  dry[0] = c[72] * 4, dry[1] = c[74] * 4;
  wet[0] = c[73] * 4, wet[1] = c[75] * 4;
}

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

namespace layout = xg::effect_rom_layout;
using native_fx::early_reflection_params;

namespace {

constexpr uint32_t kInitialDelays = 0x18B09E;
constexpr uint32_t kKaraokeDelays = 0x18B19E;
constexpr uint32_t kReflectionAllpassIndex = 0x18BE94;
constexpr uint32_t kReflectionLevels = 0x18F06E;
constexpr uint32_t kDampFrequencyIndex = 0x18F46E;
constexpr uint32_t kDiffusionDelays = 0x18F6C6;
constexpr uint32_t kReflectionPatterns = 0x18FC72;
constexpr uint32_t kRoomSizeScales = 0x18FF42;
constexpr uint32_t kLivenessOffsets = 0x18FFC2;
constexpr uint32_t kAllpassMasks = 0x18FFCE;
constexpr uint32_t kAllpassSets = 0x18FFD6;
constexpr uint32_t kUnityGain = 0x18A70C;

// Parameter numbers are 1-based.
int P(const effect_request& r, int n) { return r.values[n - 1]; }

int level(const uint8_t* rom, int e) {
  // Entries are clamped to 0 to 255 and are 4 bytes apart.
  const int entry = e < 0 ? 0 : std::min(e, 255);
  return native_fx::rom_reader(rom).s16(int64_t(kReflectionLevels) + 4 * entry);
}

void set_sections(const effect_request& r, early_reflection_params& p, int hp_frequency, int lp_frequency) {
  const section_coefs hp = filt2_coefs(r.rom, 1, 1, hp_frequency, 64, 0);
  // Only b0, b1 and a1 are taken, making each a first-order section.
  p.hp_b0 = hp.b0, p.hp_b1 = hp.b1, p.hp_a1 = hp.a1;
  const section_coefs lp = filt2_coefs(r.rom, 0, 2, lp_frequency, 64, 0);
  p.lp_b0 = lp.b0, p.lp_b1 = lp.b1, p.lp_a1 = lp.a1;
}

void set_mix(const effect_request& r, early_reflection_params& p) {
  // Parameter 10 sets dry and wet for both sides through mix curve b.
  const dry_wet levels = dry_wet_levels(r, P(r, 10), layout::mix_curve_b);
  p.dry[0] = p.dry[1] = levels.dry;
  p.wet[0] = p.wet[1] = levels.wet;
}

// Adds a half away from zero; the truncation that follows then gives the nearest integer, for
// example 2.6 → 3.1 → 3.
float rounded_half(double v) { return native_fx::to_single(v + (v >= 0 ? 0.5 : -0.5)); }

// The damping low-pass of the feedback tap; its two input taps sum to the
// nearest integer to twice the exact scaled gain.
void set_damping(const effect_request& r, early_reflection_params& p, int high_damp) {
  const native_fx::rom_reader rom(r.rom);
  // A byte from the damping index table at high_damp picks the filter frequency K.
  const float K = rom.f32(int64_t(layout::filter_frequencies) + 4 * int64_t(rom.u8(kDampFrequencyIndex + high_damp)));
  const float G = rom.f32(kUnityGain);
  // Pole of the damping section: (1 − K) / (1 + K).
  const float a1 = native_fx::to_single((1.0 - double(K)) / (1.0 + double(K)));
  p.fb_a1 = float(xg::effect_tables::detail::word_of(rounded_half(double(a1) * 32768.0))) / 32768.0f;
  const float B = native_fx::to_single(double(K * G) / (double(K) + 1.0)) * 32768.0f;
  const float H = rounded_half(B);
  const float r0 = std::trunc(H);
  // E is the rounding error of r0 against B, within ±0.5.
  const float E = r0 - B;
  using xg::effect_tables::detail::word_of;
  int16_t b0 = word_of(r0), b1 = word_of(r0);
  // For example B = 100.4 gives H = 100.9, r0 = 100 and E = −0.4; 2E is −0.8, so b0 comes from H +
  // 1 = 101.9 while b1 stays with 100.
  if (2 * E < -0.5f)
    b0 = word_of(H + 1.0f);
  else if (2 * E > 0.5f)
    b1 = word_of(H - 1.0f);
  p.fb_b0 = word_gain(b0);
  p.fb_b1 = word_gain(b1);
}

}  // namespace

namespace early_reflection {

// A set is 16 bytes of four 4-byte entries, each a u16 length and then an s16 coefficient; entries
// 0 and 1 are the input allpasses and 2 and 3 the left and right output ones.
void set_allpasses(const effect_request& r, early_reflection_params& p, int set, int density, int mode) {
  const native_fx::rom_reader rom(r.rom);
  const int64_t record = int64_t(kAllpassSets) + 16 * int64_t(set);
  // Density picks a mask byte whose bit i enables allpass i.
  const int mask = rom.u8(int64_t(kAllpassMasks) + 1 + 2 * int64_t(density));
  int32_t* delays[4] = {&p.ap_delay[0], &p.ap_delay[1], &p.out_ap_delay[0], &p.out_ap_delay[1]};
  float* a[4] = {&p.ap_a[0], &p.ap_a[1], &p.out_ap_a[0], &p.out_ap_a[1]};
  float* b[4] = {&p.ap_b[0], &p.ap_b[1], &p.out_ap_b[0], &p.out_ap_b[1]};
  float* c[4] = {&p.ap_c[0], &p.ap_c[1], &p.out_ap_c[0], &p.out_ap_c[1]};
  float* d[4] = {&p.ap_d[0], &p.ap_d[1], &p.out_ap_d[0], &p.out_ap_d[1]};
  for (int i = 0; i < 4; ++i) {
    // Mode 0 gives the right output allpass the length of entry 2.
    const int length_entry = i == 3 && mode == 0 ? 2 : i;
    const int length = rom.u16(record + 4 * length_entry);
    *delays[i] = length >= 3 ? samples10(length) : 1;
    if (mask >> i & 1) {
      // For example k = 16384 gives h = 8192, so a = 0.5 and d = −0.5.
      const int k = rom.s16(record + 4 * i + 2);
      const int h = k / 2;
      *a[i] = float(k) / 32768.0f;
      *b[i] = word_gain(32767 - k);
      *c[i] = 2.0f * word_gain(h + 16384);
      *d[i] = float(-2 * h) / 32768.0f;
    } else {
      *a[i] = *b[i] = *c[i] = 0.0f;
      *d[i] = 32766.0f / 32768.0f;
    }
  }
}

void set_reflection_taps(const effect_request& r, early_reflection_params& p, int type, int size, int initial_delay,
                         int liveness) {
  const native_fx::rom_reader rom(r.rom);
  // Variants 3 and 4 start at pattern rows 6 and 8; the row plus type is clamped to 0 to 9, and
  // rows are 72 bytes.
  const int row = r.variant == 3 ? 6 : r.variant == 4 ? 8 : 0;
  const int64_t pattern = int64_t(kReflectionPatterns) + 72 * std::clamp(row + type, 0, 9);
  // Tap addresses are measured from record word 29, the same word load subtracts from.
  const int32_t base = record_word(r, 29);
  const int32_t origin = (base + samples(rom.u16(int64_t(kInitialDelays) + 2 * int64_t(initial_delay)))) & 0xFFFF;
  const uint32_t scale = rom.u8(int64_t(kRoomSizeScales) + size);
  const int off = int(rom.u8(int64_t(kLivenessOffsets) + liveness)) - 128;
  int32_t address = 65535;
  // 18 entries alternate left and right, each a u16 time and an s16 level.
  for (int i = 0; i < 18; ++i) {
    const int t = rom.u16(pattern + 4 * i);
    const int g = rom.s16(pattern + 4 * i + 2);
    const uint32_t scaled = uint32_t(samples10(t)) * scale;
    address = origin + int32_t((uint64_t(scaled) * 0x1999999Au) >> 32);
    float gain = 0.0f;
    // A tap past the 16-bit range is pinned to 65535 and silenced.
    if (address >= 65536) {
      address = 65535;
    } else {
      // Liveness shifts the level entry; a level word of 0 or less gives the negated level at off
      // − g.
      const int v = g >= 1 ? level(r.rom, g + off) : -level(r.rom, off - g);
      // The level is halved with truncation toward zero before scaling.
      gain = float(v / 2) / 32768.0f;
    }
    const int32_t distance = (address - base) & 0xFFFF;
    if (i % 2 == 0) {
      p.left_delay[i / 2] = distance;
      p.left_gain[i / 2] = gain;
    } else {
      p.right_delay[i / 2] = distance;
      p.right_gain[i / 2] = gain;
    }
  }
  // The feedback tap follows the last entry's address, capped at 32768.
  p.fb_delay = (std::min(address, int32_t(32768)) - base) & 0xFFFF;
  // Variant 3 silences three of the taps.
  if (r.variant == 3) p.left_gain[8] = p.right_gain[7] = p.right_gain[8] = 0.0f;
}

}  // namespace early_reflection

bool settle(const effect_request& r, early_reflection_params& p, effect_extras& x) {
  using namespace early_reflection;
  start_extras(r, x);
  load_stored(r, p);
  const native_fx::rom_reader rom(r.rom);
  switch (r.handler) {
    case 15: {
      // Reflection parameters: type, room size, initial delay and liveness; the allpass set comes
      // from variant and type.
      set_reflection_taps(r, p, P(r, 1), P(r, 2), P(r, 4), P(r, 11));
      const int set = rom.u16(int64_t(kReflectionAllpassIndex) + 12 * int64_t(r.variant) + 2 * int64_t(P(r, 1)));
      set_allpasses(r, p, set, P(r, 12), P(r, 3));
      // The crossing delay is at least 1, so crossing then depends only on its gain.
      p.cross_delay[0] = p.cross_delay[1] = rom.u8(int64_t(kDiffusionDelays) + P(r, 3)) + 1;
      p.line_fb = feedback_gain(P(r, 5));
      set_sections(r, p, P(r, 6), P(r, 7));
      set_damping(r, p, P(r, 13));
      set_mix(r, p);
      return true;
    }
    case 16: {
      // Karaoke uses one tap per side at the same delay as the feedback tap.
      const int32_t t = samples(rom.u16(int64_t(kKaraokeDelays) + 2 * int64_t(P(r, 1)))) & 0xFFFF;
      p.left_delay[0] = p.right_delay[0] = p.fb_delay = t;
      p.left_gain[0] = p.right_gain[0] = 0.5f;
      // Both feedback taps equal; a parameter of 64 gives word 0.
      p.fb_b0 = p.fb_b1 = word_gain(P(r, 2) * 250 - 16000);
      set_sections(r, p, P(r, 3), P(r, 4));
      // Set 3 with a nonzero mode, so the right output allpass keeps its own length.
      set_allpasses(r, p, 3, P(r, 11), 5);
      set_mix(r, p);
      return true;
    }
    default:
      // p keeps the record as stored.
      return false;
  }
}

}  // namespace zar2000::fx_settings
