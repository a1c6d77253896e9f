/*
 * Runs a second envelope per voice whose values go to the PCM state's cutoff.
 * `PrepareSecondEnvelopeTiming` turns a partial's key and velocity bytes into time-scaling
 * factors. `InstallSecondEnvelopeTargets` fills five levels and their time bytes,
 * `InitializeSecondEnvelope` makes the first jump and attack step, and `AdvanceSecondEnvelope`
 * then moves from stage to stage. Stages are even numbers, and `progress` is a 16-bit fraction of
 * the current segment where FFFFh means the segment is done. Both the initialising and the
 * advancing path work on copies and commit only when every step succeeds.
 */
#include "synth/sc55/second_envelope.h"

#include <algorithm>
#include <cstdlib>

#include "synth/sc55/envelope_segment.h"

namespace sc55 {

FilterMode PrepareFilterMode(uint8_t filterType) {
  // Only filter types 0 and 1 are active, giving 256 and 768; any other type gives the default
  // mode.
  if (filterType > 1) return {};
  return {uint16_t(filterType * 512 + 256), true, 0};
}

std::optional<uint16_t> SecondEnvelopeTiming::duration(uint8_t timeByte, SecondEnvelopeInterval interval,
                                                       const std::array<uint16_t, 128>& timeTable) const {
  uint8_t offset;
  uint16_t keyFactor, velocityFactor;
  switch (interval) {
    case SecondEnvelopeInterval::kAttack:
      // With the attack offset disabled, 64 cancels the `2 * offset - 128` term below.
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
  // For example, time 40 with offset 70 reads entry 40 + 140 - 128 = 52, while offset 64 reads
  // entry 40. The result is clamped to the table's 0..127.
  const uint16_t t = timeTable[std::clamp(int32_t(timeByte) + 2 * offset - 128, 0, 127)];
  return ScaleTime(t, keyFactor, velocityFactor);
}

std::optional<SecondEnvelopeTiming> PrepareSecondEnvelopeTiming(const uint8_t* partial, uint8_t key, uint8_t velocity,
                                                                const SecondEnvelopeTimingKeyCurves& curves,
                                                                const std::array<uint16_t, 256>& factorTable) {
  const uint8_t curve1 = partial[57], curve2 = partial[58];
  // Curve numbers above 15, a key of 128 or more, or any sensitivity out of range reject the
  // partial.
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
  // For example, a way from -20000 to 20000 is capped at 32767, so the result stays within 16
  // bits.
  if ((start < 0) != (target < 0)) distance = std::min<uint32_t>(distance, 0x7FFF);
  // `progress` is a fraction of 65536; 0x8000 over a distance of 1000 moves 500.
  const int32_t moved = int32_t((progress * distance) >> 16);
  return int16_t(target < start ? start - moved : start + moved);
}

}  // namespace

int SecondEnvelopeReleaseState::advance(bool hold, uint16_t ticks, const SecondEnvelopeTiming& timing,
                                        const std::array<uint16_t, 128>& timeTable, uint16_t& currentCutoff) {
  // A held envelope reports 1 and changes nothing.
  if (hold) return 1;
  // Odd stages and stages past 22 are stopped and report 0.
  if ((stage & 1) || stage > 22) return 0;
  if (progress == 0xFFFF) {
    progress = 0;
    // A finished segment moves on by two stages up to 12; after release (12) it goes to 22.
    stage = stage < 12 ? stage + 2 : 22;
    // Stages 4, 6 and 8 take the next of the three stage targets; stage 4 takes index 0, and the
    // old target becomes the new start.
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
  // Stages 10 and 22 hold their target, so the carried ticks are dropped.
  if (stage == 10 || stage == 22) {
    carry = 0;
    ticksToTarget = 8;
    value = targetValue;
    return 2;
  }
  if (stage > 12) return 1;
  // Stages 2 and 4 are attack, 6 and 8 are decay, and 12 is release.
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
  // A segment of p ticks takes about p/8 updates. For example, p = 800 gives rate 655, which fills
  // 65536 in about 100 ticks.
  const uint32_t rate = 524288u / *p;
  const uint32_t o = progress + rate * uint16_t(ticks + carry);
  carry = 0;
  if (o < 0x10000) {
    progress = uint16_t(o);
    value = Between(startValue, targetValue, o);
  } else {
    progress = 0xFFFF;
    // Ticks past the segment's end carry into the next one. For example, o = FFFFh + 2 * rate
    // gives a carry of 2.
    carry = uint16_t((o - 0xFFFF) / rate);
    value = targetValue;
  }
  return 2;
}

void SecondEnvelopeReleaseState::release() {
  // The release starts from the current value, wherever the envelope stood.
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
  // Working on copies means a failing step leaves both states as they were.
  SecondEnvelopeReleaseState nextRelease = release;
  SecondEnvelopePcmState nextPcm = pcm;
  const int result = nextRelease.advance(hold, ticks, timing, timeTable, nextPcm.currentCutoff);
  if (result == 0) return 0;
  // Only result 2 feeds a new value to the PCM state; result 1 commits the unchanged copies.
  if (result == 2 && !nextPcm.advance(nextRelease.value, inputs.output, inputs.resonance, inputs.resonanceOffset,
                                      inputs.resonanceLimit, nextRelease.ticksToTarget, tables))
    return 0;
  release = nextRelease;
  pcm = nextPcm;
  return result;
}

namespace {

int16_t Saturate16(int64_t v) { return int16_t(std::clamp<int64_t>(v, -0x7FFF, 0x7FFF)); }

}  // namespace

int16_t SecondEnvelopeKeyFollowBase(const uint8_t* partial, uint8_t key,
                                    const SecondEnvelopePreparationTables& tables) {
  // Curve values sit around 4000h, and a sensitivity of 64 selects entry 0 of the scale table.
  const uint32_t r = tables.curves[partial[40] & 15][key & 0x7F];
  const uint8_t sensitivity = partial[41];
  const uint32_t scale = tables.targetTables.first[std::abs(int32_t(sensitivity) - 64)];
  const int64_t c = int64_t(scale) * (r > 0x4000 ? r - 0x4000 : 0x4000 - r) / 256;
  // When the sensitivity and the curve value lie on the same side of their centres, the result is
  // positive; otherwise it is negated.
  return Saturate16((sensitivity < 64) == (r < 0x4000) ? c : -c);
}

int16_t SecondEnvelopeDepthFactor(const uint8_t* partial, uint8_t velocity, const SecondEnvelopeTargetTables& tables) {
  const uint8_t sensitivity = partial[61];
  // A sensitivity of 64 means full depth, whatever the velocity.
  if (sensitivity == 64) return 0x7FFF;
  const uint32_t t = uint32_t(uint8_t(127 - velocity)) * tables.second[std::abs(int32_t(sensitivity) - 64) & 0xFF];
  return sensitivity < 64 ? int16_t(t - 0x7FFF) : int16_t(t ^ 0x7FFF);
}

void InstallSecondEnvelopeTargets(SecondEnvelopeReleaseState& state, const uint8_t* partial, int16_t base,
                                  int16_t depthFactor, const SecondEnvelopeTargetTables& tables,
                                  const std::array<uint8_t, 256>& levelTable) {
  // The depth is scaled by the size of `depthFactor` over 8000h; its sign only picks the direction
  // below.
  const int64_t depth = int64_t(tables.wordTable[partial[44]]) * std::abs(int32_t(depthFactor)) / 0x8000;
  int16_t levels[5];
  for (int i = 0; i < 5; ++i) {
    const uint8_t e = partial[45 + i];
    const int64_t m = (depth * levelTable[std::abs(int32_t(e) - 64) & 0xFF]) >> 7;
    // A negative factor mirrors every level, so bytes above 64 move down.
    const bool up = depthFactor >= 0 ? e >= 64 : e < 64;
    levels[i] = Saturate16(up ? int64_t(base) + m : int64_t(base) - m);
  }
  // Level 0 is the attack target, levels 1 to 3 are the stage targets and level 4 is the release
  // target.
  state.targetValue = levels[0];
  state.stageTargets = {levels[1], levels[2], levels[3]};
  state.releaseTarget = levels[4];
  state.timeByte = partial[50] & 0x7F;
  state.stageTimes = {uint8_t(partial[51] & 0x7F), uint8_t(partial[52] & 0x7F), uint8_t(partial[53] & 0x7F)};
  state.releaseTimeByte = partial[54] & 0x7F;
  state.startValue = base;
  state.value = base;
}

std::optional<FirstFilterRamp> InitializeSecondEnvelope(SecondEnvelopeReleaseState& release,
                                                        SecondEnvelopePcmState& pcm, const SecondEnvelopeTiming& timing,
                                                        const std::array<uint16_t, 128>& timeTable,
                                                        const FilterVoiceInputs& inputs,
                                                        const SecondEnvelopePcmTables& tables) {
  // The jump starts from a cutoff of 0 and reaches the start value in zero ticks.
  SecondEnvelopePcmState jump = pcm;
  jump.currentCutoff = 0;
  if (!jump.advance(release.startValue, inputs.output, inputs.resonance, inputs.resonanceOffset,
                    inputs.resonanceLimit, 0, tables))
    return std::nullopt;
  const std::optional<uint16_t> p = timing.duration(release.timeByte, SecondEnvelopeInterval::kAttack, timeTable);
  if (!p) return std::nullopt;
  SecondEnvelopeReleaseState next = release;
  // The first step advances by one tick at the same rate `advance` uses.
  if (*p > 8) {
    const uint32_t rate = 524288u / *p;
    next.value = Between(next.startValue, next.targetValue, rate);
    next.progress = uint16_t(rate);
    next.ticksToTarget = 8;
  } else {
    next.value = next.targetValue;
    next.progress = 0xFFFF;
    next.ticksToTarget = uint8_t(*p);
  }
  SecondEnvelopePcmState attack = jump;
  if (!attack.advance(next.value, inputs.output, inputs.resonance, inputs.resonanceOffset, inputs.resonanceLimit,
                      next.ticksToTarget, tables))
    return std::nullopt;
  // The jump's own word names its target unless it had nowhere to go.
  const uint16_t targetByte = jump.controlWord == kKeepRamp ? jump.currentCutoff >> 8 : jump.controlWord >> 8;
  release = next;
  pcm = attack;
  // The low byte carries `kFirstRampRate`, and the jump's cutoff is returned with it.
  return FirstFilterRamp{uint16_t(targetByte << 8 | kFirstRampRate), jump.currentCutoff};
}

}  // namespace sc55
