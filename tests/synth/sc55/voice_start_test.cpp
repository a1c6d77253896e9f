// Notes that start voices: MIDI note-ons through the front and through the
// player on the playable fixture reach the tone generator as installed,
// enabled voices that sound, drum keys without a tone stay silent, and a
// start waits for its voices to fall silent on the millisecond grid; with
// the control pass a note's envelope moves, its release falls to silence and
// its voices go back, and a GS reset after notes completes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/sc55_roms.h"
#include "synth/sc55/front_detail.h"
#include "synth/sc55/melodic_allocation.h"
#include "synth/sc55/native_synth.h"

namespace {

const sc55_roms::DumpSet& dumps() {
  static const sc55_roms::DumpSet set = sc55_roms::make_playable_dumps(3);
  return set;
}

gs55::Roms copy_of(const gs55::Roms& roms) {
  gs55::Roms copy;
  for (int i = 0; i < gs55::Roms::kSlots; ++i) copy.slots[i] = roms.slots[i];
  return copy;
}

class Sc55VoiceStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gs55::Roms roms = copy_of(dumps().roms);
    const char* error = "";
    ASSERT_TRUE(gs55::detail::create(std::move(roms), error, nullptr, dumps().identity)) << error;
  }
  void TearDown() override { gs55::detail::forget_everything(); }

  static int64_t energy(const std::vector<int16_t>& out) {
    int64_t e = 0;
    for (int16_t s : out) e += std::abs(int32_t(s));
    return e;
  }
  static void midi(std::initializer_list<uint8_t> bytes) {
    const std::vector<uint8_t> v(bytes);
    gs55::midi(v.data(), unsigned(v.size()));
  }
};

TEST_F(Sc55VoiceStartTest, ANoteOnSoundsThroughTheFront) {
  sc55::NativeSynth& synth = *gs55::detail::engine();
  std::vector<int16_t> out(2 * 4800);
  gs55::render(out.data(), 4800);
  EXPECT_EQ(energy(out), 0) << "silence before any note";

  midi({0x90, 60, 100});
  gs55::render(out.data(), 4800);
  EXPECT_FALSE(synth.halted());
  EXPECT_GT(energy(out), 0) << "the note is heard";

  const sc55::NativeVoiceEngine& engine = synth.player().voiceEngine;
  const sc55::ToneGenerator& chip = synth.toneGenerator();
  // Both partials of the tone, on the two voices handed out first.
  for (uint32_t v : {23u, 22u}) {
    EXPECT_TRUE(engine.runtime.records[v].live) << v;
    EXPECT_TRUE(chip.isActive(v)) << v;
    EXPECT_EQ(engine.notes.allocator.voices[v].state, sc55::voice::kInstalled) << v;
  }
  EXPECT_EQ(engine.notes.allocator.freeVoiceCount, 22);
  EXPECT_EQ(gs55::voices_in_use(), 2);
  // A new voice's first output ramp; the control pass has since written
  // the chip its own output ramp.
  const sc55::VoiceRuntimeRecord& record = engine.runtime.records[23];
  EXPECT_EQ(record.stopImage.rampWords[0] & 0xFF, 0xBA);
  EXPECT_EQ(chip.voices[23].ramps[0].control, engine.runtime.controls[23].output.controlWord);
  EXPECT_GT(chip.voices[23].ramps[1].current >> 4, 0);
  EXPECT_EQ(chip.pitch[23], engine.runtime.controls[23].pitch.pitchWord);

  // The part's later settings reach the sounding voices' inputs.
  midi({0xB0, 7, 55, 0xB0, 11, 44, 0xB0, 10, 20});
  gs55::render(out.data(), 96);
  for (uint32_t v : {23u, 22u}) {
    EXPECT_EQ(engine.runtime.inputs[v].level.partLevel, 55) << v;
    EXPECT_EQ(engine.runtime.inputs[v].level.expression, 44) << v;
    EXPECT_EQ(engine.runtime.inputs[v].spatial.partPan, 20) << v;
  }
}

TEST_F(Sc55VoiceStartTest, DrumKeysWithAToneSoundAndKeysWithoutOneStaySilentUncounted) {
  sc55::NativeSynth& synth = *gs55::detail::engine();
  std::vector<int16_t> out(2 * 3200);
  gs55::render(out.data(), 3200);
  const uint64_t ignored = synth.player().ignoredCommands;
  midi({0x99, 20, 100});  // the drum set names no tone for key 20
  gs55::render(out.data(), 3200);
  EXPECT_EQ(energy(out), 0);
  EXPECT_EQ(synth.player().ignoredCommands, ignored);
  EXPECT_EQ(synth.player().voiceEngine.notes.allocator.freeVoiceCount, 24);

  midi({0x99, 38, 100});
  gs55::render(out.data(), 3200);
  EXPECT_GT(energy(out), 0);
  EXPECT_FALSE(synth.halted());
  const sc55::NativeVoiceEngine& engine = synth.player().voiceEngine;
  EXPECT_LT(engine.notes.allocator.freeVoiceCount, 24);
  // The drum key's voices follow its drum map entry.
  EXPECT_EQ(engine.voiceDrumKey[23], 38);
  EXPECT_LE(engine.voiceDrumMap[23], 1);
  EXPECT_EQ(engine.runtime.inputs[23].level.drumFlag, 1);
}

TEST_F(Sc55VoiceStartTest, NotesTakeVoicesFromTheTopAndAFullEngineWaitsForStolenVoicesToFall) {
  sc55::NativeSynth& synth = *gs55::detail::engine();
  const sc55::NativeVoiceEngine& engine = synth.player().voiceEngine;
  std::vector<int16_t> out(2 * 640);
  // Twelve two-voice notes fill the 24 voices from voice 23 down.
  for (uint8_t k = 0; k < 12; ++k) {
    midi({0x90, uint8_t(48 + k), 100});
    gs55::render(out.data(), 64);
    ASSERT_FALSE(synth.halted()) << int(k);
    EXPECT_TRUE(engine.runtime.records[23 - 2 * k].live) << int(k);
    EXPECT_TRUE(engine.runtime.records[22 - 2 * k].live) << int(k);
  }
  EXPECT_EQ(engine.notes.allocator.freeVoiceCount, 0);
  // A thirteenth steals the oldest note; its voices are still loud, so the
  // start waits for them and is polled on the firmware's millisecond grid.
  midi({0x90, 72, 100});
  bool waited = false;
  bool busy = false;
  for (int i = 0; i < 20000 && !(busy && !engine.startPipelineBusy()); ++i) {
    busy = busy || engine.startPipelineBusy();
    if (engine.wakeUpArmed) {
      waited = true;
      const uint64_t phase = engine.controlClock.phase % 20032;
      EXPECT_EQ((synth.player().now + 20032 - phase) % 20032, engine.wakeUpTick % 20032);
    }
    gs55::render(out.data(), 3);  // two engine frames
  }
  EXPECT_TRUE(busy);
  EXPECT_TRUE(waited);
  EXPECT_FALSE(engine.startPipelineBusy());
  EXPECT_FALSE(synth.halted());
  EXPECT_TRUE(engine.runtime.records[23].live);
  EXPECT_EQ(engine.notes.allocator.voices[23].part, 1);
}

// The groups of a part, oldest first, as {key, state}.
std::vector<std::pair<int, int>> groups_of(const sc55::NativeVoiceEngine& engine, int part) {
  std::vector<std::pair<int, int>> out;
  const sc55::VoiceAllocator& a = engine.notes.allocator;
  for (uint8_t g = a.partHead[part]; !sc55::voice::isNone(g); g = a.groups[g].next)
    out.emplace_back(a.groups[g].key, a.groups[g].state);
  return out;
}

// Renders until the engine has nothing left to start (at most 200 ms).
void settle(sc55::NativeSynth& synth) {
  std::vector<int16_t> out(2 * 48);
  const sc55::NativeVoiceEngine& engine = synth.player().voiceEngine;
  for (int i = 0; i < 200; ++i) {
    gs55::render(out.data(), 48);
    if (!engine.admissionPending && !engine.startPipelineBusy() && engine.commandCount.load() == 0 &&
        synth.player().midiQueue.count == 0)
      return;
  }
}

TEST_F(Sc55VoiceStartTest, ANoteOffWaitsInTheRingWhileItsNoteIsAdmitted) {
  sc55::NativeSynth& synth = *gs55::detail::engine();
  const sc55::NativeVoiceEngine& engine = synth.player().voiceEngine;
  std::vector<int16_t> out(2 * 3);
  midi({0x91, 60, 100, 0x81, 60, 0});
  bool sawWaiting = false;
  for (int i = 0; i < 2000 && !(sawWaiting && engine.commandCount.load() == 0); ++i) {
    if ((engine.admissionPending || engine.startPipelineBusy()) && engine.commandCount.load() == 1) sawWaiting = true;
    gs55::render(out.data(), 3);
  }
  EXPECT_TRUE(sawWaiting);
  settle(synth);
  ASSERT_FALSE(synth.halted());
  EXPECT_EQ(groups_of(engine, 2), (std::vector<std::pair<int, int>>{{60, sc55::voice::kGroupReleased}}));
  EXPECT_EQ(engine.runtime.records[23].releaseByte, 0xFF);
}

TEST_F(Sc55VoiceStartTest, AMonoPartHoldingCThenEReturnsToCAndThenReleases) {
  sc55::NativeSynth& synth = *gs55::detail::engine();
  const sc55::NativeVoiceEngine& engine = synth.player().voiceEngine;
  midi({0xB1, 126, 1});  // part 2 mono
  settle(synth);
  midi({0x91, 60, 100});
  settle(synth);
  midi({0x91, 64, 90});
  settle(synth);
  ASSERT_FALSE(synth.halted());
  const sc55::NativeVoiceEngine::PartVoiceState& state = engine.partVoiceState[2];
  EXPECT_EQ(state.monoKey, 64);
  EXPECT_EQ(groups_of(engine, 2).size(), 1u) << "one group plays the part";
  EXPECT_EQ(engine.notes.allocator.freeVoiceCount, 22);
  EXPECT_EQ(engine.runtime.controls[23].key, 64) << "E plays on the part's voices";

  midi({0x81, 64, 0});  // back to C, with the velocity of the last note
  settle(synth);
  EXPECT_EQ(state.monoKey, 60);
  EXPECT_EQ(state.heldKeys[60 / 32] >> (60 % 32) & 1, 1u);
  EXPECT_EQ(state.heldKeys[64 / 32] >> (64 % 32) & 1, 0u);
  EXPECT_EQ(engine.runtime.controls[23].key, 60);
  EXPECT_EQ(groups_of(engine, 2).size(), 1u);

  midi({0x81, 60, 0});
  settle(synth);
  ASSERT_FALSE(synth.halted());
  ASSERT_EQ(groups_of(engine, 2).size(), 1u);
  EXPECT_EQ(groups_of(engine, 2)[0].second, sc55::voice::kGroupReleased);
  EXPECT_EQ(engine.runtime.records[23].releaseByte, 0xFF);
}

TEST_F(Sc55VoiceStartTest, AMonoPartWithPortamentoRetargetsItsSoundingVoices) {
  sc55::NativeSynth& synth = *gs55::detail::engine();
  const sc55::NativeVoiceEngine& engine = synth.player().voiceEngine;
  midi({0xB1, 126, 1, 0xB1, 65, 127});  // part 2 mono, portamento on
  settle(synth);
  midi({0x91, 60, 100});
  settle(synth);
  const sc55::EnvelopeRunner envelope = engine.runtime.controls[23].envelope;
  const uint32_t notePitch = engine.runtime.controls[23].pitch.envelope.stageTargets[2];
  midi({0x91, 64, 100});
  settle(synth);
  ASSERT_FALSE(synth.halted());
  const sc55::VoiceControlState& control = engine.runtime.controls[23];
  EXPECT_EQ(control.envelope.levels, envelope.levels) << "the envelope goes on";
  EXPECT_EQ(control.envelope.stage, envelope.stage);
  EXPECT_EQ(engine.runtime.records[23].stopImage.rampWords[0], 0x00B4) << "the output ramp fell";
  EXPECT_NE(control.pitch.envelope.stageTargets[2], notePitch) << "only the pitch is retargeted";
  EXPECT_EQ(engine.notes.allocator.freeVoiceCount, 22);
}

TEST_F(Sc55VoiceStartTest, AProgramChangeOnAMonoPartStopsTheOldGroupFirst) {
  sc55::NativeSynth& synth = *gs55::detail::engine();
  const sc55::NativeVoiceEngine& engine = synth.player().voiceEngine;
  midi({0xB1, 126, 1});
  settle(synth);
  midi({0x91, 60, 100});
  settle(synth);
  const uint16_t before = engine.installations.entries[23].input.tone;
  midi({0xC1, 5});
  settle(synth);
  midi({0x91, 64, 100});
  settle(synth);
  ASSERT_FALSE(synth.halted());
  EXPECT_EQ(groups_of(engine, 2), (std::vector<std::pair<int, int>>{{64, 0}}));
  EXPECT_EQ(engine.notes.allocator.partVoiceCount[2], 2);
  for (uint32_t v = 0; v < 24; ++v) {
    if (engine.notes.allocator.voices[v].state != sc55::voice::kInstalled) continue;
    EXPECT_NE(engine.installations.entries[v].input.tone, before) << v;
  }
}

TEST_F(Sc55VoiceStartTest, APortamentoSourceSendsTheNextPolyNoteToTheMonoStart) {
  sc55::NativeSynth& synth = *gs55::detail::engine();
  const sc55::NativeVoiceEngine& engine = synth.player().voiceEngine;
  midi({0x91, 60, 100});
  settle(synth);
  midi({0xB1, 84, 60});  // portamento control: glide from key 60
  settle(synth);
  EXPECT_EQ(engine.partVoiceState[2].portamentoSource, 60);
  midi({0x91, 64, 100});
  settle(synth);
  ASSERT_FALSE(synth.halted());
  // The note followed the source's group instead of adding one.
  EXPECT_EQ(groups_of(engine, 2), (std::vector<std::pair<int, int>>{{64, 0}}));
  EXPECT_EQ(engine.partVoiceState[2].portamentoSource, 0xFF);
  EXPECT_EQ(engine.lastStartedKey, 64);
}

TEST_F(Sc55VoiceStartTest, TheTopThreeKeysPlayTheirSubstitutesInGroupsOfTheirOwn) {
  sc55::NativeSynth& synth = *gs55::detail::engine();
  const sc55::NativeVoiceEngine& engine = synth.player().voiceEngine;
  midi({0x91, 126, 100});  // names no substitute
  settle(synth);
  EXPECT_TRUE(groups_of(engine, 2).empty());
  midi({0x91, 127, 100, 0x91, 64, 100});
  settle(synth);
  ASSERT_FALSE(synth.halted());
  EXPECT_EQ(groups_of(engine, 2), (std::vector<std::pair<int, int>>{{127, 0}, {64, 0}}));
  const sc55::VoiceAllocator& a = engine.notes.allocator;
  EXPECT_EQ(a.groups[a.partHead[2]].exclusiveClass, sc55::voice::kSubstituteKeyClass);
  EXPECT_EQ(engine.installations.entries[23].input.tone, 1) << "the substitute tone";
  EXPECT_EQ(engine.runtime.controls[23].key, 72) << "on the substitute key";
  // A note-off of the struck key finds the substitute's group.
  midi({0x81, 127, 0});
  settle(synth);
  EXPECT_EQ(groups_of(engine, 2), (std::vector<std::pair<int, int>>{{127, sc55::voice::kGroupReleased}, {64, 0}}));
}

TEST_F(Sc55VoiceStartTest, PedalsHoldTheReleasesOfSoundingNotes) {
  sc55::NativeSynth& synth = *gs55::detail::engine();
  const sc55::NativeVoiceEngine& engine = synth.player().voiceEngine;
  auto released = [&](uint32_t v) { return engine.runtime.records[v].releaseByte == 0xFF; };
  // Damper down, note-off, damper up.
  midi({0xB1, 64, 127, 0x91, 60, 100});
  settle(synth);
  midi({0x81, 60, 0});
  settle(synth);
  EXPECT_EQ(groups_of(engine, 2), (std::vector<std::pair<int, int>>{{60, sc55::voice::kGroupReleased}}));
  EXPECT_FALSE(released(23));
  midi({0xB1, 64, 0});
  settle(synth);
  EXPECT_TRUE(released(23));
  EXPECT_TRUE(released(22));

  // Sostenuto over C and E, then the same with the damper down as well.
  for (bool damper : {false, true}) {
    midi({0xB2, 123, 0, 0x92, 60, 100, 0x92, 64, 100});
    settle(synth);
    ASSERT_FALSE(synth.halted());
    std::vector<uint32_t> voices;
    for (uint32_t v = 0; v < 24; ++v)
      if (engine.notes.allocator.voices[v].part == 3 && engine.runtime.records[v].live && !released(v))
        voices.push_back(v);
    ASSERT_EQ(voices.size(), 4u) << damper;
    midi({0xB2, 66, 127});
    if (damper) midi({0xB2, 64, 127});
    midi({0x82, 60, 0, 0x82, 64, 0});
    settle(synth);
    for (uint32_t v : voices) EXPECT_FALSE(released(v)) << v << " held by the pedals";
    midi({0xB2, 66, 0});
    settle(synth);
    for (uint32_t v : voices) EXPECT_EQ(released(v), !damper) << v << " after sostenuto up";
    if (damper) {
      midi({0xB2, 64, 0});
      settle(synth);
      for (uint32_t v : voices) EXPECT_TRUE(released(v)) << v << " after damper up";
    }
  }
}

TEST(Sc55MelodicAllocation, AllocatesAGroupAndDispatchesThePartials) {
  sc55::SoundData data;
  const sc55_roms::Bytes image = sc55_roms::expected_image(sc55_roms::make_playable_rom_pair(3));
  ASSERT_TRUE(data.loadEncoded(image.data(), image.size()));
  sc55::VoiceAllocator allocator;
  ASSERT_TRUE(allocator.initializeTables(24, 24));
  sc55::MelodicNoteInputs in;
  in.part = 1;
  in.noteOn = sc55::PartNoteOnInputs{0x81, 0, 0, 64, 64, 0, 127, 0};
  uint16_t tone = 0;
  while (!(data.storage().patches.records[tone].partials[0].present &&
           data.storage().patches.records[tone].partials[1].present))
    ++tone;
  in.tone = tone;
  const sc55::MelodicAllocationResult r = sc55::AllocateMelodicNote({0x91, 60, 100}, in, data, allocator);
  ASSERT_EQ(r.status, sc55::MelodicAllocationResult::kAllocated);
  EXPECT_EQ(r.voicesNeeded, 2);
  EXPECT_EQ(r.plan, (sc55::PartialDispatch{true, 22, true, 23}));
  EXPECT_EQ(allocator.freeVoiceCount, 22);

  // A velocity outside every partial's range sounds nothing and takes nothing.
  sc55::VoiceAllocator before = allocator;
  for (SC55Partial& p : const_cast<SC55Patch&>(data.storage().patches.records[tone]).partials)
    p.bytes[65] = 120;
  const sc55::MelodicAllocationResult none = sc55::AllocateMelodicNote({0x91, 61, 100}, in, data, allocator);
  EXPECT_EQ(none.status, sc55::MelodicAllocationResult::kNothingToSound);
  EXPECT_EQ(std::memcmp(&before, &allocator, sizeof allocator), 0);

  // The mono reuse plays on the part's head group.
  const sc55::MelodicAllocationResult reuse =
      sc55::PrepareMonoReuseAllocation(r.velocity, 1, data, allocator, sc55::voice::kNone);
  EXPECT_EQ(reuse.status, sc55::MelodicAllocationResult::kAllocated);
  EXPECT_EQ(reuse.group.group, r.group.group);
  EXPECT_EQ(reuse.plan, r.plan);
  EXPECT_EQ(sc55::PrepareMonoReuseAllocation(r.velocity, 2, data, allocator, sc55::voice::kNone).status,
            sc55::MelodicAllocationResult::kInvalid);
}

TEST(Sc55RhythmSampleInputs, ThePlayNoteShiftedByThePartSaturatesOnTheSideOfTheShift) {
  sc55::DrumKeyMap map{};
  map.tones[40] = 123;
  map.playNotes[40] = 100;
  map.assignGroups[40] = 1;
  sc55::MelodicAllocationResult allocation;
  allocation.status = sc55::MelodicAllocationResult::kAllocated;
  allocation.group = {3, 23, 22, 0xFF};
  allocation.plan = {true, 23, true, 22};
  allocation.velocity.note = 40;
  allocation.velocity.toneNumber = 123;
  std::array<uint8_t, 12> tuning;
  tuning.fill(64);
  struct Case {
    uint8_t keyShift;
    int8_t coarse;
    uint8_t key;
  };
  for (const Case& c : {Case{64, 0, 100}, Case{64, 12, 112}, Case{64 + 24, 12, 127}, Case{40, -24, 52},
                        Case{0, -64, 0}}) {
    const auto in = sc55::PrepareRhythmSampleInputs(allocation, map, c.keyShift, c.coarse, tuning);
    ASSERT_TRUE(in.has_value());
    for (const sc55::PartialSampleInputs& p : *in) {
      EXPECT_EQ(p.key, c.key) << int(c.keyShift) << " " << int(c.coarse);
      EXPECT_EQ(p.followKey, c.key);
      EXPECT_EQ(p.struckKey, 0xFF);
      EXPECT_EQ(p.flagByte, 1);
      EXPECT_EQ(p.portamentoStartKey, 100);
    }
    EXPECT_EQ((*in)[0].scaleNote, 40) << "partial 1 is tuned by the struck key";
    EXPECT_EQ((*in)[1].scaleNote, 100) << "partial 2 of an assign group by the play note";
  }
  map.assignGroups[40] = 0x81;
  EXPECT_EQ((*sc55::PrepareRhythmSampleInputs(allocation, map, 64, 0, tuning))[1].scaleNote, 40);
  tuning[5] = 128;
  EXPECT_FALSE(sc55::PrepareRhythmSampleInputs(allocation, map, 64, 0, tuning));
  tuning[5] = 64;
  map.tones[40] = 124;
  EXPECT_FALSE(sc55::PrepareRhythmSampleInputs(allocation, map, 64, 0, tuning)) << "another tone";
}

// The frames of a fixed script up to just before the first control tick:
// what the starts alone put on the chip, pinned so that both machines (and
// any change to the start path) must produce exactly these samples.
TEST(Sc55VoiceStartSound, AFixedScriptRendersTheSameFramesEverywhere) {
  const sc55_roms::DumpSet& d = dumps();
  const sc55_roms::Bytes image = sc55_roms::expected_image(d.pair);
  sc55::NativeSynth synth(image, d.pair.rom32, d.pair.rom256, d.chip_waves[0], d.chip_waves[1], d.chip_waves[2], 24,
                          {}, d.identity);
  const uint8_t script[] = {0x90, 60, 100, 0x91, 67, 80, 0x99, 38, 127, 0xB2, 10, 0, 0x92, 48, 64};
  synth.player().push(script);
  std::vector<sc55::Frame> frames(224);  // a control tick is 256.4 frames
  synth.render(frames);
  ASSERT_FALSE(synth.halted());
  uint64_t hash = 0xCBF29CE484222325ull;
  int64_t energy = 0;
  for (const sc55::Frame& f : frames) {
    for (int32_t v : {f.left, f.right}) {
      energy += std::abs(int64_t(v));
      for (int b = 0; b < 4; ++b) hash = (hash ^ (uint32_t(v) >> (8 * b) & 0xFF)) * 0x100000001B3ull;
    }
  }
  EXPECT_GT(energy, 0);
  EXPECT_EQ(synth.voicesInUse(), 8);
  EXPECT_EQ(hash, 0xcf93a3fed8e3f626ull) << std::hex << hash;
}

}  // namespace

namespace {

// A note's whole life through the front, with the control pass running:
// its envelope moves tick by tick, its release sounds and falls to exact
// silence, and its voices go back to the allocator.
TEST_F(Sc55VoiceStartTest, ANoteMovesThroughItsEnvelopeReleasesToSilenceAndGivesItsVoicesBack) {
  sc55::NativeSynth& synth = *gs55::detail::engine();
  const sc55::NativeVoiceEngine& engine = synth.player().voiceEngine;
  const sc55::ToneGenerator& chip = synth.toneGenerator();
  std::vector<int16_t> out(2 * 96);
  // Dry: the voices' own sound, without an effects tail.
  midi({0xB0, 91, 0, 0xB0, 93, 0});
  midi({0x90, 60, 100});
  std::vector<uint16_t> envelopeWords;
  int64_t held = 0;
  for (int block = 0; block < 100; ++block) {  // 200 ms, some 25 control ticks
    gs55::render(out.data(), 96);
    held += energy(out);
    const uint16_t word = chip.voices[23].ramps[1].control;
    if (envelopeWords.empty() || envelopeWords.back() != word) envelopeWords.push_back(word);
  }
  ASSERT_FALSE(synth.halted());
  EXPECT_GT(held, 0);
  ASSERT_TRUE(engine.runtime.records[23].live);
  EXPECT_GT(envelopeWords.size(), 2u) << "the control pass moves the envelope";
  EXPECT_GT(engine.runtime.control.visited[0] >> 23 & 1, 0u);

  midi({0x80, 60, 0});
  int64_t released = 0;
  int blocks = 0;
  for (; blocks < 5000 && engine.notes.allocator.freeVoiceCount != 24; ++blocks) {  // at most 10 s
    gs55::render(out.data(), 96);
    released += energy(out);
  }
  ASSERT_FALSE(synth.halted());
  EXPECT_EQ(engine.notes.allocator.freeVoiceCount, 24) << "the voices were handed back";
  EXPECT_GT(released, 0) << "the release sounds";
  EXPECT_GT(blocks, 1);
  for (uint32_t v : {23u, 22u}) {
    EXPECT_NE(engine.notes.allocator.voices[v].state, sc55::voice::kInstalled) << v;
    EXPECT_EQ(engine.runtime.records[v].stopImage.stageWords[0], sc55::stop::kEnded) << v;
  }
  gs55::render(out.data(), 96);
  EXPECT_EQ(energy(out), 0) << "exact silence once the voices are back";

  // The freed voices sound again.
  midi({0x90, 64, 100});
  out.resize(2 * 2400);
  gs55::render(out.data(), 2400);
  EXPECT_GT(energy(out), 0);
}

// A GS reset while notes sound (and after they were released) completes,
// and the notes after it still sound.
TEST_F(Sc55VoiceStartTest, AGsResetAfterNotesCompletesAndLaterNotesSound) {
  sc55::NativeSynth& synth = *gs55::detail::engine();
  std::vector<int16_t> out(2 * 480);
  midi({0x90, 60, 100, 0x91, 67, 90, 0x99, 36, 100});
  for (int i = 0; i < 20; ++i) gs55::render(out.data(), 480);
  midi({0x80, 60, 0});
  for (int i = 0; i < 5; ++i) gs55::render(out.data(), 480);
  midi({0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7});
  for (int i = 0; i < 400 && synth.player().resetsCompleted == 0; ++i) gs55::render(out.data(), 480);
  ASSERT_FALSE(synth.halted());
  EXPECT_EQ(synth.player().resetsCompleted, 1u);
  for (int i = 0; i < 100; ++i) gs55::render(out.data(), 480);
  midi({0x90, 62, 100, 0x99, 38, 100});
  int64_t after = 0;
  for (int i = 0; i < 10; ++i) {
    gs55::render(out.data(), 480);
    after += energy(out);
  }
  EXPECT_FALSE(synth.halted());
  EXPECT_GT(after, 0) << "notes after the reset sound";
  EXPECT_GT(gs55::voices_in_use(), 0);
}

// A fixed script of melodic and rhythm notes, volume, pan, expression,
// the hold pedal and pitch bend, rendered through many control ticks with
// the start path and the control pass together, pinned so that both
// machines must produce exactly these samples.
TEST(Sc55VoiceStartSound, AFixedScriptWithControllersRendersTheSameFramesEverywhere) {
  const sc55_roms::DumpSet& d = dumps();
  const sc55_roms::Bytes image = sc55_roms::expected_image(d.pair);
  sc55::NativeSynth synth(image, d.pair.rom32, d.pair.rom256, d.chip_waves[0], d.chip_waves[1], d.chip_waves[2], 24,
                          {}, d.identity);
  const std::vector<std::vector<uint8_t>> steps = {
      {0xB0, 7, 100, 0xB0, 10, 30, 0xB1, 11, 90, 0x90, 60, 100, 0x91, 67, 80, 0x99, 38, 127},
      {0xB0, 64, 127, 0xE0, 0x00, 0x50, 0x99, 42, 90},
      {0x80, 60, 0, 0xB1, 7, 60, 0xB0, 10, 100, 0x90, 64, 90},
      {0xE0, 0x00, 0x30, 0xB1, 11, 40, 0x81, 67, 0},
      {0xB0, 64, 0, 0x80, 64, 0},
  };
  std::vector<sc55::Frame> frames(1024);  // four control ticks
  uint64_t hash = 0xCBF29CE484222325ull;
  int64_t energy = 0;
  for (int block = 0; block < 24; ++block) {
    if (block % 4 == 0 && size_t(block / 4) < steps.size()) synth.player().push(steps[size_t(block / 4)]);
    synth.render(frames);
    for (const sc55::Frame& f : frames) {
      for (int32_t v : {f.left, f.right}) {
        energy += std::abs(int64_t(v));
        for (int b = 0; b < 4; ++b) hash = (hash ^ (uint32_t(v) >> (8 * b) & 0xFF)) * 0x100000001B3ull;
      }
    }
  }
  ASSERT_FALSE(synth.halted());
  EXPECT_GT(energy, 0);
  EXPECT_EQ(hash, 0x59109d0e87ac5044ull) << std::hex << hash;
}

}  // namespace

namespace {

// Two notes reach a full engine at once and must both steal. While the
// second waits for its admission, the control pass can end a stolen voice
// and wait to hand it back until no admission is pending: the admission
// must not wait for that pass in turn. At each of these moments the two
// would otherwise wait for each other for good, until the full MIDI queue
// halts the player.
TEST_F(Sc55VoiceStartTest, TwoNotesStealingFromAFullEngineBothStartWhileTheControlPassWaits) {
  for (int at : {9000, 18600, 28200, 29000, 38600}) {
    TearDown();
    SetUp();
    sc55::NativeSynth& synth = *gs55::detail::engine();
    const sc55::NativeVoiceEngine& engine = synth.player().voiceEngine;
    // Notes on four parts take all but at most one voice.
    midi({0x9D, 0x33, 13, 0x9D, 0x54, 11, 0x9D, 0x60, 64, 0x9D, 0x39, 126, 0x9D, 0x5D, 103, 0x9D, 0x61, 31,
          0x9D, 0x65, 14, 0x9D, 0x2D, 50, 0x9D, 0x63, 65});
    midi({0x92, 23, 90});
    midi({0xC3, 35, 0x9A, 105, 95, 0x93, 68, 49});
    std::vector<int16_t> out(2 * size_t(at));
    gs55::render(out.data(), at);
    ASSERT_LE(engine.notes.allocator.freeVoiceCount, 1) << at;
    midi({0x9D, 122, 85, 0x9D, 23, 91});
    out.resize(2 * 24000);
    gs55::render(out.data(), 24000);
    ASSERT_FALSE(synth.halted()) << at;
    EXPECT_FALSE(engine.admissionPending) << at;
    EXPECT_EQ(synth.player().midiQueue.count, 0u) << at;
    const auto groups = groups_of(engine, 13);
    ASSERT_GE(groups.size(), 2u) << at;
    EXPECT_EQ(groups[groups.size() - 2].first, 122) << at;
    EXPECT_EQ(groups.back().first, 23) << at;
  }
}

}  // namespace
