// The 256-frame control tick: controller sums per part, the tick of every
// sounding voice and the write of its values to the chip.
#include <algorithm>

#include "synth/sc88pro/control_layer.h"

namespace gs88 {

namespace {

// Keeps only the low 16 bits and reads them as signed, so 0x18000 gives 0x8000, which is -32768.
int32_t low16Signed(int32_t value) { return int16_t(uint16_t(uint32_t(value))); }

// One unit of a pitch sum is about 1/128 semitone: two semitones of bend
// give 253.
constexpr int32_t kBendPitchScale = 65046;
constexpr int32_t kBendDepthScale = 16257;

}  // namespace

// Counts frames down and runs one control tick when the count was 1 or less, then reloads
// kTickFrames. So after a reload, exactly every kTickFrames-th call returns true.
bool ControlLayer::beforeFrame() {
  const int countdown = m_ticksLeft;
  m_ticksLeft = countdown - 1;
  if (countdown > 1) return false;
  m_ticksLeft = kTickFrames;
  controlTick(1);
  return true;
}

// Parts are walked from the highest index down. Sums are rebuilt only while the active list is
// non-empty, and smoothing runs only for non-drum parts outside double-module mode. Slots are then
// walked downward from the bank's active voice count.
void ControlLayer::controlTick(int ticks) {
  narrowProcessedVoices();
  const bool anyActive = !m_activeList.empty();
  for (int p = kParts - 1; p >= 0; --p) {
    if (anyActive) recomputeControlSums(p);
    if (!m_doubleModule && !m_parts[size_t(p)].drumPart) smoothPartEffectLevels(p);
  }
  for (int s = m_bank.activeVoiceCount() - 1; s >= 0; --s) {
    NoteSlot& slot = m_slots[size_t(s)];
    if (!slot.inUse) continue;
    // Clearing these each tick lets the slot's first voice to reach voiceTick run LFO1 once for
    // both voices.
    slot.lfo1Ticked = slot.glideStepped = slot.lfo1ReleaseHandled = false;
    const int v0 = slot.voices[0];
    const int v1 = slot.voices[1];
    bool write0 = false, write1 = false;
    // A voice whose slot field no longer names s has been reassigned, so it is neither ticked nor
    // written here.
    if (v0 != kNone && m_voices[size_t(v0)].slot == s) write0 = voiceTick(v0, ticks);
    if (v1 != kNone && m_voices[size_t(v1)].slot == s) write1 = voiceTick(v1, ticks);
    // Only voices whose tick reached the ramp updates, and so are still sounding, get their values
    // written.
    if (write0) writeVoiceToChip(v0);
    if (write1) writeVoiceToChip(v1);
  }
}

// Reuses the cached sums when all four controller values, the bend and every sensitivity row
// match. The poly pressure row is left out of the comparison because these sums never read it.
void ControlLayer::recomputeControlSums(int p) {
  PartState& part = m_parts[size_t(p)];
  const PartControllerState& c = part.controllers;
  const auto& sens = part.params.sensitivity;
  ControlSumCache& cache = m_sumCache[size_t(p)];
  bool same = cache.valid && cache.modulation == c.modulation && cache.channelPressure == c.channelPressure &&
              cache.cc1 == c.cc1 && cache.cc2 == c.cc2 && cache.pitchBend == c.pitchBend;
  for (int row = 0; row < kControlSources && same; ++row) {
    if (row != int(ControlSource::PolyPressure)) same = cache.sensitivity[size_t(row)] == sens[size_t(row)];
  }
  if (same) {
    part.controlSums = cache.results;
    return;
  }
  const int32_t m = c.modulation, pr = c.channelPressure, c1 = c.cc1, c2 = c.cc2;
  // Centres the 14-bit bend: 8192 gives 0, full up 16383 gives 8191.
  const int32_t b = int32_t(c.pitchBend) - 8192;
  const int32_t bend4 = b * 4;
  for (int i = 0; i < kControlDestinations; ++i) {
    const int32_t M = sens[size_t(ControlSource::Modulation)][size_t(i)];
    const int32_t P = sens[size_t(ControlSource::ChannelPressure)][size_t(i)];
    const int32_t K1 = sens[size_t(ControlSource::Cc1)][size_t(i)];
    const int32_t K2 = sens[size_t(ControlSource::Cc2)][size_t(i)];
    const int32_t S = sens[size_t(ControlSource::PitchBend)][size_t(i)];
    int32_t result;
    if (i == int(ControlDestination::Pitch)) {
      // Sensitivity 64 adds nothing. With full bend up (b = 8191, bend4 = 32764) and S = 66, (2 *
      // 32764) >> 8 = 255, and 255 * 65046 >> 16 = 253.
      const int32_t bendTerm = (((S - 64) * bend4) >> 8) * kBendPitchScale >> 16;
      result = m * (M - 64) + pr * (P - 64) + c1 * (K1 - 64) + c2 * (K2 - 64) + bendTerm;
    } else if (isSignedDestination(i)) {
      // The controller sum wraps to signed 16 bits and is halved. The bend part is about w * 127 /
      // 65536: with S = 66 and b = 8191, w = 65528, high = 8355840, low = 65280, and the
      // difference >> 16 is 126.
      const int32_t q = low16Signed(m * (M - 64) + pr * (P - 64) + c1 * (K1 - 64) + c2 * (K2 - 64)) >> 1;
      const int32_t w = (S - 64) * bend4;
      const int32_t high = int32_t(uint32_t(w) << 7 & ~uint32_t(0x7FFF));
      const int32_t low = int32_t(uint32_t(w) & ~uint32_t(0xFF));
      result = q + ((high - low) >> 16);
    } else {
      // These destinations use raw sensitivities with no centre, wrap the sum to 16 unsigned bits
      // and quarter it. Full bend up with S = 2 gives 255 * 16257 >> 16 = 63 more.
      const int32_t depth = int32_t(uint32_t(m * M + pr * P + c1 * K1 + c2 * K2) & 0xFFFF) >> 2;
      result = depth + ((((b * 1024) * S) >> 16) * kBendDepthScale >> 16);
    }
    // Every destination is stored as its low 16 bits, read as signed.
    part.controlSums[size_t(i)] = int16_t(uint16_t(uint32_t(result)));
  }
  cache.valid = true;
  cache.sensitivity = sens;
  cache.modulation = c.modulation;
  cache.channelPressure = c.channelPressure;
  cache.cc1 = c.cc1;
  cache.cc2 = c.cc2;
  cache.pitchBend = c.pitchBend;
  cache.results = part.controlSums;
}

// Returns 0 and clears the part's flag for destination i when the effective sensitivity is 0;
// signed destinations count from 64. Otherwise it scales the key's pressure the way
// recomputeControlSums scales that destination: raw for pitch, halved for signed ones, quartered
// and masked to 0..0x3FFF for the rest.
int ControlLayer::flaggedPolyPressureTerm(int v, int i) {
  const VoiceControl& voice = m_voices[size_t(v)];
  PartState& part = m_parts[voice.part];
  int a = part.params.sensitivity[size_t(ControlSource::PolyPressure)][size_t(i)];
  if (isSignedDestination(i)) a -= 64;
  if (a == 0) {
    part.polyPressureFlags[size_t(i)] = false;
    return 0;
  }
  const int t = int16_t(uint16_t(part.controllers.polyPressure[voice.key & 0x7F] * a));
  if (i == int(ControlDestination::Pitch)) return t;
  if (isSignedDestination(i)) return t >> 1;
  return (t >> 2) & 0x3FFF;
}

// Handles a pending release, checks for the voice's end, then runs either the key-on delay or the
// LFO, pitch, filter, amplitude, pan and send ticks. Returns true only in that last case.
bool ControlLayer::voiceTick(int v, int ticks) {
  VoiceControl& voice = m_voices[size_t(v)];
  const int s = voice.slot;
  // Release.
  if (voice.releasePending && !voice.sustainedBySostenuto) {
    const bool holdPedalDown = m_parts[voice.part].controllers.hold >= 64;
    if (voice.continuousHold && !holdPedalDown) {
      if (voice.state == VoiceState::Sounding) {
        voice.releasePending = false;
        enterRelease(v);
      }
    } else if (voice.continuousHold || !voice.sustainedByHold) {
      // A voice still in its key-on delay is freed outright, never sounds, and nothing is written.
      if (voice.keyOnDelayRunning) {
        voice.keyOnDelayRunning = false;
        voice.releasePending = false;
        releaseVoice(v);
        return false;
      }
      // If the voice is not sounding yet, releasePending stays set and the release is tried again
      // next tick.
      if (voice.state == VoiceState::Sounding) {
        voice.releasePending = false;
        enterRelease(v);
      }
    }
  }
  detectEndOfVoice(v);
  // Ending the voice may clear or move its slot, so the tick stops here.
  if (voice.slot != s || s == kNone) return false;
  if (voice.keyOnDelayRunning) {
    keyOnDelayTick(v, ticks);
    return false;
  }
  if (voice.state != VoiceState::Sounding) return false;
  updateReleaseScale(v);
  NoteSlot& slot = m_slots[size_t(s)];
  if (!slot.lfo1Ticked) {
    slot.lfo1Ticked = true;
    lfo1Tick(s, v, ticks);
  }
  lfo2Tick(v, ticks);
  // Kept as the pitch ramp's control word for writeVoiceToChip.
  voice.pitchControl = uint16_t(pitchTick(v, ticks));
  if (!voice.filterOff) filterTick(v, ticks);
  amplitudeTick(v, ticks);
  panTick(v);
  sendTick(v);
  return true;
}

// Samples the envelope ramp, keeps its value >> 10 as envelopeLevel, and ends the voice once
// headroom is 0, or once the envelope is 0 at TVA stage 4 or later. On ending it sends pitch to 0
// and marks the voice idle.
bool ControlLayer::detectEndOfVoice(int v) {
  VoiceControl& voice = m_voices[size_t(v)];
  if (voice.state != VoiceState::Sounding) return false;
  const int envelope = m_bank.rampCurrent(v, Ramp::Envelope);
  voice.envelopeLevel = uint8_t(envelope >> 10);
  if (voice.headroom != 0 && !(envelope == 0 && voice.tva.stage >= 4)) return false;
  m_bank.setRampDestination(v, Ramp::Pitch, 0);
  voice.state = VoiceState::Idle;
  voice.amplitudeLevel = 0;
  onVoiceEnded(v);
  return true;
}

// Progress is a 16-bit fraction. With rate 0x4000 and one tick per call it goes 0x4000, 0x8000,
// 0xC000, and the fourth call reaches 0x10000, which loads the voice and starts its slot if the
// slot is still in use.
void ControlLayer::keyOnDelayTick(int v, int ticks) {
  VoiceControl& voice = m_voices[size_t(v)];
  const int s = voice.slot;
  const uint32_t r = uint32_t(ticks) * voice.keyOnDelayRate;
  if (r < 0x10000 && voice.keyOnDelayProgress + r < 0x10000) {
    voice.keyOnDelayProgress = uint16_t(voice.keyOnDelayProgress + r);
    return;
  }
  voice.keyOnDelayRunning = false;
  loadVoice(v);
  if (m_slots[size_t(s)].inUse) startSlotVoicesIfReady(s);
}

void ControlLayer::writeVoiceToChip(int v) {
  VoiceControl& voice = m_voices[size_t(v)];
  if (voice.state != VoiceState::Sounding) return;
  // Hold and the envelope end flag are cleared on every ramp word written from here.
  auto control = [&](Ramp ramp, uint16_t word) {
    RampControl unpacked = unpackRampControl(word);
    unpacked.hold = 0;
    unpacked.envelopeEndFlag = 0;
    m_bank.setRampControl(v, ramp, unpacked);
  };
  control(Ramp::Pitch, voice.pitchControl);
  m_bank.setRampDestination(v, Ramp::Pitch, voice.pitchTarget);
  if (!voice.filterOff) {
    control(Ramp::Cutoff, kLinearRate256);
    m_bank.setRampDestination(v, Ramp::Cutoff, voice.cutoffTarget);
    control(Ramp::Resonance, kResonanceRampControl);
    m_bank.setRampDestination(v, Ramp::Resonance, voice.resonanceTarget);
  }
  control(Ramp::Level, kLevelRampControl);
  m_bank.setRampDestination(v, Ramp::Level, voice.levelTarget);
  if (voice.tva.changed) {
    control(Ramp::Envelope, voice.tva.controlWord);
    // Written only when the TVA changed, with the target doubled.
    m_bank.setRampDestination(v, Ramp::Envelope, voice.tva.target * 2);
  }
  // Moves the word's low 6 bits to bit 16 and up, and its upper 10 bits to the bottom: 0x0041
  // becomes 0x10001.
  auto cellSend = [](uint16_t w) { return CellSend(uint32_t(w & 0x3F) << 16 | w >> 6); };
  // Sends 0 and 1 follow pan and are rewritten only when pan changed; sends 2 and 3 are written
  // every tick.
  if (voice.panChanged) {
    m_bank.setSend(v, 0, cellSend(voice.sendWords[0]));
    m_bank.setSend(v, 1, cellSend(voice.sendWords[1]));
  }
  m_bank.setSend(v, 2, cellSend(voice.sendWords[2]));
  m_bank.setSend(v, 3, cellSend(voice.sendWords[3]));
}

}  // namespace gs88
