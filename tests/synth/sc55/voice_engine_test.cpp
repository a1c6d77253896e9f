// The SC-55 voice engine's service side on a real tone generator: commands
// that release notes under the pedals, part stops and the stop task, the
// two-stage reset waiting for finished voices, PCM boundaries, and faults
// that halt the engine.
#include <algorithm>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "support/allocation_counter.h"
#include "support/sc55_roms.h"
#include "synth/sc55/native_synth.h"

namespace {

using sc55::NativeVoiceEngine;
using Writer = sc55::NativeMelodicPlayer::ControlWriter;
using Read = sc55::NativeMelodicPlayer::NoRegisterRead;
// An empty group or voice; as a partner link it means the voice is detached.
constexpr uint8_t kNone = sc55::voice::kNone;

// One generator from chip_waves(5) with 24 voices is shared by every Rig here. Its voices and
// active bits outlive each test, so the constructor clears them.
sc55::ToneGenerator& generator() {
  static const std::unique_ptr<sc55::ToneGenerator> g = sc55_roms::tone_generator(sc55_roms::chip_waves(5), 24);
  return *g;
}

// Holds an engine, a writer on the shared generator, and the settings, tones and controller state
// each service call needs. configuration() is rebuilt on every call, so a change to parts, policy
// or rhythm reaches the next service.
struct Rig {
  std::unique_ptr<NativeVoiceEngine> engine = std::make_unique<NativeVoiceEngine>();
  sc55::ToneGenerator& tg = generator();
  Writer writer{tg};
  sc55::PartSettings parts;
  sc55::MasterControls master;
  sc55::VoiceCapacityPolicy policy;
  sc55::RhythmSettings rhythm;
  sc55::PitchConversion conversion;
  sc55::LfoWaveformTables lfo;
  sc55::PartControllerState controllers;
  std::array<std::optional<uint16_t>, 16> tones{};

  Rig() {
    EXPECT_TRUE(engine->initializeTables(24, 24));
    for (auto& v : tg.voices) v = sc55::tone::Voice{};
    tg.activeVoices = {};
  }
  NativeVoiceEngine::Configuration configuration() const {
    return {parts, master, policy, rhythm, nullptr, false};
  }
  // Each call services one queued command, so three queued commands take three calls before the
  // last takes effect. A static empty SoundData is shared by all calls.
  NativeVoiceEngine::CommandResult service() {
    static const sc55::SoundData empty;
    return engine->serviceCommand(configuration(), tones, controllers, empty, conversion, lfo, Read{}, writer);
  }
  void command(const sc55::VoiceCommand& c) { ASSERT_TRUE(engine->appendCommand(c)); }
  // A note sounding on live, installed voices: the group.
  uint8_t sounding(uint8_t part, uint8_t key, uint8_t voices = 1) {
    auto& a = engine->notes.allocator;
    const auto r = a.createGroup({part, sc55::voice::kMelodicClass, key, 0xFF, voices});
    EXPECT_TRUE(r);
    for (uint8_t v : {r->firstVoice, r->lastVoice}) {
      a.voices[v].state = sc55::voice::kInstalled;
      engine->runtime.records[v].live = true;
      engine->runtime.records[v].stopImage.stageWords = {6, 2, 2};
      tg.activeVoices[v / 32] |= 1u << (v % 32);
      tg.voices[v].started = 1;
      tg.voices[v].ramps[0].current = 0x30000;
      tg.voices[v].ramps[1].current = 0x20000;
    }
    return r->group;
  }
  // The release mark of the group's last voice; the pedal tests expect 0 while a note is held and
  // 0xFF once it is released.
  uint8_t release_byte(uint8_t group) const {
    return engine->runtime.records[engine->notes.allocator.groupLastVoice[group]].releaseByte;
  }
};

// The same pedal and note-off sequences as the PartNoteState test arrive here as queued commands.
// Their effect is read from each voice's release byte.
TEST(Sc55VoiceEngine, PedalsHoldNoteOffsUntilTheyAreLifted) {
  using sc55::NoteRequest;
  using sc55::PedalRequest;
  {
    SCOPED_TRACE("damper down, note-off, damper up");
    Rig rig;
    const uint8_t g = rig.sounding(1, 60, 2);
    rig.command(PedalRequest{PedalRequest::kDamper, 1, 127});
    rig.command(NoteRequest{1, 1, 60, 0, 0, true});
    rig.command(PedalRequest{PedalRequest::kDamper, 1, 0});
    // One service per queued command: after the damper down and the note-off the byte is 0, and
    // after the damper up it is 0xFF.
    const uint8_t expected[] = {0, 0, 0xFF};
    for (uint8_t e : expected) {
      EXPECT_FALSE(rig.service().halt);
      EXPECT_EQ(rig.release_byte(g), e);
    }
    EXPECT_EQ(rig.engine->runtime.records[rig.engine->notes.allocator.groupFirstVoice[g]].releaseByte, 0xFF);
  }
  for (bool damper : {false, true}) {
    SCOPED_TRACE(damper ? "sostenuto and damper" : "sostenuto");
    Rig rig;
    const uint8_t c = rig.sounding(2, 60);
    const uint8_t e = rig.sounding(2, 64);
    rig.command(PedalRequest{PedalRequest::kSostenuto, 2, 127});
    if (damper) rig.command(PedalRequest{PedalRequest::kDamper, 2, 127});
    rig.command(NoteRequest{1, 2, 60, 0, 0, true});
    rig.command(NoteRequest{1, 2, 64, 0, 0, true});
    rig.command(PedalRequest{PedalRequest::kSostenuto, 2, 0});
    // Four commands are queued, five with the damper, and each takes one service. Lifting the
    // sostenuto releases keys 60 and 64 only when the damper is up; otherwise they stay at 0 until
    // the damper-up command.
    for (int i = 0; i < (damper ? 5 : 4); ++i) ASSERT_FALSE(rig.service().halt);
    EXPECT_EQ(rig.release_byte(c), damper ? 0 : 0xFF);
    EXPECT_EQ(rig.release_byte(e), damper ? 0 : 0xFF);
    if (damper) {
      rig.command(PedalRequest{PedalRequest::kDamper, 2, 0});
      ASSERT_FALSE(rig.service().halt);
      EXPECT_EQ(rig.release_byte(c), 0xFF);
      EXPECT_EQ(rig.release_byte(e), 0xFF);
    }
  }
}

// A part release on part 3 stops both voices through ramp 0, the louder at 0x30000, with stage
// word 18 and control 0x00B6, yet the part keeps its two voices. The stop task then clears each
// request and leaves stage word 14 in the runtime's stop image.
TEST(Sc55VoiceEngine, APartStopGivesVoicesBackOnlyWhenTheyFinishAndTheResetWaits) {
  Rig rig;
  const uint8_t g = rig.sounding(3, 60, 2);
  const uint8_t first = rig.engine->notes.allocator.groupFirstVoice[g];
  const uint8_t last = rig.engine->notes.allocator.groupLastVoice[g];
  rig.command(sc55::PartReleaseRequest{1, 3});
  ASSERT_FALSE(rig.service().halt);
  for (uint8_t v : {first, last}) {
    EXPECT_EQ(rig.engine->stopStates[v].request, sc55::VoiceStopState::kStop) << int(v);
    EXPECT_EQ(rig.engine->stopStates[v].stageWords[0], 18) << "ramp 0 is the louder";
    EXPECT_EQ(rig.tg.voices[v].ramps[0].control, 0x00B6);
  }
  EXPECT_EQ(rig.engine->notes.allocator.partVoiceCount[3], 2) << "the voices stay until they finish";

  // The stop task hands the requests to the runtime.
  ASSERT_TRUE(rig.engine->serviceRetirements(Read{}, rig.writer));
  for (uint8_t v : {first, last}) {
    EXPECT_EQ(rig.engine->stopStates[v].request, 0);
    EXPECT_EQ(rig.engine->runtime.records[v].stopImage.stageWords[0], 14);
  }

  // The reset stops every live voice again, and then waits for them to
  // finish.
  EXPECT_EQ(rig.engine->resetVoices(32, Read{}, rig.writer), NativeVoiceEngine::kStopping);
  EXPECT_EQ(rig.engine->resetVoices(32, Read{}, rig.writer), NativeVoiceEngine::kNotYet);
  ASSERT_TRUE(rig.engine->serviceRetirements(Read{}, rig.writer));
  EXPECT_EQ(rig.engine->resetVoices(32, Read{}, rig.writer), NativeVoiceEngine::kNotYet);
  // A voice finishes when the runtime reports it in finishedVoice with live cleared. The next
  // service gives it back and sets finishedVoice to 0x80. With both voices back the free count is
  // 24, and the reset rebuilds the tables for 32 voices with free head 31.
  for (uint8_t v : {first, last}) {
    rig.engine->runtime.finishedVoice = v;
    rig.engine->runtime.records[v].live = false;
    ASSERT_FALSE(rig.service().halt);
    EXPECT_EQ(rig.engine->runtime.finishedVoice, 0x80);
  }
  EXPECT_EQ(rig.engine->notes.allocator.freeVoiceCount, 24);
  EXPECT_EQ(rig.engine->resetVoices(32, Read{}, rig.writer), NativeVoiceEngine::kRebuilt);
  EXPECT_EQ(rig.engine->notes.allocator.voiceCount, 32u);
  EXPECT_EQ(rig.engine->notes.allocator.freeVoiceHead, 31);
}

// A stop request of kind 3 makes the stop task fail and sets runtimeFault. Every later service
// then reports halt.
TEST(Sc55VoiceEngine, AStopRequestOfAnUnexpectedKindHalts) {
  Rig rig;
  const uint8_t g = rig.sounding(0, 40);
  rig.engine->stopStates[rig.engine->notes.allocator.groupFirstVoice[g]].request = 3;
  EXPECT_FALSE(rig.engine->serviceRetirements(Read{}, rig.writer));
  EXPECT_TRUE(rig.engine->runtimeFault);
  EXPECT_TRUE(rig.service().halt);

  // In the whole engine, rendering is silent from then on.
  const sc55_roms::DumpSet dumps = sc55_roms::make_dumps(2);
  const sc55_roms::Bytes image = sc55_roms::expected_image(dumps.pair);
  sc55::NativeSynth synth(image, dumps.pair.rom32, dumps.pair.rom256, dumps.chip_waves[0], dumps.chip_waves[1],
                          dumps.chip_waves[2], 24, {}, dumps.identity);
  std::vector<sc55::Frame> frames(64, sc55::Frame{1, 1});
  synth.render(frames);
  ASSERT_FALSE(synth.halted());
  synth.player().voiceEngine.stopStates[7].request = 1;
  for (int i = 0; i < 8 && !synth.halted(); ++i) synth.render(frames);  // up to the next control tick
  EXPECT_TRUE(synth.halted());
  std::fill(frames.begin(), frames.end(), sc55::Frame{1, 1});
  synth.render(frames);
  for (const sc55::Frame& f : frames) ASSERT_EQ(f.left | f.right, 0);

  // A voice limit requested for the next reset takes effect there.
  sc55::NativeSynth other(image, dumps.pair.rom32, dumps.pair.rom256, dumps.chip_waves[0], dumps.chip_waves[1],
                          dumps.chip_waves[2], 24, {}, dumps.identity);
  // A voice limit of 32 set on the player is applied at the next reset, within four renders. The
  // generator's limit and the allocator's voice count become 32, and the request drops back to 0.
  other.player().voiceLimitRequest = 32;
  for (int i = 0; i < 4; ++i) other.render(frames);
  EXPECT_FALSE(other.halted());
  EXPECT_EQ(other.toneGenerator().voiceLimit, 32u);
  EXPECT_EQ(other.player().voiceLimitRequest, 0);
  EXPECT_EQ(other.player().voiceEngine.notes.allocator.voiceCount, 32u);
}

// The re-tuning pitch word from the coarse and fine steps, written from
// their definitions.
uint32_t reference_factor(int32_t x) {
  // x is in tenths of a cent, 12000 to the octave. A coarse step is 256 fine steps, or 25.6 cents,
  // and f adds the fine fraction of the coarse value in 22-bit fixed point, so f(0) is 0x8000.
  // From one octave up the word saturates at 0xFFFF. Below 0 the octaves are rounded up and the
  // remainder is measured from the top. For example, x = -12000 gives one octave and f(0) >> 1 =
  // 0x4000. x = -41900 gives (41900 + 11999) / 12000 = 4 octaves and f(6100) >> 4. Sixteen octaves
  // or more give 0.
  auto coarse = [](int i) { return uint32_t(std::lround(std::pow(2.0, i * 25.6 / 1200) * 32768)); };
  auto fine = [](int j) { return uint64_t(std::lround((std::pow(2.0, j * 0.1 / 1200) - 1) * 4194304)); };
  auto f = [&](int32_t m) { return coarse(m / 256) + uint32_t((fine(m % 256) * coarse(m / 256)) >> 22); };
  if (x >= 12000) return 0xFFFF;
  if (x >= 0) return f(x);
  const int32_t n = -x;
  const int32_t octaves = (n + 11999) / 12000;
  if (octaves >= 16) return 0;
  return (f(n % 12000 == 0 ? 0 : 12000 - n % 12000) & 0xFFFF) >> octaves;
}

// x is the current pitch minus the boundary pitch minus 12000, and pitchBase is added to the
// factor with a floor of 0. So 72000 over 60000 is x = 0 and 0x8000, equal pitches give 0x4000,
// 79000 gives x = 7000, and 84000 gives x = 12000, which saturates. A base of -16 gives 0x8000 -
// 16, while -20000 on 0x4000 floors at 0.
TEST(Sc55VoiceEngine, ABoundaryRetunesOrEndsItsVoice) {
  struct Case {
    const char* what;
    uint32_t current, boundary;
    int16_t base;
    uint16_t word;
  };
  const Case cases[] = {
      {"one octave above the boundary pitch (x = 0)", 72000, 60000, 0, 0x8000},
      {"at the boundary pitch (x = -12000)", 60000, 60000, 0, 0x4000},
      {"a base added", 72000, 60000, -16, 0x8000 - 16},
      {"a fifth above the octave", 79000, 60000, 0, uint16_t(reference_factor(7000))},
      {"two octaves and a bit down", 30100, 60000, 0, uint16_t(reference_factor(30100 - 72000))},
      {"more than an octave above saturates", 84000, 60000, 0, 0xFFFF},
      {"a base cannot push the word past 0", 60000, 60000, -20000, 0},
  };
  for (const Case& c : cases) {
    Rig rig;
    const uint8_t g = rig.sounding(1, 60);
    const uint8_t v = rig.engine->notes.allocator.groupFirstVoice[g];
    sc55::VoiceRuntimeRecord& r = rig.engine->runtime.records[v];
    r.currentPitch = c.current;
    r.boundaryPitch = c.boundary;
    r.pitchBase = c.base;
    // Reporting the voice marks its boundary pending. One service then handles exactly that voice
    // and writes the word to both the record and the generator's pitch register.
    rig.engine->reportVoiceEvent(v);
    const auto n = rig.engine->servicePcmBoundaries(rig.conversion, Read{}, rig.writer);
    ASSERT_TRUE(n) << c.what;
    EXPECT_EQ(*n, 1u) << c.what;
    EXPECT_EQ(r.pitchWords[0], c.word) << c.what;
    EXPECT_EQ(rig.tg.pitch[v], c.word) << c.what;
    EXPECT_EQ(r.lastBoundaryPitch, c.boundary) << c.what;
  }
}

// A pending boundary waits while a command is queued and while an admission is pending. Each such
// call services nothing, and the boundary stays pending.
TEST(Sc55VoiceEngine, BoundariesWaitForCommandsAndSkipVoicesInTheirRelease) {
  Rig rig;
  const uint8_t g = rig.sounding(1, 60, 2);
  const uint8_t first = rig.engine->notes.allocator.groupFirstVoice[g];
  const uint8_t last = rig.engine->notes.allocator.groupLastVoice[g];

  // Waiting bits.
  rig.engine->reportVoiceEvent(last);
  rig.command(sc55::PortamentoSourceRequest{5, 60});
  EXPECT_EQ(rig.engine->servicePcmBoundaries(rig.conversion, Read{}, rig.writer), 0u);
  EXPECT_TRUE(rig.engine->boundariesPending());
  rig.service();
  rig.engine->admissionPending = true;
  EXPECT_EQ(rig.engine->servicePcmBoundaries(rig.conversion, Read{}, rig.writer), 0u);
  EXPECT_TRUE(rig.engine->boundariesPending());
  rig.engine->admissionPending = false;

  // A voice in its release only loses its bit and its pending flag.
  sc55::VoiceRuntimeRecord& r = rig.engine->runtime.records[last];
  // Stage word 14 is what the stop task leaves on a stopped voice. Such a voice counts as
  // serviced, but only its bit and boundaryPending clear; its pitch is left alone.
  r.stopImage.stageWords = {14, 14, 14};
  const uint16_t pitchBefore = rig.tg.pitch[last];
  EXPECT_EQ(rig.engine->servicePcmBoundaries(rig.conversion, Read{}, rig.writer), 1u);
  EXPECT_FALSE(rig.engine->boundariesPending());
  EXPECT_EQ(rig.engine->stopStates[last].boundaryPending, 0);
  EXPECT_EQ(rig.tg.pitch[last], pitchBefore);

  // An ending boundary detaches the voice from its partner and stops it.
  r.stopImage.stageWords = {6, 2, 2};
  // Boundary mode 1 ends voice 22. Its partner links with 23 are cut both ways, and it is stopped
  // through ramp 0 with stage word 14 in both the stop image and the stop state. memberPrevious
  // still ties it to the group.
  r.boundaryMode = 1;
  rig.engine->reportVoiceEvent(last);
  EXPECT_EQ(rig.engine->servicePcmBoundaries(rig.conversion, Read{}, rig.writer), 1u);
  const auto& links = rig.engine->notes.allocator.partnerLinks;
  EXPECT_EQ(links.previous[last], kNone);
  EXPECT_EQ(links.next[first], kNone);
  EXPECT_EQ(r.stopImage.stageWords[0], 14) << "ramp 0 was the louder";
  EXPECT_EQ(rig.engine->stopStates[last].stageWords[0], 14);
  EXPECT_EQ(rig.tg.voices[last].ramps[0].control, 0x00B6);
  EXPECT_EQ(rig.engine->notes.allocator.memberPrevious[last], first) << "the allocator still keeps the group";
}

}  // namespace

namespace {

// Part 4, with a two-voice group on key 60 or none, is tried across portamento on or off, a source
// key, a retrigger flag, installed voices and a held key. The expected words differ by single
// bits: 0x1FF and 0x1DF by 0x20, and 0x1DF and 0x15F by 0x80.
TEST(Sc55VoiceEngine, MonoReuseFlagsFollowTheGroupAndThePortamentoState) {
  struct Case {
    const char* what;
    bool group;
    bool portamentoOn;
    bool monoReuse;
    uint8_t source;
    bool installed;
    bool heldKey;
    uint16_t expected;
  };
  const Case cases[] = {
      {"no group", false, true, false, 0xFF, true, true, 0x1FF},
      {"portamento off, no source", true, false, false, 0xFF, true, true, 0x1FF},
      {"portamento off, a retrigger", true, false, true, 60, true, true, 0x1FF},
      {"a source, installed voices", true, false, false, 60, true, true, 0x15F},
      {"a source, a voice not installed", true, false, false, 60, false, true, 0x1DF},
      {"portamento on, a key held", true, true, false, 0xFF, true, true, 0x15F},
      {"portamento on, no key held", true, true, false, 0xFF, true, false, 0x1DF},
      {"portamento on, a retrigger", true, true, true, 0xFF, true, false, 0x15F},
  };
  for (const Case& c : cases) {
    Rig rig;
    uint8_t g = 0xFF;
    if (c.group) {
      g = rig.sounding(4, 60, 2);
      if (!c.installed) rig.engine->notes.allocator.voices[rig.engine->notes.allocator.groupFirstVoice[g]].state =
          sc55::voice::kNotInstalled;
    }
    rig.engine->partVoiceState[4].portamentoOn = c.portamentoOn;
    // heldKeys is a bitmap of 32 keys per word, so key 60 is word 1, bit 28.
    if (c.heldKey) rig.engine->partVoiceState[4].heldKeys[1] = 1u << 28;  // key 60
    const auto flags = rig.engine->monoReuseFlags(4, g, c.monoReuse, c.source);
    ASSERT_TRUE(flags) << c.what;
    EXPECT_EQ(*flags, c.expected) << c.what;
  }
  Rig rig;
  // Part 16, and group 3 holding no voices in a fresh engine, both give an empty result.
  EXPECT_FALSE(rig.engine->monoReuseFlags(16, 0xFF, false, 0xFF));
  rig.engine->partVoiceState[4].portamentoOn = 1;
  EXPECT_FALSE(rig.engine->monoReuseFlags(4, 3, false, 0xFF)) << "a group without voices";
}

// Two strikes of key 60 on part 2; the first is on voice 23 and marked as overlapped. With a note
// pending admission and mode byte 0x81, the first group is retired and its stop reaches
// stopStates[23]. A second call with the same pending note leaves the allocator equal.
TEST(Sc55VoiceEngine, TheRepeatRuleRunsOncePerAdmission) {
  Rig rig;
  const uint8_t first = rig.sounding(2, 60);
  rig.sounding(2, 60);
  rig.engine->notes.allocator.groups[first].marks |= sc55::voice::kRepeatMark;  // overlapped by the second strike
  rig.engine->pending.note = sc55::NoteRequest{0, 2, 60, 100, 0, true};
  rig.engine->admissionPending = true;
  ASSERT_TRUE(rig.engine->retireAdmission(0x80, 0x81, Read{}, rig.writer));
  EXPECT_EQ(rig.engine->notes.allocator.groups[first].state, sc55::voice::kGroupFree)
      << "LIMITED-MULTI: the strike overlapped once is retired";
  const sc55::VoiceAllocator after = rig.engine->notes.allocator;
  ASSERT_TRUE(rig.engine->retireAdmission(0x80, 0x81, Read{}, rig.writer));
  EXPECT_TRUE(rig.engine->notes.allocator == after) << "a second call does nothing";
  // The retired voice's stop went through the snapshot into the stop states.
  EXPECT_EQ(rig.engine->stopStates[23].request, sc55::VoiceStopState::kStop);
}

}  // namespace

namespace {

// After construction the engine allocates nothing, whatever MIDI arrives:
// notes, pedals, part releases, a GS reset and the control ticks.
TEST(Sc55VoiceEngine, TheEngineAllocatesNothingAfterConstruction) {
  // The MIDI covers note-on, damper, note-off, sostenuto, a drum note on channel 10, both pedals
  // up, all sound off, all notes off and reset all controllers. A program change and portamento on
  // channel 2 follow, then the GS reset message. Counting starts only after construction.
  const sc55_roms::DumpSet dumps = sc55_roms::make_dumps(4);
  const sc55_roms::Bytes image = sc55_roms::expected_image(dumps.pair);
  sc55::NativeSynth synth(image, dumps.pair.rom32, dumps.pair.rom256, dumps.chip_waves[0], dumps.chip_waves[1],
                          dumps.chip_waves[2], 24, {}, dumps.identity);
  const uint8_t script[][3] = {{0x90, 60, 100}, {0xB0, 64, 127}, {0x80, 60, 0},  {0xB0, 66, 127},
                               {0x99, 42, 90},  {0xB0, 64, 0},   {0xB0, 66, 0},  {0xB0, 120, 0},
                               {0xB0, 123, 0},  {0xB0, 121, 0},  {0xC1, 19, 0},  {0xB1, 65, 127}};
  const uint8_t gsReset[] = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
  std::vector<sc55::Frame> frames(64);
  allocation_counter::Scope scope;
  for (const auto& m : script) {
    // Program change messages, status 0xC0 to 0xCF, carry one data byte, so only two bytes are
    // pushed.
    const size_t n = (m[0] & 0xF0) == 0xC0 ? 2 : 3;
    synth.player().push(std::span<const uint8_t>(m, n));
    synth.render(frames);
  }
  synth.player().push(gsReset);
  // Twelve renders give the reset time to finish, which resetsCompleted confirms.
  for (int i = 0; i < 12; ++i) synth.render(frames);
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_FALSE(synth.halted());
  EXPECT_EQ(synth.player().resetsCompleted, 1u);
}

TEST(Sc55VoiceEngine, StartingStealingAndStoppingNotesAllocatesNothing) {
  // One render runs before counting starts. Channel 3 is set to mono mode with portamento, and
  // channel 1 holds the damper. Then 30 notes on channels 1 to 3, keys 40 to 69, each with a drum
  // note on keys 35 to 54, far exceed the 24 voices and force stealing.
  const sc55_roms::DumpSet dumps = sc55_roms::make_playable_dumps(4);
  const sc55_roms::Bytes image = sc55_roms::expected_image(dumps.pair);
  sc55::NativeSynth synth(image, dumps.pair.rom32, dumps.pair.rom256, dumps.chip_waves[0], dumps.chip_waves[1],
                          dumps.chip_waves[2], 24, {}, dumps.identity);
  std::vector<sc55::Frame> frames(64);
  synth.render(frames);
  allocation_counter::Scope scope;
  int most = 0;
  // More notes than voices (stealing), drums, a mono part, pedals, stops.
  const uint8_t setup[][3] = {{0xB2, 126, 1}, {0xB2, 65, 127}, {0xB0, 64, 127}};
  for (const auto& m : setup) synth.player().push(std::span<const uint8_t>(m, 3));
  for (int k = 0; k < 30; ++k) {
    const uint8_t on[3] = {uint8_t(0x90 | (k % 3)), uint8_t(40 + k), 100};
    const uint8_t drum[3] = {0x99, uint8_t(35 + k % 20), 100};
    synth.player().push(std::span<const uint8_t>(on, 3));
    synth.player().push(std::span<const uint8_t>(drum, 3));
    for (int i = 0; i < 4; ++i) synth.render(frames);
    // The peak of voicesInUse over the run must reach all 24.
    most = std::max(most, synth.voicesInUse());
  }
  // Damper up and all notes off on channel 1, and all sound off on channels 2 and 3, then 50
  // renders.
  const uint8_t stop[][3] = {{0xB0, 64, 0}, {0xB0, 123, 0}, {0xB1, 120, 0}, {0xB2, 120, 0}};
  for (const auto& m : stop) synth.player().push(std::span<const uint8_t>(m, 3));
  for (int i = 0; i < 50; ++i) synth.render(frames);
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_FALSE(synth.halted());
  EXPECT_EQ(most, 24) << "every voice was in use at some point";
}

}  // namespace
