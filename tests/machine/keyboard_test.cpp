// The keyboard on the MFP's receiver: nothing is sent until the computer
// enables sending, bytes leave one per 2400-baud byte time into an empty
// receiver, a full queue drops and counts, held keys repeat on host time, and
// the computer's commands set the repeat timing.
#include "machine/keyboard.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "machine/mfp.h"
#include "machine/scheduler.h"
#include "tests/support/machine_host.h"

namespace {

using x68k::Keyboard;

constexpr unsigned kRsr = 21;
constexpr unsigned kUdr = 23;
constexpr uint64_t kByte = Keyboard::kByteTimePs;

class KeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scheduler.clear(nullptr, nullptr, nullptr);
    mfp.attach(scheduler, nullptr);
    keyboard.attach(scheduler, &mfp, host.table());
    mfp.write(kRsr, 0x01, 0x00FF);  // receiver on
  }

  // Runs the scheduler to t and takes the byte the receiver holds, or -1.
  int receive_at(uint64_t t_ps) {
    scheduler.dispatch(t_ps);
    if (!(mfp.rsr() & 0x80)) return -1;
    return mfp.read(kUdr, 0x00FF) & 0xFF;
  }
  // Every byte that arrives by t, emptying the receiver as soon as each one
  // arrives (as an interrupt handler would).
  std::vector<int> drain_until(uint64_t t_ps) {
    std::vector<int> got;
    while (scheduler.earliest_ps() <= t_ps) {
      const int b = receive_at(scheduler.earliest_ps());
      if (b >= 0) got.push_back(b);
    }
    scheduler.dispatch(t_ps);
    return got;
  }
  void frame_at_us(uint64_t us) {
    host.set_micros(us);
    keyboard.tick();
  }

  machine_host::Host host;
  x68k::Scheduler scheduler;
  x68k::Mfp mfp;
  Keyboard keyboard;
};

TEST_F(KeyboardTest, SilentUntilSendingIsEnabled) {
  keyboard.key(0x20, true);
  keyboard.key(0x20, false);
  keyboard.key(0x21, true);
  EXPECT_TRUE(drain_until(100 * kByte).empty());
  EXPECT_EQ(keyboard.queued(), 3);

  keyboard.command(0x49);
  const uint64_t t0 = scheduler.now_ps();
  EXPECT_EQ(receive_at(t0), 0x20) << "the first byte leaves at once";
  EXPECT_EQ(receive_at(t0 + kByte - 1), -1);
  EXPECT_EQ(receive_at(t0 + kByte), 0xA0);
  EXPECT_EQ(receive_at(t0 + 2 * kByte), 0x21);
  EXPECT_EQ(scheduler.earliest_ps(), x68k::Scheduler::kIdle) << "idle once the queue is empty";
  EXPECT_EQ(keyboard.sent(), 3);
  EXPECT_EQ(keyboard.logged(0), 0x21);
  EXPECT_EQ(keyboard.logged(2), 0x20);
}

TEST_F(KeyboardTest, EnableAndDisableCommands) {
  struct Case {
    uint8_t command;
    bool enabled;
  };
  const Case cases[] = {{0x49, true}, {0x48, false}, {0x4F, true}, {0x4E, false}, {0x4B, true}, {0x47, true},
                        {0x50, true}, {0x4A, false}, {0x40, false}};
  for (const Case& c : cases) {
    keyboard.command(c.command);
    EXPECT_EQ(keyboard.send_enabled(), c.enabled) << "command " << int(c.command);
  }
}

TEST_F(KeyboardTest, AByteWaitsWhileTheReceiverIsFull) {
  keyboard.command(0x49);
  keyboard.key(0x30, true);
  keyboard.key(0x31, true);
  scheduler.dispatch(scheduler.now_ps());
  EXPECT_EQ(mfp.rsr() & 0x80, 0x80);
  // Nobody reads the first byte: the second waits, one byte time per try.
  scheduler.dispatch(5 * kByte);
  EXPECT_EQ(keyboard.sent(), 1);
  EXPECT_EQ(mfp.rsr() & 0x40, 0) << "never an overrun";
  EXPECT_EQ(mfp.read(kUdr, 0x00FF) & 0xFF, 0x30);
  EXPECT_EQ(receive_at(6 * kByte), 0x31);

  // A disabled receiver takes nothing either.
  mfp.write(kRsr, 0x00, 0x00FF);
  keyboard.key(0x32, true);
  scheduler.dispatch(10 * kByte);
  EXPECT_EQ(keyboard.sent(), 2);
  mfp.write(kRsr, 0x01, 0x00FF);
  EXPECT_EQ(drain_until(12 * kByte), (std::vector<int>{0x32}));
}

TEST_F(KeyboardTest, AFullQueueDropsAndCounts) {
  for (int i = 0; i < 300; ++i) keyboard.push(uint8_t(1 + i % 100));
  EXPECT_EQ(keyboard.queued(), 255);
  EXPECT_EQ(keyboard.dropped(), 45);
  EXPECT_EQ(keyboard.max_fill(), 255);
  keyboard.command(0x49);
  const std::vector<int> got = drain_until(300 * kByte);
  ASSERT_EQ(got.size(), 255u);
  EXPECT_EQ(got.front(), 1);
  EXPECT_EQ(got.back(), 1 + 254 % 100) << "the oldest bytes are kept";
  EXPECT_EQ(keyboard.max_fill(), 255);
}

TEST_F(KeyboardTest, InvalidCodesAreIgnored) {
  for (int code : {0x00, 0x74, 0x80, 0xF3, 0xFF}) {
    keyboard.key(uint8_t(code), true);
    keyboard.key(uint8_t(code), false);
  }
  EXPECT_EQ(keyboard.queued(), 0);
  keyboard.key(0x73, true);
  keyboard.key(0x01, true);
  EXPECT_EQ(keyboard.queued(), 2);
}

TEST_F(KeyboardTest, HeldKeyRepeatsOnHostTime) {
  keyboard.command(0x49);
  host.set_micros(1000000);
  keyboard.key(0x20, true);
  struct Frame {
    uint64_t us;
    bool repeat;
  };
  // 500 ms delay, then one every 110 ms.
  const Frame frames[] = {
      {1016000, false}, {1499999, false}, {1500000, true},  {1516000, false},
      {1609999, false}, {1610000, true},  {1720000, true},  {1800000, false},
  };
  uint64_t t = scheduler.now_ps();
  EXPECT_EQ(drain_until(t), (std::vector<int>{0x20}));
  for (const Frame& f : frames) {
    frame_at_us(f.us);
    t += 10 * kByte;
    EXPECT_EQ(drain_until(t), f.repeat ? std::vector<int>{0x20} : std::vector<int>{}) << f.us << " us";
  }
  keyboard.key(0x20, false);
  t += 10 * kByte;
  EXPECT_EQ(drain_until(t), (std::vector<int>{0xA0}));
  frame_at_us(3000000);
  EXPECT_EQ(keyboard.queued(), 0) << "released keys stop repeating";
}

TEST_F(KeyboardTest, ALateFrameGivesOneRepeatAndRestartsTheInterval) {
  host.set_micros(0);
  keyboard.key(0x20, true);
  frame_at_us(2000000);  // far past the delay
  EXPECT_EQ(keyboard.queued(), 2);
  frame_at_us(2109999);
  EXPECT_EQ(keyboard.queued(), 2);
  frame_at_us(2110000);
  EXPECT_EQ(keyboard.queued(), 3);
}

TEST_F(KeyboardTest, ModifiersAndLockKeysDoNotRepeat) {
  for (int code : {0x70, 0x71, 0x72, 0x73, 0x5A, 0x5D, 0x60}) {
    SetUp();
    host.set_micros(0);
    keyboard.key(uint8_t(code), true);
    frame_at_us(5000000);
    EXPECT_EQ(keyboard.queued(), 1) << "code " << code;
  }
  // Releasing another key leaves the held key repeating.
  SetUp();
  host.set_micros(0);
  keyboard.key(0x20, true);
  keyboard.key(0x21, false);
  frame_at_us(500000);
  EXPECT_EQ(keyboard.queued(), 3);
  // A newer press takes over the repeat.
  keyboard.key(0x70, true);
  keyboard.key(0x22, true);
  frame_at_us(610000);
  frame_at_us(1000000);
  EXPECT_EQ(keyboard.queued(), 6);
}

TEST_F(KeyboardTest, RepeatTimingCommands) {
  struct Case {
    uint8_t command;
    uint64_t delay_ms, interval_ms;
  };
  const Case cases[] = {
      {0x60, 200, 110}, {0x63, 500, 110}, {0x6F, 1700, 110},
      {0x70, 1700, 30}, {0x74, 1700, 110}, {0x7F, 1700, 1155}, {0x5F, 1700, 1155},
  };
  for (const Case& c : cases) {
    keyboard.command(c.command);
    EXPECT_EQ(keyboard.repeat_delay_us(), c.delay_ms * 1000) << "command " << int(c.command);
    EXPECT_EQ(keyboard.repeat_interval_us(), c.interval_ms * 1000) << "command " << int(c.command);
  }
  // The new timing drives the repeat.
  keyboard.command(0x61);  // 300 ms
  keyboard.command(0x72);  // 50 ms
  host.set_micros(0);
  keyboard.key(0x10, true);
  frame_at_us(299999);
  frame_at_us(300000);
  frame_at_us(349999);
  frame_at_us(350000);
  EXPECT_EQ(keyboard.queued(), 3);
}

TEST_F(KeyboardTest, NoRepeatWithoutAHostClock) {
  Keyboard bare;
  x68k::Scheduler s;
  s.clear(nullptr, nullptr, nullptr);
  bare.attach(s, &mfp, nullptr);
  bare.key(0x20, true);
  bare.tick();
  EXPECT_EQ(bare.queued(), 1);
}

}  // namespace
