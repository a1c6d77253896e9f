// The DMA controller on its own: registers through the bus, transfers between
// RAM and a fake device, chaining, continue mode, halt and abort, request
// lines, pacing on the scheduler and interrupt selection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <vector>

#include "machine/bus.h"
#include "machine/dmac.h"
#include "machine/scheduler.h"

namespace {

using x68k::Dmac;
using x68k::Scheduler;

// Base of the register window mapped in SetUp; each channel's registers sit 64 bytes apart, and
// the test expects the 256 decoded bytes to repeat across the mapped range.
constexpr uint32_t kBase = 0xE84000;
// Scheduler times and stolen time are in picoseconds, so one microsecond is 1,000,000 of them.
constexpr uint64_t kUs = 1000000;

// For example, reg(2, 0x0C) is 0xE84000 + 128 + 0x0C = 0xE8408C, channel 2's MAR.
uint32_t reg(int channel, uint32_t offset) { return kBase + 64 * uint32_t(channel) + offset; }

// What the DMAC's three hooks saw.
struct Hooks {
  // Every level passed to the interrupt-line hook, in call order; line() reads only the last one.
  std::vector<bool> line;
  // Channel numbers passed to the finish hook; the abort test expects nothing here.
  std::vector<int> finished;
  // Sum of every cycle-steal charge, compared against units moved times the channel's period.
  uint64_t stolen_ps = 0;
  int steal_calls = 0;
};
// The hook lambdas capture nothing, so they record into this global; SetUp resets it before each
// test.
Hooks hooks;

// A device that hands out bytes while it has them and takes bytes while it
// is willing.
struct FakeDevice final : x68k::DmaDevice {
  std::deque<uint8_t> out;
  std::vector<uint8_t> in;
  bool accepting = true;
  int dma_read() override {
    // Returning -1 when the queue is empty makes a device-to-memory transfer stall; the max-rate
    // test expects the rest to resume from the scheduler.
    if (out.empty()) return -1;
    const uint8_t v = out.front();
    out.pop_front();
    return v;
  }
  bool dma_write(uint8_t byte) override {
    // Refusing a byte must leave MTC and MAR unchanged so the same unit is retried on the next
    // request.
    if (!accepting) return false;
    in.push_back(byte);
    return true;
  }
  void give(int count, uint8_t first = 0) {
    // Bytes wrap through uint8_t, so with first 0 the byte at offset i is i mod 256, which the
    // burst tests read back.
    for (int i = 0; i < count; ++i) out.push_back(uint8_t(first + i));
  }
};

class DmacTest : public ::testing::Test {
 protected:
  // Tests with case tables call SetUp again between cases, so every piece of state a case can
  // touch is reset here by hand rather than relying on construction.
  void SetUp() override {
    hooks = Hooks{};
    s.clear(nullptr, nullptr, nullptr);
    dmac.attach(
        s, [](bool v) { hooks.line.push_back(v); }, [](int c) { hooks.finished.push_back(c); });
    dmac.set_cycle_steal([](unsigned long ps) {
      hooks.stolen_ps += ps;
      ++hooks.steal_calls;
    });
    dmac.set_device(0, &device);
    dmac.set_device(3, &adpcm);
    b->map(0xE84000, 0xE85FFF, &dmac);
    // ram() hands out 16-bit words, so 0x20000 / 2 words clear the first 0x20000 bytes, covering
    // the chain tables near 0x1000 and the buffers at 0x10000 to 0x12FFF.
    std::fill(b->ram(), b->ram() + 0x20000 / 2, uint16_t(0));
    device.out.clear();
    device.in.clear();
    adpcm.out.clear();
    adpcm.in.clear();
    adpcm.accepting = true;
    // Cleared again after attach and device setup so only line changes caused by the test itself
    // are seen.
    hooks.line.clear();
  }

  // Channel registers the way the CPU writes them.
  void program(int c, uint8_t dcr, uint8_t ocr, uint8_t scr, uint16_t mtc, uint32_t mar, uint32_t dar) {
    b->write8(reg(c, 0x04), dcr);
    b->write8(reg(c, 0x05), ocr);
    b->write8(reg(c, 0x06), scr);
    b->write16(reg(c, 0x0A), mtc);
    b->write32(reg(c, 0x0C), mar);
    b->write32(reg(c, 0x14), dar);
  }
  void ccr(int c, uint8_t value) { b->write8(reg(c, 0x07), value); }
  uint8_t csr(int c) { return b->read8(reg(c, 0x00)); }
  // False both when the line was never reported and when its last report was low.
  bool line() const { return !hooks.line.empty() && hooks.line.back(); }
  // Runs every event due up to the given picosecond time.
  void run_until(uint64_t ps) { s.dispatch(ps); }
  // A chain table entry: address, count and (link arrays) the next entry.
  void entry(uint32_t at, uint32_t address, uint16_t count, uint32_t link = 0) {
    b->write32(at, address);
    b->write16(at + 4, count);
    b->write32(at + 6, link);
  }

  // The bus is a shared global, which is why SetUp remaps the DMAC and clears RAM each time.
  x68k::Bus* b = x68k::bus();
  Scheduler s;
  Dmac dmac;
  FakeDevice device;
  FakeDevice adpcm;
};

// ---------------------------------------------------------------- registers

TEST_F(DmacTest, RegistersReadBackAsTheyWereWritten) {
  struct Case {
    const char* what;
    uint32_t offset;
    int width;  // 8, 16 or 32
    uint32_t written;
    uint32_t read;  // read back with the same width
  };
  // Each case is written and read back through channel 1's registers at the width given.
  const Case cases[] = {
      {"MTC word", 0x0A, 16, 0x1234, 0x1234},
      {"MTC byte at the even address stores value << 8", 0x0A, 8, 0x12, 0x12},
      {"MTC byte at the odd address stores the byte", 0x0B, 8, 0x34, 0x34},
      {"MAR long", 0x0C, 32, 0x00123456, 0x00123456},
      {"DAR long", 0x14, 32, 0x00E94003, 0x00E94003},
      {"BTC word", 0x1A, 16, 0xBEEF, 0xBEEF},
      {"BAR long", 0x1C, 32, 0x00ABCDEF, 0x00ABCDEF},
      {"NIV", 0x25, 8, 0x40, 0x40},
      {"EIV", 0x27, 8, 0x41, 0x41},
      {"CPR", 0x2D, 8, 0x03, 0x03},
      {"GCR", 0x3F, 8, 0x0A, 0x0A},
      {"DCR and OCR by lanes", 0x04, 16, 0x8082, 0x8082},
      {"SCR", 0x06, 8, 0x05, 0x05},
  };
  for (const Case& k : cases) {
    const uint32_t a = reg(1, k.offset);
    uint32_t got = 0;
    if (k.width == 8) {
      b->write8(a, uint8_t(k.written));
      got = b->read8(a);
    } else if (k.width == 16) {
      b->write16(a, uint16_t(k.written));
      got = b->read16(a);
    } else {
      b->write32(a, k.written);
      got = b->read32(a);
    }
    EXPECT_EQ(got, k.read) << k.what;
  }
  // The 16-bit view of what the byte writes stored.
  b->write8(reg(1, 0x0A), 0x12);
  // A byte written to the even MTC address lands in the high half, so 0x12 reads back as the word
  // 0x1200.
  EXPECT_EQ(b->read16(reg(1, 0x0A)), 0x1200) << "byte write to the even MTC address";
  b->write8(reg(1, 0x24), 0x55);
  // NIV lives at the odd address; the even byte reads back as zero.
  EXPECT_EQ(b->read16(reg(1, 0x24)), 0x0000) << "a byte write to the even NIV address stores 0";
  EXPECT_EQ(b->read16(reg(1, 0x08)), 0x00FF) << "undecoded word";
  // Only 256 bytes are decoded: the block repeats.
  EXPECT_EQ(b->read32(0xE84100 + 64 + 0x0C), 0x00123456u) << "channel 1 MAR seen through the mirror";
}

TEST_F(DmacTest, ResetKeepsCountersAndAddressesButClearsControl) {
  // Channel 2 gets nonzero control, vector and priority values so the reset can be seen clearing
  // them while MTC, MAR and DAR survive.
  program(2, 0x40, 0x81, 0x05, 77, 0x1000, 0x2000);
  b->write8(reg(2, 0x25), 0x50);
  b->write8(reg(2, 0x2D), 2);
  dmac.reset();
  EXPECT_EQ(b->read16(reg(2, 0x04)), 0x0000) << "DCR, OCR";
  EXPECT_EQ(b->read16(reg(2, 0x06)), 0x0000) << "SCR, CCR";
  EXPECT_EQ(b->read8(reg(2, 0x25)), 0x0F) << "NIV";
  EXPECT_EQ(b->read8(reg(2, 0x27)), 0x0F) << "EIV";
  EXPECT_EQ(b->read8(reg(2, 0x2D)), 0x00) << "CPR";
  EXPECT_EQ(b->read16(reg(2, 0x0A)), 77) << "MTC stays";
  EXPECT_EQ(b->read32(reg(2, 0x0C)), 0x1000u) << "MAR stays";
  EXPECT_EQ(b->read32(reg(2, 0x14)), 0x2000u) << "DAR stays";
  // Reset is expected to report the interrupt line low exactly once.
  EXPECT_EQ(hooks.line, std::vector<bool>{false});
  // 24 is what the DMAC hands out as vector while no channel has a pending interrupt.
  EXPECT_EQ(dmac.vector(), 24);
}

// ---------------------------------------------------------------- bursts

TEST_F(DmacTest, MaximumRateTransferFinishesInsideTheCcrWriteAndChargesTheCpu) {
  device.give(1024);
  program(0, 0x80, 0x81, 0x04, 1024, 0x10000, 0xE94003);  // device to memory, bytes, REQG 1
  // With REQG 1 the whole burst runs inside this CCR write, so no event is left armed.
  ccr(0, Dmac::kStr);
  EXPECT_EQ(csr(0), Dmac::kCoc | Dmac::kBtc | Dmac::kNdt);
  EXPECT_EQ(dmac.mtc(0), 0);
  EXPECT_EQ(dmac.mar(0), 0x10400u);
  // Channel 0 costs 2 us per unit: 1024 units give 2048 us of stolen CPU time.
  EXPECT_EQ(hooks.stolen_ps, 1024 * 2 * kUs);
  EXPECT_EQ(hooks.finished, std::vector<int>{0});
  EXPECT_FALSE(s.armed(0));
  for (uint32_t i = 0; i < 1024; i += 97) EXPECT_EQ(b->read8(0x10000 + i), uint8_t(i)) << "byte " << i;
}

TEST_F(DmacTest, MaximumRateTransferFromADeviceThatRunsDryGoesOnFromTheScheduler) {
  // Only 10 of the 200 bytes exist, so the burst stalls after 10 units and the channel is armed on
  // the scheduler.
  device.give(10);
  program(0, 0x80, 0x81, 0x04, 200, 0x10000, 0xE94003);
  ccr(0, Dmac::kStr);
  EXPECT_EQ(hooks.stolen_ps, 10 * 2 * kUs) << "only the units that moved are charged";
  EXPECT_EQ(dmac.mtc(0), 190);
  ASSERT_TRUE(s.armed(0));
  EXPECT_EQ(s.deadline_ps(0), 0u) << "armed at the current time";

  device.give(190, 10);
  // Each scheduled event moves up to 64 units and rearms 64 periods later: 190 leaves 126 at 0, 62
  // at 128 us, and the last 62 move at 256 us, before 384 us.
  run_until(0);
  EXPECT_EQ(dmac.mtc(0), 190 - 64) << "64 units per event";
  EXPECT_EQ(s.deadline_ps(0), 64 * 2 * kUs);
  run_until(64 * 2 * kUs);
  EXPECT_EQ(dmac.mtc(0), 190 - 128);
  run_until(3 * 64 * 2 * kUs);
  EXPECT_EQ(csr(0) & Dmac::kCoc, Dmac::kCoc);
  EXPECT_EQ(hooks.finished, std::vector<int>{0});
  // The second batch starts at 10, so offset 199 holds 199.
  EXPECT_EQ(b->read8(0x10000 + 199), 199);
}

TEST_F(DmacTest, ZeroCountMovesOneUnitAndEnds) {
  // A count of zero still moves one unit; 450,000 ps is channel 2's period with DCR 0, as the
  // pacing table below shows.
  program(2, 0x00, 0x81, 0x05, 0, 0x10000, 0x11000);  // channel 2 reads memory at DAR
  b->write8(0x11000, 0xAB);
  ccr(2, Dmac::kStr);
  EXPECT_EQ(csr(2), Dmac::kCoc | Dmac::kBtc | Dmac::kNdt);
  EXPECT_EQ(b->read8(0x10000), 0xAB);
  EXPECT_EQ(dmac.mar(2), 0x10001u) << "one unit moved";
  EXPECT_EQ(hooks.stolen_ps, 450000u);
}

TEST_F(DmacTest, SizesAndAddressStepsOfMemoryToMemoryTransfers) {
  struct Case {
    const char* what;
    uint8_t ocr;  // direction and size; REQG 1
    uint8_t scr;
    uint32_t mar_after;
    uint32_t dar_after;
  };
  // Four units per case: bytes step 1, words 2 and longs 4, so MAR and DAR move by 4, 8 or 16
  // according to the SCR count directions named in each case.
  const Case cases[] = {
      {"bytes, device to memory, both up", 0x81, 0x05, 0x10004, 0x12004},
      {"words, device to memory, memory up, device fixed", 0x91, 0x04, 0x10008, 0x12000},
      {"longs, device to memory, memory down, device up", 0xA1, 0x09, 0x10000 - 16, 0x12010},
      {"words, memory to device, memory fixed, device down", 0x11, 0x02, 0x10000, 0x12000 - 8},
  };
  for (const Case& k : cases) {
    SetUp();
    // Fills 0x11FE0 to 0x1201F so reads at DAR, whether it counts up, down or not at all, hit
    // known memory.
    for (uint32_t i = 0; i < 64; ++i) b->write8(0x12000 - 32 + i, uint8_t(0x80 + i));
    program(2, 0, k.ocr, k.scr, 4, 0x10000, 0x12000);
    ccr(2, Dmac::kStr);
    EXPECT_EQ(csr(2) & Dmac::kCoc, Dmac::kCoc) << k.what;
    EXPECT_EQ(dmac.mar(2), k.mar_after) << k.what;
    EXPECT_EQ(dmac.device_address(2), k.dar_after) << k.what;
  }
  // Longs copy whole longs: the first long at DAR lands at MAR.
  SetUp();
  b->write32(0x12000, 0xCAFEF00D);
  program(2, 0, 0xA1, 0x00, 1, 0x10000, 0x12000);
  ccr(2, Dmac::kStr);
  EXPECT_EQ(b->read32(0x10000), 0xCAFEF00Du);
}

// ---------------------------------------------------------------- chaining

TEST_F(DmacTest, ArrayChainingMovesOneBlockPerEntryWhileBtcLasts) {
  struct Case {
    uint16_t btc;
    int blocks;
  };
  // BTC counts the entries used, but a BTC of 0 still runs one block; the expected table gives the
  // running byte totals 3, 3+2 and 3+2+4.
  for (const Case k : {Case{2, 2}, Case{0, 1}, Case{3, 3}}) {
    SetUp();
    entry(0x1000, 0x10000, 3);
    entry(0x1006, 0x10100, 2);
    entry(0x100C, 0x10200, 4);
    device.give(100);
    // MTC and MAR start at zero; array chaining loads them from the entry at BAR.
    program(0, 0x80, 0x89, 0x04, 0, 0, 0xE94003);  // array chaining, REQG 1
    b->write16(reg(0, 0x1A), k.btc);
    b->write32(reg(0, 0x1C), 0x1000);
    ccr(0, Dmac::kStr);
    const int moved = 100 - int(device.out.size());
    const int expected[] = {0, 3, 5, 9};
    EXPECT_EQ(moved, expected[k.blocks]) << "BTC " << k.btc;
    EXPECT_EQ(csr(0) & Dmac::kCoc, Dmac::kCoc) << "BTC " << k.btc;
    // The first byte handed out is 0, so the first block begins at 0x10000 with 0.
    EXPECT_EQ(b->read8(0x10000), 0) << "BTC " << k.btc;
    if (k.blocks >= 2) {
      // The first block takes bytes 0 to 2, so the second block's second byte is 4.
      EXPECT_EQ(b->read8(0x10101), 4) << "second block, BTC " << k.btc;
    }
  }
}

TEST_F(DmacTest, LinkArrayChainingEndsAtTheEntryWhoseLinkIsZero) {
  // The chain visits 0x1000, 0x1100 and 0x1200, moving 2 + 3 + 1 = 6 bytes; the entry at 0x1300 is
  // never reached, so 0x10300 stays zero.
  entry(0x1000, 0x10000, 2, 0x1100);
  entry(0x1100, 0x10100, 3, 0x1200);
  entry(0x1200, 0x10200, 1, 0);
  entry(0x1300, 0x10300, 5, 0);  // not linked
  device.give(100);
  program(0, 0x80, 0x8D, 0x04, 0, 0, 0xE94003);  // link array, REQG 1
  b->write32(reg(0, 0x1C), 0x1000);
  ccr(0, Dmac::kStr);
  EXPECT_EQ(100 - device.out.size(), 6u);
  EXPECT_EQ(b->read8(0x10001), 1);
  EXPECT_EQ(b->read8(0x10102), 4);
  EXPECT_EQ(b->read8(0x10200), 5);
  EXPECT_EQ(b->read8(0x10300), 0);
  EXPECT_EQ(csr(0), Dmac::kCoc | Dmac::kBtc | Dmac::kNdt);
}

TEST_F(DmacTest, ALinkArrayLoopDoesNotHangTheMachine) {
  // An entry linking to itself would never end; the test expects the CCR write to return with the
  // channel still active and rescheduled.
  entry(0x1000, 0x10000, 4, 0x1000);  // links to itself
  program(2, 0, 0x0D, 0x00, 0, 0, 0x11000);
  b->write32(reg(2, 0x1C), 0x1000);
  ccr(2, Dmac::kStr);
  EXPECT_TRUE(csr(2) & Dmac::kAct) << "still running";
  EXPECT_TRUE(s.armed(2)) << "goes on from the scheduler";
}

TEST_F(DmacTest, ContinueModeStartsTheBaseBlockAndReportsTheFirstBlockDone) {
  device.give(100);
  b->write8(reg(0, 0x25), 0x60);
  // MTC 3 and MAR 0x10000 form the first block; BTC 2 and BAR 0x10100 form the continue block.
  program(0, 0x80, 0x82, 0x04, 3, 0x10000, 0xE94003);  // external request
  b->write16(reg(0, 0x1A), 2);
  b->write32(reg(0, 0x1C), 0x10100);
  ccr(0, Dmac::kStr | Dmac::kCnt | Dmac::kInt);
  // After three pulses the first block is done; the channel is expected to load MAR and MTC from
  // BAR and BTC, set BTC, raise NIV 0x60 and stay active.
  for (int i = 0; i < 3; ++i) {
    dmac.drq(0, true);
    dmac.drq(0, false);
  }
  EXPECT_EQ(csr(0), Dmac::kAct | Dmac::kBtc) << "block done, still active";
  EXPECT_EQ(dmac.mar(0), 0x10100u);
  EXPECT_EQ(dmac.mtc(0), 2);
  EXPECT_TRUE(line());
  EXPECT_EQ(dmac.vector(), 0x60);
  for (int i = 0; i < 2; ++i) {
    dmac.drq(0, true);
    dmac.drq(0, false);
  }
  EXPECT_EQ(csr(0), Dmac::kCoc | Dmac::kBtc | Dmac::kNdt);
  // Bytes 0 to 2 go to the first block and 3 to 4 to the second, so 0x10101 holds 4.
  EXPECT_EQ(b->read8(0x10101), 4);
  EXPECT_EQ(hooks.finished, std::vector<int>{0});
}

// ---------------------------------------------------------------- requests and pacing

TEST_F(DmacTest, ExternalRequestMovesOneUnitPerPulseAndOnePerPeriodWhileHeld) {
  adpcm.accepting = true;
  program(3, 0x80, 0x02, 0x04, 10, 0x10000, 0xE92003);  // memory to device, cycle steal, REQG 2
  ccr(3, Dmac::kStr);
  EXPECT_FALSE(s.armed(3)) << "waits for the request line";
  // A rising edge moves one unit at once; dropping the line cancels the unit that would have
  // followed after a period.
  dmac.drq(3, true);
  dmac.drq(3, false);
  EXPECT_EQ(adpcm.in.size(), 1u) << "one unit per pulse";
  EXPECT_FALSE(s.armed(3)) << "a low line cancels the pending unit";
  run_until(1000 * kUs);
  EXPECT_EQ(adpcm.in.size(), 1u);

  // Held high from 1000 us, units follow every 128 us: at 1128 us, then not at 1255.999... us,
  // then at 1256 us.
  dmac.drq(3, true);  // held high
  EXPECT_EQ(adpcm.in.size(), 2u);
  EXPECT_EQ(s.deadline_ps(3), 1000 * kUs + 128 * kUs);
  run_until(1000 * kUs + 128 * kUs);
  EXPECT_EQ(adpcm.in.size(), 3u);
  run_until(1000 * kUs + 2 * 128 * kUs - 1);
  EXPECT_EQ(adpcm.in.size(), 3u);
  run_until(1000 * kUs + 2 * 128 * kUs);
  EXPECT_EQ(adpcm.in.size(), 4u);
  // Raising a line that is already high is no edge and moves nothing.
  dmac.drq(3, true);  // no edge
  EXPECT_EQ(adpcm.in.size(), 4u);
}

TEST_F(DmacTest, ADeviceThatRefusesAByteLeavesTheChannelInPlace) {
  adpcm.accepting = false;
  program(3, 0x00, 0x02, 0x04, 4, 0x10000, 0xE92003);
  ccr(3, Dmac::kStr);
  dmac.drq(3, true);
  dmac.drq(3, false);
  EXPECT_EQ(dmac.mtc(3), 4);
  EXPECT_EQ(dmac.mar(3), 0x10000u);
  adpcm.accepting = true;
  dmac.drq(3, true);
  dmac.drq(3, false);
  EXPECT_EQ(dmac.mtc(3), 3);
}

TEST_F(DmacTest, AutoRequestIsPacedByTheChannelsPeriod) {
  struct Case {
    int channel;
    uint8_t dcr;
    uint64_t period_ps;
  };
  // Expected picoseconds per unit for each channel and DCR value; REQG 0 means auto request.
  const Case cases[] = {{0, 0x00, 2000000}, {1, 0x40, 450000}, {2, 0x00, 450000},
                        {2, 0x80, 4000000}, {3, 0x00, 50000},  {3, 0xC0, 128000000}};
  for (const Case& k : cases) {
    SetUp();
    // Detaching the fake devices makes all four channels run from memory at DAR.
    dmac.set_device(0, nullptr);
    dmac.set_device(3, nullptr);
    program(k.channel, k.dcr, 0x00, 0x05, 200, 0x10000, 0x12000);  // REQG 0
    ccr(k.channel, Dmac::kStr);
    EXPECT_EQ(dmac.period(k.channel), k.period_ps) << "channel " << k.channel << " DCR " << int(k.dcr);
    run_until(0);
    // The first event moves 64 units and rearms 64 periods later, e.g. 64 × 450,000 ps for channel
    // 2.
    EXPECT_EQ(dmac.mtc(k.channel), 200 - 64) << "channel " << k.channel;
    EXPECT_EQ(s.deadline_ps(k.channel), 64 * k.period_ps) << "channel " << k.channel;
  }
}

TEST_F(DmacTest, HaltFreezesAChannelAndContinueResumesItAtTheCurrentTime) {
  dmac.set_device(0, nullptr);
  program(2, 0x00, 0x00, 0x05, 200, 0x10000, 0x12000);
  ccr(2, Dmac::kStr);
  // One event leaves 200 - 64 = 136.
  run_until(0);
  EXPECT_EQ(dmac.mtc(2), 136);
  ccr(2, Dmac::kHlt);
  EXPECT_TRUE(dmac.halted(2));
  EXPECT_FALSE(s.armed(2));
  run_until(10000 * kUs);
  EXPECT_EQ(dmac.mtc(2), 136) << "nothing moves while halted";
  EXPECT_TRUE(csr(2) & Dmac::kAct);
  // CNT while halted resumes at the current time, 10000 us, not at the stale deadline; one event
  // then leaves 72.
  ccr(2, Dmac::kCnt);
  EXPECT_FALSE(dmac.halted(2));
  EXPECT_EQ(s.deadline_ps(2), 10000 * kUs);
  run_until(10000 * kUs);
  EXPECT_EQ(dmac.mtc(2), 72);
}

TEST_F(DmacTest, SoftwareAbortEndsWithErrorCodeAndTheErrorVector) {
  dmac.set_device(0, nullptr);
  program(2, 0x00, 0x00, 0x05, 200, 0x10000, 0x12000);
  b->write8(reg(2, 0x25), 0x70);
  b->write8(reg(2, 0x27), 0x71);
  ccr(2, Dmac::kStr | Dmac::kInt);
  EXPECT_FALSE(line());
  // INT is written along with SAB so the abort raises the line with EIV 0x71.
  ccr(2, Dmac::kSab | Dmac::kInt);
  EXPECT_EQ(csr(2), Dmac::kCoc | Dmac::kErr);
  EXPECT_EQ(b->read8(reg(2, 0x01)), Dmac::kAbortError);
  EXPECT_FALSE(s.armed(2));
  EXPECT_TRUE(line());
  EXPECT_EQ(dmac.vector(), 0x71);
  EXPECT_TRUE(hooks.finished.empty()) << "an abort is no terminal count";
  // Clearing ERR also clears the error code; clearing everything drops the line.
  b->write16(reg(2, 0x00), 0x1000);
  EXPECT_EQ(b->read8(reg(2, 0x01)), 0);
  EXPECT_TRUE(line()) << "COC still pending";
  // Writing ones to every CSR flag clears them all, dropping the line and returning the vector to
  // 24.
  b->write16(reg(2, 0x00), 0xFF00);
  EXPECT_FALSE(line());
  EXPECT_EQ(dmac.vector(), 24);
}

// ---------------------------------------------------------------- interrupts

TEST_F(DmacTest, TheLowerPriorityValueIsAcknowledgedFirstThenTheNextInRotatingOrder) {
  dmac.set_device(0, nullptr);
  dmac.set_device(3, nullptr);
  // Channel 0 gets a priority but never runs; channel 2 has the lowest CPR value, 1.
  const uint8_t cpr[4] = {2, 3, 1, 2};
  for (int c = 0; c < 4; ++c) {
    b->write8(reg(c, 0x25), uint8_t(0x40 + c));
    b->write8(reg(c, 0x2D), cpr[c]);
  }
  // Channels 1, 3 and 2 finish in this order.
  for (int c : {1, 3, 2}) {
    // One unit each, so every channel finishes inside its own CCR write.
    program(c, 0, 0x01, 0x05, 1, 0x10000, 0x12000);
    ccr(c, Dmac::kStr | Dmac::kInt);
  }
  // Three pending channels raise the line only once.
  EXPECT_EQ(hooks.line, std::vector<bool>{true}) << "raised once";
  EXPECT_EQ(dmac.vector(), 0x42) << "channel 2 has the lowest CPR";
  b->write16(reg(2, 0x00), 0xFF00);
  // Clearing channel 2's flags leaves channels 3 (CPR 2) and 1 (CPR 3); channel 3 is expected
  // next.
  EXPECT_EQ(dmac.vector(), 0x43) << "then channel 3, the next after 2";
  b->write16(reg(3, 0x00), 0xFF00);
  EXPECT_EQ(dmac.vector(), 0x41) << "then channel 1, after 3 and 0";
  b->write16(reg(1, 0x00), 0xFF00);
  EXPECT_EQ(dmac.vector(), 24);
  EXPECT_EQ(hooks.line, (std::vector<bool>{true, false}));
}

TEST_F(DmacTest, EnablingInterruptsLaterRaisesThePendingConditionAndDisablingDropsIt) {
  dmac.set_device(0, nullptr);
  b->write8(reg(1, 0x25), 0x44);
  program(1, 0, 0x01, 0x05, 1, 0x10000, 0x12000);
  ccr(1, Dmac::kStr);
  EXPECT_FALSE(line()) << "INT clear";
  // Setting INT after the transfer already finished raises the line for the pending completion.
  ccr(1, Dmac::kInt);
  EXPECT_TRUE(line());
  EXPECT_EQ(dmac.vector(), 0x44);
  EXPECT_EQ(dmac.vector(), 0x44) << "acknowledge does not change the selection";
  // Writing CCR without INT drops the line while the completion stays pending.
  ccr(1, 0);
  EXPECT_FALSE(line());
}

}  // namespace
