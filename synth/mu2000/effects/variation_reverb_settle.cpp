// Settlement of DSP kind 6: the stored record, then the combs from the comb
// record or the room dimensions, then the parts kind 6 shares with the
// system reverb (inlet filters, shelf, all-passes) and its own pre-delay,
// balance and dry/wet.
#include "synth/mu2000/effects/variation_reverb.h"

#include <algorithm>
#include <cmath>

#include "synth/mu2000/effects/effect_rom_layout.h"
#include "synth/mu2000/effects/reverb_parts.h"

namespace zar2000::native_fx {

void variation_reverb_params::load(const float* c, const int* w) {
  // The distance from a line's base word to a tap word, modulo 65536: w[tap] 5 and w[base] 65530
  // give 11.
  auto length = [w](int tap, int base) { return int32_t((uint32_t(w[tap]) - uint32_t(w[base])) & 0xFFFF); };
  in_left = 2 * c[0], in_right = 2 * c[1];
  input_a[0] = c[4], input_a[1] = c[3], input_a[2] = c[2];
  input_b[0] = 2 * c[7], input_b[1] = 2 * c[6], input_b[2] = 2 * c[5];
  predelay = length(0, 29);
  predelay_feedback = c[83];
  predelay_gain = 2 * c[8];
  shelf[0] = 4 * c[11], shelf[1] = 4 * c[10], shelf[2] = 4 * c[9];
  allpass_length[0] = length(1, 6), allpass_length[1] = length(2, 7);
  allpass_feed[0] = c[15], allpass_feed[1] = c[17];
  allpass_in[0] = c[16], allpass_in[1] = c[18];
  allpass_out[0] = 2 * c[13], allpass_out[1] = 2 * c[19];
  allpass_pass[0] = 2 * c[14], allpass_pass[1] = 2 * c[20];
  comb_length[0] = length(3, 10), comb_length[1] = length(4, 11);
  comb_length[2] = length(5, 13), comb_length[3] = length(8, 28);
  // Comb k's b0, b1 and a1 are three slots starting at damping_at[k]. Its input gain sits
  // elsewhere, in c[27], c[31], c[35] and c[82].
  const int damping_at[4] = {21, 24, 28, 32};
  for (int k = 0; k < 4; ++k) {
    comb_b0[k] = 2 * c[damping_at[k]];
    comb_b1[k] = 2 * c[damping_at[k] + 1];
    comb_a1[k] = 2 * c[damping_at[k] + 2];
  }
  comb_input[0] = c[27], comb_input[1] = c[31], comb_input[2] = c[35], comb_input[3] = c[82];
  // Tap 0 reads the pre-delay line (base w29), taps 1-4 the combs (bases
  // w10, w11, w13, w28).
  const int bases[5] = {29, 10, 11, 13, 28};
  const int left_taps[5] = {9, 12, 14, 15, 16}, right_taps[5] = {19, 20, 23, 24, 25};
  for (int j = 0; j < 5; ++j) {
    tap_length[0][j] = length(left_taps[j], bases[j]);
    tap_length[1][j] = length(right_taps[j], bases[j]);
    // Left gains come from c[49..53] and right gains from c[76..80], both unscaled.
    tap_gain[0][j] = c[49 + j];
    tap_gain[1][j] = c[76 + j];
  }
  out_allpass_length[0] = length(17, 21), out_allpass_length[1] = length(18, 22);
  out_allpass_length[2] = length(26, 30), out_allpass_length[3] = length(27, 31);
  const int first[4] = {56, 60, 84, 88};  // pass, out, in, feed follow in that order
  for (int k = 0; k < 4; ++k) {
    out_pass[k] = 2 * c[first[k]];
    out_out[k] = 2 * c[first[k] + 1];
    out_in[k] = c[first[k] + 2];
    out_feed[k] = c[first[k] + 3];
  }
  // Dry and wet per side, each with factor 4.
  dry[0] = 4 * c[92], dry[1] = 4 * c[94];
  wet[0] = 4 * c[93], wet[1] = 4 * c[95];
}

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

using native_fx::rom_reader;
using native_fx::to_single;
using native_fx::variation_reverb_params;

namespace {

constexpr int64_t kFrequencies = 0x18A5E8;
constexpr int64_t kUnitGain = 0x18A70C;  // G64
constexpr int64_t kBalance = 0x18AE1A;   // E[i], i = 0..128
constexpr int64_t kDelays = 0x18B09E;    // U[i], tenths of a millisecond
constexpr int64_t kRecordNumbers = 0x18BDE0;  // early-level, comb, all-pass record per variant
constexpr int64_t kRoomScales = 0x18BE6A;
constexpr int64_t kTimes = 0x18EF0C;     // R[i]
constexpr int64_t kTimeIndices = 0x18F028;  // also where R ends
// The last index of R is 70: its 4-byte entries end where kTimeIndices begins.
constexpr int kLastTime = int((kTimeIndices - kTimes) / 4) - 1;
constexpr int64_t kFeedbackPairs = 0x18F06E;  // D[j] then C[j]
constexpr int64_t kDampingIndices = 0x18F46E;
constexpr int64_t kCombTimeOffsets = 0x18F479;
constexpr int64_t kCombRecords = 0x18F498;
constexpr int64_t kEarlyLevels = 0x18F5B2;
constexpr int64_t kDensityOffsets = 0x18F6C6;
constexpr int64_t kRoomLengths = 0x18FA1A;
constexpr int64_t kRoomTimeOffsets = 0x18FBAA;

int P(const effect_request& r, int n) { return r.values[n - 1]; }
int32_t wrap16(int64_t v) { return int16_t(uint16_t(uint64_t(v))); }
// Truncation toward zero; what no integer holds gives 0.
int64_t truncated(double v) { return std::fabs(v) < 9e15 ? int64_t(std::trunc(v)) : 0; }
// Truncates to frames: 1000 gives 440. Any 16-bit input keeps the product within 32 bits.
int32_t frames10(uint32_t u) { return int32_t(u * 28901u >> 16); }
// Each variant has three 16-bit record numbers, 6 bytes apart.
int64_t record_number(const effect_request& r, int slot) {
  return rom_reader(r.rom).u16(kRecordNumbers + 6 * int64_t(r.variant) + 2 * slot);
}

// The comb loops' damping words from damping parameter 14.
struct damping {
  int32_t Bq, Aq;
};

damping damping_of(const effect_request& r, int parameter) {
  const rom_reader rom(r.rom);
  // e is found through a byte index table. b and a are the numerator e·G64/(e + 1) and the
  // coefficient (1 − e)/(1 + e), both made into words at 2^14.
  const float e = rom.f32(kFrequencies + 4 * int64_t(rom.u8(kDampingIndices + parameter)));
  const float g64 = rom.f32(kUnitGain);
  const float b = to_single(double(e * g64) / (double(e) + 1.0));
  const float a = to_single((1.0 - double(e)) / (1.0 + double(e)));
  const float x = b * 16384.0f;
  const float rounded = b >= 0.0f ? x + 0.5f : x - 0.5f;
  const int32_t w = wrap16(truncated(rounded));
  // Rounding is half away from zero, but where the rounded word lands more than a quarter below x
  // it goes one higher: x 10.3 gives 11, while x 10.2 stays 10.
  const int32_t Bq = 2.0f * (float(w) - x) < -0.5f ? wrap16(truncated(rounded + 1.0f)) : w;
  const float y = a * 16384.0f;
  const int32_t Aq = wrap16(truncated(a >= 0.0f ? y + 0.5f : y - 0.5f));
  return {Bq, Aq};
}

// Comb k's input gain and damping numerator from time index i.
void feedback_pair(const effect_request& r, variation_reverb_params& p, int k, int64_t i, const damping& d) {
  const rom_reader rom(r.rom);
  // Time indices below 56 share entry 0, and the rest are capped at 255: i 60 reads entry 4.
  const int64_t j = i < 56 ? 0 : std::min<int64_t>(i - 56, 255);
  p.comb_input[k] = float(rom.s16(kFeedbackPairs + 4 * j + 2)) / 32768.0f;
  // The numerator is D times Bq divided by 32768, truncated to a word read at 2^-14. b0 and b1
  // take the same value.
  const float scaled = float(double(rom.u16(kFeedbackPairs + 4 * j)) * double(d.Bq)) * (1.0f / 32768.0f);
  p.comb_b0[k] = p.comb_b1[k] = float(wrap16(truncated(scaled))) / 16384.0f;
}

// Comb k's taps: h on its own side (left for even k), h less the density
// offset, at least 1, on the other.
void set_taps(variation_reverb_params& p, int k, int32_t h, int32_t s) {
  // Tap k + 1 belongs to comb k, and even k is left-owned. h 500 with s 20 puts 480 on the other
  // side; h 10 puts 1.
  const int own = k % 2;
  p.tap_length[own][k + 1] = h;
  p.tap_length[1 - own][k + 1] = h - s >= 1 ? (h - s) & 0xFFFF : 1;
}

// The parts the variation reverb shares with the system reverb, written
// under the system reverb's field names and then copied into kind 6's.
struct shared_view {
  float hpf_b0, hpf_b1, hpf_a1, lpf_b0, lpf_b1, lpf_a1;
  float diffuse_b0, diffuse_b1, diffuse_a1;
  int32_t dif_delay[2];
  float dif_line_from_delay[2], dif_line_from_input[2], dif_out_from_delay[2], dif_out_from_input[2];
  int32_t out_delay[2][2];
  float out_line_from_delay[2][2], out_line_from_input[2][2], out_out_from_delay[2][2], out_out_from_input[2][2];
};

}  // namespace

namespace variation_reverb {

// Comb and tap lengths come from the comb record (4 bytes per comb, 24 per record) and the density
// offset. Time only moves each comb's feedback, through its time index added to the comb's time
// offset.
void table_combs(const effect_request& r, variation_reverb_params& p, int time, int density, int damping_value) {
  const rom_reader rom(r.rom);
  const damping d = damping_of(r, damping_value);
  const int64_t record = record_number(r, 1);
  const int32_t s = rom.u8(kDensityOffsets + density);
  const int ti = rom.u8(kTimeIndices + time);
  for (int k = 0; k < 4; ++k) {
    const int64_t at = kCombRecords + 24 * record + 4 * k;
    p.comb_length[k] = frames10(rom.u16(at + 2));
    set_taps(p, k, frames10(rom.u16(at)), s);
    const int g = rom.u8(kCombTimeOffsets + 6 * record + k);
    // A time offset of 0 silences the comb's input and numerator, leaving only a1.
    if (g != 0) {
      feedback_pair(r, p, k, g + ti, d);
    } else {
      p.comb_input[k] = p.comb_b0[k] = p.comb_b1[k] = 0.0f;
    }
    p.comb_a1[k] = float(d.Aq) / 16384.0f;
  }
}

void room_combs(const effect_request& r, variation_reverb_params& p, int time, int density, int damping_value) {
  const rom_reader rom(r.rom);
  const damping d = damping_of(r, damping_value);
  const int32_t s = rom.u8(kDensityOffsets + density);
  // The fourth comb builds on parameter 8 for variant 10, 6 for variant 12 and 7 otherwise, plus
  // parameter 9. Variant 10 with P8 30 and P9 5 reads room entry 35.
  const int z3 = r.variant == 10 ? 2 : r.variant == 12 ? 0 : 1;
  const int slot_value[3] = {P(r, 6), P(r, 7), P(r, 8)};
  const int64_t values[4] = {slot_value[0], slot_value[1], slot_value[2], int64_t(slot_value[z3]) + P(r, 9)};
  const int slots[4] = {0, 1, 2, z3};
  const float t = rom.f32(kTimes + 4 * int64_t(time));
  auto R = [&](int i) { return rom.f32(kTimes + 4 * int64_t(i)); };
  for (int k = 0; k < 4; ++k) {
    const int64_t v = values[k];
    const uint32_t L = rom.u16(kRoomLengths + 2 * v);
    p.comb_length[k] = frames10(L);
    // The taps sit at half the comb length.
    set_taps(p, k, frames10(L >> 1), s);
    const uint16_t scale = rom.u16(kRoomScales + 12 * int64_t(r.variant) + 2 * slots[k]);
    // The target time is the variant's slot scale times R(time), divided by 10.
    const float f = float(double(scale) * double(t)) / 10.0f;
    // The first entry at or above f, never past the table's last.
    int n = 0;
    while (n + 1 < kLastTime && !(f <= R(n + 1))) ++n;
    // The search stops before kLastTime, so n + 1 never passes the last index. This line then
    // takes the nearer of R(n) and R(n + 1): with 1.0 and 2.0, f 1.6 lies past the midpoint and
    // picks n + 1.
    const int idx = (R(n + 1) + R(n)) - 2.0f * f < 0.0f ? n + 1 : n;
    feedback_pair(r, p, k, int64_t(rom.u8(kTimeIndices + idx)) + rom.u8(kRoomTimeOffsets + v), d);
    p.comb_a1[k] = float(d.Aq) / 16384.0f;
  }
}

void set_shared_parts(const effect_request& r, variation_reverb_params& p) {
  const rom_reader rom(r.rom);
  // The view is value-initialised, so any field the reverb_parts calls leave unset reads as 0.
  shared_view view{};
  reverb_parts::set_reverb_input_filters(r.rom, view, P(r, 4), P(r, 5));
  p.input_a[0] = view.hpf_b0, p.input_a[1] = view.hpf_b1, p.input_a[2] = view.hpf_a1;
  p.input_b[0] = view.lpf_b0, p.input_b[1] = view.lpf_b1, p.input_b[2] = view.lpf_a1;

  // Any non-zero feedback makes the flow's pre-delay line read before its write.
  p.predelay_feedback = feedback_gain(P(r, 15));
  // d3 100, d11 50 and a density offset of 7 give a left early tap of 100, a pre-delay of 150 and
  // a right early tap of 107.
  const int32_t d3 = samples(rom.u16(kDelays + 2 * int64_t(P(r, 3))));
  const int32_t d11 = samples(rom.u16(kDelays + 2 * int64_t(P(r, 11))));
  p.tap_length[0][0] = d3 & 0xFFFF;
  p.predelay = (d3 + d11) & 0xFFFF;
  p.tap_length[1][0] = (d3 + rom.u8(kDensityOffsets + P(r, 2))) & 0xFFFF;

  // When no shelf is set, the stored record's shelf stays.
  if (reverb_parts::set_diffuse_shelf(r.rom, view, r.variant)) {
    p.shelf[0] = view.diffuse_b0, p.shelf[1] = view.diffuse_b1, p.shelf[2] = view.diffuse_a1;
  }

  // The all-passes take the record of slot 2 and parameters 12 and 2. The line and out weights map
  // onto feed, in, out and pass.
  reverb_parts::set_reverb_allpasses(r.rom, view, int(record_number(r, 2)), P(r, 12), P(r, 2));
  for (int k = 0; k < 2; ++k) {
    p.allpass_length[k] = view.dif_delay[k];
    p.allpass_feed[k] = view.dif_line_from_delay[k];
    p.allpass_in[k] = view.dif_line_from_input[k];
    p.allpass_out[k] = view.dif_out_from_delay[k];
    p.allpass_pass[k] = view.dif_out_from_input[k];
  }
  for (int side = 0; side < 2; ++side) {
    for (int stage = 0; stage < 2; ++stage) {
      const int k = 2 * side + stage;
      p.out_allpass_length[k] = view.out_delay[side][stage];
      p.out_feed[k] = view.out_line_from_delay[side][stage];
      p.out_in[k] = view.out_line_from_input[side][stage];
      p.out_out[k] = view.out_out_from_delay[side][stage];
      p.out_pass[k] = view.out_out_from_input[side][stage];
    }
  }

  // Balance b gives the early taps E[128 − b] times the early-level word of record slot 0, and
  // gives the comb taps E[b], alike on both sides. A b of 0 reads E[128] and E[0].
  const int64_t balance = P(r, 13);
  const float early_level = float(rom.s16(kEarlyLevels + 36 * record_number(r, 0)));
  const float early_side = float(rom.s16(kBalance + 2 * (128 - balance))) / 32768.0f;
  const float early = float(wrap16(truncated(double(float(double(early_side) * double(early_level)))))) / 32768.0f;
  const float reverb_side = float(rom.s16(kBalance + 2 * balance)) / 32768.0f;
  for (int c = 0; c < 2; ++c) {
    p.tap_gain[c][0] = early;
    for (int j = 1; j < 5; ++j) p.tap_gain[c][j] = reverb_side;
  }

  // Dry and wet follow parameter 10 and are the same on both sides.
  const dry_wet levels = dry_wet_levels(r, P(r, 10), uint32_t(kBalance));
  p.dry[0] = p.dry[1] = levels.dry;
  p.wet[0] = p.wet[1] = levels.wet;
}

}  // namespace variation_reverb

// The stored record loads for every handler, and only 41 (room) and 40 (table) go on. The combs
// are set first, then the shared parts.
bool settle(const effect_request& request, variation_reverb_params& params, effect_extras& extras) {
  start_extras(request, extras);
  load_stored(request, params);
  const int time = P(request, 1), density = P(request, 2), damping_value = P(request, 14);
  if (request.handler == 41) {
    variation_reverb::room_combs(request, params, time, density, damping_value);
  } else if (request.handler == 40) {
    variation_reverb::table_combs(request, params, time, density, damping_value);
  } else {
    return false;
  }
  variation_reverb::set_shared_parts(request, params);
  return true;
}

}  // namespace zar2000::fx_settings
