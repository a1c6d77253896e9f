/*
 * Sets up and steps each voice's LFO1 and LFO2. A new voice may lock onto a sounding voice with
 * the same owner part and tone (and the same partial, for LFO2). Initialization scans from voice
 * 127 downward and takes the first match. LFO1 copies that voice's wave, delay, fade and rate
 * offset and its leader and follower fields, while LFO2 locks through LockSecondModulation and
 * records the leader in the leader map. Each pass, begin decides whether a voice copies its leader
 * or runs alone, and resume then advances a voice that runs alone. When the leader has stopped
 * sounding, the follower becomes the leader of every voice that followed the old one.
 */
#include "synth/sc55/voice_modulation.h"

#include <cstdlib>

namespace sc55 {

namespace {

// The depth's magnitude is scaled by fade/65536 and its sign kept: fade 0x8000 with depth -100
// gives -50, and fade 0xFFFF with depth 100 gives 99.
int16_t Faded(uint16_t fade, int16_t depth) {
  const int32_t magnitude = int32_t((uint32_t(fade) * uint32_t(std::abs(int32_t(depth)))) >> 16);
  return int16_t(depth < 0 ? -magnitude : magnitude);
}

// The outputs of an LFO that took over another's running state: nothing
// until the delay is over, then its own depths through the fade (the pitch
// always through it, one short of the depth at full fade).
void RecomputeSharedOutputs(ModulationBlock& b) {
  // Any delay counter value other than 0xFFFF means the delay is still running.
  if (b.delayCounter != 0xFFFF) {
    b.outputs = {};
    return;
  }
  // Outputs 0 and 1 take the depth unchanged at full fade, unlike the pitch output.
  for (int k = 0; k < 2; ++k) b.outputs[k] = b.fade == 0xFFFF ? b.depths[k] : Faded(b.fade, b.depths[k]);
  b.outputs[2] = Faded(b.fade, b.depths[2]);
}

bool Sounding(uint16_t ownerStage) { return ownerStage <= lfo::kHighestSharingStage; }

}  // namespace

ModulationRoute InitializeFirstVoiceModulation(uint8_t v, FirstModulationVoices& lfo1, const FirstModulationInputs& in,
                                               const ModulationTables& tables, uint16_t noise) {
  // Rejects a voice number above 127 and vibrato bytes of 128 or more before anything is written.
  if (v > 127 || in.vibratoRate >= 128 || in.vibratoDepth >= 128 || in.vibratoDelay >= 128) return kRouteFailed;
  FirstModulationVoice& self = lfo1[v];
  // Bit 4 of the waveform byte asks for the lock.
  if (in.waveformByte & 0x10) {
    for (int w = 127; w >= 0; --w) {
      const FirstModulationVoice& other = lfo1[size_t(w)];
      if (w == v || !Sounding(other.ownerStage) || other.ownerPart != self.ownerPart ||
          other.ownerTone != self.ownerTone)
        continue;
      // A matching voice whose leader field is above kNoLeader fails the whole start; no further
      // voices are tried.
      if (other.leader > lfo::kNoLeader) return kRouteFailed;
      ModulationBlock& b = self.block;
      // The fade rate, rate index and pitch depth come from this note's own inputs; only the
      // running state is taken from the other voice.
      b.fadeRate = tables.delayFade[in.fade];
      b.rateIndex = FirstModulationRateIndex(in.rate, in.vibratoRate);
      b.depths[2] = FirstModulationPitchDepth(in.pitchDepth, in.vibratoDepth, tables.pitchDepth);
      b.waveform = other.block.waveform;
      b.wave = other.block.wave;
      b.delayCounter = other.block.delayCounter;
      b.delayRate = other.block.delayRate;
      b.fade = other.block.fade;
      b.rateOffset = other.block.rateOffset;
      RecomputeSharedOutputs(b);
      // Copies the other voice's leader and follower fields as they stand.
      self.leader = other.leader;
      self.follower = other.follower;
      self.patchRate = in.rate;
      return kRouteLocked;
    }
  }
  if (!InitializeFirstModulation(self.block, in, tables.delayFade, tables.pitchDepth, tables.rateTable, tables.sine,
                                 noise))
    return kRouteFailed;
  self.leader = lfo::kNoLeader;
  self.follower = 0;
  self.patchRate = in.rate;
  return kRouteFresh;
}

ModulationRoute InitializeSecondVoiceModulation(uint8_t v, VoiceModulations& lfo2, ModulationLeaderMap& leaders,
                                                const uint8_t* partial, const ModulationTables& tables,
                                                uint16_t noise) {
  if (v > 127) return kRouteFailed;
  VoiceModulation& self = lfo2[v];
  // LFO2 is always initialized on its own first and its leader is cleared, so a voice without the
  // lock bit, or without a match, keeps a fresh LFO.
  if (!InitializeSecondModulation(self.block, partial, tables.delayFade, tables.rateTable, tables.sine, noise))
    return kRouteFailed;
  leaders[v] = lfo::kNoLeader;
  self.follower = 0;
  if (!(partial[4] & 0x10)) return kRouteFresh;
  for (int w = 127; w >= 0; --w) {
    const VoiceModulation& other = lfo2[size_t(w)];
    if (w == v || !Sounding(other.ownerStage) || other.ownerPart != self.ownerPart ||
        other.ownerPartial != self.ownerPartial || other.ownerTone != self.ownerTone)
      continue;
    LockSecondModulation(self.block, other.block);
    // The leader map records the matched voice, and the follower flag marks this voice for begin.
    leaders[v] = uint8_t(w);
    self.follower = 1;
    return kRouteLocked;
  }
  return kRouteFresh;
}

bool UpdatePairedFirstModulation(FirstModulationVoice& voice, const FirstModulationVoice& leader,
                                 uint8_t patchPitchDepth, uint8_t vibratoDepth,
                                 const std::array<uint16_t, 128>& pitchDepth) {
  if (vibratoDepth >= 128) return false;
  ModulationBlock& b = voice.block;
  b.wave = leader.block.wave;
  b.delayCounter = leader.block.delayCounter;
  b.fade = leader.block.fade;
  b.rateOffset = leader.block.rateOffset;
  voice.follower = leader.follower;
  b.depths[2] = FirstModulationPitchDepth(patchPitchDepth, vibratoDepth, pitchDepth);
  RecomputeSharedOutputs(b);
  return true;
}

FirstVoiceModulationUpdate::Result FirstVoiceModulationUpdate::begin(uint8_t v, FirstModulationVoices& lfo1,
                                                                     uint8_t patchPitchDepth, uint8_t vibratoDepth,
                                                                     const std::array<uint16_t, 128>& pitchDepth) {
  // Reset on every call, so resume only sees a takeover made in this pass.
  formerFollower = false;
  if (v > 127) return kFailed;
  FirstModulationVoice& self = lfo1[v];
  // Recorded so that resume can tell whether the owner changed in between.
  stageAtBegin = self.ownerStage;
  if (!self.follower || self.leader == lfo::kNoLeader) return kAdvance;
  // A leader number above kNoLeader is treated as corrupt.
  if (self.leader > lfo::kNoLeader) return kFailed;
  const uint8_t old = self.leader;
  const FirstModulationVoice& leader = lfo1[old];
  // The leader still counts only if it is another voice, still sounding, with the same part and
  // tone.
  if (old != v && Sounding(leader.ownerStage) && leader.ownerPart == self.ownerPart &&
      leader.ownerTone == self.ownerTone)
    return UpdatePairedFirstModulation(self, leader, patchPitchDepth, vibratoDepth, pitchDepth) ? kCopied : kFailed;
  // The leader is gone: this voice leads the others that followed it.
  self.leader = lfo::kNoLeader;
  self.follower = 0;
  // For example, if voices 10 and 20 follow voice 5 and voice 5 stops, voice 10's begin makes it
  // the leader and points voice 20 at voice 10.
  for (size_t w = 0; w < 128; ++w)
    if (w != v && lfo1[w].follower && lfo1[w].leader == old) lfo1[w].leader = v;
  formerFollower = true;
  return kAdvance;
}

bool FirstVoiceModulationUpdate::resume(FirstModulationVoice& voice, const VibratoRecord& vibrato, uint16_t ticks,
                                        const ModulationTables& tables, uint16_t noise) const {
  if (vibrato.rate >= 128 || vibrato.depth >= 128) return false;
  // Reports success without touching a former follower whose owner stage changed since begin.
  if (formerFollower && voice.ownerStage != stageAtBegin) return true;
  ModulationBlock& b = voice.block;
  // Depth and rate are recomputed from the current vibrato on every pass, so controller changes
  // apply to a voice that runs alone.
  b.depths[2] = FirstModulationPitchDepth(vibrato.patchDepth, vibrato.depth, tables.pitchDepth);
  b.rateIndex = FirstModulationRateIndex(voice.patchRate, vibrato.rate);
  return b.advance(ticks, tables.rateTable, tables.sine, noise);
}

VoiceModulationUpdate::Result VoiceModulationUpdate::begin(uint8_t v, VoiceModulations& lfo2,
                                                           ModulationLeaderMap& leaders) {
  formerFollower = false;
  // Stored so that resume works on the same voice.
  voice = v;
  if (v > 127) return kFailed;
  VoiceModulation& self = lfo2[v];
  stageAtBegin = self.ownerStage;
  // Here the leader map, not a follower flag, decides whether the voice follows.
  const uint8_t old = leaders[v];
  if (old == lfo::kNoLeader) return kAdvance;
  if (old > lfo::kNoLeader) return kFailed;
  const VoiceModulation& leader = lfo2[old];
  if (old != v && Sounding(leader.ownerStage) && leader.ownerPart == self.ownerPart &&
      leader.ownerPartial == self.ownerPartial && leader.ownerTone == self.ownerTone) {
    ModulationBlock& b = self.block;
    // Outputs are copied straight from the leader rather than recomputed from this voice's own
    // depths as LFO1 does.
    b.outputs = leader.block.outputs;
    b.rateOffset = leader.block.rateOffset;
    b.wave = leader.block.wave;
    b.delayCounter = leader.block.delayCounter;
    b.fade = leader.block.fade;
    return kCopied;
  }
  leaders[v] = lfo::kNoLeader;
  self.follower = 0;
  // Every voice mapped to the old leader is moved, whatever its follower flag.
  for (size_t w = 0; w < 128; ++w)
    if (w != v && leaders[w] == old) leaders[w] = v;
  formerFollower = true;
  return kAdvance;
}

VoiceModulationUpdate::Result VoiceModulationUpdate::resume(VoiceModulations& lfo2, uint16_t ticks,
                                                            const std::array<uint16_t, 256>& rateTable,
                                                            const LfoWaveformTables& sine, uint16_t noise) const {
  if (voice > 127) return kFailed;
  VoiceModulation& self = lfo2[voice];
  // kSkipped tells the caller nothing was advanced.
  if (formerFollower && self.ownerStage != stageAtBegin) return kSkipped;
  return self.block.advance(ticks, rateTable, sine, noise) ? kAdvanced : kFailed;
}

}  // namespace sc55
