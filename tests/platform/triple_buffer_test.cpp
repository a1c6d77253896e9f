/*
 * The writer fills back() and calls publish(). take() returns true only when something was
 * published since the last take, and front() then shows the newest published value. The tests
 * check that back and front never share storage, and that a reader thread sees only whole values
 * in rising order.
 */
#include "platform/triple_buffer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <thread>

namespace {

TEST(TripleBuffer, NothingToTakeBeforeTheFirstPublish) {
  platform::TripleBuffer<int> buffer;
  EXPECT_FALSE(buffer.take());
  // Before any publish, front holds a default value, 0 for int.
  EXPECT_EQ(buffer.front(), 0);
}

TEST(TripleBuffer, TheReaderGetsTheNewestOfSeveralPublishes) {
  platform::TripleBuffer<int> buffer;
  for (int value : {5, 6, 7}) {
    buffer.back() = value;
    buffer.publish();
  }
  EXPECT_TRUE(buffer.take());
  EXPECT_EQ(buffer.front(), 7);
  // Without a new publish, take returns false and front keeps 7.
  EXPECT_FALSE(buffer.take());
  EXPECT_EQ(buffer.front(), 7);
}

TEST(TripleBuffer, TheWriterNeverFillsTheReadersSlot) {
  // Every interleaving of up to three publishes between takes.
  platform::TripleBuffer<int> buffer;
  int value = 0;
  for (int round = 0; round < 27; ++round) {
    // Over 27 rounds, round % 3 + 1 cycles through 1, 2 and 3 publishes between takes.
    int publishes = round % 3 + 1;
    for (int i = 0; i < publishes; ++i) {
      EXPECT_NE(&buffer.back(), &buffer.front()) << "round " << round;
      buffer.back() = ++value;
      buffer.publish();
    }
    EXPECT_TRUE(buffer.take());
    EXPECT_EQ(buffer.front(), value) << "round " << round;
    EXPECT_NE(&buffer.back(), &buffer.front()) << "round " << round;
  }
}

TEST(TripleBuffer, AThreadedReaderSeesWholeValuesInOrder) {
  using Block = std::array<uint32_t, 256>;
  auto buffer = std::make_unique<platform::TripleBuffer<Block>>();
  constexpr uint32_t kValues = 20000;
  std::thread writer([&] {
    for (uint32_t v = 1; v <= kValues; ++v) {
      // Every word of a block carries one value, so a block caught half written shows mixed words.
      buffer->back().fill(v);
      buffer->publish();
    }
  });
  uint32_t last = 0;
  bool whole = true, rising = true;
  while (last < kValues) {
    // The reader spins until something new has been published.
    if (!buffer->take()) continue;
    const Block& block = buffer->front();
    for (uint32_t word : block) whole = whole && word == block[0];
    // Strictly rising means no take returned an older value or the same one twice.
    rising = rising && block[0] > last;
    last = block[0];
  }
  writer.join();
  EXPECT_TRUE(whole);
  EXPECT_TRUE(rising);
}

}  // namespace
