// Where the driver finds a part's settings in its part record, and the one
// clamp every driver file uses. The record's first 128 bytes are the XG
// part parameters by address; the bytes from 128 on are the driver's own.
#pragma once

#include <algorithm>

namespace xg::part_bytes {

constexpr int kVoiceOffsetByte = 128;  // 4 bytes: the voice record's ROM offset
constexpr int kFineTuneByte = 132;
constexpr int kCoarseTuneByte = 134;
constexpr int kHighPassByte = 135;
constexpr int kModulationByte = 136;
constexpr int kExpressionByte = 137;
constexpr int kKitByte = 140;  // signed
constexpr int kElementGainByte = 142;

inline int clamp_int(int x, int lo, int hi) { return std::min(std::max(x, lo), hi); }

}  // namespace xg::part_bytes
