// The level of a voice: a note attenuation fixed at start, then each tick
// the headroom left after the module's and part's levels, made linear and
// modulated by the amplitude controllers and both LFOs. The release lowers
// the headroom until the voice dies away.
#include <algorithm>

#include "synth/sc88pro/control_layer.h"

namespace gs88 {

namespace {

// initAmpMod runs once per voice start: it resets the headroom and release state, fixes
// levelKeyTerm and noteAttenuation, and seeds the chip's start ramp with the first level.
// amplitudeTick then calls ampModLevel on every control tick and stores the result in levelTarget
// and amplitudeLevel before the TVA envelope tick runs. applyRandomLevel keeps its draw in the
// note slot, so both partials of one note share it. A returned level of 0 means silence.
constexpr uint32_t kSilent = 0xFFFF;
constexpr int32_t kLevelKeyScale = 37084;
constexpr int32_t kAmplitudeControlScale = 66062;
constexpr int kAmplitudeControlLimit = 4000;
constexpr int kAmplitudeLfoLimit = 4032;
constexpr int32_t kModulationScale = 532608;
constexpr int kModulationLimit = 4032;
// A level that is not silenced keeps the voice alive at the smallest step.
constexpr int kFloorLevel = 2;

}  // namespace

// Order matters: computeNoteAttenuation reads levelKeyTerm and ampModLevel reads noteAttenuation,
// so each is set first. Returns the undoubled level; the start ramp gets it doubled as both its
// initial and destination value, so the voice begins at that level.
int ControlLayer::initAmpMod(int vi) {
  VoiceControl& v = m_voices[size_t(vi)];
  v.headroom = 0xFFFF;
  v.releaseCountdown = false;
  v.tva.leftover = 0;
  const NoteSlot& slot = m_slots[v.slot];
  const int32_t curve = int8_t(m_sound.levelKeyCurve(v.toneCommon, v.partial)[slot.glideKey & 127]);
  // Example: curve byte 64 and depth 128 give 32; 32 * 37084 >> 16 = 18; clearing the low two bits
  // leaves 16.
  v.levelKeyTerm = int16_t(uint16_t(uint32_t(((curve * v.partial.levelKeyFollowDepth) >> 8) * kLevelKeyScale >> 16)) & 0xFFFC);
  v.noteAttenuation = uint16_t(computeNoteAttenuation(vi));
  // releaseCountdown was just cleared, so the tick count is not used here.
  const int level = ampModLevel(vi, 1);
  VoiceStart& start = v.voiceStart;
  start.level.initial = start.level.destination = level * 2;
  start.level.control = unpackRampControl(kLevelRampControl);
  start.ampCombineMode = uint8_t(AmpCombineMode::Product);
  v.levelTarget = level * 2;
  return level;
}

int ControlLayer::computeNoteAttenuation(int vi) {
  VoiceControl& v = m_voices[size_t(vi)];
  // Each partial sum saturates at 0xFFFF. Example: sample 0x8000 + tone 0x100 = 0x8100; a partial
  // level of 0x2000 less a key term of 0x400 adds 0x1C00, giving 0x9D00.
  uint32_t c = uint32_t(v.sampleLevel) + v.toneCommon.toneLevel;
  if (c >= 0x10000) c = kSilent;
  const int32_t d = applyRandomLevel(vi, v.partial.partialLevel);
  // A key term larger than the partial level adds nothing rather than lowering the sum.
  c += uint32_t(std::clamp<int32_t>(d - v.levelKeyTerm, 0, 0xFFFF));
  if (c >= 0x10000) c = kSilent;
  const int input = velocityCurveInput(v.partial, v.velocity);
  const int g = m_sound.velocityCurveOutput(m_sound.tvaVelocityCurve(v.toneCommon, v.partial), v.partial,
                                            std::min(input, 127));
  return int(std::min<uint32_t>(c + uint32_t(m_sound.levelToAttenuationTable(g & 127)), kSilent));
}

// A negative depth turns the random level off. A partial with depth 0 borrows the other partial's
// depth when that partial has a voice, and moves the opposite way, so one partial gets softer
// while the other gets louder.
int ControlLayer::applyRandomLevel(int vi, int x) {
  const VoiceControl& v = m_voices[size_t(vi)];
  NoteSlot& slot = m_slots[v.slot];
  const int d = int8_t(v.partial.randomLevelDepth);
  if (d < 0) return x;
  if (slot.randomLevel == -1) {
    int source = d;
    if (d == 0) {
      const int other = 1 - v.partialIndex;
      if (slot.voices[size_t(other)] == kNone) return x;
      source = int8_t(slot.tone.partials[size_t(other)].randomLevelDepth);
      if (source < 1) return x;
    }
    const int r = random16();
    // Bit 0 is the direction, bits 1-13 the amount. Example: depth 40 and a low byte of 200 give
    // 40 * 200 >> 2 = 2000, shifted to 4000, plus the direction bit, which stays in the value
    // added or subtracted.
    slot.randomLevel = (r & 1) | ((((source * (r & 0xFF)) >> 2) & 0x1FFF) << 1);
  }
  const int word = slot.randomLevel;
  const bool softer = d != 0 ? (word & 1) != 0 : (word & 1) == 0;
  if (softer) {
    const int s = x + word;
    // A sum that goes from below 0x8000 into bit 15 saturates to 0xFFFF; otherwise it is kept to
    // 16 bits.
    return x < 0x8000 && (s & 0x8000) != 0 ? 0xFFFF : s & 0xFFFF;
  }
  return std::max(x - word, 0);
}

// Returns an even level from 0 to 0xFFFE, or kFloorLevel when only the note's own attenuation uses
// up what is left.
int ControlLayer::ampModLevel(int vi, int ticks) {
  VoiceControl& v = m_voices[size_t(vi)];
  const PartState& part = m_parts[v.part];
  uint32_t f = v.headroom;
  if (v.releaseCountdown) {
    // Example: headroom 1000, scaled rate 300 and 2 ticks give a step of 600 and leave 400; the
    // next such tick reaches it and silences the voice.
    const uint32_t step = uint32_t(ticks) * uint32_t(scaledRate(v, v.tva.releaseRate));
    if (step > 0xFFFF || step >= f) {
      v.headroom = 0;
      v.releaseCountdown = false;
      return 0;
    }
    v.headroom = uint16_t(f - step);
  }
  // Each level takes its attenuation from the headroom and silences the
  // voice once one reaches what is left. The attenuations are 16-bit and
  // never negative, so one reaches what is left exactly when their sum
  // reaches the headroom: one compare instead of one per level.
  auto attenuation = [&](int value) { return uint32_t(m_sound.levelToAttenuationTable(value & 127)); };
  uint32_t taken = attenuation(systemFor(v.part).masterVolume) + attenuation(part.params.secondLevel) +
                   attenuation(part.params.level) + attenuation(part.controllers.expression);
  if (const DrumSet* drums = drumSetOf(v)) taken += attenuation(drums->level[v.key & 127]);
  if (taken >= v.headroom) return 0;
  const uint32_t remaining = v.headroom - taken;
  if (v.noteAttenuation >= remaining) return kFloorLevel;
  const int32_t u = int32_t(m_sound.attenuationToLinear(remaining - v.noteAttenuation) >> 1);

  const NoteSlot& slot = m_slots[v.slot];
  int32_t t = controlSum(vi, ControlDestination::Amplitude) + polyPressureTerm(vi, ControlDestination::Amplitude);
  // Only the low 16 bits of the sum are tested for zero; a nonzero sum is clamped to ±4000 before
  // scaling.
  int16_t m = int16_t((t & 0xFFFF) == 0 ? 0
                                        : (std::clamp(t, -kAmplitudeControlLimit, kAmplitudeControlLimit) *
                                           kAmplitudeControlScale) >> 16);
  // Controllers plus the partial's depth scaled by the voice's own fade level, then clamped to
  // ±4032 and multiplied by generator output >> 15, added to m with 16-bit wraparound; LFO 1 below
  // does the same with the slot's shared fade and generator.
  t = controlSum(vi, ControlDestination::Lfo2TvaDepth) +
      (v.partial.lfo2TvaDepth != 0 ? (int32_t(v.partial.lfo2TvaDepth) * v.lfo2.fadeLevel) >> 16 : 0) +
      polyPressureTerm(vi, ControlDestination::Lfo2TvaDepth);
  if (t != 0) {
    m = int16_t(uint16_t(uint32_t(
        m + ((std::clamp(t, -kAmplitudeLfoLimit, kAmplitudeLfoLimit) * m_lfo[v.lfo2Generator].output) >> 15))));
  }
  t = controlSum(vi, ControlDestination::Lfo1TvaDepth) + ((int32_t(v.partial.lfo1TvaDepth) * slot.lfo1.fadeLevel) >> 16) +
      polyPressureTerm(vi, ControlDestination::Lfo1TvaDepth);
  if (t != 0) {
    m = int16_t(uint16_t(uint32_t(
        m + ((std::clamp(t, -kAmplitudeLfoLimit, kAmplitudeLfoLimit) * m_lfo[slot.lfo1Generator].output) >> 15))));
  }
  // Example: u = 0x4000 and k = 0x2000 give 0x4000 + 0x1000 = 0x5000, under the 0x7FFF cap,
  // returned as 0xA000.
  const int32_t k = m == 0 ? 0 : (std::clamp<int32_t>(m, -kModulationLimit, kModulationLimit) * kModulationScale) >> 16;
  return std::min<int32_t>((u + ((k * u) >> 15)) & 0xFFFF, 0x7FFF) * 2;
}

void ControlLayer::amplitudeTick(int vi, int ticks) {
  VoiceControl& v = m_voices[size_t(vi)];
  const int level = ampModLevel(vi, ticks);
  // An Idle voice keeps its stored amplitudeLevel, but levelTarget is still set.
  if (v.state != VoiceState::Idle) v.amplitudeLevel = uint16_t(level);
  v.levelTarget = level * 2;
  tvaEgTick(vi, ticks);
}

}  // namespace gs88
