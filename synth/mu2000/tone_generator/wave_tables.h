// Tables of the wave reader: the pitch-to-increment table, the expansion of
// compressed sample bytes and the weights of the 4-point interpolator.
#pragma once

#include <array>
#include <cstdint>

namespace native_voice::voice_flow {

// Entry i: floor(2^(i/1024) x 4096), 4096 .. 8186.
extern const std::array<uint16_t, 1024> pitch_table;
// Byte to step of the compressed format: a four-segment companding curve,
// negative for bytes 128 and up except 128 itself (+136).
extern const std::array<int16_t, 256> expand_table;
// Cubic Lagrange weights x 1024 at fraction g / 2048: the sample after the
// point takes main_weight[g], the one before it main_weight[2047 - g]; the
// outer two take -near_zero[2047 - g] and -near_zero[g]. The four always
// sum to 1024.
extern const std::array<int16_t, 2048> main_weight;
extern const std::array<int16_t, 2048> near_zero;
// The four weights of fraction g in tap order, signs included:
// -near_zero[2047 - g], main_weight[2047 - g], main_weight[g], -near_zero[g].
// One 8-byte row per fraction, so that a vector multiply-add takes them
// beside the four samples.
extern const std::array<std::array<int16_t, 4>, 2048> tap_weights;

}  // namespace native_voice::voice_flow
