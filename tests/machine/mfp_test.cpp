// The MC68901 through its registers and the scheduler: interrupt channels with
// their enable, pending, in-service and mask registers and the vectored
// acknowledge; GPIP edges; the four timers in delay, event-count and
// pulse-width modes; and the USART.
#include "machine/mfp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "machine/scheduler.h"

namespace {

using x68k::Mfp;

// Word indices of the registers (address 0xE88001 + 2 x index).
enum : unsigned {
  GPDR = 0, AER, DDR, IERA, IERB, IPRA, IPRB, ISRA, ISRB, IMRA, IMRB, VR,
  TACR, TBCR, TCDCR, TADR, TBDR, TCDR, TDDR, SCR, UCR, RSR, TSR, UDR,
};

constexpr uint64_t kUs = 1000000;  // picoseconds

struct Line {
  static inline std::vector<bool> calls;
  static void hook(bool on) { calls.push_back(on); }
};

struct Transmit {
  static inline std::vector<uint8_t> bytes;
  static void hook(void*, uint8_t byte) { bytes.push_back(byte); }
};

class MfpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Line::calls.clear();
    Transmit::bytes.clear();
    scheduler.clear(nullptr, nullptr, nullptr);
    mfp.attach(scheduler, &Line::hook);
    mfp.set_transmit(&Transmit::hook, nullptr);
  }

  void set(unsigned reg, uint8_t value) { mfp.write(reg, value, 0x00FF); }
  uint8_t get(unsigned reg) {
    const uint16_t w = mfp.read(reg, 0x00FF);
    EXPECT_EQ(w >> 8, 0xFF) << "register " << reg << " high byte";
    return uint8_t(w);
  }
  // Enables and unmasks channels, so a request shows in IPR and on the line.
  void open_channels(uint16_t channels) {
    set(IERA, uint8_t(channels >> 8));
    set(IERB, uint8_t(channels));
    set(IMRA, uint8_t(channels >> 8));
    set(IMRB, uint8_t(channels));
  }
  uint16_t pending() { return uint16_t(get(IPRA) << 8 | get(IPRB)); }
  void run_until(uint64_t ps) { scheduler.dispatch(ps); }
  // Requests a timer channel through a one-count event timer on TAI.
  void request_timer_a() {
    set(AER, uint8_t(get(AER) | 0x10));
    set(TADR, 1);
    set(TACR, 0x08);
    mfp.tai(false);
    mfp.tai(true);
  }

  x68k::Scheduler scheduler;
  Mfp mfp;
};

// ---------------------------------------------------------------- interrupts

TEST_F(MfpTest, PendingBitsAreClearedByZeros) {
  struct Case {
    const char* what;
    unsigned reg;
    uint8_t value;
    uint16_t left;
  };
  // Channels 4 (timer D, B half) and 13 (timer A, A half) pending.
  const Case cases[] = {
      {"IPRA 0x00 clears the A half", IPRA, 0x00, 0x0010},
      {"IPRA 0xFF leaves it", IPRA, 0xFF, 0x2010},
      {"IPRA 0xDF clears channel 13 only", IPRA, 0xDF, 0x0010},
      {"IPRB 0x00 clears the B half", IPRB, 0x00, 0x2000},
      {"IPRB 0xEF clears channel 4", IPRB, 0xEF, 0x2000},
  };
  for (const Case& c : cases) {
    SetUp();
    open_channels(0x2010);
    request_timer_a();
    set(TDDR, 1);
    set(TCDCR, 0x01);  // timer D, prescaler 4: 1 us
    run_until(scheduler.now_ps() + kUs);
    ASSERT_EQ(pending(), 0x2010) << c.what;
    set(c.reg, c.value);
    EXPECT_EQ(pending(), c.left) << c.what;
    EXPECT_EQ(mfp.line(), c.left != 0) << c.what;
  }
}

TEST_F(MfpTest, DisabledChannelsAreNotRemembered) {
  set(AER, 0x01);
  mfp.gpio_in(0, false);
  set(IMRB, 0x01);
  mfp.gpio_in(0, true);  // rising edge, channel disabled
  EXPECT_EQ(pending(), 0);
  set(IERB, 0x01);
  EXPECT_EQ(pending(), 0) << "enabling later does not bring it back";
  mfp.gpio_in(0, false);
  mfp.gpio_in(0, true);
  EXPECT_EQ(pending(), 0x0001);
  EXPECT_TRUE(mfp.line());
  set(IERB, 0x00);  // disabling clears pending
  EXPECT_EQ(pending(), 0);
  EXPECT_FALSE(mfp.line());
}

TEST_F(MfpTest, MaskHoldsTheLineButNotThePendingBit) {
  set(IERA, 0x20);
  request_timer_a();
  EXPECT_EQ(pending(), 0x2000);
  EXPECT_FALSE(mfp.line());
  EXPECT_EQ(mfp.vector(), 24) << "a masked channel is not acknowledged";
  set(IMRA, 0x20);
  EXPECT_TRUE(mfp.line());
  EXPECT_EQ(Line::calls, (std::vector<bool>{true}));
}

TEST_F(MfpTest, AutomaticEndOfInterruptAcknowledge) {
  EXPECT_EQ(mfp.vector(), 24) << "nothing active";
  set(VR, 0x47);  // vector base 0x40, bits 0-2 not stored, bit 3 clear
  EXPECT_EQ(get(VR), 0x40);
  open_channels(0xFFFF);
  set(AER, 0x10);
  request_timer_a();
  mfp.gpio_in(4, true);  // channel 6
  EXPECT_EQ(pending(), 0x2040);
  EXPECT_EQ(mfp.vector(), 0x4D) << "channel 13 first";
  EXPECT_TRUE(mfp.line());
  EXPECT_EQ(mfp.vector(), 0x46);
  EXPECT_FALSE(mfp.line());
  EXPECT_EQ(get(ISRA), 0);
  EXPECT_EQ(get(ISRB), 0) << "automatic mode keeps nothing in service";
  EXPECT_EQ(mfp.vector(), 24);
}

TEST_F(MfpTest, SoftwareEndOfInterruptHoldsOffLowerChannels) {
  set(VR, 0x58);
  open_channels(0xFFFF);
  request_timer_a();
  EXPECT_EQ(mfp.vector(), 0x5D);
  EXPECT_EQ(get(ISRA), 0x20);
  EXPECT_FALSE(mfp.line());

  // Timer B (channel 8) is below timer A: held off while A is in service.
  set(TBDR, 1);
  set(TBCR, 0x01);
  run_until(scheduler.now_ps() + kUs);
  EXPECT_EQ(pending(), 0x0100);
  EXPECT_FALSE(mfp.line());
  EXPECT_EQ(mfp.vector(), 24);

  // GPIP 6 (channel 14) is above it.
  set(AER, 0x40);
  mfp.gpio_in(6, true);
  EXPECT_TRUE(mfp.line());
  EXPECT_EQ(mfp.vector(), 0x5E);
  EXPECT_EQ(get(ISRA), 0x60);
  EXPECT_FALSE(mfp.line());

  // Ending both services lets timer B through.
  set(ISRA, 0xBF);
  EXPECT_FALSE(mfp.line()) << "channel 13 still in service";
  set(ISRA, 0x00);
  EXPECT_TRUE(mfp.line());
  EXPECT_EQ(mfp.vector(), 0x58);
}

TEST_F(MfpTest, LeavingSoftwareModeOrMaskingEndsService) {
  set(VR, 0x48);
  open_channels(0xFFFF);
  request_timer_a();
  mfp.vector();
  EXPECT_EQ(get(ISRA), 0x20);
  set(IMRA, 0xDF);
  EXPECT_EQ(get(ISRA), 0x00) << "masking a channel ends its service";

  set(IMRA, 0xFF);
  request_timer_a();
  mfp.vector();
  EXPECT_EQ(get(ISRA), 0x20);
  set(VR, 0x40);
  EXPECT_EQ(get(ISRA), 0x00) << "automatic mode clears ISR";
}

TEST_F(MfpTest, GpipEdgesFollowTheActiveEdgeRegister) {
  struct Case {
    const char* what;
    bool aer;
    bool from, to;
    bool request;
  };
  const Case cases[] = {
      {"rising edge, AER set", true, false, true, true},
      {"falling edge, AER set", true, true, false, false},
      {"falling edge, AER clear", false, true, false, true},
      {"rising edge, AER clear", false, false, true, false},
      {"no change, AER set", true, true, true, false},
  };
  const int channel_of_bit[8] = {0, 1, 2, 3, 6, 7, 14, 15};
  for (const Case& c : cases) {
    for (int bit = 0; bit < 8; ++bit) {
      SetUp();
      open_channels(0xFFFF);
      set(AER, c.aer ? uint8_t(1u << bit) : 0);
      mfp.gpio_in(bit, c.from);
      set(IPRA, 0);
      set(IPRB, 0);
      mfp.gpio_in(bit, c.to);
      EXPECT_EQ(pending(), c.request ? 1u << channel_of_bit[bit] : 0u) << c.what << ", bit " << bit;
    }
  }
}

TEST_F(MfpTest, GpdrReadsOutputsWhereDdrIsSetAndInputsElsewhere) {
  mfp.gpio_in(0, true);
  mfp.gpio_in(7, true);
  set(GPDR, 0x0E);
  set(DDR, 0x0F);
  EXPECT_EQ(get(GPDR), 0x8E);
  set(DDR, 0x00);
  EXPECT_EQ(get(GPDR), 0x81);
}

TEST_F(MfpTest, ResetClearsRegistersButKeepsInputLevels) {
  open_channels(0xFFFF);
  set(AER, 0x01);
  mfp.gpio_in(0, true);
  set(TADR, 5);
  set(TACR, 0x07);
  set(RSR, 0x01);
  ASSERT_TRUE(mfp.line());
  mfp.reset();
  EXPECT_FALSE(mfp.line());
  EXPECT_EQ(Line::calls.back(), false);
  for (unsigned reg = GPDR + 1; reg <= UDR; ++reg) {
    if (reg == TSR) continue;
    EXPECT_EQ(mfp.read(reg, 0x00FF), 0xFF00) << "register " << reg;
  }
  EXPECT_EQ(get(TSR), 0x80);
  EXPECT_EQ(get(GPDR), 0x01) << "input 0 is still high";
  EXPECT_EQ(scheduler.earliest_ps(), x68k::Scheduler::kIdle) << "timers disarmed";
  EXPECT_EQ(mfp.read(24, 0x00FF), 0xFF00);
  EXPECT_EQ(mfp.read(100, 0x00FF), 0xFF00);
}

// ---------------------------------------------------------------- timers

TEST_F(MfpTest, TimerCWithDataZeroAtPrescaler50Counts256) {
  open_channels(1u << Mfp::kTimerC);
  set(TCDR, 0);
  set(TCDCR, 0x40);  // timer C prescaler 4 (50), timer D stopped
  const uint64_t period = 256ull * 50 * 250000;
  ASSERT_EQ(period, 3200 * kUs);
  for (int n = 1; n <= 3; ++n) {
    run_until(n * period - 1);
    EXPECT_EQ(pending(), 0) << "before timeout " << n;
    run_until(n * period);
    EXPECT_EQ(pending(), 1u << Mfp::kTimerC) << "timeout " << n;
    EXPECT_EQ(mfp.vector(), Mfp::kTimerC);
  }
}

TEST_F(MfpTest, DelayTimerTimeoutPeriods) {
  struct Case {
    const char* what;
    unsigned data_reg, control_reg;
    uint8_t data, control;
    int channel;
    uint64_t period_ps;
  };
  const Case cases[] = {
      {"A, prescaler 4, data 1", TADR, TACR, 1, 0x01, Mfp::kTimerA, 4 * 250000},
      {"A, prescaler 200, data 200", TADR, TACR, 200, 0x07, Mfp::kTimerA, 200ull * 200 * 250000},
      {"B, prescaler 10, data 0", TBDR, TBCR, 0, 0x02, Mfp::kTimerB, 256ull * 10 * 250000},
      {"C, prescaler 64, data 3", TCDR, TCDCR, 3, 0x50, Mfp::kTimerC, 3ull * 64 * 250000},
      {"D, prescaler 16, data 7", TDDR, TCDCR, 7, 0x03, Mfp::kTimerD, 7ull * 16 * 250000},
      {"D, prescaler 100, data 255", TDDR, TCDCR, 255, 0x06, Mfp::kTimerD, 255ull * 100 * 250000},
  };
  for (const Case& c : cases) {
    SetUp();
    open_channels(0xFFFF);
    run_until(12345);  // start off a round time
    const uint64_t t0 = scheduler.now_ps();
    set(c.data_reg, c.data);
    set(c.control_reg, c.control);
    run_until(t0 + c.period_ps - 1);
    EXPECT_EQ(pending(), 0) << c.what;
    run_until(t0 + c.period_ps);
    EXPECT_EQ(pending(), 1u << c.channel) << c.what;
    set(IPRA, 0);
    set(IPRB, 0);
    run_until(t0 + 2 * c.period_ps);
    EXPECT_EQ(pending(), 1u << c.channel) << c.what << ": reloaded";
  }
}

TEST_F(MfpTest, DataRegisterReadsTheRunningCount) {
  set(TADR, 200);
  EXPECT_EQ(get(TADR), 200) << "stopped: the written value";
  set(TACR, 0x07);  // prescaler 200: 50 us per count
  const struct {
    uint64_t elapsed_us;
    uint8_t count;
  } reads[] = {{0, 200}, {49, 200}, {50, 199}, {1234, 176}, {9999, 1}};
  for (const auto& r : reads) {
    run_until(r.elapsed_us * kUs);
    EXPECT_EQ(get(TADR), r.count) << r.elapsed_us << " us";
  }
  run_until(10000 * kUs);
  EXPECT_EQ(get(TADR), 200) << "reloaded at the timeout";
  run_until(10050 * kUs);
  EXPECT_EQ(get(TADR), 199);
  // A new data value waits for the next reload while the timer runs.
  set(TADR, 10);
  EXPECT_EQ(get(TADR), 199);
  run_until(20000 * kUs);
  EXPECT_EQ(get(TADR), 10);
}

TEST_F(MfpTest, RewritingTheControlRestartsFromTheCurrentCount) {
  open_channels(1u << Mfp::kTimerA);
  set(TADR, 10);
  set(TACR, 0x07);                  // 50 us per count: timeout at 500 us
  run_until(120 * kUs);             // count 8, 20 us into the third count
  set(TACR, 0x07);                  // same value: restart from 8
  EXPECT_EQ(get(TADR), 8);
  run_until(519 * kUs);             // 120 + 8 x 50 = 520
  EXPECT_EQ(pending(), 0) << "the partial count was dropped";
  run_until(520 * kUs);
  EXPECT_EQ(pending(), 1u << Mfp::kTimerA);

  // Stopping keeps the count where it was; starting again continues from it.
  run_until(670 * kUs);             // count 7
  set(TACR, 0x00);
  EXPECT_EQ(get(TADR), 7);
  run_until(5000 * kUs);
  EXPECT_EQ(get(TADR), 7);
  set(TACR, 0x01);                  // 1 us per count
  set(IPRA, 0);
  run_until(5007 * kUs);
  EXPECT_EQ(pending(), 1u << Mfp::kTimerA);
}

// Inside a CPU slice the MFP sees the CPU's time; an event dispatched after
// the slice may run at a time before it.
uint64_t g_slice_elapsed_ps = 0;

TEST_F(MfpTest, ACountReadBeforeTheTimerStartedIsTheFullCount) {
  scheduler.clear([](void*) { return g_slice_elapsed_ps; }, nullptr, nullptr);
  mfp.attach(scheduler, &Line::hook);
  set(TADR, 100);
  scheduler.begin_slice(5000 * kUs);
  g_slice_elapsed_ps = 1000 * kUs;
  set(TACR, 0x01);  // 1 us per count, started 1000 us into the slice
  set(TADR, 7);     // the next reload value; the running count stays
  scheduler.end_slice();
  EXPECT_EQ(get(TADR), 100) << "at the scheduler's time, before the start";
  scheduler.dispatch(1050 * kUs);
  EXPECT_EQ(get(TADR), 50);
}

TEST_F(MfpTest, EventCountModeCountsActiveEdgesOfTai) {
  open_channels(1u << Mfp::kTimerA);
  set(AER, 0x10);  // rising edges count
  set(TADR, 1);
  set(TACR, 0x08);
  for (int frame = 0; frame < 3; ++frame) {
    mfp.tai(true);
    EXPECT_EQ(pending(), 1u << Mfp::kTimerA) << "frame " << frame;
    mfp.tai(false);
    set(IPRA, 0);
  }
  EXPECT_EQ(scheduler.earliest_ps(), x68k::Scheduler::kIdle) << "no delay timer runs";

  set(TADR, 3);  // a stopped counter takes the new value at once
  for (int edge = 1; edge <= 3; ++edge) {
    mfp.tai(true);
    mfp.tai(true);  // a level held is no edge
    mfp.tai(false);
    EXPECT_EQ(pending(), edge == 3 ? 1u << Mfp::kTimerA : 0u) << "edge " << edge;
  }

  // Falling edges with AER bit 4 clear.
  set(IPRA, 0);
  set(AER, 0x00);
  set(TADR, 1);
  set(TACR, 0x08);
  set(TADR, 1);
  mfp.tai(true);
  EXPECT_EQ(pending(), 0);
  mfp.tai(false);
  EXPECT_EQ(pending(), 1u << Mfp::kTimerA);
}

TEST_F(MfpTest, EventCountFromZeroWrapsTo255) {
  open_channels(1u << Mfp::kTimerA);
  set(AER, 0x10);
  set(TADR, 0);
  set(TACR, 0x08);
  for (int edge = 1; edge <= 256; ++edge) {
    mfp.tai(true);
    mfp.tai(false);
    if (edge < 256) {
      ASSERT_EQ(pending(), 0) << "edge " << edge;
    }
  }
  EXPECT_EQ(pending(), 1u << Mfp::kTimerA);
}

TEST_F(MfpTest, PulseWidthModeInterruptsOnTheGpipChannelAtThePulseEnd) {
  open_channels(0xFFFF);
  set(AER, 0x10);  // high pulses; GPIP 4 itself is not driven here
  set(TADR, 5);
  set(TACR, 0x09);
  mfp.tai(true);
  EXPECT_EQ(pending(), 0) << "pulse start";
  mfp.tai(false);
  EXPECT_EQ(pending(), 1u << Mfp::kGpip4) << "pulse end";
  EXPECT_EQ(get(TADR), 5) << "nothing counted";
}

TEST_F(MfpTest, ControlRegistersKeepTheirDefinedBits) {
  set(TACR, 0xFF);
  EXPECT_EQ(get(TACR), 0x1F);
  set(TBCR, 0xE3);
  EXPECT_EQ(get(TBCR), 0x03);
  set(TCDCR, 0xFF);
  EXPECT_EQ(get(TCDCR), 0x77);
}

// ---------------------------------------------------------------- USART

TEST_F(MfpTest, ReceiverBufferAndOverrun) {
  open_channels(0xFFFF);
  mfp.receive(0x41);
  EXPECT_EQ(pending(), 0) << "receiver disabled";
  set(RSR, 0x01);
  mfp.receive(0x42);
  EXPECT_EQ(get(RSR), 0x81);
  EXPECT_EQ(pending(), 1u << Mfp::kReceiveFull);
  set(IPRA, 0);
  mfp.receive(0x43);
  EXPECT_EQ(get(RSR), 0xC1) << "overrun";
  EXPECT_EQ(pending(), 1u << Mfp::kReceiveError);
  EXPECT_EQ(mfp.read(UDR, 0xFF00), 0xFF42) << "an even-byte read leaves the buffer full";
  EXPECT_EQ(get(RSR), 0xC1);
  EXPECT_EQ(get(UDR), 0x42) << "the second byte was lost";
  EXPECT_EQ(get(RSR), 0x41);
  // Writing RSR keeps the status bits while enabled, clears all otherwise.
  set(RSR, 0xFB);
  EXPECT_EQ(get(RSR), 0x4B);
  set(RSR, 0x00);
  EXPECT_EQ(get(RSR), 0x00);
}

TEST_F(MfpTest, TransmitterHandsBytesToTheHookWhenEnabled) {
  open_channels(1u << Mfp::kTransmitEmpty);
  set(UDR, 0x49);
  EXPECT_TRUE(Transmit::bytes.empty()) << "transmitter disabled";
  set(TSR, 0xFF);
  EXPECT_EQ(get(TSR), 0xAF);
  set(UDR, 0x49);
  mfp.write(UDR, 0x4800, 0xFF00);  // even byte: not the register
  EXPECT_EQ(Transmit::bytes, (std::vector<uint8_t>{0x49}));
  EXPECT_EQ(get(TSR) & 0x80, 0x80);
  EXPECT_EQ(pending(), 1u << Mfp::kTransmitEmpty);
}

}  // namespace
