// The DSP preparation of a note's one or two voices before they are
// committed to the tone generator, in the steps the firmware interleaves
// with other work: `begin` stages every voice (its PCM start, the amplitude
// envelope of a new voice, its inputs and controllers, its LFO depths),
// `initializeFirst` starts LFO1 (a second voice of the group shares the
// first's), and `prepareVoice` finishes one voice (LFO2, pan and level, the
// second envelope with the first filter ramp, the pitch). A voice already
// sounding is retargeted: it keeps its envelopes and only its pitch is
// prepared again while its output ramp falls.
//
// Written over the runtime type (its per-voice records, control states and
// LFO arrays) and the player's writer, the only road to the tone generator.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "synth/sc55/note_preparation.h"
#include "synth/sc55/part_settings.h"
#include "synth/sc55/prepared_voice_batch.h"
#include "synth/sc55/voice_entries.h"
#include "synth/sc55/voice_modulation.h"

namespace sc55 {

// One voice of a note as its start prepared it, until the batch commits.
struct StagedVoice {
  // 0xFF until `begin` writes the entry's voice, which it has checked lies in 0..127.
  uint8_t voice = 0xFF;
  bool fresh = true;  // false: a sounding voice retargeted
  // 1 on the second entry makes that voice take the first entry's part and key for its controllers
  // and share the first voice's LFO1.
  uint8_t groupPosition = 0;
  uint8_t partialIndex = 0;
  uint8_t key = 0;
  // Bit 1 of the sample descriptor's byte 10.
  uint8_t boundaryMode = 0;
  VoiceControlState control{};
  VoiceControlInputs inputs{};
  PreparedVoicePcm pcm{};      // what the commit writes to the tone generator
  uint32_t loopReference = 0;  // the reference pitch once the sample plays its loop
  VoiceStopState stopImage{};
  // A cutoff word and a filter control word: for a fresh voice the cutoff after the jump and the
  // first filter word, for a retargeted one its current cutoff and the hold word built from it.
  std::array<uint16_t, 2> enableWords{};
  PreparedPartPitch history{};
  // Set only for a fresh voice: the entry's modulation, with `pitchDepth` replaced by the byte
  // `PrepareModulationDepths` returned.
  FirstModulationInputs lfoInputs{};
};

struct StagedStart {
  std::array<StagedVoice, 2> voices{};
  // 1 or 2, copied from the entry list.
  uint8_t count = 0;
};

// The LFO tables of a loaded sound data; the preparation checked they are there.
inline ModulationTables ModulationTablesOf(const OptionalTables& tables, const LfoWaveformTables& sine) {
  // Dereferenced without a check; `begin` returns false when either the preparation tables or the
  // step table is missing, so this is reached only after it succeeded.
  const ModulationPreparationTables& prep = *tables.modulationPreparationTables;
  return {prep.wordTable, prep.depthTables.secondShortTable, *tables.modulationSteps, sine};
}

struct NormalVoiceDspPreparation {
  StagedStart staged{};
  NormalVoiceEntries entries{};
  PreparedNoteVelocity velocity{};
  const SC55Patch* patchRecord = nullptr;
  // Only the low byte is used, as the pitch preparation's flags.
  uint16_t startFlags = 0x1FF;  // the low byte goes to the pitch preparation
  // Set only by a `begin` that staged every voice; both later steps refuse to run without it.
  bool valid = false;

  template <class Runtime>
  bool begin(const NormalVoiceEntries& entryList, const PreparedNoteVelocity& noteVelocity, const SC55Patch& tone,
             uint16_t flags, const PartControllerState& partControllers, Runtime& runtime, const SoundData& soundData) {
    // Cleared first, so a `begin` that fails partway leaves its partial staging unusable by the
    // later steps.
    valid = false;
    const OptionalTables& tables = soundData.storage().tables;
    const SampleBank& bank = soundData.storage().sampleBank;
    if (entryList.count < 1 || entryList.count > 2 || !tables.modulationPreparationTables || !tables.spatialCurve ||
        !tables.modulationSteps)
      return false;
    // Two entries naming one voice would stage into the same runtime slots, so such a list is
    // refused.
    if (entryList.count == 2 && entryList.entries[0].voice == entryList.entries[1].voice) return false;
    entries = entryList;
    velocity = noteVelocity;
    patchRecord = &tone;
    startFlags = flags;
    const SC55Patch& patch = tone;
    staged = StagedStart{};
    staged.count = entries.count;
    // Staging: the PCM start, the amplitude envelope, the inputs and the
    // controllers of each voice.
    for (uint8_t n = 0; n < entries.count; ++n) {
      const NormalVoicePreparationEntry& e = entries.entries[n];
      StagedVoice& s = staged.voices[n];
      // The voice must lie in 0..127, the partial in 0..1, the part in 0..15 and the key in
      // 0..127, and the entry's tone must match its copy.
      if (e.voice > 127 || e.partialIndex > 1 || e.part > 15 || e.key > 127 || e.tone != e.toneCopy) return false;
      const uint8_t v = uint8_t(e.voice);
      // Bit 7 of `newVoice` marks a fresh voice; any other voice must already be live, and its
      // control state is copied so that it can be retargeted.
      const bool fresh = (e.newVoice & 0x80) != 0;
      if (!fresh && !runtime.records[v].live) return false;
      const uint8_t* partial = patch.partials[e.partialIndex].bytes.data();
      const SampleBank::Sample* sample = SampleOf(bank, e.plan.sampleNumber);
      // A fresh voice starts from sample start set B, a retargeted one from set A.
      const SampleStartSet& set = fresh ? e.plan.setB : e.plan.setA;
      if (!sample || !set.valid) return false;
      s.voice = v;
      s.fresh = fresh;
      s.groupPosition = e.groupPosition;
      s.partialIndex = e.partialIndex;
      s.key = e.key;
      s.stopImage = e.stopImage;
      s.stopImage.request = 0;
      // The first start flag carries 0x80 for a fresh voice and 0 for a retargeted one;
      // `prepareVoice` refuses a retargeted voice whose flag has bit 7 set.
      s.stopImage.startFlags[0] = fresh ? 0x80 : 0;
      s.inputs = e.inputs;
      if (!fresh) s.control = runtime.controls[v];
      // Bits 0-4 hold the voice modulo 32, bit 6 the descriptor's byte 10 bit 0, bits 8-11 the
      // loop address bits 20-23 and bits 12-15 the PCM control nibble. Voice 37, descriptor bit 1,
      // loop 0x312345 and control 2 give 5 | 0x40 | 0x300 | 0x2000 = 0x2345.
      s.pcm.startFlags = uint16_t((v & 31) | (sample->descriptor[10] & 1) << 6 | ((set.loop >> 20) & 15) << 8 |
                                          (e.pcmControl & 15) << 12);
      s.pcm.start = set.start;
      s.pcm.loop = set.loop;
      s.pcm.end = set.end;
      s.pcm.voiceNumber = v;
      s.boundaryMode = uint8_t(sample->descriptor[10] >> 1 & 1);
      s.control.tone = e.tone;
      s.control.part = e.part;
      s.control.key = e.key;
      s.control.partialIndex = e.partialIndex;
      // Only a fresh voice gets a new amplitude envelope, a second envelope reset to 8 ticks to
      // target, a cleared filter state and a resonance limit of 255; a retargeted voice keeps the
      // envelopes in its copied control state.
      if (fresh) {
        const std::optional<EnvelopeRunner> envelope =
            PreparePartialAmplitude(patch, e.partialIndex, e.plan, bank, e.key, e.crossfadedLevel, velocity.velocity,
                                    s.inputs.envelopeOffsets[0], tables);
        if (!envelope) return false;
        s.control.envelope = *envelope;
        s.control.auxiliary.secondEnvelope = SecondEnvelopeReleaseState{};
        s.control.auxiliary.secondEnvelope.ticksToTarget = 8;
        s.control.filter = SecondEnvelopePcmState{};
        s.inputs.resonanceLimit = 255;
      }
      s.inputs.spatial.partialPan = partial[9];
      // Controllers: the second voice of a group follows the first's part and key.
      const uint8_t cPart = e.groupPosition == 1 && n == 1 ? entries.entries[0].part : e.part;
      const uint8_t cKey = e.groupPosition == 1 && n == 1 ? entries.entries[0].key : e.key;
      const PartControllerRecord& record = partControllers.records[cPart];
      VoiceControllerInputs ci;
      ci.value = record.polyPressure[cKey];
      ci.depths = record.depths[PartControllerRecord::kPaf];
      ci.sums = record.contributions;
      // The eleven destinations are scaled from that key's polyphonic pressure, the part's PAF
      // depths and its controller contributions.
      const VoiceControllerState controllers = PrepareVoiceControllers(ci);
      FirstModulationVoice& lfo1 = runtime.lfo1[v];
      VoiceModulation& lfo2 = runtime.lfo2[v];
      // A fresh voice starts with cleared LFO records and LFO2 leader 128; a retargeted voice
      // keeps its running LFOs and only has the owner fields rewritten.
      if (fresh) {
        lfo1 = FirstModulationVoice{};
        lfo2 = VoiceModulation{};
        runtime.lfo2Leaders[v] = 128;
      }
      lfo1.ownerTone = lfo2.ownerTone = e.tone;
      lfo1.ownerPart = lfo2.ownerPart = e.part;
      lfo2.ownerPartial = e.partialIndex;
      lfo1.ownerStage = lfo2.ownerStage = s.control.envelope.stageWord();
      // Destinations 0-2 drive pitch, cutoff and level, 3 and 7 become the LFO rate offsets, and
      // 4-6 and 8-10 the per-LFO depth controls of pitch, filter and level.
      s.inputs.pitch.pitchControl = controllers.destination(0);
      s.inputs.secondOutput.cutoffControl = controllers.destination(1);
      s.inputs.level.amplitudeControl = controllers.destination(2);
      lfo1.block.rateOffset = controllers.destination(3);
      s.inputs.pitch.lfo1DepthControl = controllers.destination(4);
      s.inputs.secondOutput.lfo1DepthControl = controllers.destination(5);
      s.inputs.level.lfo1DepthControl = controllers.destination(6);
      lfo2.block.rateOffset = controllers.destination(7);
      s.inputs.pitch.lfo2DepthControl = controllers.destination(8);
      s.inputs.secondOutput.lfo2DepthControl = controllers.destination(9);
      s.inputs.level.lfo2DepthControl = controllers.destination(10);
      // Partial byte 8 bit 2 sets the block raise and bit 4 enables the attack offset;
      // `prepareVoice` later passes the whole byte to LFO2 as its partial flags.
      s.inputs.secondOutput.blockRaise = (partial[8] & 0x04) != 0;
      s.inputs.secondTiming.attackOffsetEnabled = uint8_t(partial[8] >> 4 & 1);
      if (fresh) {
        // Fresh voices only: the depths of both LFO blocks are prepared, and the returned byte
        // becomes both the voice's vibrato patch depth and LFO1's pitch depth input.
        const uint8_t depthByte = PrepareModulationDepths(partial, lfo1.block, lfo2.block,
                                                          tables.modulationPreparationTables->depthTables.firstShortTable,
                                                          tables.modulationPreparationTables->depthTables.secondShortTable);
        runtime.vibrato[v] = {depthByte, e.modulation.vibratoRate, e.modulation.vibratoDepth,
                              e.modulation.vibratoDelay};
        s.lfoInputs = e.modulation;
        s.lfoInputs.pitchDepth = depthByte;
      }
    }
    valid = true;
    return true;
  }

  template <class Runtime>
  bool initializeFirst(Runtime& runtime, const SoundData& soundData, const LfoWaveformTables& sine, uint16_t noise) {
    // Needs a successful `begin`, whose staging it reads.
    if (!valid) return false;
    const OptionalTables& tables = soundData.storage().tables;
    // LFO1: the first voice starts it, a second voice of the same group
    // shares it.
    const ModulationDepthTables& depthTables = tables.modulationPreparationTables->depthTables;
    for (uint8_t n = 0; n < staged.count; ++n) {
      StagedVoice& s = staged.voices[n];
      // A retargeted voice keeps its running LFO1.
      if (!s.fresh) continue;
      // The second voice of a group shares LFO1 only when the first voice is fresh too. Sharing
      // fails when the first's leader is above 128 or `ShareFirstModulation` refuses, and the
      // copied leader and follower put both voices in the same chain.
      if (n == 1 && s.groupPosition == 1 && staged.voices[0].fresh) {
        const FirstModulationVoice& first = runtime.lfo1[staged.voices[0].voice];
        FirstModulationVoice& own = runtime.lfo1[s.voice];
        if (first.leader > 128 ||
            !ShareFirstModulation(own.block, first.block, runtime.vibrato[s.voice].patchDepth,
                                  s.lfoInputs.vibratoDepth, depthTables.secondShortTable))
          return false;
        own.leader = first.leader;
        own.follower = first.follower;
        continue;
      }
      // Any other fresh voice starts LFO1 from its own staged inputs.
      if (InitializeFirstVoiceModulation(s.voice, runtime.lfo1, s.lfoInputs, ModulationTablesOf(tables, sine), noise) ==
          kRouteFailed)
        return false;
    }
    return true;
  }

  template <class Runtime, class Writer>
  bool prepareVoice(uint8_t n, Runtime& runtime, const SoundData& soundData, const PitchConversion& conversion,
                    const LfoWaveformTables& sine, Writer& writer) {
    // Needs a successful `begin` and a staged index. It reads both LFO blocks' outputs, so for a
    // fresh voice `initializeFirst` must already have run.
    if (!valid || n >= staged.count) return false;
    const OptionalTables& tables = soundData.storage().tables;
    const SC55Patch& patch = *patchRecord;
    // One noise value from the tone generator feeds LFO2's random waveforms, the spatial start and
    // the pitch preparation.
    const uint16_t noise = writer.toneGenerator.noise;
    StagedVoice& s = staged.voices[n];
    const NormalVoicePreparationEntry& e = entries.entries[n];
    const uint8_t* partial = patch.partials[e.partialIndex].bytes.data();
    const ModulationBlock& lfo1 = runtime.lfo1[s.voice].block;
    const ModulationBlock& lfo2 = runtime.lfo2[s.voice].block;
    const VoicePitchRunner* existing = nullptr;
    // A retargeted voice's output ramp falls to 0 at control 0x00B4 while its envelope and filter
    // hold at their current high byte with the jump rate; its pitch then continues from the
    // running pitch runner.
    if (!s.fresh) {
      if (s.stopImage.startFlags[0] >= 128) return false;
      auto& generator = writer.toneGenerator;
      // Only a voice inside the generator's limit has a ramp to write; the control state and stop
      // image take the word either way.
      if (s.voice < generator.voiceLimit) {
        auto& ramp = generator.voices[s.voice].ramps[0];
        ramp.target = 0;
        ramp.control = 0x00B4;
      }
      s.control.output.controlWord = 0x00B4;
      s.stopImage.rampWords[0] = 0x00B4;
      const uint16_t hold = uint16_t((s.control.envelope.currentLevel & 0xFF00) | kJumpRate);
      s.control.envelope.controlWord = hold;
      s.stopImage.rampWords[1] = hold;
      const uint16_t filterHold = uint16_t((s.control.filter.currentCutoff & 0xFF00) | kJumpRate);
      s.control.filter.controlWord = filterHold;
      s.enableWords = {s.control.filter.currentCutoff, filterHold};
      s.control.firstFilterControl = filterHold;
      // The old first stage word is saved only when it is not already 24, so a second retarget
      // does not overwrite the saved stage with 24.
      if (s.stopImage.stageWords[0] != 24) {
        s.stopImage.startStage = s.stopImage.stageWords[0];
        s.stopImage.stageWords[0] = 24;
      }
      existing = &runtime.controls[s.voice].pitch;
    } else {
      // A fresh voice starts LFO2 with partial byte 8 as its flags, records its amplitude stage
      // and initializes its spatial state from the pan prepared in `begin`.
      runtime.lfo2[s.voice].partialFlags = partial[8];
      if (InitializeSecondVoiceModulation(s.voice, runtime.lfo2, runtime.lfo2Leaders, partial,
                                          ModulationTablesOf(tables, sine), noise) == kRouteFailed)
        return false;
      s.stopImage.stageWords[0] = s.control.envelope.stageWord();
      if (!s.control.output.spatial.initialize(s.inputs.spatial, *tables.spatialCurve, noise)) return false;
    }
    // Level, filter and pitch each take both LFOs' outputs at index 0, 1 and 2 with the waveform
    // values; for a retargeted voice these are the running LFOs' current values.
    s.inputs.level.lfo1Depth = lfo1.outputs[0];
    s.inputs.level.lfo1Value = lfo1.wave.value;
    s.inputs.level.lfo2Depth = lfo2.outputs[0];
    s.inputs.level.lfo2Value = lfo2.wave.value;
    s.inputs.secondOutput.lfo1Depth = lfo1.outputs[1];
    s.inputs.secondOutput.lfo1Value = lfo1.wave.value;
    s.inputs.secondOutput.lfo2Depth = lfo2.outputs[1];
    s.inputs.secondOutput.lfo2Value = lfo2.wave.value;
    s.inputs.pitch.lfo1Depth = lfo1.outputs[2];
    s.inputs.pitch.lfo1Value = lfo1.wave.value;
    s.inputs.pitch.lfo2Depth = lfo2.outputs[2];
    s.inputs.pitch.lfo2Value = lfo2.wave.value;
    if (s.fresh) {
      VoiceOutputState& out = s.control.output;
      out.startFade = 0xFFFF;
      // The output control word keeps the level's high byte with the first ramp rate, so level
      // 0x5A30 gives 0x5A00 | kFirstRampRate.
      out.outputLevel = ComputeLevel(s.inputs.level);
      out.controlWord = uint16_t((out.outputLevel & 0xFF00) | kFirstRampRate);
      s.stopImage.rampWords[0] = out.controlWord;
      s.stopImage.startValues[0] = s.control.envelope.progress.progress;
      s.stopImage.startValues[1] = s.control.envelope.delayProgress;
      s.stopImage.rampWords[1] = s.control.envelope.controlWord;
      SecondEnvelopeSetup setup;
      setup.inputs.output = s.inputs.secondOutput;
      setup.inputs.resonanceOffset = s.inputs.resonanceOffset;
      setup.offsets = s.inputs.secondTiming.offsets;
      // The second envelope and the first filter ramp come from the partial, key and velocity
      // curve value; a failure here abandons the voice.
      if (!setup.prepare(partial, e.key, e.velocityCurveValue, s.control.auxiliary.secondEnvelope, s.control.filter, tables))
        return false;
      s.stopImage.stageWords[1] = s.control.auxiliary.secondEnvelope.stage;
      // The resonance goes in the high byte and the mode word's high byte in the low byte.
      s.control.filterFlags = uint16_t(s.control.filter.resonance << 8 | setup.mode.modeWord >> 8);
      s.control.firstFilterControl = setup.firstFilterWord;
      s.enableWords = {setup.cutoffAfterJump, setup.firstFilterWord};
      s.inputs.resonance = setup.inputs.resonance;
      s.inputs.resonanceLimit = setup.inputs.resonanceLimit;
      s.inputs.secondTiming = setup.timing;
    }
    NormalPitchStartInputs p;
    p.flags = uint8_t(startFlags);
    p.sourceKey = e.portamentoSource;
    p.velocity = velocity.velocity;
    p.key = e.key;
    p.portamentoTime = s.inputs.portamentoTime;
    p.frequencyOffset = s.inputs.frequencyOffset;
    p.modulation = s.inputs.pitch;
    const PreparedPartPitch& history = e.history;
    // `existing` is null for a fresh voice; for a retargeted one the pitch preparation starts from
    // the voice's running pitch runner.
    const std::optional<PreparedNormalPitch> pitch =
        PrepareNormalVoicePitch(patch, e.partialIndex, e.plan, p, history, soundData,
                                conversion, noise, existing, s.inputs.ticks);
    if (!pitch) return false;
    // The pitch result fills the history, the runner, both reference pitches and the stop image's
    // third stage word and start value.
    s.history = pitch->history;
    s.control.pitch = pitch->runner;
    s.inputs.referencePitch = pitch->history.referencePitch;
    s.loopReference = pitch->history.loopReference;
    s.stopImage.stageWords[2] = pitch->runner.envelope.stage;
    s.stopImage.startValues[2] = pitch->runner.pitchWord;

    return true;
  }
};

}  // namespace sc55
