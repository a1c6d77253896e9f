// The wait of an idle thread: a signal ends it whether it comes before or
// during the wait, and without one the bound ends it. The bounds here are
// far beyond the test's hang guard, so a wait that missed its signal fails
// the test instead of ending by its bound.
#include "runtime/wake_signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/eventually.h"

namespace {

using test_wait::eventually;

constexpr uint64_t kMinute_us = 60000000;

TEST(WakeSignal, ASignalGivenBeforeTheWaitIsKept) {
  mac::WakeSignal signal;
  signal.notify();
  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    signal.wait_us(kMinute_us);
    woke = true;
  });
  EXPECT_TRUE(eventually([&] { return woke.load(); }));
  waiter.join();
}

TEST(WakeSignal, ASignalEndsAWaitInProgressAndIsUsedUp) {
  mac::WakeSignal signal;
  std::atomic<int> woke{0};
  std::thread waiter([&] {
    for (int i = 0; i < 2; ++i) {
      signal.wait_us(kMinute_us);
      ++woke;
    }
  });
  signal.notify();
  ASSERT_TRUE(eventually([&] { return woke.load() >= 1; }));
  // The second wait needs a signal of its own.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(woke.load(), 1);
  signal.notify();
  EXPECT_TRUE(eventually([&] { return woke.load() == 2; }));
  waiter.join();
}

TEST(WakeSignal, WithoutASignalTheBoundEndsTheWait) {
  mac::WakeSignal signal;
  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    signal.wait_us(1000);
    woke = true;
  });
  EXPECT_TRUE(eventually([&] { return woke.load(); }));
  waiter.join();
}

}  // namespace
