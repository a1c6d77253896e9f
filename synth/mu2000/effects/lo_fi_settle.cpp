// Settlement of DSP kind 11: the record load, the hold and word length,
// the low-pass, the filter set, the emphasis pair, the attenuation and its
// make-up, and the output mix.
#include "synth/mu2000/effects/lo_fi.h"

#include <algorithm>

#include "synth/mu2000/effects/drive_kernels.h"
#include "synth/mu2000/effects/effect_rom_layout.h"

namespace zar2000::native_fx {

// Takes coefficients from the record, each scaled by 2, 4 or 16 for its field; the words are not
// read.
void lo_fi_params::load(const float* c, const int*) {
  in_left = c[6], in_right = c[7], in_right_only = c[16];
  auto pair = [&](float (&field)[2], float scale, int left, int right) {
    field[0] = scale * c[left], field[1] = scale * c[right];
  };
  pair(pre_b0, 4, 10, 19), pair(pre_b1, 4, 9, 18), pair(pre_a1, 4, 8, 17);
  pair(lp_b0, 2, 13, 22), pair(lp_b1, 2, 12, 21), pair(lp_b2, 2, 11, 20), pair(lp_a1, 2, 14, 23);
  pair(lp_a2, 2, 15, 24);
  hold_step = c[0], hold_period = c[2];
  slew_step = c[1], slew_low = c[43], slew_feedback = c[29];
  gain_1 = 16 * c[57], gain_2 = 16 * c[63], gain_3 = 16 * c[66];
  pair(tone_b0, 2, 69, 84), pair(tone_b1, 2, 68, 83), pair(tone_a1, 2, 67, 82);
  pair(tone2_b0, 4, 72, 87), pair(tone2_b1, 4, 71, 86), pair(tone2_b2, 4, 70, 85), pair(tone2_a1, 4, 73, 88);
  pair(tone2_a2, 4, 74, 89);
  pair(tone3_b0, 4, 77, 92), pair(tone3_b1, 4, 76, 91), pair(tone3_a1, 4, 75, 90);
  pair(de_b0, 4, 80, 95), pair(de_b1, 4, 79, 94), pair(de_a1, 4, 78, 93);
  late_gain = 4 * c[4];
  dry[0] = 4 * c[31], wet_left = 4 * c[32], dry[1] = 4 * c[34], wet_right = 4 * c[35], wet_cross = 4 * c[36];
}

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

namespace {

constexpr uint32_t kGains = 0x190534;
constexpr uint32_t kFilterSets = 0x1905A2;
constexpr int kFilterSetBytes = 10;

void put(float (&field)[2], float v) { field[0] = field[1] = v; }

void put(float (&b0)[2], float (&b1)[2], float (&a1)[2], const drive_parts::first_order_section& s) {
  put(b0, s.b0), put(b1, s.b1), put(a1, s.a1);
}

}  // namespace

namespace lo_fi {

// Below 48 the step is p + 15. Above that it grows in runs of 16 parameters whose increment
// doubles: p = 63 gives 94, p = 64 gives 98, p = 126 gives 1022 and p = 127 gives 32767.
int slew_word(int p) {
  if (p <= 47) return p + 15;
  if (p >= 127) return 32767;
  int n = p - 47, w = 62, u = 2;
  while (n > 16) {
    n -= 16;
    w += 16 * u;
    u *= 2;
  }
  return w + n * u;
}

void set_filters(const effect_request& r, native_fx::lo_fi_params& p, int cutoff, int resonance, int filter_type,
                 bool emphasis) {
  // The low byte of `resonance` serves as q10 for the type-4 low-pass.
  const section_coefs lp = filt2_coefs(r.rom, 4, 1, cutoff, 64, resonance & 0xFF);
  put(p.lp_b0, lp.b0), put(p.lp_b1, lp.b1), put(p.lp_b2, lp.b2), put(p.lp_a1, lp.a1), put(p.lp_a2, lp.a2);

  const native_fx::rom_reader rom(r.rom);
  // Each filter set is 10 bytes. Bytes 0–2 and 7–9 are the arguments of the two first-order
  // sections. Bytes 3–6 are the type, frequency, gain and q10 of the second-order section, built
  // at shift 2.
  const int64_t at = int64_t(kFilterSets) + int64_t(kFilterSetBytes) * filter_type;
  auto b = [&](int k) { return int(rom.u8(at + k)); };
  put(p.tone_b0, p.tone_b1, p.tone_a1, drive_parts::first_order_design(r.rom, b(0), b(1), b(2), 1));
  const section_coefs t2 = filt2_coefs(r.rom, b(3), 2, b(4), b(5), b(6));
  put(p.tone2_b0, t2.b0), put(p.tone2_b1, t2.b1), put(p.tone2_b2, t2.b2), put(p.tone2_a1, t2.a1);
  put(p.tone2_a2, t2.a2);
  put(p.tone3_b0, p.tone3_b1, p.tone3_a1, drive_parts::first_order_design(r.rom, b(7), b(8), b(9), 2));

  // Without emphasis both sections are a plain gain of the unity index.
  const int pre_type = emphasis ? 3 : 11, frequency = emphasis ? 44 : 0;
  // With emphasis, the pre section uses gain 76 and the de section uses gain 52, which lie 12
  // above and 12 below 64.
  put(p.pre_b0, p.pre_b1, p.pre_a1,
      drive_parts::first_order_design(r.rom, pre_type, frequency, emphasis ? 76 : 64, 2));
  put(p.de_b0, p.de_b1, p.de_a1, drive_parts::first_order_design(r.rom, pre_type, frequency, emphasis ? 52 : 64, 2));
}

}  // namespace lo_fi

bool settle(const effect_request& r, native_fx::lo_fi_params& p, effect_extras& x) {
  start_extras(r, x);
  load_stored(r, p);
  if (r.handler != 17) return false;
  const uint16_t* v = r.values;
  // Parameter 1 is read as a signed 16-bit fraction.
  p.hold_period = float(int16_t(v[0])) / 32768.0f;
  p.slew_step = float(lo_fi::slew_word(v[1])) / 32768.0f;
  lo_fi::set_filters(r, p, v[3], v[5], v[4], v[7] == 1);

  const int shift = v[6];
  // Attenuation by shift: 0 gives 32767, 3 gives 4095, and 16 or more gives 0.
  const int32_t C = shift >= 16 ? 0 : 0x7FFF >> shift;
  const bool two_channels = v[14] == 1;
  // In two-channel mode lane 0 is the left input at C. Otherwise lane 0 takes half of C from each
  // input.
  p.in_left = float(two_channels ? C : C >> 1) / 32768.0f;
  p.in_right = two_channels ? 0.0f : float(C >> 1) / 32768.0f;
  p.in_right_only = float(C) / 32768.0f;

  // Table entries are 2 bytes apart and indexed by parameter 3. Shifts 5 and 6 move 6 or 12
  // entries further along.
  const int gain_offset = 2 * int(v[2]) + (shift == 5 ? 12 : shift == 6 ? 24 : 0);
  p.gain_1 = 16.0f * float(native_fx::rom_reader(r.rom).s16(int64_t(kGains) + gain_offset)) / 32768.0f;
  // Makes up the attenuation for shifts below 4. For example, shift 2 gives 16 × 8192 / 32768 = 4,
  // against C = 8191.
  p.gain_3 = 16.0f * float(shift < 4 ? 2048 << shift : 32767) / 32768.0f;

  // Parameter 10 past the level table's end would read outside it; the
  // panel never sends one.
  const dry_wet levels = dry_wet_levels(r, std::min<int>(v[9], 128), xg::effect_rom_layout::mix_curve);
  p.dry[0] = p.dry[1] = levels.dry;
  p.wet_left = levels.wet;
  // In two-channel mode the right output has its own wet path. Otherwise it hears lane 0's wet
  // signal through the cross term.
  p.wet_right = two_channels ? levels.wet : 0.0f;
  p.wet_cross = two_channels ? 0.0f : levels.wet;
  return true;
}

}  // namespace zar2000::fx_settings
