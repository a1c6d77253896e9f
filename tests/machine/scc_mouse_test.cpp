// The Z8530 SCC's receive and interrupt side and the serial mouse behind its
// channel B, wired as the machine wires them, on a scheduler of their own.
#include "machine/scc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "machine/scheduler.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Word indices (the registers repeat every 8 bytes).
constexpr unsigned kControlB = 0;  // 0xE98001
// Word indices count 2-byte steps, so index 1 is byte offset 3.
constexpr unsigned kDataB = 1;     // 0xE98003
constexpr unsigned kControlA = 2;  // 0xE98005
constexpr unsigned kDataA = 3;     // 0xE98007

// This is the spacing between mouse bytes in picoseconds, about 2.29 ms. Byte i of a packet
// arrives (i + 1) spacings after the RTS edge.
constexpr uint64_t kSpacingPs = 2'291'667'000;

// The interrupt hook is a captureless lambda, so it reaches the fixture's vector through this
// pointer. SetUp sets it and TearDown clears it.
std::vector<bool>* g_lines = nullptr;

class SccTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_lines = &lines;
    scheduler.clear(nullptr, nullptr, nullptr);
    scc.attach([](bool on) { g_lines->push_back(on); });
    // The mouse owns a scheduler slot for its byte timer. The RTS hook passes channel B's WR5 RTS
    // changes on to it.
    mouse.attach(scheduler, &scc, scheduler.add(&x68k::Mouse::on_timer, &mouse));
    scc.set_rts_hook(&x68k::Mouse::rts, &mouse);
  }
  void TearDown() override { g_lines = nullptr; }

  // Registers 1-15 are selected through WR0 first; 8-15 by "point high".
  void select(unsigned control, int reg) {
    // WR0's low three bits pick registers 0-7, and bit 3 ("point high") adds 8; for example, 12
    // gives 0x0C. Register 0 needs no write, because the pointer falls back to 0 after every
    // access.
    if (reg != 0) scc.write(control, uint16_t((reg & 7) | (reg & 8)), 0x00FF);
  }
  void wr(unsigned control, int reg, uint8_t value) {
    select(control, reg);
    scc.write(control, value, 0x00FF);
  }
  uint8_t rr(unsigned control, int reg) {
    select(control, reg);
    // Reads return 0xFF in the unconnected high byte, so only the low byte is kept.
    return uint8_t(scc.read(control, 0x00FF));
  }
  uint8_t data(unsigned index) { return uint8_t(scc.read(index, 0x00FF)); }

  // WR3 bit 0 enables the receiver. WR1 defaults to 0x00 (no receive interrupts); 0x10 raises one
  // on every character.
  void enable_receiver_b(uint8_t wr1 = 0x00) {
    wr(kControlB, 3, 0x01);
    wr(kControlB, 1, wr1);
  }
  void raise_rts() { wr(kControlB, 5, 0x02); }
  void lower_rts() { wr(kControlB, 5, 0x00); }

  // Lets the mouse send its packet and reads what arrived.
  Bytes take_packet() {
    // Three spacings from now is enough for a whole packet that starts now. RR0 bit 0 (character
    // available) is then drained.
    scheduler.dispatch(scheduler.now_ps() + 3 * kSpacingPs);
    Bytes got;
    while (rr(kControlB, 0) & 1) got.push_back(data(kDataB));
    return got;
  }

  x68k::Scheduler scheduler;
  x68k::Scc scc;
  x68k::Mouse mouse;
  std::vector<bool> lines;
};

// Packet byte 0 holds the buttons (left 0x02, right 0x01) and overflow flags; bytes 1 and 2 are X
// and Y, each clamped to a signed byte. For (300, -5) with the left button: 0x10 | 0x02 = 0x12,
// 0x7F and 0xFB.
TEST_F(SccTest, RaisingRtsBringsAPacketOneByteEverySpacing) {
  enable_receiver_b();
  mouse.move(300, -5, true, false);
  const uint64_t start = scheduler.now_ps();
  // 0x05 then 0x02 to channel B's control register: WR5 with RTS.
  scc.write(kControlB, 0x05, 0x00FF);
  scc.write(kControlB, 0x02, 0x00FF);

  const Bytes expected = {0x12, 0x7F, 0xFB};
  for (int i = 0; i < 3; ++i) {
    scheduler.dispatch(start + (i + 1) * kSpacingPs - 1);
    EXPECT_EQ(rr(kControlB, 0) & 1, 0) << "byte " << i << " came early";
    scheduler.dispatch(start + (i + 1) * kSpacingPs);
    // RR0 reads 0x2C when idle; 0x2D adds the character-available bit.
    ASSERT_EQ(rr(kControlB, 0), 0x2D) << "byte " << i << " is due";
    EXPECT_EQ(data(kDataB), expected[i]) << "byte " << i;
  }
  // Ten spacings later nothing more has come: a packet is exactly three bytes.
  scheduler.dispatch(start + 10 * kSpacingPs);
  EXPECT_EQ(rr(kControlB, 0), 0x2C);
}

// Motion beyond -128..127 is clamped and flagged: X above sets 0x10, X below sets 0x20, Y above
// sets 0x40, Y below sets 0x80. For example, dy = -1000 with the right button gives 0x80 | 0x01 =
// 0x81 and Y = 0x80.
TEST_F(SccTest, PacketsClampMotionAndFlagOverflow) {
  struct Case {
    const char* what;
    int dx, dy;
    bool left, right;
    Bytes packet;
  };
  const Case cases[] = {
      {"still, no buttons", 0, 0, false, false, {0x00, 0x00, 0x00}},
      {"right button", 1, -1, false, true, {0x01, 0x01, 0xFF}},
      {"both buttons at the edges of a byte", 127, -128, true, true, {0x03, 0x7F, 0x80}},
      {"x overflow right", 300, -5, true, false, {0x12, 0x7F, 0xFB}},
      {"x overflow left", -129, 0, false, false, {0x20, 0x80, 0x00}},
      {"y overflow down", 0, 128, false, false, {0x40, 0x00, 0x7F}},
      {"y overflow up", 0, -1000, false, true, {0x81, 0x00, 0x80}},
  };
  enable_receiver_b();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mouse.move(c.dx, c.dy, c.left, c.right);
    raise_rts();
    EXPECT_EQ(take_packet(), c.packet);
    lower_rts();
  }
}

// Motion adds up until the RTS edge: 60 + 50 = 110, and 10 - 30 = -20 = 0xEC. The buttons are the
// latest ones (right only, 0x01). The packet is fixed at the edge, so the later (7, 8) goes into
// the next packet.
TEST_F(SccTest, MotionAddsUpBetweenRequestsAndTheLatestButtonsCount) {
  enable_receiver_b();
  mouse.move(60, 10, true, false);
  mouse.move(50, -30, false, true);
  raise_rts();
  // Motion while a packet is on its way belongs to the next one.
  mouse.move(7, 8, false, false);
  EXPECT_EQ(take_packet(), (Bytes{0x01, 110, 0xEC}));
  lower_rts();
  raise_rts();
  EXPECT_EQ(take_packet(), (Bytes{0x00, 7, 8}));
}

TEST_F(SccTest, RtsRaisedAgainDuringAPacketDoesNothing) {
  enable_receiver_b();
  mouse.move(1, 2, false, false);
  raise_rts();
  // At one spacing the first byte has arrived and the packet is still in flight. A new rising edge
  // now is ignored rather than queued.
  scheduler.dispatch(kSpacingPs);
  lower_rts();
  mouse.move(5, 5, false, false);
  raise_rts();  // the first packet is still being sent
  EXPECT_EQ(take_packet(), (Bytes{0x00, 1, 2}));
  scheduler.dispatch(scheduler.now_ps() + 10 * kSpacingPs);
  EXPECT_EQ(rr(kControlB, 0) & 1, 0) << "no second packet";

  // Holding RTS high asks for nothing more; the next rising edge does.
  raise_rts();
  EXPECT_EQ(take_packet(), Bytes{});
  lower_rts();
  raise_rts();
  EXPECT_EQ(take_packet(), (Bytes{0x00, 5, 5}));
}

// With the receiver off, the byte is lost. Once it is on, the FIFO holds three bytes and a fourth
// overwrites the newest slot: 0x21, 0x22, 0x24.
TEST_F(SccTest, ReceiverDisabledLosesBytesAndAFullFifoKeepsTheNewest) {
  scc.receive(x68k::Scc::kChannelB, 0x11);
  EXPECT_EQ(rr(kControlB, 0), 0x2C) << "WR3 bit 0 clear";

  enable_receiver_b();
  for (uint8_t b : {0x21, 0x22, 0x23, 0x24}) scc.receive(x68k::Scc::kChannelB, b);
  EXPECT_EQ(data(kDataB), 0x21);
  EXPECT_EQ(data(kDataB), 0x22);
  EXPECT_EQ(data(kDataB), 0x24);
  EXPECT_EQ(data(kDataB), 0x00) << "an empty FIFO reads 0";

  // Channel A receives on its own FIFO.
  wr(kControlA, 3, 0x01);
  scc.receive(x68k::Scc::kChannelA, 0x5A);
  EXPECT_EQ(rr(kControlB, 0) & 1, 0);
  EXPECT_EQ(rr(kControlA, 0) & 1, 1);
  EXPECT_EQ(data(kDataA), 0x5A);
}

TEST_F(SccTest, RegisterPointerAndReadBacks) {
  // The pointer falls back to 0 after each access.
  wr(kControlB, 2, 0x50);
  // The pointer is set to 2 without a write, so the next read is RR2. The read after that falls
  // back to RR0.
  scc.write(kControlB, 0x02, 0x00FF);
  EXPECT_EQ(scc.read(kControlB, 0x00FF), 0xFF50) << "RR2";
  EXPECT_EQ(scc.read(kControlB, 0x00FF), 0xFF2C) << "then RR0";

  struct Case {
    const char* what;
    unsigned control;
    int reg;
    uint8_t expected;
  };
  wr(kControlA, 12, 0x34);  // point high
  wr(kControlA, 13, 0x56);
  wr(kControlB, 15, 0x78);
  wr(kControlB, 10, 0x9A);
  // RR1 reads 0x07, RR5 mirrors RR1 and RR4 mirrors RR0. RR12, RR13 and RR15 echo their channel's
  // WR. RR10, RR9, RR14 and B's RR3 read 0.
  const Case cases[] = {
      {"RR1", kControlB, 1, 0x07},   {"RR5 = RR1", kControlA, 5, 0x07}, {"RR4 = RR0", kControlB, 4, 0x2C},
      {"RR12 A", kControlA, 12, 0x34}, {"RR13 A", kControlA, 13, 0x56}, {"RR15 B", kControlB, 15, 0x78},
      {"RR12 B untouched", kControlB, 12, 0x00}, {"RR10 reads 0", kControlB, 10, 0x00}, {"RR3 B", kControlB, 3, 0x00},
      {"RR9", kControlA, 9, 0x00},   {"RR14", kControlA, 14, 0x00},
  };
  for (const Case& c : cases) EXPECT_EQ(rr(c.control, c.reg), c.expected) << c.what;

  // RR8 is the data register.
  enable_receiver_b();
  scc.receive(x68k::Scc::kChannelB, 0x42);
  EXPECT_EQ(rr(kControlB, 8), 0x42);

  // Only the low lane is connected; the map repeats every 8 bytes.
  EXPECT_EQ(scc.read(kControlB, 0xFF00), 0xFFFF);
  EXPECT_EQ(scc.read(kControlB + 4, 0x00FF), 0xFF2C);
  scc.write(kControlB + 4, 0x05, 0xFF00);
  EXPECT_EQ(scc.read(kControlB, 0x00FF), 0xFF2C) << "a high-lane write set no pointer";
}

TEST_F(SccTest, AReceivedByteInterruptsWithAVectorThatCarriesStatus) {
  // WR9 0x09 sets master interrupt enable (bit 3) and vector-includes-status (bit 0). With status
  // low, bits 3-1 of WR2 are replaced, so B's receive gives 0x50 | 0x04 = 0x54.
  wr(kControlB, 9, 0x09);  // MIE, VIS, status low
  wr(kControlB, 2, 0x50);
  enable_receiver_b(0x10);

  scc.receive(x68k::Scc::kChannelB, 0xAA);
  EXPECT_EQ(lines, std::vector<bool>{true});
  // The pending bits are read through channel A's RR3; 0x04 is B's receive interrupt.
  EXPECT_EQ(rr(kControlA, 3), 0x04) << "B receive IP";
  EXPECT_EQ(rr(kControlB, 2), 0x54);
  EXPECT_EQ(rr(kControlA, 2), 0x50) << "channel A's RR2 is WR2 unmodified";
  scc.receive(x68k::Scc::kChannelB, 0xBB);

  // The ack returns the vector and lowers the line. With nothing pending, the ack returns 24.
  EXPECT_EQ(scc.ack(), 0x54);
  EXPECT_EQ(lines, (std::vector<bool>{true, false}));
  EXPECT_EQ(scc.ack(), 24) << "nothing else pending";
  EXPECT_EQ(data(kDataB), 0xAA);
  // The second byte cannot interrupt while the first is still in service. Resetting the highest
  // IUS with WR0 0x38 raises the line again.
  EXPECT_EQ(lines, (std::vector<bool>{true, false})) << "the next byte waits behind the one in service";
  scc.write(kControlB, 0x38, 0x00FF);  // reset highest IUS
  EXPECT_EQ(lines, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(scc.ack(), 0x54);
  EXPECT_EQ(data(kDataB), 0xBB);
  scc.write(kControlB, 0x38, 0x00FF);
  EXPECT_EQ(lines, (std::vector<bool>{true, false, true, false}));
}

// Status high (WR9 bit 4) replaces bits 6-4 instead: 0x50 becomes 0x20 for B and 0x30 for A. WR9
// bit 1 makes the ack return 24 even though B's RR2 still shows 0x54. Without bit 3, no line is
// raised and the ack also gives 24.
TEST_F(SccTest, VectorVariants) {
  struct Case {
    const char* what;
    uint8_t wr9;
    int channel;
    int ack;
    uint8_t rr2b;
  };
  const Case cases[] = {
      {"B, status low", 0x09, 1, 0x54, 0x54},
      {"A, status low", 0x09, 0, 0x5C, 0x5C},
      {"B, status high", 0x19, 1, 0x20, 0x20},
      {"A, status high", 0x19, 0, 0x30, 0x30},
      {"no status", 0x08, 1, 0x50, 0x50},
      {"no vector", 0x0B, 1, 24, 0x54},
      {"master interrupt disabled", 0x01, 1, 24, 0x54},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // WR9 0xC0 is a hardware reset, which clears the previous case's state.
    wr(kControlB, 9, 0xC0);
    lines.clear();
    wr(kControlB, 9, c.wr9);
    wr(kControlB, 2, 0x50);
    const unsigned control = c.channel == 0 ? kControlA : kControlB;
    wr(control, 3, 0x01);
    wr(control, 1, 0x10);
    scc.receive(c.channel, 0x01);
    EXPECT_EQ(lines, (c.wr9 & 0x08) ? std::vector<bool>{true} : std::vector<bool>{});
    EXPECT_EQ(rr(kControlB, 2), c.rr2b);
    EXPECT_EQ(scc.ack(), c.ack);
  }
}

TEST_F(SccTest, ChannelAOutranksChannelB) {
  wr(kControlB, 9, 0x09);
  wr(kControlB, 2, 0x50);
  enable_receiver_b(0x10);
  wr(kControlA, 3, 0x01);
  wr(kControlA, 1, 0x10);
  scc.receive(x68k::Scc::kChannelB, 0x01);
  scc.receive(x68k::Scc::kChannelA, 0x02);
  // RR3 0x24 shows A's receive (0x20) and B's (0x04) both pending; A is acked first with 0x5C.
  // After A's IUS reset, the line rises again for B.
  EXPECT_EQ(rr(kControlA, 3), 0x24);
  EXPECT_EQ(scc.ack(), 0x5C) << "A first (the vector holds the last trigger's status)";
  EXPECT_EQ(lines, (std::vector<bool>{true, false}));
  EXPECT_EQ(data(kDataA), 0x02);
  scc.write(kControlA, 0x38, 0x00FF);
  EXPECT_EQ(lines, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(rr(kControlA, 3), 0x04);
}

TEST_F(SccTest, InterruptOnFirstCharacterOnlyRaisesOnce) {
  wr(kControlB, 9, 0x08);
  // In first-character mode only the first byte interrupts. With WR2 and VIS never set, the ack
  // vector is 0.
  enable_receiver_b(0x08);  // WR1 bits 4-3 = 01
  scc.receive(x68k::Scc::kChannelB, 0x01);
  scc.receive(x68k::Scc::kChannelB, 0x02);
  EXPECT_EQ(scc.ack(), 0);
  EXPECT_EQ(data(kDataB), 0x01);
  scc.write(kControlB, 0x38, 0x00FF);
  EXPECT_EQ(rr(kControlA, 3), 0x00) << "the second byte raises nothing in this mode";
  EXPECT_EQ(lines, (std::vector<bool>{true, false}));

  // Enabling receive interrupts with bytes waiting raises at once.
  wr(kControlB, 1, 0x00);
  scc.receive(x68k::Scc::kChannelB, 0x03);
  EXPECT_EQ(lines.size(), 2u);
  wr(kControlB, 1, 0x10);
  EXPECT_EQ(lines.back(), true);
}

TEST_F(SccTest, HardwareResetLowersTheLineAndTellsTheRtsHook) {
  std::vector<bool> rts;
  static std::vector<bool>* g_rts = nullptr;
  g_rts = &rts;
  // The hook is captureless, so it writes through the static pointer. It is called only when B's
  // RTS level changes.
  scc.set_rts_hook([](void*, bool level) { g_rts->push_back(level); }, nullptr);

  wr(kControlB, 9, 0x08);
  enable_receiver_b(0x10);
  raise_rts();
  raise_rts();  // unchanged level: no call
  scc.receive(x68k::Scc::kChannelB, 0x01);
  ASSERT_EQ(lines, std::vector<bool>{true});
  ASSERT_EQ(rts, std::vector<bool>{true});

  // A hardware reset lowers the interrupt line, reports RTS low, clears the pending bits and
  // empties the FIFO.
  wr(kControlB, 9, 0xC0);
  EXPECT_EQ(lines, (std::vector<bool>{true, false}));
  EXPECT_EQ(rts, (std::vector<bool>{true, false}));
  EXPECT_EQ(rr(kControlA, 3), 0x00);
  EXPECT_EQ(rr(kControlB, 0), 0x2C) << "FIFO emptied";

  // Channel resets: only B's RTS reaches the hook, and only when it was up.
  raise_rts();
  // A channel A reset does not reach the hook. A channel B reset reports RTS low only if it was
  // high, so a second B reset adds nothing.
  wr(kControlB, 9, 0x80);  // channel A
  EXPECT_EQ(rts.size(), 3u);
  wr(kControlB, 9, 0x40);  // channel B
  EXPECT_EQ(rts, (std::vector<bool>{true, false, true, false}));
  wr(kControlB, 9, 0x40);
  EXPECT_EQ(rts.size(), 4u);

  scc.reset();
  // The lambda writes through g_rts, which points at this test's local vector, so the pointer is
  // cleared here.
  g_rts = nullptr;
}

TEST_F(SccTest, ResetKeepsTheMousesMotionAndItsPacketInFlight) {
  enable_receiver_b();
  mouse.move(3, 4, false, false);
  raise_rts();
  scheduler.dispatch(kSpacingPs);
  // An SCC reset empties the FIFO, losing the first byte (0x00) that had arrived. The mouse keeps
  // sending the rest of its packet, so 3 and 4 still arrive, and (9, 9) waits for the next RTS
  // edge.
  scc.reset();
  enable_receiver_b();
  mouse.move(9, 9, false, false);
  scheduler.dispatch(scheduler.now_ps() + 2 * kSpacingPs);
  EXPECT_EQ(data(kDataB), 3) << "the packet goes on after the reset";
  EXPECT_EQ(data(kDataB), 4);
  EXPECT_EQ(data(kDataB), 0x00);
  lower_rts();
  raise_rts();
  EXPECT_EQ(take_packet(), (Bytes{0x00, 9, 9}));
}

TEST_F(SccTest, PowerOnForgetsAPacketWhoseEventTheClearedSchedulerLost) {
  enable_receiver_b();
  mouse.move(3, 4, false, false);
  raise_rts();
  scheduler.dispatch(kSpacingPs);
  // Power on again: the scheduler starts empty and every device attaches anew.
  scheduler.clear(nullptr, nullptr, nullptr);
  scc.reset();
  mouse.attach(scheduler, &scc, scheduler.add(&x68k::Mouse::on_timer, &mouse));
  enable_receiver_b();
  lower_rts();
  mouse.move(1, 2, true, false);
  raise_rts();
  EXPECT_EQ(take_packet(), (Bytes{0x02, 1, 2})) << "the mouse answers the first request";
}

}  // namespace
