/*
 * These tests cover an 8-slot ring of uint32_t. write and read move as many items as fit or are
 * present and return that count. The read and write indices are free-running 32-bit counters whose
 * start can be set in the constructor, and fill stays correct across their wrap past 2^32.
 * write_record takes a head and a body together or not at all. request_skip and serve_skip let the
 * producer ask the consumer to drop what was written before the request. A final test passes items
 * between two threads.
 */
#include "platform/spsc_ring.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace {

using SmallRing = platform::SpscRing<uint32_t, 8>;

// Returns count consecutive values starting at first.
std::vector<uint32_t> numbers(uint32_t first, uint32_t count) {
  std::vector<uint32_t> v(count);
  for (uint32_t i = 0; i < count; ++i) v[i] = first + i;
  return v;
}

// Asks for count items and shrinks the vector to what read returned, so a short ring gives a
// shorter vector.
std::vector<uint32_t> take(SmallRing& ring, uint32_t count) {
  std::vector<uint32_t> v(count);
  v.resize(ring.read(v.data(), count));
  return v;
}

// After 5 items are written and read, both indices are at slot 5. Seven items then fill slots 5,
// 6, 7 and 0 to 3.
TEST(SpscRing, ItemsComeOutInOrderAcrossTheEndOfTheSlots) {
  SmallRing ring;
  // Start at slot 5 so the next writes and reads are split in two copies.
  std::vector<uint32_t> lead = numbers(100, 5);
  ASSERT_EQ(ring.write(lead.data(), 5), 5u);
  ASSERT_EQ(take(ring, 5), lead);

  std::vector<uint32_t> items = numbers(1, 7);
  EXPECT_EQ(ring.write(items.data(), 7), 7u);
  EXPECT_EQ(ring.fill(), 7u);
  EXPECT_EQ(take(ring, 3), numbers(1, 3));
  // Asking for 10 while 4 remain returns just those 4, the values 4 to 7.
  EXPECT_EQ(take(ring, 10), numbers(4, 4));
  EXPECT_EQ(ring.fill(), 0u);
}

// Of 13 items offered to 8 slots, 1 to 8 go in and a further write takes none. Reading 2 frees 2
// slots, so only 9 and 10 of the next five fit.
TEST(SpscRing, AFullRingTakesOnlyWhatFits) {
  SmallRing ring;
  std::vector<uint32_t> items = numbers(1, 13);
  EXPECT_EQ(ring.write(items.data(), 13), 8u);
  EXPECT_EQ(ring.write(items.data(), 1), 0u);
  EXPECT_EQ(take(ring, 2), numbers(1, 2));
  EXPECT_EQ(ring.write(items.data() + 8, 5), 2u);
  EXPECT_EQ(take(ring, 8), (std::vector<uint32_t>{3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST(SpscRing, FrontShowsTheOldestItemUntilItIsPopped) {
  // A start of 0xFFFFFFFE makes the indices cross 2^32 after the second item.
  SmallRing ring(0xFFFFFFFEu);
  EXPECT_EQ(ring.front(), nullptr);
  std::vector<uint32_t> items = numbers(20, 3);
  ASSERT_EQ(ring.write(items.data(), 3), 3u);
  for (uint32_t expected : items) {
    ASSERT_NE(ring.front(), nullptr);
    EXPECT_EQ(*ring.front(), expected);
    EXPECT_EQ(*ring.front(), expected) << "looking does not take";
    // Only pop advances past the front item.
    ring.pop();
  }
  EXPECT_EQ(ring.front(), nullptr);
  EXPECT_EQ(ring.fill(), 0u);
}

TEST(SpscRing, ARecordIsWrittenWholeOrNotAtAll) {
  SmallRing ring;
  // A lead of 6 puts the next write at slot 6, so the 7-item record uses slots 6, 7 and 0 to 4.
  std::vector<uint32_t> lead = numbers(100, 6);
  ASSERT_EQ(ring.write(lead.data(), 6), 6u);
  ASSERT_EQ(take(ring, 6), lead);

  // Head and body cross the end of the slots and come out as one run.
  std::vector<uint32_t> head = numbers(1, 2);
  std::vector<uint32_t> body = numbers(3, 5);
  ASSERT_TRUE(ring.write_record(head.data(), 2, body.data(), 5));
  EXPECT_EQ(ring.fill(), 7u);
  // One slot is left: a record of two does not go in, not even its head.
  EXPECT_FALSE(ring.write_record(head.data(), 1, body.data(), 1));
  EXPECT_EQ(ring.fill(), 7u);
  EXPECT_TRUE(ring.write_record(head.data(), 1, body.data(), 0));
  EXPECT_EQ(take(ring, 8), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 1}));
}

TEST(SpscRing, IndicesWrapPast2To32WithoutEffect) {
  struct Case {
    uint32_t start;
    uint32_t count;
  };
  // 0xFFFFFFFF + 5 ends at 4 and 0xFFFFFFFC + 8 fills every slot, both across the wrap. 0xFFFFFFF9
  // + 8 ends at 1. A start of 0 never wraps.
  for (Case c : {Case{0xFFFFFFFFu, 5}, Case{0xFFFFFFFCu, 8}, Case{0xFFFFFFF9u, 8},
                 Case{0u, 8}}) {
    SCOPED_TRACE(c.start);
    SmallRing ring(c.start);
    std::vector<uint32_t> items = numbers(7, c.count);
    ASSERT_EQ(ring.write(items.data(), c.count), c.count);
    EXPECT_EQ(ring.fill(), c.count);
    EXPECT_EQ(ring.write_index(), c.start + c.count);
    EXPECT_EQ(take(ring, c.count), items);
    EXPECT_EQ(ring.fill(), 0u);
    EXPECT_EQ(ring.read_index(), c.start + c.count);
  }
}

// The request marks where writing stood, so the 5 old items are dropped while the 2 written
// afterward survive.
TEST(SpscRing, AskedSkipDropsOnlyWhatWasWrittenBeforeTheRequest) {
  SmallRing ring(0xFFFFFFFEu);
  std::vector<uint32_t> old_items = numbers(1, 5);
  ring.write(old_items.data(), 5);
  ring.request_skip();
  // The producer's index is untouched by the request; only the consumer moves
  // its own.
  EXPECT_EQ(ring.fill(), 5u);
  std::vector<uint32_t> fresh = numbers(50, 2);
  ring.write(fresh.data(), 2);

  EXPECT_EQ(ring.serve_skip(), 5u);
  EXPECT_EQ(ring.serve_skip(), 0u);  // served once
  EXPECT_EQ(take(ring, 8), fresh);
}

// The consumer already read past the marked point, so serving the skip drops nothing and returns
// 0.
TEST(SpscRing, ASkipTheConsumerAlreadyPassedDoesNothing) {
  SmallRing ring;
  std::vector<uint32_t> items = numbers(1, 6);
  ring.write(items.data(), 3);
  ring.request_skip();
  EXPECT_EQ(take(ring, 3), numbers(1, 3));
  ring.write(items.data() + 3, 3);
  EXPECT_EQ(ring.serve_skip(), 0u);
  EXPECT_EQ(take(ring, 8), numbers(4, 3));
}

TEST(SpscRing, TwoThreadsHandOverEveryItemInOrder) {
  constexpr uint32_t kItems = 200000;
  // 200000 items pass through 64 slots starting 4096 below 2^32, so the indices wrap while the
  // threads run. Batches of 7 and 5 keep copies from lining up with the slot count.
  auto ring = std::make_unique<platform::SpscRing<uint32_t, 64>>(0xFFFFF000u);
  std::thread producer([&] {
    uint32_t next = 0;
    while (next < kItems) {
      uint32_t batch[7];
      uint32_t n = 0;
      for (; n < 7 && next + n < kItems; ++n) batch[n] = next + n;
      // write may accept fewer than n. next advances only by what was taken, so the loop rebuilds
      // the batch and offers the rest again.
      next += ring->write(batch, n);
    }
  });
  uint32_t expected = 0;
  bool in_order = true;
  while (expected < kItems) {
    uint32_t batch[5];
    uint32_t n = ring->read(batch, 5);
    // Order is gathered into one flag and checked after join, instead of an EXPECT for each item.
    for (uint32_t i = 0; i < n; ++i) in_order = in_order && batch[i] == expected + i;
    expected += n;
  }
  producer.join();
  EXPECT_TRUE(in_order);
  EXPECT_EQ(ring->fill(), 0u);
}

}  // namespace
