// The sample a partial plays: the selection key with the partial's shift,
// the start sets from the sample record, the portamento word, refusals, and
// the dispatch of a note's partials onto its voices.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "player_fixture.h"
#include "synth/sc55/sample_plan.h"
#include "synth/sc55/voice_entries.h"

namespace {

// Every test reads the same imported fixture sound data through this, so patches and sample bank
// are shared and must not be modified in place.
const sc55::SoundData::Storage& storage() { return sc55_test::sound_data().storage(); }

// A partial whose sample group has a sample in every zone (the fixture
// leaves some zones without one).
const SC55Partial& full_partial() {
  // The lambda runs once, on first use. It scans every present partial of every patch for a
  // sample-bank group with the same number in which no zone's sample number has bit 0x8000 set.
  // The first such partial is kept.
  static const SC55Partial* found = [] {
    for (const SC55Patch& patch : storage().patches.records) {
      for (const SC55Partial& p : patch.partials) {
        if (!p.present) continue;
        for (const sc55::SampleBank::Group& g : storage().sampleBank.groups()) {
          if (g.number != p.groupNumber()) continue;
          bool full = true;
          // full stays true only while every zone so far has a sample number with bit 0x8000
          // clear. The tests treat that bit as "no sample in this zone".
          for (int z = 0; z < sc55::SampleBank::kZones; ++z) full = full && !(g.sampleNumber(z) & 0x8000);
          if (full) return &p;
        }
      }
    }
    // The cast gives both returns of the lambda the same type, const SC55Partial*, so its return
    // type can be deduced.
    return static_cast<const SC55Partial*>(nullptr);
  }();
  // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
  // returning void.
  EXPECT_NE(found, nullptr) << "the fixture has no partial on a group without empty zones";
  return *found;
}

// Every one of the twelve bytes is 64. The tests pass this as the tuning table of every plan and
// pitch.
std::array<uint8_t, 12> neutral_tuning() {
  std::array<uint8_t, 12> t;
  t.fill(64);
  return t;
}

// The one key is passed as all three key arguments of PreparePartialSample. The default portamento
// of 50 is the value the low half of the portamento word is checked against later.
std::optional<sc55::PartialSamplePlan> plan_for(const SC55Partial& partial, uint8_t key, uint8_t struck = 255,
                                               uint8_t flag = 0, uint8_t portamento = 50) {
  return sc55::PreparePartialSample(partial, storage().sampleBank, key, key, key, neutral_tuning(), struck, flag,
                                    portamento);
}

// The partial's byte 1 shifts the key used to pick a sample: 64 keeps the note, each step below 64
// raises it by one and each step above lowers it. The result is clamped to 0..127. A struck key
// above the note replaces the note before the shift.
TEST(Sc55SamplePlan, TheSelectionKeyIsTheNoteShiftedByThePartialsByteOne) {
  const SC55Partial base = full_partial();
  // pitch.note is the note before the shift. The case for byte 1 = 64 expects exactly this note,
  // so one reference plan serves every case.
  const auto reference = plan_for(base, 60);
  ASSERT_TRUE(reference);
  const int note = reference->pitch.note;
  struct Case {
    uint8_t byte1;
    uint8_t struck;
    int expected;
  };
  // Worked case from the last row: struck key note + 3 is taken, then byte 1 = 62 adds two more,
  // giving note + 5. So the shift is applied after the struck key is chosen.
  const Case cases[] = {
      {64, 255, note},                                  // at the note itself
      {60, 255, std::clamp(note + 4, 0, 127)},          // four keys up
      {70, 255, std::clamp(note - 6, 0, 127)},          // six keys down
      {0, 255, std::clamp(note + 64, 0, 127)},
      {127, 255, std::clamp(note - 63, 0, 127)},
      {0, 100, 127},                                    // clamped high
      {127, 10, 0},                                     // clamped low
      {64, uint8_t(note + 3), note + 3},                // a struck key above the note selects
      {64, uint8_t(note - 3), note},                    // one below does not
      {62, uint8_t(note + 3), std::clamp(note + 5, 0, 127)},
  };
  // Each case starts from a fresh copy of base, so one case's byte 1 never carries into the next.
  for (const Case& c : cases) {
    SC55Partial p = base;
    p.bytes[1] = c.byte1;
    const auto plan = plan_for(p, 60, c.struck);
    ASSERT_TRUE(plan) << "byte 1 = " << int(c.byte1);
    EXPECT_EQ(plan->selectionKey, c.expected) << "byte 1 = " << int(c.byte1) << ", struck " << int(c.struck);
    // The plan's sample must be the one the bank itself selects for the same group and selection
    // key.
    const auto sample = storage().sampleBank.select(p.groupNumber(), plan->selectionKey);
    ASSERT_TRUE(sample);
    EXPECT_EQ(plan->sampleNumber, *sample);
  }
}

// The expected addresses are rebuilt here from the raw descriptor bytes of the plan's sample
// record and compared with both start sets.
TEST(Sc55SamplePlan, StartSetsComeFromTheSampleRecord) {
  const SC55Partial p = full_partial();
  const auto plan = plan_for(p, 64);
  ASSERT_TRUE(plan);
  const auto& samples = storage().sampleBank.samples();
  const auto it = std::find_if(samples.begin(), samples.end(),
                               [&](const sc55::SampleBank::Sample& s) { return s.number == plan->sampleNumber; });
  ASSERT_NE(it, samples.end());
  const auto& d = it->descriptor;  // record byte i is d[i - 2]
  // The start is a 24-bit big-endian value from d[1..3].
  const uint32_t start = uint32_t(d[1]) << 16 | d[2] << 8 | d[3];
  // The length has bits 16–19 from the low nibble of sizeExtension, bits 8–15 from d[6] and bits
  // 0–7 from d[7]. For example, nibble 1, d[6] = 12h and d[7] = 34h add 11234h to the start.
  const uint32_t end = start + (d[6] << 8) + ((it->sizeExtension & 15) << 16) + d[7];
  // The loop point lies back from the end. The distance has bits 16 and up from the high nibble of
  // sizeExtension, bits 8–15 from d[8] and the low byte from d[9].
  const uint32_t loop = end - ((it->sizeExtension >> 4) << 16 | d[9]) - (d[8] << 8);
  // addressExtension becomes the top byte of every address. Loop, end and the offset start are
  // masked to 24 bits first, so a carry or wrap cannot reach that byte.
  const uint32_t bank = uint32_t(it->addressExtension) << 24;
  EXPECT_EQ(plan->setB, (sc55::SampleStartSet{bank | start, bank | (loop & 0xFFFFFF), bank | (end & 0xFFFFFF), true}));
  // Set A starts d[4..5] (big-endian) past set B's start, and shares its loop and end.
  EXPECT_EQ(plan->setA.start, bank | ((start + (d[4] << 8 | d[5])) & 0xFFFFFF));
  EXPECT_EQ(plan->setA.loop, plan->setB.loop);
  EXPECT_EQ(plan->setA.end, plan->setB.end);

  // The portamento word and its flag byte.
  const uint32_t note = plan->pitch.note;
  // The high half is 256 | note and the low half is 256 | portamento. For note 60 and portamento
  // 50 that gives 013C0132h. kNoGlideFromStart keeps only the high half, and kNoGlide gives zero.
  EXPECT_EQ(plan->portamentoWord, (256u | note) << 16 | (256u | 50));
  EXPECT_EQ(plan_for(p, 64, 255, sc55::kNoGlideFromStart, 50)->portamentoWord, (256u | note) << 16);
  EXPECT_EQ(plan_for(p, 64, 255, sc55::kNoGlide, 50)->portamentoWord, 0u);
}

// Four ways to get no plan: a group the bank lacks, an absent partial, a zone with no sample, and
// an invalid follow key.
TEST(Sc55SamplePlan, NoSampleOrNoPitchGivesAnEmptyPlan) {
  SC55Partial unknown_group = full_partial();
  // The group number comes from bytes 2–3. FFFEh still counts as present (only FFFFh does not), so
  // the refusal comes from the bank lookup.
  unknown_group.bytes[2] = 0xFF;
  unknown_group.bytes[3] = 0xFE;
  EXPECT_FALSE(plan_for(unknown_group, 60)) << "a group the bank does not hold";
  SC55Partial absent = full_partial();
  absent.present = false;
  EXPECT_FALSE(plan_for(absent, 60));
  // A zone without a sample.
  const SC55Partial& silent_zone = storage().patches.records[0].partials[0];
  // The test recomputes the note the bank will be asked for, to prove that this zone really has
  // the no-sample bit before checking the refusal.
  const auto pitch = sc55::PreparePartialPitch(60, 60, 60, silent_zone.bytes.data(), neutral_tuning());
  ASSERT_TRUE(pitch.valid);
  const auto zone = storage().sampleBank.select(silent_zone.groupNumber(), pitch.note);
  ASSERT_TRUE(zone && (*zone & 0x8000)) << "the fixture's tone 0 has no sample at key 60";
  EXPECT_FALSE(plan_for(silent_zone, 60));
  const SC55Partial p = full_partial();
  // Follow key 200 lies outside 0..127, so the pitch is invalid and no plan is made, even for a
  // partial whose zones all hold samples.
  EXPECT_FALSE(sc55::PreparePartialSample(p, storage().sampleBank, 60, 200, 60, neutral_tuning(), 255, 0, 0))
      << "an invalid follow key gives no pitch";
}

// PlanPartialVoiceDispatch is given a tone, a mask whose bit 0 is partial 1 and bit 1 is partial
// 2, and the two voices. A partial left out gets false and voice FFh, and an empty mask gives a
// default dispatch.
TEST(Sc55SamplePlan, PartialOneTakesTheVoiceTakenLast) {
  SC55Patch tone = storage().patches.records[0];
  // Group 0 makes both partials present, since only FFFFh marks a partial unused.
  tone.partials[0].bytes[2] = tone.partials[0].bytes[3] = 0x00;
  tone.partials[1].bytes[2] = tone.partials[1].bytes[3] = 0x00;
  SC55Patch only_first = tone;
  // FFFFh makes partial 2 absent in this copy, while the mask still asks for it.
  only_first.partials[1].bytes[2] = only_first.partials[1].bytes[3] = 0xFF;
  struct Case {
    const char* what;
    // The cases hold references, so tone and only_first must outlive the array; both are locals of
    // the test.
    const SC55Patch& tone;
    uint8_t mask;
    std::array<uint8_t, 2> voices;
    sc55::PartialDispatch expected;
  };
  const Case cases[] = {
      {"two voices", tone, 3, {22, 23}, {true, 22, true, 23}},
      {"one voice for both", tone, 3, {23, 23}, {true, 23, true, 23}},
      {"partial 2 masked out", tone, 1, {22, 23}, {true, 22, false, 0xFF}},
      {"partial 2 absent", only_first, 3, {22, 23}, {true, 22, false, 0xFF}},
      {"nothing", tone, 0, {22, 23}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(sc55::PlanPartialVoiceDispatch(c.tone, c.mask, c.voices), c.expected) << c.what;
}

}  // namespace

namespace {

// Builds the inputs of DispatchNormalVoiceInputs for one note: tone 12, note 64, enableBits 3 for
// both partials, two installed partials, their DSP inputs, per-voice stop states, and links for
// 128 voices.
struct Entries {
  sc55::PreparedNoteVelocity velocity;
  std::array<sc55::InstalledPartialSample, 2> installed{};
  std::array<sc55::NormalPartialDspInputs, 2> dsp{};
  sc55::VoiceStopStates stops{};
  sc55::BasicVoiceLinks<128> links{};

  Entries() {
    velocity.toneNumber = 12;
    velocity.note = 64;
    velocity.enableBits = 3;
    // 0xFF in both link tables leaves every voice unlinked until pair() joins two.
    links.previous.fill(0xFF);
    links.next.fill(0xFF);
  }
  // sample and sampleCopy are set equal (100 + i), because a mismatch between them makes dispatch
  // refuse.
  void partial(int i, uint8_t voice) {
    sc55::InstalledPartialSample& s = installed[size_t(i)];
    s.valid = true;
    s.voice = voice;
    s.partialIndex = uint8_t(i);
    s.tone = 12;
    s.sample = s.sampleCopy = uint16_t(100 + i);
  }
  // Links first to second in both directions. This makes first a group's leading voice.
  void pair(uint8_t first, uint8_t second) {
    links.next[first] = second;
    links.previous[second] = first;
  }
  // Returns nullopt when dispatch refuses the note.
  std::optional<sc55::NormalVoiceEntries> run() {
    return sc55::DispatchNormalVoiceInputs(velocity, installed, dsp, stops, links);
  }
};

// Voice 23 is linked before 22, so the group runs 23 then 22. Entries follow that order with
// groupPosition 0 and 1, each takes its stop image from its voice, and a successful dispatch
// clears both restart requests to 0.
TEST(Sc55VoiceEntries, GroupsWaitingForTheirStartAreFoundFromTheHighestVoice) {
  Entries t;
  t.partial(0, 22);
  t.partial(1, 23);
  t.pair(23, 22);
  t.stops[22].request = t.stops[23].request = sc55::VoiceStopState::kRestart;
  // Distinct stage words let the test see that entry 0 carries voice 23's stop state.
  t.stops[23].stageWords = {8, 2, 2};
  const auto r = t.run();
  ASSERT_TRUE(r);
  ASSERT_EQ(r->count, 2);
  EXPECT_EQ(r->entries[0].voice, 23u) << "the group's first voice comes first";
  EXPECT_EQ(r->entries[0].partialIndex, 1);
  EXPECT_EQ(r->entries[0].groupPosition, 0);
  EXPECT_EQ(r->entries[0].stopImage.stageWords[0], 8);
  EXPECT_EQ(r->entries[1].voice, 22u);
  EXPECT_EQ(r->entries[1].groupPosition, 1);
  EXPECT_EQ(t.stops[22].request, 0);
  EXPECT_EQ(t.stops[23].request, 0);
}

// With both partials on voice 9 only one entry is made, and it is partial index 1.
TEST(Sc55VoiceEntries, BothPartialsOnOneVoiceKeepTheSecond) {
  Entries t;
  t.partial(0, 9);
  t.partial(1, 9);
  t.stops[9].request = sc55::VoiceStopState::kRestart;
  const auto r = t.run();
  ASSERT_TRUE(r);
  ASSERT_EQ(r->count, 1);
  EXPECT_EQ(r->entries[0].partialIndex, 1);
}

// Each case starts from one valid partial on voice 9 with a restart pending, then breaks one
// thing. A refusal must return nullopt and leave every stop state exactly as it was.
TEST(Sc55VoiceEntries, TheHighestPendingRequestMustBeARestart) {
  struct Case {
    const char* what;
    std::function<void(Entries&)> setUp;
  };
  const Case cases[] = {
      {"a stop request above the note's voice", [](Entries& t) { t.stops[30].request = 4; }},
      {"no request at all", [](Entries& t) { t.stops[9].request = 0; }},
      {"a group larger than the entries left", [](Entries& t) { t.pair(9, 8); }},
      {"a voice of another note", [](Entries& t) {
         t.stops[9].request = 0;
         t.stops[11].request = 2;
       }},
      {"a sample that disagrees with its copy", [](Entries& t) { t.installed[0].sampleCopy = 7; }},
      {"a partial the velocity test silenced", [](Entries& t) { t.velocity.enableBits = 2; }},
      {"a portamento source of 200", [](Entries& t) { t.dsp[0].portamentoSource = 200; }},
  };
  for (const Case& c : cases) {
    Entries t;
    t.partial(0, 9);
    t.stops[9].request = sc55::VoiceStopState::kRestart;
    c.setUp(t);
    // The copy is taken before run so that any write made before refusing would show.
    const sc55::VoiceStopStates before = t.stops;
    EXPECT_FALSE(t.run()) << c.what;
    EXPECT_TRUE(t.stops == before) << c.what << ": the stop states changed";
  }
}

}  // namespace
