// The LA part's MIDI input: bytes leave the pacer at the line rate with
// running status applied, the parser builds messages as the receive
// interrupt does, and the scheduler's idle pass and idle skipping.
#include <gtest/gtest.h>

#include <vector>

#include "support/la_rig.h"

namespace {

using namespace cm64sim;
using la_rig::Rig;

// Collects the sample time at which each recorded byte left the pacer.
std::vector<uint64_t> byteTimes(const Rig& rig) {
  std::vector<uint64_t> times;
  for (const auto& b : rig.recorder.bytes) times.push_back(b.sample);
  return times;
}

// The queue is a ring of kEntries, so the i-th message from head wraps around modulo that size.
LaMessage queued(const LaMidiQueue& q, uint64_t i) {
  return LaMidiQueue::unpack(q.entries[(q.head + i) % LaMidiQueue::kEntries].message);
}

TEST(LaPacer, ANoteOnAtZeroArrivesByteByByte) {
  Rig rig;
  rig.push({0x91, 0x3C, 0x40}, 0);
  LaScheduler& sched = rig.scheduler();
  // A single prologue at the current CPU time paces the three bytes out at samples 10, 20 and 30.
  sched.prologue(sched.cpuTime);
  EXPECT_EQ(byteTimes(rig), (std::vector<uint64_t>{10, 20, 30}));
  ASSERT_EQ(sched.queue.count, 1u);
  ASSERT_EQ(sched.readyCount, 1u);
  // The ready time is in control units, at 125 per sample: the last byte's sample, 30, gives 3750,
  // and adding 218 gives 3968.
  EXPECT_EQ(sched.readyTimes[sched.readyHead], 125u * 30 + 218);
  EXPECT_EQ(sched.readyTimes[sched.readyHead], 3968u);
}

TEST(LaPacer, RepeatedStatusIsNotSent) {
  Rig rig;
  rig.push({0x90, 0x3C, 0x40}, 0);
  rig.push({0x90, 0x3E, 0x40}, 0);
  rig.push({0x90}, 0);  // a lone status byte is still sent
  // Three blocks, at 4000 control units each, give every byte time to arrive.
  rig.scheduler().runUntil(3 * 4000);
  const auto& bytes = rig.recorder.bytes;
  // The six bytes are three, then two because the repeated status is dropped, then the lone
  // status. Only two messages complete.
  ASSERT_EQ(bytes.size(), 6u);
  EXPECT_EQ(bytes[3].value, 0x3E);
  EXPECT_EQ(bytes[4].sample, 51u);  // the fifth byte time: 10.24 samples a byte
  EXPECT_EQ(bytes[5].value, 0x90);
  const auto& messages = rig.recorder.messages;
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].m.status, 0x90);
  EXPECT_EQ(messages[1].m.data1, 0x3E);
}

TEST(LaParser, MessagesAsTheReceiveInterruptBuildsThem) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::vector<std::array<uint8_t, 3>> messages;
  };
  // Reset is stored as FF FF FF. After F6, the data pair 3E 41 yields nothing, and the exclusive
  // with maker byte 43h leaves no entry.
  const Case cases[] = {
      {"program change", {0xC5, 0x07}, {{0xC5, 0x07, 0xC0}}},
      {"active sensing inside a note-on", {0x92, 0x3C, 0xFE, 0x40}, {{0x92, 0x3C, 0x40}}},
      {"running status", {0x92, 0x3C, 0x40, 0x3E, 0x41}, {{0x92, 0x3C, 0x40}, {0x92, 0x3E, 0x41}}},
      {"reset clears running status", {0x92, 0x3C, 0x40, 0xFF, 0x3E, 0x41}, {{0x92, 0x3C, 0x40}, {0xFF, 0xFF, 0xFF}}},
      {"system common clears it", {0x92, 0xF6, 0x3E, 0x41}, {}},
      {"a non-Roland exclusive is dropped", {0xF0, 0x43, 0x10, 0xF7, 0xB1, 7, 90}, {{0xB1, 7, 90}}},
  };
  for (const Case& c : cases) {
    LaMidiQueue q;
    for (uint8_t b : c.bytes) q.feed(b);
    ASSERT_EQ(q.count, c.messages.size()) << c.name;
    for (size_t i = 0; i < c.messages.size(); ++i) {
      const LaMessage m = queued(q, i);
      EXPECT_EQ((std::array<uint8_t, 3>{m.status, m.data1, m.data2}), c.messages[i]) << c.name << " #" << i;
    }
  }
}

TEST(LaParser, SystemExclusiveUpTo1024BytesIsKept) {
  for (size_t length : {size_t(1024), size_t(1025)}) {
    LaMidiQueue q;
    q.feed(0xF0);
    q.feed(0x41);
    // F0, 41h, length - 3 filler bytes and F7 total length bytes, so 2 + 1021 + 1 = 1024.
    for (size_t i = 2; i + 1 < length; ++i) q.feed(0x10);
    q.feed(0xF7);
    if (length == 1024) {
      ASSERT_EQ(q.count, 1u);
      EXPECT_EQ(q.entries[0].length, 1024u);
      EXPECT_EQ(q.lost, 0);
    } else {
      EXPECT_EQ(q.count, 0u);
      EXPECT_EQ(q.lost, 1);
    }
  }
}

TEST(LaParser, OverflowLeavesTheMarker) {
  LaMidiQueue q;
  uint64_t appended = 0;
  bool overflowed = false;
  // feed returns true when a message completes, so overflow is detected on the byte that completes
  // a note-on while something has been lost.
  for (int i = 0; i < 30000 && !overflowed; ++i) {
    q.feed(0x93);
    q.feed(0x3C);
    overflowed = q.feed(0x40) && q.lost > 0;
    appended += !overflowed;
  }
  ASSERT_TRUE(overflowed);
  // After overflow, the queue holds one entry at head 0 whose low byte is FEh. lost equals the
  // number of note-ons that completed before the overflow.
  EXPECT_EQ(q.count, 1u);
  EXPECT_EQ(q.head, 0u);
  EXPECT_EQ(q.writePos, 3u);
  EXPECT_EQ(q.entries[0].message & 0xFF, 0xFEu);
  EXPECT_EQ(uint64_t(q.lost), appended);
  // Running status survives: the next data pair is a message again.
  q.feed(0x3E);
  EXPECT_TRUE(q.feed(0x40));
  EXPECT_EQ(q.count, 2u);
}

TEST(LaScheduler, AnIdlePassCyclesOverEveryPartial) {
  Rig rig;
  LaScheduler& sched = rig.scheduler();
  const uint64_t T = 100000;
  // The pass from T + 48 ends at T + 928 + 1101 = T + 2029 and leaves passPartial back at 0.
  EXPECT_EQ(sched.pass(T + 48), T + 29 * 32 + 1101);
  EXPECT_EQ(sched.passPartial, 0);
}

// Renders until the power-on group writes have settled.
void settle(Rig& rig) {
  // Each round runs one block, 4000 control units, past the audio clock, and gives up after 4000
  // blocks.
  for (int block = 0; block < 4000 && !rig.sim.audio->idle(); ++block)
    rig.scheduler().runUntil(125 * rig.sim.audio->clock + 4000);
  ASSERT_TRUE(rig.sim.audio->idle());
}

TEST(LaScheduler, SkipIdleStopsShortOfPendingBytes) {
  Rig rig;
  settle(rig);
  LaScheduler& sched = rig.scheduler();
  const uint64_t start = rig.sim.audio->clock;
  // With nothing pending, the skip covers all 2048 samples, and pacedUntil moves to the same
  // point.
  EXPECT_EQ(sched.skipIdle(start + 2048), 2048u);
  EXPECT_EQ(sched.pacedUntil, start + 2048);
  const uint64_t c = rig.sim.audio->clock;
  rig.push({0x91, 0x3C, 0x40}, c + 100);  // first byte due at c + 110
  // The skip stops at the block boundary at or before c + 110. For example, when c is a multiple
  // of 32 it skips 96 samples.
  EXPECT_EQ(sched.skipIdle(c + 2048), (c + 110) / 32 * 32 - c);
  Rig fresh;
  settle(fresh);
  const uint64_t now = fresh.sim.audio->clock;
  fresh.push({0x91, 0x3C, 0x40}, now + 10);  // due at now + 20: inside the current block
  // A byte due inside the current block allows no skip at all.
  EXPECT_EQ(fresh.scheduler().skipIdle(now + 2048), 0u);
}

TEST(LaScheduler, ARunAtZeroAfterResetCompletesAtTen) {
  Rig rig;
  rig.push({0x91, 0x3C, 0x40}, 0);
  // After a reset, a message pushed at 0 has its first byte due at sample 10.
  EXPECT_EQ(rig.scheduler().pacer.nextByteTime(), 10u);
}

}  // namespace
