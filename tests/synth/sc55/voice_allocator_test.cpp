// The SC-55 voice allocator and what takes voices away: the order voices are
// handed out in, reclaims with their stop writes on a real tone generator,
// stealing, exclusive classes, repeated keys, the release marks of note-offs
// and pedals, and refusals that leave the structure byte for byte as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "support/sc55_roms.h"
#include "synth/sc55/native_melodic_player.h"
#include "synth/sc55/part_note_state.h"
#include "synth/sc55/rhythm_admission.h"
#include "synth/sc55/voice_reclaim.h"

namespace {

using sc55::VoiceAllocator;
using Writer = sc55::NativeMelodicPlayer::ControlWriter;
using Read = sc55::NativeMelodicPlayer::NoRegisterRead;
// Marks an empty slot: it ends a part's group list in Rig::keys and fills every unused entry of
// the retained-keys arrays below.
constexpr uint8_t kNone = sc55::voice::kNone;

// One tone generator, built once from chip_waves(3) with 24 voices, serves every Rig in this file.
// Its state outlives each test, so the Rig constructor clears its voices and active bits before
// use.
sc55::ToneGenerator& generator() {
  static const std::unique_ptr<sc55::ToneGenerator> g = sc55_roms::tone_generator(sc55_roms::chip_waves(3), 24);
  return *g;
}

// Compares the whole object representation with memcmp. A refusal that changed any byte of the
// allocator fails the check, not only a change to the fields a test happens to read.
bool same_bytes(const VoiceAllocator& a, const VoiceAllocator& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Bundles a fresh allocator and stop states with a writer aimed at the shared generator. Members
// are initialised in declaration order, so tg is bound before writer is built from it.
struct Rig {
  VoiceAllocator allocator{};
  sc55::VoiceStopStates stops{};
  sc55::ToneGenerator& tg = generator();
  Writer writer{tg};

  // Both table sizes get the same count. The default of 24 matches the generator; the tests that
  // pass 3 or 4 make the allocator run out of voices after that many notes.
  explicit Rig(uint32_t voices = 24) {
    EXPECT_TRUE(allocator.initializeTables(voices, voices));
    for (auto& v : tg.voices) v = sc55::tone::Voice{};
    tg.activeVoices = {};
  }
  // A note of one or two voices; the group.
  uint8_t note(uint8_t part, uint8_t key, uint8_t voices = 1, uint8_t cls = sc55::voice::kMelodicClass,
               uint8_t noteOffMode = 0xFF) {
    // The request fields go in the order of this function's parameters. On failure kNone is
    // returned, so the test keeps running after the reported EXPECT.
    const auto r = allocator.createGroup({part, cls, key, noteOffMode, voices});
    EXPECT_TRUE(r.has_value()) << "part " << int(part) << " key " << int(key);
    return r ? r->group : kNone;
  }
  // Follows the part's group list from partHead through each group's next link until kNone. Keys
  // are collected in list order, which the stealing tests read as oldest first.
  std::vector<uint8_t> keys(uint8_t part) const {
    std::vector<uint8_t> out;
    for (uint8_t g = allocator.partHead[part]; g != kNone; g = allocator.groups[g].next)
      out.push_back(allocator.groups[g].key);
    return out;
  }
  // Meaningful only for one-voice groups, where the first voice is the only one.
  uint8_t only_voice(uint8_t g) const { return allocator.groupFirstVoice[g]; }
};

// With a fresh 24-voice allocator the first note takes voice 23. Once voice 23 is returned, 24
// notes take 22, 21 and so on down to 0, and only then 23 again. So a voice given back through
// returnActiveVoice joins the free list at its tail.
TEST(Sc55VoiceAllocator, VoicesAreHandedOutFromTheTopAndAReturnedVoiceIsReusedLast) {
  Rig rig;
  const uint8_t first = rig.note(0, 60);
  EXPECT_EQ(rig.only_voice(first), 23);
  ASSERT_TRUE(rig.allocator.returnActiveVoice(23, first, 0, false));
  std::vector<uint8_t> order;
  // Keys 0 to 23 on part 1 use up all 24 voices. Afterwards the free count is 0, part 1 holds 24
  // voices and its lowest key is 0.
  for (int i = 0; i < 24; ++i) order.push_back(rig.only_voice(rig.note(1, uint8_t(i))));
  std::vector<uint8_t> expected;
  for (int v = 22; v >= 0; --v) expected.push_back(uint8_t(v));
  expected.push_back(23);
  EXPECT_EQ(order, expected);
  EXPECT_EQ(rig.allocator.freeVoiceCount, 0);
  EXPECT_EQ(rig.allocator.partVoiceCount[1], 24);
  EXPECT_EQ(rig.allocator.partLowestKey[1], 0);

  // A group of two: the result names the voice taken last, then the first,
  // and the partner links pair them.
  Rig two;
  // Part 3, class 0x80, key 64, two voices: the free list gives 23 then 22. So firstVoice is 23,
  // lastVoice is 22, and the partner links run from 23 forward to 22.
  const auto r = two.allocator.createGroup({3, 0x80, 64, 0xFF, 2});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->lastVoice, 22);
  EXPECT_EQ(r->firstVoice, 23);
  EXPECT_EQ(two.allocator.partnerLinks.next[23], 22);
  EXPECT_EQ(two.allocator.partnerLinks.previous[22], 23);
}

// Key 50 takes voice 23, and the two-voice note on key 60 takes 22 and 21. With mode byte 0x80, a
// repeat of key 60 retires that group. A new two-voice group then gets the same pair back in
// reverse: firstVoice 21, lastVoice 22.
TEST(Sc55VoiceAllocator, SingleAssignReusesTheRetiredGroupsVoices) {
  Rig rig;
  rig.note(2, 50, 1);
  const uint8_t g = rig.note(2, 60, 2);
  const auto held = std::array{rig.allocator.groupFirstVoice[g], rig.allocator.groupLastVoice[g]};
  std::array<uint8_t, 16> retained;
  retained.fill(kNone);
  // The optional holds a value when the call was valid, and the bool inside is true when a group
  // was retired; both must hold here.
  const auto r = sc55::RetireRepeatedNote(rig.allocator, rig.stops, 2, 60, 0x80, 0x80, retained, Read{}, rig.writer);
  ASSERT_TRUE(r && *r);
  const auto again = rig.allocator.createGroup({2, 0x80, 60, 0xFF, 2});
  ASSERT_TRUE(again);
  EXPECT_EQ((std::array{again->firstVoice, again->lastVoice}), (std::array{held[1], held[0]}))
      << "the retired voices went to the front of the free list";
  // The retirement stops both voices, leaving a stop request in each one's stop state.
  for (uint8_t v : held) EXPECT_EQ(rig.stops[v].request, sc55::VoiceStopState::kStop) << int(v);
}

// Key 64 on part 4 is struck five times with mode byte 0x81. Strike 2 overlaps strike 1, and
// strike 3 retires strike 1. Strike 4 retires nothing, so three strikes sound. Strike 5 retires
// strike 2, leaving 3, 4 and 5.
TEST(Sc55VoiceAllocator, LimitedMultiRetiresTheOldestStrikeOverlappedOnce) {
  Rig rig;
  std::array<uint8_t, 16> retained;
  retained.fill(kNone);
  std::vector<uint8_t> strikes;  // group of strike n at index n - 1
  const bool retires[] = {false, false, true, false, true};
  const std::vector<std::vector<int>> sounding = {{1}, {1, 2}, {2, 3}, {2, 3, 4}, {3, 4, 5}};
  for (int n = 1; n <= 5; ++n) {
    const auto r = sc55::RetireRepeatedNote(rig.allocator, rig.stops, 4, 64, 0x80, 0x81, retained, Read{}, rig.writer);
    ASSERT_TRUE(r) << "strike " << n;
    EXPECT_EQ(*r, retires[n - 1]) << "strike " << n;
    strikes.push_back(rig.note(4, 64));
    std::vector<int> live;
    // A strike still sounds when its group is not free and no later strike was given the same
    // group number. A reused number means the earlier strike's group was freed and taken again.
    for (int s = 1; s <= n; ++s)
      if (rig.allocator.groups[strikes[size_t(s - 1)]].state != sc55::voice::kGroupFree &&
          std::find(strikes.begin() + s, strikes.end(), strikes[size_t(s - 1)]) == strikes.end())
        live.push_back(s);
    EXPECT_EQ(live, sounding[size_t(n - 1)]) << "after strike " << n;
  }
  // A key the sostenuto holds is never retired in LIMITED-MULTI.
  retained[0] = 64;
  const auto held = sc55::RetireRepeatedNote(rig.allocator, rig.stops, 4, 64, 0x80, 0x81, retained, Read{}, rig.writer);
  ASSERT_TRUE(held);
  EXPECT_FALSE(*held);
  // FULL-MULTI and mono parts never retire.
  for (uint8_t mode : {0x82, 0x83, 0x00, 0x01})
    EXPECT_EQ(sc55::RetireRepeatedNote(rig.allocator, rig.stops, 4, 64, 0x80, mode, retained, Read{}, rig.writer),
              false)
        << "mode " << int(mode);
}

// Three voices; part 5 plays C3, E3 and G3. Each pass steals one voice for part 5 and then fills
// it with a part 9 note, so the next pass is full again. In every case C3 goes last, even though
// its rank of 1 is the lowest. Otherwise the lower rank goes first (G3 at 7 before E3 at 9), on a
// tie the older group goes first (E3), and a released E3 goes before a held G3 whatever its rank.
TEST(Sc55VoiceAllocator, RankBasedStealingKeepsTheLowestHeldNoteAndTakesReleasedNotesFirst) {
  struct Case {
    const char* what;
    std::array<uint8_t, 3> ranks;  // C3, E3, G3
    bool releaseE;
    std::vector<std::vector<uint8_t>> remaining;  // after each single steal
  };
  const Case cases[] = {
      {"lower rank first", {1, 9, 7}, false, {{48, 52}, {48}, {}}},
      {"equal ranks, the older group", {1, 5, 5}, false, {{48, 55}, {48}, {}}},
      {"a released note before a held one", {1, 3, 9}, true, {{48, 55}, {48}, {}}},
      {"released E even with the higher rank", {1, 9, 3}, true, {{48, 55}, {48}, {}}},
  };
  for (const Case& c : cases) {
    Rig rig(3);
    const uint8_t groups[] = {rig.note(5, 48), rig.note(5, 52), rig.note(5, 55)};
    for (int i = 0; i < 3; ++i) rig.allocator.stealRank[rig.only_voice(groups[i])] = c.ranks[size_t(i)];
    if (c.releaseE) rig.allocator.groups[groups[1]].state = sc55::voice::kGroupReleased;
    sc55::VoiceCapacityPolicy policy{};
    policy.stealModes[5] = 2;
    // A reserve of 3 covers every part 9 note added below. So those notes are never taken, and
    // each pass steals from part 5 alone.
    policy.reserve[9] = 3;
    for (const auto& remaining : c.remaining) {
      const auto r = sc55::EnsureVoiceCapacity(rig.allocator, rig.stops, 5, 1, policy, Read{}, rig.writer);
      ASSERT_TRUE(r && *r) << c.what;
      EXPECT_EQ(rig.keys(5), remaining) << c.what;
      // The new note, on a part kept by its reserve, takes the freed voice.
      rig.note(9, 90);
    }
  }
}

// Four voices, all in use: part 0 holds 36 and 38 at its reserve of 2, and part 1 holds 60 and 62
// with no reserve. Part 3's request frees part 1's older note, 60. Once part 1's reserve is 1,
// every holder is at its reserve and part 3 owns nothing. A request for two voices then reports
// false and no group is touched, even with one voice already free.
TEST(Sc55VoiceAllocator, APartAtItsReserveIsNeverStolenFrom) {
  Rig rig(4);
  rig.note(0, 36);
  rig.note(0, 38);
  rig.note(1, 60);
  rig.note(1, 62);
  sc55::VoiceCapacityPolicy policy{};
  policy.reserve[0] = 2;
  // Part 3 holds nothing, so it cannot give itself a voice either.
  const auto dropped = sc55::EnsureVoiceCapacity(rig.allocator, rig.stops, 3, 1, policy, Read{}, rig.writer);
  ASSERT_TRUE(dropped);
  EXPECT_TRUE(*dropped) << "part 1 is above its reserve of 0";
  EXPECT_EQ(rig.keys(0), (std::vector<uint8_t>{36, 38}));
  EXPECT_EQ(rig.keys(1), (std::vector<uint8_t>{62})) << "oldest first";

  policy.reserve[1] = 1;
  const auto none = sc55::EnsureVoiceCapacity(rig.allocator, rig.stops, 3, 2, policy, Read{}, rig.writer);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(rig.keys(0), (std::vector<uint8_t>{36, 38}));
  EXPECT_EQ(rig.keys(1), (std::vector<uint8_t>{62}));
}

// Voices 23 and 22 of a two-voice group are made to look started and sounding, with rank 200. The
// stop picks each voice's louder ramp: ramp 0 on 23 (0x40000 over 0x10000), and ramp 1 on 22 on
// the 0x20000 tie. It writes that ramp falling to target 0 at step 0x2C00, shift 4, with stage
// word 18 for ramp 0 and 20 for ramp 1. Ranks drop to 0 and both voices return to the free list at
// once.
TEST(Sc55VoiceAllocator, AStoppedVoiceFallsFromItsLouderRampAndItsRankIsZeroAtOnce) {
  Rig rig;
  const uint8_t g = rig.note(6, 60, 2);
  const uint8_t loud0 = rig.allocator.groupFirstVoice[g];  // 23
  const uint8_t loud1 = rig.allocator.groupLastVoice[g];   // 22
  for (uint8_t v : {loud0, loud1}) {
    // activeVoices holds one bit per voice in 32-bit words; voice 23 is word 0, bit 23.
    rig.tg.activeVoices[v / 32] |= 1u << (v % 32);
    rig.tg.voices[v].started = 1;
    rig.allocator.stealRank[v] = 200;
  }
  rig.tg.voices[loud0].ramps[0].current = 0x40000;
  rig.tg.voices[loud0].ramps[1].current = 0x10000;
  rig.tg.voices[loud1].ramps[0].current = 0x20000;
  rig.tg.voices[loud1].ramps[1].current = 0x20000;  // a tie goes to ramp 1
  // With no other group on part 6, the result is kNone.
  const auto next = sc55::StopAndReclaimGroup(rig.allocator, rig.stops, g, 6, false, Read{}, rig.writer);
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, kNone);
  struct Expect {
    uint8_t voice;
    int ramp;
    uint16_t stage;
  };
  for (const Expect e : {Expect{loud0, 0, 18}, Expect{loud1, 1, 20}}) {
    const sc55::tone::Ramp& r = rig.tg.voices[e.voice].ramps[size_t(e.ramp)];
    EXPECT_EQ(r.control, 0x00B6) << int(e.voice);
    EXPECT_EQ(r.target, 0);
    EXPECT_EQ(r.step, 0x2C00);
    EXPECT_EQ(r.shift, 4);
    EXPECT_EQ(rig.stops[e.voice].stageWords, (std::array<uint16_t, 3>{e.stage, e.stage, e.stage}));
    EXPECT_EQ(rig.stops[e.voice].rampWords[size_t(e.ramp)], 0x00B6);
    EXPECT_EQ(rig.stops[e.voice].request, sc55::VoiceStopState::kStop);
    EXPECT_EQ(rig.allocator.stealRank[e.voice], 0);
    EXPECT_EQ(rig.allocator.voices[e.voice].state, sc55::voice::kNotInstalled);
  }
  EXPECT_EQ(rig.tg.voices[loud0].ramps[0].current, 0x40000) << "the ramp falls from where it is";
  EXPECT_EQ(rig.allocator.freeVoiceCount, 24);

  // A voice at or above the generator's voice count has no registers.
  sc55::VoiceStopState s{};
  // Voice 30 lies beyond the generator's 24 voices, so only the stop state is filled. The returned
  // 1, stage word 20 and rampWords[1] match the ramp-1 case above.
  EXPECT_EQ(sc55::StopWrite(30, s, rig.writer), 1);
  EXPECT_EQ(s.stageWords[0], 20);
  EXPECT_EQ(s.rampWords[1], 0x00B6);
}

// Part 0 holds key 42 in class 1, 36 in class 0, a two-voice 44 in class 1, 50 in class 2, and a
// second 42 in class 1; part 1 holds its own 42 in class 1. Class 0 stops nothing and leaves every
// byte as it was. Class 1 on part 0 stops three groups, four voices in all, leaving 36 and 50 on
// two voices and part 1 untouched.
TEST(Sc55VoiceAllocator, AnExclusiveClassStopsThePartsKeysOfThatClass) {
  Rig rig;
  rig.note(0, 42, 1, 1, 0x10);
  rig.note(0, 36, 1, 0, 0x10);
  rig.note(0, 44, 2, 1, 0x10);
  rig.note(0, 50, 1, 2, 0x10);
  rig.note(1, 42, 1, 1, 0x10);  // another part's class 1
  rig.note(0, 42, 1, 1, 0x10);  // an older strike of the key itself
  const VoiceAllocator before = rig.allocator;
  const auto zero = sc55::StopRhythmExclusiveGroups(rig.allocator, rig.stops, 0, 0, Read{}, rig.writer);
  ASSERT_TRUE(zero);
  EXPECT_EQ(*zero, 0);
  EXPECT_TRUE(same_bytes(rig.allocator, before));
  const auto one = sc55::StopRhythmExclusiveGroups(rig.allocator, rig.stops, 0, 1, Read{}, rig.writer);
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, 3);
  EXPECT_EQ(rig.keys(0), (std::vector<uint8_t>{36, 50}));
  EXPECT_EQ(rig.keys(1), (std::vector<uint8_t>{42}));
  EXPECT_EQ(rig.allocator.partVoiceCount[0], 2);
}

// Every refusal leaves the allocator byte for byte as it was.
TEST(Sc55VoiceAllocator, RefusedOperationsChangeNothing) {
  // Part 7 gets a two-voice group on voices 23 and 22 and a one-voice note on 21. These give the
  // ownership checks and list walks something to refuse against.
  Rig rig;
  const uint8_t g = rig.note(7, 60, 2);
  rig.note(7, 64);
  using Step = std::function<bool(Rig&)>;
  struct Case {
    const char* what;
    Step corrupt;  // may damage the structure first
    Step refused;  // true when the operation was refused
  };
  std::array<uint8_t, 16> retained;
  retained.fill(kNone);
  sc55::VoiceCapacityPolicy policy{};
  const Case cases[] = {
      {"a group for part 16", {}, [](Rig& r) { return !r.allocator.createGroup({16, 0x80, 60, 0xFF, 1}); }},
      {"a group of three voices", {}, [](Rig& r) { return !r.allocator.createGroup({0, 0x80, 60, 0xFF, 3}); }},
      {"returning voice 128", {}, [&](Rig& r) { return !r.allocator.returnActiveVoice(128, g, 7, false); }},
      {"returning a free voice", {}, [&](Rig& r) { return !r.allocator.returnActiveVoice(3, g, 7, false); }},
      {"returning a voice to another part", {}, [&](Rig& r) { return !r.allocator.returnActiveVoice(23, g, 6, false); }},
      {"reclaiming group 128", {},
       [](Rig& r) { return !sc55::StopAndReclaimGroup(r.allocator, r.stops, 128, 7, false, Read{}, r.writer); }},
      {"reclaiming a free group", {},
       [](Rig& r) { return !sc55::StopAndReclaimGroup(r.allocator, r.stops, 40, 7, false, Read{}, r.writer); }},
      {"capacity for part 16", {},
       [&](Rig& r) { return !sc55::EnsureVoiceCapacity(r.allocator, r.stops, 16, 1, policy, Read{}, r.writer); }},
      {"a retirement on key 128", {},
       [&](Rig& r) {
         return !sc55::RetireRepeatedNote(r.allocator, r.stops, 7, 128, 0x80, 0x80, retained, Read{}, r.writer);
       }},
      {"extending a group that is not the head", {}, [](Rig& r) { return !r.allocator.extendMonoGroup(1, 7, 62); }},
      {"a walk longer than 128 groups",
       [](Rig& r) {
         // Group 1's next link points to itself, so a walk that reaches it would circle forever.
         // Each walker below must give up past 128 groups and refuse.
         r.allocator.groups[1].next = 1;
         return true;
       },
       [&](Rig& r) {
         // All three walkers run on the same damaged copy; && stops at the first one that does not
         // refuse.
         return !r.allocator.selectCandidate(7, 60, VoiceAllocator::kOthers, r.allocator.stealRank) &&
                !sc55::StopRhythmExclusiveGroups(r.allocator, r.stops, 7, 5, Read{}, r.writer) &&
                !sc55::RetireRepeatedNote(r.allocator, r.stops, 7, 70, 0x80, 0x81, retained, Read{}, r.writer);
       }},
      {"a free list that hands out one voice twice",
       [](Rig& r) {
         // The head voice's nextFree points back at itself, so taking two voices would hand out
         // the same one twice.
         r.allocator.voices[r.allocator.freeVoiceHead].nextFree = r.allocator.freeVoiceHead;
         return true;
       },
       [](Rig& r) { return !r.allocator.createGroup({0, 0x80, 60, 0xFF, 2}); }},
  };
  // Each case runs on its own copy of the rig, so a corruption or change stays in that case. The
  // snapshots are taken after the corruption, so only the operation itself is judged.
  for (const Case& c : cases) {
    Rig copy = rig;
    if (c.corrupt) c.corrupt(copy);
    const VoiceAllocator before = copy.allocator;
    const sc55::VoiceStopStates stops = copy.stops;
    EXPECT_TRUE(c.refused(copy)) << c.what;
    EXPECT_TRUE(same_bytes(copy.allocator, before)) << c.what;
    EXPECT_EQ(std::memcmp(&copy.stops, &stops, sizeof stops), 0) << c.what;
  }
}

TEST(Sc55PartNoteState, DamperAndSostenutoHoldReleasesUntilTheyAreLifted) {
  // Reads the release request of a group's last voice; that voice is where a released note shows.
  auto released = [](const sc55::PartNoteState& s, uint8_t g) {
    const auto& a = s.allocator;
    return a.voices[a.groupLastVoice[g]].releaseRequest == sc55::voice::kReleaseRequested;
  };
  {
    // A note-off with the damper down marks the group released and sets bit 0 of its marks, but
    // asks no voice to release. Lifting the damper asks both voices. A later note-off on key 60
    // finds nothing sounding, returns true and leaves the state equal.
    SCOPED_TRACE("damper down, note-off, damper up");
    sc55::PartNoteState s{};
    ASSERT_TRUE(s.initializeTables(24, 24));
    const uint8_t g = s.allocator.createGroup({1, 0x80, 60, 0xFF, 2})->group;
    ASSERT_TRUE(s.damper(1, 127));
    ASSERT_TRUE(s.noteOff(0x81, 60, 0, 1, 0x80));
    EXPECT_EQ(s.allocator.groups[g].state, sc55::voice::kGroupReleased);
    EXPECT_EQ(s.allocator.groups[g].marks & 1, 1);
    EXPECT_FALSE(released(s, g));
    ASSERT_TRUE(s.damper(1, 0));
    EXPECT_TRUE(released(s, g));
    EXPECT_EQ(s.allocator.voices[s.allocator.groupFirstVoice[g]].releaseRequest, sc55::voice::kReleaseRequested);
    const sc55::PartNoteState before = s;
    EXPECT_TRUE(s.noteOff(0x81, 60, 0, 1, 0x80)) << "a key with nothing sounding is no fault";
    EXPECT_TRUE(s == before);
  }
  // Sostenuto down captures the keys sounding at that moment, 60 and 64. Their note-offs are held:
  // one arrives as status 0x92 with velocity 0, the other as 0x82. Lifting the sostenuto releases
  // them and empties the retained keys, unless the damper is also down; then the release waits for
  // the damper.
  for (bool damper : {false, true}) {
    SCOPED_TRACE(damper ? "sostenuto with the damper down" : "sostenuto alone");
    sc55::PartNoteState s{};
    ASSERT_TRUE(s.initializeTables(24, 24));
    const uint8_t c = s.allocator.createGroup({2, 0x80, 60, 0xFF, 1})->group;
    const uint8_t e = s.allocator.createGroup({2, 0x80, 64, 0xFF, 1})->group;
    ASSERT_TRUE(s.sostenuto(2, 127));
    EXPECT_EQ(s.pedals[2].retainedKeys[0], 60);
    EXPECT_EQ(s.pedals[2].retainedKeys[1], 64);
    if (damper) {
      ASSERT_TRUE(s.damper(2, 127));
    }
    ASSERT_TRUE(s.noteOff(0x92, 60, 0, 2, 0x80));
    ASSERT_TRUE(s.noteOff(0x82, 64, 0, 2, 0x80));
    EXPECT_FALSE(released(s, c));
    EXPECT_FALSE(released(s, e));
    ASSERT_TRUE(s.sostenuto(2, 0));
    EXPECT_EQ(released(s, c), !damper);
    EXPECT_EQ(released(s, e), !damper);
    EXPECT_EQ(s.pedals[2].retainedKeys[0], kNone);
    if (damper) {
      ASSERT_TRUE(s.damper(2, 0));
      EXPECT_TRUE(released(s, c));
      EXPECT_TRUE(released(s, e));
    }
  }
}

}  // namespace

namespace {

// Three voices on part 0: closed hi-hat 42 and open hi-hat 46 in class 1, and kick 36 in class 0.
// Admitting a new 42 in class 1 stops both class-1 keys and creates the new group, leaving 36 and
// 42. Running the same admission object again returns kCreated and changes nothing.
TEST(Sc55RhythmAdmission, AKeysClassStopsOlderKeysAndTheAdmissionRunsOnce) {
  Rig rig(3);
  rig.note(0, 42, 1, 1, 0x10);  // closed hi-hat
  rig.note(0, 36, 1, 0, 0x10);  // kick
  rig.note(0, 46, 1, 1, 0x10);  // open hi-hat
  sc55::RhythmGroupAdmission admission;
  admission.request = {0, 1, 42, 0x10, 1};
  admission.modeByte = 0x10;  // a rhythm key: FULL-MULTI, no repeat rule
  admission.retainedKeys.fill(kNone);
  admission.policy.oldestFirst = true;
  ASSERT_EQ(admission.run(rig.allocator, rig.stops, Read{}, rig.writer), sc55::RhythmGroupAdmission::kCreated);
  EXPECT_EQ(rig.keys(0), (std::vector<uint8_t>{36, 42}));
  const VoiceAllocator after = rig.allocator;
  EXPECT_EQ(admission.run(rig.allocator, rig.stops, Read{}, rig.writer), sc55::RhythmGroupAdmission::kCreated);
  EXPECT_TRUE(same_bytes(rig.allocator, after)) << "a second run changes nothing";

  // Full, every part at its reserve and the requesting part holding
  // nothing: no capacity.
  rig.note(1, 60);
  // The part 1 note fills the third voice. Part 0 is at its reserve of 2, part 1 at 1, and part 2
  // holds nothing, so no voice can be taken.
  sc55::RhythmGroupAdmission full;
  full.request = {2, 0, 38, 0x10, 1};
  full.retainedKeys.fill(kNone);
  full.policy.reserve[0] = 2;
  full.policy.reserve[1] = 1;
  EXPECT_EQ(full.run(rig.allocator, rig.stops, Read{}, rig.writer), sc55::RhythmGroupAdmission::kNoCapacity);
  sc55::RhythmGroupAdmission bad;
  // Part 16 is refused as invalid.
  bad.request = {16, 0, 38, 0x10, 1};
  EXPECT_EQ(bad.run(rig.allocator, rig.stops, Read{}, rig.writer), sc55::RhythmGroupAdmission::kInvalid);
}

// Every partial of the patch is present. Each failing case runs on a fresh allocator and must
// leave it byte for byte unchanged: no tone plays nothing, a record for another tone or key and
// part 16 are invalid, and zero voices gives no voice. The valid admission creates one group on
// voices 23 and 22 and plans its two partials on 22 and 23. A second run changes nothing.
TEST(Sc55RhythmAdmission, ADrumKeyIsAdmittedOnceWithItsPartialsOnTheGroupsVoices) {
  SC55Patch patch;
  for (SC55Partial& p : patch.partials) {
    p.present = true;
    p.bytes[2] = 0;
    p.bytes[3] = 1;
  }
  // Builds a fresh valid request for key 38 on part 0 with two voices, so each case changes one
  // field from the same start.
  auto admission = [] {
    sc55::RhythmNoteAdmission a;
    a.part = 0;
    a.key = 38;
    a.velocity = 100;
    a.modeByte = 0x10;
    a.playable = true;
    a.tone = a.recordTone = 120;
    a.recordKey = 38;
    a.enableBits = 3;
    a.voiceCount = 2;
    a.noteOffMode = 0;
    a.retainedKeys.fill(kNone);
    return a;
  };
  struct Case {
    const char* what;
    std::function<void(sc55::RhythmNoteAdmission&)> change;
    uint8_t status;
  };
  const Case cases[] = {
      {"no tone", [](auto& a) { a.tone = 0x8000, a.playable = false; }, sc55::RhythmNoteAdmission::kPlaysNothing},
      {"record of another tone", [](auto& a) { a.recordTone = 121; }, sc55::RhythmNoteAdmission::kInvalid},
      {"record of another key", [](auto& a) { a.recordKey = 39; }, sc55::RhythmNoteAdmission::kInvalid},
      {"part 16", [](auto& a) { a.part = 16; }, sc55::RhythmNoteAdmission::kInvalid},
      {"no partial sounds", [](auto& a) { a.voiceCount = 0; }, sc55::RhythmNoteAdmission::kNoVoice},
  };
  for (const Case& c : cases) {
    Rig rig;
    const VoiceAllocator before = rig.allocator;
    sc55::RhythmNoteAdmission a = admission();
    c.change(a);
    EXPECT_EQ(a.run(patch, rig.allocator, rig.stops, Read{}, rig.writer), c.status) << c.what;
    EXPECT_TRUE(same_bytes(rig.allocator, before)) << c.what;
  }
  Rig rig;
  sc55::RhythmNoteAdmission a = admission();
  ASSERT_EQ(a.run(patch, rig.allocator, rig.stops, Read{}, rig.writer), sc55::RhythmNoteAdmission::kAdmitted);
  EXPECT_EQ(a.plan, (sc55::PartialDispatch{true, 22, true, 23}));
  EXPECT_EQ(rig.keys(0), (std::vector<uint8_t>{38}));
  const VoiceAllocator after = rig.allocator;
  EXPECT_EQ(a.run(patch, rig.allocator, rig.stops, Read{}, rig.writer), sc55::RhythmNoteAdmission::kAdmitted);
  EXPECT_TRUE(same_bytes(rig.allocator, after)) << "it runs once";
}

}  // namespace
