#include "synth/sc55/second_envelope.h"

#include <algorithm>
#include <cstdlib>

#include "synth/sc55/envelope_segment.h"

namespace sc55 {

FilterMode PrepareFilterMode(uint8_t filterType) {
  if (filterType > 1) return {};
  return {uint16_t(filterType * 512 + 256), true, 0};
}

std::optional<uint16_t> SecondEnvelopeTiming::duration(uint8_t timeByte, SecondEnvelopeInterval interval,
                                                       const std::array<uint16_t, 128>& timeTable) const {
  uint8_t offset;
  uint16_t keyFactor, velocityFactor;
  switch (interval) {
    case SecondEnvelopeInterval::kAttack:
      offset = attackOffsetEnabled ? offsets[0] : 64;
      keyFactor = keyFactor1, velocityFactor = velocityFactor1;
      break;
    case SecondEnvelopeInterval::kDecay:
      offset = offsets[1];
      keyFactor = keyFactor1, velocityFactor = velocityFactor2;
      break;
    default:
      offset = offsets[2];
      keyFactor = keyFactor2, velocityFactor = velocityFactor2;
      break;
  }
  if (timeByte >= 128 || offset >= 128) return std::nullopt;
  const uint16_t t = timeTable[std::clamp(int32_t(timeByte) + 2 * offset - 128, 0, 127)];
  return ScaleTime(t, keyFactor, velocityFactor);
}

std::optional<SecondEnvelopeTiming> PrepareSecondEnvelopeTiming(const uint8_t* partial, uint8_t key, uint8_t velocity,
                                                                const SecondEnvelopeTimingKeyCurves& curves,
                                                                const std::array<uint16_t, 256>& factorTable) {
  const uint8_t curve1 = partial[57], curve2 = partial[58];
  if (curve1 > 15 || curve2 > 15 || key >= 128) return std::nullopt;
  for (int i : {59, 60, 62, 63})
    if (!SensitivityInRange(partial[i])) return std::nullopt;
  SecondEnvelopeTiming timing;
  timing.keyFactor1 = KeyScaleFactor(partial[59], curves.firstCurves[curve1][key], factorTable);
  timing.keyFactor2 = KeyScaleFactor(partial[60], curves.secondCurves[curve2][key], factorTable);
  timing.velocityFactor1 = VelocityTimeFactor(partial[62], velocity);
  timing.velocityFactor2 = VelocityTimeFactor(partial[63], velocity);
  return timing;
}

namespace {

// start +/- the covered part of the way; a way across 0 is capped so it
// stays within 16 signed bits.
int16_t Between(int16_t start, int16_t target, uint32_t progress) {
  uint32_t distance = uint32_t(std::abs(int32_t(target) - start));
  if ((start < 0) != (target < 0)) distance = std::min<uint32_t>(distance, 0x7FFF);
  const int32_t moved = int32_t((progress * distance) >> 16);
  return int16_t(target < start ? start - moved : start + moved);
}

}  // namespace

int SecondEnvelopeReleaseState::advance(bool hold, uint16_t ticks, const SecondEnvelopeTiming& timing,
                                        const std::array<uint16_t, 128>& timeTable, uint16_t& currentCutoff) {
  if (hold) return 1;
  if ((stage & 1) || stage > 22) return 0;
  if (progress == 0xFFFF) {
    progress = 0;
    stage = stage < 12 ? stage + 2 : 22;
    if (stage == 4 || stage == 6 || stage == 8) {
      const int i = (stage - 4) / 2;
      startValue = targetValue;
      timeByte = stageTimes[i];
      targetValue = stageTargets[i];
    }
  }
  if (stage == 0) {
    currentCutoff = 0;
    ticksToTarget = 0;
    value = startValue;
    return 2;
  }
  if (stage == 10 || stage == 22) {
    carry = 0;
    ticksToTarget = 8;
    value = targetValue;
    return 2;
  }
  if (stage > 12) return 1;
  const SecondEnvelopeInterval interval = stage <= 4   ? SecondEnvelopeInterval::kAttack
                                          : stage <= 8 ? SecondEnvelopeInterval::kDecay
                                                       : SecondEnvelopeInterval::kRelease;
  const std::optional<uint16_t> p = timing.duration(timeByte, interval, timeTable);
  if (!p) return 0;
  if (*p <= 8) {
    // Short enough for the filter ramp to cover in one update.
    ticksToTarget = uint8_t(*p);
    progress = 0xFFFF;
    value = targetValue;
    return 2;
  }
  ticksToTarget = 8;
  const uint32_t rate = 524288u / *p;
  const uint32_t o = progress + rate * uint16_t(ticks + carry);
  carry = 0;
  if (o < 0x10000) {
    progress = uint16_t(o);
    value = Between(startValue, targetValue, o);
  } else {
    progress = 0xFFFF;
    carry = uint16_t((o - 0xFFFF) / rate);
    value = targetValue;
  }
  return 2;
}

void SecondEnvelopeReleaseState::release() {
  stage = 12;
  progress = 0;
  carry = 0;
  timeByte = releaseTimeByte;
  startValue = value;
  targetValue = releaseTarget;
}

int AdvanceSecondEnvelope(SecondEnvelopeReleaseState& release, SecondEnvelopePcmState& pcm, bool hold, uint16_t ticks,
                          const SecondEnvelopeTiming& timing, const std::array<uint16_t, 128>& timeTable,
                          const FilterVoiceInputs& inputs, const SecondEnvelopePcmTables& tables) {
  SecondEnvelopeReleaseState nextRelease = release;
  SecondEnvelopePcmState nextPcm = pcm;
  const int result = nextRelease.advance(hold, ticks, timing, timeTable, nextPcm.currentCutoff);
  if (result == 0) return 0;
  if (result == 2 && !nextPcm.advance(nextRelease.value, inputs.output, inputs.resonance, inputs.resonanceOffset,
                                      inputs.resonanceLimit, nextRelease.ticksToTarget, tables))
    return 0;
  release = nextRelease;
  pcm = nextPcm;
  return result;
}

}  // namespace sc55
