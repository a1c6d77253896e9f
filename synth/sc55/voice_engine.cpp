/*
 * Holds the engine's non-template work: the command ring, the release paths for note-offs, pedals
 * and parts, the move of stop requests between the engine's stop states and the runtime's
 * per-voice records, and the reset rebuild. The release paths share one pattern. Each edits a copy
 * of the note state, and that copy replaces notes only after publishNoteReleases has written every
 * release byte into the live runtime records, so a failure at any step leaves notes as it was.
 * Most entry points refuse while halted or while the start pipeline is busy. serviceCommand turns
 * any false result into an engine fault.
 */
#include "synth/sc55/voice_engine.h"

#include <algorithm>

namespace sc55 {

// Every command alternative has a part member, so the visitor needs no per-type case.
uint8_t PartOf(const VoiceCommand& command) {
  return std::visit([](const auto& request) { return request.part; }, command);
}

// The caller adds the result to the voice's pitch base and clamps the sum to 0..0xFFFF.
uint32_t BoundaryPitchFactor(int32_t x, const PitchConversion& conversion) {
  // Above the octave the boundary saturates instead of doubling on.
  return x >= 12000 ? 0xFFFF : conversion.convert(x);
}

// A value-initialised record has stage copies of zero, so every voice starts marked ended instead;
// rebuild does the same.
NativeVoiceEngine::NativeVoiceEngine() {
  for (VoiceRuntimeRecord& r : runtime.records) r.stageCopies = {stop::kEnded, stop::kEnded};
}

// voiceCount changes only when the allocator accepted the counts, so a refused call keeps the
// previous count.
bool NativeVoiceEngine::initializeTables(uint32_t voices, uint32_t groups) {
  if (!notes.initializeTables(voices, groups)) return false;
  voiceCount = voices;
  return true;
}

// Writes at the slot after the last queued entry. For example, with commandRead 126 and three
// queued entries, the new one goes to slot (126 + 3) % 128 = 1. A full ring returns false and
// writes nothing.
bool NativeVoiceEngine::appendCommand(const VoiceCommand& command) {
  const uint64_t count = commandCount.load(std::memory_order_seq_cst);
  if (count >= kCommandCapacity) return false;
  commands[(commandRead + count) % kCommandCapacity] = command;
  // Published after the entry, between full fences, as a panel thread would
  // need it.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  commandCount.store(count + 1, std::memory_order_seq_cst);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  return true;
}

// The ring is not checked for emptiness here; callers test commandCount first. The fence orders
// the read of the entry before the count drop that frees its slot for appendCommand.
VoiceCommand NativeVoiceEngine::takeCommand() {
  const VoiceCommand entry = commands[commandRead % kCommandCapacity];
  commandRead = (commandRead + 1) % kCommandCapacity;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  commandCount.store(commandCount.load() - 1, std::memory_order_seq_cst);
  return entry;
}

// 0x80 in finishedVoice means no finished voice. A finished voice still installed in the allocator
// is handed back first. If that fails, the runtime fault halts the engine and finishedVoice is
// left set.
bool NativeVoiceEngine::returnFinishedVoice() {
  const uint8_t v = runtime.finishedVoice;
  const VoiceSlot& slot = notes.allocator.voices[v];
  if (slot.state == voice::kInstalled &&
      !notes.allocator.returnActiveVoice(v, slot.group, slot.part, false)) {
    runtimeFault = true;
    return false;
  }
  runtime.finishedVoice = 0x80;
  return true;
}

// All or nothing: the first pass refuses if any voice with a release request is not live. The
// second pass then gives every live voice the high byte of its request, which is zero where none
// is pending.
bool NativeVoiceEngine::publishNoteReleases(const PartNoteState& state) {
  if (runtimeFault || startPipelineBusy()) return false;
  for (uint32_t v = 0; v < 128; ++v)
    if (state.allocator.voices[v].releaseRequest != 0 && !runtime.records[v].live) return false;
  for (uint32_t v = 0; v < 128; ++v)
    if (runtime.records[v].live) runtime.records[v].releaseByte = uint8_t(state.allocator.voices[v].releaseRequest >> 8);
  return true;
}

// Mono handling applies only to melodic, non-poly parts and keys below 125. Rhythm parts, poly
// parts and keys 125-127 take the allocator note-off below.
bool NativeVoiceEngine::releaseNote(const NoteRequest& request, uint8_t modeByte) {
  if (halted() || startPipelineBusy() || admissionPending || request.release != 1 || request.part > 15 ||
      request.key > 127)
    return false;
  const uint8_t part = request.part;
  if (!(modeByte & mode::kRhythm) && request.key < 125 && !(modeByte & mode::kPoly)) {
    uint8_t held = 0;
    const std::optional<uint32_t> r = releaseMonoNote(part, request.key, held);
    if (!r) return false;
    // Result 2 queues a note-on for the highest key still held, with the part's mono velocity and
    // retrigger 1. Zero velocity means there is nothing to return to, and the release ends there.
    if (*r == 2 && partVoiceState[part].monoVelocity != 0) {
      // The part returns to the highest key still held.
      pending = PendingNote{NoteRequest{0, part, held, partVoiceState[part].monoVelocity, request.tone,
                                        request.toneEngaged},
                            1, 0, false, 0xFF};
      admissionPending = true;
    }
    return true;
  }
  // Worked cases: a rhythm part gives class 0; key 126 on a melodic part gives the substitute-key
  // class; any other melodic key gives the melodic class.
  const uint8_t exclusiveClass = (modeByte & mode::kRhythm) ? 0
                                 : request.key >= 125    ? voice::kSubstituteKeyClass
                                                         : voice::kMelodicClass;
  PartNoteState copy = notes;
  if (!copy.noteOff(uint8_t(0x80 | part), request.key, 0, part, exclusiveClass) || !publishNoteReleases(copy))
    return false;
  notes = copy;
  return true;
}

// Clears the key in the part's held bitmap of four 32-bit words. For example, key 70 is word 2,
// bit 6. A key other than the sounding mono key ends here with 0 and leaves the allocator
// untouched.
std::optional<uint32_t> NativeVoiceEngine::releaseMonoNote(uint8_t part, uint8_t key, uint8_t& returnKey) {
  if (halted() || startPipelineBusy() || part > 15 || key > 127) return std::nullopt;
  PartVoiceState& state = partVoiceState[part];
  state.heldKeys[key / 32] &= ~(1u << (key % 32));
  if (key != state.monoKey) return 0u;
  // Scans downward, so the highest key still held wins.
  for (int k = 127; k >= 0; --k) {
    if (state.heldKeys[size_t(k) / 32] >> (k % 32) & 1) {
      returnKey = uint8_t(k);
      return 2u;
    }
  }
  PartNoteState copy = notes;
  VoiceAllocator& a = copy.allocator;
  const uint8_t g = a.partHead[part];
  if (!voice::isNone(g)) {
    a.groups[g].state = voice::kGroupReleased;
    // Bit 0 of the part's pedal byte is the damper. While it is down, the released group is only
    // marked as held, and no release requests are raised.
    if (a.partPedals[part] & 1) {
      a.groups[g].marks |= voice::kHeldByDamper;
    } else {
      const uint8_t last = a.groupLastVoice[g];
      const uint8_t first = a.groupFirstVoice[g];
      // The group must name its last voice and also its first. A group whose first and last are
      // the same voice gets a single request.
      if (voice::isNone(last) || (voice::isNone(first) && last != first)) return std::nullopt;
      a.voices[last].releaseRequest = voice::kReleaseRequested;
      if (first != last) a.voices[first].releaseRequest = voice::kReleaseRequested;
    }
  }
  if (!startPipelineBusy() && !publishNoteReleases(copy)) return std::nullopt;
  notes = copy;
  return 1u;
}

bool NativeVoiceEngine::applyPedal(const PedalRequest& request) {
  if (halted() || runtime.notePreparation || runtime.dspPreparation || request.part > 15) return false;
  const uint8_t part = request.part;
  if (request.pedal == PedalRequest::kPortamento) {
    partVoiceState[part].portamentoOn = request.on;
    if (request.on != 0) partVoiceState[part].portamentoSource = 0xFF;
    return true;
  }
  PartNoteState copy = notes;
  // Any pedal value other than damper or sostenuto yields false, so the note state is not
  // committed.
  const bool changed = request.pedal == PedalRequest::kDamper ? copy.damper(part, request.on)
                       : request.pedal == PedalRequest::kSostenuto ? copy.sostenuto(part, request.on)
                                                                   : false;
  if (!changed || startPipelineBusy() || !publishNoteReleases(copy)) return false;
  notes = copy;
  return true;
}

// Refused while a reset is active. When both flags are set, pedals are reset before groups are
// released, on the same copy. Controller reset passes only resetPedals, and All Notes Off passes
// only releaseNotes.
bool NativeVoiceEngine::releasePart(uint8_t part, bool rhythm, bool resetPedals, bool releaseNotes) {
  if (halted() || startPipelineBusy() || resetActive != 0 || part > 15) return false;
  PartNoteState copy = notes;
  if (resetPedals && !copy.resetPedals(part)) return false;
  if (releaseNotes && !copy.releaseGroups(part, rhythm)) return false;
  if (!publishNoteReleases(copy)) return false;
  notes = copy;
  return true;
}

// Scans from voice 127 down and handles only the first voice with a pending request; voiceOut
// stays none when nothing is pending. A restart is reported and left in place. A stop on a dead
// voice, or any other request value, is a runtime fault.
NativeVoiceEngine::StopTaskKind NativeVoiceEngine::serviceStopTask(uint8_t& voiceOut) {
  voiceOut = voice::kNone;
  if (halted()) return kStopTaskFault;
  if (startPipelineBusy()) return kBusy;
  for (int v = 127; v >= 0; --v) {
    const VoiceStopState& state = stopStates[size_t(v)];
    if (state.request == VoiceStopState::kNoRequest) continue;
    voiceOut = uint8_t(v);
    if (state.request == VoiceStopState::kRestart) return kRestartSeen;
    if (state.request != VoiceStopState::kStop || !runtime.records[size_t(v)].live) {
      runtimeFault = true;
      return kStopTaskFault;
    }
    VoiceStopState taken = state;
    taken.request = VoiceStopState::kNoRequest;
    // The stopped stage follows the ramp the request was made on, and all three stage words take
    // it.
    const uint16_t stage = taken.stageWords[0] == stop::kRequestedOnRamp0 ? stop::kStoppedOnRamp0 : stop::kStoppedOnRamp1;
    taken.stageWords = {stage, stage, stage};
    stopStates[size_t(v)] = taken;
    // Zeroing the steal rank and mirroring the taken image into the runtime record keep the
    // allocator, the engine and the runtime in agreement.
    notes.allocator.stealRank[size_t(v)] = 0;
    VoiceRuntimeRecord& record = runtime.records[size_t(v)];
    record.stopImage = taken;
    record.stageCopies = {stage, stage};
    return kTakenOver;
  }
  return kNothing;
}

// A restart needs a live voice at an even stage no higher than 24. A stop needs a live voice at
// one of the two requested stages. Any unknown request value fails the check.
bool NativeVoiceEngine::stopStatesConsistent() const {
  for (uint32_t v = 0; v < 128; ++v) {
    const VoiceStopState& s = stopStates[v];
    const VoiceRuntimeRecord& r = runtime.records[v];
    const uint16_t stage = s.stageWords[0];
    switch (s.request) {
      case VoiceStopState::kNoRequest: break;
      case VoiceStopState::kRestart:
        if (!r.live || stage % 2 != 0 || stage > 24) return false;
        break;
      case VoiceStopState::kStop:
        if (!r.live || (stage != stop::kRequestedOnRamp0 && stage != stop::kRequestedOnRamp1)) return false;
        break;
      default: return false;
    }
  }
  return true;
}

// A pending request keeps the engine's copy. Every other live voice contributes the runtime's
// current image, so reclaim and capacity code sees what is actually sounding.
VoiceStopStates NativeVoiceEngine::stopStateSnapshot() const {
  VoiceStopStates snapshotStates = stopStates;
  for (uint32_t v = 0; v < 128; ++v)
    if (runtime.records[v].live && stopStates[v].request == VoiceStopState::kNoRequest)
      snapshotStates[v] = runtime.records[v].stopImage;
  return snapshotStates;
}

// Only voices that are live and have a pending request are copied into the runtime, with both
// stage copies set to stage word 0. Other records are left as the runtime has them.
bool NativeVoiceEngine::importPendingVoiceOperations() {
  if (runtime.notePreparation || runtime.dspPreparation || !stopStatesConsistent()) return false;
  for (uint32_t v = 0; v < 128; ++v) {
    VoiceRuntimeRecord& r = runtime.records[v];
    if (stopStates[v].request == VoiceStopState::kNoRequest || !r.live) continue;
    r.stopImage = stopStates[v];
    r.stageCopies = {stopStates[v].stageWords[0], stopStates[v].stageWords[0]};
  }
  return true;
}

std::optional<uint16_t> NativeVoiceEngine::monoReuseFlags(uint8_t part, uint8_t group, bool monoReuse,
                                                          uint8_t portamentoSource) const {
  if (part > 15) return std::nullopt;
  const bool sourceSet = !voice::isNone(portamentoSource);
  // 0x1FF means there is nothing to follow. That happens when there is no group, or when
  // portamento is off and either no source is set or this is a mono reuse.
  if (voice::isNone(group) || (partVoiceState[part].portamentoOn == 0 && (!sourceSet || monoReuse))) return 0x1FF;
  const VoiceAllocator& a = notes.allocator;
  const uint8_t last = a.groupLastVoice[group];
  const uint8_t first = a.groupFirstVoice[group];
  if (voice::isNone(last) || last > 127) return std::nullopt;
  const bool notInstalled = a.voices[last].state == voice::kNotInstalled ||
                            (!voice::isNone(first) && a.voices[first].state == voice::kNotInstalled);
  // The two bases differ only in bit 7, which is set when either group voice is not yet installed.
  const uint16_t base = notInstalled ? 0xDF : 0x5F;
  if (monoReuse || sourceSet) return uint16_t(0x100 | base);
  const auto& held = partVoiceState[part].heldKeys;
  // In the last case bit 7 comes from the release test instead. It is set when no key is held or
  // when either live voice's start flags have bit 7 of byte 1 set. For example, a held key with
  // neither flag set gives 0x15F.
  bool releasing = (held[0] | held[1] | held[2] | held[3]) == 0;
  for (uint8_t v : {first, last}) {
    if (voice::isNone(v)) continue;
    const VoiceRuntimeRecord& r = runtime.records[v];
    if (r.live && (r.stopImage.startFlags[1] & 0x80)) releasing = true;
  }
  return releasing ? 0x1DF : 0x15F;
}

bool NativeVoiceEngine::changePartMode(uint8_t part, bool keepHeld) {
  if (part > 15) return false;
  PartVoiceState& state = partVoiceState[part];
  // keepHeld (Poly On) keeps the held-key bitmap; otherwise it is cleared. Either way the mono key
  // returns to 60 and the part leaves programParts.
  if (!keepHeld) state.heldKeys = {};
  state.monoKey = 60;
  state.modeChanged = false;
  programParts = uint16_t(programParts & ~(1u << part));
  return true;
}

bool NativeVoiceEngine::rebuild(uint32_t voiceLimit) {
  // The ring, the pending admission, the clock and its snapshot, the
  // portamento history and the enabled-voice mask carry over.
  const std::array<uint32_t, 4> enabled = voiceKeyMask.enabledVoices;
  runtime = VoiceControlRuntime{};
  installations = VoiceInstallationState{};
  voiceKeyMask = VoiceKeyMask{};
  voiceKeyMask.enabledVoices = enabled;
  // 128 is above the 0..1 range applyPart accepts, so no voice follows a drum set until a start
  // assigns one.
  voiceDrumMap.fill(128);
  for (VoiceRuntimeRecord& r : runtime.records) r.stageCopies = {stop::kEnded, stop::kEnded};
  stopStates = {};
  resetActive = 0;
  resetState = 0;
  partVoiceState = {};
  programParts = 0;
  retirementParts = 0;
  resetStage = false;
  pcmBoundaries = {};
  // Voices and groups both take voiceLimit; a refused count makes the reset fail.
  return initializeTables(voiceLimit, voiceLimit);
}

void NativeVoiceEngine::seedPitchHistory(uint8_t part, std::optional<uint16_t> tone, const Configuration& c,
                                         const SoundData& soundData) {
  // Tones 0-223 come from the main patch records and 224-385 from the extra records at tone - 224.
  // Any other tone, or no extra records, leaves the history unchanged.
  if (part > 15 || !tone || !soundData.loaded()) return;
  const SoundData::Storage& storage = soundData.storage();
  const SC55Patch* patch = nullptr;
  if (*tone < 224) {
    patch = &storage.patches.records[*tone];
  } else if (*tone <= 385 && storage.extraPatches) {
    patch = &storage.extraPatches->records[*tone - 224];
  }
  if (!patch) return;
  auto saturate = [](int v) { return std::clamp(v, 0, 127); };
  const ChannelControls::Channel& record = c.parts.parts[part];
  // Worked case: keyShift 64 and coarseTune 4 give 64 + 4 - 4 = 64. A partial byte 10 of 60 then
  // gives 60 + 64 - 64 = 60. Each step is clamped to 0..127.
  int base = saturate(record.keyShift + record.coarseTune - 4);
  // A master key shift of exactly 0 skips this adjustment rather than counting as 0 - 64.
  if (c.master.keyShift != 0) base = saturate(base + c.master.keyShift - 64);
  for (int i = 0; i < 2; ++i)
    if (patch->partials[i].present)
      portamentoStartKey[part][i] = uint8_t(saturate(patch->partials[i].bytes[10] + base - 64));
}

// Only live voices whose installation names a part 0..15 are refreshed. The patch depth in each
// vibrato record is left as the note start set it. serviceCommand calls this after a portamento
// pedal, because portamentoTime is read from the part state.
void NativeVoiceEngine::refreshControls(const Configuration& configuration) {
  for (uint32_t v = 0; v < 128; ++v) {
    if (!runtime.records[v].live) continue;
    const uint8_t part = installations.entries[v].input.part;
    if (part > 15) continue;
    applyPart(configuration, part, runtime.inputs[v], voiceDrumMap[v], voiceDrumKey[v]);
    const ChannelControls::Channel& r = configuration.parts.parts[part];
    runtime.vibrato[v].rate = r.vibratoRate;
    runtime.vibrato[v].depth = r.vibratoDepth;
    runtime.vibrato[v].delay = r.vibratoDelay;
  }
}

void NativeVoiceEngine::applyPart(const Configuration& c, uint8_t part, VoiceControlInputs& inputs, uint8_t drumMap,
                                  uint8_t drumKey) const {
  if (part > 15) return;
  const ChannelControls::Channel& r = c.parts.parts[part];
  inputs.pitch.masterTune = int16_t(c.master.tune);
  inputs.level.masterVolume = c.master.volume;
  // A master pan of 64 is stored as 0; every other value passes through unchanged.
  inputs.spatial.masterPan = c.master.pan == 64 ? 0 : c.master.pan;
  inputs.level.partLevel = r.level;
  inputs.level.expression = r.expression;
  inputs.spatial.partPan = r.pan;
  // With effects off, both sends are zero whatever the part sets.
  inputs.spatial.reverbSend = c.effects ? r.reverbSend : 0;
  inputs.spatial.chorusSend = c.effects ? r.chorusSend : 0;
  inputs.pitch.fineTune = r.fineTune;
  inputs.secondOutput.cutoffOffset = r.cutoff;
  inputs.resonanceOffset = r.resonance;
  // The part's attack, decay and release offsets feed both the amplitude envelope and the second
  // envelope's timing.
  inputs.envelopeOffsets = {r.attack, r.decay, r.release};
  inputs.secondTiming.offsets = {r.attack, r.decay, r.release};
  inputs.frequencyOffset = r.pitchOffsetFine;
  inputs.portamentoTime = partVoiceState[part].control;
  // Drum values come only from maps 0 and 1 for keys below 128. Otherwise just the two drum flags
  // are cleared, and the other drum fields keep their last values.
  if (drumMap <= 1 && drumKey < 128) {
    const drum::Set& set = c.rhythm.maps[drumMap];
    inputs.level.drumFlag = 1;
    inputs.spatial.drumFlag = 1;
    inputs.level.drumNoteLevel = set[drum::kLevel + drumKey];
    inputs.spatial.drumPan = set[drum::kPan + drumKey];
    inputs.spatial.drumChorusDepth = set[drum::kChorus + drumKey];
    inputs.spatial.drumReverbDepth = set[drum::kReverb + drumKey];
  } else {
    inputs.level.drumFlag = 0;
    inputs.spatial.drumFlag = 0;
  }
}

}  // namespace sc55
