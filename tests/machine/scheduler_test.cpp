// The picosecond scheduler: dispatch order, the earliest-deadline cache and
// the slice shortening that lets an event armed mid-slice run on time.
#include "machine/scheduler.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using x68k::Scheduler;

struct Recorder {
  Scheduler* scheduler = nullptr;
  std::vector<std::pair<int, uint64_t>> runs;  // (param, time seen)
};

void record(void* context, int param) {
  auto* r = static_cast<Recorder*>(context);
  r->runs.emplace_back(param, r->scheduler->now_ps());
}

// A fake CPU slice: elapsed time and whether the slice was asked to end.
struct FakeCpu {
  uint64_t elapsed_ps = 0;
  int end_requests = 0;
};

uint64_t fake_elapsed(void* user) { return static_cast<FakeCpu*>(user)->elapsed_ps; }
void fake_end(void* user) { ++static_cast<FakeCpu*>(user)->end_requests; }

class SchedulerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s.clear(&fake_elapsed, &fake_end, &cpu);
    rec.scheduler = &s;
  }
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

TEST_F(SchedulerTest, CurrentTimeFollowsTheCpuOnlyInsideASlice) {
  cpu.elapsed_ps = 250;
  EXPECT_EQ(s.current_ps(), 0u);
  s.begin_slice(10000);
  EXPECT_EQ(s.current_ps(), 250u);
  EXPECT_EQ(s.now_ps(), 0u);
  s.end_slice();
  EXPECT_EQ(s.current_ps(), 0u);
}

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
    cpu = FakeCpu{};
  }
}

}  // namespace
