// The SC-55 display hand-off between its two threads: the synth thread
// renders and publishes a snapshot whenever one was asked for, while the
// user-interface thread fills the panel every few milliseconds, as the synth
// host drives them. Each snapshot the writer makes is consistent (part 1
// receives on channel n and has level n), so a torn copy shows in the panel
// text; run under ThreadSanitizer (tests/README.md) this shows the hand-off
// free of data races.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "synth/sc55/display_view.h"

namespace {

TEST(Sc55DisplayThreads, SnapshotsCrossWholeWhileBothSidesRun) {
  sc55::DisplayView view;
  std::atomic<bool> running{true};
  std::atomic<unsigned long> published{0};

  std::thread synth([&] {
    sc55::DisplayEventLog log;
    uint64_t ticks = 0;
    for (uint32_t n = 0; running.load(std::memory_order_relaxed); ++n) {
      ticks += 40000;  // 64 frames at 32 kHz
      if (n % 500 == 0) {
        sc55::DisplayData data;
        std::memcpy(data.text.data(), "A SCROLLING MESSAGE TEXT", 24);
        data.length = 24;
        log.receive(data, n % 1000 == 0, ticks);
      }
      if (!view.takeRequest()) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        continue;
      }
      sc55::DisplaySnapshot snapshot;
      snapshot.parts[1].channel = uint8_t(n % 16);
      snapshot.parts[1].level = uint8_t(n % 16 + 1);
      snapshot.voices[0] = {uint16_t(n & 0x7FFF), 0, 1, 1};
      snapshot.frameCount = n;
      snapshot.events = log;
      snapshot.events.time = ticks;
      view.publish(snapshot);
      published.fetch_add(1, std::memory_order_relaxed);
    }
  });

  int torn = 0;
  int lit = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (unsigned long ms = 1; std::chrono::steady_clock::now() < end; ms += 3) {
    synth_lcd::Frame frame;
    view.fill(frame, ms);
    if (frame.lit) {
      ++lit;
      // Channel n shows as n + 1, level n + 1 as itself.
      if (std::memcmp(&frame.text[34], &frame.text[19], 3) != 0) ++torn;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  running.store(false);
  synth.join();
  EXPECT_EQ(torn, 0);
  EXPECT_GT(lit, 0);
  EXPECT_GT(published.load(), 0u);
}

}  // namespace
