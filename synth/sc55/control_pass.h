// The SC-55's control pass: once per control tick every sounding voice is
// recalculated, from voice 127 down, the two voices of a note together. Per
// selection the controllers are refreshed and LFO1 advances; per voice the
// ramps are read back, a waiting note-off is applied, the envelopes, pitch
// and output level step, and the result goes to the tone generator. Voices
// whose envelopes have ended are stopped and handed back to the allocator.
//
// The pass is resumable and every loop in it is bounded: a resume call does
// at most one selection in at most 28 phase steps, and one service call
// makes at most 129 resume calls (128 selections and the end). Anything that
// does not fit the budget, and any failed step, halts the runtime for good.
//
// The drivers are templates over the runtime, the allocator and the writer:
// the runtime's per-voice records are declared with the voice engine, and
// the writer is the only road to the chip.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "synth/sc55/part_settings.h"
#include "synth/sc55/sound_data.h"
#include "synth/sc55/tone_generator.h"
#include "synth/sc55/voice_allocator.h"
#include "synth/sc55/voice_control.h"
#include "synth/sc55/voice_modulation.h"
#include "synth/sc55/voice_reclaim.h"

namespace sc55 {

namespace pass {
// Stage words up to this are calculated; up to kVisited visited; the pass's
// own copy marks voices it must not touch with kExcluded.
inline constexpr uint16_t kCalculated = 13;
inline constexpr uint16_t kVisited = 17;
inline constexpr uint16_t kExcluded = 18;
inline constexpr int kStepsPerResume = 28;
inline constexpr int kResumesPerService = 129;
}  // namespace pass

// The tables a running voice needs, looked up once per resume call.
struct ControlTables {
  const std::array<uint16_t, 128>* timeTable = nullptr;  // envelope times
  const std::array<uint16_t, 128>* stepTable = nullptr;  // portamento steps
  const std::array<uint16_t, 256>* rateTable = nullptr;  // LFO rates
  const ModulationPreparationTables* modulation = nullptr;
  const SecondEnvelopePcmTables* filter = nullptr;
  const PanTable* pan = nullptr;

  ModulationTables modulationTables(const LfoWaveformTables& sine) const {
    return {modulation->wordTable, modulation->depthTables.secondShortTable, *rateTable, sine};
  }
};
std::optional<ControlTables> ControlTablesOf(const SoundData& soundData);

struct VoiceUpdateSelection {
  uint8_t first = 255;
  uint8_t second = 255;  // 255: none
  uint8_t count = 0;
  uint8_t nextCursor = 255;
  bool contains(uint8_t v) const { return count > 0 && (first == v || (count > 1 && second == v)); }
};

struct SelectionResult {
  VoiceUpdateSelection selection;
  bool valid = true;   // false: a partner link of 128..254
  bool found = false;  // false: no voice left, the done flags were cleared
};

// The next voice from the cursor down whose stage word is visited and that
// was not done yet, with its partner.
SelectionResult SelectNextVoiceUpdate(uint8_t cursor, const std::array<uint16_t, 128>& stageWords,
                                      std::array<uint8_t, 128>& done, const BasicVoiceLinks<128>& links);

// The operations of the pass's phases, over a selection or one voice.
//   controllers(selection) -> bool
//   lfo1(first voice) -> 0 fail, 1 done, 2 come back
//   pairLfo1(first, second) -> bool
//   readBack(voice) -> 0 fail, 1 nothing to calculate (polled for its end), 2 calculate
//   calculate(voice) -> a VoiceControlResult
//   write(voice) -> bool
enum VoiceControlResult : uint8_t { kControlFailed = 0, kNotLive = 1, kEnvelopeEnded = 2, kControlDone = 3, kComeBack = 4 };

struct PeriodicVoiceUpdatePass {
  enum StepResult : uint8_t { kStepFailed = 0, kPhaseDone = 1, kSelectionDone = 2, kPassDone = 3 };

  std::array<uint8_t, 128> done{};
  uint8_t cursor = 127;
  VoiceUpdateSelection selection{};
  uint8_t index = 0;
  uint8_t phase = 0;
  bool failed = false;
  bool finished = false;

  template <class Operations>
  StepResult stepPhase(const std::array<uint16_t, 128>& stageWords, const BasicVoiceLinks<128>& links,
                       Operations& ops) {
    const auto fail = [&] {
      failed = true;
      return kStepFailed;
    };
    const auto endSelection = [&] {
      phase = 0;
      index = 0;
      cursor = selection.nextCursor;
      return kSelectionDone;
    };
    const uint8_t voiceAt = index == 0 ? selection.first : selection.second;
    switch (phase) {
      case 0: {
        const SelectionResult next = SelectNextVoiceUpdate(cursor, stageWords, done, links);
        if (!next.valid) return fail();
        selection = next.selection;
        if (!next.found) {
          finished = true;
          return kPassDone;
        }
        if (!ops.controllers(selection)) return fail();
        phase = 1;
        index = 0;
        return kPhaseDone;
      }
      case 1: {
        const int r = ops.lfo1(selection.first);
        if (r == 0) return fail();
        if (r == 2) return kPhaseDone;
        phase = selection.count == 2 ? 2 : 3;
        return kPhaseDone;
      }
      case 2:
        if (!ops.pairLfo1(selection.first, selection.second)) return fail();
        phase = 3;
        return kPhaseDone;
      case 3: {
        if (voiceAt > 127) return fail();
        done[voiceAt] = 255;
        const int r = ops.readBack(voiceAt);
        if (r == 0) return fail();
        if (r == 1) return endSelection();
        phase = 4;
        return kPhaseDone;
      }
      case 4: {
        const int r = ops.calculate(voiceAt);
        switch (r) {
          case kControlFailed: return fail();
          case kNotLive:
          case kEnvelopeEnded: return endSelection();
          case kComeBack: return kPhaseDone;
          default: break;
        }
        if (index + 1 < selection.count) {
          ++index;
          phase = 3;
        } else {
          index = 0;
          phase = 5;
        }
        return kPhaseDone;
      }
      case 5:
        if (voiceAt > 127 || !ops.write(voiceAt)) return fail();
        if (++index < selection.count) return kPhaseDone;
        return endSelection();
      default: return fail();
    }
  }
};

// A waiting note-off: 0 no change, 1 started from the delay, 2 ended during
// the delay, 3 released.
uint8_t ConsumeVoiceRelease(VoiceControlState& state);

enum ControlSlice : uint8_t { kRunPass = 0, kOnePhase = 1, kSinglePhases = 2 };

struct ControlPassResult {
  uint32_t code = 0;  // 0 nothing due, 1 deferred, 3 pass complete, 4 halted or failed
  uint16_t ticks = 0;
  std::array<uint32_t, 4> visited{};  // voices whose stage word the pass published
  std::array<uint32_t, 4> written{};  // voices the pass wrote to the tone generator
};

// The runtime's pass state.
struct ControlPassState {
  PeriodicVoiceUpdatePass pass;
  std::array<uint8_t, 128> calculation{};  // VoiceControlResult + 1 once recorded, 0 before
  std::array<uint8_t, 128> writeResult{};  // 2 written, 1 nothing to write, 0 before
  bool active = false;
  bool started = false;
  bool halted = false;
  uint16_t ticks = 0;
  std::array<uint32_t, 4> visited{};
  std::array<uint32_t, 4> written{};
  uint8_t pendingCompletion = 128;  // a voice whose envelope ended, to go back to the allocator
  // Where a resumable operation stopped.
  FirstVoiceModulationUpdate lfo1Update;
  bool lfo1Pending = false;
  VoiceModulationUpdate lfo2Update;
  bool lfo2Pending = false;
  uint8_t calculationStage = 0;
};

namespace detail {

inline void SetBit(std::array<uint32_t, 4>& mask, uint32_t v) { mask[v / 32] |= 1u << (v % 32); }
inline bool HasBit(const std::array<uint32_t, 4>& mask, uint32_t v) { return (mask[v / 32] >> (v % 32) & 1) != 0; }

// The voice is stopped where it stands: it leaves its partner, its rank
// falls to 0, its stage word becomes 22, ramp 1 falls from its current level
// and the voice waits to be given back to the allocator.
template <class Runtime, class Allocator, class Writer>
bool EndVoice(Runtime& rt, uint8_t v, Allocator& allocator, Writer& writer) {
  auto& links = allocator.partnerLinks;
  const uint8_t previous = links.previous[v], next = links.next[v];
  for (uint8_t partner : {previous, next})
    if (voice::isNone(partner) && partner != voice::kNone) return false;
  if (!voice::isNone(previous)) links.next[previous] = voice::kNone;
  if (!voice::isNone(next)) links.previous[next] = voice::kNone;
  links.previous[v] = links.next[v] = voice::kNone;
  allocator.stealRank[v] = 0;
  auto& image = rt.records[v].stopImage;
  image.stageWords[0] = stop::kEnded;
  image.rampWords[1] = stop::kControl;
  auto& generator = writer.toneGenerator;
  if (v < generator.voiceLimit) stop::FallToSilence(generator.voices[v].ramps[1]);
  if (rt.control.pendingCompletion < 128) return false;
  rt.control.pendingCompletion = v;
  return true;
}

// 0 not a stopping voice, 1 still sounding, 2 ended; none on failure.
template <class Runtime, class Allocator, class Writer>
std::optional<int> PollEnvelopeTermination(Runtime& rt, uint8_t v, Allocator& allocator, Writer& writer) {
  if (v > 127) return std::nullopt;
  const uint16_t stage = rt.records[v].stopImage.stageWords[0];
  if (stage != stop::kStoppedOnRamp0 && stage != stop::kStoppedOnRamp1) return 0;
  const auto& generator = writer.toneGenerator;
  if (v < generator.voiceLimit && generator.isActive(v) && generator.voices[v].started) {
    const uint32_t level = uint32_t(generator.voices[v].ramps[stage == stop::kStoppedOnRamp0 ? 0 : 1].current);
    if ((level & 0x7FFF0) != 0) {
      const uint8_t rank = uint8_t(level >> 11);
      allocator.stealRank[v] = rank == 255 ? 254 : rank;
      return 1;
    }
  }
  if (!EndVoice(rt, v, allocator, writer)) return std::nullopt;
  return 2;
}

// The phase operations on the runtime's records.
template <class Runtime, class Allocator, class Writer>
struct PassOperations {
  Runtime& rt;
  Allocator& allocator;
  const PartControllerState& partControllers;
  const ControlTables& tables;
  const PitchConversion& conversion;
  const LfoWaveformTables& sine;
  Writer& writer;
  bool singleStep;

  ControlPassState& state() { return rt.control; }
  uint16_t noise() const { return writer.toneGenerator.noise; }

  bool controllers(const VoiceUpdateSelection& s) {
    if (!tables.timeTable) return false;
    const uint8_t voices[2] = {s.first, s.second};
    for (int i = 0; i < s.count; ++i) {
      const uint8_t v = voices[i];
      if (v > 127 || !rt.records[v].live || rt.controls[v].part > 127 || rt.controls[v].key > 127) return false;
    }
    const VoiceControlState& first = rt.controls[s.first];
    if (first.part > 15) return false;
    const PartControllerRecord& part = partControllers.records[first.part];
    VoiceControllerInputs in;
    in.value = part.polyPressure[first.key];
    in.depths = part.depths[PartControllerRecord::kPaf];
    in.sums = part.contributions;
    const VoiceControllerState destinations = PrepareVoiceControllers(in);
    for (int i = 0; i < s.count; ++i) {
      const uint8_t v = voices[i];
      VoiceControlInputs& inputs = rt.inputs[v];
      ApplyVoiceControllers(destinations, inputs.level, inputs.secondOutput, inputs.pitch, rt.lfo1[v].block,
                            rt.lfo2[v].block);
      inputs.ticks = state().ticks;
    }
    return true;
  }

  int lfo1(uint8_t v) {
    ControlPassState& p = state();
    const ModulationTables m = tables.modulationTables(sine);
    if (!p.lfo1Pending) {
      const VibratoRecord& vibrato = rt.vibrato[v];
      const auto r = p.lfo1Update.begin(v, rt.lfo1, vibrato.patchDepth, vibrato.depth, m.pitchDepth);
      if (r == FirstVoiceModulationUpdate::kFailed) return 0;
      if (r == FirstVoiceModulationUpdate::kCopied) return 1;
      if (p.lfo1Update.formerFollower) {
        p.lfo1Pending = true;
        return 2;
      }
    }
    p.lfo1Pending = false;
    return p.lfo1Update.resume(rt.lfo1[v], rt.vibrato[v], p.ticks, m, noise()) ? 1 : 0;
  }

  bool pairLfo1(uint8_t first, uint8_t second) {
    if (first > 127 || second > 127) return false;
    const VibratoRecord& vibrato = rt.vibrato[second];
    if (vibrato.depth >= 128) return false;
    return UpdatePairedFirstModulation(rt.lfo1[second], rt.lfo1[first], vibrato.patchDepth, vibrato.depth,
                                       tables.modulation->depthTables.secondShortTable);
  }

  // Publishes a visited voice's stage word to its LFO records.
  void publish(uint8_t v) {
    const uint16_t stage = rt.records[v].stopImage.stageWords[0];
    rt.lfo1[v].ownerStage = stage;
    rt.lfo2[v].ownerStage = stage;
    rt.records[v].stageCopies = {stage, stage};
    SetBit(state().visited, v);
  }

  int readBack(uint8_t v) {
    auto& record = rt.records[v];
    VoiceControlState& s = rt.controls[v];
    int result = 1;
    if (record.stopImage.stageWords[0] <= pass::kCalculated) {
      const uint8_t stage = s.envelope.stage;
      if (stage >= kEnvelopeAttack && stage <= kEnvelopeRelease) {
        // The next steps start where the ramps really are.
        const uint64_t levels = writer.toneGenerator.synchronizeEnvelopes(
            v, {s.output.controlWord, s.envelope.controlWord, s.filter.controlWord},
            {s.output.outputLevel, s.envelope.currentLevel, s.filter.currentCutoff});
        s.output.outputLevel = uint16_t(levels);
        s.envelope.currentLevel = uint16_t(levels >> 16);
        s.filter.currentCutoff = uint16_t(levels >> 32);
        const uint8_t levelByte = uint8_t(s.envelope.currentLevel >> 8);
        s.auxiliary.levelByte = levelByte == 255 ? 254 : levelByte;
      }
      uint8_t release = 0;
      if (record.releaseByte != 0) {
        record.releaseByte = 0;
        release = ConsumeVoiceRelease(s);
      }
      record.stopImage.stageWords[0] = s.envelope.stageWord();
      result = release == 2 ? 1 : 2;
    }
    if (record.live && record.stopImage.stageWords[0] <= pass::kCalculated) allocator.stealRank[v] = s.auxiliary.levelByte;
    publish(v);
    if (result == 2) return 2;
    const std::optional<int> ended = PollEnvelopeTermination(rt, v, allocator, writer);
    if (!ended) {
      state().calculation[v] = kControlFailed + 1;
      return 0;
    }
    if (*ended == 2) publish(v);
    return 1;
  }

  VoiceControlResult calculateStage(uint8_t v, uint8_t stage) {
    auto& record = rt.records[v];
    VoiceControlState& s = rt.controls[v];
    VoiceControlInputs& in = rt.inputs[v];
    const ModulationBlock& lfo1 = rt.lfo1[v].block;
    const ModulationBlock& lfo2 = rt.lfo2[v].block;
    ControlPassState& p = state();
    switch (stage) {
      case 0: {
        if (!p.lfo2Pending) {
          const auto r = p.lfo2Update.begin(v, rt.lfo2, rt.lfo2Leaders);
          if (r == VoiceModulationUpdate::kFailed) return kControlFailed;
          if (r == VoiceModulationUpdate::kCopied) return kControlDone;
          if (p.lfo2Update.formerFollower) {
            p.lfo2Pending = true;
            return kComeBack;
          }
        }
        p.lfo2Pending = false;
        const auto r = p.lfo2Update.resume(rt.lfo2, in.ticks, *tables.rateTable, sine, noise());
        return r == VoiceModulationUpdate::kFailed ? kControlFailed : kControlDone;
      }
      case 1: {
        if (s.envelope.tick(in.ticks, in.envelopeOffsets, *tables.timeTable) == 0) return kControlFailed;
        VoiceStopState& image = record.stopImage;
        image.startValues[0] = s.envelope.progress.progress;
        image.startValues[1] = s.envelope.delayProgress;
        image.rampWords[1] = s.envelope.controlWord;
        image.stageWords[0] = s.envelope.stageWord();
        return image.stageWords[0] < stop::kStoppedOnRamp0 ? kControlDone : kEnvelopeEnded;
      }
      case 2: {
        SecondEnvelopeTiming timing = in.secondTiming;
        timing.attackOffsetEnabled = uint8_t(rt.lfo2[v].partialFlags >> 4 & 1);
        FilterVoiceInputs filter{in.secondOutput, in.resonance, in.resonanceOffset, in.resonanceLimit};
        filter.output.lfo1Depth = lfo1.outputs[1];
        filter.output.lfo1Value = lfo1.wave.value;
        filter.output.lfo2Depth = lfo2.outputs[1];
        filter.output.lfo2Value = lfo2.wave.value;
        in.secondOutput = filter.output;
        if (AdvanceSecondEnvelope(s.auxiliary.secondEnvelope, s.filter, in.hold != 0, in.ticks, timing,
                                  *tables.timeTable, filter, *tables.filter) == 0)
          return kControlFailed;
        record.stopImage.stageWords[1] = s.auxiliary.secondEnvelope.stage;
        return kControlDone;
      }
      case 3: {
        in.pitch.lfo1Depth = lfo1.outputs[2];
        in.pitch.lfo1Value = lfo1.wave.value;
        in.pitch.lfo2Depth = lfo2.outputs[2];
        in.pitch.lfo2Value = lfo2.wave.value;
        // The boundary handling may have moved the reference and dropped the
        // cached frequency offset since the last pass.
        in.referencePitch = record.lastBoundaryPitch;
        s.pitch.pitch.lastOffsetByte = record.boundaryFlag;
        s.pitch.pitch.cachedOffset = record.pitchBase;
        if (s.pitch.advance(in.ticks, false, in.pitch, in.portamentoTime, *tables.stepTable, in.referencePitch,
                            in.frequencyOffset, conversion) == 0)
          return kControlFailed;
        record.currentPitch = s.pitch.pitch.currentPitch;
        record.boundaryFlag = s.pitch.pitch.lastOffsetByte;
        record.pitchBase = s.pitch.pitch.cachedOffset;
        record.pitchWords = {s.pitch.pitchWord, s.pitch.pitchWord};
        record.stopImage.startValues[2] = s.pitch.pitchWord;
        record.stopImage.stageWords[2] = s.pitch.envelope.stage;
        return kControlDone;
      }
      default: {
        in.level.lfo1Depth = lfo1.outputs[0];
        in.level.lfo1Value = lfo1.wave.value;
        in.level.lfo2Depth = lfo2.outputs[0];
        in.level.lfo2Value = lfo2.wave.value;
        if (s.output.advance(record.stopImage.stageWords[0], in.level, in.spatial, *tables.pan) == 0)
          return kControlFailed;
        return kControlDone;
      }
    }
  }

  int calculate(uint8_t v) {
    ControlPassState& p = state();
    VoiceControlResult r = kControlDone;
    if (!rt.records[v].live || rt.records[v].stopImage.stageWords[0] > pass::kCalculated) {
      r = kNotLive;
    } else {
      while (p.calculationStage < 5) {
        r = calculateStage(v, p.calculationStage);
        if (r == kComeBack) break;
        if (r != kControlDone) break;
        ++p.calculationStage;
        if (singleStep && p.calculationStage < 5) {
          r = kComeBack;
          break;
        }
      }
    }
    if (r == kComeBack) return r;
    p.calculationStage = 0;
    p.calculation[v] = uint8_t(r + 1);
    publish(v);
    if (r == kEnvelopeEnded) {
      if (!EndVoice(rt, v, allocator, writer)) return kControlFailed;
      publish(v);
    }
    return r;
  }

  bool write(uint8_t v) {
    const auto& record = rt.records[v];
    const VoiceControlState& s = rt.controls[v];
    const uint16_t stage = record.stopImage.stageWords[0];
    if (stage < 1 || stage > pass::kCalculated) {
      state().writeResult[v] = 1;
      return true;
    }
    VoiceRenderUpdate u{};
    u.pitch = s.pitch.pitchWord;
    u.ramp0 = s.output.controlWord;
    u.ramp1 = s.envelope.controlWord;
    u.ramp2 = s.filter.controlWord;
    u.gains[0] = int8_t(s.output.spatial.panGains >> 8);
    u.gains[1] = int8_t(s.output.spatial.panGains & 0xFF);
    u.gains[2] = int8_t(s.output.spatial.sends >> 8);
    u.gains[3] = int8_t(s.output.spatial.sends & 0xFF);
    u.resonance = s.filter.resonance;
    u.flags = uint8_t(s.filterFlags & 0xFF);
    u.pitchSlot = -1;
    writer.toneGenerator.update(v, u);
    state().writeResult[v] = 2;
    SetBit(state().written, v);
    return true;
  }
};

// Gives the pending completion voice back to the allocator, on a copy.
template <class Runtime, class Allocator>
bool ReturnCompletedVoice(Runtime& rt, Allocator& allocator) {
  const uint8_t v = rt.control.pendingCompletion;
  rt.control.pendingCompletion = 128;
  if (v > 127) return true;
  const VoiceSlot& slot = allocator.voices[v];
  if (slot.state != voice::kInstalled || voice::isNone(slot.group)) return true;
  Allocator copy = allocator;
  if (!copy.returnActiveVoice(v, slot.group, slot.part, false)) return false;
  allocator = copy;
  return true;
}

}  // namespace detail

// Opens a pass of `ticks` control periods. Refused while halted, busy, a
// prepared start is being committed or a pass is active.
template <class Runtime>
bool BeginControlPass(Runtime& rt, uint16_t ticks) {
  ControlPassState& c = rt.control;
  if (c.halted || rt.notePreparation || rt.dspPreparation || rt.preparedStart == 2 || c.active) return false;
  c.calculation = {};
  c.writeResult = {};
  c.visited = {};
  c.written = {};
  c.pass = PeriodicVoiceUpdatePass{};
  c.lfo1Pending = c.lfo2Pending = false;
  c.calculationStage = 0;
  c.ticks = ticks;
  c.active = true;
  return true;
}

enum ControlStep : uint8_t {
  kResumeNoPass = 0,
  kResumeStepDone = 1,
  kResumeContinue = 2,
  kResumePassComplete = 3,
  kResumeHalted = 4,
  kResumeBusy = 5,
};

// One resume call: at most one selection, or the end of the pass.
// `batchVoices` are the voices of a prepared start while one is committed.
template <class Runtime, class Allocator, class Writer>
ControlStep ResumeControlWork(Runtime& rt, bool singleStep, const std::array<uint32_t, 4>& batchVoices,
                              const PartControllerState& controllers, Allocator& allocator,
                              const SoundData& soundData, const PitchConversion& conversion,
                              const LfoWaveformTables& sine, Writer& writer, bool completionAllowed) {
  ControlPassState& c = rt.control;
  const auto halt = [&] {
    c.halted = true;
    return kResumeHalted;
  };
  if (c.halted) return kResumeHalted;
  if (rt.notePreparation || rt.dspPreparation) return kResumeBusy;
  if (!c.active) return kResumeNoPass;
  if (c.pendingCompletion < 128) {
    if (!completionAllowed) return kResumeBusy;
    if (!detail::ReturnCompletedVoice(rt, allocator)) return halt();
    return kResumeContinue;
  }
  const std::optional<ControlTables> tables = ControlTablesOf(soundData);

  std::array<uint16_t, 128> stageWords;
  const bool batch = rt.preparedStart == 1 || rt.preparedStart == 2;
  bool excluded = false;
  for (uint32_t v = 0; v < 128; ++v) {
    const bool out = !rt.records[v].live || (batch && detail::HasBit(batchVoices, v));
    excluded |= rt.records[v].live && out;
    stageWords[v] = out ? pass::kExcluded : rt.records[v].stopImage.stageWords[0];
  }
  if (excluded) {
    VoiceUpdateSelection next = c.pass.selection;
    if (c.pass.phase == 0) {
      std::array<uint8_t, 128> done = c.pass.done;
      next = SelectNextVoiceUpdate(c.pass.cursor, stageWords, done, allocator.partnerLinks).selection;
    }
    for (uint8_t v : {next.first, next.second})
      if (v < 128 && next.contains(v) && batch && detail::HasBit(batchVoices, v)) return kResumeBusy;
  }
  for (uint32_t v = 0; v < 128; ++v) rt.lfo1[v].ownerStage = rt.lfo2[v].ownerStage = stageWords[v];

  // Without the tables the pass can still run to its end, but the first
  // voice it selects fails it.
  static const ControlTables kNoTables{};
  detail::PassOperations<Runtime, Allocator, Writer> ops{
      rt, allocator, controllers, tables ? *tables : kNoTables, conversion, sine, writer, singleStep};
  const uint8_t completionBefore = c.pendingCompletion;
  int result = PeriodicVoiceUpdatePass::kPhaseDone;
  for (int steps = 0; steps < pass::kStepsPerResume; ++steps) {
    result = c.pass.stepPhase(stageWords, allocator.partnerLinks, ops);
    if (singleStep || result != PeriodicVoiceUpdatePass::kPhaseDone) break;
  }
  if (!singleStep && result == PeriodicVoiceUpdatePass::kPhaseDone) return halt();
  if (result != PeriodicVoiceUpdatePass::kStepFailed && completionBefore >= 128 && c.pendingCompletion < 128) {
    if (!completionAllowed || singleStep) return completionAllowed ? kResumeStepDone : kResumeBusy;
    if (!detail::ReturnCompletedVoice(rt, allocator)) return halt();
  }
  switch (result) {
    case PeriodicVoiceUpdatePass::kStepFailed: return halt();
    case PeriodicVoiceUpdatePass::kPassDone:
      c.active = false;
      c.started = false;
      return kResumePassComplete;
    case PeriodicVoiceUpdatePass::kPhaseDone: return kResumeStepDone;
    default: return kResumeContinue;
  }
}

// One service of the control task: opens a pass when a tick is due and runs
// it in bounded resume calls.
template <class Runtime, class Clock, class Allocator, class Writer>
ControlPassResult ServiceControl(Runtime& rt, Clock& clock, const std::array<uint32_t, 4>& batchVoices,
                                 const PartControllerState& controllers, Allocator& allocator,
                                 const SoundData& soundData, const PitchConversion& conversion,
                                 const LfoWaveformTables& sine, Writer& writer, ControlSlice slice,
                                 bool completionAllowed) {
  ControlPassState& c = rt.control;
  ControlPassResult r;
  const auto finish = [&](uint32_t code) {
    r.code = code;
    r.ticks = c.ticks;
    r.visited = c.visited;
    r.written = c.written;
    return r;
  };
  if (c.halted) return finish(4);
  if (rt.notePreparation || rt.dspPreparation || rt.preparedStart == 2) return finish(1);
  if (!c.active) {
    if (!clock.tickDue) {
      r.code = 0;
      return r;
    }
    const uint16_t ticks = clock.pendingTicks;
    clock.pendingTicks = 0;
    // Taken ticks are done with: a due flag left standing would open pass
    // after pass of no ticks.
    clock.tickDue = false;
    if (!BeginControlPass(rt, ticks)) {
      c.halted = true;
      r.code = 4;
      r.ticks = ticks;
      return r;
    }
    c.started = true;
  } else if (!c.started) {
    return finish(1);
  }
  const auto resume = [&](bool single) {
    return ResumeControlWork(rt, single, batchVoices, controllers, allocator, soundData, conversion, sine, writer,
                             completionAllowed);
  };
  if (slice == kOnePhase) {
    switch (resume(true)) {
      case kResumePassComplete: return finish(3);
      case kResumeBusy: return finish(1);
      case kResumeStepDone:
      case kResumeContinue: return finish(2);
      default: return finish(4);
    }
  }
  // Slice 2 runs single phase steps; a phase done there is progress too.
  const bool single = slice == kSinglePhases;
  ControlStep step = kResumeContinue;
  int calls = 0;
  for (; calls < pass::kResumesPerService; ++calls) {
    step = resume(single);
    if (step != kResumeContinue && !(single && step == kResumeStepDone)) break;
  }
  if (calls == pass::kResumesPerService) {
    if (single) return finish(2);
    c.halted = true;
    return finish(4);
  }
  switch (step) {
    case kResumePassComplete: return finish(3);
    case kResumeBusy: return finish(1);
    default: return finish(4);
  }
}

}  // namespace sc55
