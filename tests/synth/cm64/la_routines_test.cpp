// The firmware routines traced through the recording observer: what a
// note-on, a release, a controller, a bend or a DT1 message writes, when,
// and what it costs.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/la_invariants.h"
#include "support/la_rig.h"

namespace {

using namespace cm64sim;
using la_rig::Posted;
using la_rig::Rig;

constexpr uint64_t kStart = 400000;  // a CPU time well after power-on

// Follows the note's element chain up to kNone. Two element entries make one partial, so each
// index is halved. The cap of 64 stops a looping chain from hanging the test.
std::vector<int> partialsOf(const LaState& s, int noteSlot) {
  std::vector<int> p;
  for (uint8_t e = s.note[noteSlot].partials; e != kNone && p.size() < 64; e = s.element[e].link) p.push_back(e / 2);
  return p;
}

// A part's notes in list order; any link with bit 7 set ends the list.
std::vector<int> notesOf(const LaState& s, int part) {
  std::vector<int> n;
  for (uint8_t x = s.parts[part].noteHead; !(x & 0x80) && n.size() < 64; x = s.note[x].next) n.push_back(x);
  return n;
}

TEST(LaNoteOn, OneSynthesisedPartialCostsItsSetupAndHoldsItsStart) {
  Rig rig;
  rig.setTimbre(0, la_rig::oneSynth());
  const uint64_t end = rig.scheduler().noteOn(kStart, 0, 60, 100);
  // The routine ends 863 + 2308 units after the start, and all six writes are posted at that end,
  // 3171 units on.
  EXPECT_EQ(end, kStart + 863 + 2308);
  const auto& ops = rig.recorder.ops;
  ASSERT_EQ(ops.size(), 6u);
  for (const Posted& p : ops) EXPECT_EQ(p.time, kStart + 3171);
  // The first write sets pitch 0xFFFF, the value the power-on test counts as a partial switched
  // off, before the mode, shape and two ramps. The last write sets the base pitch and is posted as
  // Holding; the others are posted as Timed.
  EXPECT_EQ(std::get<Pitch>(ops[0].op).pitch, 0xFFFF);
  EXPECT_TRUE(std::holds_alternative<SynthMode>(ops[1].op));
  EXPECT_TRUE(std::holds_alternative<SynthShape>(ops[2].op));
  EXPECT_TRUE(std::holds_alternative<RampA>(ops[3].op));  // cutoff
  EXPECT_TRUE(std::holds_alternative<RampB>(ops[4].op));  // amplitude
  const int p = std::get<Pitch>(ops[0].op).slot;
  EXPECT_EQ(std::get<Pitch>(ops[5].op).pitch, rig.state().partial[p].basePitch);
  EXPECT_EQ(ops[5].how, LaObserver::Post::Holding);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(ops[size_t(i)].how, LaObserver::Post::Timed) << i;
  // One partial leaves the free list, and the part holds one active note.
  EXPECT_EQ(rig.state().freeCount, 31);
  EXPECT_EQ(rig.state().parts[0].active, 1);
  EXPECT_EQ(la_invariants::check(rig.state()), "");
}

TEST(LaNoteOn, APcmPartialSetsUpFaster) {
  Rig rig;
  rig.setTimbre(0, la_rig::onePcm());
  // A PCM partial's setup costs 1864 units, against 2308 for a synthesised one.
  EXPECT_EQ(rig.scheduler().noteOn(kStart, 0, 60, 100), kStart + 863 + 1864);
  const auto& ops = rig.recorder.ops;
  ASSERT_EQ(ops.size(), 6u);
  EXPECT_TRUE(std::holds_alternative<PcmMode>(ops[1].op));
  EXPECT_TRUE(std::holds_alternative<PcmPages>(ops[2].op));
  // Here RampB comes first with a zero segment and RampA carries the amplitude, the reverse of the
  // synthesised order.
  EXPECT_EQ(std::get<RampB>(ops[3].op).seg, rampSeg(0, false, 0));  // no filter envelope
  EXPECT_TRUE(std::holds_alternative<RampA>(ops[4].op));            // amplitude
  const int p = std::get<Pitch>(ops[0].op).slot;
  EXPECT_EQ(rig.state().partial[p].tvfPhase, 6);
  EXPECT_TRUE(rig.state().partial[p].config & 0x80);
}

TEST(LaNoteOn, ASameKeyNoteFadesTheOldOneFirst) {
  for (bool keepBoth : {false, true}) {
    Rig rig;
    rig.setTimbre(0, la_rig::threeSynth());
    // A patchTemp[0][5] of 2 lets a second note on the same key play beside the first. With 0, the
    // old note's three partials are faded first.
    rig.state().patchTemp[0][5] = keepBoth ? 2 : 0;
    LaScheduler& sched = rig.scheduler();
    uint64_t t = sched.noteOn(kStart, 0, 60, 100);
    const std::vector<int> old = partialsOf(rig.state(), notesOf(rig.state(), 0)[0]);
    rig.recorder.clear();
    // The second note-on starts where the first one's cost ended.
    t = sched.noteOn(t, 0, 60, 100);
    EXPECT_EQ(la_invariants::check(rig.state()), "") << keepBoth;
    EXPECT_EQ(sched.forcedAborts, 0);
    if (keepBoth) {
      EXPECT_EQ(notesOf(rig.state(), 0).size(), 2u);
      continue;
    }
    // Two quick fades per old partial, posted before anything else.
    const auto& ops = rig.recorder.ops;
    ASSERT_GE(ops.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
      // Ops 0 to 5 are all quick fades, two per old partial in list order, so op i belongs to old
      // partial i / 2.
      const RampB* fade = std::get_if<RampB>(&ops[i].op);
      ASSERT_NE(fade, nullptr) << i;
      EXPECT_EQ(fade->slot, old[i / 2]);
      EXPECT_EQ(fade->seg, rampSeg(0x40, true, 0x7F));
    }
    // The old note leaves the part's list, and the used count is the new note's three partials.
    EXPECT_EQ(notesOf(rig.state(), 0).size(), 1u);
    EXPECT_EQ(rig.state().parts[0].used, 3);
  }
}

TEST(LaNoteOn, AStealTakesAReleasedNoteOfAPartOverItsReserve) {
  Rig rig;
  LaState& s = rig.state();
  rig.setTimbre(3, la_rig::oneSynth());
  LaScheduler& sched = rig.scheduler();
  uint64_t t = kStart;
  // Five one-partial notes take part 3 past its reserve.
  for (int key = 60; key < 65; ++key) t = sched.noteOn(t, 3, key, 100);
  ASSERT_GT(s.parts[3].used, s.parts[3].reserve);
  // Releasing key 62 marks the third note with flag 0x40, and stealChoice then picks that released
  // note over the sounding ones.
  t = sched.routine(t, 3, {0x84, 62, 0});
  const int released = notesOf(s, 3)[2];
  ASSERT_TRUE(s.note[released].flags & 0x40);
  EXPECT_EQ(stealChoice(s, 0), released);
  EXPECT_EQ(la_invariants::check(s), "");
}

TEST(LaNoteOn, RingPairsOnAListOfSinglesPlayTheirFirstPartialsAlone) {
  Rig rig;
  LaState& s = rig.state();
  rig.setTimbre(0, la_rig::oneSynth());
  rig.setTimbre(1, la_rig::ringPair(true));
  LaScheduler& sched = rig.scheduler();
  uint64_t t = kStart;
  // Part 0 first fills all 32 partials with one-partial notes.
  for (int key = 40; key < 72; ++key) t = sched.noteOn(t, 0, key, 100);
  ASSERT_EQ(s.freeCount, 0);
  // Free every even partial: the list then holds singles only.
  for (int note : notesOf(s, 0)) {
    if (partialsOf(s, note)[0] % 2 == 0) rig.sim.control->cutNote(note);
  }
  // cutNote returns a note's partial to the free list at once. The ops it posts are cleared, so
  // the recorder holds nothing from the cuts.
  rig.sim.control->ops->clear();
  ASSERT_EQ(s.freeCount, 16);
  ASSERT_EQ(la_invariants::check(s), "");
  // The ring pair then gets two even partials from different pairs and takes two of the 16 free
  // ones.
  t = sched.noteOn(t, 1, 60, 100);
  const std::vector<int> notes = notesOf(s, 1);
  ASSERT_EQ(notes.size(), 1u);
  const std::vector<int> partials = partialsOf(s, notes[0]);
  ASSERT_EQ(partials.size(), 2u);
  for (int p : partials) {
    EXPECT_EQ(p % 2, 0) << p;
    EXPECT_FALSE(s.partial[p].config & 0x20) << p;  // started without its ring partner
  }
  EXPECT_EQ(s.freeCount, 14);
  EXPECT_EQ(la_invariants::check(s), "");
}

TEST(LaNoteOn, RhythmTimbresSixAndSevenChokeEachOther) {
  Rig rig;
  LaState& s = rig.state();
  // Rhythm temp rows are indexed from key 24, so these rows belong to keys 36 and 42.
  s.rhythmTemp[36 - 24][0] = 0x47;  // ROM rhythm timbre 7: key value 0
  s.rhythmTemp[42 - 24][0] = 0x46;  // timbre 6: key value 1
  LaScheduler& sched = rig.scheduler();
  uint64_t t = sched.noteOn(kStart, kRhythmPart, 36, 100);
  const int open = notesOf(s, kRhythmPart)[0];
  EXPECT_EQ(s.note[open].key, 0);
  const std::vector<int> partials = partialsOf(s, open);
  // The second note releases the first: its note gets flag 0x40, and the first element of each of
  // its partials turns kSlotReleased.
  t = sched.noteOn(t, kRhythmPart, 42, 100);
  EXPECT_TRUE(s.note[open].flags & 0x40);
  for (int p : partials) EXPECT_EQ(s.element[2 * p].slotState, kSlotReleased);
  const std::vector<int> notes = notesOf(s, kRhythmPart);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(s.note[notes[1]].key, 1);
  EXPECT_EQ(la_invariants::check(s), "");
}

TEST(LaRelease, ThreePartialsReleaseOneEvery391Units) {
  Rig rig;
  rig.setTimbre(0, la_rig::threeSynth());
  LaScheduler& sched = rig.scheduler();
  // The release routine costs 346 units before the first partial and 413 per partial after that,
  // and each partial's pitch is due 391 units after the previous one's.
  const uint64_t t = sched.noteOn(kStart, 0, 60, 100) + 5000;
  const std::vector<int> partials = partialsOf(rig.state(), notesOf(rig.state(), 0)[0]);
  rig.recorder.clear();
  const uint64_t end = sched.routine(t, 0, {0x81, 60, 0});
  const uint64_t at = t + 346;
  EXPECT_EQ(end, at + 3 * 413);
  // pitchDue counts in units of 2048. The k-th due time splits at + 391k into at's high part plus
  // the carry out of its low 11 bits; with at's low bits at 2000, partial 1's 2391 carries one.
  const uint64_t s = at & 2047;
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(rig.state().partial[partials[k]].pitchDue, uint16_t((at >> 11) + ((s + 391 * k) >> 11))) << k;
    EXPECT_EQ(rig.state().partial[partials[k]].pitchPhase, 5);
  }
  const auto& ops = rig.recorder.ops;
  ASSERT_EQ(ops.size(), 6u);
  // Two writes per partial, at about the half and the whole of each 413-unit step: 206 and 413,
  // then 619 and 826, and so on.
  const uint64_t offsets[6] = {206, 413, 619, 826, 1032, 1239};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(ops[i].time, at + offsets[i]) << i;
  // After the release no note is active, yet the part still counts its three partials as used.
  EXPECT_EQ(rig.state().parts[0].active, 0);
  EXPECT_EQ(rig.state().parts[0].used, 3);
  EXPECT_EQ(la_invariants::check(rig.state()), "");
}

TEST(LaChannel, BendAndPanpot) {
  struct Bend {
    uint8_t lsb, msb, range;
    int16_t bend;
  };
  // The message carries the low 7 bits, then the high ones, so 0/0x40 is the centre and gives 0.
  // Range 2 at the bottom gives -683, and range 12 at the top gives 4097.
  for (const Bend b : {Bend{0, 0x40, 2, 0}, Bend{0, 0, 2, -683}, Bend{0x7F, 0x7F, 12, 4097}}) {
    Rig rig;
    rig.state().patchTemp[0][4] = b.range;
    // Each bend costs 353 units whatever its value.
    EXPECT_EQ(rig.scheduler().routine(kStart, 0, {0xE1, b.lsb, b.msb}), kStart + 353);
    EXPECT_EQ(rig.state().parts[0].bend, b.bend) << int(b.lsb) << "/" << int(b.msb);
  }
  struct Pan {
    uint8_t value, panpot;
  };
  // Controller 10 maps 0..127 onto a panpot of 0..14 in patchTemp[0][9], at 292 units each.
  for (const Pan p : {Pan{127, 14}, Pan{64, 7}, Pan{0, 0}}) {
    Rig rig;
    EXPECT_EQ(rig.scheduler().routine(kStart, 0, {0xB1, 10, p.value}), kStart + 292);
    EXPECT_EQ(rig.state().patchTemp[0][9], p.panpot) << int(p.value);
  }
}

TEST(LaChannel, HoldPedalAndSustainMode) {
  Rig rig;
  LaState& s = rig.state();
  rig.setTimbre(0, la_rig::oneSynth());
  LaScheduler& sched = rig.scheduler();
  uint64_t t = sched.noteOn(kStart, 0, 60, 100);
  const int n = notesOf(s, 0)[0];
  // With controller 64 at 127, a note-off only sets bit 7 of the note's key and leaves the release
  // flag clear.
  t = sched.routine(t, 0, {0xB1, 64, 127});
  t = sched.routine(t, 0, {0x81, 60, 0});
  EXPECT_EQ(s.note[n].key, 0x80 | 60);  // held by the pedal
  EXPECT_FALSE(s.note[n].flags & 0x40);
  const uint64_t before = t;
  // The held note's key is now 0x80 | 60, so the repeated note-off finds no note and costs the
  // routine's bare 346 units.
  t = sched.routine(t, 0, {0x81, 60, 0});  // no longer matches
  EXPECT_EQ(t, before + 346);
  // Lifting the pedal releases the held note.
  t = sched.routine(t, 0, {0xB1, 64, 0});
  EXPECT_TRUE(s.note[n].flags & 0x40);
  EXPECT_EQ(s.parts[0].active, 0);

  // All sound off releases even with the pedal down.
  t = sched.noteOn(t, 0, 62, 100);
  t = sched.routine(t, 0, {0xB1, 64, 127});
  t = sched.routine(t, 0, {0xB1, 120 + 4, 0});
  EXPECT_EQ(s.parts[0].active, 0);

  // A sustain-mode timbre ignores note-off.
  Rig sustained;
  sustained.setTimbre(0, la_rig::sustaining(1));
  uint64_t u = sustained.scheduler().noteOn(kStart, 0, 60, 100);
  // The sustain-mode note stays active after a matching note-off.
  u = sustained.scheduler().routine(u, 0, {0x81, 60, 0});
  EXPECT_EQ(sustained.state().parts[0].active, 1);
  EXPECT_EQ(la_invariants::check(s), "");
}

TEST(LaSysex, SystemAreaWrites) {
  {
    Rig rig;
    LaScheduler& sched = rig.scheduler();
    // A DT1 with device 0x10, address 10 00 16 and data 0x50. Its checksum 0x0A brings the address
    // and data bytes to a multiple of 128 (0x76 + 0x0A = 0x80), and la_rig::dt1 builds the same
    // bytes.
    const std::vector<uint8_t> m = {0xF0, 0x41, 0x10, 0x16, 0x12, 0x10, 0x00, 0x16, 0x50, 0x0A, 0xF7};
    EXPECT_EQ(m, la_rig::dt1(0x10, 0x10, 0x00, 0x16, {0x50}));
    uint64_t t = sched.sysex(kStart, m);
    // The write sets the applied volume at once, but the duty write is posted only by a later
    // pass, which takes volumeDuty[80].
    EXPECT_EQ(rig.state().appliedVolume, 80);
    rig.recorder.clear();
    t = sched.pass(t + 48);
    ASSERT_EQ(rig.recorder.ops.size(), 1u);
    EXPECT_EQ(std::get<PwmDuty>(rig.recorder.ops[0].op).duty, rig.rom().volumeDuty[80]);
  }
  {
    Rig rig;
    // Four reserves of 10 are written at address 10 00 04, with five zeros after them.
    rig.scheduler().sysex(kStart, la_rig::dt1(0x10, 0x10, 0x00, 0x04, {10, 10, 10, 10, 0, 0, 0, 0, 0}));
    const uint8_t* r = rig.state().system + kReserveAt;
    // The stored reserves add to 32 where the written ones add to 40: the first three keep 10, and
    // the fourth is cut to 2, which part 4 then holds.
    EXPECT_EQ((std::vector<uint8_t>(r, r + 9)), (std::vector<uint8_t>{10, 10, 10, 2, 0, 0, 0, 0, 0}));
    EXPECT_EQ(rig.state().parts[3].reserve, 2);
  }
  struct Tune {
    uint8_t value;
    int16_t offset;
  };
  // Address 10 00 00 sets the tuning: 64 gives no offset, 0 gives -171 and 127 gives 168.
  for (const Tune c : {Tune{64, 0}, Tune{0, -171}, Tune{127, 168}}) {
    Rig rig;
    rig.scheduler().sysex(kStart, la_rig::dt1(0x10, 0x10, 0x00, 0x00, {c.value}));
    EXPECT_EQ(rig.state().tuneOffset, c.offset) << int(c.value);
  }
}

TEST(LaSysex, PartAddressedTimbreWrite) {
  Rig rig;
  // Here the byte after the header is matched against the parts' receive channels. Address 02 00
  // 00 is the timbre temp of each part that receives on that channel.
  const std::vector<uint8_t> m = la_rig::dt1(0x05, 0x02, 0x00, 0x00, {'X', 'Y'});
  rig.scheduler().sysex(kStart, m);
  EXPECT_NE(rig.state().timbreTemp[0][0], 'X');  // no part receives on channel 5
  // Stored channels are zero-based (part 1 holds 1 for MIDI channel 2), so a 5 makes part 1
  // receive the message.
  rig.state().system[kChannelAt + 0] = 5;
  rig.scheduler().sysex(kStart, m);
  EXPECT_EQ(rig.state().timbreTemp[0][0], 'X');
  EXPECT_EQ(rig.state().timbreTemp[0][1], 'Y');
}

TEST(LaSysex, BadMessagesOnlyCostTheirReception) {
  Rig rig;
  std::vector<uint8_t> m = la_rig::dt1(0x10, 0x10, 0x00, 0x16, {0x50});
  // Flipping the checksum's low bit means the sum is no longer a multiple of 128.
  m[m.size() - 2] ^= 1;  // checksum
  // A rejected message costs 254 units per byte plus 121, and leaves the volume at its power-on
  // 100.
  EXPECT_EQ(rig.scheduler().sysex(kStart, m), kStart + 254 * m.size() + 121);
  EXPECT_EQ(rig.state().appliedVolume, 100);
}

TEST(LaSysex, AllResetRestoresMemoryButTheMasterVolume) {
  Rig fresh;
  Rig rig;
  LaState& s = rig.state();
  rig.setTimbre(0, la_rig::threeSynth());
  LaScheduler& sched = rig.scheduler();
  uint64_t t = sched.noteOn(kStart, 0, 60, 100);
  t = sched.sysex(t, la_rig::dt1(0x10, 0x10, 0x00, 0x16, {60}));
  // These writes change memory areas that the reset must bring back.
  t = sched.sysex(t, la_rig::dt1(0x10, 0x05, 0x00, 0x00, {3, 4, 5}));
  t = sched.sysex(t, la_rig::dt1(0x10, 0x08, 0x00, 0x00, {1, 2, 3}));
  const uint64_t end = sched.allReset(t);
  // The reset costs 3207 units, plus three times 413 (the per-partial release cost seen above),
  // plus 379012.
  EXPECT_EQ(end, t + 3207 + 413 * 3 + 379012);
  const LaState& f = fresh.state();
  EXPECT_EQ(std::memcmp(s.patchTemp, f.patchTemp, sizeof s.patchTemp), 0);
  EXPECT_EQ(std::memcmp(s.rhythmTemp, f.rhythmTemp, sizeof s.rhythmTemp), 0);
  EXPECT_EQ(std::memcmp(s.timbreTemp, f.timbreTemp, sizeof s.timbreTemp), 0);
  EXPECT_EQ(std::memcmp(s.patchMemory, f.patchMemory, sizeof s.patchMemory), 0);
  EXPECT_EQ(std::memcmp(s.timbreMemory, f.timbreMemory, sizeof s.timbreMemory), 0);
  // Only the system bytes before the master volume are compared; the master volume keeps the 60
  // written before the reset.
  EXPECT_EQ(std::memcmp(s.system, f.system, kMasterVolume), 0);
  EXPECT_EQ(s.system[kMasterVolume], 60);
  EXPECT_EQ(s.freeCount, 32);
  EXPECT_EQ(la_invariants::check(s), "");
}

}  // namespace
