// Starting a registered voice: the note's data into the voice, the key-on
// delay, loading every start value and starting a slot's voices together.
#include <algorithm>

#include "synth/sc88pro/control_layer.h"

namespace gs88 {

// Runs a voice's start in order: it copies the note's data, clears both flags, then either begins
// a key-on delay or loads at once, and last tries the slot's joint start.
void ControlLayer::beginVoiceStart(int v) {
  takeNoteInformation(v);
  VoiceControl& voice = m_voices[size_t(v)];
  // Taken first: a voice without a sample leaves its slot while loading,
  // and the other partial then starts alone.
  const int s = voice.slot;
  // Both are cleared first; keyOnDelayDecision sets keyOnDelayRunning again only when a delay
  // applies.
  voice.startPending = false;
  voice.keyOnDelayRunning = false;
  if (!keyOnDelayDecision(v)) loadVoice(v);
  // Only a slot still in use is offered the joint start.
  if (m_slots[size_t(s)].inUse) startSlotVoicesIfReady(s);
}

void ControlLayer::takeNoteInformation(int v) {
  VoiceControl& voice = m_voices[size_t(v)];
  const NoteSlot& slot = m_slots[voice.slot];
  voice.toneCommon = slot.tone.common;
  voice.partial = slot.tone.partials[voice.partialIndex];
  voice.key = slot.key & 0x7F;
  voice.velocity = slot.velocity;
  voice.freshAttack = slot.freshAttack;
  voice.glide = slot.glide;
  // An exclusive class of 0 or more marks a drum note, whose key initKeyAndGlide leaves unshifted.
  voice.drumNote = slot.exclusiveClass >= 0;
  // Known before loading: a release during the key-on delay depends on it.
  voice.continuousHold = (voice.toneCommon.holdFlags & 1) != 0;
  if (voice.freshAttack) {
    voice.attackVelocity = voice.velocity;
  } else {
    voice.velocity = voice.attackVelocity;  // a legato restart keeps the attacking velocity
  }
}

bool ControlLayer::keyOnDelayDecision(int v) {
  VoiceControl& voice = m_voices[size_t(v)];
  const PartParams& params = m_parts[voice.part].params;
  const int d = (voice.partial.keyOnDelay & 0x7F) + params.keyOnDelay[0] + params.keyOnDelay[1];
  // Bit 7 of the partial's byte, or a sum of exactly 128, skips the delay, and the caller loads at
  // once.
  if ((voice.partial.keyOnDelay & 0x80) != 0 || d == 128) return false;
  // A sum up to 127 maps to index 0, 129 to 254 to the sum less 128, and 255 or more to 127; e.g.
  // 10 + 64 + 64 = 138 gives index 10.
  const int index = d < 128 ? 0 : d < 255 ? d - 128 : 127;
  const int multiplier = m_sound.velocityTimeMultiplier(voice.partial.keyOnDelayVelocityTimeSense, voice.velocity);
  const uint64_t rate = timeToRate(m_sound, index, multiplier);
  // An overflowing rate starts progress at 0xFFFF, else at 0; only the low 16 bits of the rate are
  // kept.
  voice.keyOnDelayProgress = rate == kRateOverflow ? 0xFFFF : 0;
  voice.keyOnDelayRate = uint16_t(rate);
  voice.keyOnDelayRunning = true;
  return true;
}

void ControlLayer::loadVoice(int v) {
  VoiceControl& voice = m_voices[size_t(v)];
  // Rebuilt from defaults on each load, so no start value carries over from the voice's last note.
  voice.voiceStart = VoiceStart{};
  voice.voiceStart.outputShift = 3;
  voice.voiceStart.filterType = 0;
  voice.continuousHold = (voice.toneCommon.holdFlags & 1) != 0;
  voice.fullSpeedRelease = (voice.toneCommon.releaseFlags & 1) != 0;
  voice.releaseScaled = false;
  // Must come before selectSample, which reads the slot's glide key, progress, target and
  // glideActive.
  initKeyAndGlide(v);
  initLfo1DelayFade(voice.slot);
  // Without a sample the voice is released and stays unloaded, so neither state nor loaded is set.
  if (!selectSample(v)) {
    releaseVoice(v);
    return;
  }
  recomputeControlSums(voice.part);
  initLfo2DelayFade(v);
  initPitch(v);
  initFilter(v);
  initTva(v, initAmpMod(v));
  initPanAndSends(v);
  m_bank.resetVoice(v);
  voice.state = VoiceState::Loaded;
  voice.loaded = true;
}

void ControlLayer::startSlotVoicesIfReady(int s) {
  const NoteSlot& slot = m_slots[size_t(s)];
  for (int v : slot.voices) {
    if (v == kNone) continue;
    const VoiceControl& voice = m_voices[size_t(v)];
    // A voice that is neither loaded nor in its key-on delay makes the whole slot wait; a voice
    // still in its delay does not hold the loaded ones back.
    if (!voice.keyOnDelayRunning && !voice.loaded) return;
  }
  for (int v : slot.voices) {
    if (v == kNone) continue;
    VoiceControl& voice = m_voices[size_t(v)];
    // A second call skips the voices already sounding, so none is restarted.
    if (!voice.loaded || voice.startPending || voice.state == VoiceState::Sounding) continue;
    m_bank.startVoice(v, voice.voiceStart);
    voice.state = VoiceState::Sounding;
    voice.envelopeLevel = 127;
    voice.sampleEndSeen = false;
  }
}

void ControlLayer::initKeyAndGlide(int v) {
  const VoiceControl& voice = m_voices[size_t(v)];
  NoteSlot& slot = m_slots[voice.slot];
  const PartState& part = m_parts[voice.part];
  slot.glideActive = false;
  slot.glideUpward = false;
  const int e = slot.pitchKey;
  const int f = slot.glideFromKey;
  int from = f;
  if (voice.drumNote) {
    slot.targetKey = uint16_t(e);
    if (f == e) {
      slot.glideKey = uint16_t(e);
      slot.glideProgress = 0;
      return;
    }
  } else {
    // Part key shift, master key shift and coarse tune summed, less 128; e.g. 62 + 2 + 66 gives a
    // shift of 2, so key 60 targets 62.
    const int shift = part.params.keyShift + systemFor(voice.part).masterKeyShift + part.controllers.coarseTune - 128;
    const int target = std::clamp(e + shift, 0, 127);
    slot.targetKey = uint16_t(target);
    if (f != kNone) {
      // The raw keys are compared before shifting; an equal key means no glide.
      if (f == e) {
        slot.glideKey = uint16_t(target);
        slot.glideProgress = 0;
        return;
      }
      // A shifted start that clamps onto the target, as at the ends of 0..127, also means no
      // glide.
      from = std::clamp(f + shift, 0, 127);
      if (from == target) {
        slot.glideKey = uint16_t(target);
        slot.glideProgress = 0;
        return;
      }
    }
  }
  if (voice.glide && part.controllers.portamentoTime != 0) {
    slot.glideActive = true;
    // With no previous key (kNone), the glide starts from the glideKey and progress the slot
    // already holds.
    if (f != kNone) {
      slot.glideKey = uint16_t(from);
      slot.glideProgress = 0;
    }
    slot.glideUpward = slot.targetKey >= slot.glideKey;
  } else {
    slot.glideKey = slot.targetKey;
    slot.glideProgress = 0;
  }
}

bool ControlLayer::selectSample(int v) {
  VoiceControl& voice = m_voices[size_t(v)];
  const NoteSlot& slot = m_slots[voice.slot];
  // The integer key is in the low byte of the result, and its fraction is in bits 32-47.
  const uint64_t key = effectiveKey(voice.partial, slot.glideKey, slot.glideProgress);
  voice.effectiveKey = uint8_t(key);
  voice.keyFraction = uint16_t(key >> 32);
  std::optional<int> target;
  if (slot.glideActive) target = slot.targetKey;
  std::optional<ResolvedSample> sample =
      m_sound.resolveSample(voice.toneCommon, voice.partial, slot.glideKey, slot.glideProgress, target);
  if (!sample) return false;
  voice.rootKey = sample->header.rootKey;
  voice.pitchCorrection = sample->header.pitchCorrection;
  voice.loopPitchCorrection = sample->header.loopPitchCorrection;
  voice.sampleLevel = 0;  // the header carries no level of its own
  voice.endsAtSampleEnd = (sample->zoneWord & 0x80) != 0;
  const SamplePlayback play = samplePlayback(sample->header, voice.freshAttack);
  VoiceStart& start = voice.voiceStart;
  start.waveBank = uint8_t(play.bank);
  start.waveBlock = uint8_t(play.block);
  start.startPosition = play.start;
  start.loopStart = play.loopStart;
  start.endPosition = play.end;
  start.reverse = play.reverse;
  start.alternateLoop = play.alternatingLoop;
  start.deltaAccumulator = play.deltaAccumulator;
  start.outputShift = 3;
  return true;
}

}  // namespace gs88
