// The SC-55 control pass on voices set up directly in the runtime: what it
// reads back, calculates and writes per voice, how a note's two voices are
// visited together, how stopped and ended voices go back to the allocator,
// and that a failed step halts the runtime for good.
#include <gtest/gtest.h>

#include <memory>

#include "support/allocation_counter.h"
#include "support/fnv1a.h"
#include "support/sc55_roms.h"
#include "synth/sc55/native_synth.h"

namespace {

using sc55::NativeVoiceEngine;
using Writer = sc55::NativeMelodicPlayer::ControlWriter;
using Read = sc55::NativeMelodicPlayer::NoRegisterRead;
// kNone marks an empty slot in a note's voice pair and in the partner links.
constexpr uint8_t kNone = sc55::voice::kNone;
// Every pitch register is preset to this value, so a test can tell whether a pass wrote a voice's
// pitch.
constexpr uint16_t kSentinel = 0x1234;

// The generator is built once per process and shared by every rig. Its state carries over between
// tests, which is why PassRig resets it.
sc55::ToneGenerator& generator() {
  static const std::unique_ptr<sc55::ToneGenerator> g = sc55_roms::tone_generator(sc55_roms::chip_waves(5), 24);
  return *g;
}

// Built once and only read by the passes.
const sc55::SoundData& sound_data() {
  static const std::unique_ptr<sc55::SoundData> data = sc55_roms::sound_data(sc55_roms::make_rom_pair(3));
  return *data;
}

// Each rig has its own engine, and with it its own runtime and allocator. All rigs share the one
// generator that the writer writes to.
struct PassRig {
  std::unique_ptr<NativeVoiceEngine> engine = std::make_unique<NativeVoiceEngine>();
  sc55::ToneGenerator& tg = generator();
  Writer writer{tg};
  sc55::PitchConversion conversion;
  sc55::LfoWaveformTables lfo = sc55::BuildLfoWaveformTables();
  sc55::PartControllerState controllers;
  int effectsSteps = 0;

  // The table setup must succeed before any pass. The generator's voices, active set, pitch
  // registers and noise are then cleared of what earlier tests left.
  PassRig() {
    EXPECT_TRUE(engine->initializeTables(24, 24));
    for (auto& v : tg.voices) v = sc55::tone::Voice{};
    tg.activeVoices = {};
    tg.pitch.fill(kSentinel);
    tg.noise = 0xFFFF;  // the random LFOs draw on it; earlier tests rendered
  }

  sc55::VoiceControlRuntime& rt() { return engine->runtime; }
  sc55::VoiceAllocator& allocator() { return engine->notes.allocator; }

  // A note on installed voices, each sounding steadily in its sustain.
  std::array<uint8_t, 2> note(uint8_t part, uint8_t key, uint8_t voices = 1) {
    // A one-voice group takes lastVoice and leaves the second slot kNone. A two-voice group gives
    // first and last. Each voice is marked installed and given a steady sustain.
    const auto r = allocator().createGroup({part, sc55::voice::kMelodicClass, key, 0xFF, voices});
    EXPECT_TRUE(r);
    std::array<uint8_t, 2> out = {r->firstVoice, voices == 2 ? r->lastVoice : kNone};
    if (voices == 1) out[0] = r->lastVoice;
    for (uint8_t v : out) {
      if (v == kNone) continue;
      allocator().voices[v].state = sc55::voice::kInstalled;
      sustain(v, part, key);
    }
    return out;
  }

  // Sets the record live with stage words 10, which is the sustain word. The amplitude envelope is
  // put in sustain at level 200 << 8, and the second and pitch envelopes at stage 10. The pitch
  // envelope holds 60000 with its progress at 0xFFFF. Full expression, part level and master
  // volume are set, and both LFOs are cleared and owned by the part.
  void sustain(uint8_t v, uint8_t part, uint8_t key) {
    auto& record = rt().records[v];
    record.live = true;
    record.stopImage.stageWords = {10, 10, 10};
    record.lastBoundaryPitch = 60000 + 1024;
    sc55::VoiceControlState s{};
    s.part = part;
    s.key = key;
    s.envelope.stage = sc55::kEnvelopeSustain;
    s.envelope.levels = {200, 200, 200, 200};
    s.envelope.currentLevel = 200 << 8;
    s.auxiliary.secondEnvelope.stage = 10;
    s.pitch.envelope.stage = 10;
    s.pitch.envelope.target = s.pitch.envelope.envelopePitch = 60000;
    s.pitch.envelope.progress = 0xFFFF;
    rt().controls[v] = s;
    sc55::VoiceControlInputs in{};
    in.frequencyOffset = 128;
    in.level.expression = in.level.partLevel = in.level.masterVolume = 127;
    rt().inputs[v] = in;
    rt().lfo1[v] = {};
    rt().lfo1[v].ownerPart = rt().lfo2[v].ownerPart = part;
    rt().lfo2[v] = {};
    rt().lfo2[v].ownerPart = part;
  }

  // Waiting in the envelope's delay.
  void delay(uint8_t v, uint16_t rate, uint16_t progress) {
    auto& s = rt().controls[v];
    s.envelope.stage = sc55::kEnvelopeDelay;
    s.envelope.delayRate = rate;
    s.envelope.delayProgress = progress;
    rt().records[v].stopImage.stageWords[0] = 0;
  }

  // Installs a started voice on the generator, then puts the sentinel back in its pitch register
  // so that any later write shows.
  void sound(uint8_t v) {
    sc55_roms::VoiceSetup setup;
    setup.started = true;
    setup.end = 0x100;
    sc55_roms::install_voice(tg, v, sc55_roms::voice_start(setup));
    tg.pitch[v] = kSentinel;
  }

  // Arms the clock as if `ticks` periods had elapsed, with a tick due or not, and runs one whole
  // update. The effects step counts its calls and always reports success.
  NativeVoiceEngine::ScheduledResult tick(uint8_t ticks = 1, bool due = true, bool effects = false) {
    engine->controlClock.tickDue = due;
    engine->controlClock.pendingTicks = ticks;
    return engine->updateControl(controllers, sound_data(), conversion, lfo, Read{}, writer, effects, [this] {
      ++effectsSteps;
      return true;
    });
  }
};

// With no tick due: status 0, an empty voice mask, no pitch write, no LFO step and no pass left
// open.
TEST(Sc55ControlPass, WithNoTickDueDoesNothing) {
  PassRig rig;
  const uint8_t v = rig.note(0, 60)[0];
  const sc55::VoiceControlState before = rig.rt().controls[v];
  const NativeVoiceEngine::ScheduledResult r = rig.tick(1, false);
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(r.voices, (std::array<uint32_t, 4>{}));
  EXPECT_EQ(rig.tg.pitch[v], kSentinel);
  EXPECT_EQ(rig.rt().controls[v].pitch.pitchWord, before.pitch.pitchWord);
  EXPECT_EQ(rig.rt().lfo1[v].block.wave.phase, 0);
  EXPECT_FALSE(rig.engine->controlPassRunning());
}

TEST(Sc55ControlPass, RepublishesEveryStageWordButWritesOnlyOneToThirteen) {
  PassRig rig;
  struct Case {
    const char* what;
    uint8_t v;
    uint16_t stageAfter;
    bool written;
  };
  // Status 3 is what each completed pass returns in these tests. The mask r.voices has a bit for
  // every case voice, written or not.
  const Case cases[] = {
      {"still in its delay", rig.note(0, 60)[0], 0, false},
      {"delay ends in this tick", rig.note(0, 62)[0], 2, true},
      {"sustaining", rig.note(0, 64)[0], 10, true},
      {"stopped, ramp 0 still sounding", rig.note(1, 60)[0], 14, false},
  };
  // Rate 1 from progress 0 reaches only 1 and the voice stays in its delay. Rate 0xFFFF from 1
  // reaches 0x10000, so that delay ends this tick and the voice enters stage 2.
  rig.delay(cases[0].v, 1, 0);
  rig.delay(cases[1].v, 0xFFFF, 1);
  // A stopped voice whose ramp 0 is at 0x40000 is still sounding, so it stays at 14 and its pitch
  // is not written.
  rig.rt().records[cases[3].v].stopImage.stageWords = {14, 14, 14};
  rig.sound(cases[3].v);
  rig.tg.voices[cases[3].v].ramps[0].current = 0x40000;

  const NativeVoiceEngine::ScheduledResult r = rig.tick();
  EXPECT_EQ(r.status, 3u);
  for (const Case& c : cases) {
    EXPECT_EQ(rig.rt().records[c.v].stopImage.stageWords[0], c.stageAfter) << c.what;
    EXPECT_EQ(rig.engine->stopStates[c.v].stageWords[0], c.stageAfter) << c.what;
    EXPECT_EQ(rig.rt().lfo1[c.v].ownerStage, c.stageAfter) << c.what;
    EXPECT_EQ(rig.tg.pitch[c.v] != kSentinel, c.written) << c.what;
    if (c.written) {
      EXPECT_EQ(rig.tg.pitch[c.v], rig.rt().controls[c.v].pitch.pitchWord) << c.what;
    }
    // The mask holds 128 voices in four 32-bit words; voice 70, for example, is word 2, bit 6.
    EXPECT_EQ(r.voices[c.v / 32] >> (c.v % 32) & 1, 1u) << c.what;
  }
  EXPECT_EQ(rig.rt().controls[cases[0].v].envelope.delayProgress, 1) << "the delay stepped once";
  EXPECT_FALSE(rig.engine->controlPassRunning());
}

// All three voices start a rate-100 delay at progress 0. Progress of exactly 100 after one tick
// shows that each voice stepped once, though the pair is visited together.
TEST(Sc55ControlPass, VisitsTheTwoVoicesOfANoteOnceWithTheSameControllers) {
  PassRig rig;
  sc55::PartControllerRecord& part = rig.controllers.records[3];
  // Poly pressure on key 64 with PAF depths makes the pair's controller values non-zero, so their
  // equality means something.
  part.polyPressure[64] = 100;
  part.depths[sc55::PartControllerRecord::kPaf].fill(100);
  const std::array<uint8_t, 2> pair = rig.note(3, 64, 2);
  const uint8_t single = rig.note(3, 40)[0];
  ASSERT_NE(pair[1], kNone);
  for (uint8_t v : {pair[0], pair[1], single}) rig.delay(v, 100, 0);
  rig.rt().lfo1[pair[0]].block.rateIndex = 40;
  rig.rt().lfo1[pair[1]].block.rateIndex = 3;  // overridden by the first voice's state

  EXPECT_EQ(rig.tick(1).status, 3u);
  for (uint8_t v : {pair[0], pair[1], single})
    EXPECT_EQ(rig.rt().controls[v].envelope.delayProgress, 100) << "voice " << int(v) << " stepped once";
  const sc55::VoiceControlInputs& a = rig.rt().inputs[pair[0]];
  const sc55::VoiceControlInputs& b = rig.rt().inputs[pair[1]];
  EXPECT_NE(a.pitch.pitchControl, 0);
  EXPECT_EQ(a.pitch.pitchControl, b.pitch.pitchControl);
  EXPECT_EQ(a.secondOutput.cutoffControl, b.secondOutput.cutoffControl);
  EXPECT_EQ(a.level.amplitudeControl, b.level.amplitudeControl);
  EXPECT_EQ(a.level.lfo2DepthControl, b.level.lfo2DepthControl);
  EXPECT_EQ(rig.rt().lfo2[pair[0]].block.rateOffset, rig.rt().lfo2[pair[1]].block.rateOffset);
  EXPECT_NE(rig.rt().lfo1[pair[0]].block.wave.phase, 0);
  EXPECT_EQ(rig.rt().lfo1[pair[1]].block.wave.phase, rig.rt().lfo1[pair[0]].block.wave.phase)
      << "the second voice follows the first's LFO1";

  // Two periods elapsed: every envelope moves by both, still once.
  EXPECT_EQ(rig.tick(2).status, 3u);
  for (uint8_t v : {pair[0], pair[1], single}) EXPECT_EQ(rig.rt().inputs[v].ticks, 2);
}

// While ramp 0 is 16 or more, the voice stays at 14, installed. Its steal rank is bits 11 to 18 of
// the level: 0x40000 gives 128 and 0x10 gives 0. 0x7F800, whose bits give 255, is ranked 254.
TEST(Sc55ControlPass, PollsAStoppedVoiceUntilItsRampIsSilentThenHandsItBack) {
  PassRig rig;
  const uint8_t v = rig.note(2, 60)[0];
  rig.rt().records[v].stopImage.stageWords = {14, 14, 14};
  rig.sound(v);
  const uint8_t freeBefore = rig.allocator().freeVoiceCount;

  for (int32_t level : {0x7F800, 0x40000, 0x10}) {
    rig.tg.voices[v].ramps[0].current = level;
    EXPECT_EQ(rig.tick().status, 3u) << level;
    EXPECT_EQ(rig.rt().records[v].stopImage.stageWords[0], 14) << level;
    EXPECT_EQ(rig.allocator().stealRank[v], level == 0x7F800 ? 254 : (level >> 11) & 0xFF) << level;
    EXPECT_EQ(rig.allocator().voices[v].state, sc55::voice::kInstalled) << level;
  }
  rig.tg.voices[v].ramps[0].current = 0xF;  // below 16
  rig.tg.voices[v].ramps[1].current = 0x1234;
  // Once ramp 0 falls below 16, the voice goes to 22 and ramp 1 gets control 0x00B6 with target 0,
  // falling from its current value. Its rank drops to 0 and it is freed. pendingCompletion reads
  // 128, one past the last voice, with nothing waiting.
  EXPECT_EQ(rig.tick().status, 3u);
  EXPECT_EQ(rig.rt().records[v].stopImage.stageWords[0], 22);
  EXPECT_EQ(rig.engine->stopStates[v].stageWords[0], 22);
  EXPECT_EQ(rig.tg.voices[v].ramps[1].control, 0x00B6);
  EXPECT_EQ(rig.tg.voices[v].ramps[1].target, 0);
  EXPECT_EQ(rig.tg.voices[v].ramps[1].current, 0x1234) << "falls from where it is";
  EXPECT_EQ(rig.allocator().stealRank[v], 0);
  EXPECT_NE(rig.allocator().voices[v].state, sc55::voice::kInstalled);
  EXPECT_EQ(rig.allocator().freeVoiceCount, freeBefore + 1);
  EXPECT_EQ(rig.rt().control.pendingCompletion, 128);
}

// An envelope reaching its end in release moves its voice to 22 and stops ramp 1. The voice is
// freed in the same pass and unlinked on both sides, while the partner stays installed and
// sustaining.
TEST(Sc55ControlPass, AnEndedEnvelopeStopsItsVoiceOnRampOneAndLeavesThePartner) {
  PassRig rig;
  const std::array<uint8_t, 2> pair = rig.note(4, 60, 2);
  const uint8_t ending = pair[1];
  const uint8_t partner = pair[0];
  sc55::VoiceControlState& s = rig.rt().controls[ending];
  s.envelope.stage = sc55::kEnvelopeRelease;
  s.envelope.controlWord = 0x20B4;  // a ramp still running: the level is read back, and it is 0
  rig.rt().records[ending].stopImage.stageWords[0] = 12;

  EXPECT_EQ(rig.tick().status, 3u);
  EXPECT_EQ(rig.rt().records[ending].stopImage.stageWords[0], 22);
  EXPECT_EQ(rig.tg.voices[ending].ramps[1].control, 0x00B6);
  EXPECT_EQ(rig.tg.voices[ending].ramps[1].target, 0);
  EXPECT_NE(rig.allocator().voices[ending].state, sc55::voice::kInstalled) << "handed back within the pass";
  EXPECT_EQ(rig.allocator().partnerLinks.previous[ending], kNone);
  EXPECT_EQ(rig.allocator().partnerLinks.next[partner], kNone);
  EXPECT_EQ(rig.allocator().voices[partner].state, sc55::voice::kInstalled);
  EXPECT_EQ(rig.rt().records[partner].stopImage.stageWords[0], 10);

  // The partner goes on alone.
  EXPECT_EQ(rig.tick().status, 3u);
  EXPECT_EQ(rig.tg.pitch[partner], rig.rt().controls[partner].pitch.pitchWord);
}

// All three records carry a note-off. The sustaining voice releases every envelope (12). The delay
// of rate 0 ends at once and the attack is still running, so it reports 2. The delay of rate 10
// ends the voice (22), as release() does during a delay.
TEST(Sc55ControlPass, ANoteOffReleasesEveryEnvelope) {
  PassRig rig;
  const uint8_t held = rig.note(5, 60)[0];
  const uint8_t waiting = rig.note(5, 62)[0];
  const uint8_t unheard = rig.note(5, 64)[0];
  rig.delay(waiting, 0, 0);
  rig.delay(unheard, 10, 0);
  // The attack's first segment is still under way after the tick.
  rig.rt().controls[waiting].envelope.segmentTime = 100;
  rig.rt().controls[waiting].envelope.progress = {0, 0};
  rig.rt().controls[waiting].pitch.envelope.progress = 0;  // a rate-0 segment holds
  for (uint8_t v : {held, waiting, unheard}) rig.rt().records[v].releaseByte = 0xFF;

  EXPECT_EQ(rig.tick().status, 3u);
  struct Expect {
    uint8_t v;
    uint16_t amplitude, second, pitch;
  };
  for (const Expect e : {Expect{held, 12, 12, 12}, Expect{waiting, 2, 2, 2}, Expect{unheard, 22, 22, 22}}) {
    const sc55::VoiceControlState& s = rig.rt().controls[e.v];
    // The pass consumes the note-off byte, clearing it to 0.
    EXPECT_EQ(rig.rt().records[e.v].releaseByte, 0) << int(e.v);
    EXPECT_EQ(rig.rt().records[e.v].stopImage.stageWords[0], e.amplitude) << int(e.v);
    EXPECT_EQ(s.auxiliary.secondEnvelope.stage, e.second) << int(e.v);
    EXPECT_EQ(s.pitch.envelope.stage, e.pitch) << int(e.v);
  }
  EXPECT_EQ(rig.tg.pitch[unheard], kSentinel) << "released in its delay: never written";
}

TEST(Sc55ControlPass, ANoteOffLetsTheVoiceDecayToSilenceAndGivesItBack) {
  PassRig rig;
  const uint8_t v = rig.note(1, 60)[0];
  rig.sound(v);
  // A release over some dozens of passes: rate 524288 / t per tick.
  const auto& times = *sound_data().storage().tables.envelopeRates;
  // Takes the first rate-table index whose time lies between 1000 and 20000, so that the release
  // spans many passes.
  uint8_t index = 0;
  while (index < 127 && (times[index] < 1000 || times[index] > 20000)) ++index;
  ASSERT_LT(index, 127);
  rig.rt().controls[v].envelope.times[4] = index;
  std::array<sc55::Frame, 128> frames{};
  // Two 128-frame blocks, then one pass.
  const auto period = [&] {
    // About one control period of frames between two passes.
    for (int i = 0; i < 2; ++i) rig.tg.renderBlock(frames);
    return rig.tick().status;
  };
  // Four passes let the sustain level reach ramp 1 of the generator.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(period(), 3u);
  EXPECT_EQ(rig.rt().records[v].stopImage.stageWords[0], 10);
  EXPECT_GT(rig.tg.voices[v].ramps[1].current, 0) << "the sustain level reached the generator";

  const sc55::PartSettings parts;
  const sc55::MasterControls master;
  const sc55::VoiceCapacityPolicy policy;
  const sc55::RhythmSettings rhythm;
  const std::array<std::optional<uint16_t>, 16> tones{};
  // The request is queued and serviced once; afterwards the sustained voice's record is marked for
  // release.
  ASSERT_TRUE(rig.engine->appendCommand(sc55::NoteRequest{1, 1, 60, 0}));
  ASSERT_FALSE(rig.engine
                   ->serviceCommand({parts, master, policy, rhythm, nullptr, false}, tones, rig.controllers,
                                    sound_data(), rig.conversion, rig.lfo, Read{}, rig.writer)
                   .halt);
  EXPECT_EQ(rig.rt().records[v].releaseByte, 0xFF);

  int passes = 0;
  bool released = false;
  // Passes run until the allocator gets the voice back, up to 2000. released records whether the
  // release word 12 was ever seen on the way.
  while (rig.allocator().voices[v].state == sc55::voice::kInstalled && passes < 2000) {
    ASSERT_EQ(period(), 3u);
    released |= rig.rt().records[v].stopImage.stageWords[0] == 12;
    ++passes;
  }
  EXPECT_TRUE(released);
  EXPECT_LT(passes, 2000) << "the voice was never given back";
  EXPECT_EQ(rig.rt().records[v].stopImage.stageWords[0], 22);
  // After hand-back, ramp 1 still falls and must reach 0 within 100 blocks.
  for (int i = 0; i < 100 && rig.tg.voices[v].ramps[1].current != 0; ++i) rig.tg.renderBlock(frames);
  EXPECT_EQ(rig.tg.voices[v].ramps[1].current, 0);
}

// An envelope offset of 128 makes the step fail, giving status 4. Once halted, the runtime keeps
// returning 4 even after the offset is restored to 64.
TEST(Sc55ControlPass, AFailedStepHaltsTheRuntimeForGood) {
  PassRig rig;
  const uint8_t v = rig.note(0, 60)[0];
  rig.rt().inputs[v].envelopeOffsets[1] = 128;
  EXPECT_EQ(rig.tick().status, 4u);
  EXPECT_TRUE(rig.engine->halted());
  rig.rt().inputs[v].envelopeOffsets[1] = 64;
  EXPECT_EQ(rig.tick().status, 4u);
}

// Stage 16 with an admission pending makes the pass stop at status 1. The voice is parked in
// pendingCompletion, still installed, and the pass is left open. Once admission clears, a call
// with no tick due finishes the open pass and frees the voice.
TEST(Sc55ControlPass, AVoiceEndingWhileANoteWaitsIsHandedBackOnceTheEngineIsQuiet) {
  PassRig rig;
  const uint8_t v = rig.note(2, 60)[0];
  rig.rt().records[v].stopImage.stageWords = {16, 16, 16};  // ramp 1 long silent
  rig.engine->admissionPending = true;
  const NativeVoiceEngine::ScheduledResult deferred = rig.tick();
  EXPECT_EQ(deferred.status, 1u);
  EXPECT_EQ(rig.rt().control.pendingCompletion, v);
  EXPECT_EQ(rig.allocator().voices[v].state, sc55::voice::kInstalled);
  EXPECT_TRUE(rig.engine->controlPassRunning());

  rig.engine->admissionPending = false;
  EXPECT_EQ(rig.tick(1, false).status, 3u) << "the open pass goes on without a new tick";
  EXPECT_NE(rig.allocator().voices[v].state, sc55::voice::kInstalled);
  EXPECT_FALSE(rig.engine->controlPassRunning());
}

// Three ticks run the effects step once. The ticks move into the voice inputs, and the clock and
// snapshot are cleared.
TEST(Sc55ControlPass, TheEffectsStepRunsOncePerTickAndThePassTakesTheTicksAlong) {
  PassRig rig;
  const uint8_t v = rig.note(0, 60)[0];
  rig.delay(v, 100, 0);
  EXPECT_EQ(rig.tick(3, true, true).status, 3u);
  EXPECT_EQ(rig.effectsSteps, 1);
  EXPECT_EQ(rig.rt().inputs[v].ticks, 3);
  EXPECT_EQ(rig.engine->controlClock.pendingTicks, 0) << "the ticks went with the snapshot";
  EXPECT_FALSE(rig.engine->controlClock.tickDue);
  EXPECT_FALSE(rig.engine->snapshot);

  // Nothing due: neither the effects nor the pass run again.
  EXPECT_EQ(rig.tick(0, false, true).status, 0u);
  EXPECT_EQ(rig.effectsSteps, 1);
  EXPECT_EQ(rig.rt().controls[v].envelope.delayProgress, 100);
}

// Twelve two-voice notes with running attacks, every LFO waveform and key
// pressure on every destination; half of them are released at pass 120.
std::vector<uint8_t> BusyNotes(PassRig& rig) {
  // Part p gets PAF depth 40 + 5p and key pressure 10p on every key; 10 * 15 = 150 still fits a
  // byte.
  for (int p = 0; p < 16; ++p) {
    rig.controllers.records[p].depths[sc55::PartControllerRecord::kPaf].fill(uint8_t(40 + 5 * p));
    rig.controllers.records[p].polyPressure.fill(uint8_t(10 * p));
  }
  std::vector<uint8_t> voices;
  for (uint8_t n = 0; n < 12; ++n) {
    // Notes go to parts 1 to 8 with keys 40 to 73 in steps of 3. Twelve two-voice notes give the
    // 24 voices counted later.
    for (uint8_t v : rig.note(uint8_t(1 + n % 8), uint8_t(40 + 3 * n), 2)) {
      voices.push_back(v);
      sc55::VoiceControlState& s = rig.rt().controls[v];
      s.envelope.stage = sc55::kEnvelopeAttack;
      s.envelope.times = {uint16_t(20 + n), uint16_t((30 + n) | sc55::EnvelopeRunner::kCurvedSegment), 40, 50,
                          uint16_t(25 + n)};
      s.envelope.levels = {255, 180, 150, uint8_t(100 + n)};
      // The attack starts at level 0, heading for 255 << 8 over the first slot's time.
      s.envelope.segmentTime = s.envelope.times[0];
      s.envelope.segmentLevels = 255 << 8;
      s.envelope.currentLevel = 0;
      s.envelope.controlWord = 0x00BA;
      s.pitch.envelope.stage = 2;
      s.pitch.envelope.progress = 0;
      s.pitch.envelope.start = 58000;
      s.pitch.envelope.rate = uint16_t(300 + 40 * n);
      s.pitch.envelope.releaseTarget = 59000;
      s.pitch.envelope.releaseRate = 500;
      // The glide offset is kept to 24 bits, so -2000 becomes 0xFFF830.
      s.pitch.glideOffset = uint32_t(-2000) & 0xFFFFFF;
      rig.rt().inputs[v].portamentoTime = uint8_t(n * 9);
      rig.rt().records[v].stopImage.stageWords[0] = 2;
      auto& lfo2 = rig.rt().lfo2[v].block;
      // n % 7 cycles LFO2 through seven waveforms.
      lfo2.waveform = uint8_t(n % 7);
      lfo2.rateIndex = uint8_t(10 + 7 * n);
      lfo2.depths = {int16_t(800 * n), int16_t(-300 * n), int16_t(40 * n)};
      lfo2.delayRate = 0x2000;
      lfo2.fadeRate = 0x0800;
      rig.rt().lfo1[v].block.rateIndex = uint8_t(60 - n);
      rig.rt().lfo1[v].block.depths = {3000, 2000, 0};
      rig.rt().lfo1[v].block.delayRate = 0xFFFF;
      rig.rt().vibrato[v].patchDepth = uint8_t(n * 3);
      rig.sound(v);
    }
  }
  return voices;
}

// The register writes of `passes` passes, each run by `pass`.
template <class Pass>
uint64_t RegisterHash(PassRig& rig, const std::vector<uint8_t>& voices, int passes, Pass&& pass) {
  uint64_t hash = fnv1a::kOffsetBasis;
  for (int i = 0; i < passes; ++i) {
    if (i == 120)
      for (size_t k = 0; k < voices.size(); k += 4) rig.rt().records[voices[k]].releaseByte = 0xFF;
    // A failed pass ends the hash at 0 with a reported failure.
    if (!pass()) {
      ADD_FAILURE() << "pass " << i;
      return 0;
    }
    // Per pass and voice, the hash takes the pitch register, each ramp's control word, each gain
    // byte, the resonance and the amplitude stage word.
    for (uint8_t v : voices) {
      const sc55::tone::Voice& chip = rig.tg.voices[v];
      fnv1a::add(hash, rig.tg.pitch[v], 2);
      for (const sc55::tone::Ramp& ramp : chip.ramps) fnv1a::add(hash, ramp.control, 2);
      for (int8_t gain : chip.gains) fnv1a::add(hash, uint8_t(gain), 1);
      fnv1a::add(hash, chip.resonance, 1);
      fnv1a::add(hash, rig.rt().records[v].stopImage.stageWords[0], 2);
    }
  }
  return hash;
}

// Pinned: the same on x86-64 and under qemu-aarch64.
TEST(Sc55ControlPass, WritesTheSameRegistersOnEveryMachine) {
  PassRig rig;
  const std::vector<uint8_t> voices = BusyNotes(rig);
  // 300 passes, each of which must complete with status 3.
  EXPECT_EQ(RegisterHash(rig, voices, 300, [&] { return rig.tick().status == 3; }), 0x5529735068BA6311ull);
}

TEST(Sc55ControlPass, OnePhaseAtATimeGivesWhatTheWholePassGives) {
  uint64_t whole = 0;
  {
    PassRig rig;
    const std::vector<uint8_t> voices = BusyNotes(rig);
    whole = RegisterHash(rig, voices, 200, [&] { return rig.tick().status == 3; });
  }
  PassRig rig;
  const std::vector<uint8_t> voices = BusyNotes(rig);
  int calls = 0;
  // Each kOnePhase call returns 2 while the pass is unfinished and 3 when it completes; any other
  // status fails. The clock is armed once per pass, and a pass gets at most 1000 calls.
  const uint64_t stepped = RegisterHash(rig, voices, 200, [&] {
    rig.engine->controlClock.tickDue = true;
    rig.engine->controlClock.pendingTicks = 1;
    for (int i = 0; i < 1000; ++i) {
      ++calls;
      const NativeVoiceEngine::ScheduledResult r = rig.engine->serviceControl(
          rig.controllers, sound_data(), rig.conversion, rig.lfo, Read{}, rig.writer, nullptr, sc55::kOnePhase);
      if (r.status == 3) return true;
      if (r.status != 2) return false;
    }
    return false;
  });
  EXPECT_EQ(stepped, whole);
  // 24 voices over 200 passes: more than 200 * 24 * 4 = 19200 calls.
  EXPECT_GT(calls, 200 * 24 * 4) << "every phase of every voice took its own call";
}

TEST(Sc55ControlPass, AllocatesNothing) {
  PassRig rig;
  for (uint8_t key = 40; key < 52; ++key) rig.note(uint8_t(key % 16), key, 2);
  // One pass before the counting scope opens, so whatever the first pass sets up is not counted.
  rig.tick();
  allocation_counter::Scope scope;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(rig.tick().status, 3u);
  EXPECT_EQ(scope.allocations(), 0u);
}

// Every voice is at 22 except 90 at 10, 50 at 17 and 20 at 2. Voices 20 and 50 are linked as
// partners, with 20 first.
TEST(Sc55ControlPass, SelectsFromTheCursorDownWithThePartnerFirst) {
  std::array<uint16_t, 128> stages;
  stages.fill(22);
  std::array<uint8_t, 128> done{};
  sc55::BasicVoiceLinks<128> links;
  links.previous.fill(kNone);
  links.next.fill(kNone);
  stages[90] = 10;
  stages[50] = 17;
  stages[20] = 2;
  links.previous[50] = 20;
  links.next[20] = 50;

  // Scanning down from 127, the first voice not at 22 is 90. It has no partner, so the count is 1
  // and the cursor moves below it.
  auto r = sc55::SelectNextVoiceUpdate(127, stages, done, links);
  ASSERT_TRUE(r.valid && r.found);
  EXPECT_EQ(r.selection.first, 90);
  EXPECT_EQ(r.selection.count, 1);
  EXPECT_EQ(r.selection.nextCursor, 89);
  // From 89 the scan meets 50 first, but its linked predecessor 20 is returned ahead of it. The
  // cursor moves below 50.
  r = sc55::SelectNextVoiceUpdate(89, stages, done, links);
  EXPECT_EQ(r.selection.first, 20);
  EXPECT_EQ(r.selection.second, 50);
  EXPECT_EQ(r.selection.nextCursor, 49);
  // A non-zero done flag on 20 makes the pair count as visited, so nothing is left from 49 down.
  done[20] = 255;
  r = sc55::SelectNextVoiceUpdate(49, stages, done, links);
  EXPECT_FALSE(r.found) << "voice 20 was done with its partner";
  EXPECT_EQ(done[20], 0) << "the end of the pass clears the done flags";
  // A link to 200, beyond the 128 voices, makes the selection invalid.
  links.previous[90] = 200;
  EXPECT_FALSE(sc55::SelectNextVoiceUpdate(127, stages, done, links).valid);
}

}  // namespace
