/*
 * Builds the pieces of a note's start that read patch records, the sample bank and the sound
 * data's optional tables. PatchOf and SampleOf turn a tone or sample number into a record or null.
 * PrepareMappedNoteVelocity turns a note-on into a velocity record, and VoicesNeeded counts the
 * voices it needs. The amplitude, second-envelope and pitch preparers each build one partial's
 * runner from the same patch and sample. Each preparer returns nullopt or false when a table,
 * record or partial it needs is absent or a step fails.
 */
#include "synth/sc55/note_preparation.h"

#include <algorithm>
#include <cstdlib>

namespace sc55 {

// Returns null when no sound data is loaded, when the tone is past 385, or when the index falls
// outside the table it selects.
const SC55Patch* PatchOf(const SoundData& soundData, uint16_t tone) {
  if (!soundData.loaded()) return nullptr;
  const SoundData::Storage& s = soundData.storage();
  // Main-table tones index the records directly, so tone 5 reads record 5 when the table holds at
  // least 6 records.
  if (tone < 224) return tone < s.patches.count ? &s.patches.records[tone] : nullptr;
  // This branch is reached only with tone 224 or above, so tone - 224 is a zero-based index into
  // the extra table: tone 230 reads extra record 6, and tone 385 reads record 161.
  if (tone <= 385 && s.extraPatches && uint32_t(tone - 224) < s.extraPatches->count)
    return &s.extraPatches->records[tone - 224u];
  return nullptr;
}

// Binary search by sample number, so the bank's samples must be sorted by ascending number. It
// returns null when no sample has exactly that number, which includes an empty bank.
const SampleBank::Sample* SampleOf(const SampleBank& bank, uint16_t number) {
  const std::vector<SampleBank::Sample>& samples = bank.samples();
  const auto found = std::lower_bound(samples.begin(), samples.end(), number,
                                      [](const SampleBank::Sample& s, uint16_t n) { return s.number < n; });
  return found == samples.end() || found->number != number ? nullptr : &*found;
}

std::optional<PreparedNoteVelocity> PrepareMappedNoteVelocity(uint8_t status, uint8_t key, uint8_t velocity,
                                                              uint16_t tone, bool reducedVelocity,
                                                              uint8_t levelOffset, const SoundData& soundData) {
  // Only note-on status bytes on any channel pass. Velocity 0, and any key or velocity with the
  // high bit set, give nullopt before any table is read.
  if ((status & 0xF0) != 0x90 || key >= 128 || velocity == 0 || velocity >= 128) return std::nullopt;
  const SC55Patch* patch = PatchOf(soundData, tone);
  if (!patch) return std::nullopt;
  // The velocity work itself uses common byte 6 and both partial records. The fields set
  // afterwards record which tone, key and raw velocity produced the result.
  PreparedNoteVelocity r =
      PreparePatchVelocity(patch->common[6], velocity, patch->partials[0], patch->partials[1], levelOffset,
                           reducedVelocity, soundData.storage().velocityCurves);
  r.toneNumber = tone;
  r.note = key;
  r.velocity = velocity;
  return r;
}

// Counts the partials that are both enabled in the low two enable bits and present in the patch.
// For example, enableBits 0b11 with only partial 0 present gives 1.
uint8_t VoicesNeeded(const PreparedNoteVelocity& velocity, const SC55Patch& patch) {
  uint8_t n = 0;
  for (int i = 0; i < 2; ++i)
    if ((velocity.enableBits >> i & 1) && patch.partials[size_t(i)].present) ++n;
  return n;
}

std::optional<EnvelopeRunner> PreparePartialAmplitude(const SC55Patch& patch, int partialIndex,
                                                      const PartialSamplePlan& plan, const SampleBank& bank,
                                                      uint8_t key, uint8_t velocityValue, uint8_t velocity,
                                                      uint8_t attackOffset, const OptionalTables& tables) {
  // All four envelope tables are required. A missing table, an unknown sample, or a failed level
  // or envelope step yields nullopt rather than a partial runner.
  if (partialIndex > 1 || !tables.envelopeLevelTables || !tables.envelopeKeyLevelTables ||
      !tables.envelopeKeyTables || !tables.envelopeRates)
    return std::nullopt;
  const uint8_t* partial = patch.partials[size_t(partialIndex)].bytes.data();
  const SampleBank::Sample* sample = SampleOf(bank, plan.sampleNumber);
  if (!sample) return std::nullopt;
  const std::optional<uint8_t> noteLevel =
      PrepareNoteLevel(partial, key, *tables.envelopeLevelTables, *tables.envelopeKeyLevelTables);
  if (!noteLevel) return std::nullopt;
  EnvelopeLevelInputs in;
  in.noteLevel = *noteLevel;
  in.velocityValue = velocityValue;
  in.velocity = velocity;
  in.sampleLevel = sample->descriptor[0];  // record byte 2
  in.patchLevel = patch.common[0];         // record byte 12
  std::optional<EnvelopeRunner> runner =
      PreparePartialEnvelope(partial, key, in, *tables.envelopeLevelTables, *tables.envelopeKeyTables);
  if (!runner) return std::nullopt;
  // The stage is forced to attack before start runs. Start uses partial byte 0, the attack offset
  // and the rate table, and when it returns false the runner is discarded.
  runner->stage = kEnvelopeAttack;
  if (!runner->start(partial[0], attackOffset, *tables.envelopeRates)) return std::nullopt;
  return runner;
}

bool SecondEnvelopeSetup::prepare(const uint8_t* partial, uint8_t key, uint8_t velocity,
                                  SecondEnvelopeReleaseState& release, SecondEnvelopePcmState& pcm,
                                  const OptionalTables& tables) {
  if (key >= 128 || !tables.secondEnvelopePreparationTables || !tables.secondEnvelopePcmTables ||
      !tables.pitchEnvelopeTables || !tables.envelopeKeyTables || !tables.envelopeRates)
    return false;
  // The filter mode comes from partial byte 39. Without an envelope, only the resonance is copied
  // and the filter word is set to keep the current ramp. The release state is left untouched in
  // that case.
  mode = PrepareFilterMode(partial[39]);
  if (!mode.hasEnvelope) {
    pcm.resonance = mode.resonance;
    inputs.resonance = mode.resonance;
    firstFilterWord = kKeepRamp;
    cutoffAfterJump = 0;
    return true;
  }
  const SecondEnvelopePreparationTables& prep = *tables.secondEnvelopePreparationTables;
  const SecondEnvelopePcmTables& pcmTables = *tables.secondEnvelopePcmTables;
  // Local copies are used so that the caller's release and PCM states change only once every later
  // step has succeeded.
  SecondEnvelopeReleaseState r = release;
  const int16_t base = SecondEnvelopeKeyFollowBase(partial, key, prep);
  const int16_t depth = SecondEnvelopeDepthFactor(partial, velocity, prep.targetTables);
  InstallSecondEnvelopeTargets(r, partial, base, depth, prep.targetTables, tables.pitchEnvelopeTables->byteTable);
  // The output stage is sized from the highest level the envelope can reach: the key-follow base
  // or any of the targets just installed.
  int16_t highest = base;
  for (int16_t level : {r.targetValue, r.stageTargets[0], r.stageTargets[1], r.stageTargets[2], r.releaseTarget})
    highest = std::max(highest, level);
  inputs.output.cutoff = partial[37];
  const std::optional<uint16_t> value = PrepareSecondEnvelopeOutput(highest, inputs.output);
  if (!value || inputs.resonanceOffset >= 128 || partial[38] >= 128) return false;
  // The output value is rounded up to a multiple of 256 and capped at 127 to index the word table;
  // for example, 0x0101 gives index 2. The low 15 bits of that entry are doubled, rounded up the
  // same way and capped at 255 to pick the resonance limit.
  const uint32_t curve = pcmTables.wordTable[std::min<uint32_t>((*value + 255u) >> 8, 127)] & 0x7FFF;
  const uint8_t limit = pcmTables.byteTable[std::min<uint32_t>((curve * 2 + 255) >> 8, 255)];
  inputs.resonance = partial[38];
  inputs.resonanceLimit = limit;
  SecondEnvelopePcmState p = pcm;
  // Resonance is partial byte 38 minus twice the part's offset, re-centred by 128 and held to
  // 0..limit. For example, byte 20 with offset 64 gives 20.
  p.resonance = uint8_t(std::clamp(int(partial[38]) - 2 * int(inputs.resonanceOffset) + 128, 0, int(limit)));
  const std::optional<SecondEnvelopeTiming> t =
      PrepareSecondEnvelopeTiming(partial, key, velocity, prep.timingKeyCurves, tables.envelopeKeyTables->wordTable);
  if (!t) return false;
  timing = *t;
  // The timing read from the partial then takes the part's attack, decay and release offsets, plus
  // the attack-offset switch from bit 4 of partial byte 8.
  timing.offsets = offsets;
  timing.attackOffsetEnabled = uint8_t(partial[8] >> 4 & 1);
  const std::optional<FirstFilterRamp> first =
      InitializeSecondEnvelope(r, p, timing, *tables.envelopeRates, inputs, pcmTables);
  if (!first) return false;
  // Only after InitializeSecondEnvelope succeeds are the ramp word, the cutoff and both caller
  // states committed.
  firstFilterWord = first->controlWord;
  cutoffAfterJump = first->cutoff;
  release = r;
  pcm = p;
  return true;
}

std::optional<PreparedNormalPitch> PrepareNormalVoicePitch(const SC55Patch& patch, int partialIndex,
                                                           const PartialSamplePlan& plan,
                                                           const NormalPitchStartInputs& in,
                                                           const PreparedPartPitch& history,
                                                           const SoundData& soundData,
                                                           const PitchConversion& conversion, uint16_t noise,
                                                           const VoicePitchRunner* existing, uint16_t ticks) {
  if (partialIndex > 1 || !soundData.loaded()) return std::nullopt;
  const OptionalTables& tables = soundData.storage().tables;
  const SC55Partial& partial = patch.partials[size_t(partialIndex)];
  const SampleBank::Sample* sample = SampleOf(soundData.storage().sampleBank, plan.sampleNumber);
  if (!partial.present || !sample || !tables.pitchEnvelopeKeyCurves || !tables.envelopeKeyTables ||
      !tables.envelopeRates || !tables.pitchEnvelopeTables || !tables.voicePitchRates)
    return std::nullopt;
  const uint8_t* bytes = partial.bytes.data();
  PartPitchInputs p;
  p.key = plan.pitch.note;
  p.fine = plan.pitch.fine;
  // Sample record bytes 13 and up are descriptor bytes 11 and up.
  p.rootKey = sample->descriptor[11];
  p.rootFine = uint16_t(sample->descriptor[12] << 8 | sample->descriptor[13]);
  p.loopTuning = uint16_t(sample->descriptor[14] << 8 | sample->descriptor[15]);
  p.pitchTableIndex = patch.common[7];  // record byte 19
  p.fineTune = bytes[11];
  p.randomDepth = bytes[12];
  p.flags = in.flags;
  p.sourceKey = in.sourceKey;
  PreparedNormalPitch out;
  out.history = history;
  // The caller's history is copied and then updated by prepare. The part pitch tables are optional
  // and are passed as null when absent.
  if (!out.history.prepare(p, tables.partPitchTables ? &*tables.partPitchTables : nullptr, noise))
    return std::nullopt;
  const std::optional<PitchEnvelopeTiming> timing =
      PreparePitchEnvelopeTiming(bytes, in.key, in.velocity, *tables.pitchEnvelopeKeyCurves,
                                 tables.envelopeKeyTables->wordTable, *tables.envelopeRates);
  if (!timing) return std::nullopt;
  const PitchEnvelopeTargets targets =
      PreparePitchEnvelopeTargets(out.history.notePitch, bytes, in.velocity, out.history.randomByte,
                                  tables.pitchEnvelopeTables->depthTables, tables.pitchEnvelopeTables->byteTable);
  PitchModulationInputs modulation = in.modulation;
  // An existing runner keeps its running state and is only retargeted. Its envelope must be at an
  // even stage no higher than 22. It is then advanced by ticks, and a zero result from advance
  // discards it.
  if (existing) {
    out.runner = *existing;
    if (out.runner.envelope.stage % 2 != 0 || out.runner.envelope.stage > 22) return std::nullopt;
    out.runner.envelope.installTargets(out.history.notePitch, targets, timing->rates);
    out.runner.glideOffset = out.history.glideOffset;
    if (out.runner.advance(ticks, true, modulation, in.portamentoTime, *tables.voicePitchRates,
                           out.history.referencePitch, in.frequencyOffset, conversion) == 0)
      return std::nullopt;
    return out;
  }
  // Otherwise a fresh runner starts its pitch envelope at the note pitch and is initialized. Here
  // too, a zero result means failure.
  out.runner = VoicePitchRunner{};
  out.runner.envelope = PitchEnvelopeRunner::begin(out.history.notePitch, targets, timing->rates);
  out.runner.glideOffset = out.history.glideOffset;
  if (out.runner.initialize(modulation, in.portamentoTime, *tables.voicePitchRates, out.history.referencePitch,
                            in.frequencyOffset, conversion) == 0)
    return std::nullopt;
  return out;
}

}  // namespace sc55
