// The system reverb's parameters, all from program-ROM tables selected by
// the reverb's record number and its 16 values.
#include "synth/mu2000/effects/reverb.h"

#include <algorithm>

#include "synth/mu2000/effects/effect_rom_layout.h"
#include "synth/mu2000/effects/reverb_parts.h"

namespace zar2000::fx_settings {

namespace {

using native_fx::reverb_params;
using native_fx::rom_reader;

constexpr int64_t kFrequencies = 0x18A5E8;
constexpr int64_t kUnitGain = 0x18A70C;  // A[64], the low-pass designs' K
constexpr int64_t kLineLayouts = 0x181F48;
constexpr int64_t kDiffuserFallback = 0x181718;  // 290 bytes per layout: a1, b1, b0
constexpr int64_t kRecordNumbers = 0x18BDE0;     // early, comb, all-pass record per variant
constexpr int64_t kOutputLevels = 0x18B29E;
constexpr int64_t kTimes = 0x18EF0C;        // T[P1]
constexpr int64_t kSearchTimes = 0x18EF10;  // T[i + 1], ascending
constexpr int64_t kTimeRows = 0x18F028;     // the search table ends here
// The search table spans 0x118 bytes, so this is 70 floats. Since kTimes sits 4 bytes before
// kSearchTimes, search entry i is T[i + 1] and entry -1 reads T[0].
constexpr int kSearchEntries = int((kTimeRows - kSearchTimes) / 4);
constexpr int64_t kCombGainRows = 0x18F06E;
constexpr int64_t kCombRecords = 0x18F498;
constexpr int64_t kCombGainOffsets = 0x18F479;
constexpr int64_t kDampingIndex = 0x18F46E;
constexpr int64_t kEarlyRecords = 0x18F5A8;
constexpr int64_t kStereoOffsets = 0x18F6C6;
constexpr int64_t kMilliseconds = 0x18B09E;
constexpr int64_t kDensityScales = 0x18AF1A;  // indexed downwards
constexpr int64_t kOutletTapGains = 0x18AE1A;
constexpr int64_t kRoomScales = 0x18BE6A;
constexpr int64_t kRoomLengths = 0x18FA1A;
constexpr int64_t kRoomGainOffsets = 0x18FBAA;

// Multiplies by 28901/65536 and truncates: t = 1000 gives 440. A 16-bit t keeps the product below
// 2^32.
int32_t samples_of_10us(uint32_t t) { return int32_t(t * 28901u >> 16); }
// Multiplies by 18063/4096 and truncates: m = 100 gives 440. A 16-bit m also stays below 2^32.
int32_t samples_of_ms_word(uint32_t m) { return int32_t(m * 18063u >> 12); }

// The loop filter shared by all six combs: its feedback and the rounded
// low-pass gain L the comb gains scale.
struct damping {
  float a1;
  int32_t L;
};

// Reads w through the byte p14 selects, forms a = (1 - w)/(1 + w) and g = wK/(1 + w) in double and
// narrows each to float. a is returned as its rounded Q14 word, doubled, over 32768.
damping damping_of(const rom_reader& rom, int p14) {
  namespace fd = xg::effect_tables::detail;
  const float w = rom.f32(kFrequencies + 4 * int64_t(rom.u8(kDampingIndex + p14)));
  const float K = rom.f32(kUnitGain);
  const float a = native_fx::to_single((1.0 - double(w)) / (1.0 + double(w)));
  const float g = native_fx::to_single(double(w * K) / (1.0 + double(w)));
  const fd::rounded rl = fd::round_scaled(double(g), 16384.0f);
  int32_t L = fd::word_of(rl.r);
  // Bumps L up one when it lies more than a quarter step below g × 16384: if that value is 100.4
  // and L came out 100, 2 × (100 - 100.4) = -0.8, so L becomes 101.
  if (2.0f * (float(L) - g * 16384.0f) < -0.5f) L += 1;
  return {2.0f * float(fd::word_of(fd::round_scaled(double(a), 16384.0f).r)) / 32768.0f, L};
}

// A comb's input weight and feedback from gain row offset i.
void comb_gains(const rom_reader& rom, int i, int32_t L, float& input, float& b) {
  // Offsets below 56 share row 0 and offsets from 311 up share row 255. Each row is 4 bytes: the
  // unsigned feedback scale G, then the signed input weight.
  const int64_t row = i < 56 ? 0 : std::min(i - 56, 255);
  input = float(rom.s16(kCombGainRows + 4 * row + 2)) / 32768.0f;
  const uint16_t G = rom.u16(kCombGainRows + 4 * row);
  const float scaled = float(double(G) * double(L)) * (1.0f / 32768.0f);
  // G × L / 32768 is truncated and wrapped to a signed 16-bit word before doubling: G = 16384 and
  // L = 8192 give 4096, so b = 0.25.
  b = 2.0f * float(int16_t(uint16_t(int32_t(scaled)))) / 32768.0f;
}

// The tap of comb k on its own side is `tap`; the other side's is `s`
// samples earlier, at least 1.
void set_taps(reverb_params& p, int k, int32_t tap, int32_t s) {
  // Even combs own the left side, odd ones the right. With tap = 100 and s = 30 the other side
  // reads 70; s = 120 clamps it to 1.
  const int own = k % 2;
  p.tap_delay[own][k] = tap;
  p.tap_delay[1 - own][k] = s >= tap ? 1 : tap - s;
}

}  // namespace

namespace system_reverb {

void set_early_part(const system_request& request, reverb_params& p, int p3, int p11, int p2, int p13) {
  const rom_reader rom(request.rom);
  const int64_t v = request.reverb_variant;
  // Each variant has three record numbers 6 bytes apart: early, comb, all-pass. An early record is
  // 36 bytes, with four delay words from offset 0 and two sets of four gains at offsets 10 and 22.
  const int64_t record = kEarlyRecords + 36 * int64_t(rom.u16(kRecordNumbers + 6 * v));
  const int32_t base = samples_of_ms_word(rom.u16(kMilliseconds + 2 * int64_t(p3)));
  const int32_t s = rom.u8(kStereoOffsets + p2);
  const int16_t density = rom.s16(kDensityScales - 2 * int64_t(p13));
  for (int j = 0; j < 4; ++j) {
    // Each delay is base plus the record's time, kept to 16 bits. The other side hears the
    // reflection s samples later, whereas a comb's other side is earlier.
    const int32_t u = (base + samples_of_10us(rom.u16(record + 2 * j))) & 0xFFFF;
    const int own = j % 2;
    p.er_delay[own][j] = u;
    p.er_delay[1 - own][j] = u + s;
    for (int c = 0; c < 2; ++c) {
      const int16_t e = rom.s16(record + (c == 0 ? 10 : 22) + 2 * j);
      const float product = float(double(density) * double(e)) * (1.0f / 32768.0f);
      int32_t x = int32_t(product) >> 1;
      // Wraps x into -16384 to 16383, so gains fall in [-0.5, 0.5): x = 20000 becomes 3616 after
      // the mask and -12768 after the subtraction.
      x = ((x + 16384) & 0x7FFF) - 16384;
      p.er_gain[c][j] = float(x) / 32768.0f;
    }
  }
  // One gain, picked by the same p13 as the density, goes to every tap on both sides.
  const float tap_gain = float(rom.s16(kOutletTapGains + 2 * int64_t(p13))) / 32768.0f;
  for (auto& side : p.tap_gain) std::fill(std::begin(side), std::end(side), tap_gain);
  // Predelay counts from the same base as the early delays, so p3 shifts both and p11 adds only to
  // the predelay.
  p.predelay[0] = p.predelay[1] = base + samples_of_ms_word(rom.u16(kMilliseconds + 2 * int64_t(p11)));
}

void set_sized_combs(const system_request& request, reverb_params& p, int p1, int p2, int p14) {
  const rom_reader rom(request.rom);
  const damping d = damping_of(rom, p14);
  const int64_t e = rom.u16(kRecordNumbers + 6 * int64_t(request.reverb_variant) + 2);
  const int32_t s = rom.u8(kStereoOffsets + p2);
  const int z = rom.u8(kTimeRows + p1);
  for (int k = 0; k < 6; ++k) {
    p.comb_a1[k] = d.a1;
    // Comb records are 24 bytes: a tap word, then a length word, for each of the six combs.
    const int32_t tap = samples_of_10us(rom.u16(kCombRecords + 24 * e + 4 * k));
    p.comb_length[k] = samples_of_10us(rom.u16(kCombRecords + 24 * e + 4 * k + 2));
    set_taps(p, k, tap, s);
    const int o = rom.u8(kCombGainOffsets + 6 * e + k);
    // A zero gain offset silences the comb, with no input and no feedback.
    if (o == 0) {
      p.comb_input[k] = 0.0f;
      p.comb_b0[k] = p.comb_b1[k] = 0.0f;
    } else {
      comb_gains(rom, o + z, d.L, p.comb_input[k], p.comb_b0[k]);
      p.comb_b1[k] = p.comb_b0[k];
    }
  }
}

void set_room_combs(const system_request& request, reverb_params& p, int p1, int p2, int p14, const int* lengths,
                    int p9) {
  const rom_reader rom(request.rom);
  const damping d = damping_of(rom, p14);
  const int32_t s = rom.u8(kStereoOffsets + p2);
  const float t = rom.f32(kTimes + 4 * int64_t(p1));
  auto F2 = [&](int i) { return rom.f32(kSearchTimes + 4 * int64_t(i)); };
  for (int k = 0; k < 3; ++k) {
    const uint16_t scale = rom.u16(kRoomScales + 12 * int64_t(request.reverb_variant) + 2 * k);
    const float C = float(double(scale) * double(t)) / 10.0f;
    // The first entry at or above C; past the last entry the last one.
    int i = 0;
    while (i < kSearchEntries - 1 && !(C <= F2(i))) ++i;
    // Since F2(i) = T[i + 1] and F2(i - 1) = T[i], this takes the time row of whichever of T[i]
    // and T[i + 1] is nearer C, with ties going to T[i]. At i = 0 it compares against T[0].
    const int z = rom.u8(kTimeRows + (F2(i) + F2(i - 1) < 2.0f * C ? i + 1 : i));
    for (int c = 0; c < 2; ++c) {
      const int comb = 2 * k + c;
      // The second comb of a pair reads p9 entries further on, and the same index selects its gain
      // offset byte.
      const int64_t n = int64_t(lengths[k]) + (c == 1 ? p9 : 0);
      const uint16_t W = rom.u16(kRoomLengths + 2 * n);
      p.comb_a1[comb] = d.a1;
      p.comb_length[comb] = samples_of_10us(W);
      // The tap sits at half the comb length.
      set_taps(p, comb, samples_of_10us(W / 2u), s);
      comb_gains(rom, rom.u8(kRoomGainOffsets + n) + z, d.L, p.comb_input[comb], p.comb_b0[comb]);
      p.comb_b1[comb] = p.comb_b0[comb];
    }
  }
}

}  // namespace system_reverb

void settle_reverb(const system_request& request, reverb_params& p) {
  // Clearing first leaves every field that no step writes at zero, so variant 0 returns with an
  // all-zero reverb.
  p = reverb_params{};
  const int v = request.reverb_variant;
  if (v == 0) return;
  const rom_reader rom(request.rom);
  const uint16_t* P = request.reverb_values;  // P[n - 1] is parameter n
  p.inlet_gain[0] = p.inlet_gain[1] = 1.0f;
  p.diffuse_mix[0] = p.diffuse_mix[1] = 0.5f;
  const int layout = rom.u8(kLineLayouts + v);
  reverb_parts::set_reverb_input_filters(request.rom, p, P[3], P[4]);
  p.predelay_feedback[0] = p.predelay_feedback[1] = feedback_gain(P[14]);
  system_reverb::set_early_part(request, p, P[2], P[10], P[1], P[12]);
  // When the shelf helper returns false, the diffuser terms come from the layout's 290-byte
  // record, each signed word scaled by 4/32768.
  if (!reverb_parts::set_diffuse_shelf(request.rom, p, v)) {
    const int64_t at = kDiffuserFallback + 290 * int64_t(layout);
    p.diffuse_a1 = float(rom.s16(at)) * 4.0f / 32768.0f;
    p.diffuse_b1 = float(rom.s16(at + 2)) * 4.0f / 32768.0f;
    p.diffuse_b0 = float(rom.s16(at + 4)) * 4.0f / 32768.0f;
  }
  reverb_parts::set_reverb_allpasses(request.rom, p, rom.u16(kRecordNumbers + 6 * int64_t(v) + 4), P[11], P[1]);
  // Variants 9-12 take comb lengths from the room table, indexed by parameters 6-8 plus parameter
  // 9. The others take them from the variant's comb record.
  if (v >= 9 && v <= 12) {
    const int lengths[3] = {P[5], P[6], P[7]};
    system_reverb::set_room_combs(request, p, P[0], P[1], P[13], lengths, P[8]);
  } else {
    system_reverb::set_sized_combs(request, p, P[0], P[1], P[13]);
  }
  // A layout byte outside 1-3 has no record: no bypass delay.
  if (layout >= 1 && layout <= 3) {
    const int64_t record = system_reverb::line_layouts[layout - 1];
    // The difference of words 22 and 20 wraps modulo 2^16, so it is never negative.
    p.bypass_delay = int32_t(uint16_t(rom.u16(record + 22) - rom.u16(record + 20)));
  }
  // The level is a signed byte over 32: 32 gives 1.0 and -16 gives -0.5.
  p.out_level[0] = p.out_level[1] = float(rom.s8(kOutputLevels + v)) / 32.0f;
}

}  // namespace zar2000::fx_settings
