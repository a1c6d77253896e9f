/*
 * Commands posted from any thread wait until drain runs them on the draining thread, in posting
 * order. posted and done count commands queued and run, and drain returns how many it ran. A
 * command posted while a drain is running waits for the next drain. Concurrent posters each keep
 * their own order.
 */
#include "runtime/command_queue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(CommandQueue, CommandsRunInPostingOrderAtTheNextDrain) {
  mac::CommandQueue queue;
  std::vector<int> ran;
  for (int i = 0; i < 5; ++i) queue.post([&ran, i] { ran.push_back(i); });
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(queue.posted(), 5u);
  EXPECT_EQ(queue.done(), 0u);

  EXPECT_EQ(queue.drain(), 5u);
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(queue.done(), queue.posted());
  EXPECT_EQ(queue.drain(), 0u);
}

TEST(CommandQueue, ACommandPostedWhileOthersRunWaitsForTheNextDrain) {
  mac::CommandQueue queue;
  std::vector<int> ran;
  queue.post([&] {
    ran.push_back(1);
    // This post happens during the drain, so it is counted in posted at once but runs only at the
    // second drain.
    queue.post([&] { ran.push_back(3); });
  });
  queue.post([&] { ran.push_back(2); });
  EXPECT_EQ(queue.drain(), 2u);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_EQ(queue.posted(), 3u);
  EXPECT_EQ(queue.drain(), 1u);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(CommandQueue, EachThreadsCommandsKeepTheirOrderWhilePostedConcurrently) {
  mac::CommandQueue queue;
  constexpr int kThreads = 3, kEach = 2000;
  // last and in_order are touched only by commands, and those run inside drain on this thread.
  std::vector<int> last(kThreads, -1);
  bool in_order = true;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        queue.post([&, t, i] {
          in_order = in_order && last[t] == i - 1;
          last[t] = i;
        });
      }
    });
  }
  while (queue.done() < kThreads * kEach) queue.drain();
  // The posters have all posted by the time done reaches 6000, so join does not wait on unfinished
  // work.
  for (std::thread& poster : posters) poster.join();
  EXPECT_TRUE(in_order);
  EXPECT_EQ(queue.posted(), uint32_t{kThreads * kEach});
}

}  // namespace
