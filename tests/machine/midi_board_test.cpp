// The YM3802 MIDI board on its own scheduler: register access, the interrupt
// vector, the transmitter's FIFO and wire timing, the message assembler that
// feeds the host's MIDI slot, and the general and MIDI-clock timers.
#include "machine/midi_board.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "machine/core_api.h"
#include "machine/scheduler.h"
#include "support/hex_bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint64_t kUs = 1'000'000;  // picoseconds per microsecond
constexpr unsigned kPort0 = 0xD00;   // word index of R0 (0xEAFA01)

// ISR bits.
constexpr uint8_t kIsrGeneral = 0x80;
constexpr uint8_t kIsrTxEmpty = 0x40;
constexpr uint8_t kIsrRecordingWrap = 0x08;
constexpr uint8_t kIsrPlayback = 0x04;
constexpr uint8_t kIsrClick = 0x02;

struct Delivered {
  Bytes bytes;
  uint64_t at_ps;
};

// The board reaches the test through plain function pointers, so the
// fixture in charge is found through a static.
class MidiBoardTest;
MidiBoardTest* g_test = nullptr;

class MidiBoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_test = this;
    host_ = x68k_host{};
    host_.midi = [](const unsigned char* bytes, int length) {
      g_test->delivered.push_back({Bytes(bytes, bytes + length), g_test->scheduler.now_ps()});
    };
    scheduler.clear(nullptr, nullptr, nullptr);
    board.attach(scheduler, &host_, [](bool on) { g_test->irq_log.push_back(on); }, [] { return g_test->gate_open; });
    irq_log.clear();
  }
  void TearDown() override { g_test = nullptr; }

  // Register access by the chip's decimal name: group x 10 + port.
  void set(int reg, uint8_t value) {
    if (reg >= 4) board.write(kPort0 + 1, uint16_t(reg / 10), 0x00FF);
    board.write(kPort0 + unsigned(reg % 10 < 4 ? reg : reg % 10), value, 0x00FF);
  }
  uint8_t get(int reg) {
    if (reg >= 4) board.write(kPort0 + 1, uint16_t(reg / 10), 0x00FF);
    const uint16_t word = board.read(kPort0 + unsigned(reg % 10 < 4 ? reg : reg % 10), 0x00FF);
    EXPECT_EQ(word & 0xFF00, 0xFF00) << "register R" << reg;
    return uint8_t(word);
  }

  void advance_us(uint64_t us) { scheduler.dispatch(scheduler.now_ps() + us * kUs); }

  // Transmitter in MIDI mode (TRR bits 5-3 = 001), TMR options off, enabled.
  void enable_tx() {
    set(44, 0x08);
    set(45, 0x00);
    set(55, 0x01);
  }

  // Sends bytes one at a time, each fully on the wire before the next.
  void transmit(const Bytes& bytes) {
    for (uint8_t b : bytes) {
      set(56, b);
      advance_us(320);
    }
  }

  std::vector<Bytes> messages() const {
    std::vector<Bytes> out;
    for (const Delivered& d : delivered) out.push_back(d.bytes);
    return out;
  }

  x68k::Scheduler scheduler;
  x68k::MidiBoard board;
  std::vector<Delivered> delivered;
  std::vector<bool> irq_log;
  bool gate_open = true;

 private:
  x68k_host host_{};
};

TEST_F(MidiBoardTest, TakesThreeSlotsInOrderAndStartsTheMidiClock) {
  ASSERT_EQ(scheduler.count(), 3);
  EXPECT_EQ(scheduler.handler(0), &x68k::MidiBoard::on_tx);
  EXPECT_EQ(scheduler.handler(1), &x68k::MidiBoard::on_general);
  EXPECT_EQ(scheduler.handler(2), &x68k::MidiBoard::on_clock);
  EXPECT_FALSE(scheduler.armed(0));
  EXPECT_FALSE(scheduler.armed(1));
  EXPECT_EQ(scheduler.deadline_ps(2), 131'072'000'000u);
}

TEST_F(MidiBoardTest, RegisterReadsAfterReset) {
  struct Case {
    const char* what;
    int reg;
    uint8_t expected;
  };
  const Case cases[] = {
      {"IVR without a pending source", 0, 0x10},
      {"ISR holds transmit-empty", 2, kIsrTxEmpty},
      {"DSR reads empty", 16, 0x00},
      {"RSR reads empty", 34, 0x00},
      {"RDR reads empty", 36, 0x00},
      {"TSR: FIFO empty, idle", 54, 0xC0},
      {"SRR: recording counter", 74, 0x00},
  };
  for (const Case& c : cases) EXPECT_EQ(get(c.reg), c.expected) << c.what;

  // The edge the datasheet user sees first: R01 = 5, then port 4 is TSR.
  board.write(kPort0 + 1, 5, 0x00FF);
  EXPECT_EQ(board.read(kPort0 + 4, 0x00FF), 0xFFC0);
  EXPECT_EQ(board.read(kPort0 + 1, 0x00FF), 0xFF05);
  EXPECT_EQ(board.read(kPort0 - 1, 0x00FF), 0xFFFF);
  EXPECT_EQ(board.read(kPort0 + 8, 0x00FF), 0xFFFF);
  EXPECT_EQ(board.read(0, 0xFFFF), 0xFFFF);
}

TEST_F(MidiBoardTest, WriteOnlyRegistersReadBackTheLastByteWrittenAnywhere) {
  set(44, 0x5A);
  EXPECT_EQ(get(44), 0x04) << "get() itself wrote the group number last";
  board.write(kPort0 + 1, 4, 0x00FF);
  board.write(kPort0 + 4, 0x5A, 0x00FF);
  EXPECT_EQ(board.read(kPort0 + 4, 0x00FF), 0xFF5A);
  board.write(kPort0 + 3, 0x20, 0x00FF);
  EXPECT_EQ(board.read(kPort0 + 4, 0x00FF), 0xFF20);
  EXPECT_EQ(board.read(kPort0 + 3, 0x00FF), 0xFF20);
  EXPECT_EQ(board.read(kPort0 + 2, 0x00FF), 0xFF00 | kIsrTxEmpty) << "ISR is not the last byte";
}

TEST_F(MidiBoardTest, WritesNeedTheLowLaneAndAPortInGroupsZeroToNine) {
  board.write(kPort0 + 1, 5, 0xFF00);
  EXPECT_EQ(get(1), 0) << "a write on the high lane only is ignored";

  // Groups 10-15 have nothing behind ports 4-7: TRR keeps its value.
  enable_tx();
  board.write(kPort0 + 1, 14, 0x00FF);
  board.write(kPort0 + 4, 0x00, 0x00FF);
  set(56, 0xF8);
  advance_us(320);
  EXPECT_EQ(messages(), std::vector<Bytes>{{0xF8}});
}

TEST_F(MidiBoardTest, TransmitRegisterSettingsGateTheDataRegister) {
  struct Case {
    const char* what;
    uint8_t trr;
    uint8_t tmr;
    bool sent;
  };
  const Case cases[] = {
      {"TRR after reset", 0x00, 0x00, false},
      {"TRR bits 5-3 = 001", 0x08, 0x00, true},
      {"other TRR bits are free", 0xC7 | 0x08, 0x00, true},
      {"TRR bits 5-3 = 011", 0x18, 0x00, false},
      {"TRR bits 5-3 = 101", 0x28, 0x00, false},
      {"TMR bit 1", 0x08, 0x02, false},
      {"TMR bit 4", 0x08, 0x10, false},
      {"TMR bit 5", 0x08, 0x20, false},
      {"TMR bits 0, 2, 3, 6, 7 are free", 0x08, 0xCD, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set(1, 0x80);
    delivered.clear();
    set(44, c.trr);
    set(45, c.tmr);
    set(55, 0x01);
    set(56, 0xFE);
    advance_us(1000);
    EXPECT_EQ(delivered.size(), c.sent ? 1u : 0u);
    EXPECT_EQ(get(54), 0xC0);
  }
}

TEST_F(MidiBoardTest, ABurstOfTwentyBytesKeepsSeventeenAndLeavesOneEvery320Microseconds) {
  enable_tx();
  const uint64_t start = scheduler.now_ps();
  Bytes burst;
  for (int i = 0; i < 20; ++i) burst.push_back(uint8_t(0xF8 + i % 8));  // real time: one message each
  for (uint8_t b : burst) set(56, b);
  EXPECT_EQ(get(54), 0x01) << "one byte on the wire, 16 in the FIFO";
  EXPECT_EQ(get(2) & kIsrTxEmpty, 0);

  advance_us(20 * 320);
  ASSERT_EQ(delivered.size(), 17u);
  for (size_t i = 0; i < delivered.size(); ++i) {
    EXPECT_EQ(delivered[i].bytes, Bytes{burst[i]}) << "byte " << i;
    EXPECT_EQ(delivered[i].at_ps - start, (i + 1) * 320 * kUs) << "byte " << i;
  }
  EXPECT_EQ(get(54), 0xC0);
  EXPECT_EQ(get(2) & kIsrTxEmpty, kIsrTxEmpty);
}

TEST_F(MidiBoardTest, WithTheTransmitterOffSixteenWaitAndFourAreLost) {
  set(44, 0x08);
  for (int i = 0; i < 20; ++i) set(56, uint8_t(0xF8 + i % 8));
  EXPECT_EQ(get(54), 0x00) << "FIFO full, nothing on the wire";
  advance_us(10'000);
  EXPECT_TRUE(delivered.empty());

  const uint64_t start = scheduler.now_ps();
  set(55, 0x01);
  advance_us(16 * 320);
  ASSERT_EQ(delivered.size(), 16u);
  EXPECT_EQ(delivered.front().at_ps - start, 320 * kUs);
  EXPECT_EQ(delivered.back().at_ps - start, 16 * 320 * kUs);
  EXPECT_EQ(delivered.back().bytes, Bytes{0xFF});
}

TEST_F(MidiBoardTest, ClearingTheFifoKeepsTheByteOnTheWire) {
  enable_tx();
  for (uint8_t b : {0xF8, 0xFA, 0xFB, 0xFC}) set(56, b);
  EXPECT_EQ(get(2) & kIsrTxEmpty, 0);
  set(55, 0x81);
  EXPECT_EQ(get(2) & kIsrTxEmpty, kIsrTxEmpty);
  EXPECT_EQ(get(54), 0xC1);
  advance_us(2000);
  EXPECT_EQ(messages(), std::vector<Bytes>{{0xF8}});
}

TEST_F(MidiBoardTest, TheAssemblerRebuildsCompleteMessages) {
  struct Case {
    const char* what;
    Bytes wire;
    std::vector<Bytes> messages;
    int dropped;
  };
  const Case cases[] = {
      {"running status", {0x90, 0x3C, 0x40, 0x3E, 0x40}, {{0x90, 0x3C, 0x40}, {0x90, 0x3E, 0x40}}, 0},
      {"real time inside a note-on", {0x90, 0x3C, 0xF8, 0x40}, {{0xF8}, {0x90, 0x3C, 0x40}}, 0},
      {"one data byte for program change", {0xC0, 0x05, 0x06}, {{0xC0, 0x05}, {0xC0, 0x06}}, 0},
      {"one data byte for channel pressure", {0xD3, 0x10, 0x11}, {{0xD3, 0x10}, {0xD3, 0x11}}, 0},
      {"two for pitch bend", {0xE1, 0x00, 0x40}, {{0xE1, 0x00, 0x40}}, 0},
      {"data without status is ignored", {0x3C, 0x40, 0x80, 0x3C, 0x00}, {{0x80, 0x3C, 0x00}}, 0},
      {"a status byte cuts a message short", {0x90, 0x3C, 0xB0, 0x07, 0x64}, {{0xB0, 0x07, 0x64}}, 0},
      {"system common", {0xF2, 0x01, 0x02, 0xF1, 0x05, 0xF3, 0x07}, {{0xF2, 0x01, 0x02}, {0xF1, 0x05}, {0xF3, 0x07}}, 0},
      {"system common ends running status", {0x90, 0x3C, 0x40, 0xF3, 0x01, 0x3C, 0x40}, {{0x90, 0x3C, 0x40}, {0xF3, 0x01}}, 0},
      {"single-byte system common", {0x90, 0x3C, 0x40, 0xF6, 0xF4, 0xF5, 0x3C, 0x40}, {{0x90, 0x3C, 0x40}, {0xF6}, {0xF4}, {0xF5}}, 0},
      {"a lone end of exclusive", {0xF7}, {{0xF7}}, 0},
      {"exclusive", {0xF0, 0x41, 0x10, 0x42, 0xF7}, {{0xF0, 0x41, 0x10, 0x42, 0xF7}}, 0},
      {"real time inside an exclusive", {0xF0, 0x41, 0xFE, 0x42, 0xF7}, {{0xFE}, {0xF0, 0x41, 0x42, 0xF7}}, 0},
      {"exclusive ends running status", {0x90, 0x3C, 0x40, 0xF0, 0x7D, 0xF7, 0x3C, 0x40}, {{0x90, 0x3C, 0x40}, {0xF0, 0x7D, 0xF7}}, 0},
      {"a status byte abandons an exclusive", {0xF0, 0x41, 0x90, 0x3C, 0x40}, {{0x90, 0x3C, 0x40}}, 1},
      {"a new exclusive abandons the old", {0xF0, 0x41, 0xF0, 0x43, 0xF7}, {{0xF0, 0x43, 0xF7}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set(1, 0x80);
    enable_tx();
    delivered.clear();
    const int dropped_before = board.dropped_exclusives();
    transmit(c.wire);
    const std::vector<Bytes> got = messages();
    ASSERT_EQ(got.size(), c.messages.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(hex_bytes::of(got[i]), hex_bytes::of(c.messages[i])) << "message " << i;
    }
    EXPECT_EQ(board.dropped_exclusives() - dropped_before, c.dropped);
  }
}

TEST_F(MidiBoardTest, AnExclusiveOf4096BytesGoesThroughAndOneOf4097IsDroppedAndCounted) {
  enable_tx();
  const auto exclusive = [](size_t total) {
    Bytes b{0xF0};
    while (b.size() < total - 1) b.push_back(uint8_t(b.size() & 0x7F));
    b.push_back(0xF7);
    return b;
  };
  const Bytes fits = exclusive(4096);
  transmit(fits);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].bytes, fits);
  EXPECT_EQ(board.dropped_exclusives(), 0);

  transmit(exclusive(4097));
  EXPECT_EQ(delivered.size(), 1u);
  EXPECT_EQ(board.dropped_exclusives(), 1);

  // An overflowing exclusive abandoned by a status byte counts once.
  Bytes cut = exclusive(5000);
  cut.back() = 0x90;
  cut.insert(cut.end(), {0x3C, 0x40});
  transmit(cut);
  EXPECT_EQ(board.dropped_exclusives(), 2);
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[1].bytes, (Bytes{0x90, 0x3C, 0x40}));

  // The count survives a reset.
  set(1, 0x80);
  EXPECT_EQ(board.dropped_exclusives(), 2);
}

TEST_F(MidiBoardTest, AClosedGateDiscardsMessagesButNotTheTiming) {
  enable_tx();
  gate_open = false;
  const uint64_t start = scheduler.now_ps();
  for (uint8_t b : {0x90, 0x3C, 0x40, 0x3E}) set(56, b);
  advance_us(3 * 320);
  EXPECT_TRUE(delivered.empty());
  EXPECT_EQ(get(54), 0xC1) << "the fourth byte is on the wire on time";
  gate_open = true;
  advance_us(320);
  // The discarded note-on left its running status: 3E needs one more byte.
  set(56, 0x40);
  advance_us(320);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].bytes, (Bytes{0x90, 0x3E, 0x40}));
  EXPECT_EQ(delivered[0].at_ps - start, 5 * 320 * kUs);
}

TEST_F(MidiBoardTest, WithoutAHostMidiSlotMessagesAreDiscarded) {
  x68k::Scheduler scheduler2;
  scheduler2.clear(nullptr, nullptr, nullptr);
  x68k_host no_midi{};
  x68k::MidiBoard lone;
  lone.attach(scheduler2, &no_midi, nullptr, nullptr);
  lone.write(kPort0 + 1, 4, 0x00FF);
  lone.write(kPort0 + 4, 0x08, 0x00FF);
  lone.write(kPort0 + 1, 5, 0x00FF);
  lone.write(kPort0 + 5, 0x01, 0x00FF);
  lone.write(kPort0 + 6, 0xF8, 0x00FF);
  scheduler2.dispatch(320 * kUs);
  EXPECT_EQ(lone.read(kPort0 + 4, 0x00FF), 0xFFC0);
}

TEST_F(MidiBoardTest, TheVectorNamesTheHighestPendingEnabledSource) {
  set(4, 0xA7);  // vector base 0xA0
  EXPECT_EQ(get(0), 0xB0);
  EXPECT_TRUE(irq_log.empty());

  // Reset left ISR bit 6 set: enabling it raises the line at once.
  set(5, 0x02);
  EXPECT_TRUE(irq_log.empty()) << "IER still 0";
  set(6, kIsrTxEmpty);
  EXPECT_EQ(irq_log, std::vector<bool>{true});
  EXPECT_EQ(get(0), 0xA0 | 0x0C);
  EXPECT_EQ(board.vector(), 0xAC);

  // The general timer outranks it.
  set(6, kIsrTxEmpty | kIsrGeneral);
  set(84, 1);
  set(85, 0x80);
  advance_us(8);
  EXPECT_EQ(get(0), 0xAE);
  set(3, kIsrGeneral);
  EXPECT_EQ(get(0), 0xAC);
  EXPECT_EQ(irq_log, std::vector<bool>{true}) << "the line stayed up";

  // IMR bit 1 is the output enable.
  set(5, 0x00);
  EXPECT_EQ(irq_log, (std::vector<bool>{true, false}));
  EXPECT_EQ(get(0), 0xB0);
  set(5, 0x02);
  set(3, kIsrTxEmpty | kIsrGeneral);
  EXPECT_EQ(irq_log, (std::vector<bool>{true, false, true, false}));
  EXPECT_EQ(get(2), 0x00);
}

TEST_F(MidiBoardTest, ResetThroughRgrClearsRegistersAndReportsTheLineLow) {
  enable_tx();
  set(4, 0x60);
  set(5, 0x02);
  set(6, 0xFF);
  transmit({0x90});  // leaves a running status
  set(56, 0x3C);     // and a byte on the wire
  irq_log.clear();
  set(1, 0x83);
  EXPECT_EQ(irq_log, std::vector<bool>{false});
  EXPECT_EQ(get(1), 3);
  EXPECT_EQ(get(2), kIsrTxEmpty);
  EXPECT_EQ(get(0), 0x10);
  EXPECT_FALSE(scheduler.armed(0));
  // The half message is gone: a data byte has no status to run on.
  enable_tx();
  transmit({0x40, 0x41, 0xFC});
  EXPECT_EQ(messages(), std::vector<Bytes>{{0xFC}});
}

TEST_F(MidiBoardTest, TheGeneralTimerFiresEveryGtrUnitsOfEightMicroseconds) {
  set(84, 100);
  set(85, 0x00);
  advance_us(10'000);
  EXPECT_EQ(get(2) & kIsrGeneral, 0) << "not started without bit 7";

  const uint64_t start = scheduler.now_ps();
  set(85, 0x80);
  EXPECT_EQ(scheduler.deadline_ps(1), start + 800 * kUs);
  advance_us(799);
  EXPECT_EQ(get(2) & kIsrGeneral, 0);
  advance_us(1);
  EXPECT_EQ(get(2) & kIsrGeneral, kIsrGeneral);
  set(3, kIsrGeneral);
  EXPECT_EQ(scheduler.deadline_ps(1), start + 1600 * kUs);

  // 14 bits: the high byte keeps 6.
  set(84, 0x01);
  set(85, 0xFF);
  EXPECT_EQ(scheduler.deadline_ps(1), scheduler.now_ps() + 0x3F01 * 8 * kUs);

  // Bit 7 with GTR 0 stops it.
  set(84, 0);
  set(85, 0x80);
  EXPECT_FALSE(scheduler.armed(1));
}

TEST_F(MidiBoardTest, TheMidiClockSplitsEachPeriodIntoDivisorSteps) {
  set(86, 3);  // MTR = 3 units: 24 microseconds
  const uint64_t base = scheduler.now_ps();
  set(87, 0);
  EXPECT_EQ(scheduler.deadline_ps(2), base + 24 * kUs);

  set(75, 0x05);  // interpolate by 5
  std::vector<uint64_t> deadlines;
  for (int i = 0; i < 6; ++i) {
    deadlines.push_back(scheduler.deadline_ps(2) - base);
    scheduler.dispatch(scheduler.deadline_ps(2));
  }
  const std::vector<uint64_t> expected = {4'800'000, 9'600'000, 14'400'000, 19'200'000, 24'000'000, 28'800'000};
  EXPECT_EQ(deadlines, expected);
  EXPECT_EQ(get(74), 6) << "the recording counter counts every step";

  // Divisors: values without bits 1-3 mean 1; the step restarts when it
  // would pass the new divisor.
  struct Case {
    uint8_t scr;
    uint64_t period_ps;
  };
  for (const Case& c : {Case{0x00, 24 * kUs}, Case{0x01, 24 * kUs}, Case{0x02, 12 * kUs}, Case{0x0F, 1'600'000}}) {
    set(87, 0);
    const uint64_t t = scheduler.now_ps();
    set(75, c.scr);
    EXPECT_EQ(scheduler.deadline_ps(2) - t, c.period_ps) << "SCR " << int(c.scr);
  }

  // Three steps into a split by 5, a split by 2 starts the period's steps
  // over: the next event is half a period after the period's start.
  set(75, 0x05);
  set(87, 0);
  const uint64_t period_start = scheduler.now_ps();
  for (int i = 0; i < 3; ++i) scheduler.dispatch(scheduler.deadline_ps(2));
  set(75, 0x02);
  EXPECT_EQ(scheduler.deadline_ps(2) - period_start, 12 * kUs);

  // MTR 0 and 1 fall back to 16384 units.
  set(86, 1);
  const uint64_t t = scheduler.now_ps();
  set(87, 0);
  EXPECT_EQ(scheduler.deadline_ps(2) - t, 131'072'000'000u / 2);
}

TEST_F(MidiBoardTest, ClockCountersRaiseTheirInterrupts) {
  set(86, 2);  // 16 microseconds per period, no interpolation
  set(87, 0);

  // Click counter loaded with 3 by CDR bit 7: every third period.
  set(67, 0x83);
  advance_us(16 * 2);
  EXPECT_EQ(get(2) & kIsrClick, 0);
  advance_us(16);
  EXPECT_EQ(get(2) & kIsrClick, kIsrClick);
  set(3, kIsrClick);
  advance_us(16 * 3);
  EXPECT_EQ(get(2) & kIsrClick, kIsrClick) << "reloaded from CDR";
  set(3, 0xFF);

  // IMR bit 3 suppresses the click interrupt.
  set(5, 0x08);
  advance_us(16 * 3);
  EXPECT_EQ(get(2) & kIsrClick, 0);

  // The playback counter: at -32768 after reset every tick is due.
  EXPECT_EQ(get(2) & kIsrPlayback, kIsrPlayback);
  set(3, 0xFF);
  // SPR = 2 added to a zeroed counter: 2 -> 1, 1 -> 0 quiet, then due.
  set(76, 2);
  set(77, 0);
  set(75, 0x30);
  advance_us(16 * 2);
  EXPECT_EQ(get(2) & kIsrPlayback, 0);
  advance_us(16);
  EXPECT_EQ(get(2) & kIsrPlayback, kIsrPlayback);
  set(3, 0xFF);

  // SPR adds up to 32767 at most.
  set(76, 0xFF);
  set(77, 0xFF);  // 0x7FFF
  set(75, 0x20);
  set(75, 0x20);
  set(86, 0);  // back to the slow clock, so the counter cannot run down in time
  set(87, 0);
  advance_us(131'072 * 3);
  EXPECT_EQ(get(2) & kIsrPlayback, 0);

  // The recording counter wraps after 256 ticks.
  set(86, 2);
  set(87, 0);
  set(3, 0xFF);
  const uint8_t r = get(74);
  advance_us(16 * (255 - r));
  EXPECT_EQ(get(74), 255);
  EXPECT_EQ(get(2) & kIsrRecordingWrap, 0);
  advance_us(16);
  EXPECT_EQ(get(74), 0);
  EXPECT_EQ(get(2) & kIsrRecordingWrap, kIsrRecordingWrap);
}

}  // namespace
