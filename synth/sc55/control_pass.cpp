/*
 * Finds the tables a running voice needs, picks the next voice and its partner for the periodic
 * update, and applies a waiting note-off. ControlTablesOf gives nothing unless the sound data is
 * loaded and all six tables are present. SelectNextVoiceUpdate scans down from the cursor and
 * clears the done flags once nothing is left. ConsumeVoiceRelease moves the amplitude, pitch and
 * second envelopes together.
 */
#include "synth/sc55/control_pass.h"

namespace sc55 {

std::optional<ControlTables> ControlTablesOf(const SoundData& soundData) {
  if (!soundData.loaded()) return std::nullopt;
  const OptionalTables& t = soundData.storage().tables;
  if (!t.envelopeRates || !t.voicePitchRates || !t.modulationSteps || !t.modulationPreparationTables ||
      !t.secondEnvelopePcmTables || !t.spatialCurve)
    return std::nullopt;
  return ControlTables{&*t.envelopeRates,   &*t.voicePitchRates,        &*t.modulationSteps,
                       &*t.modulationPreparationTables, &*t.secondEnvelopePcmTables, &*t.spatialCurve};
}

SelectionResult SelectNextVoiceUpdate(uint8_t cursor, const std::array<uint16_t, 128>& stageWords,
                                      std::array<uint8_t, 128>& done, const BasicVoiceLinks<128>& links) {
  SelectionResult r;
  // A cursor of 128 or more starts the scan at -1, so nothing is found and the flags are cleared.
  for (int e = cursor < 128 ? cursor : -1; e >= 0; --e) {
    if (stageWords[size_t(e)] > pass::kVisited || done[size_t(e)] != 0) continue;
    const uint8_t previous = links.previous[size_t(e)], next = links.next[size_t(e)];
    VoiceUpdateSelection& s = r.selection;
    if (previous != voice::kNone) {
      if (previous > 127) {
        r.valid = false;
        return r;
      }
      // The previous partner always comes first: voice 10 whose previous link is 11 gives first
      // 11, second 10.
      s = {previous, uint8_t(e), 2, 255};
    } else if (next != voice::kNone) {
      if (next > 127) {
        r.valid = false;
        return r;
      }
      s = {uint8_t(e), next, 2, 255};
    } else {
      s = {uint8_t(e), 255, 1, 255};
    }
    // At voice 0 the next cursor is 255, which ends the next scan at once.
    s.nextCursor = e == 0 ? 255 : uint8_t(e - 1);
    r.found = true;
    return r;
  }
  done = {};
  return r;
}

uint8_t ConsumeVoiceRelease(VoiceControlState& s) {
  EnvelopeRunner& amplitude = s.envelope;
  PitchEnvelopeRunner& pitch = s.pitch.envelope;
  SecondEnvelopeReleaseState& second = s.auxiliary.secondEnvelope;
  if (amplitude.stage >= kEnvelopeRelease) return 0;
  if (amplitude.stage == kEnvelopeDelay) {
    // Released before it was ever heard.
    if (amplitude.delayRate != 0) {
      amplitude.stage = kEnvelopeFinished;
      pitch.stage = 22;
      second.stage = 22;
      s.auxiliary.levelByte = 0;
      return 2;
    }
    amplitude.stage = kEnvelopeAttack;
    second.stage = 2;
    pitch.stage = 2;
    return 1;
  }
  amplitude.release();
  pitch.stage = 12;
  pitch.start = pitch.envelopePitch;
  pitch.target = pitch.releaseTarget;
  pitch.rate = pitch.releaseRate;
  pitch.progress = 0;
  pitch.carry = 0;
  // Direction 2 marks a falling release.
  pitch.direction = pitch.target < pitch.start ? 2 : 0;
  second.release();
  return 3;
}

}  // namespace sc55
