/*
 * Runs one partial's amplitude envelope at control rate and builds it from patch bytes.
 * PreparePartialEnvelope fills an EnvelopeRunner with times, levels and factors. start() then sets
 * up the delay and takes the first attack step, tick() moves through the stages once per control
 * period, and release() turns a running envelope toward 0. Every segment step goes to
 * StepEnvelopeSegment: segmentLevels carries the start and target level bytes and segmentTime
 * carries the time index and the curve flag.
 */
#include "synth/sc55/amplitude_envelope.h"

#include <algorithm>

namespace sc55 {

namespace {

uint8_t TimeIndex(uint16_t timeWord) { return uint8_t(timeWord & 0xFF); }
bool Curved(uint16_t timeWord) { return (timeWord & EnvelopeRunner::kCurvedSegment) != 0; }

uint16_t OffsetTime(uint8_t index, uint8_t offset, const EnvelopeTimeTable& table) {
  // An offset of 64 is neutral: with index 40 and offset 70 the result is 40 + 140 - 128 = 52. The
  // clamp keeps the table read within 0 to 127.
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
    // d below 8 finishes the delay at once and keeps levels[3]. Otherwise the rate is 0xFFFF / (d
    // / 8); for a table value of 60, d is 64, the rate is 8191, eight ticks reach 65528 and the
    // ninth passes 0xFFFF.
    const uint16_t d = uint16_t(timeTable[delayIndex] + 4);
    if (d < 8) {
      delayProgress = 0xFFFF;
    } else {
      delayRate = uint16_t(0xFFFF / (d >> 3));
      levels[3] = 0;
      delayProgress = 0;
    }
  }
  // The first step takes one tick from zero progress and level 0 toward L1.
  const EnvelopeSegmentStep s = StepEnvelopeSegment(t, 1, {0, 0}, 0, levels[0], Curved(times[0]), 0);
  progress = s.progress;
  currentLevel = s.level;
  controlWord = (s.controlWord & 0xFF) == kJumpRate ? uint16_t((s.controlWord & 0xFF00) | kFirstRampRate)
                                                      : s.controlWord;
  segmentTime = times[0];
  // Target L1 in the high byte, start 0 in the low byte.
  segmentLevels = uint16_t(levels[0] << 8);
  return true;
}

int EnvelopeRunner::tick(uint16_t ticks, const std::array<uint8_t, 3>& controls, const EnvelopeTimeTable& timeTable) {
  // An out-of-range control fails before any state changes.
  for (uint8_t c : controls)
    if (c >= 128) return 0;
  if (stage >= kEnvelopeFinished) return 1;
  // The delay has its own progress; only the segments move on when theirs
  // is complete.
  if (stage != kEnvelopeDelay && progress.progress == 0xFFFF) {
    ++stage;
    if (stage >= 2 && stage <= 4) {
      segmentTime = times[stage - 1];
      // The old target byte becomes the new start: when stage 2 begins, L1 is the start and L2 the
      // target. Sustain and release load nothing here.
      segmentLevels = uint16_t(levels[stage - 1] << 8 | (segmentLevels >> 8));
    }
    progress.progress = 0;
  }
  switch (stage) {
    case kEnvelopeDelay: {
      // One rate step per call, whatever ticks says; the 32-bit sum catches the step past 0xFFFF.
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
  // A release that has already reached 0 finishes without another step.
  if (stage == kEnvelopeRelease && currentLevel == 0) {
    stage = kEnvelopeFinished;
    return 1;
  }
  // Stages 1 and 2 use controls[0] and velocityFactor1, stages 3 and 4 use controls[1], and
  // release uses controls[2] with keyFactor2; every stage after 2 uses velocityFactor2.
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

std::optional<uint8_t> PrepareNoteLevel(const uint8_t* partial, uint8_t key, const EnvelopeLevelTables& levels,
                                        const EnvelopeKeyLevelTables& keyLevels) {
  const uint8_t level = partial[69], curve = partial[70], sensitivity = partial[71];
  if (!SensitivityInRange(sensitivity) || level >= 128 || curve >= 16 || key >= 128) return std::nullopt;
  const uint32_t a = levels.levelMap[level];
  const uint32_t k = keyLevels.curves[curve][key];
  // The distance of the curve value from 128, scaled by the strength over 128: k = 100 at strength
  // 64 gives (28 × 64) >> 7 = 14.
  const uint32_t distance = ((k >= 128 ? k - 128 : 128 - k) * SensitivityStrength(sensitivity)) >> 7;
  const int32_t g = keyLevels.head[distance];
  int32_t result = a == 255 ? 1 : 255 - int32_t(a);
  // g is added when the sensitivity is below 64 and k is below 128, or when both are at or above
  // those marks; otherwise g is subtracted.
  result += (sensitivity < 64) != (k >= 128) ? g : -g;
  result = std::min(result, 255);
  // The level byte always ends in 1..255.
  return uint8_t(result < 2 ? 1 : result);
}

std::optional<EnvelopeRunner> PreparePartialEnvelope(const uint8_t* partial, uint8_t key,
                                                     const EnvelopeLevelInputs& in, const EnvelopeLevelTables& levels,
                                                     const EnvelopeKeyTables& keyTables) {
  if (key >= 128 || partial[85] >= 16 || partial[86] >= 16) return std::nullopt;
  for (int i : {87, 88, 89, 90})
    if (!SensitivityInRange(partial[i])) return std::nullopt;
  if (in.velocityValue >= 128 || in.sampleLevel >= 128 || in.patchLevel >= 128) return std::nullopt;
  EnvelopeRunner r;
  r.keyFactor1 = KeyScaleFactor(partial[87], keyTables.firstCurves[partial[85]][key], keyTables.wordTable);
  r.keyFactor2 = KeyScaleFactor(partial[88], keyTables.secondCurves[partial[86]][key], keyTables.wordTable);
  // Each attenuation lowers the level in turn, never below 1.
  int32_t f = in.noteLevel;
  for (uint8_t source : {in.velocityValue, in.sampleLevel, in.patchLevel})
    f = std::max<int32_t>(f - levels.levelMap[source], 1);
  for (int i = 0; i < 4; ++i) {
    const uint8_t stageLevel = partial[74 + i];
    if (stageLevel >= 128) return std::nullopt;
    r.levels[i] = levels.levelCurve[std::max<int32_t>(f - levels.levelMap[stageLevel], 0)];
  }
  for (int i = 0; i < 5; ++i) {
    const uint8_t b = partial[78 + i];
    // A clear bit 7 marks a curved segment; the low seven bits are the time index.
    r.times[i] = uint16_t((b & 0x7F) | ((b & 0x80) ? 0 : EnvelopeRunner::kCurvedSegment));
  }
  r.velocityFactor1 = VelocityTimeFactor(partial[89], in.velocity);
  r.velocityFactor2 = VelocityTimeFactor(partial[90], in.velocity);
  return r;
}

void EnvelopeRunner::release() {
  if (stage == kEnvelopeDelay) {
    // With a running delay the note ends unheard; with a delay rate of 0 it goes straight to the
    // attack.
    stage = delayRate != 0 ? kEnvelopeFinished : kEnvelopeAttack;
    return;
  }
  // Only stages up to sustain are released; release and finished stay as they are.
  if (stage > kEnvelopeSustain) return;
  stage = kEnvelopeRelease;
  segmentTime = times[4];
  progress = {0, 0};
  segmentLevels = uint16_t(currentLevel >> 8);  // start the current level's byte, target 0
}

}  // namespace sc55
