// Operator and channel output of the YM2151: the log-sine and power tables,
// the eight connection algorithms with operator-1 feedback, the channels' AM
// offsets, and the 10.3 floating-point DAC that follows the chip.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

#include "machine/fmcore/fmcore_cpu.h"

namespace fmcore {

namespace detail {

// Compile-time maths for the two ROM tables, so that every build, whatever its
// libm, holds the same values. Each table entry lies at least 3e-4 away from a
// rounding boundary, far beyond the error of these series.
inline constexpr double kLn2 = 0.6931471805599453;
inline constexpr double kPi = 3.141592653589793;

constexpr double exp_series(double x) {
  double sum = 1.0;
  double term = 1.0;
  for (int n = 1; n < 40; ++n) {
    term = term * x / n;
    sum += term;
  }
  return sum;
}

constexpr double sin_series(double x) {
  double sum = x;
  double term = x;
  for (int n = 1; n < 30; ++n) {
    term = -term * x * x / ((2 * n) * (2 * n + 1));
    sum += term;
  }
  return sum;
}

// log2 of y > 0: scale into [1, 2), then ln via 2 atanh((y - 1) / (y + 1)).
constexpr double log2_series(double y) {
  int exponent = 0;
  while (y < 1.0) {
    y *= 2.0;
    --exponent;
  }
  while (y >= 2.0) {
    y *= 0.5;
    ++exponent;
  }
  const double z = (y - 1.0) / (y + 1.0);
  double sum = 0.0;
  double power = z;
  for (int k = 0; k < 60; ++k) {
    sum += power / (2 * k + 1);
    power *= z * z;
  }
  return exponent + 2.0 * sum / kLn2;
}

constexpr std::array<uint16_t, 256> make_power_table() {
  std::array<uint16_t, 256> table{};
  for (int k = 0; k < 256; ++k) {
    const double value = (exp_series((255 - k) / 256.0 * kLn2) - 1.0) * 1024.0;
    table[k] = static_cast<uint16_t>((static_cast<uint32_t>(value + 0.5) | 0x400) << 2);
  }
  return table;
}

constexpr std::array<uint16_t, 1024> make_sine_waveform() {
  std::array<uint16_t, 1024> table{};
  for (uint32_t i = 0; i < 1024; ++i) {
    uint32_t k = i & 0xFF;
    if (i & 0x100) k ^= 0xFF;
    const double logsin = -log2_series(sin_series((k + 0.5) * kPi / 512.0)) * 256.0;
    table[i] = static_cast<uint16_t>(static_cast<uint32_t>(logsin + 0.5) | ((i >> 9) & 1) << 15);
  }
  return table;
}

}  // namespace detail

// Linear amplitude of the fractional part of an attenuation, x 4 (bit 10 the
// implied one): entry k = (round((2^((255 - k) / 256) - 1) x 1024) | 0x400) << 2.
inline constexpr std::array<uint16_t, 256> g_power_table = detail::make_power_table();

// The chip's log-sine wave over one period: bits 0-11 -log2(|sin|) in 1/256
// steps, bit 15 the sign.
inline constexpr std::array<uint16_t, 1024> g_sine_waveform = detail::make_sine_waveform();

// Connection of the four slots: bit 0 = O2 fed from O1, bits 1-3 = O3's input,
// bits 4-6 = O4's input (index into 0, O1, O2, O3, -, O1+O2, O1+O3, O2+O3),
// bits 7, 8, 9 = O1, O2, O3 added to the output (O4 always is).
inline constexpr uint32_t kAlgorithmWords[8] = {53, 58, 100, 113, 305, 787, 769, 896};
constexpr uint32_t algorithm_ops_for(uint32_t algorithm) { return kAlgorithmWords[algorithm & 7]; }

// The YM3012 DAC keeps 10 mantissa bits with a 3-bit exponent: the low bits
// of larger values are lost. Clamps to 16 bits first.
inline int32_t dac_round_trip(int32_t x) {
  if (x < -32768) return -32768;
  if (x > 32767) return 32767;
  // Exponent from the magnitude's bit length: values below 512 pass whole,
  // each further bit of length loses one more low bit.
  const uint32_t magnitude = static_cast<uint32_t>(x ^ (x >> 31)) << 17;
  const int32_t exponent = std::max(7 - std::countl_zero(magnitude), 1);
  const int32_t kept = x & ~((1 << (exponent - 1)) - 1);
  return static_cast<int16_t>(kept);
}

// dac_round_trip of every left and right value of a run of samples, in a
// form without bit counts that the compiler can put in vectors: the bits of
// the magnitude from bit 9 up, smeared downwards, are the low bits the
// exponent drops (one per bit of length past 9). A value clamped at the top
// passes whole, as there.
template <class Sample>
inline void dac_round_trip_run(Sample* samples, unsigned count) {
  const auto round_trip = [](int32_t x) {
    const int32_t clamped = std::clamp(x, -32768, 32767);
    uint32_t lost = static_cast<uint32_t>(clamped ^ (clamped >> 31)) >> 9;
    lost |= lost >> 1;
    lost |= lost >> 2;
    lost |= lost >> 4;
    return x > 32767 ? 32767 : clamped & ~static_cast<int32_t>(lost);
  };
  for (unsigned i = 0; i < count; ++i) {
    samples[i].data[0] = round_trip(samples[i].data[0]);
    samples[i].data[1] = round_trip(samples[i].data[1]);
  }
}

// Output of the eight channels; pointers into the engine's arrays. Operator of
// slot k in channel c = slot_base[k] + c.
struct fm_output_block {
  // per operator (32)
  const uint32_t* phases;
  const uint32_t* attenuations;
  const uint32_t* eg_shifts;
  const uint32_t* tl8;
  const uint32_t* am_masks;
  const uint16_t* const* waveforms;
  uint32_t slot_base[4];
  // per channel (8)
  const uint32_t* am_offsets;
  const int32_t* fb_shifts;
  const uint32_t* fb_masks;
  const int32_t* fb0;
  const int32_t* fb1;
  int32_t* fb_in;
  const uint32_t* active_masks;
  const uint32_t* algorithm_words;
  const uint32_t* left_masks;
  const uint32_t* right_masks;
  const uint32_t* output_masks;
  int32_t clip_max;
};

// Volume of one operator for the phase input p and the channel's AM offset.
int32_t fm_operator_volume(const fm_output_block& b, uint32_t op, uint32_t p, uint32_t am);

// The channel rule: computes channel ch, updates its fb_in and returns its
// result (0 when it has no output enabled). With noise, channel 7's O4 is the
// noise level instead of a sine; noise_state is the generator's output bit.
int32_t fm_channel_output(const fm_output_block& b, uint32_t ch, bool noise, uint32_t noise_state);

// Adds the eight channels (those under active_masks, counted under
// output_masks) into left and right. No noise.
using fm_output_form = void (*)(const fm_output_block& b, int32_t* left, int32_t* right);
// The form of that pass this host runs, picked once, for a caller that keeps it.
fm_output_form fm_output_4op_x8_form();
void fm_output_4op_x8_scalar(const fm_output_block& b, int32_t* left, int32_t* right);

// Two consecutive samples in one pass: a holds sample n's phases,
// attenuations and AM offsets, b those of sample n + 1 (after its clock); all
// else is read from a and is the same for both. On entry a's fb0, fb1 and
// fb_in hold the feedback as sample n's clock left it; on return fb0 and fb1
// (the arrays a's fb0 and fb1 point to) and a.fb_in hold it as sample n + 1's
// output leaves it, which is what the clock of n + 1 and two single passes
// would give. Adds sample n into sums[0] (left) and sums[1] (right) and
// n + 1 into sums[2] and sums[3]. Returns false and changes nothing where
// the host has no such pass or an operator does not read the sine ROM table:
// the caller then runs the two samples one at a time.
bool fm_output_4op_x8_pair(const fm_output_block& a, const fm_output_block& b, int32_t* sums, int32_t* fb0,
                           int32_t* fb1);
// Whether this host has the one-pass form of the pair (the sine ROM table
// aside): without it a caller runs the two samples one after the other.
bool fm_output_pair_pass_available();

// AM offsets of the eight channels: AMS (bits 0-1 of ams_registers[c]) 0 gives
// 0, otherwise lfo_am << (AMS - 1).
void lfo_am_offsets_x8(uint32_t* offsets, const uint8_t* ams_registers, uint32_t lfo_am);
void lfo_am_offsets_x8_scalar(uint32_t* offsets, const uint8_t* ams_registers, uint32_t lfo_am);

#if defined(__aarch64__)
void fm_output_4op_x8_neon(const fm_output_block& b, int32_t* left, int32_t* right);
void lfo_am_offsets_x8_neon(uint32_t* offsets, const uint8_t* ams_registers, uint32_t lfo_am);
#elif defined(__x86_64__)
// Needs cpu_has_avx2(). Runs the scalar form when the eight operators of a
// slot do not share one waveform.
void fm_output_4op_x8_avx2(const fm_output_block& b, int32_t* left, int32_t* right);
// Needs cpu_has_avx512bw(). Runs the AVX2 form when an operator's waveform
// is not the sine ROM table.
void fm_output_4op_x8_avx512(const fm_output_block& b, int32_t* left, int32_t* right);
// Needs cpu_has_avx512bw().
bool fm_output_4op_x8_pair_avx512(const fm_output_block& a, const fm_output_block& b, int32_t* sums, int32_t* fb0,
                                  int32_t* fb1);
#endif

}  // namespace fmcore
