// The GS effect parameters of one effect module as the SC-88Pro keeps them:
// 36 raw bytes in a fixed order, their defaults, the map from GS data-set
// addresses to those bytes, and the conversion of the control ROM's
// coefficient words into the register set's gains.
#pragma once

#include <array>
#include <cstdint>

namespace gs88 {

// Indices: 0-7 reverb (macro, character, pre-LPF, level, time, delay
// feedback, a byte no recipe reads, pre-delay), 8-16 chorus (macro, pre-LPF,
// level, feedback, delay, rate, depth, send to reverb, send to delay), 17-27
// delay (macro, pre-LPF, time centre, ratio left, ratio right, level centre,
// level left, level right, level, feedback, send to reverb), 28-31 EQ (low
// frequency, low gain, high frequency, high gain), 32-34 the insertion
// return's sends to reverb, chorus and delay, 35 the insertion return's EQ
// switch.
using GsEffectValues = std::array<uint8_t, 36>;

inline constexpr GsEffectValues kGsEffectDefaults = {
    4, 4, 0, 64, 64, 0, 0, 0,              // reverb 40 01 30-37
    2, 0, 64, 8, 80, 3, 19, 0, 0,          // chorus 40 01 38-40
    0, 0, 97, 1, 1, 127, 0, 0, 64, 80, 0,  // delay 40 01 50-5A
    0, 64, 0, 64,                          // EQ 40 02 00-03
    40, 0, 0, 1,                           // insertion 40 03 17-19, 1F
};

// The update requests, in the order they are served. The B blocks exist
// only in the double-module layout.
enum class EffectBlock : int32_t { ReverbA = 0, ChorusA = 1, Delay = 2, EqAndInsertion = 3, ReverbB = 4, ChorusB = 5 };
inline constexpr int kEffectBlockCount = 6;

struct GsAddressEntry {
  uint32_t address;  // 40 01 30 is 0x400130
  int64_t valueIndex;
  uint8_t minimum;
  uint8_t maximum;
  int32_t block;  // 0 reverb, 1 chorus, 2 delay, 3 EQ and insertion
};

// Entry n stores value n.
inline constexpr std::array<GsAddressEntry, 32> kGsAddressTable = {{
    {0x400130, 0, 0, 7, 0},
    {0x400131, 1, 0, 7, 0},
    {0x400132, 2, 0, 7, 0},
    {0x400133, 3, 0, 127, 0},
    {0x400134, 4, 0, 127, 0},
    {0x400135, 5, 0, 127, 0},
    {0x400136, 6, 0, 127, 0},
    {0x400137, 7, 0, 127, 0},
    {0x400138, 8, 0, 7, 1},
    {0x400139, 9, 0, 7, 1},
    {0x40013A, 10, 0, 127, 1},
    {0x40013B, 11, 0, 127, 1},
    {0x40013C, 12, 0, 127, 1},
    {0x40013D, 13, 0, 127, 1},
    {0x40013E, 14, 0, 127, 1},
    {0x40013F, 15, 0, 127, 1},
    {0x400140, 16, 0, 127, 1},
    {0x400150, 17, 0, 9, 2},
    {0x400151, 18, 0, 7, 2},
    {0x400152, 19, 1, 115, 2},
    {0x400153, 20, 1, 120, 2},
    {0x400154, 21, 1, 120, 2},
    {0x400155, 22, 0, 127, 2},
    {0x400156, 23, 0, 127, 2},
    {0x400157, 24, 0, 127, 2},
    {0x400158, 25, 0, 127, 2},
    {0x400159, 26, 0, 127, 2},
    {0x40015A, 27, 0, 127, 2},
    {0x400200, 28, 0, 1, 3},
    {0x400201, 29, 52, 76, 3},
    {0x400202, 30, 0, 1, 3},
    {0x400203, 31, 52, 76, 3},
}};

// A coefficient word: a signed 14-bit mantissa in bits 0-13 and in bits
// 14-15 a shift code for shifts 0, 1, 2 and 4. 8192 is unity.
constexpr int32_t coefficientFromWord(int word) {
  const int32_t mantissa = int32_t(uint32_t(word) << 18) >> 18;
  constexpr int32_t kScale[4] = {1, 2, 4, 16};
  return mantissa * kScale[(word >> 14) & 3];
}

}  // namespace gs88
