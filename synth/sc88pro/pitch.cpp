// The pitch of a voice: an 18-bit word (16384 per octave, 0x38000 plays the
// wave one cell per frame) from the sample's root key and tuning, the glide
// key, stretch, detune, the part's and module's tuning, both LFOs, the
// controllers and the pitch envelope.
#include <algorithm>

#include "synth/sc88pro/control_layer.h"

namespace gs88 {

namespace {

constexpr int32_t kUnityPitch = 0x38000;
constexpr int32_t kMaxPitch = 0x3FFFF;
// computePitch caps the key's distance above the root at 24 semitones before the table read; no
// lower cap is applied.
constexpr int kMaxSemitonesAboveRoot = 24;
constexpr int32_t kFineTuneScale = 10920;     // 8191 x this >> 16 = 1364, a semitone
// Depth is clamped to ±4032 so that t × 133156 fits in 32 bits. 4032 gives 16384 after >> 15, and
// with a full output of 32767 the swing peaks at 8191, just under half an octave.
constexpr int32_t kVibratoDepthScale = 133156;
constexpr int kVibratoDepthLimit = 4032;
// 3048 × 704544 = 2,147,450,112, just below 2^31, and >> 16 turns it into 32767, about two
// octaves.
constexpr int32_t kPitchControlScale = 704544;
constexpr int kPitchControlLimit = 3048;

// Each pitch term in controllerPitch is added this way, so the running sum wraps rather than
// saturates.
int16_t add16(int16_t a, int32_t b) { return int16_t(uint16_t(uint32_t(a + b))); }

// The chip takes 18 bits; a sum below 0 (only extreme tuning reaches it)
// clamps to the lowest pitch instead of wrapping to the highest.
int32_t limitPitch(int32_t value) { return value < 0 ? 0 : std::min(value, kMaxPitch); }

int32_t vibrato(int32_t depth, int output) {
  const int32_t t = std::clamp(depth, -kVibratoDepthLimit, kVibratoDepthLimit);
  return ((((t * kVibratoDepthScale) >> 15) & ~1) * output) >> 16;
}

}  // namespace

// Sums loop correction (only while in the loop), sample correction, partial offset, random detune
// and the cached stretch value, then wraps the total to signed 16 bits.
int32_t ControlLayer::basePitch(int vi) {
  const VoiceControl& v = m_voices[size_t(vi)];
  NoteSlot& slot = m_slots[v.slot];
  // The curve read (pointer checks, a division, a checked image read) is
  // the costliest part of a pitch tick, yet its inputs change only while a
  // glide moves the key or a new tone arrives: the value is kept with them.
  StretchCache& stretch = slot.stretch;
  const int key = slot.glideKey & 127;
  if (stretch.key != key || stretch.curveBank != v.toneCommon.curveBank ||
      stretch.curve != v.toneCommon.pitchStretchCurve) {
    stretch.value = int16_t(m_sound.pitchStretchCurve(v.toneCommon)[key]);
    stretch.key = uint8_t(key);
    stretch.curveBank = v.toneCommon.curveBank;
    stretch.curve = v.toneCommon.pitchStretchCurve;
  }
  int32_t sum = (v.inLoop ? v.loopPitchCorrection : 0) + v.pitchCorrection + v.partial.pitchOffset + v.randomDetune +
                stretch.value;
  return int16_t(uint16_t(uint32_t(sum)));
}

// effectiveKey and keyFraction must already be current, which is why pitchTick sets them before
// calling this.
void ControlLayer::computePitch(int vi) {
  VoiceControl& v = m_voices[size_t(vi)];
  v.basePitch = basePitch(vi);
  const int n = std::min(int(v.effectiveKey) - int(v.rootKey), kMaxSemitonesAboveRoot);
  v.pitchWord = v.basePitch + v.keyFraction + m_sound.semitonePitchTable(n) + kUnityPitch;
  v.controllerPitch = controllerPitch(vi);
  v.totalPitch = v.pitchWord + v.controllerPitch;
}

// Adds each term with a 16-bit wrap: fine tune, scale tuning (skipped for drum notes), the Hz
// offset scaled per key, master tune, both vibratos and finally the Pitch controllers.
int32_t ControlLayer::controllerPitch(int vi) {
  const VoiceControl& v = m_voices[size_t(vi)];
  const PartState& part = m_parts[v.part];
  const PartParams& params = part.params;
  int16_t d = int16_t((int32_t(int16_t(uint16_t(part.controllers.fineTune - 8192))) * kFineTuneScale) >> 16);
  if (!v.drumNote) {
    const int e = params.scaleTuning[size_t(v.key % 12)];
    // Bit 7 doubles the step: 74 gives +10, and 0x80 | 74 gives +20.
    const int t = (e & 0x80) == 0 ? e - 64 : 2 * ((e & 127) - 64);
    d = add16(d, m_sound.centsToPitchTable(t));
  }
  // A pitchOffsetFine of 128 adds nothing; each step away from it is scaled by the key's table
  // entry over 256.
  d = add16(d, ((params.pitchOffsetFine - 128) * m_sound.hzOffsetKeyScaleTable(v.effectiveKey & 127)) >> 8);
  d = add16(d, m_sound.masterTunePitch(systemFor(v.part).masterTune));

  // The partial's depth is scaled by the fade level, so its share is zero during the delay and
  // grows as the fade rises.
  int32_t t = controlSum(vi, ControlDestination::Lfo2PitchDepth) +
              (v.partial.lfo2PitchDepth != 0 ? (int32_t(v.partial.lfo2PitchDepth) * v.lfo2.fadeLevel) >> 16 : 0) +
              polyPressureTerm(vi, ControlDestination::Lfo2PitchDepth);
  if ((t & 0xFFFF) != 0) d = add16(d, vibrato(t, m_lfo[v.lfo2Generator].output));

  const NoteSlot& slot = m_slots[v.slot];
  const int b = v.partial.lfo1PitchDepth;
  // Both vibrato-depth modifies push the depth index away from zero: b = 20 with c = 10 gives 30,
  // and b = -20 gives -30. A modify that would cross zero stops the index at zero.
  const int32_t c = int32_t(uint32_t(2 * params.toneModify[0][kVibratoDepth] + 2 * params.toneModify[1][kVibratoDepth] - 256) << 22) >> 22;
  const int index = b < 0 ? std::max(std::min(b - c, 0), -127) : std::clamp(b + c, 0, 127);
  const int32_t e = m_sound.lfoPitchDepthTable(index);
  t = controlSum(vi, ControlDestination::Lfo1PitchDepth) + (e != 0 ? (e * slot.lfo1.fadeLevel) >> 16 : 0) +
      polyPressureTerm(vi, ControlDestination::Lfo1PitchDepth);
  if (t != 0) d = add16(d, vibrato(t, m_lfo[slot.lfo1Generator].output));

  t = controlSum(vi, ControlDestination::Pitch) + polyPressureTerm(vi, ControlDestination::Pitch);
  if ((t & 0xFFFF) == 0) return d;
  return d + ((std::clamp(int32_t(int16_t(uint16_t(t))), -kPitchControlLimit, kPitchControlLimit) * kPitchControlScale) >> 16);
}

// basePitch reads inLoop, so it and the EG release state are cleared before computePitch. With an
// EG depth, one EG tick is taken at once, so the first ramp's destination lies one tick past its
// start value. Bit 0 of the target is cleared.
void ControlLayer::initPitch(int vi) {
  VoiceControl& v = m_voices[size_t(vi)];
  v.pitchEg.releaseActive = false;
  v.pitchEg.leftover = 0;
  v.pitchEg.releaseOutput = 0;
  v.inLoop = false;
  // random16, read as signed, is multiplied by randomPitchDepth over 65536, so a depth of 0 gives
  // no detune.
  v.randomDetune = int16_t((int32_t(int16_t(uint16_t(random16()))) * v.partial.randomPitchDepth) >> 16);
  computePitch(vi);
  initPitchEg(vi);
  int32_t value = limitPitch(v.totalPitch + 2 * v.pitchEg.output);
  v.voiceStart.pitch.initial = value;
  if (v.pitchEg.depth != 0) {
    pitchEgTick(vi, 1);
    value = limitPitch(v.totalPitch + 2 * v.pitchEg.output);
  }
  v.pitchTarget = value & 0x3FFFE;
  v.pitchControl = kLinearRate256;
  v.voiceStart.pitch.destination = v.pitchTarget;
  v.voiceStart.pitch.control = unpackRampControl(kLinearRate256);
}

// Moves the glide, kept as 16.16 key and progress, by one table step per unit; a time of 0 jumps
// at once. Upward, the glide ends on reaching the target. Downward, it ends only once the whole
// key falls below the target, so going from 62 to 60 with step 0x8000 takes five units. When it
// ends, the key snaps to the target.
void ControlLayer::portamentoStep(int s, int ticks) {
  NoteSlot& slot = m_slots[size_t(s)];
  if (!slot.glideActive || ticks <= 0) return;
  const int time = m_parts[slot.part].controllers.portamentoTime;
  bool passed = time == 0;
  int64_t position = int64_t(slot.glideKey) << 16 | slot.glideProgress;
  if (!passed) {
    const int64_t step = m_sound.portamentoStepTable(time);
    for (int unit = 0; unit < ticks && !passed; ++unit) {
      position += slot.glideUpward ? step : -step;
      passed = slot.glideUpward ? position >> 16 >= slot.targetKey : position >> 16 < slot.targetKey;
    }
  }
  if (passed) {
    slot.glideKey = slot.targetKey;
    slot.glideProgress = 0;
    slot.glideActive = false;
  } else {
    slot.glideKey = uint16_t(position >> 16);
    slot.glideProgress = uint16_t(position & 0xFFFF);
  }
}

int ControlLayer::pitchTick(int vi, int ticks) {
  VoiceControl& v = m_voices[size_t(vi)];
  NoteSlot& slot = m_slots[v.slot];
  // Several voices share a slot. Only the first to tick after glideStepped is cleared moves the
  // glide; the rest read the key it moved.
  if (!slot.glideStepped) {
    slot.glideStepped = true;
    portamentoStep(v.slot, ticks);
  }
  // effectiveKey returns the key in the low bits and its fraction in bits 32 and up.
  const uint64_t key = effectiveKey(v.partial, slot.glideKey, slot.glideProgress);
  v.effectiveKey = uint8_t(key);
  v.keyFraction = uint16_t(key >> 32);
  computePitch(vi);
  int control = kLinearRate256;
  if (v.pitchEg.depth != 0) control = pitchEgTick(vi, ticks);
  v.pitchControl = uint16_t(control);
  // The release output joins the EG output in the target, and bit 0 is cleared as in initPitch.
  v.pitchTarget = limitPitch(v.totalPitch + 2 * (v.pitchEg.output + v.pitchEg.releaseOutput)) & 0x3FFFE;
  return control;
}

}  // namespace gs88
