// The SC-55's amplitude envelope, run in software at control rate: a delay,
// four segments to the levels L1-L4, a sustain at L4 and a release to 0.
// Each tick yields the control word ramp 1 of the voice follows.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "synth/sc55/envelope_segment.h"
#include "synth/sc55/sound_data.h"

namespace sc55 {

enum EnvelopeStage : uint8_t {
  kEnvelopeDelay = 0,
  kEnvelopeAttack = 1,  // to L1 in T1; 2, 3 and 4 run to L2, L3 and L4
  kEnvelopeSustain = 5,
  kEnvelopeRelease = 6,
  kEnvelopeFinished = 7,
};

using EnvelopeTimeTable = std::array<uint16_t, 128>;

struct EnvelopeRunner {
  static constexpr uint16_t kCurvedSegment = 1 << 10;

  std::array<uint16_t, 5> times{};  // T1-T5: low byte the time index, kCurvedSegment for a curved one
  uint16_t velocityFactor1 = 256;   // T1, T2
  uint16_t velocityFactor2 = 256;   // T3, T4, release
  std::array<uint8_t, 4> levels{};  // L1-L4 as level bytes
  uint16_t keyFactor1 = 256;        // T1-T4
  uint16_t keyFactor2 = 256;        // release
  uint16_t delayRate = 0;
  uint8_t stage = kEnvelopeAttack;
  EnvelopeProgress progress;
  uint16_t segmentTime = 0;
  uint16_t segmentLevels = 0;  // start byte low, target byte high
  uint16_t currentLevel = 0;   // 8.8
  uint16_t controlWord = kKeepRamp;
  uint16_t delayProgress = 0;

  // Sets the delay up and steps the first segment once (its jump code
  // becomes the first-ramp code). A delay index of 128 or more means no
  // delay; any delay leaves the sustain at 0 until it has passed. False on
  // an index out of range.
  bool start(uint8_t delayIndex, uint8_t attackOffset, const EnvelopeTimeTable& timeTable);

  // Controls: the attack, decay and release time offsets, 64 = none.
  // 0 fail (an offset of 128 or more), 1 done.
  int tick(uint16_t ticks, const std::array<uint8_t, 3>& controls, const EnvelopeTimeTable& timeTable);

  // Note-off: a running envelope releases from the current level.
  void release();

  uint16_t stageWord() const { return stage >= kEnvelopeFinished ? 22 : uint16_t(2 * stage); }
};

// The note's level byte from the partial level and the key-level curve;
// none when a byte is out of range.
std::optional<uint8_t> PrepareNoteLevel(const uint8_t* partial, uint8_t key, const EnvelopeLevelTables& levels,
                                        const EnvelopeKeyLevelTables& keyLevels);

struct EnvelopeLevelInputs {
  uint8_t noteLevel = 255;
  uint8_t velocityValue = 0;  // the cross-faded level
  uint8_t velocity = 0;       // what the time sensitivities see
  uint8_t sampleLevel = 0;
  uint8_t patchLevel = 0;
};

// A runner with the partial's times, stage levels and key and velocity
// factors, not yet started; none when a byte is out of range.
std::optional<EnvelopeRunner> PreparePartialEnvelope(const uint8_t* partial, uint8_t key,
                                                     const EnvelopeLevelInputs& in, const EnvelopeLevelTables& levels,
                                                     const EnvelopeKeyTables& keyTables);

}  // namespace sc55
