// Starting admitted notes: the poly, rhythm and mono starts of the voice
// engine, the installation of each partial's sample on its voice, the staged
// DSP preparation of the note's voices, the prepared batch and its commit
// across service passes, and what is remembered after a start. Included at
// the end of voice_engine.h; everything here is a member of the engine.
//
// Every change to the allocator, the installations and the stop states is
// made on copies and written back only when the whole start succeeded.
#pragma once

namespace sc55 {

// Clamps a computed key into 0..127, so 130 becomes 127 and -3 becomes 0.
inline uint8_t SaturateKey(int k) { return uint8_t(std::clamp(k, 0, 127)); }

// The key a melodic part plays for a struck key.
inline uint8_t PlayedKey(const NativeVoiceEngine::Configuration& c, uint8_t part, uint8_t key) {
  const ChannelControls::Channel& r = c.parts.parts[part];
  // Applies the part's key shift and coarse tune with one -64 offset for the pair. For example,
  // key 60 with keyShift 2 and coarseTune 64 gives 62. The result is clamped before the master
  // shift is added.
  uint8_t k = SaturateKey(int(key) + r.keyShift + r.coarseTune - 64);
  // A master key shift of 64 or of 0 leaves the key alone; any other value moves it by (value -
  // 64) and clamps again. So 66 raises the key by 2.
  if (c.master.keyShift != 64 && c.master.keyShift != 0) k = SaturateKey(int(k) + c.master.keyShift - 64);
  return k;
}

// Reads the tone generator's noise word through the writer. prepareAndBeginNormalStart uses it to
// seed the first step of the DSP preparation.
template <class Writer>
uint16_t NoiseOf(const Writer& writer) {
  return writer.toneGenerator.noise;
}

template <class Read, class Writer>
void NativeVoiceEngine::prepareAdmission(const Configuration& c, CommandResult& result, const StartContext& context,
                                         Read read, Writer& writer) {
  // A start does not wait for a control pass that is under way: a pass is
  // only ever left unfinished when it waits for a completed voice to go back
  // to the allocator, which happens once no admission is pending, so both
  // would wait for ever. The start's own preparation and commit keep the
  // pass off the records they rewrite.
  if (!admissionPending || startPipelineBusy() || stopInProgress()) return;
  // A part beyond 15 raises engineFault but leaves admissionPending set. Every later pass meets
  // the same check.
  const uint8_t part = pending.note.part;
  if (part > 15) {
    engineFault = true;
    return;
  }
  const uint8_t modeByte = c.parts.receive[part].mode;
  // The rhythm bit is tested before anything else, so a rhythm part never reaches the mono or poly
  // starts, whatever its other mode bits.
  if (modeByte & mode::kRhythm) {
    startRhythm(c, result, context, read, writer);
    return;
  }
  const uint8_t key = pending.note.key;
  // Keys 125..127 always take the poly path, even on a mono part. A lower key takes the mono path
  // on a part without the poly bit, or on a poly part that has a portamento source waiting.
  if (key < 125 && (!(modeByte & mode::kPoly) || !voice::isNone(partVoiceState[part].portamentoSource))) {
    startMonoOrSource(c, result, context, read, writer);
    return;
  }
  startPoly(c, result, context, read, writer);
}

template <class Read, class Writer>
void NativeVoiceEngine::startPoly(const Configuration& c, CommandResult& result, const StartContext& context,
                                  Read read, Writer& writer) {
  const uint8_t part = pending.note.part;
  const uint8_t modeByte = c.parts.receive[part].mode;
  if (!pending.note.toneEngaged) {
    // A melodic part without a tone plays nothing.
    admissionPending = false;
    return;
  }
  // Keys 125..127 play the substitute tone and key the patch names for them,
  // in groups of their own class keyed by the struck key.
  const bool substitute = pending.note.key >= 125;
  // For a substitute key, tone and noteKey are replaced below. Otherwise they stay the pending
  // note's tone and key.
  uint16_t tone = pending.note.tone;
  uint8_t noteKey = pending.note.key;
  if (substitute) {
    const SC55Patch* named = PatchOf(*context.soundData, tone);
    if (!named) {
      engineFault = true;
      return;
    }
    // Each substitute key owns four bytes after kSubstituteBytes, so key 126 reads at
    // kSubstituteBytes + 4. The first two bytes form the tone number high byte first, and the
    // third is the key to play.
    const size_t at = kSubstituteBytes + 4u * (pending.note.key - 125u);
    tone = uint16_t(named->common[at] << 8 | named->common[at + 1]);
    noteKey = named->common[at + 2];
    // A substitute entry whose tone has bit 15 set, whose key is above 127, or whose patch does
    // not exist drops the admission quietly: result.ignored is not set.
    if ((tone & 0x8000) || noteKey > 127 || !PatchOf(*context.soundData, tone)) {
      admissionPending = false;
      return;
    }
  }
  MelodicNoteInputs in = melodicInputs(c, part, tone);
  // Substitute notes use their own exclusive class, so retirement and group matching keep them
  // apart from ordinary melodic groups on the same part.
  if (substitute) in.exclusiveClass = voice::kSubstituteKeyClass;
  const MelodicNoteOn event{uint8_t(0x90 | part), noteKey, pending.note.velocity};
  // A preview that cannot run, because the engine is halted, busy, idle or on another part, is
  // treated as an engine fault.
  const std::optional<MelodicAllocationResult> preview = previewMelodicAdmission(event, in, modeByte, context, read, writer);
  if (!preview) {
    engineFault = true;
    return;
  }
  switch (preview->status) {
    case MelodicAllocationResult::kNotPlayed:
    case MelodicAllocationResult::kNothingToSound: admissionPending = false; return;
    case MelodicAllocationResult::kInvalid:
      result.ignored = true;
      admissionPending = false;
      return;
    // When voices must be freed, ensureCapacity steals now and the admission stays pending. A
    // later pass, with the freed voices, allocates again. Only a refusal (false) drops the note.
    case MelodicAllocationResult::kCapacityNeeded: {
      const std::optional<bool> room = ensureCapacity(part, preview->voicesNeeded, c.policy, read, writer);
      if (!room) {
        engineFault = true;
      } else if (!*room) {
        admissionPending = false;
      }
      return;
    }
    default: break;
  }
  const SC55Patch* patch = PatchOf(*context.soundData, tone);
  if (!patch) {
    engineFault = true;
    return;
  }
  // A substitute plays its table key unshifted. An ordinary key goes through the part and master
  // shifts, while the unshifted struck key still drives key follow and scale tuning.
  const uint8_t played = substitute ? noteKey : PlayedKey(c, part, pending.note.key);
  const uint8_t struck = substitute ? noteKey : pending.note.key;
  const bool portamento = partVoiceState[part].portamentoOn != 0;
  std::array<std::optional<PartialSamplePlan>, 2> plans;
  for (int i = 0; i < 2; ++i) {
    if (!(preview->velocity.enableBits >> i & 1) || !patch->partials[size_t(i)].present) continue;
    // With portamento on, each partial glides from the start key remembered for it by the previous
    // start. 0xFF means no glide, and substitute notes never glide.
    const uint8_t startKey = !substitute && portamento ? portamentoStartKey[part][size_t(i)] : uint8_t(0xFF);
    plans[size_t(i)] = PreparePartialSample(patch->partials[size_t(i)], context.soundData->storage().sampleBank,
                                            played, struck, struck, c.parts.parts[part].scaleTuning, struck,
                                            substitute ? kNoGlide : 0, startKey);
    // Any enabled partial whose sample plan cannot be made drops the whole note and counts it as
    // ignored.
    if (!plans[size_t(i)]) {
      result.ignored = true;
      admissionPending = false;
      return;
    }
  }
  // No mono group is passed, so the note gets a fresh allocation. Start flags 0x1FF include bit
  // 0x80, which forces every voice to restart rather than be retargeted.
  const MelodicStartResult started =
      startRoutedMelodicNote(event, in, plans, 0x1FF, voice::kNone, c, context, read, writer);
  finishMelodicStart(c, started, played, result);
}

template <class Read, class Writer>
std::optional<MelodicAllocationResult> NativeVoiceEngine::previewMelodicAdmission(const MelodicNoteOn& event,
                                                                                 const MelodicNoteInputs& in,
                                                                                 uint8_t modeByte,
                                                                                 const StartContext& context,
                                                                                 Read read, Writer& writer) {
  // The preview only runs for the admission currently pending on the same part, and never while a
  // start is in flight.
  if (halted() || startPipelineBusy() || !admissionPending || in.part != pending.note.part) return std::nullopt;
  VoiceAllocator copy = notes.allocator;
  // Allocation runs on a copy, so the preview learns the status and voice count without changing
  // the engine's allocator.
  MelodicAllocationResult r = AllocateMelodicNote(event, in, *context.soundData, copy);
  // A note that would be played first retires a repeated strike of its key, at most once per
  // admission. The allocation is then redone on a fresh copy, because retirement may have returned
  // voices and changed the part's group list.
  if (!pending.repeatRetired && (r.status == MelodicAllocationResult::kCapacityNeeded ||
                                 r.status == MelodicAllocationResult::kAllocated)) {
    if (!retireAdmission(in.exclusiveClass, modeByte, read, writer)) return std::nullopt;
    copy = notes.allocator;
    r = AllocateMelodicNote(event, in, *context.soundData, copy);
  }
  return r;
}

template <class Read, class Writer>
NativeVoiceEngine::MelodicStartResult NativeVoiceEngine::startRoutedMelodicNote(
    const MelodicNoteOn& event, const MelodicNoteInputs& in, const std::array<std::optional<PartialSamplePlan>, 2>& plans,
    uint16_t startFlags, uint8_t monoGroup, const Configuration& c, const StartContext& context, Read read,
    Writer& writer) {
  MelodicStartResult r;
  if (runtimeFault) return r.with(MelodicStartResult::kFault);
  if (startPipelineBusy() || voiceKeyMask.commitPending()) return r.with(MelodicStartResult::kStartBusy);
  // The first non-zero stop request decides. An unknown request code sets runtimeFault, and a
  // pending restart or stop makes the start wait as busy.
  for (const VoiceStopState& s : stopStates) {
    if (s.request != 0 && s.request != VoiceStopState::kRestart && s.request != VoiceStopState::kStop) {
      runtimeFault = true;
      return r.with(MelodicStartResult::kFault);
    }
    if (s.request != 0) return r.with(MelodicStartResult::kStartBusy);
  }
  MelodicAllocationResult allocation;
  VoiceAllocator allocator = notes.allocator;
  // Without a mono group the note gets a fresh group. With one, the group named by monoGroup is
  // reused for the newly mapped velocity.
  if (voice::isNone(monoGroup)) {
    allocation = AllocateMelodicNote(event, in, *context.soundData, allocator);
  } else {
    const std::optional<PreparedNoteVelocity> velocity =
        PrepareMappedNoteVelocity(event.status, event.key, event.velocity, in.tone, in.reducedVelocity,
                                  in.levelOffset, *context.soundData);
    if (!velocity) return r.with(MelodicStartResult::kStartInvalid);
    allocation = PrepareMonoReuseAllocation(*velocity, in.part, *context.soundData, allocator, monoGroup);
  }
  switch (allocation.status) {
    case MelodicAllocationResult::kInvalid: return r.with(MelodicStartResult::kStartInvalid);
    case MelodicAllocationResult::kNotPlayed: return r.with(MelodicStartResult::kRefused);
    case MelodicAllocationResult::kNothingToSound: return r.with(MelodicStartResult::kNothingToSound);
    case MelodicAllocationResult::kCapacityNeeded: return r.with(MelodicStartResult::kCapacityNeeded);
    default: break;
  }
  // Statuses other than kAllocated have been turned into results above, so only an allocated note
  // reaches the voice installation.
  return beginAllocatedNote(allocation, allocator, in.part, plans, startFlags, c, context, read, writer);
}

template <class Read, class Writer>
NativeVoiceEngine::MelodicStartResult NativeVoiceEngine::beginAllocatedNote(
    const MelodicAllocationResult& allocation, const VoiceAllocator& allocated, uint8_t part,
    const std::array<std::optional<PartialSamplePlan>, 2>& plans, uint16_t startFlags, const Configuration& c,
    const StartContext& context, Read read, Writer& writer) {
  MelodicStartResult r;
  if (runtimeFault) return r.with(MelodicStartResult::kFault);
  if (startPipelineBusy() || voiceKeyMask.commitPending()) return r.with(MelodicStartResult::kStartBusy);
  // The patch is taken from the velocity's tone number, which can differ from the requested tone
  // after velocity mapping.
  const SC55Patch* patch = PatchOf(*context.soundData, allocation.velocity.toneNumber);
  auto fault = [&] {
    runtimeFault = true;
    return r.with(MelodicStartResult::kFault);
  };
  // The voice plan is recomputed from the patch, the enable bits and the group's (last, first)
  // voices. It must equal the allocation's plan, so a stale or inconsistent allocation faults
  // instead of installing voices.
  if (allocation.status != MelodicAllocationResult::kAllocated || part > 15 || !patch ||
      voice::isNone(allocation.group.group) ||
      PlanPartialVoiceDispatch(*patch, allocation.velocity.enableBits,
                               {allocation.group.lastVoice, allocation.group.firstVoice}) != allocation.plan)
    return fault();
  // The installation plan and both install steps, on copies.
  VoiceAllocator allocator = allocated;
  VoiceInstallationState installs = installations;
  // Stop states are snapshotted too, so restarts written by the install steps only become visible
  // if the whole start succeeds.
  VoiceStopStates states = stopStateSnapshot();
  std::array<InstalledPartialSample, 2> installed{};
  const std::array<std::pair<bool, uint8_t>, 2> dispatch = {
      std::pair{allocation.plan.firstPresent, allocation.plan.firstVoice},
      std::pair{allocation.plan.secondPresent, allocation.plan.secondVoice}};
  uint8_t flags = 0;
  for (int i = 0; i < 2; ++i) {
    const auto [present, v] = dispatch[size_t(i)];
    if (!present || voice::isNone(v)) continue;
    // A dispatched voice must belong to the same part and group as the allocation; anything else
    // is treated as corrupted state.
    if (v > 127 || allocator.voices[v].part != part || allocator.voices[v].group != allocation.group.group)
      return fault();
    VoiceInstallationInput input;
    input.tone = allocation.velocity.toneNumber;
    // A partial without a plan installs with sample -1. It takes its voice but gets no DSP entry,
    // because the loop continues at the sample check below.
    input.sample = plans[size_t(i)] ? int16_t(plans[size_t(i)]->sampleNumber) : int16_t(-1);
    input.partialIndex = uint8_t(i);
    input.part = part;
    input.keyBytes = {allocation.velocity.note, plans[size_t(i)] ? plans[size_t(i)]->selectionKey : uint8_t(0)};
    input.exclusiveClass = voice::kMelodicClass;
    input.restart = true;
    uint8_t restartFlags = 0;
    // A voice is retargeted only when bit 0x80 of the start flags is clear and the voice is still
    // live in the runtime. The poly and rhythm starts pass 0x1FF, so they always restart.
    const bool retarget = !(startFlags & 0x80) && runtime.records[v].live;
    if (retarget) {
      // A sounding voice that is retargeted keeps its sound: no fade.
      input.restart = false;
      if (!installs.install(v, input, restartFlags, allocator)) return fault();
      states[v].request = VoiceStopState::kRestart;
    } else if (!RestartAndInstallVoice(v, input, restartFlags, allocator, installs, states[v], read, writer)) {
      return fault();
    }
    if (input.sample < 0) continue;
    InstalledPartialSample& s = installed[size_t(i)];
    s.valid = true;
    s.voice = v;
    s.partialIndex = uint8_t(i);
    s.part = part;
    s.tone = allocation.velocity.toneNumber;
    s.sample = s.sampleCopy = plans[size_t(i)]->sampleNumber;
    s.newVoice = !retarget;
    s.plan = *plans[size_t(i)];
    flags |= uint8_t(1u << i);
  }
  // When no partial had a sample, the allocator and installations are committed and kStartedEmpty
  // is returned with no staged voices and no DSP work.
  if (flags == 0) {
    notes.allocator = allocator;
    installations = installs;
    r.partialFlags = 0;
    return r.with(MelodicStartResult::kStartedEmpty);
  }
  // A partial glides from its plan's start key, when the plan keeps one.
  std::array<NormalPartialDspInputs, 2> dsp{};
  for (int i = 0; i < 2; ++i) {
    const uint32_t word = plans[size_t(i)] ? plans[size_t(i)]->portamentoWord : 0;
    // Bit 0x100 of the plan's portamento word marks a source key in its low byte. For example,
    // 0x13C gives source 60, while a word without that bit gives 0xFF.
    dsp[size_t(i)].portamentoSource = (word & 0x100) ? uint8_t(word & 0xFF) : uint8_t(0xFF);
    const uint8_t v = installed[size_t(i)].voice;
    if (!installed[size_t(i)].valid || v > 127) continue;
    const bool live = runtime.records[v].live;
    NormalPartialDspInputs& d = dsp[size_t(i)];
    // A retargeted live voice starts from its current control inputs; a new voice starts from
    // defaults. The part's controls are then applied, using the drum map and key that startRhythm
    // sets around its call.
    d.inputs = live && !installed[size_t(i)].newVoice ? runtime.inputs[v] : VoiceControlInputs{};
    applyPart(c, part, d.inputs, startDrumMap, startDrumKey);
    const ChannelControls::Channel& record = c.parts.parts[part];
    // The first modulation stage takes common patch bytes 2 to 5, byte 14 of this partial, and the
    // part's vibrato rate, depth and delay.
    d.modulation = FirstModulationInputs{patch->common[2], patch->common[3], patch->common[4], patch->common[5],
                                         patch->partials[size_t(i)].bytes[14], record.vibratoRate,
                                         record.vibratoDepth, record.vibratoDelay};
    // A voice still sounding glides on from where its pitch is now.
    d.history = pitchHistory[v];
    if (live) {
      d.history.glideOffset = runtime.controls[v].pitch.glideOffset;
      d.history.notePitch = runtime.controls[v].pitch.envelope.stageTargets[2];
    }
  }
  // Dispatch writes its stop images into another copy, so the install-time states stay intact if
  // dispatch fails.
  VoiceStopStates dispatched = states;
  const std::optional<NormalVoiceEntries> entries =
      DispatchNormalVoiceInputs(allocation.velocity, installed, dsp, dispatched, allocator.partnerLinks);
  if (!entries) return fault();
  // Preparation only reads the copies and the context. A failure here leaves the engine's
  // allocator, installations and stop states untouched.
  const std::optional<StagedStart> staged =
      prepareAndBeginNormalStart(*entries, allocation.velocity, *patch, startFlags, context, read, writer);
  if (!staged) return fault();
  // Everything succeeded: the copies become the engine's state.
  notes.allocator = allocator;
  installations = installs;
  stopStates = dispatched;
  // The batch is started only after the commit above. A refused batch still sets runtimeFault,
  // with the new allocation already in place.
  if (!beginPreparedStart(*staged)) return fault();
  r.partialFlags = flags;
  // A partial without a sample reports 0xFFFF. rememberPreparedNote then falls back to the played
  // key as that partial's next portamento start.
  for (int i = 0; i < 2; ++i) r.keyWords[size_t(i)] = installed[size_t(i)].valid ? installed[size_t(i)].plan.pitch.note : 0xFFFF;
  r.staged = *staged;
  return r.with(MelodicStartResult::kStarted);
}

template <class Read, class Writer>
std::optional<StagedStart> NativeVoiceEngine::prepareAndBeginNormalStart(
    const NormalVoiceEntries& entries, const PreparedNoteVelocity& velocity, const SC55Patch& patch,
    uint16_t startFlags, const StartContext& context, Read, Writer& writer) {
  NormalVoiceDspPreparation preparation;
  const uint16_t noise = NoiseOf(writer);
  // The steps run in a fixed order: begin fills the staged list, initializeFirst uses the
  // generator's noise word, then each staged voice is prepared in index order. The first failure
  // abandons the whole staged start.
  if (!preparation.begin(entries, velocity, patch, startFlags, *context.controllers, runtime, *context.soundData) ||
      !preparation.initializeFirst(runtime, *context.soundData, *context.lfoTables, noise))
    return std::nullopt;
  for (uint8_t n = 0; n < preparation.staged.count; ++n)
    if (!preparation.prepareVoice(n, runtime, *context.soundData, *context.conversion, *context.lfoTables, writer))
      return std::nullopt;
  return preparation.staged;
}

inline bool NativeVoiceEngine::beginPreparedStart(const StagedStart& staged) {
  // A batch holds one or two voices, matching the two partials of a patch.
  if (halted() || startPipelineBusy() || staged.count < 1 || staged.count > 2) return false;
  std::array<PreparedVoiceBatch::Entry, 2> entries{};
  for (uint8_t n = 0; n < staged.count; ++n) {
    const StagedVoice& s = staged.voices[n];
    if (s.voice > 127) return false;
    // The PCM image is completed from the voice's control block: the first filter control, pan
    // gains, send levels and filter flags travel with it into the batch.
    PreparedVoicePcm pcm = s.pcm;
    pcm.ramp2 = s.control.firstFilterControl;
    pcm.panGains = s.control.output.spatial.panGains;
    pcm.sendLevels = s.control.output.spatial.sends;
    pcm.filterFlags = s.control.filterFlags;
    entries[n] = {s.voice, pcm, false, s.enableWords};
  }
  // The batch is begun before any per-voice bookkeeping, so a refused batch leaves the completion
  // markers and stop states as they were.
  if (!runtime.batch.begin(entries.data(), staged.count, voiceKeyMask)) return false;
  for (uint8_t n = 0; n < staged.count; ++n) {
    const uint8_t v = staged.voices[n].voice;
    // A voice whose old sound ended is reused here, not returned: a
    // completion still waiting for it would otherwise give the new note's
    // voice back to the allocator, leaving it sounding where no release
    // or stop can reach it.
    if (runtime.finishedVoice == v) runtime.finishedVoice = 0x80;
    // 128 marks no pending completion here, as 0x80 does for finishedVoice on the line above.
    if (runtime.control.pendingCompletion == v) runtime.control.pendingCompletion = 128;
    stopStates[v] = staged.voices[n].stopImage;
  }
  // The staged start is kept in the runtime so pollPreparedStart can copy its control blocks into
  // the records once the batch is done.
  runtime.staged = staged;
  runtime.preparedStart = runtime.batch.status;
  return true;
}

template <class Read, class Writer>
uint8_t NativeVoiceEngine::pollPreparedStart(Read read, Writer& writer) {
  if (runtimeFault) return PreparedVoiceBatch::kFault;
  // The batch only advances while it waits for silence or completes enables, and while no note or
  // DSP preparation is running. In any other case the current status is reported unchanged.
  if (runtime.notePreparation || runtime.dspPreparation ||
      (runtime.batch.status != PreparedVoiceBatch::kWaitingForSilence &&
       runtime.batch.status != PreparedVoiceBatch::kCompletingEnables))
    return runtime.batch.status;
  const uint8_t status = runtime.batch.advance(stopStates, voiceKeyMask, read, writer);
  runtime.preparedStart = status;
  if (status == PreparedVoiceBatch::kFault) {
    runtimeFault = true;
    return status;
  }
  // Until the batch reports done, the runtime records are not touched, so the pass keeps seeing
  // the voices' old state.
  if (status != PreparedVoiceBatch::kDone) return status;
  const StagedStart& staged = runtime.staged;
  for (uint8_t n = 0; n < staged.count; ++n) {
    const uint16_t* w = stopStates[staged.voices[n].voice].stageWords.data();
    // Each stage word is checked before the voices go live. Word 0 must be 22 or an even value
    // below 13, and words 1 and 2 must be even and below 23. For example, a word 0 of 14 faults.
    const bool first = w[0] == 22 || (w[0] % 2 == 0 && w[0] < 13);
    if (!first || w[1] % 2 != 0 || w[1] >= 23 || w[2] % 2 != 0 || w[2] >= 23) {
      runtimeFault = true;
      return runtime.preparedStart = PreparedVoiceBatch::kFault;
    }
  }
  // The staged control blocks and inputs become the runtime's. The record takes its stop image and
  // stage copies from the stop state the batch left.
  for (uint8_t n = 0; n < staged.count; ++n) {
    const StagedVoice& s = staged.voices[n];
    VoiceRuntimeRecord& record = runtime.records[s.voice];
    runtime.controls[s.voice] = s.control;
    runtime.inputs[s.voice] = s.inputs;
    record.live = true;
    record.releaseByte = 0;
    record.stopImage = stopStates[s.voice];
    record.stageCopies = {record.stopImage.stageWords[0], record.stopImage.stageWords[0]};
    record.boundaryMode = s.boundaryMode;
    // The pass and the boundary handling share the pitch fields through
    // the record: the reference, the loop reference and the cached offset.
    record.currentPitch = s.control.pitch.pitch.currentPitch;
    record.lastBoundaryPitch = s.inputs.referencePitch;
    record.boundaryPitch = s.loopReference;
    record.boundaryFlag = s.control.pitch.pitch.lastOffsetByte;
    record.pitchBase = s.control.pitch.pitch.cachedOffset;
    record.pitchWords = {s.control.pitch.pitchWord, s.control.pitch.pitchWord};
    // Both LFOs are tagged with the voice's first stage word.
    runtime.lfo1[s.voice].ownerStage = runtime.lfo2[s.voice].ownerStage = record.stopImage.stageWords[0];
  }
  // The batch, the staged start and the prepared-start status are cleared together, which lets
  // startPipelineBusy report idle for the next admission.
  runtime.batch = PreparedVoiceBatch{};
  runtime.staged = StagedStart{};
  runtime.preparedStart = 0;
  return PreparedVoiceBatch::kDone;
}


inline MelodicNoteInputs NativeVoiceEngine::melodicInputs(const Configuration& c, uint8_t part, uint16_t tone) const {
  MelodicNoteInputs in;
  in.part = part;
  // The player has applied the part's velocity sense and key range when it
  // queued the note; here they are neutral.
  in.noteOn = PartNoteOnInputs{c.parts.receive[part].mode, 0, 0, 64, 64, 0, 127, 0};
  in.tone = tone;
  // A part with soft set asks the velocity mapping for reduced velocity; levelOffset stays 0 for
  // melodic notes.
  in.reducedVelocity = c.parts.parts[part].soft != 0;
  in.levelOffset = 0;
  // The group is keyed by the struck key, even for substitutes whose played key comes from the
  // patch table.
  in.groupKey = pending.note.key;
  in.exclusiveClass = voice::kMelodicClass;
  return in;
}

inline void NativeVoiceEngine::finishMelodicStart(const Configuration&, const MelodicStartResult& started, uint8_t key,
                                                  CommandResult&) {
  // A busy start or one that needs capacity keeps the admission pending for a later pass. Any
  // failure status drops the admission and sets engineFault.
  switch (started.status) {
    case MelodicStartResult::kStartBusy:
    case MelodicStartResult::kCapacityNeeded: return;
    case MelodicStartResult::kStarted:
    case MelodicStartResult::kStartedEmpty:
      admissionPending = false;
      // Melodic starts remember drum map 0xFF and drum key 0, which mark their voices as not
      // belonging to a drum key.
      if (!rememberPreparedNote(pending.note.part, started, key, 0xFF, 0)) engineFault = true;
      return;
    default:
      admissionPending = false;
      engineFault = true;
      return;
  }
}

inline bool NativeVoiceEngine::rememberPreparedNote(uint8_t part, const MelodicStartResult& started, uint8_t key,
                                                    uint8_t drumMap, uint8_t drumKey) {
  if (part > 15) return false;
  if (started.status != MelodicStartResult::kStarted && started.status != MelodicStartResult::kStartedEmpty)
    return false;
  lastStartedKey = key;
  for (int i = 0; i < 2; ++i) {
    if (!(started.partialFlags >> i & 1)) continue;
    const uint16_t word = started.keyWords[size_t(i)];
    // Each started partial remembers where its next glide starts: the key word when it is below
    // 128, else the played key. A partial that did not start keeps its old entry.
    portamentoStartKey[part][size_t(i)] = word < 128 ? uint8_t(word) : key;
  }
  for (uint8_t n = 0; n < started.staged.count; ++n) {
    const StagedVoice& s = started.staged.voices[n];
    if (s.voice > 127) return false;
    // Pitch history is recorded per staged voice so a later retarget of that voice can glide on
    // from it. A voice above 127 fails the call after earlier voices have been recorded.
    pitchHistory[s.voice] = s.history;
    voiceDrumMap[s.voice] = drumMap;
    voiceDrumKey[s.voice] = drumKey;
  }
  return true;
}

template <class Read, class Writer>
void NativeVoiceEngine::startRhythm(const Configuration& c, CommandResult& result, const StartContext& context,
                                    Read read, Writer& writer) {
  const uint8_t part = pending.note.part;
  const uint8_t key = pending.note.key;
  const uint8_t modeByte = c.parts.receive[part].mode;
  // Without rhythm presets, or with an out-of-range key, velocity or program, the note is dropped
  // and counted as ignored.
  if (!c.rhythmPresets || key > 127 || pending.note.velocity == 0 || pending.note.velocity > 127 ||
      c.parts.parts[part].program > 127) {
    result.ignored = true;
    admissionPending = false;
    return;
  }
  // Mode bit kMap1 selects map 0; otherwise map 1 is used for both the key table and the drum set.
  const uint8_t map = (modeByte & mode::kMap1) ? 0 : 1;
  const DrumKeyMap& keyMap = c.rhythm.keyMaps[map];
  const drum::Set& set = c.rhythm.maps[map];
  const uint16_t tone = keyMap.tones[key];
  if (tone & 0x8000) {
    // The key plays nothing; it is not counted as ignored.
    admissionPending = false;
    return;
  }
  // The last 128 bytes of the rhythm presets hold a level offset per key. It is used only when the
  // part's program is 127, and otherwise it is 0.
  const uint8_t set127 = c.rhythmPresets->bytes[c.rhythmPresets->bytes.size() - 128 + key];
  const uint8_t levelOffset = c.parts.parts[part].program == 127 ? set127 : 0;
  const std::optional<PreparedNoteVelocity> velocity =
      PrepareMappedNoteVelocity(uint8_t(0x90 | part), key, pending.note.velocity, tone,
                                c.parts.parts[part].soft != 0, levelOffset, *context.soundData);
  const SC55Patch* patch = PatchOf(*context.soundData, tone);
  if (!velocity || !patch) {
    result.ignored = true;
    admissionPending = false;
    return;
  }
  const ChannelControls::Channel& record = c.parts.parts[part];
  // The drum set's play-note byte for the key is shifted by the part's key shift and coarse tune;
  // the master key shift is not applied here.
  const uint8_t played = SaturateKey(int(record.keyShift) + record.coarseTune - 64 + set[drum::kPlayNote + key]);
  // Busy, a batch or a stop on its way: the admission waits.
  if (startPipelineBusy() || voiceKeyMask.commitPending() || stopInProgress()) return;
  RhythmNoteAdmission admission;
  admission.part = part;
  admission.key = key;
  admission.velocity = pending.note.velocity;
  admission.modeByte = modeByte;
  admission.playable = true;
  admission.tone = tone;
  admission.recordTone = velocity->toneNumber;
  admission.recordKey = velocity->note;
  // The key map's assign group is the exclusive class that RhythmNoteAdmission uses to stop other
  // keys of the same group.
  admission.exclusiveClass = keyMap.assignGroups[key];
  admission.noteOffMode = uint8_t(keyMap.keyFlags[key] & drum::kNoteOff ? 1 : 0);
  admission.enableBits = velocity->enableBits;
  admission.voiceCount = VoicesNeeded(*velocity, *patch);
  admission.policy = c.policy;
  admission.retainedKeys = notes.pedals[part].retainedKeys;
  VoiceAllocator allocator = notes.allocator;
  VoiceStopStates states = stopStateSnapshot();
  // The admission runs on copies of the allocator and stop states, and they are written back only
  // for kNoCapacity and kAdmitted.
  const uint8_t status = admission.run(*patch, allocator, states, read, writer);
  switch (status) {
    case RhythmNoteAdmission::kPlaysNothing:
    case RhythmNoteAdmission::kNoVoice: admissionPending = false; return;
    case RhythmNoteAdmission::kNoCapacity:
    case RhythmNoteAdmission::kAdmitted: break;
    default:
      engineFault = true;
      admissionPending = false;
      return;
  }
  // Even when there was no capacity, the steals the admission made are kept, so their voices are
  // stopping while the note itself is dropped.
  notes.allocator = allocator;
  stopStates = states;
  // The stolen voices go to the runtime at once, so the key starts now.
  for (int i = 0; i < 128; ++i) {
    uint8_t v = 0;
    const StopTaskKind kind = serviceStopTask(v);
    if (kind == kTakenOver) continue;
    if (kind != kNothing) {
      engineFault = true;
      admissionPending = false;
      return;
    }
    break;
  }
  admissionPending = false;
  // With no capacity the admission is already cleared, so the key does not sound.
  if (status == RhythmNoteAdmission::kNoCapacity) return;
  MelodicAllocationResult allocation;
  allocation.status = MelodicAllocationResult::kAllocated;
  allocation.velocity = *velocity;
  allocation.voicesNeeded = admission.voiceCount;
  allocation.group = admission.group;
  allocation.plan = admission.plan;
  const std::optional<std::array<PartialSampleInputs, 2>> inputs =
      PrepareRhythmSampleInputs(allocation, keyMap, record.keyShift, record.coarseTune, record.scaleTuning);
  if (!inputs) {
    engineFault = true;
    return;
  }
  std::array<std::optional<PartialSamplePlan>, 2> plans;
  for (int i = 0; i < 2; ++i) {
    if (!(velocity->enableBits >> i & 1) || !patch->partials[size_t(i)].present) continue;
    const PartialSampleInputs& in = (*inputs)[size_t(i)];
    // A rhythm plan that comes back empty is not rejected; beginAllocatedNote installs that
    // partial with sample -1.
    plans[size_t(i)] = PreparePartialSample(patch->partials[size_t(i)], context.soundData->storage().sampleBank,
                                            in.key, in.followKey, in.scaleNote, in.scaleTuning, in.struckKey,
                                            in.flagByte, in.portamentoStartKey);
  }
  // startDrumMap and startDrumKey are read by applyPart during beginAllocatedNote. The map is
  // reset to 0xFF right after the call, whatever its result.
  startDrumMap = map;
  startDrumKey = key;
  const MelodicStartResult started =
      beginAllocatedNote(allocation, notes.allocator, part, plans, 0x1FF, c, context, read, writer);
  startDrumMap = 0xFF;
  if (started.status != MelodicStartResult::kStarted && started.status != MelodicStartResult::kStartedEmpty) {
    engineFault = true;
    return;
  }
  if (!rememberPreparedNote(part, started, played, map, key)) engineFault = true;
}

// A mono part's return to a held key that sounds nothing releases the
// part's group instead.
inline bool NativeVoiceEngine::releaseHeadGroup(uint8_t part) {
  // The release is made on a copy of the note state and written back only after
  // publishNoteReleases succeeds. A part with no head group succeeds at once.
  PartNoteState copy = notes;
  VoiceAllocator& a = copy.allocator;
  const uint8_t g = a.partHead[part];
  if (voice::isNone(g)) return true;
  a.groups[g].state = voice::kGroupReleased;
  // With bit 0 of the part's pedals set, the group is marked as held by the damper instead of
  // asking its voices to release.
  if (a.partPedals[part] & 1) {
    a.groups[g].marks |= voice::kHeldByDamper;
  } else {
    for (uint8_t v : {a.groupLastVoice[g], a.groupFirstVoice[g]})
      if (!voice::isNone(v)) a.voices[v].releaseRequest = voice::kReleaseRequested;
  }
  if (!publishNoteReleases(copy)) return false;
  notes = copy;
  return true;
}

// The start key of a glide from the portamento source.
inline std::optional<uint8_t> SourceGlideStart(uint8_t sourceKey, const uint8_t* partial, uint8_t lastKey) {
  // The partial's byte 10 moves the source key around 64, and byte 13 is a key-follow setting
  // centred on 64.
  const int kc = int(partial[10]) + sourceKey - 64;
  const int kf = partial[13];
  const int d = std::abs(kf - 64);
  // The glide start is refused when the shifted source key leaves 0..127 or the key follow is more
  // than 20 away from 64, that is, outside 44..84.
  if (kc < 0 || kc > 127 || lastKey > 127 || d > 20) return std::nullopt;
  // f is the follow strength in 16.16 fixed point, up to just under 1.0 at d = 20. For example, d
  // = 10 gives 655359 / 20 = 32767.
  const uint32_t f = d == 0 ? 0 : (uint32_t(d) * 65536 - 1) / 20;
  const uint32_t t = f * uint32_t(std::abs(int(lastKey) - 60)) * 2;
  const bool differs = (lastKey < 60) != (kf < 64);
  // A fraction above 64999/65536 rounds the offset up. For example, with f 32767 and lastKey 72, t
  // = 32767 * 12 * 2 = 786408, whose high part is 11 and fraction 65512, so a becomes 12.
  int a = (t & 0xFFF8) > 64999 ? int(t >> 16) + 1 : int(t >> 16) + (differs ? 1 : 0);
  if (differs) a = -a;
  const int base = kc - lastKey + 60;
  // With byte 10 at 64, source 60 and lastKey 72, base is 60 - 72 + 60 = 48, and adding a = 12
  // gives a start key of 60.
  const int start = base + a;
  // When bit 7 of start is set, the result becomes 0 if bit 7 of a or base is set, and 127
  // otherwise.
  if (start & 0x80) return uint8_t(((a | base) & 0x80) ? 0 : 127);
  return uint8_t(std::clamp(start, 0, 127));
}

template <class Read, class Writer>
void NativeVoiceEngine::startMonoOrSource(const Configuration& c, CommandResult&, const StartContext& context,
                                          Read read, Writer& writer) {
  const uint8_t part = pending.note.part;
  const uint8_t key = pending.note.key;
  const uint8_t modeByte = c.parts.receive[part].mode;
  const bool mono = !(modeByte & mode::kPoly);
  // A retrigger keeps the portamento source and held keys as they are and never glides.
  const bool retrigger = pending.retrigger != 0;
  PartVoiceState& state = partVoiceState[part];
  if (!pending.note.toneEngaged) {
    admissionPending = false;
    return;
  }
  const SC55Patch* patch = PatchOf(*context.soundData, pending.note.tone);
  const std::optional<PreparedNoteVelocity> velocity =
      PrepareMappedNoteVelocity(uint8_t(0x90 | part), key, pending.note.velocity, pending.note.tone,
                                c.parts.parts[part].soft != 0, 0, *context.soundData);
  if (!patch || !velocity) {
    engineFault = true;
    return;
  }
  // Held keys are a 128-bit map in four words. Key 70 sets bit 6 of word 2.
  auto hold = [&] { state.heldKeys[key / 32] |= 1u << (key % 32); };
  auto held = [&] { return (state.heldKeys[0] | state.heldKeys[1] | state.heldKeys[2] | state.heldKeys[3]) != 0; };
  // A note that needs no voice only updates the held keys and the portamento source. A retrigger
  // of such a note releases the part's head group instead.
  if (VoicesNeeded(*velocity, *patch) == 0) {
    if (mono && !retrigger) hold();
    if (!retrigger) state.portamentoSource = 0xFF;
    admissionPending = false;
    if (retrigger && !releaseHeadGroup(part)) engineFault = true;
    return;
  }
  const VoiceAllocator& a = notes.allocator;
  uint8_t group = voice::kNone;
  // A mono part reuses its head group. A poly part glides from the newest group of the portamento
  // source key in the melodic class, searched from the tail, unless portamentoPath 1 says the
  // source group was already stopped.
  if (mono) {
    group = a.partHead[part];
  } else if (pending.portamentoPath != 1) {
    uint8_t g = a.partTail[part];
    for (int steps = 0; !voice::isNone(g) && steps < voice::kWalkLimit; ++steps) {
      if (a.groups[g].key == state.portamentoSource && a.groups[g].exclusiveClass == voice::kMelodicClass) {
        group = g;
        break;
      }
      g = a.groups[g].previous;
    }
  }
  bool playsOther = false;
  if (!voice::isNone(group)) {
    // The pending mono voice is skipped, so a voice just added by extendMonoGroup does not count
    // as playing another tone.
    for (uint8_t v : {a.groupFirstVoice[group], a.groupLastVoice[group]}) {
      if (voice::isNone(v) || v == pending.monoVoice) continue;
      const VoiceInstallationState::Entry& e = installations.entries[v];
      if (e.entryState == VoiceInstallationState::kInstalled && e.input.tone != pending.note.tone) playsOther = true;
    }
  }
  const bool programChanged = (programParts >> part & 1) != 0;
  // A group that plays another tone, or a changed program on a part that has something to reuse,
  // is stopped and the change cleared. The admission stays pending, and portamentoPath 1 keeps a
  // poly part from looking for the source group again.
  if (playsOther || (programChanged && (mono || !voice::isNone(group)))) {
    programParts = uint16_t(programParts & ~(1u << part));
    if (mono) {
      if (!stopPartGroups(part, read, writer)) engineFault = true;
    } else {
      VoiceStopStates states = stopStateSnapshot();
      if (!StopAndReclaimGroup(notes.allocator, states, group, part, false, read, writer)) {
        engineFault = true;
        return;
      }
      stopStates = states;
      pending.portamentoPath = 1;
    }
    return;  // the next pass starts the note afresh
  }
  uint8_t extended = voice::kNone;
  // A mono group of one voice is grown to two when the new tone needs two. Without a free voice,
  // capacity is requested; when room was made, the admission waits for the next pass, and when it
  // was refused the note goes on without growing the group.
  if (mono && !retrigger && !held() && !voice::isNone(group) && VoicesNeeded(*velocity, *patch) == 2 &&
      a.groupFirstVoice[group] == a.groupLastVoice[group]) {
    if (notes.allocator.freeVoiceCount > 0) {
      const std::optional<uint8_t> v = notes.allocator.extendMonoGroup(group, part, key);
      if (!v) {
        engineFault = true;
        return;
      }
      extended = *v;
      pending.monoVoice = *v;
    } else {
      const std::optional<bool> room = ensureCapacity(part, 1, c.policy, read, writer);
      if (!room) {
        engineFault = true;
        return;
      }
      if (*room) return;
    }
  }
  // Reuse flags are taken for the chosen group, with no portamento source on a retrigger.
  const std::optional<uint16_t> flags = monoReuseFlags(part, group, retrigger, retrigger ? 0xFF : state.portamentoSource);
  if (!flags) {
    engineFault = true;
    return;
  }
  MelodicNoteInputs in = melodicInputs(c, part, pending.note.tone);
  const MelodicNoteOn event{uint8_t(0x90 | part), key, pending.note.velocity};
  MelodicAllocationResult allocation;
  // Reusing a group skips retirement. A fresh allocation first retires a repeated key, then
  // allocates on a copy only to learn its status.
  if (!voice::isNone(group)) {
    allocation = PrepareMonoReuseAllocation(*velocity, part, *context.soundData, notes.allocator, group);
  } else {
    if (!retireAdmission(voice::kMelodicClass, modeByte, read, writer)) {
      engineFault = true;
      return;
    }
    VoiceAllocator copy = notes.allocator;
    allocation = AllocateMelodicNote(event, in, *context.soundData, copy);
  }
  if (allocation.status == MelodicAllocationResult::kCapacityNeeded) {
    const std::optional<bool> room = ensureCapacity(part, allocation.voicesNeeded, c.policy, read, writer);
    if (!room) {
      engineFault = true;
    } else if (!*room) {
      // A refused note on a mono part still counts as a held key, so releasing it later behaves as
      // for a sounding note.
      if (mono && !retrigger) hold();
      if (!retrigger) state.portamentoSource = 0xFF;
      admissionPending = false;
    }
    return;
  }
  if (allocation.status != MelodicAllocationResult::kAllocated) {
    engineFault = true;
    return;
  }
  const uint8_t played = PlayedKey(c, part, key);
  // A retrigger has no source. Otherwise the portamento source key, shifted like a played key,
  // sets each partial's glide start through SourceGlideStart, which overrides the remembered start
  // key.
  const uint8_t source = retrigger ? uint8_t(0xFF) : state.portamentoSource;
  std::array<std::optional<PartialSamplePlan>, 2> plans;
  for (int i = 0; i < 2; ++i) {
    if (!(velocity->enableBits >> i & 1) || !patch->partials[size_t(i)].present) continue;
    uint8_t startKey = state.portamentoOn ? portamentoStartKey[part][size_t(i)] : uint8_t(0xFF);
    if (!voice::isNone(source)) {
      const std::optional<uint8_t> s =
          SourceGlideStart(PlayedKey(c, part, source), patch->partials[size_t(i)].bytes.data(), lastStartedKey);
      if (!s) {
        engineFault = true;
        return;
      }
      startKey = *s;
    }
    plans[size_t(i)] = PreparePartialSample(patch->partials[size_t(i)], context.soundData->storage().sampleBank,
                                            played, key, key, c.parts.parts[part].scaleTuning, key, 0, startKey);
    // A partial whose sample plan fails drops the admission without setting engineFault or
    // ignored.
    if (!plans[size_t(i)]) {
      admissionPending = false;
      return;
    }
  }
  // Bit 0x20 is added to the start flags when the group was grown by an extra voice.
  const uint16_t startFlags = uint16_t(*flags | (voice::isNone(extended) ? 0 : 0x20));
  MelodicStartResult started;
  if (!voice::isNone(group)) {
    if (startPipelineBusy() || voiceKeyMask.commitPending() || stopInProgress()) return;
    // The reused voices must still be the runtime's.
    for (uint8_t v : {allocation.plan.firstVoice, allocation.plan.secondVoice}) {
      // Every reused voice except the new extension must still be live in the runtime, otherwise
      // retargeting it would act on a voice that has already been taken back.
      if (!voice::isNone(v) && v != extended && (v > 127 || !runtime.records[v].live)) {
        engineFault = true;
        return;
      }
    }
    started = beginAllocatedNote(allocation, notes.allocator, part, plans, startFlags, c, context, read, writer);
  } else {
    started = startRoutedMelodicNote(event, in, plans, startFlags, voice::kNone, c, context, read, writer);
  }
  // A busy start or one that needs capacity keeps the admission pending.
  if (started.status == MelodicStartResult::kStartBusy || started.status == MelodicStartResult::kCapacityNeeded) return;
  if (started.status != MelodicStartResult::kStarted && started.status != MelodicStartResult::kStartedEmpty) {
    engineFault = true;
    return;
  }
  // A poly part moves the reused group to the new key and resets its state to 0. A mono part
  // records the new key and velocity and, unless retriggered, holds the key and clears the
  // portamento source.
  if (!mono) {
    notes.allocator.groups[allocation.group.group].key = key;
    notes.allocator.groups[allocation.group.group].state = 0;
    if (!retrigger) state.portamentoSource = 0xFF;
  } else {
    state.monoVelocity = pending.note.velocity;
    state.monoKey = key;
    if (!retrigger) {
      hold();
      state.portamentoSource = 0xFF;
    }
  }
  admissionPending = false;
  if (!rememberPreparedNote(part, started, played, 0xFF, 0)) engineFault = true;
}

}  // namespace sc55
