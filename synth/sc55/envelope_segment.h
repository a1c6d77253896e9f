// The arithmetic the SC-55's three software envelopes share: how a patch's
// sensitivity bytes scale times by key and velocity, and how one segment of
// the amplitude envelope advances and becomes a ramp control word for the
// tone generator (high byte the level to reach, low byte the rate code: four
// exponent bits over four mantissa bits; 0xFF00 keeps the running ramp).
#pragma once

#include <array>
#include <cstdint>

namespace sc55 {

// An exponential rise from 1 to 65535 over 256 steps (plus one guard entry
// for interpolation): the shape of a curved envelope segment.
inline constexpr std::array<uint16_t, 257> ENVELOPE_CURVE = {
    1,     1,     1,     1,     1,     1,     1,     1,     1,     1,     1,     1,     1,     1,     1,     1,
    1,     1,     1,     1,     1,     1,     2,     2,     2,     2,     2,     2,     2,     3,     3,     3,
    3,     3,     3,     4,     4,     4,     4,     4,     5,     5,     5,     5,     6,     6,     6,     7,
    7,     7,     8,     8,     9,     9,     9,     10,    10,    11,    11,    12,    13,    13,    14,    14,
    15,    16,    17,    17,    18,    19,    20,    21,    22,    23,    24,    25,    26,    27,    29,    30,
    31,    33,    34,    36,    38,    39,    41,    43,    45,    47,    49,    51,    54,    56,    59,    61,
    64,    67,    70,    73,    76,    80,    83,    87,    91,    95,    99,    104,   109,   114,   119,   124,
    129,   135,   141,   148,   154,   161,   168,   176,   184,   192,   201,   209,   219,   229,   239,   249,
    261,   272,   284,   297,   310,   324,   339,   354,   370,   386,   403,   421,   440,   460,   480,   501,
    524,   547,   571,   597,   623,   651,   680,   710,   742,   775,   810,   846,   883,   923,   964,   1006,
    1051,  1098,  1147,  1198,  1251,  1307,  1365,  1426,  1489,  1555,  1624,  1697,  1772,  1851,  1933,  2019,
    2109,  2203,  2301,  2403,  2510,  2622,  2738,  2860,  2987,  3120,  3259,  3404,  3555,  3713,  3878,  4051,
    4231,  4419,  4615,  4821,  5035,  5259,  5493,  5737,  5992,  6258,  6536,  6827,  7131,  7448,  7779,  8124,
    8486,  8863,  9257,  9668,  10098, 10547, 11016, 11506, 12017, 12551, 13109, 13692, 14301, 14937, 15601, 16294,
    17019, 17775, 18565, 19391, 20252, 21153, 22093, 23075, 24101, 25172, 26291, 27460, 28681, 29956, 31287, 32678,
    34131, 35648, 37233, 38888, 40616, 42422, 44307, 46277, 48334, 50483, 52727, 55071, 57519, 60075, 62746, 65535,
    65535,
};

// The exponent bits of a rate code, by how many shifts short of the limit
// the difference reached bit 15.
inline constexpr std::array<uint8_t, 12> ENVELOPE_EXPONENT = {0, 16, 32, 48, 64, 80, 96, 112, 128, 144, 160, 255};

// A segment of 8 ticks or less ends at once; the ramp that replaces it may
// shift the difference at most this often, by the segment's time 0..8, so it
// still arrives within those ticks. The filter command uses the same limits
// by ticks to target.
inline constexpr std::array<uint8_t, 9> SHORT_SEGMENT_LIMITS = {10, 10, 9, 9, 8, 8, 8, 7, 7};

inline constexpr uint16_t kKeepRamp = 0xFF00;
inline constexpr uint8_t kJumpRate = 0xAF;        // reach the target at once
inline constexpr uint8_t kOutputStepRate = 0xB4;  // output level steps
inline constexpr uint8_t kStopRate = 0xB6;
inline constexpr uint8_t kFirstRampRate = 0xBA;   // a note's first ramp

// Strength 0..128 of a sensitivity byte centred on 64 (valid 44..84).
constexpr uint32_t SensitivityStrength(uint8_t b) {
  const uint32_t distance = b >= 64 ? b - 64u : 64u - b;
  return (distance * 128 + 8) / 20;
}

constexpr bool SensitivityInRange(uint8_t b) { return b >= 44 && b <= 84; }

// The 8.8 factor a key curve value (centred on 128) gives through a
// sensitivity byte: 256 when either is neutral, else an entry of the
// 256-entry factor table either side of its middle.
uint16_t KeyScaleFactor(uint8_t sensitivity, uint8_t curveValue, const std::array<uint16_t, 256>& factorTable);

// The 8.8 factor a velocity gives a time through a sensitivity byte. Above
// 64 the firmware divides by 8128 - G held in 16 bits, so a G beyond 8128
// (strong sensitivity, soft notes) wraps to a divisor of 57408..65535 and a
// factor of 31..36; only 0..31 hits the 0xFFFF guard.
uint16_t VelocityTimeFactor(uint8_t sensitivity, uint8_t velocity);

// A time table entry scaled by a key factor and a velocity factor, each step
// 0xFFFF once the product passes 0xFEFFFF.
uint16_t ScaleTime(uint16_t time, uint16_t keyFactor, uint16_t velocityFactor);

// The rate code for a level difference with at most `shiftLimit` shifts;
// 0 means no ramp is worth starting.
uint8_t EnvelopeRateCode(uint16_t difference, uint8_t shiftLimit);

// The ramp control word that aims at `next` from `current` (8.8 levels): a
// rise that stays within one level byte aims one byte higher, so the ramp
// does not stop short (255 stays 255).
uint16_t RampTowards(uint16_t current, uint16_t next, uint8_t shiftLimit);

struct EnvelopeProgress {
  uint16_t progress = 0;  // 0xFFFF = segment done
  uint16_t carry = 0;     // ticks beyond the end of the last segment
};

struct EnvelopeSegmentStep {
  EnvelopeProgress progress;
  uint16_t level = 0;  // 8.8
  uint16_t controlWord = kKeepRamp;
};

// One advance of an amplitude-envelope segment from `startByte` to
// `targetByte` over `time` (a scaled duration; 8 or less ends at once).
EnvelopeSegmentStep StepEnvelopeSegment(uint16_t time, uint16_t ticks, EnvelopeProgress progress, uint8_t startByte,
                                        uint8_t targetByte, bool curved, uint16_t currentLevel);

}  // namespace sc55
