// The sound records of the SC-88Pro control ROM as plain values. The
// in-memory records keep the ROM's byte offsets (checked below), so the
// control layer can speak of a field by its offset; values are native, the
// ROM's big-endian words already turned. Fields named only by offset are
// read by the control layer under meanings of its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace gs88 {

// The 22 bytes after a tone's name.
struct ToneCommon {
  uint16_t toneLevel;          // 0: attenuation
  uint16_t panKeyCurve;        // 2: pointer into panKeyCurves
  uint16_t pitchStretchCurve;  // 4: pointer into pitchStretchCurves
  uint8_t byte6;
  uint8_t byte7;
  uint8_t releaseFlags;  // 8: bit 0 release at full speed when a continuous hold is at 0
  uint8_t holdFlags;     // 9: bit 0 continuous hold
  uint8_t byte10;
  uint8_t lfo1Waveform;
  uint8_t lfo1Sync;
  uint8_t lfo1StartPhase;
  uint8_t lfo1Rate;
  uint8_t lfo1Delay;  // 15: read as signed (negative starts at note off)
  uint16_t lfo1FadeRate;
  uint8_t byte18;
  uint8_t partialSwitches;  // 19: bit 0 partial 0, bit 1 partial 1, bit 7 one of them at random
  uint8_t multisampleBank;  // 20: bits 16-23 of the tone's multisample addresses
  uint8_t curveBank;        // 21: bits 16-23 of the tone's curve addresses
};

// One partial of a tone (148 bytes).
struct Partial {
  uint16_t multisampleNumber;  // 0
  uint8_t keyOnDelay;          // 2: bit 7 starts at note off; bits 0-6 key-on delay time
  int8_t keyOnDelayVelocityTimeSense;
  int8_t panOffset;
  uint8_t tvfEnvelopeFlags;  // 5: bit 4 attack stages follow the part's attack offset
  uint8_t byte6;
  uint8_t lfo2Waveform;
  uint8_t lfo2Sync;
  uint8_t lfo2StartPhase;
  uint16_t lfo2Rate;  // 10
  uint16_t lfo2DelayRate;
  uint16_t lfo2FadeRate;
  int16_t pitchOffset;  // 16
  uint16_t randomPitchDepth;
  int16_t pitchKeyFollow;  // 20: 16384 = one semitone per key
  int8_t keyOffset;        // 22: semitones added to key 60
  int8_t lfo1PitchDepth;
  int16_t lfo2PitchDepth;  // 24
  uint16_t pitchEnvelopeDepth;
  int16_t pitchEnvelopeRandomStartDepth;  // 28
  int16_t pitchEnvelopeStartLevel;
  std::array<int16_t, 4> pitchEnvelopeLevels;  // 32
  int16_t pitchEnvelopeReleaseLevel;           // 40
  std::array<uint8_t, 4> pitchEnvelopeTimes;   // 42
  uint8_t pitchEnvelopeReleaseTime;            // 46
  uint8_t byte47;
  uint16_t pitchEgKeyTimeCurve;         // 48
  uint16_t pitchEgReleaseKeyTimeCurve;  // 50: also family pitchEgKeyTimeCurves
  int8_t pitchEnvelopeKeyTimeSense;     // 52
  int8_t pitchEnvelopeReleaseKeyTimeSense;
  int16_t pitchEnvelopeDepthVelocitySense;  // 54
  int8_t pitchEnvelopeVelocityTimeSense;    // 56
  uint8_t byte57;
  uint16_t tvfVelocityCurve;  // 58
  uint8_t cutoff;             // 60
  uint8_t resonance;
  uint8_t filter;  // 62: bit 7 no filter; bits 2-6 mode
  uint8_t byte63;
  uint16_t cutoffKeyCurve;        // 64
  int16_t cutoffKeyFollowDepth;   // 66
  int16_t lfo1TvfDepth;
  int16_t lfo2TvfDepth;
  uint16_t tvfEnvelopeDepth;                 // 72
  std::array<int16_t, 4> tvfEnvelopeLevels;  // 74
  int16_t tvfEnvelopeReleaseLevel;           // 82
  std::array<uint8_t, 4> tvfEnvelopeTimes;   // 84
  uint8_t tvfEnvelopeReleaseTime;            // 88
  uint8_t byte89;
  uint16_t tvfEgKeyTimeCurve;         // 90
  uint16_t tvfEgReleaseKeyTimeCurve;  // 92
  int8_t tvfEnvelopeKeyTimeSense;     // 94
  int8_t tvfEnvelopeReleaseKeyTimeSense;
  int16_t tvfEnvelopeDepthVelocitySense;        // 96
  std::array<int8_t, 2> tvfVelocityTimeSenses;  // 98: stages 0-1, stages 2-3
  uint16_t tvaVelocityCurve;                    // 100
  uint16_t partialLevel;                        // 102: attenuation
  uint16_t levelKeyCurve;                       // 104
  int16_t levelKeyFollowDepth;                  // 106
  uint8_t velocityRangeLow;                     // 108: also the velocity curve's input offset
  uint8_t velocityRangeHigh;
  uint8_t velocityCurveOutputOffset;  // 110
  uint8_t byte111;
  uint16_t velocityCurveInputScale;   // 112
  uint16_t velocityCurveOutputScale;  // 114
  int16_t lfo1TvaDepth;               // 116
  int16_t lfo2TvaDepth;
  std::array<uint16_t, 4> tvaLevels;      // 120: attenuations
  std::array<uint8_t, 4> tvaTimes;        // 128
  uint8_t tvaReleaseTime;                 // 132
  std::array<uint8_t, 4> tvaStageCurves;  // 133: 0 exponential, else linear
  uint8_t byte137;
  uint16_t tvaEgKeyTimeCurve;         // 138
  uint16_t tvaEgReleaseKeyTimeCurve;  // 140
  int8_t tvaKeyTimeSense;             // 142
  int8_t tvaReleaseKeyTimeSense;
  std::array<int8_t, 2> tvaVelocityTimeSenses;  // 144: stage 0, stages 2-3
  uint8_t randomLevelDepth;                     // 146: read as signed (negative: off)
  uint8_t byte147;
};

static_assert(sizeof(ToneCommon) == 22 && offsetof(ToneCommon, lfo1FadeRate) == 16 &&
              offsetof(ToneCommon, curveBank) == 21);
static_assert(sizeof(Partial) == 148);
static_assert(offsetof(Partial, pitchKeyFollow) == 20 && offsetof(Partial, pitchEgKeyTimeCurve) == 48 &&
              offsetof(Partial, tvfVelocityCurve) == 58 && offsetof(Partial, cutoffKeyCurve) == 64 &&
              offsetof(Partial, tvfEgKeyTimeCurve) == 90 && offsetof(Partial, tvaVelocityCurve) == 100 &&
              offsetof(Partial, velocityRangeLow) == 108 && offsetof(Partial, tvaLevels) == 120 &&
              offsetof(Partial, tvaEgKeyTimeCurve) == 138 && offsetof(Partial, randomLevelDepth) == 146);

// A tone: 182 bytes with one partial, 330 with two.
struct Tone {
  std::string name;  // 12 characters as stored
  ToneCommon common;
  std::array<Partial, 2> partials;  // partial 1 stays zero when not stored
};

// Two tones played as one program (24 bytes).
struct Combination {
  std::string name;
  // c3 switch time in control ticks, c4, c5-c7 tone A and c8-c10 tone B as
  // map, bank, program; c0-c2 and c11 are not used.
  std::array<uint8_t, 12> c;
};

struct MultisampleZone {
  uint8_t topKey;         // serves keys up to and including this one
  uint8_t bank;           // 255: the multisample's default bank
  uint16_t zoneWord;      // bit 7: the voice ends at the sample end
  uint16_t sampleNumber;  // low 16 bits of the header address; FFFFh: none
};

// A 16-byte head and key zones, up to the first whose top key is 127 or
// more. A sound ROM has at most one zone per key, so 128 is room enough.
struct Multisample {
  static constexpr int kMaxZones = 128;
  uint16_t head0;
  std::string name;
  uint8_t defaultBank;
  uint8_t head15;
  std::array<MultisampleZone, kMaxZones> zones;
  int zoneCount;
};

// Where a sample lies in the wave memory and how it plays (20 bytes).
struct SampleHeader {
  uint8_t location;  // 0: bits 4-6 wave bank (4 MiB), bits 0-1 block (1 MiB)
  uint32_t start;    // 1-3: cell
  int16_t pitchCorrection;  // 4-5: added to the voice's pitch word always
  uint8_t rootKey;          // 6: the key that plays the wave at its own pitch
  uint32_t loopStart;  // 7-9
  uint8_t loopFlags;   // 10: bit 3 reverse, bit 4 alternating, bit 7 no loop
  uint32_t end;        // 11-13
  int16_t loopPitchCorrection;  // 14-15: added only while the voice is in its loop
  uint16_t legatoStartOffset;        // 16
  int16_t legatoStartAccumulator;    // 18
};

// A drum set (1292 bytes in the ROM) and the delay sends GS drum setup adds.
struct DrumSet {
  std::array<uint32_t, 128> tones;  // w << 16 | b by key; w = FFFFh: key not used
  std::array<uint8_t, 128> playKey;
  std::array<uint8_t, 128> level;
  std::array<uint8_t, 128> assignGroup;
  std::array<uint8_t, 128> pan;
  std::array<uint8_t, 128> reverbSend;
  std::array<uint8_t, 128> chorusSend;
  // bit 0 receive note off, bit 3 third send to delay, bit 4 receive note on
  std::array<uint8_t, 128> flags;
  std::string name;
  std::array<uint8_t, 128> delaySend;  // zero as parsed
};

// What a program entry resolved to: a tone, or a combination with the
// tones of its halves.
struct ToneSelection {
  uint32_t entry;  // w << 16 | b
  std::optional<Tone> tone;
  std::optional<Combination> combination;
  std::array<std::optional<Tone>, 2> halves;
};

// The wave part of a voice start.
struct SamplePlayback {
  int bank;
  int block;
  uint32_t start;
  uint32_t loopStart;
  uint32_t end;
  int32_t deltaAccumulator;
  bool reverse;
  bool alternatingLoop;
};

struct ResolvedSample {
  SampleHeader header;
  uint16_t zoneWord;
  int lookupKey;
  int fine;  // fraction of the effective key, 0..1364
};

}  // namespace gs88
