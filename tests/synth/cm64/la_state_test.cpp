// The LA firmware state at power-on, the power-on writes, and the change of
// the partial count; the cost tables the scheduler charges.
#include <gtest/gtest.h>

#include <vector>

#include "support/la_invariants.h"
#include "support/la_rig.h"

namespace {

using namespace cm64sim;
using la_rig::Rig;

// Follows element links from freeHead. Each link's low 7 bits index the element, and the raw link,
// bit 7 included, is what gets recorded. The cap of 200 guards against loops.
std::vector<int> freeList(const LaState& s) {
  std::vector<int> links;
  for (uint8_t link = s.freeHead; link != kNone && links.size() < 200; link = s.element[link & 0x7F].link)
    links.push_back(link);
  return links;
}

// The free note slots in order; any value with bit 7 set ends the list.
std::vector<int> freeNotes(const LaState& s) {
  std::vector<int> slots;
  for (uint8_t n = s.freeNotes; !(n & 0x80) && slots.size() < 200; n = s.note[n].next) slots.push_back(n);
  return slots;
}

// The free list a fresh state should hold. Pair k gives element 4k flagged with bit 7, then
// element 4k + 2, one entry per partial of the pair; for 32 partials the last pair is 0xBC and 62.
std::vector<int> pairsList(int partials) {
  std::vector<int> links;
  for (int k = 0; 2 * k < partials; ++k) {
    links.push_back(4 * k | 0x80);
    links.push_back(4 * k + 2);
  }
  return links;
}

std::vector<int> upTo(int n) {
  std::vector<int> v;
  for (int i = 0; i < n; ++i) v.push_back(i);
  return v;
}

TEST(LaPowerOn, FreeListsPartsAndSystemArea) {
  Rig rig;
  const LaState& s = rig.state();
  EXPECT_EQ(s.freeCount, 32);
  // 0x80 is element 0 with its flag.
  EXPECT_EQ(s.freeHead, 0x80);
  const std::vector<int> list = freeList(s);
  EXPECT_EQ(list, pairsList(32));
  EXPECT_EQ(list[list.size() - 2], 0xBC);
  EXPECT_EQ(list.back(), 62);
  EXPECT_EQ(freeNotes(s), upTo(32));
  for (int k = 0; k < 8; ++k) EXPECT_EQ(s.system[kChannelAt + k], k + 1) << "part " << k + 1;  // MIDI 2-9
  EXPECT_EQ(s.system[kChannelAt + kRhythmPart], 9);  // MIDI channel 10
  EXPECT_EQ(s.system[kMasterVolume], 100);
  EXPECT_EQ(s.appliedVolume, 100);
  // System bytes 1 to 3 hold 0, 5 and 3, the same values the power-on reverb write carries as
  // mode, time and level.
  EXPECT_EQ((std::array<uint8_t, 3>{s.system[1], s.system[2], s.system[3]}), (std::array<uint8_t, 3>{0, 5, 3}));
  for (const PartRuntime& p : s.parts) {
    EXPECT_EQ(p.noteHead, kNone);
    EXPECT_EQ(p.level, 100);
    EXPECT_EQ(p.rpnLsb, kNone);
  }
  EXPECT_EQ(la_invariants::check(s), "");
  // Part 1's timbre temp is its power-on preset.
  const Timbre preset = rig.rom().presetTimbre(0, 0);
  EXPECT_TRUE(std::equal(preset.begin(), preset.end(), s.timbreTemp[0]));
}

TEST(LaPowerOn, FiftyWritesAppliedAtOnce) {
  Rig rig;
  // reset posts all 50 writes as Immediate: 4 control bytes, 32 pitch-offs (one per partial), 12
  // group words, then the reverb parameters at index 48 and the volume duty at 49.
  rig.scheduler().reset();
  const auto& ops = rig.recorder.ops;
  ASSERT_EQ(ops.size(), 50u);
  int control = 0, off = 0, groups = 0;
  for (const la_rig::Posted& p : ops) {
    EXPECT_EQ(p.how, LaObserver::Post::Immediate);
    control += std::holds_alternative<ControlByte>(p.op);
    groups += std::holds_alternative<GroupWord>(p.op);
    if (const Pitch* pitch = std::get_if<Pitch>(&p.op)) off += pitch->pitch == 0xFFFF;
  }
  EXPECT_EQ(control, 4);
  EXPECT_EQ(off, 32);
  EXPECT_EQ(groups, 12);
  const ReverbParams reverb = std::get<ReverbParams>(ops[48].op);
  EXPECT_EQ((std::array<int, 3>{reverb.mode, reverb.time, reverb.level}), (std::array<int, 3>{0, 5, 3}));
  EXPECT_EQ(std::get<PwmDuty>(ops[49].op).duty, rig.rom().volumeDuty[100]);
}

TEST(LaPowerOn, ResetMemoryCanKeepTheMasterVolume) {
  Rig rig;
  LaState& s = rig.state();
  s.system[kMasterVolume] = 60;
  // With the flag true, resetMemory keeps the master volume of 60 and applies it; with false it
  // goes back to the power-on 100.
  s.resetMemory(rig.rom(), true);
  EXPECT_EQ(s.system[kMasterVolume], 60);
  EXPECT_EQ(s.appliedVolume, 60);
  s.resetMemory(rig.rom(), false);
  EXPECT_EQ(s.appliedVolume, 100);
}

TEST(LaVoiceLimit, CutsSoundingNotesAndRebuildsTheLists) {
  Rig rig;
  rig.setTimbre(0, la_rig::threeSynth());
  LaScheduler& sched = rig.scheduler();
  uint64_t t = 0;
  // Three three-partial notes take 9 of the 32 partials.
  for (int key : {60, 62, 64}) t = sched.noteOn(t, 0, key, 100);
  ASSERT_EQ(rig.state().freeCount, 32 - 9);
  // Going to 48 cuts every sounding note, so all 48 partials and all 48 note slots are free and
  // part 1 has no notes.
  sched.setVoiceLimit(48);
  const LaState& s = rig.state();
  EXPECT_EQ(s.partialCount, 48);
  EXPECT_EQ(s.freeCount, 48);
  EXPECT_EQ(freeList(s), pairsList(48));
  EXPECT_EQ(freeNotes(s), upTo(48));
  EXPECT_EQ(s.parts[0].noteHead, kNone);
  EXPECT_EQ(la_invariants::check(s), "");
}

TEST(LaVoiceLimit, ClampsAndIgnoresTheCurrentCount) {
  struct Case {
    int asked, count;
  };
  // Each rig starts from 64, so the result does not depend on the count before. 20 and -1 give 32,
  // 100 gives 64, and 33 gives 32.
  for (const Case c : {Case{20, 32}, Case{100, 64}, Case{-1, 32}, Case{48, 48}, Case{33, 32}}) {
    Rig rig;
    rig.scheduler().setVoiceLimit(64);
    rig.scheduler().setVoiceLimit(c.asked);
    EXPECT_EQ(rig.state().partialCount, c.count) << c.asked;
    EXPECT_EQ(la_invariants::check(rig.state()), "") << c.asked;
  }
  Rig rig;
  // A limit equal to the present 32 posts nothing.
  rig.scheduler().setVoiceLimit(32);
  EXPECT_TRUE(rig.recorder.ops.empty());
}

// The cost tables as the firmware's timing tables give them.
TEST(LaCosts, TvpAndExtTables) {
  struct Row {
    int flags, count, total;
  };
  const Row tvp[26] = {{0x184, 0, 475},  {0x182, 0, 547},  {0x084, 0, 475},  {0x102, 0, 540},  {0x082, 0, 541},
                       {0x1D4, 0, 947},  {0x1CC, 0, 879},  {0x1B4, 1, 681},  {0x002, 0, 541},  {0x1FC, 3, 1836},
                       {0x1D0, 0, 844},  {0x104, 0, 475},  {0x1F4, 2, 1539}, {0x1F4, 1, 1286}, {0x0D4, 0, 1003},
                       {0x154, 0, 986},  {0x1FC, 1, 1180}, {0x0B4, 1, 681},  {0x0FC, 3, 1828}, {0x0CC, 0, 873},
                       {0x14C, 0, 890},  {0x0D0, 0, 829},  {0x17C, 3, 1828}, {0x134, 1, 681},  {0x174, 1, 1384},
                       {0x054, 0, 993}};
  // Each row's opTime is its total less 36. Given the flags with the count in bits 16 and up,
  // tvpCost returns the row's total.
  for (size_t i = 0; i < 26; ++i) {
    const lacost::TvpRow& r = lacost::kTvp[i];
    EXPECT_EQ((std::array<int, 4>{r.flags, r.count, r.total, r.opTime}),
              (std::array<int, 4>{tvp[i].flags, tvp[i].count, tvp[i].total, tvp[i].total - 36}))
        << "row " << i;
    EXPECT_EQ(LaScheduler::tvpCost(TvpPath(tvp[i].flags | tvp[i].count << 16)).total, tvp[i].total) << "row " << i;
  }
  // Paths with no row of their own.
  EXPECT_EQ(LaScheduler::tvpCost(0x0A2).total, 547);
  EXPECT_EQ(LaScheduler::tvpCost(0x188).total, 879);
  EXPECT_EQ(LaScheduler::tvpCost(0x190).total, 947);
  EXPECT_EQ(LaScheduler::tvpCost(0x1C4 | 5 << 16).total, 475);

  const Row ext[7] = {{4, 1, 603}, {2, 1, 382}, {28, 3, 634}, {28, 6, 673}, {1, 0, 62}, {28, 4, 970}, {0, 1, 147}};
  for (size_t i = 0; i < 7; ++i) {
    const lacost::ExtRow& r = lacost::kExt[i];
    EXPECT_EQ((std::array<int, 3>{r.result, r.ops, r.total}),
              (std::array<int, 3>{ext[i].flags, ext[i].count, ext[i].total}))
        << "row " << i;
    // extCost returns the row total for each listed result and op count.
    EXPECT_EQ(lacost::extCost(r.result, r.ops), r.total) << "row " << i;
  }
  // Unlisted pairs fall to listed totals. Result 28 costs with 2 ops what it costs with 3, and
  // with 9 ops what it costs with 6; results 6, 10, 8 and 16 cost what 4, 2, 28 and 4 do.
  EXPECT_EQ(lacost::extCost(28, 2), 634u);
  EXPECT_EQ(lacost::extCost(28, 9), 673u);
  EXPECT_EQ(lacost::extCost(6, 0), 603u);
  EXPECT_EQ(lacost::extCost(10, 0), 382u);
  EXPECT_EQ(lacost::extCost(8, 0), 634u);
  EXPECT_EQ(lacost::extCost(16, 0), 603u);
}

}  // namespace
