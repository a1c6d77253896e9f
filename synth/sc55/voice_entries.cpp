/*
 * Builds preparation entries for a note's partials by pairing each valid installed partial with a
 * voice that has a pending restart request. Each installed partial is checked first, then voices
 * are taken from the highest index down and joined with a linked neighbour, and one entry per
 * matched partial is filled from the velocity and DSP inputs. All work happens on a copy of the
 * stop states, which is written back only on success, so any failure leaves the caller's states
 * unchanged.
 */
#include "synth/sc55/voice_entries.h"

namespace sc55 {

std::optional<NormalVoiceEntries> DispatchNormalVoiceInputs(
    const PreparedNoteVelocity& velocity, const std::array<InstalledPartialSample, 2>& installed,
    const std::array<NormalPartialDspInputs, 2>& dsp, VoiceStopStates& stopStates, const BasicVoiceLinks<128>& links) {
  std::array<int, 2> partials{};  // the partials that get an entry
  int wanted = 0;
  for (int i = 0; i < 2; ++i) {
    const InstalledPartialSample& s = installed[size_t(i)];
    if (!s.valid) continue;
    const uint8_t source = dsp[size_t(i)].portamentoSource;
    // Any failed check rejects the whole note, not just this partial; 0xFF is the only portamento
    // source of 128 or above that is accepted.
    if (!(velocity.enableBits >> i & 1) || s.voice > 127 || s.partialIndex != i || s.tone != velocity.toneNumber ||
        s.sample != s.sampleCopy || (s.sample & 0x8000) || (source >= 128 && source != 0xFF))
      return std::nullopt;
    partials[size_t(wanted++)] = i;
  }
  if (wanted == 0) return std::nullopt;
  // Both partials on one voice: the second is the one that plays.
  if (wanted == 2 && installed[0].voice == installed[1].voice) {
    // Only partial 1 is kept, so one entry is built.
    partials[0] = 1;
    wanted = 1;
  }

  VoiceStopStates copy = stopStates;
  NormalVoiceEntries out;
  std::array<bool, 2> used{};
  while (out.count < wanted) {
    int found = -1;
    // The highest-numbered voice with any request is taken, and it must be a restart request or
    // the whole dispatch fails.
    for (int v = 127; v >= 0; --v) {
      if (copy[size_t(v)].request != VoiceStopState::kNoRequest) {
        found = v;
        break;
      }
    }
    if (found < 0 || copy[size_t(found)].request != VoiceStopState::kRestart) return std::nullopt;
    const uint8_t v = uint8_t(found);
    std::array<uint8_t, 2> group{v, voice::kNone};
    const uint8_t previous = links.previous[v];
    const uint8_t next = links.next[v];
    if ((previous >= 128 && previous != voice::kNone) || (next >= 128 && next != voice::kNone)) return std::nullopt;
    // A previous link makes the pair (previous, v) and otherwise a next link makes (v, next), so
    // position 0 is the earlier voice of the pair.
    if (previous != voice::kNone) {
      group = {previous, v};
    } else if (next != voice::kNone) {
      group = {v, next};
    }
    const int members = group[1] == voice::kNone ? 1 : 2;
    // Clearing the requests here keeps the next scan from finding these voices again.
    for (int m = 0; m < members; ++m) copy[group[size_t(m)]].request = VoiceStopState::kNoRequest;
    if (members > wanted - out.count) return std::nullopt;
    for (int m = 0; m < members; ++m) {
      const uint8_t member = group[size_t(m)];
      int slot = -1;
      for (int k = 0; k < wanted; ++k)
        if (installed[size_t(partials[size_t(k)])].voice == member) slot = k;
      // Every group member must match a partial that has not been used yet.
      if (member > 127 || slot < 0 || used[size_t(slot)]) return std::nullopt;
      used[size_t(slot)] = true;
      const int i = partials[size_t(slot)];
      const InstalledPartialSample& s = installed[size_t(i)];
      NormalVoicePreparationEntry& e = out.entries[out.count++];
      e.voice = member;
      e.tone = e.toneCopy = s.tone;
      e.partialIndex = s.partialIndex;
      e.part = s.part;
      e.key = velocity.note;
      e.newVoice = s.newVoice ? 0x80 : 0;
      e.plan = s.plan;
      e.crossfadedLevel = velocity.partials[size_t(i)].crossfadedLevel;
      e.velocityCurveValue = velocity.partials[size_t(i)].velocityCurveValue;
      e.pcmControl = dsp[size_t(i)].pcmControl;
      e.portamentoSource = dsp[size_t(i)].portamentoSource;
      e.groupPosition = uint8_t(m);
      // This copy already has its request cleared to kNoRequest.
      e.stopImage = copy[member];
      e.inputs = dsp[size_t(i)].inputs;
      e.modulation = dsp[size_t(i)].modulation;
      e.history = dsp[size_t(i)].history;
    }
  }
  // Commit only after every wanted partial has an entry.
  stopStates = copy;
  return out;
}

}  // namespace sc55
