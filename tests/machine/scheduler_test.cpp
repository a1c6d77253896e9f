// The picosecond scheduler: dispatch order, the earliest-deadline cache and
// the slice shortening that lets an event armed mid-slice run on time.
#include "machine/scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using x68k::Scheduler;

// Collects one (param, now_ps) pair per handler run; SetUp points scheduler at the fixture's
// Scheduler so a handler can read the clock as it was when it ran.
struct Recorder {
  Scheduler* scheduler = nullptr;
  std::vector<std::pair<int, uint64_t>> runs;  // (param, time seen)
};

// Handler with the scheduler's callback signature, whose context is the Recorder. Because it logs
// now_ps() at call time, the tests can check both the order of runs and the clock each handler
// saw.
void record(void* context, int param) {
  auto* r = static_cast<Recorder*>(context);
  r->runs.emplace_back(param, r->scheduler->now_ps());
}

// A fake CPU slice: elapsed time and whether the slice was asked to end.
struct FakeCpu {
  // What fake_elapsed reports as time spent so far in the current slice; current_ps() adds it only
  // while a slice is open.
  uint64_t elapsed_ps = 0;
  // Counts fake_end calls, one for each time the scheduler asks the running slice to stop early.
  int end_requests = 0;
};

uint64_t fake_elapsed(void* user) { return static_cast<FakeCpu*>(user)->elapsed_ps; }
void fake_end(void* user) { ++static_cast<FakeCpu*>(user)->end_requests; }

class SchedulerTest : public ::testing::Test {
 protected:
  // clear() installs the fake CPU hooks. The slice case table calls SetUp again for each case so
  // that each case starts from a freshly cleared scheduler; cpu is not touched here, which is why
  // that loop resets it by hand.
  void SetUp() override {
    s.clear(&fake_elapsed, &fake_end, &cpu);
    rec.scheduler = &s;
  }
  // Registers record with rec as context and returns the new slot index; the first test shows
  // indices 0, 1, 2, … in registration order.
  int add() { return s.add(&record, &rec); }

  FakeCpu cpu;
  Scheduler s;
  Recorder rec;
};

TEST_F(SchedulerTest, SlotsAreTakenInOrderAndStartIdle) {
  for (int i = 0; i < 5; ++i) EXPECT_EQ(add(), i);
  EXPECT_EQ(s.count(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(s.armed(i)) << "slot " << i;
  EXPECT_EQ(s.earliest_ps(), Scheduler::kIdle);
}

// Slot 2 at 500 runs first. The three slots tied at 1000 then run as 0, 1, 3 by slot index, not in
// the order 3, 1, 0 in which they were armed.
TEST_F(SchedulerTest, EqualDeadlinesRunInSlotOrderWhateverTheArmingOrder) {
  for (int i = 0; i < 4; ++i) add();
  s.arm(3, 1000, 3);
  s.arm(1, 1000, 1);
  s.arm(2, 500, 2);
  s.arm(0, 1000, 0);
  s.dispatch(1000);
  const std::vector<std::pair<int, uint64_t>> expected = {{2, 500}, {0, 1000}, {1, 1000}, {3, 1000}};
  EXPECT_EQ(rec.runs, expected);
  EXPECT_EQ(s.now_ps(), 1000u);
}

// A dispatch that stops 1 ps short of the deadline runs nothing but still moves the clock to its
// target, 4999.
TEST_F(SchedulerTest, DispatchStopsAtTheTargetAndMovesTheClockToIt) {
  add();
  s.arm(0, 5000, 7);
  s.dispatch(4999);
  EXPECT_TRUE(rec.runs.empty());
  EXPECT_EQ(s.now_ps(), 4999u);
  s.dispatch(5000);
  ASSERT_EQ(rec.runs.size(), 1u);
  EXPECT_EQ(rec.runs[0], std::make_pair(7, uint64_t{5000}));
  EXPECT_FALSE(s.armed(0));
}

// Re-arms slot 0 100 ps after the current time with param + 1 until param reaches 3. Starting at
// 100, this yields runs at 100, 200 and 300 inside one dispatch to 1000.
void rearm_twice(void* context, int param) {
  auto* r = static_cast<Recorder*>(context);
  r->runs.emplace_back(param, r->scheduler->now_ps());
  if (param < 3) r->scheduler->arm(0, r->scheduler->now_ps() + 100, param + 1);
}

TEST_F(SchedulerTest, AHandlerMayReArmItsOwnSlotInsideTheSameDispatch) {
  s.add(&rearm_twice, &rec);
  s.arm(0, 100, 1);
  s.dispatch(1000);
  const std::vector<std::pair<int, uint64_t>> expected = {{1, 100}, {2, 200}, {3, 300}};
  EXPECT_EQ(rec.runs, expected);
  EXPECT_EQ(s.now_ps(), 1000u);
}

// Arming can only lower the earliest cache, so re-arming slot 0 later leaves the cache at 100.
// Dispatch(200) passes the cache check, finds the real deadline 900 and runs it there, which moves
// the clock past the 200 target.
TEST_F(SchedulerTest, AStaleCacheStillRunsTheNextEventAndMovesTheClockToIt) {
  add();
  add();
  s.arm(0, 100, 0);
  s.arm(0, 900, 0);  // later: the cache stays at 100
  EXPECT_EQ(s.earliest_ps(), 100u);
  s.dispatch(200);
  ASSERT_EQ(rec.runs.size(), 1u);
  EXPECT_EQ(rec.runs[0].second, 900u);
  EXPECT_EQ(s.now_ps(), 900u);
}

TEST_F(SchedulerTest, DisarmingTheEarliestRecomputesTheCache) {
  add();
  add();
  s.arm(0, 100, 0);
  s.arm(1, 300, 0);
  s.disarm(0);
  EXPECT_EQ(s.earliest_ps(), 300u);
  s.disarm(1);
  EXPECT_EQ(s.earliest_ps(), Scheduler::kIdle);
}

// Outside a slice current_ps() ignores the CPU's 250 ps; inside one it reports 0 + 250, while
// now_ps() stays 0 until the slice ends.
TEST_F(SchedulerTest, CurrentTimeFollowsTheCpuOnlyInsideASlice) {
  cpu.elapsed_ps = 250;
  EXPECT_EQ(s.current_ps(), 0u);
  s.begin_slice(10000);
  EXPECT_EQ(s.current_ps(), 250u);
  EXPECT_EQ(s.now_ps(), 0u);
  s.end_slice();
  EXPECT_EQ(s.current_ps(), 0u);
}

// Arming during a slice ends the slice only when the deadline comes before the slice end. Here
// 4000 < 10000 pulls the end to 4000 and makes one end request; 10000 and 12000 leave it at 10000;
// outside a slice nothing changes.
TEST_F(SchedulerTest, ArmingInsideASliceEndsItOnlyForEarlierDeadlines) {
  struct Case {
    const char* name;
    bool in_slice;
    uint64_t deadline;
    int end_requests;
    uint64_t slice_end;
  };
  const Case cases[] = {
      {"before the slice end", true, 4000, 1, 4000},
      {"at the slice end", true, 10000, 0, 10000},
      {"after the slice end", true, 12000, 0, 10000},
      {"outside a slice", false, 4000, 0, 10000},
  };
  for (const Case& c : cases) {
    SetUp();
    add();
    s.begin_slice(10000);
    if (!c.in_slice) s.end_slice();
    s.arm(0, c.deadline, 0);
    EXPECT_EQ(cpu.end_requests, c.end_requests) << c.name;
    EXPECT_EQ(s.slice_end_ps(), c.slice_end) << c.name;
    // SetUp leaves cpu as it is, so the end-request count is cleared here before the next case.
    cpu = FakeCpu{};
  }
}

// The table as the rules state it, slot by slot over every registered slot:
// what the scheduler's scans over its armed slots must match, run for run.
struct ReferenceTable {
  // A free slot holds kIdle as its deadline, the same sentinel that earliest_ps() reports when
  // nothing is armed.
  struct Slot {
    uint64_t deadline = Scheduler::kIdle;
    int param = 0;
  };
  std::vector<Slot> slots;
  uint64_t now = 0;
  // The cache is only lowered by arm and only recomputed when the disarmed slot held it or an
  // event runs, so it can sit below every real deadline, as in the stale-cache test.
  uint64_t earliest = Scheduler::kIdle;

  uint64_t smallest() const {
    uint64_t e = Scheduler::kIdle;
    for (const Slot& s : slots) e = std::min(e, s.deadline);
    return e;
  }
  void arm(int slot, uint64_t deadline, int param) {
    slots[size_t(slot)] = Slot{deadline, param};
    if (deadline < earliest) earliest = deadline;
  }
  void disarm(int slot) {
    const uint64_t old = slots[size_t(slot)].deadline;
    slots[size_t(slot)].deadline = Scheduler::kIdle;
    // Recompute only when the slot being disarmed held the cached value; disarming any other slot
    // cannot change the minimum.
    if (old == earliest) earliest = smallest();
  }
  // One event, or -1 when the loop ends; the caller runs the handler's part.
  int next_event(uint64_t target) {
    // Only the cached value is tested against the target. A stale-low cache therefore lets the
    // scan below pick an event later than target, the same case the stale-cache test shows for the
    // scheduler.
    if (earliest > target) return -1;
    int pick = -1;
    for (size_t i = 0; i < slots.size(); ++i) {
      // The strict < keeps the lowest-numbered slot among equal deadlines, matching the slot-order
      // tie rule.
      if (slots[i].deadline != Scheduler::kIdle && (pick < 0 || slots[i].deadline < slots[size_t(pick)].deadline))
        pick = int(i);
    }
    // The cache was stale and nothing is armed, so it is reset to idle and the loop ends.
    if (pick < 0) {
      earliest = Scheduler::kIdle;
      return -1;
    }
    // The clock never moves backwards, even when the deadline picked is earlier than a time
    // already reached.
    now = std::max(now, slots[size_t(pick)].deadline);
    slots[size_t(pick)].deadline = Scheduler::kIdle;
    // The slot's param is kept and only its deadline is cleared, so the caller can still read the
    // param of the event it is about to run.
    earliest = smallest();
    return pick;
  }
};

// Handlers re-arm and disarm slots from a seeded generator, the same draws
// for the scheduler and for the reference.
struct Churn {
  Scheduler* scheduler = nullptr;
  ReferenceTable* reference = nullptr;
  // Both Churn instances start from seed 1. Their draws stay equal only while handlers act in the
  // same order on both sides, and that is what the run-for-run comparison checks.
  std::mt19937_64 draws{1};
  std::vector<std::pair<int, uint64_t>> runs;
  // Number of registered slots; the slot draws are taken modulo this.
  int slots = 0;

  // What a handler does: a few arms and disarms relative to now.
  void act(bool on_scheduler, uint64_t now) {
    // Each handler does 0, 1 or 2 actions. One kind in eight is a disarm and the rest are arms up
    // to 4999 ps past the handler's current time.
    const int n = int(draws() % 3);
    for (int k = 0; k < n; ++k) {
      const int slot = int(draws() % uint64_t(slots));
      const uint64_t kind = draws() % 8;
      const uint64_t deadline = now + draws() % 5000;
      const int param = int(draws() % 100);
      if (kind == 0) {
        if (on_scheduler) scheduler->disarm(slot);
        else reference->disarm(slot);
      } else {
        if (on_scheduler) scheduler->arm(slot, deadline, param);
        else reference->arm(slot, deadline, param);
      }
    }
  }
};

// The handler context carries only a slot number, so the scheduler-side Churn is reached through
// this global. It is set before the first dispatch and cleared at the end of each round.
Churn* g_churn = nullptr;

void churn_handler(void* context, int param) {
  // The context pointer is the slot index cast by the registration loop, not an object.
  const int slot = int(reinterpret_cast<intptr_t>(context));
  Churn& c = *g_churn;
  // Params stay below 100, so slot * 1000 + param identifies slot and param in one int; for
  // example slot 3 with param 42 is logged as 3042.
  c.runs.emplace_back(slot * 1000 + param, c.scheduler->now_ps());
  c.act(true, c.scheduler->now_ps());
}

TEST(SchedulerModelTest, RandomArmsDisarmsAndDispatchesMatchTheRulesRunForRun) {
  for (int slots : {1, 5, 27, 32}) {
    Scheduler s;
    // No CPU hooks are given; this test never opens a slice.
    s.clear(nullptr, nullptr, nullptr);
    ReferenceTable ref;
    ref.slots.resize(size_t(slots));
    Churn sched_side;
    sched_side.scheduler = &s;
    sched_side.slots = slots;
    Churn ref_side;
    ref_side.reference = &ref;
    ref_side.slots = slots;
    for (int i = 0; i < slots; ++i) s.add(&churn_handler, reinterpret_cast<void*>(intptr_t(i)));
    g_churn = &sched_side;

    // Seeded by the slot count, so each round uses its own fixed sequence of outer operations.
    std::mt19937_64 outer{uint64_t(slots)};
    uint64_t target = 0;
    for (int step = 0; step < 4000; ++step) {
      // Both sides take their handlers' draws from the same seed.
      const uint64_t kind = outer() % 4;
      // Kinds 0 and 1 disarm or arm on both sides with the same values; kinds 2 and 3, half the
      // steps, dispatch.
      if (kind == 0) {
        const int slot = int(outer() % uint64_t(slots));
        s.disarm(slot);
        ref.disarm(slot);
      } else if (kind == 1) {
        const int slot = int(outer() % uint64_t(slots));
        const uint64_t deadline = target + outer() % 20000;
        const int param = int(outer() % 100);
        s.arm(slot, deadline, param);
        ref.arm(slot, deadline, param);
      } else {
        // The target advances by 0 to 2999 ps; a step of 0 dispatches to the time already reached.
        target += outer() % 3000;
        s.dispatch(target);
        // Reference dispatch: take each event in turn, log it and let it act, the same way
        // churn_handler does inside the scheduler.
        for (int pick; (pick = ref.next_event(target)) >= 0;) {
          ref_side.runs.emplace_back(pick * 1000 + ref.slots[size_t(pick)].param, ref.now);
          ref_side.act(false, ref.now);
        }
        // As in the scheduler, the clock ends at the target. When a stale cache ran an event past
        // the target, the next line lifts the target to that later time so later arms stay ahead
        // of the clock.
        ref.now = std::max(ref.now, target);
        target = std::max(target, ref.now);
      }
      // After every step the cache, the clock and every slot's deadline must equal the
      // reference's, not just the final log.
      ASSERT_EQ(s.earliest_ps(), ref.earliest) << "slots " << slots << ", step " << step;
      ASSERT_EQ(s.now_ps(), ref.now) << "slots " << slots << ", step " << step;
      for (int i = 0; i < slots; ++i) ASSERT_EQ(s.deadline_ps(i), ref.slots[size_t(i)].deadline);
    }
    EXPECT_EQ(sched_side.runs, ref_side.runs) << "slots " << slots;
    // Requires well over 100 runs per slot, capped at 5 slots, so a round in which dispatch ran
    // next to nothing cannot pass on empty logs.
    EXPECT_GT(sched_side.runs.size(), 100u * size_t(std::min(slots, 5))) << "slots " << slots;
    g_churn = nullptr;
  }
}

}  // namespace
