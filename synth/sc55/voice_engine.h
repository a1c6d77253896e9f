// The SC-55 voice engine: the ring of voice commands the player fills from
// channel messages, the allocator with the pedal state, the per-voice stop
// requests on their way to the voice-control runtime, note-offs, pedals, part
// releases, stops, retirements, the two-stage reset, the PCM boundaries and
// the hand-over around the control pass. The control-task clock, the
// per-part portamento and mono state, the fault flags and the wake-up of a
// prepared start live here too.
//
// Operations that reach the tone generator are templates over the player's
// policy types: the writer is the only road to the chip.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <variant>

#include "synth/sc55/control_pass.h"
#include "synth/sc55/melodic_allocation.h"
#include "synth/sc55/modulation.h"
#include "synth/sc55/normal_voice_preparation.h"
#include "synth/sc55/note_preparation.h"
#include "synth/sc55/part_note_state.h"
#include "synth/sc55/part_settings.h"
#include "synth/sc55/preset_tables.h"
#include "synth/sc55/rhythm_setup.h"
#include "synth/sc55/sound_data.h"
#include "synth/sc55/system_settings.h"
#include "synth/sc55/prepared_voice_batch.h"
#include "synth/sc55/rhythm_admission.h"
#include "synth/sc55/voice_control.h"
#include "synth/sc55/voice_entries.h"
#include "synth/sc55/voice_installation.h"
#include "synth/sc55/voice_pitch.h"
#include "synth/sc55/voice_reclaim.h"

namespace sc55 {

struct NoteRequest {
  uint32_t release = 0;  // 0 note on, 1 note off
  uint8_t part = 0;
  uint8_t key = 0;
  uint8_t velocity = 0;
  uint16_t tone = 0;
  bool toneEngaged = false;
  bool operator==(const NoteRequest&) const = default;
};
struct PedalRequest {
  enum Pedal : uint32_t { kDamper = 0, kSostenuto = 1, kPortamento = 2 };
  uint32_t pedal = 0;
  uint8_t part = 0;
  uint8_t on = 0;
  bool operator==(const PedalRequest&) const = default;
};
struct PortamentoSourceRequest {
  uint8_t part = 0;
  uint8_t key = 0;
  bool operator==(const PortamentoSourceRequest&) const = default;
};
struct PartReleaseRequest {
  uint32_t soundOff = 0;  // 1 All Sound Off, 0 All Notes Off
  uint8_t part = 0;
  bool operator==(const PartReleaseRequest&) const = default;
};
struct ControllerResetRequest {
  uint8_t part = 0;
  bool operator==(const ControllerResetRequest&) const = default;
};
struct ProgramVoiceRequest {
  uint8_t part = 0;
  uint8_t zero = 0;
  uint16_t tone = 0;
  bool operator==(const ProgramVoiceRequest&) const = default;
};
struct PartModeRequest {
  uint8_t part = 0;
  bool keepHeld = false;  // Poly On
  bool operator==(const PartModeRequest&) const = default;
};

using VoiceCommand = std::variant<NoteRequest, PedalRequest, PortamentoSourceRequest, PartReleaseRequest,
                                  ControllerResetRequest, ProgramVoiceRequest, PartModeRequest>;

uint8_t PartOf(const VoiceCommand& command);

// The control task's clock in 20 MHz ticks.
struct ControlTaskClock {
  uint32_t period = 160256;
  uint32_t phase = 0;
  uint8_t pendingTicks = 0;
  bool tickDue = false;
  bool operator==(const ControlTaskClock&) const = default;
};

// What the voice engine needs of the voice-control runtime's per-voice
// record: whether the voice is live, its current stop image and release
// byte, the two stage copies and the boundary handling's pitch fields.
struct VoiceRuntimeRecord {
  bool live = false;
  uint8_t releaseByte = 0;  // 0xFF: the voice is in its release
  std::array<uint16_t, 2> stageCopies{};
  VoiceStopState stopImage{};
  uint8_t boundaryMode = 0;  // 0: a boundary re-tunes the voice; else it ends it
  uint8_t boundaryFlag = 0;
  int16_t pitchBase = 0;
  uint32_t currentPitch = 0;   // 1/1000 semitone
  uint32_t boundaryPitch = 0;  // the sample's pitch at its boundary
  uint32_t lastBoundaryPitch = 0;
  std::array<uint16_t, 2> pitchWords{};
};

struct VoiceControlRuntime {
  std::array<VoiceRuntimeRecord, 128> records{};
  PreparedVoiceBatch batch{};
  StagedStart staged{};
  bool notePreparation = false;
  bool dspPreparation = false;
  uint32_t preparedStart = 0;  // 1 and 2: a prepared start is being committed
  uint8_t finishedVoice = 0x80;
  bool effectsDone = false;
  // What the control pass advances, per voice.
  std::array<VoiceControlState, 128> controls{};
  std::array<VoiceControlInputs, 128> inputs{};
  std::array<VibratoRecord, 128> vibrato{};
  FirstModulationVoices lfo1{};
  VoiceModulations lfo2{};
  ModulationLeaderMap lfo2Leaders = NoModulationLeaders();
  ControlPassState control;

  bool beginControlPass(uint16_t ticks) { return BeginControlPass(*this, ticks); }
  template <class Allocator, class Writer>
  ControlStep resumeControlWork(bool singleStep, const std::array<uint32_t, 4>& batchVoices,
                                const PartControllerState& controllers, Allocator& allocator,
                                const SoundData& soundData, const PitchConversion& conversion,
                                const LfoWaveformTables& sine, Writer& writer, bool completionAllowed) {
    return ResumeControlWork(*this, singleStep, batchVoices, controllers, allocator, soundData, conversion, sine,
                             writer, completionAllowed);
  }
  template <class Clock, class Allocator, class Writer>
  ControlPassResult serviceControl(Clock& clock, const std::array<uint32_t, 4>& batchVoices,
                                   const PartControllerState& controllers, Allocator& allocator,
                                   const SoundData& soundData, const PitchConversion& conversion,
                                   const LfoWaveformTables& sine, Writer& writer, ControlSlice slice,
                                   bool completionAllowed) {
    return ServiceControl(*this, clock, batchVoices, controllers, allocator, soundData, conversion, sine, writer,
                          slice, completionAllowed);
  }
};

// The pitch word at a re-tuning boundary: 2^(x / 12000) in the tone
// generator's 0x8000 = 1 scale, from the coarse and fine tables, for
// x = current pitch - boundary pitch - one octave (24-bit two's complement).
uint32_t BoundaryPitchFactor(int32_t x, const PitchConversion& conversion);

class NativeVoiceEngine {
 public:
  static constexpr uint32_t kCommandCapacity = 128;

  struct Configuration {
    const PartSettings& parts;
    const MasterControls& master;
    const VoiceCapacityPolicy& policy;
    const RhythmSettings& rhythm;
    const RhythmPresetTable* rhythmPresets;
    bool effects;
  };

  // Byte 0 halt, byte 1 ignored, byte 6 a program took effect with its part
  // in bits 16..23 and its tone in bits 32..47.
  struct CommandResult {
    bool halt = false;
    bool ignored = false;
    uint8_t programPart = 0;
    uint16_t programTone = 0;
    bool programHandled = false;
    uint64_t packed() const {
      return uint64_t(halt) | uint64_t(ignored) << 8 | uint64_t(programPart) << 16 | uint64_t(programTone) << 32 |
             uint64_t(programHandled) << 48;
    }
  };

  enum StopRequest { kInvalid = 0, kNotNow = 1, kStopDone = 2, kStopFault = 3 };
  enum ResetProgress { kNotYet = 0, kStopping = 1, kRebuilt = 2, kResetFailed = 3 };
  // What the runtime's stop task did.
  enum StopTaskKind { kNothing = 0, kBusy = 1, kRestartSeen = 2, kTakenOver = 3, kStopTaskFault = 4 };

  struct ScheduledResult {
    uint32_t status = 3;  // 1 deferred, 3 complete, 4 fault
    std::array<uint32_t, 4> voices{};
  };

  struct PartVoiceState {
    std::array<uint32_t, 4> heldKeys{};
    uint8_t monoKey = 60;
    uint8_t monoVelocity = 0;
    uint8_t control = 0;  // portamento time, handed to the voices
    uint8_t portamentoSource = 0xFF;
    uint8_t portamentoOn = 0;
    bool modeChanged = false;
    bool operator==(const PartVoiceState&) const = default;
  };

  struct PendingNote {
    NoteRequest note{};
    uint32_t retrigger = 0;
    uint32_t portamentoPath = 0;
    bool repeatRetired = false;
    uint8_t monoVoice = 0xFF;
  };

  // What a start needs besides the configuration.
  struct StartContext {
    const SoundData* soundData = nullptr;
    const PartControllerState* controllers = nullptr;
    const PitchConversion* conversion = nullptr;
    const LfoWaveformTables* lfoTables = nullptr;
  };

  struct MelodicStartResult {
    enum Status : uint8_t {
      kStartInvalid = 0, kStartBusy = 1, kCapacityNeeded = 2, kRefused = 3, kNothingToSound = 4,
      kStarted = 5, kStartedEmpty = 6, kFault = 7, kMoreSteps = 8,
    };
    uint8_t status = kStartInvalid;
    uint8_t partialFlags = 0;
    std::array<uint16_t, 2> keyWords{0xFFFF, 0xFFFF};
    StagedStart staged{};
    MelodicStartResult& with(uint8_t s) {
      status = s;
      return *this;
    }
  };

  // Where a patch's common bytes name the substitute tone (big-endian) and
  // key of keys 125, 126 and 127, four bytes apart.
  static constexpr size_t kSubstituteBytes = 8;

  NativeVoiceEngine();

  // Voices and groups of the allocator; false when the count is unusable.
  bool initializeTables(uint32_t voices, uint32_t groups);

  // The ring. Free entries are counted before a message appends anything,
  // so a message's commands go in whole or not at all.
  uint64_t freeCommands() const { return kCommandCapacity - commandCount.load(std::memory_order_seq_cst); }
  bool appendCommand(const VoiceCommand& command);
  const VoiceCommand& command(uint64_t i) const { return commands[(commandRead + i) % kCommandCapacity]; }

  bool halted() const { return engineFault || runtimeFault || resetState == 4; }
  // The start pipeline: a note or DSP preparation, or a prepared start being
  // committed.
  bool startPipelineBusy() const {
    return runtime.notePreparation || runtime.dspPreparation || runtime.preparedStart == 1 ||
           runtime.preparedStart == 2;
  }
  bool stopInProgress() const {
    for (const VoiceStopState& s : stopStates)
      if (s.request != 0) return true;
    return false;
  }
  bool controlPassRunning() const { return runtime.control.active; }
  bool boundariesPending() const { return (pcmBoundaries[0] | pcmBoundaries[1] | pcmBoundaries[2] | pcmBoundaries[3]) != 0; }
  // The tone generator reported the voice at its loop address: the voice
  // is marked as having reached its boundary, here and in the runtime.
  void reportVoiceEvent(uint32_t voice) {
    pcmBoundaries[voice / 32] |= 1u << (voice % 32);
    stopStates[voice].boundaryPending = 0xFF;
    if (runtime.records[voice].live) runtime.records[voice].stopImage.boundaryPending = 0xFF;
  }
  // Neither start flag is raised and no second enable step is running.
  bool acceptsVoiceEvents() const {
    return !runtime.notePreparation && !runtime.dspPreparation && runtime.preparedStart != 2;
  }
  // The part whose group holds the voice; none while it is free.
  std::optional<uint8_t> partOfVoice(uint32_t v) const {
    if (v >= 128 || voice::isNone(notes.allocator.voices[v].group)) return std::nullopt;
    return notes.allocator.voices[v].part;
  }

  template <class Read, class Writer>
  CommandResult serviceCommand(const Configuration& configuration, const std::array<std::optional<uint16_t>, 16>&,
                               const PartControllerState& controllers, const SoundData& soundData,
                               const PitchConversion& pitchConversion, const LfoWaveformTables& lfoTables, Read read,
                               Writer writer) {
    CommandResult r;
    if (halted()) {
      r.halt = true;
      return r;
    }
    if (!admissionPending && commandCount.load() == 0 && resetActive == 0 && !startPipelineBusy() &&
        runtime.finishedVoice < 128) {
      if (!returnFinishedVoice()) {
        r.halt = true;
        return r;
      }
    }
    if (startPipelineBusy() || stopInProgress()) return r;
    if (!admissionPending && commandCount.load() != 0) {
      const VoiceCommand entry = takeCommand();
      const uint8_t part = PartOf(entry);
      if (part > 15) {
        engineFault = true;
        r.halt = true;
        return r;
      }
      const uint8_t modeByte = configuration.parts.receive[part].mode;
      const bool rhythm = (modeByte & mode::kRhythm) != 0;
      bool ok = true;
      if (const auto* note = std::get_if<NoteRequest>(&entry)) {
        if (note->release == 0) {
          pending = PendingNote{*note, 0, 0, false, 0xFF};
          admissionPending = true;
        } else {
          ok = releaseNote(*note, modeByte);
        }
      } else if (const auto* pedal = std::get_if<PedalRequest>(&entry)) {
        ok = applyPedal(*pedal);
        if (ok && pedal->pedal == PedalRequest::kPortamento) refreshControls(configuration);
      } else if (const auto* source = std::get_if<PortamentoSourceRequest>(&entry)) {
        partVoiceState[part].portamentoSource = source->key;
      } else if (const auto* release = std::get_if<PartReleaseRequest>(&entry)) {
        if (release->soundOff == 0) {
          ok = releasePart(part, rhythm, false, true);
        } else {
          ok = stopSoundingParts(uint16_t(1u << part), read, writer) != kStopFault;
        }
      } else if (std::holds_alternative<ControllerResetRequest>(entry)) {
        ok = releasePart(part, rhythm, true, false);
        partVoiceState[part].portamentoSource = 0xFF;
        partVoiceState[part].portamentoOn = 0;
      } else if (const auto* program = std::get_if<ProgramVoiceRequest>(&entry)) {
        programParts |= uint16_t(1u << part);
        seedPitchHistory(part, program->tone, configuration, soundData);
        r.programPart = part;
        r.programTone = program->tone;
        r.programHandled = true;
      } else if (const auto* change = std::get_if<PartModeRequest>(&entry)) {
        ok = changePartMode(part, change->keepHeld, read, writer);
      }
      if (!ok) {
        engineFault = true;
        r.halt = true;
        return r;
      }
    }
    const StartContext context{&soundData, &controllers, &pitchConversion, &lfoTables};
    prepareAdmission(configuration, r, context, read, writer);
    if (halted()) r.halt = true;
    return r;
  }

  // Note-offs, pedals and part releases; each works on a copy of the note
  // state and commits it only when the release bytes could be published.
  bool releaseNote(const NoteRequest& request, uint8_t modeByte);
  // 0: not the sounding key; 1: the part's group was released; 2: the
  // part returns to the held key in `key`.
  std::optional<uint32_t> releaseMonoNote(uint8_t part, uint8_t key, uint8_t& returnKey);
  bool applyPedal(const PedalRequest& request);
  bool releasePart(uint8_t part, bool rhythm, bool resetPedals, bool releaseNotes);

  // Asks the runtime to stop a live voice: the louder amplitude ramp falls.
  template <class Read, class Writer>
  StopRequest requestStop(uint32_t v, Read, Writer& writer) {
    if (halted()) return kStopFault;
    if (v > 127 || !runtime.records[v].live) return kInvalid;
    if (startPipelineBusy() || stopStates[v].request != 0) return kNotNow;
    VoiceStopState image = runtime.records[v].stopImage;
    StopWrite(v, image, writer);
    image.request = VoiceStopState::kStop;
    image.boundaryPending = 0;
    stopStates[v] = image;
    return kStopDone;
  }

  // Stops every live, installed voice of the parts in the mask; the voices
  // stay in the allocator until the runtime reports them finished.
  template <class Read, class Writer>
  StopRequest stopSoundingParts(uint16_t partMask, Read read, Writer writer) {
    if (halted()) return kStopFault;
    if (startPipelineBusy()) return kNotNow;
    bool later = false;
    for (uint32_t v = 0; v < 128; ++v) {
      const VoiceSlot& slot = notes.allocator.voices[v];
      if (!runtime.records[v].live || slot.state != voice::kInstalled || slot.part > 15 ||
          !(partMask >> slot.part & 1))
        continue;
      switch (requestStop(v, read, writer)) {
        case kInvalid: return kInvalid;
        case kStopFault: return kStopFault;
        case kNotNow: later = true; break;
        default: break;
      }
    }
    return later ? kNotNow : kStopDone;
  }

  // Stops the part's groups and gives their voices back at once.
  template <class Read, class Writer>
  bool stopPartGroups(uint8_t part, Read read, Writer writer) {
    if (halted() || part > 15) return false;
    for (int i = 0; i < voice::kWalkLimit; ++i) {
      const uint8_t head = notes.allocator.partHead[part];
      if (voice::isNone(head)) return true;
      if (halted() || startPipelineBusy()) return false;
      VoiceStopStates states = stopStateSnapshot();
      if (!StopAndReclaimGroup(notes.allocator, states, head, part, false, read, writer)) return false;
      stopStates = states;
    }
    return voice::isNone(notes.allocator.partHead[part]);
  }

  // Frees voices for a note of the part, on the stop-state snapshot that
  // lets live voices' current images take part.
  template <class Read, class Writer>
  std::optional<bool> ensureCapacity(uint8_t part, uint8_t voicesNeeded, const VoiceCapacityPolicy& policy,
                                     Read read, Writer writer) {
    if (halted() || startPipelineBusy()) return std::nullopt;
    VoiceStopStates states = stopStateSnapshot();
    const std::optional<bool> r =
        EnsureVoiceCapacity(notes.allocator, states, part, voicesNeeded, policy, read, writer);
    stopStates = states;
    return r;
  }

  // The repeat rule for the pending note, once per admission.
  template <class Read, class Writer>
  bool retireAdmission(uint8_t exclusiveClass, uint8_t modeByte, Read read, Writer writer) {
    if (halted() || startPipelineBusy() || !admissionPending || pending.note.part > 15) return false;
    if (pending.repeatRetired) return true;
    VoiceStopStates states = stopStateSnapshot();
    const uint8_t part = pending.note.part;
    const std::optional<bool> r = RetireRepeatedNote(notes.allocator, states, part, pending.note.key, exclusiveClass,
                                                     modeByte, notes.pedals[part].retainedKeys, read, writer);
    stopStates = states;
    if (!r) return false;
    pending.repeatRetired = true;
    return true;
  }

  // The start flags of a mono or portamento start that follows `group`:
  // bit 8 present; 0x1FF when there is nothing to follow.
  std::optional<uint16_t> monoReuseFlags(uint8_t part, uint8_t group, bool monoReuse, uint8_t portamentoSource) const;

  // The runtime takes over the highest pending stop request.
  StopTaskKind serviceStopTask(uint8_t& voiceOut);

  template <class Read, class Writer>
  bool serviceRetirements(Read read, Writer writer) {
    if (retirementParts != 0) {
      const StopRequest r = stopSoundingParts(retirementParts, read, writer);
      if (r == kInvalid || r == kStopFault) return false;
      if (r == kStopDone) retirementParts = 0;
    }
    for (int i = 0; i < 128 && !halted() && !startPipelineBusy(); ++i) {
      uint8_t v = 0;
      if (serviceStopTask(v) != kTakenOver) break;
    }
    return !halted();
  }

  template <class Read, class Writer>
  ResetProgress resetVoices(uint32_t voiceLimit, Read read, Writer writer) {
    if (halted()) return kResetFailed;
    if (!resetStage) {
      if (startPipelineBusy() || stopInProgress()) return kNotYet;
      if (stopSoundingParts(0xFFFF, read, writer) != kStopDone) return kResetFailed;
      resetStage = true;
      return kStopping;
    }
    if (stopInProgress() || notes.allocator.voiceCount != notes.allocator.freeVoiceCount) return kNotYet;
    for (uint32_t v = 0; v < 128; ++v) {
      if (runtime.records[v].live && SoundsOnBothRamps(writer.toneGenerator, v)) return kNotYet;
    }
    return rebuild(voiceLimit) ? kRebuilt : kResetFailed;
  }

  template <class Read, class Writer>
  std::optional<uint64_t> servicePcmBoundaries(const PitchConversion& conversion, Read, Writer writer) {
    if (halted()) return std::nullopt;
    if (!boundariesPending() || startPipelineBusy() || admissionPending || commandCount.load() != 0 ||
        resetActive != 0 || stopInProgress())
      return 0;
    uint64_t count = 0;
    for (int v = 127; v >= 0; --v) {
      uint32_t& word = pcmBoundaries[size_t(v) / 32];
      const uint32_t bit = 1u << (v % 32);
      if (!(word & bit)) continue;
      word &= ~bit;
      VoiceStopState& state = stopStates[size_t(v)];
      if (state.boundaryPending == 0) continue;
      state.boundaryPending = 0;
      VoiceRuntimeRecord& record = runtime.records[size_t(v)];
      if (record.live) record.stopImage.boundaryPending = 0;
      if (halted() || startPipelineBusy()) return std::nullopt;
      if (record.live) {
        if (!HandleVoicePcmBoundary(uint32_t(v), record, notes.allocator.partnerLinks, conversion, writer))
          return std::nullopt;
        state = record.stopImage;
        record.stageCopies = {record.stopImage.stageWords[0], record.stopImage.stageWords[0]};
      }
      ++count;
    }
    return count;
  }

  // Re-tunes or ends one voice at its PCM boundary.
  template <class Writer>
  static bool HandleVoicePcmBoundary(uint32_t v, VoiceRuntimeRecord& record, BasicVoiceLinks<128>& links,
                                     const PitchConversion& conversion, Writer& writer) {
    if (v > 127) return false;
    VoiceStopState& image = record.stopImage;
    if (image.stageWords[0] > 13) return true;
    if (record.boundaryMode == 0) {
      record.boundaryFlag = 0;
      record.lastBoundaryPitch = record.boundaryPitch;
      // 24-bit two's complement difference.
      const int32_t x =
          int32_t(uint32_t(record.currentPitch - record.boundaryPitch - 12000) << 8) >> 8;
      const int32_t word = std::clamp<int32_t>(record.pitchBase + int32_t(BoundaryPitchFactor(x, conversion)), 0, 0xFFFF);
      record.pitchWords = {uint16_t(word), uint16_t(word)};
      if (v < writer.toneGenerator.pitch.size()) writer.toneGenerator.pitch[v] = uint16_t(word);
      return true;
    }
    // The voice ends: it leaves its partner pairing first.
    const uint8_t previous = links.previous[v];
    const uint8_t next = links.next[v];
    for (uint8_t partner : {previous, next})
      if (voice::isNone(partner) && partner != voice::kNone) return false;
    if (!voice::isNone(previous)) links.next[previous] = voice::kNone;
    if (!voice::isNone(next)) links.previous[next] = voice::kNone;
    links.previous[v] = links.next[v] = voice::kNone;
    const int ramp = StopWrite(v, image, writer);
    const uint16_t stage = ramp == 0 ? stop::kStoppedOnRamp0 : stop::kStoppedOnRamp1;
    image.stageWords = {stage, stage, stage};
    return true;
  }

  // The control pass: hands the stop requests over, opens the control tick,
  // runs the effects step once per tick when effects are present, and
  // closes the tick.
  template <class Read, class Writer, class EffectsStep>
  ScheduledResult updateControl(const PartControllerState& controllers, const SoundData& soundData,
                                const PitchConversion& conversion, const LfoWaveformTables& sine, Read read,
                                Writer writer, bool effectsEnabled, EffectsStep&& effectsStep) {
    ScheduledResult r;
    if (halted()) {
      r.status = 4;
      return r;
    }
    if (effectsEnabled && runtime.preparedStart != 2 && !runtime.notePreparation && !runtime.dspPreparation &&
        stopStatesConsistent()) {
      if (!snapshot && controlClock.tickDue) {
        // The snapshot takes the pending ticks with it; the clock counts
        // afresh for the next pass.
        snapshot = controlClock;
        controlClock.tickDue = false;
        controlClock.pendingTicks = 0;
      }
      if (snapshot && !runtime.effectsDone) {
        if (!effectsStep()) {
          r.status = 4;
          return r;
        }
        runtime.effectsDone = true;
      }
    }
    r = serviceControl(controllers, soundData, conversion, sine, read, writer, snapshot ? &*snapshot : nullptr,
                       kRunPass);
    if (r.status == 3) snapshot.reset();
    return r;
  }

  // Runs the runtime's control pass on the engine's allocator, with the
  // stop requests handed over first and the stop images taken back after.
  template <class Read, class Writer>
  ScheduledResult serviceControl(const PartControllerState& controllers, const SoundData& soundData,
                                 const PitchConversion& conversion, const LfoWaveformTables& sine, Read,
                                 Writer& writer, ControlTaskClock* clock, ControlSlice slice) {
    ScheduledResult r;
    if (halted()) {
      r.status = 4;
      return r;
    }
    const bool quiet = !admissionPending && commandCount.load() == 0 && resetActive == 0;
    if ((runtime.finishedVoice < 128 && !quiet) || !importPendingVoiceOperations()) {
      r.status = 1;
      return r;
    }
    const ControlPassResult passResult =
        runtime.serviceControl(clock ? *clock : controlClock, voiceKeyMask.batchVoices, controllers,
                               notes.allocator, soundData, conversion, sine, writer, slice, quiet);
    r.status = passResult.code;
    if (passResult.code == 4) {
      runtimeFault = true;
      return r;
    }
    for (size_t w = 0; w < 4; ++w) r.voices[w] = passResult.visited[w] | passResult.written[w];
    // Only a pass that ran hands its stop images back, and never over a
    // voice of a start being committed: that voice's stop state holds the
    // start image of its prepared record, its runtime record still the old
    // note's.
    if (passResult.code != 2 && passResult.code != 3) return r;
    std::array<uint32_t, 4> starting = voiceKeyMask.batchVoices;
    if (runtime.preparedStart != 0)
      for (uint8_t n = 0; n < runtime.staged.count && n < 2; ++n) {
        const uint8_t v = runtime.staged.voices[n].voice;
        if (v < 128) starting[v / 32] |= 1u << (v % 32);
      }
    for (uint32_t v = 0; v < 128; ++v)
      if ((r.voices[v / 32] >> (v % 32) & 1) && runtime.records[v].live && !(starting[v / 32] >> (v % 32) & 1))
        stopStates[v] = runtime.records[v].stopImage;
    // The effects step runs once per control tick.
    if (passResult.code == 3) runtime.effectsDone = false;
    return r;
  }

  // Stop requests go to the runtime's records before each pass.
  bool importPendingVoiceOperations();

  bool changePartMode(uint8_t part, bool keepHeld);
  template <class Read, class Writer>
  bool changePartMode(uint8_t part, bool keepHeld, Read read, Writer writer) {
    if (!stopPartGroups(part, read, writer)) return false;
    return changePartMode(part, keepHeld);
  }

  void seedPitchHistory(uint8_t part, std::optional<uint16_t> tone, const Configuration& configuration,
                        const SoundData& soundData);
  void refreshControls(const Configuration& configuration);
  // Copies the part's settings (and a drum key's, for drum map 0 or 1)
  // into a voice's control inputs.
  void applyPart(const Configuration& configuration, uint8_t part, VoiceControlInputs& inputs, uint8_t drumMap,
                 uint8_t drumKey) const;

  // The starts.
  template <class Read, class Writer>
  std::optional<MelodicAllocationResult> previewMelodicAdmission(const MelodicNoteOn& event,
                                                                 const MelodicNoteInputs& inputs, uint8_t modeByte,
                                                                 const StartContext& context, Read read,
                                                                 Writer& writer);
  template <class Read, class Writer>
  MelodicStartResult startRoutedMelodicNote(const MelodicNoteOn& event, const MelodicNoteInputs& inputs,
                                            const std::array<std::optional<PartialSamplePlan>, 2>& plans,
                                            uint16_t startFlags, uint8_t monoGroup, const Configuration& c,
                                            const StartContext& context, Read read, Writer& writer);
  template <class Read, class Writer>
  MelodicStartResult beginAllocatedNote(const MelodicAllocationResult& allocation, const VoiceAllocator& allocated,
                                        uint8_t part, const std::array<std::optional<PartialSamplePlan>, 2>& plans,
                                        uint16_t startFlags, const Configuration& c, const StartContext& context,
                                        Read read, Writer& writer);
  // The note's DSP preparation to its end: begin, LFO1, one step per voice.
  template <class Read, class Writer>
  std::optional<StagedStart> prepareAndBeginNormalStart(const NormalVoiceEntries& entries,
                                                        const PreparedNoteVelocity& velocity, const SC55Patch& patch,
                                                        uint16_t startFlags, const StartContext& context, Read read,
                                                        Writer& writer);
  bool beginPreparedStart(const StagedStart& staged);
  // 1 waiting for silence, 2 completing the enables, 3 done, 4 fault.
  template <class Read, class Writer>
  uint8_t pollPreparedStart(Read read, Writer& writer);
  bool rememberPreparedNote(uint8_t part, const MelodicStartResult& started, uint8_t key, uint8_t drumMap,
                            uint8_t drumKey);

  // State named by the player.
  VoiceControlRuntime runtime;
  PartNoteState notes{};
  VoiceStopStates stopStates{};
  ControlTaskClock controlClock;
  std::optional<ControlTaskClock> snapshot;
  uint32_t resetActive = 0;
  uint32_t resetState = 0;
  std::array<PartVoiceState, 16> partVoiceState{};
  std::array<std::array<uint8_t, 2>, 16> portamentoStartKey{};
  uint8_t lastStartedKey = 0;
  std::array<VoiceCommand, kCommandCapacity> commands{};
  uint64_t commandRead = 0;
  std::atomic<uint64_t> commandCount{0};
  PendingNote pending;
  bool admissionPending = false;
  uint16_t programParts = 0;
  uint16_t retirementParts = 0;
  bool resetStage = false;
  std::array<uint32_t, 4> pcmBoundaries{};
  bool engineFault = false;
  bool runtimeFault = false;
  uint32_t voiceCount = 0;
  // A prepared start waits for the next firmware millisecond.
  uint64_t wakeUpTick = 0;
  bool wakeUpArmed = false;
  VoiceInstallationState installations{};
  VoiceKeyMask voiceKeyMask{};
  // Per voice: the pitch history and the drum key its inputs follow.
  std::array<PreparedPartPitch, 128> pitchHistory{};
  std::array<uint8_t, 128> voiceDrumMap = [] {
    std::array<uint8_t, 128> none;
    none.fill(128);
    return none;
  }();
  std::array<uint8_t, 128> voiceDrumKey{};
  uint8_t startDrumMap = 0xFF;
  uint8_t startDrumKey = 0;

 private:
  VoiceCommand takeCommand();
  template <class Read, class Writer>
  void prepareAdmission(const Configuration& configuration, CommandResult& result, const StartContext& context,
                        Read read, Writer& writer);
  template <class Read, class Writer>
  void startPoly(const Configuration& c, CommandResult& result, const StartContext& context, Read read,
                 Writer& writer);
  template <class Read, class Writer>
  void startRhythm(const Configuration& c, CommandResult& result, const StartContext& context, Read read,
                   Writer& writer);
  template <class Read, class Writer>
  void startMonoOrSource(const Configuration& c, CommandResult& result, const StartContext& context, Read read,
                         Writer& writer);
  MelodicNoteInputs melodicInputs(const Configuration& c, uint8_t part, uint16_t tone) const;
  bool releaseHeadGroup(uint8_t part);
  void finishMelodicStart(const Configuration& c, const MelodicStartResult& started, uint8_t key,
                          CommandResult& result);
  bool returnFinishedVoice();
  bool publishNoteReleases(const PartNoteState& state);
  bool rebuild(uint32_t voiceLimit);
  bool stopStatesConsistent() const;
  VoiceStopStates stopStateSnapshot() const;

  template <class Generator>
  static bool SoundsOnBothRamps(const Generator& generator, uint32_t v) {
    if (v >= generator.voiceLimit || !generator.isActive(v) || !generator.voices[v].started) return false;
    return ((generator.voices[v].ramps[0].current >> 4) & 0x7FFF) != 0 &&
           ((generator.voices[v].ramps[1].current >> 4) & 0x7FFF) != 0;
  }
};

}  // namespace sc55

#include "synth/sc55/voice_start.h"
