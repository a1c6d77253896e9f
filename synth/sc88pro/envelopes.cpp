// The three envelopes of a voice. The pitch and TVF envelopes are computed
// here tick by tick; the TVA envelope only times its stages and hands the
// chip's envelope ramp a control word and a destination per stage.
#include <algorithm>
#include <cstdlib>

#include "synth/sc88pro/control_layer.h"

namespace gs88 {

namespace {

// A rate product at or above this would not fit 16 bits after the shift by 8, so timeToRate
// returns kRateOverflow instead.
constexpr uint32_t kRateOverflowProduct = 1u << 24;
// The soft pedal reads the TVF velocity curve at about 72% of the velocity.
constexpr int32_t kSoftPedalVelocityScale = 46959;

// Table values below 16 are replaced by 0xFFFF before any multiplier is applied.
uint32_t tableRate(const SoundData& sound, int time) {
  const int r = sound.envelopeTimeToRateTable(time);
  return r < 16 ? 0xFFFFu : uint32_t(r);
}

// Depth of the pitch or TVF envelope after velocity; f < 0x10000 turns the
// envelope off.
uint32_t velocityDepthProduct(int depth, int sensitivity, int velocity) {
  // A positive sensitivity cuts depth more at low velocities and a negative one more at high
  // velocities; for example sensitivity 100 at velocity 27 gives k = 10000, so f = depth × 55535,
  // and velocity 0 with a negative sense wraps to 127.
  const uint32_t k = sensitivity >= 0 ? uint32_t(sensitivity * (127 - velocity))
                                      : uint32_t(std::abs(sensitivity) * ((velocity - 1) & 127));
  // The depth ends up in the high 16 bits of f, so a depth or factor of zero gives f below
  // 0x10000.
  return uint32_t(depth & 0xFFFF) * (0xFFFFu - (k & 0xFFFF));
}

// Wraps to 16 bits, so 0x18000 becomes -32768.
int16_t low16(int32_t value) { return int16_t(uint16_t(uint32_t(value))); }

}  // namespace

// A multiplier of 256 leaves the table rate unchanged: table 0x400 with multiplier 0x200 gives p =
// 0x80000 and a rate of 0x800.
uint64_t timeToRate(const SoundData& sound, int time, int multiplier) {
  const uint32_t p = tableRate(sound, time) * uint32_t(multiplier & 0xFFFF);
  if (p >= kRateOverflowProduct) return kRateOverflow;
  return p >> 8;
}

// Scales the 12-bit mantissa in the low bits by c (256 is unity) while keeping the top two mode
// bits; bits 12–13 select a range, with a factor of 8 between ranges 0 and 1 and a factor of 4
// between the others. For example, range 0 with mantissa 0x10 and c = 256 gives e = 0x1000, which
// shifts by 3 to 0x8000 in range 1, returning mantissa 0x80.
int normalizeTvaRampControl(int w, int c) {
  const uint32_t mode = uint32_t(w) & 0xC000;
  uint32_t range = uint32_t(w) >> 12 & 3;
  uint32_t e = (uint32_t(w) & 0xFFF) * (uint32_t(c) & 0xFFFF);
  // Small products are shifted up into higher ranges to keep precision; large ones are moved down
  // into lower ranges, and the largest saturate at 4095.
  if (e < 0x10000) {
    while (range < 3 && e < 8192) {
      e <<= range == 0 ? 3 : 2;
      ++range;
    }
    return int(mode | range << 12 | e >> 8);
  }
  auto rangeZero = [mode](uint32_t x) { return x > 0xFFFFF ? 4095 : int(mode | x >> 8); };
  switch (range) {
    case 0: return rangeZero(e);
    case 1: return rangeZero(e >> 3);
    case 2:
      if (e < 0x40000) return int(mode | 1u << 12 | e >> 10);
      return rangeZero(e >> 2 >> 3);
    default:
      if (e < 0x40000) return int(mode | 2u << 12 | e >> 10);
      if (e < 0x100000) return int(mode | 1u << 12 | e >> 12);
      return rangeZero(e >> 4 >> 3);
  }
}

// Doubles both modify values and subtracts 256, so 64 and 64 give 0, then sign-extends from 10
// bits; 127 and 127 give 252, and 0 and 0 give -256.
int ControlLayer::toneModifyOffset(int p, int which) const {
  const PartParams& params = m_parts[size_t(p)].params;
  const int32_t sum = 2 * params.toneModify[0][size_t(which)] + 2 * params.toneModify[1][size_t(which)] - 256;
  return int32_t(uint32_t(sum) << 22) >> 22;
}

// Reads the note slot's glideKey, so v.slot must index a valid slot.
int ControlLayer::keyFactor(const Curve& curve, int sensitivity, const VoiceControl& v) const {
  return m_sound.keyTimeMultiplier(curve, sensitivity, m_slots[v.slot].glideKey);
}

// releaseScale is a 16-bit fraction: rate 0x400 at scale 0x8000 becomes 0x200, and a scale of 0
// stops release progress.
int ControlLayer::scaledRate(const VoiceControl& v, int rate) const {
  return v.releaseScaled ? int(uint32_t(rate) * v.releaseScale >> 16) : rate;
}

// --- Pitch envelope --------------------------------------------------------------

void ControlLayer::initPitchEg(int vi) {
  VoiceControl& v = m_voices[size_t(vi)];
  LevelEnvelope& eg = v.pitchEg;
  const Partial& p = v.partial;
  eg.releaseTarget = 0;
  // Both the releaseTarget reset above and this early exit happen before any stage is set up; a
  // depth of 0 later makes pitchEgEnterRelease skip this envelope.
  const uint32_t f = velocityDepthProduct(p.pitchEnvelopeDepth, p.pitchEnvelopeDepthVelocitySense, v.velocity);
  if (f < 0x10000) {
    eg.depth = 0;
    return;
  }
  eg.depth = uint16_t(f >> 16);
  const int key = keyFactor(m_sound.pitchEgKeyTimeCurve(v.toneCommon, p), p.pitchEnvelopeKeyTimeSense, v);
  const int vel = m_sound.velocityTimeMultiplier(p.pitchEnvelopeVelocityTimeSense, v.velocity);
  // The key and velocity factors each treat 256 as unity, and so does their product shifted by 8.
  eg.timeMultiplier = uint16_t(key * vel >> 8);
  // A non-zero first time runs stage 0 from a start level offset by a signed random value, scaled
  // by the random start depth.
  if (p.pitchEnvelopeTimes[0] != 0) {
    eg.stage = 0;
    const int32_t r = int16_t(uint16_t(random16()));
    const int32_t first = int32_t(f >> 16) * p.pitchEnvelopeStartLevel;
    const int32_t sum = (first >> 16) + ((p.pitchEnvelopeRandomStartDepth * r) >> 16);
    // On 16-bit overflow the delta saturates to ±0x7FFF, taking its sign from the unrandomised
    // start term.
    eg.delta = sum > 32767 || sum < -32768 ? int16_t(first < 0 ? -0x7FFF : 0x7FFF) : int16_t(sum);
  } else {
    // With no stage-0 time, stage 1 starts at the stage-0 level: this delta becomes the start once
    // levelStageSetup adds it to 0.
    eg.stage = 1;
    eg.delta = int16_t((int32_t(eg.depth) * p.pitchEnvelopeLevels[0]) >> 16);
  }
  eg.start = 0;
  pitchEgStageSetup(vi);
}

// Shared by the pitch and TVF set-ups once the stage's time is known.
static void levelStageSetup(const SoundData& sound, ControlLayer::LevelEnvelope& eg, int time, int level) {
  // The incoming delta is the previous stage's span, so start + delta becomes this stage's start.
  // The new delta runs to level × depth / 65536; for example, depth 0x7FFF and level 0x4000 give a
  // target of 0x1FFF, and from start 0x1000 the delta is 0xFFF.
  eg.progress = 0;
  const uint32_t p = tableRate(sound, std::clamp(time, 0, 127)) * eg.timeMultiplier;
  // A rate too fast to represent sets progress to 0xFFFF as well, so the next tick ends the stage
  // at once.
  if (p > 0xFFFFFF) {
    eg.rate = 0xFFFF;
    eg.progress = 0xFFFF;
  } else {
    eg.rate = uint16_t(p >> 8);
  }
  eg.start = low16(eg.start + eg.delta);
  eg.output = eg.start;
  eg.delta = low16(((level * int32_t(eg.depth)) >> 16) - eg.start);
}

void ControlLayer::pitchEgStageSetup(int vi) {
  VoiceControl& v = m_voices[size_t(vi)];
  const int a = v.pitchEg.stage;
  levelStageSetup(m_sound, v.pitchEg, v.partial.pitchEnvelopeTimes[size_t(a)], v.partial.pitchEnvelopeLevels[size_t(a)]);
}

// Step 2 of the pitch and TVF ticks: at most one stage ends per tick, the
// remaining units wait for the next. Returns true when a stage ended.
bool ControlLayer::levelEnvelopeTick(VoiceControl& v, LevelEnvelope& eg, int ticks, bool tvf) {
  // Stage 4 means finished or released, so the envelope no longer moves.
  if (eg.stage > 3) return false;
  int n = ticks + eg.leftover;
  while (n > 0) {
    // A stage ends when one more step would carry progress past 0xFFFF; for example, rate 0x4000
    // with progress 0xC000 and 3 ticks ends the stage on the first unit and keeps 2 as leftover.
    if (uint32_t(eg.rate) + eg.progress >= 0x10000) {
      eg.leftover = n - 1;
      const int completed = eg.stage++;
      // The end of stage 3 fixes output at its level and leaves stage at 4.
      if (completed == 3) {
        eg.output = low16(eg.start + eg.delta);
        return true;
      }
      // Recovers the voice index by pointer difference, so v must be an element of m_voices.
      const int vi = int(&v - m_voices.data());
      if (tvf) {
        // TVF stages 2 and 3 use the second velocity time sense, applied to the stored key factor.
        if (completed == 1) {
          const int vel = m_sound.velocityTimeMultiplier(v.partial.tvfVelocityTimeSenses[1], v.velocity);
          eg.timeMultiplier = uint16_t(vel * eg.keyFactor >> 8);
        }
        tvfEgStageSetup(vi);
      } else {
        pitchEgStageSetup(vi);
      }
      return true;
    }
    eg.progress = uint16_t(eg.progress + eg.rate);
    --n;
  }
  eg.leftover = 0;
  // Output moves linearly: start + delta × progress / 65536.
  if (!tvf || eg.delta != 0) eg.output = low16(eg.start + ((int32_t(eg.delta) * eg.progress) >> 16));
  return false;
}

// Step 1 of the pitch and TVF ticks.
static void levelReleaseTick(ControlLayer::LevelEnvelope& eg, int rate, int ticks) {
  // Release output is an offset that rises linearly from 0 to releaseTarget: rate 0x1000 over 4
  // ticks gives progress 0x4000, which is a quarter of a 0x2000 target, 0x800. Overshooting snaps
  // to the target and ends the release.
  const uint32_t step = uint32_t(ticks) * uint32_t(rate);
  if (step > 0xFFFF || eg.releaseProgress + step > 0xFFFF) {
    eg.releaseOutput = eg.releaseTarget;
    eg.releaseActive = false;
  } else {
    eg.releaseProgress = uint16_t(eg.releaseProgress + step);
    eg.releaseOutput = int16_t((int32_t(eg.releaseProgress) * eg.releaseTarget) >> 16);
  }
}

int ControlLayer::pitchEgTick(int vi, int ticks) {
  VoiceControl& v = m_voices[size_t(vi)];
  LevelEnvelope& eg = v.pitchEg;
  // The returned value is the pitch ramp's control word; a release rate of 0xFFFF selects the
  // instant ramp.
  int control = kLinearRate256;
  if (eg.releaseActive) {
    if (eg.releaseRate == 0xFFFF) control = kInstantPitchRamp;
    levelReleaseTick(eg, scaledRate(v, eg.releaseRate), ticks);
  }
  levelEnvelopeTick(v, eg, ticks, false);
  return control;
}

void ControlLayer::pitchEgEnterRelease(int vi) {
  VoiceControl& v = m_voices[size_t(vi)];
  LevelEnvelope& eg = v.pitchEg;
  // With no depth, releaseTarget stays 0 from initPitchEg.
  if (eg.depth == 0) return;
  eg.releaseProgress = 0;
  const int key = keyFactor(m_sound.pitchEgReleaseKeyTimeCurve(v.toneCommon, v.partial),
                            v.partial.pitchEnvelopeReleaseKeyTimeSense, v);
  // The time is masked to 7 bits here, while the TVF release clamps its offset time to 0..127.
  const uint64_t rate = timeToRate(m_sound, v.partial.pitchEnvelopeReleaseTime & 0x7F, key);
  eg.releaseRate = uint16_t(rate);
  // Pre-filled progress makes the first release tick with a non-zero step snap straight to the
  // target.
  if (rate == kRateOverflow) eg.releaseProgress = 0xFFFF;
  // An absolute level at this point; enterRelease turns it into an offset from the current output.
  eg.releaseTarget = low16((v.partial.pitchEnvelopeReleaseLevel * int32_t(eg.depth)) >> 16);
}

// --- TVF envelope ------------------------------------------------------------------

void ControlLayer::initTvfEg(int vi) {
  VoiceControl& v = m_voices[size_t(vi)];
  LevelEnvelope& eg = v.tvfEg;
  const Partial& p = v.partial;
  // Cleared first so that a voice with no TVF depth adds nothing to the cutoff.
  eg.output = 0;
  const Curve curve = m_sound.tvfVelocityCurve(v.toneCommon, p);
  const bool soft = m_parts[v.part].controllers.soft >= 64;
  // With the soft pedal at 64 or above, velocity 127 reads the curve at 91.
  const int velocity = curve[soft ? (v.velocity * kSoftPedalVelocityScale) >> 16 : v.velocity & 0x7F];
  // Depth uses the curved velocity, while the time multipliers below use the raw v.velocity.
  const uint32_t f = velocityDepthProduct(p.tvfEnvelopeDepth, p.tvfEnvelopeDepthVelocitySense, velocity);
  if (f < 0x10000) {
    eg.depth = 0;
    return;
  }
  eg.depth = uint16_t(f >> 16);
  // Kept because the multiplier is rebuilt with the second velocity sense when stage 1 ends.
  eg.keyFactor = uint16_t(keyFactor(m_sound.tvfEgKeyTimeCurve(v.toneCommon, p), p.tvfEnvelopeKeyTimeSense, v));
  int t1 = p.tvfEnvelopeTimes[0];
  if (p.tvfEnvelopeFlags & 0x10) t1 += attackOffset(v.part);
  // A non-positive first time skips stage 0. Otherwise stage 0 starts with a zero delta, so it
  // ramps from 0 up to level 0.
  if (t1 < 1) {
    eg.stage = 1;
    eg.delta = low16((int32_t(eg.depth) * p.tvfEnvelopeLevels[0]) >> 16);
  } else {
    eg.stage = 0;
    eg.delta = 0;
  }
  eg.start = 0;
  const int vel = m_sound.velocityTimeMultiplier(p.tvfVelocityTimeSenses[0], v.velocity);
  eg.timeMultiplier = uint16_t(vel * eg.keyFactor >> 8);
  tvfEgStageSetup(vi);
}

void ControlLayer::tvfEgStageSetup(int vi) {
  VoiceControl& v = m_voices[size_t(vi)];
  const int a = v.tvfEg.stage;
  int time = v.partial.tvfEnvelopeTimes[size_t(a)];
  // Stages 2 and 3 add the part's decay offset; stages 0 and 1 add the attack offset only when
  // flag 0x10 is set. levelStageSetup clamps the sum to 0..127.
  if (a >= 2) {
    time += decayOffset(v.part);
  } else if (v.partial.tvfEnvelopeFlags & 0x10) {
    time += attackOffset(v.part);
  }
  levelStageSetup(m_sound, v.tvfEg, time, v.partial.tvfEnvelopeLevels[size_t(a)]);
}

void ControlLayer::tvfEgTick(int vi, int ticks) {
  VoiceControl& v = m_voices[size_t(vi)];
  if (v.tvfEg.releaseActive) levelReleaseTick(v.tvfEg, scaledRate(v, v.tvfEg.releaseRate), ticks);
  levelEnvelopeTick(v, v.tvfEg, ticks, true);
}

void ControlLayer::tvfEgEnterRelease(int vi) {
  VoiceControl& v = m_voices[size_t(vi)];
  LevelEnvelope& eg = v.tvfEg;
  if (eg.depth == 0) return;
  eg.releaseProgress = 0;
  const int key = keyFactor(m_sound.tvfEgReleaseKeyTimeCurve(v.toneCommon, v.partial),
                            v.partial.tvfEnvelopeReleaseKeyTimeSense, v);
  // The release offset is added and then clamped, so the time stays within the rate table's
  // 0..127.
  const int time = std::clamp(v.partial.tvfEnvelopeReleaseTime + releaseOffset(v.part), 0, 127);
  const uint64_t rate = timeToRate(m_sound, time, key);
  eg.releaseRate = uint16_t(rate);
  if (rate == kRateOverflow) eg.releaseProgress = 0xFFFF;
  eg.releaseTarget = low16((v.partial.tvfEnvelopeReleaseLevel * int32_t(eg.depth)) >> 16);
}

// --- TVA envelope --------------------------------------------------------------------

void ControlLayer::tvaStageParameters(int vi, int a) {
  VoiceControl& v = m_voices[size_t(vi)];
  AmplitudeEnvelope& eg = v.tva;
  const Partial& p = v.partial;
  // Stages 0 and 1 take the part's attack offset, and stages 2 and 3 its decay offset.
  const int offset = a < 2 ? attackOffset(v.part) : decayOffset(v.part);
  const int wanted = p.tvaTimes[size_t(a)] + offset;
  int time = 0;
  int stage = a;
  uint32_t c = eg.timeMultiplier;
  bool skipAttack = false;
  // A non-positive time gives time 0 for later stages, but for stage 0 it jumps straight to stage
  // 1.
  if (wanted < 1) {
    if (a == 0) skipAttack = true;
  } else {
    time = std::min(wanted, 127);
  }
  if (!skipAttack) {
    // Stage 1 keeps only the key factor; stage 0 adds the first velocity sense and stages 2–3 the
    // second.
    if (a != 1) {
      const int sense = a == 0 ? p.tvaVelocityTimeSenses[0] : p.tvaVelocityTimeSenses[1];
      c = c * uint32_t(m_sound.velocityTimeMultiplier(sense, v.velocity)) >> 8;
    }
    eg.stageMultiplier = uint16_t(c);
    const uint32_t product = tableRate(m_sound, time) * (c & 0xFFFF);
    if (product < kRateOverflowProduct) {
      eg.rate = uint16_t(product >> 8);
    } else if (a == 0) {
      skipAttack = true;
    } else {
      eg.rate = 0xFFFF;
      eg.progress = 0xFFFF;
    }
  }
  if (skipAttack) {
    stage = 1;
    time = std::clamp(p.tvaTimes[1] + attackOffset(v.part), 0, 127);
    c = eg.timeMultiplier;
    eg.stageMultiplier = uint16_t(c);
    const uint32_t product = tableRate(m_sound, time) * (c & 0xFFFF);
    if (product < kRateOverflowProduct) {
      eg.rate = uint16_t(product >> 8);
    } else {
      eg.rate = 0xFFFF;
      eg.progress = 0xFFFF;
    }
  }
  eg.stage = uint8_t(stage);
  int word;
  // A non-zero stage curve takes the linear table word with bit 14 set as its mode; otherwise the
  // exponential word is used as is.
  if (p.tvaStageCurves[size_t(stage)] != 0) {
    word = (m_sound.tvaRampControlLinearTable(time) & 0x3FFF) | 0x4000;
  } else {
    word = m_sound.tvaRampControlExponentialTable(time) & 0xFFFF;
  }
  // The chip ramp's control word is scaled by the same multiplier c as the rate.
  eg.controlWord = uint16_t(normalizeTvaRampControl(word, int(c)));
}

void ControlLayer::initTva(int vi, int level) {
  VoiceControl& v = m_voices[size_t(vi)];
  AmplitudeEnvelope& eg = v.tva;
  const Partial& p = v.partial;
  VoiceStart& start = v.voiceStart;
  uint32_t e;
  // A fresh attack, or keyOnDelay bit 7, restarts the envelope; otherwise the ramp continues from
  // the saved envelope value.
  if (v.freshAttack || (p.keyOnDelay & 0x80) != 0) {
    eg.timeMultiplier = uint16_t(keyFactor(m_sound.tvaEgKeyTimeCurve(v.toneCommon, p), p.tvaKeyTimeSense, v));
    eg.progress = 0;
    tvaStageParameters(vi, 0);
    // Stage 0 starts from silence; a skipped attack starts at level 0 and heads for level 1.
    const uint32_t g = eg.stage == 0 ? 0 : m_sound.levelFromAttenuation(p.tvaLevels[0]);
    eg.target = uint16_t(m_sound.levelFromAttenuation(p.tvaLevels[eg.stage == 0 ? 0 : 1]));
    start.envelope.initial = int32_t(g * 2);
    // Amplifier target: level × g / 65536 × 8, so level 0x8000 with g 0x4000 gives 0x10000 and a
    // gain of 0x1000.
    e = g == 0 ? 0 : uint32_t(level) * g / 0x10000 * 8;
  } else {
    start.envelope.initial = v.savedEnvelope * 2;
    e = uint32_t(level) * uint32_t(v.savedEnvelope) / 0x10000 * 8;
  }
  start.envelope.destination = int32_t(eg.target) * 2;
  start.envelope.control = unpackRampControl(eg.controlWord);
  start.ampTarget = e;
  start.amplifierGain = uint16_t(e >> 4);
}

void ControlLayer::tvaEgTick(int vi, int ticks) {
  VoiceControl& v = m_voices[size_t(vi)];
  AmplitudeEnvelope& eg = v.tva;
  // changed tells the caller that this tick produced a new target and control word.
  eg.changed = false;
  if (eg.stage > 3) return;
  int n = ticks + eg.leftover;
  while (n > 0) {
    if (uint32_t(eg.rate) + eg.progress >= 0x10000) {
      eg.leftover = n - 1;
      const int completed = eg.stage++;
      if (completed == 3) return;  // sustain: the ramp stays at its last destination
      eg.progress = 0;
      tvaStageParameters(vi, eg.stage);
      eg.target = uint16_t(m_sound.levelFromAttenuation(v.partial.tvaLevels[eg.stage]));
      eg.changed = true;
      return;
    }
    eg.progress = uint16_t(eg.progress + eg.rate);
    --n;
  }
  eg.leftover = 0;
}

// --- Release -----------------------------------------------------------------------------

void ControlLayer::enterRelease(int vi) {
  VoiceControl& v = m_voices[size_t(vi)];
  pitchEgEnterRelease(vi);
  tvfEgEnterRelease(vi);
  const int time = std::clamp(v.partial.tvaReleaseTime + releaseOffset(v.part), 0, 127);
  const int key = keyFactor(m_sound.tvaEgReleaseKeyTimeCurve(v.toneCommon, v.partial), v.partial.tvaReleaseKeyTimeSense, v);
  // The TVA gets only a release rate here; its ramp is held through m_bank below.
  v.tva.releaseRate = uint16_t(timeToRate(m_sound, time, key));
  v.pitchEg.releaseActive = true;
  v.tvfEg.releaseActive = true;
  v.releaseCountdown = true;
  // Without continuous hold, all three envelopes are frozen at stage 4. Each release target
  // becomes target minus output, so output plus releaseOutput moves from the current level to the
  // release level.
  if (!v.continuousHold) {
    for (LevelEnvelope* eg : {&v.pitchEg, &v.tvfEg}) {
      eg->stage = 4;
      eg->releaseTarget = low16(eg->releaseTarget - eg->output);
    }
    v.tva.stage = 4;
    m_bank.setRampHold(vi, Ramp::Envelope, true);
  }
  // From now on scaledRate applies releaseScale, which updateReleaseScale maintains.
  v.releaseScaled = true;
  if (v.slot != kNone) {
    NoteSlot& slot = m_slots[v.slot];
    // The slot's LFO1 is adjusted only by the first of its voices to enter release.
    if (!slot.lfo1ReleaseHandled) {
      slot.lfo1ReleaseHandled = true;
      if (slot.lfo1.delayRate == 0) slot.lfo1.fadeLevel = 1;
    }
  }
  if (v.lfo2.delayRate == 0) v.lfo2.fadeLevel = 1;
}

void ControlLayer::updateReleaseScale(int vi) {
  VoiceControl& v = m_voices[size_t(vi)];
  if (!v.releaseScaled) return;
  if (v.continuousHold) {
    // A deeper pedal reads the table at a lower index, 127 minus the pedal value.
    const int a = m_parts[v.part].controllers.hold;
    if (a != 0) {
      v.releaseScale = uint16_t(m_sound.holdPedalReleaseScaleTable(127 - (a & 0x7F)));
    } else if (v.fullSpeedRelease) {
      v.releaseScale = 0xFFFF;
    } else {
      // Clearing the flag makes scaledRate return raw rates and stops further updates until the
      // next enterRelease.
      v.releaseScaled = false;
    }
  } else if (v.sustainedByHold) {
    // A scale of 0 gives a step of 0, so the release does not progress while held.
    v.releaseScale = 0;
  } else {
    v.releaseScaled = false;
  }
}

}  // namespace gs88
