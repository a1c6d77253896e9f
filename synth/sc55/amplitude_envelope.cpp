#include "synth/sc55/amplitude_envelope.h"

#include <algorithm>

namespace sc55 {

namespace {

uint8_t TimeIndex(uint16_t timeWord) { return uint8_t(timeWord & 0xFF); }
bool Curved(uint16_t timeWord) { return (timeWord & EnvelopeRunner::kCurvedSegment) != 0; }

uint16_t OffsetTime(uint8_t index, uint8_t offset, const EnvelopeTimeTable& table) {
  return table[std::clamp(int32_t(index) + 2 * offset - 128, 0, 127)];
}

}  // namespace

bool EnvelopeRunner::start(uint8_t delayIndex, uint8_t attackOffset, const EnvelopeTimeTable& timeTable) {
  const uint8_t attackIndex = TimeIndex(times[0]);
  if (attackIndex >= 128 || attackOffset >= 128) return false;
  const uint16_t t = ScaleTime(OffsetTime(attackIndex, attackOffset, timeTable), keyFactor1, velocityFactor1);
  delayRate = 0;
  if (delayIndex >= 128) {
    levels[3] = 0;
    delayProgress = 0;
  } else {
    const uint16_t d = uint16_t(timeTable[delayIndex] + 4);
    if (d < 8) {
      delayProgress = 0xFFFF;
    } else {
      delayRate = uint16_t(0xFFFF / (d >> 3));
      levels[3] = 0;
      delayProgress = 0;
    }
  }
  const EnvelopeSegmentStep s = StepEnvelopeSegment(t, 1, {0, 0}, 0, levels[0], Curved(times[0]), 0);
  progress = s.progress;
  currentLevel = s.level;
  controlWord = (s.controlWord & 0xFF) == kJumpRate ? uint16_t((s.controlWord & 0xFF00) | kFirstRampRate)
                                                      : s.controlWord;
  segmentTime = times[0];
  segmentLevels = uint16_t(levels[0] << 8);
  return true;
}

int EnvelopeRunner::tick(uint16_t ticks, const std::array<uint8_t, 3>& controls, const EnvelopeTimeTable& timeTable) {
  for (uint8_t c : controls)
    if (c >= 128) return 0;
  if (stage >= kEnvelopeFinished) return 1;
  // The delay has its own progress; only the segments move on when theirs
  // is complete.
  if (stage != kEnvelopeDelay && progress.progress == 0xFFFF) {
    ++stage;
    if (stage >= 2 && stage <= 4) {
      segmentTime = times[stage - 1];
      segmentLevels = uint16_t(levels[stage - 1] << 8 | (segmentLevels >> 8));
    }
    progress.progress = 0;
  }
  switch (stage) {
    case kEnvelopeDelay: {
      const uint32_t next = uint32_t(delayProgress) + delayRate;
      if (next > 0xFFFF) {
        delayProgress = 0xFFFF;
        stage = kEnvelopeAttack;
      } else {
        delayProgress = uint16_t(next);
      }
      return 1;
    }
    case kEnvelopeSustain:
      progress.carry = 0;
      controlWord = kKeepRamp;
      currentLevel = uint16_t(levels[3] << 8);
      if (levels[3] == 0) stage = kEnvelopeFinished;
      return 1;
    case kEnvelopeFinished:
      return 1;
    default:
      break;
  }
  if (stage == kEnvelopeRelease && currentLevel == 0) {
    stage = kEnvelopeFinished;
    return 1;
  }
  const bool attack = stage <= 2, release = stage == kEnvelopeRelease;
  const uint8_t offset = attack ? controls[0] : release ? controls[2] : controls[1];
  const uint16_t t = ScaleTime(OffsetTime(TimeIndex(segmentTime), offset, timeTable),
                               release ? keyFactor2 : keyFactor1, attack ? velocityFactor1 : velocityFactor2);
  const EnvelopeSegmentStep s = StepEnvelopeSegment(t, ticks, progress, uint8_t(segmentLevels),
                                                    uint8_t(segmentLevels >> 8), Curved(segmentTime), currentLevel);
  progress = s.progress;
  currentLevel = s.level;
  controlWord = s.controlWord;
  return 1;
}

void EnvelopeRunner::release() {
  if (stage == kEnvelopeDelay) {
    stage = delayRate != 0 ? kEnvelopeFinished : kEnvelopeAttack;
    return;
  }
  if (stage > kEnvelopeSustain) return;
  stage = kEnvelopeRelease;
  segmentTime = times[4];
  progress = {0, 0};
  segmentLevels = uint16_t(currentLevel >> 8);  // start the current level's byte, target 0
}

}  // namespace sc55
