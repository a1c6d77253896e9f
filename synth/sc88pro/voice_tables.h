// Number formats of the tone-generator chip: the exponential pitch and
// cutoff words, the packed ramp controls, and the interpolation taps that
// smooth the delta-coded wave data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace gs88 {

// 2^(i/256) x 16384 rounded half away from zero, i = 0..256 (one octave of
// mantissas); filled before main runs.
extern const std::array<int32_t, 257> kPitchMantissaTable;
// Entry i holds mantissas i (low half) and i + 1 (high half), so the batch
// path fetches both neighbours with one load.
extern const std::array<uint64_t, 256> kPitchMantissaPairs;

// Taps c0, c1, c2 weighting the next three decoded deltas; 4096 is one whole
// delta. Row = bits 7-13 of the phase fraction.
struct InterpolationTaps {
  int32_t c0, c1, c2;
};

// c0 lies in [kTapWordBase, kTapWordBase + 1024), c1 below 4096 and c2
// below 1024, so a row packs into one word.
inline constexpr int32_t kTapWordBase = 3385;

namespace detail {

// Rows the chip's kernel is pinned to; the rest is filled by interpolating
// between them, and rows 65..127 mirror rows 63..1 (the kernel is
// symmetric, so row 128 - i weights the samples of row i in reverse).
struct PinnedRow {
  int row;
  InterpolationTaps taps;
};
inline constexpr PinnedRow kPinnedRows[] = {
    {0, {3385, 710, 0}},    {1, {3401, 726, 0}},     {3, {3432, 758, 1}},    {32, {3787, 1314, 20}},
    {64, {3995, 2048, 100}}, {96, {4077, 2783, 310}}, {127, {4095, 3370, 694}},
};

constexpr int32_t interpolate(int32_t a, int32_t b, int offset, int span) {
  // Round half up on non-negative values.
  return a + ((b - a) * offset * 2 + span) / (2 * span);
}

constexpr std::array<InterpolationTaps, 128> buildInterpolationTaps() {
  std::array<InterpolationTaps, 128> rows{};
  // Rows 0..64 between the pinned rows of the first half.
  for (int p = 0; p + 1 < 5; ++p) {
    const PinnedRow& from = kPinnedRows[p];
    const PinnedRow& to = kPinnedRows[p + 1];
    const int span = to.row - from.row;
    for (int i = from.row; i <= to.row; ++i) {
      rows[i] = {interpolate(from.taps.c0, to.taps.c0, i - from.row, span),
                 interpolate(from.taps.c1, to.taps.c1, i - from.row, span),
                 interpolate(from.taps.c2, to.taps.c2, i - from.row, span)};
    }
  }
  // Mirror: weights (4096 - c0, c0 - c1, c1 - c2, c2) of row 128 - i are
  // those of row i reversed.
  for (int i = 65; i < 128; ++i) {
    const InterpolationTaps& m = rows[128 - i];
    rows[i] = {4096 - m.c2, 4096 - m.c1, 4096 - m.c0};
  }
  // The pinned rows of the second half differ from the mirror by a unit.
  for (const PinnedRow& pinned : kPinnedRows) rows[pinned.row] = pinned.taps;
  return rows;
}

constexpr std::array<uint32_t, 128> packTaps(const std::array<InterpolationTaps, 128>& rows) {
  std::array<uint32_t, 128> packed{};
  for (int i = 0; i < 128; ++i) {
    const InterpolationTaps& t = rows[i];
    if (t.c0 < kTapWordBase || t.c0 - kTapWordBase >= 1024 || t.c1 < 0 || t.c1 >= 4096 || t.c2 < 0 || t.c2 >= 1024) {
      throw "taps outside the packed word";  // fails the constant evaluation
    }
    packed[i] = uint32_t(t.c0 - kTapWordBase) | uint32_t(t.c1) << 10 | uint32_t(t.c2) << 22;
  }
  return packed;
}

}  // namespace detail

inline constexpr std::array<InterpolationTaps, 128> kInterpolationCoefficient = detail::buildInterpolationTaps();
// The same taps for the batch path, one word a row: c0 - 3385 in bits 0-9,
// c1 in bits 10-21, c2 from bit 22.
inline constexpr std::array<uint32_t, 128> kPackedTaps = detail::packTaps(kInterpolationCoefficient);

// A ramp's range picks how often it moves (every round, every 8th, 32nd or
// 128th) and which bit of the round count is its rounding bit.
inline constexpr int32_t kRampRangeMask[4] = {0, 7, 31, 127};
inline constexpr int32_t kRampRangeShift[4] = {0, 3, 5, 7};

namespace detail {

// The mantissa of a pitch or cutoff word before its octave shift.
inline int32_t wordMantissa(int word) {
  const int index = (word >> 6) & 0xFF;
  const int fraction = word & 0x3F;
  return ((fraction * kPitchMantissaTable[std::size_t(index) + 1]) >> 2) +
         ((kPitchMantissaTable[std::size_t(index)] * (64 - fraction)) >> 2);
}

}  // namespace detail

// Inline: the ramp slots and their rest checks decode these every few
// frames of every voice.
// Pitch word (bits 14-17 octave, 6-13 mantissa index, 0-5 fraction) to the
// phase step: 0x38000 advances one cell per frame (65536).
inline int pitchToPhaseStep(int pitch) {
  if (pitch == 0) return 0;
  const int octave = (pitch >> 14) & 0xF;
  return (detail::wordMantissa(pitch) >> 1) >> (15 - octave);
}

// Cutoff word to the filter coefficient (0x80000 = 1.0), even, 20 bits.
inline int decodeCutoff(int cutoff) {
  if (cutoff == 0) return 0;
  const int octave = (cutoff >> 14) & 0xF;
  return ((detail::wordMantissa(cutoff) << 1) >> (15 - octave)) & 0xFFFFE;
}

struct RampControl {
  uint16_t rate = 0;       // 12 bits used
  uint8_t rampRange = 0;   // 0..3
  uint8_t rampMode = 0;    // 0 exponential, 1 linear, 2 decay
  uint8_t hold = 0;
  uint8_t envelopeEndFlag = 0;  // envelope ramp only
};

// The control layer's packed form: rate bits 0-11, range 12-13, mode 14-15
// (10 and 11 both decay).
inline RampControl unpackRampControl(uint16_t word) {
  RampControl control;
  control.rate = uint16_t(word & 0xFFF);
  control.rampRange = uint8_t((word >> 12) & 3);
  const int mode = word >> 14;
  control.rampMode = uint8_t(mode == 0 ? 0 : mode == 1 ? 1 : 2);
  return control;
}

}  // namespace gs88
