// The floppy disk controller with the DMA controller beside it, both on the
// bus and on a scheduler of their own, over generated disk images: command
// phases, seeks, sector searches, transfers in the three timing modes, ejects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "machine/bus.h"
#include "machine/disk_image.h"
#include "machine/dmac.h"
#include "machine/fdc.h"
#include "machine/scheduler.h"
#include "support/disk_images.h"

namespace {

using disk_images::Bytes;
using x68k::DiskImage;
using x68k::Dmac;
using x68k::Fdc;
using x68k::Scheduler;

// Scheduler times are in picoseconds (now_ps, dispatch), so one microsecond is 10^6 ps and one
// millisecond 10^9 ps; 2000 * kMs is 2 * 10^12 and fits in uint64_t with room to spare.
constexpr uint64_t kUs = 1000000;
constexpr uint64_t kMs = 1000000000;
// The controller's registers sit at odd addresses in the 0xE94000 window mapped in SetUp;
// CommandPhaseBookkeeping shows that even bytes read 0xFF and that the set repeats every 8 bytes.
constexpr uint32_t kMsr = 0xE94001;
constexpr uint32_t kData = 0xE94003;
constexpr uint32_t kDrive = 0xE94005;
// DMA target in RAM. SetUp zeroes the low RAM on every run, so a byte just past a transfer's count
// reads 0 unless the transfer overran.
constexpr uint32_t kBuffer = 0x10000;

// Passed to mode(), which maps kFast to set_timing(true, false), kReal to (false, false) and
// kNoWait to (true, true).
enum Mode { kFast = 0, kReal = 1, kNoWait = 2 };

// The callbacks wired in SetUp are captureless lambdas that cannot reach the fixture, so
// everything they record lives in this global, which SetUp resets.
struct Seen {
  Fdc* fdc = nullptr;
  // Every level the interrupt line took, in order: true for raised, false for lowered.
  std::vector<bool> irq;
  int media_changes = 0;
  std::vector<int> guest_ejects;
};
Seen seen;

using Result = std::vector<int>;

// Bus, scheduler, DMAC and FDC wired as in the machine, but with no CPU: the test body drives the
// registers itself and advances time by hand.
class FdcTest : public ::testing::Test {
 protected:
  // Table-driven tests call this again between cases. The fdc, dmac and images members survive
  // those calls, so the wiring is redone each time, and disks from an earlier case stay inserted
  // unless the case removes them.
  void SetUp() override {
    seen = Seen{};
    seen.fdc = &fdc;
    s.clear(nullptr, nullptr, nullptr);
    // Channel 0 reaching the end of its count raises terminal count on the controller; this is the
    // only way a DMA read or write ends without running past EOT.
    dmac.attach(s, [](bool) {}, [](int c) {
      if (c == 0) seen.fdc->tc();
    });
    fdc.attach(s, [](void*, bool v) { seen.irq.push_back(v); }, nullptr);
    fdc.set_media_change([](void*, bool) { ++seen.media_changes; }, nullptr);
    fdc.set_guest_eject([](int unit) { seen.guest_ejects.push_back(unit); });
    fdc.set_dmac(&dmac);
    dmac.set_device(0, &fdc);
    b->map(0xE84000, 0xE85FFF, &dmac);
    b->map(0xE94000, 0xE95FFF, &fdc);
    // b->ram() is 16-bit, so 0x40000 / 2 words clear 256 KiB, which covers kBuffer plus the
    // 4096-byte transfers the tests make.
    std::fill(b->ram(), b->ram() + 0x40000 / 2, uint16_t(0));
    // Drops any line changes made while the devices were attached, so each test sees only its own.
    seen.irq.clear();
  }

  // The first argument is true for both FAST and NO WAIT; only REAL runs with per-byte timing.
  void mode(Mode m) { fdc.set_timing(m != kReal, m == kNoWait); }
  // The image lives in the fixture's array, so the pointer given to fdc.insert stays valid for the
  // rest of the test. EXPECT rather than ASSERT lets a failed load still reach the insert.
  DiskImage& load(int unit, const Bytes& bytes, const char* name) {
    DiskImage& image = images[unit];
    EXPECT_TRUE(image.load(bytes.data(), bytes.size(), name)) << name;
    fdc.insert(unit, &image);
    return image;
  }
  // Each sector of this raw image starts with its own C, H, R, N and is padded with filler; the
  // later checks read it as 8 sectors of 1024 bytes per side, e.g. {2, 1, 5, 3, 0xE5, ...} for C 2
  // H 1 R 5.
  DiskImage& raw(int unit) { return load(unit, disk_images::raw_2hd(DiskImage::kRawBytes), "disk.xdf"); }

  // Writes each byte without polling the status register; this relies on the controller taking
  // command bytes at once.
  void cmd(std::initializer_list<int> bytes) {
    for (int v : bytes) b->write8(kData, uint8_t(v));
  }
  uint8_t msr() { return b->read8(kMsr); }
  // 0xD0 is RQM, DIO and busy together, meaning a result byte waits to be read. Collection stops
  // at the first other status, so when no result is pending this returns an empty vector.
  Result results() {
    Result r;
    while ((msr() & 0xD0) == 0xD0) r.push_back(b->read8(kData));
    return r;
  }
  uint64_t now() const { return s.now_ps(); }
  void run(uint64_t ps) { s.dispatch(s.now_ps() + ps); }
  // Runs until the controller has a result ready; the time it took.
  uint64_t run_to_result(uint64_t limit_ps = 2000 * kMs) {
    const uint64_t start = now();
    while ((msr() & 0xD0) != 0xD0 && now() - start < limit_ps) {
      const uint64_t next = s.earliest_ps();
      if (next == Scheduler::kIdle) break;
      s.dispatch(next);
    }
    return now() - start;
  }
  // Seeks unit 0 to a cylinder and collects the interrupt.
  void seek(int unit, int cylinder) {
    cmd({0x0F, unit, cylinder});
    run(200 * kMs);
    cmd({0x08});
    results();
  }
  // DMA channel 0 as the IPL programs it: bytes, external request.
  void dma(uint16_t count, bool to_memory, uint32_t address = kBuffer) {
    b->write16(0xE84000, 0xFF00);
    b->write8(0xE84005, to_memory ? 0x82 : 0x02);
    b->write8(0xE84006, 0x04);
    b->write16(0xE8400A, count);
    b->write32(0xE8400C, address);
    b->write32(0xE84014, 0xE94003);
    b->write8(0xE84007, 0x80);
  }
  Bytes ram(uint32_t address, size_t n) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = b->read8(address + uint32_t(i));
    return out;
  }

  // The process-wide bus, so RAM and mappings carry over between tests unless SetUp redoes them.
  x68k::Bus* b = x68k::bus();
  Scheduler s;
  Dmac dmac;
  Fdc fdc;
  // Indexed by unit: only units 0 and 1 can hold a loaded image here.
  std::unique_ptr<DiskImage[]> images{new DiskImage[2]};
};

// ---------------------------------------------------------------- command phase

TEST_F(FdcTest, CommandPhaseBookkeeping) {
  // 0x80 is RQM alone: ready for a command byte, going from CPU to controller.
  EXPECT_EQ(msr(), 0x80) << "idle";
  cmd({0x03});
  // The busy bit 0x10 stays set from the first command byte until the command is complete.
  EXPECT_EQ(msr(), 0x90) << "SPECIFY half written";
  cmd({0xDF, 0x03});
  EXPECT_EQ(msr(), 0x80) << "SPECIFY takes no result";
  EXPECT_TRUE(seen.irq.empty());

  // 0x1F is no command, so the answer is a single ST0 of 0x80.
  cmd({0x1F});
  EXPECT_EQ(results(), (Result{0x80})) << "invalid command";
  cmd({0x08});
  EXPECT_EQ(results(), (Result{0x80})) << "SENSE INTERRUPT STATUS with nothing waiting";
  EXPECT_TRUE(seen.irq.empty()) << "neither interrupts";

  // Reading the data register half-way through a command writes 0xFF.
  cmd({0x04});
  // The 0xFF also becomes SENSE DRIVE STATUS's second byte; its low three bits select head 1, unit
  // 3, so ST3 is 0x04 | 0x03 = 0x07 with no drive fitted there.
  EXPECT_EQ(b->read8(kData), 0xFF);
  EXPECT_EQ(results(), (Result{0x07})) << "SENSE DRIVE STATUS for unit 3 head 1 of the 0xFF byte";

  EXPECT_EQ(b->read16(kMsr - 1) & 0xFF00, 0xFF00) << "bytes read with 0xFF above";
  EXPECT_EQ(b->read8(kMsr - 1), 0xFF) << "even addresses are not wired";
  EXPECT_EQ(b->read8(0xE94007), 0xFF) << "access register reads nothing";
  // kMsr + 8 reads the same status as kMsr while the controller is idle.
  EXPECT_EQ(b->read8(kMsr + 8), 0x80) << "registers repeat every 8 bytes";
}

// Expected ST3 values follow the 765 layout: 0x40 write-protect, 0x20 ready, 0x10 track 0, 0x08
// two-sided, 0x04 head, low bits unit. For example, 0x2D is ready, two-sided, head 1, unit 1.
TEST_F(FdcTest, SenseDriveStatus) {
  struct Case {
    const char* what;
    int unit;
    bool disk;
    bool wp;
    bool force_ready;
    int cylinder;
    int st3;
  };
  const Case cases[] = {
      {"empty drive", 0, false, false, false, 0, 0x00},
      {"disk on track 0", 0, true, false, false, 0, 0x38},
      {"disk on track 5, head 1", 1, true, false, false, 5, 0x2D},
      {"write-protected", 1, true, true, false, 0, 0x79},
      {"empty drive under force ready", 0, false, false, true, 0, 0x78},
      {"drive 2 under force ready", 2, false, false, true, 0, 0x22},
      {"drive 3 without force ready", 3, false, false, false, 0, 0x03},
  };
  // Both drives are emptied before each case, because SetUp leaves the previous case's images in
  // place.
  for (const Case& k : cases) {
    SetUp();
    fdc.insert(0, nullptr);
    fdc.insert(1, nullptr);
    if (k.disk) {
      disk_images::D88Disk d;
      d.write_protect = k.wp ? 0x10 : 0;
      d.tracks.push_back(disk_images::d88_track(0, 0, 0, 8, 3));
      load(k.unit, disk_images::d88(d), "disk.d88");
    }
    fdc.set_force_ready(k.force_ready);
    // Only the cylinder-5 case seeks, and it alone sets the head bit (4) in the command. So track
    // 0 is reported only when the head never moved.
    if (k.cylinder) seek(k.unit, k.cylinder);
    cmd({0x04, k.unit | (k.cylinder ? 4 : 0)});
    EXPECT_EQ(results(), (Result{k.st3})) << k.what;
  }
}

// ---------------------------------------------------------------- seeks

TEST_F(FdcTest, SeeksTakeStepTimesAndReportThroughSenseInterruptStatus) {
  struct Case {
    const char* what;
    Mode mode;
    int specify;  // first SPECIFY byte: SRT in bits 7-4
    int from, to;
    uint64_t ps;
  };
  // The step time is (16 - SRT) ms. SRT 0 gives 16 ms, and 0 to 3 takes 3 steps, or 48 ms. SRT 13
  // gives 3 ms, and 10 to 2 takes 8 steps, or 24 ms. A seek to the current cylinder still costs
  // one step of 3 ms.
  const Case cases[] = {
      {"SRT 0: 16 ms a step", kFast, 0x00, 0, 3, 48 * kMs},
      {"SRT 13: 3 ms a step", kFast, 0xD0, 10, 2, 24 * kMs},
      {"same cylinder still takes one step", kReal, 0xD0, 4, 4, 3 * kMs},
      {"no wait", kNoWait, 0x00, 0, 40, 0},
  };
  for (const Case& k : cases) {
    SetUp();
    raw(0);
    mode(k.mode);
    cmd({0x03, k.specify, 0x00});
    // This pre-seek uses the SPECIFY just given. seek() waits 200 ms, enough for 10 steps at 3 ms.
    if (k.from) seek(0, k.from);
    seen.irq.clear();
    const uint64_t start = now();
    cmd({0x0F, 0, k.to});
    // Bit 0 is unit 0 busy seeking. RQM stays set, because the controller still accepts commands
    // during a seek.
    EXPECT_EQ(msr(), 0x81) << k.what << ": unit 0 busy seeking";
    // One picosecond before the expected time there must be no interrupt, and exactly at it one
    // rising edge, so the step timing is checked to the picosecond.
    if (k.ps) {
      run(k.ps - 1);
      EXPECT_TRUE(seen.irq.empty()) << k.what << ": too early";
    }
    s.dispatch(start + k.ps);
    EXPECT_EQ(seen.irq, std::vector<bool>{true}) << k.what;
    cmd({0x08});
    // ST0 0x20 is seek end on unit 0; the second byte is the new present cylinder.
    EXPECT_EQ(results(), (Result{0x20, k.to})) << k.what;
    EXPECT_EQ(msr(), 0x80) << k.what;
  }
}

TEST_F(FdcTest, SeekFailures) {
  // An empty drive answers at once.
  cmd({0x07, 1});
  EXPECT_EQ(seen.irq, std::vector<bool>{true});
  cmd({0x08});
  EXPECT_EQ(results(), (Result{0x69, 0}));

  // Drive 2 is not fitted: under force ready a recalibrate gives up after 77 steps.
  fdc.set_force_ready(true);
  cmd({0x07, 2});
  run(77 * 16 * kMs - 1);
  EXPECT_EQ(msr() & 0x04, 0x04) << "still seeking";
  run(1);
  cmd({0x08});
  EXPECT_EQ(results(), (Result{0x72, 0}));
}

TEST_F(FdcTest, TwoSeekResultsAreCollectedUnitZeroFirst) {
  raw(0);
  raw(1);
  cmd({0x0F, 1, 2});
  cmd({0x0F, 0, 1});
  run(100 * kMs);
  // Both units' seek-busy bits (0x01 and 0x02) stay set until each seek end is sensed, even though
  // both seeks have finished.
  EXPECT_EQ(msr(), 0x83);
  cmd({0x08});
  EXPECT_EQ(seen.irq, (std::vector<bool>{true, false})) << "the command write lowers the line";
  EXPECT_EQ(results(), (Result{0x20, 1}));
  EXPECT_EQ(seen.irq, (std::vector<bool>{true, false, true})) << "raised again while a seek result waits";
  cmd({0x08});
  EXPECT_EQ(results(), (Result{0x21, 2}));
  EXPECT_EQ(msr(), 0x80);
  EXPECT_FALSE(fdc.irq());
}

// ---------------------------------------------------------------- reading and writing through DMA

TEST_F(FdcTest, ReadDataThroughDmaInEveryTimingMode) {
  struct Case {
    Mode mode;
    uint32_t passes;  // transfer passes that moved bytes
    uint64_t min_ps, max_ps;
  };
  // REAL moves one byte a pass, one pass every 16 us, so 1024 bytes take 16.384 ms. The upper
  // bound allows one more byte time. FAST and NO WAIT move the whole sector in one pass with no
  // time passing.
  const Case cases[] = {
      {kFast, 1, 0, 0},
      {kReal, 1024, 1024 * 16 * kUs, 1025 * 16 * kUs},
      {kNoWait, 1, 0, 0},
  };
  for (const Case& k : cases) {
    SetUp();
    raw(0);
    mode(k.mode);
    // The seek to cylinder 2 makes C 2 in the command match the track under the head.
    seek(0, 2);
    dma(1024, true);
    const uint32_t passes = fdc.transfer_count();
    const uint32_t bytes = fdc.dma_bytes();
    EXPECT_FALSE(fdc.take_activity());
    // 0x46 is READ DATA with MFM; 0x04 selects head 1 of unit 0. The bytes then give C 2 H 1 R 5 N
    // 3, EOT 5, gap 0x1B and DTL 0xFF.
    cmd({0x46, 0x04, 2, 1, 5, 3, 5, 0x1B, 0xFF});
    const uint64_t took = run_to_result();
    EXPECT_GE(took, k.min_ps) << "mode " << k.mode;
    EXPECT_LE(took, k.max_ps) << "mode " << k.mode;
    // Terminal count on the EOT sector of head 1 without MT moves to C + 1 with R 1: here C 3. ST0
    // keeps the head bit 0x04.
    EXPECT_EQ(results(), (Result{0x04, 0x00, 0x00, 3, 1, 1, 3}))
        << "mode " << k.mode << ": terminal count on EOT gives C + 1, R 1";
    EXPECT_EQ(fdc.dma_bytes() - bytes, 1024u) << "mode " << k.mode;
    EXPECT_EQ(fdc.transfer_count() - passes, k.passes) << "mode " << k.mode;
    EXPECT_EQ(ram(kBuffer, 8), (Bytes{2, 1, 5, 3, 0xE5, 0xE5, 0xE5, 0xE5})) << "mode " << k.mode;
    EXPECT_EQ(b->read8(kBuffer + 1024), 0) << "mode " << k.mode << ": nothing past the count";
    EXPECT_TRUE(fdc.take_activity());
    EXPECT_FALSE(fdc.take_activity()) << "cleared by taking it";
  }
}

TEST_F(FdcTest, MultiSectorReadWithMtCrossesToTheSecondSide) {
  raw(0);
  dma(3 * 1024, true);
  // 0xC6 sets MT. Three sectors of DMA read R 7 and R 8 (EOT) on head 0, then R 1 on head 1. The
  // count ends after it, so the result points at the next sector: H 1 R 2.
  cmd({0xC6, 0x00, 0, 0, 7, 3, 8, 0x1B, 0xFF});
  run_to_result();
  EXPECT_EQ(results(), (Result{0x04, 0x00, 0x00, 0, 1, 2, 3}))
      << "R 7 and 8 of head 0, then R 1 of head 1; terminal count in the middle of the side";
  EXPECT_EQ(ram(kBuffer, 4), (Bytes{0, 0, 7, 3}));
  EXPECT_EQ(ram(kBuffer + 1024, 4), (Bytes{0, 0, 8, 3}));
  EXPECT_EQ(ram(kBuffer + 2048, 4), (Bytes{0, 1, 1, 3}));
}

TEST_F(FdcTest, HowAReadEnds) {
  struct Case {
    const char* what;
    std::vector<int> command;
    uint16_t dma_count;
    Result result;
  };
  // For example, "EOT passed without terminal count" has 2048 bytes of DMA but only R 8 left
  // before EOT. The read stops with ST0 0x40 and ST1 0x80, end of cylinder, and R stays 8. Unit 2
  // has no image, hence 0x4A = abnormal | not ready | unit 2.
  const Case cases[] = {
      {"terminal count on the last sector, MT clear", {0x46, 0, 0, 0, 8, 3, 8, 0x1B, 0xFF}, 1024,
       {0x00, 0x00, 0x00, 1, 0, 1, 3}},
      {"EOT passed without terminal count", {0x46, 0, 0, 0, 8, 3, 8, 0x1B, 0xFF}, 2048,
       {0x40, 0x80, 0x00, 0, 0, 8, 3}},
      {"terminal count inside the track", {0x46, 0, 0, 0, 2, 3, 8, 0x1B, 0xFF}, 2048,
       {0x00, 0x00, 0x00, 0, 0, 4, 3}},
      {"MT on head 1 ends at the cylinder's end", {0xC6, 4, 0, 1, 8, 3, 8, 0x1B, 0xFF}, 1024,
       {0x04, 0x00, 0x00, 1, 0, 1, 3}},
      {"MT on head 1 without terminal count", {0xC6, 4, 0, 1, 8, 3, 8, 0x1B, 0xFF}, 4096,
       {0x44, 0x80, 0x00, 0, 0, 1, 3}},
      {"READ DELETED DATA reads as READ DATA", {0x4C, 0, 0, 0, 8, 3, 8, 0x1B, 0xFF}, 1024,
       {0x00, 0x00, 0x00, 1, 0, 1, 3}},
      {"WRITE DELETED DATA writes as WRITE DATA", {0x49, 0, 0, 0, 3, 3, 8, 0x1B, 0xFF}, 1024,
       {0x00, 0x00, 0x00, 0, 0, 4, 3}},
      {"sector not found", {0x46, 0, 0, 0, 9, 3, 9, 0x1B, 0xFF}, 1024, {0x40, 0x04, 0x00, 0, 0, 9, 3}},
      {"wrong N", {0x46, 0, 0, 0, 1, 2, 1, 0x1B, 0xFF}, 1024, {0x40, 0x04, 0x00, 0, 0, 1, 2}},
      {"READ DIAGNOSTIC is not carried out", {0x42, 0, 0, 0, 1, 3, 1, 0x1B, 0xFF}, 1024,
       {0x40, 0x00, 0x00, 0, 0, 1, 3}},
      {"SCAN EQUAL is not carried out", {0x51, 1, 0, 0, 1, 3, 1, 0x1B, 0xFF}, 1024, {0x41, 0x00, 0x00, 0, 0, 1, 3}},
      {"empty drive", {0x46, 2, 0, 0, 1, 3, 1, 0x1B, 0xFF}, 1024, {0x4A, 0x00, 0x00, 0, 0, 1, 3}},
  };
  for (const Case& k : cases) {
    SetUp();
    raw(0);
    raw(1);
    const int kind = k.command[0] & 0x1F;
    // The low five bits give the command. 0x05 WRITE DATA and 0x09 WRITE DELETED DATA move memory
    // to the device; every other command moves the device to memory.
    dma(k.dma_count, kind != 0x05 && kind != 0x09);
    for (int v : k.command) b->write8(kData, uint8_t(v));
    run_to_result();
    EXPECT_EQ(results(), k.result) << k.what;
  }
}

TEST_F(FdcTest, TimesOfSearchesAndHeadLoading) {
  raw(0);
  // HUT and HLT counts are in 16 ms and 2 ms units: 0x0F in the high nibble is irrelevant (SRT),
  // low nibble 15 gives 240 ms, and 0x20 >> 1 = 16 gives 32 ms. ND is clear, so transfers use DMA.
  cmd({0x03, 0x0F, 0x20});  // HUT 15 (240 ms), HLT 16 (32 ms)
  dma(1024, true);
  cmd({0x46, 0, 0, 0, 1, 3, 1, 0x1B, 0xFF});
  // In FAST mode the transfer itself takes no time, so the whole 32 ms is head loading.
  EXPECT_EQ(run_to_result(), 32 * kMs) << "the first read loads the head";
  results();

  dma(1024, true);
  // 239 ms is still inside the 240 ms head-unload time counted from the last result, so the next
  // read needs no head load.
  run(239 * kMs);
  cmd({0x46, 0, 0, 0, 2, 3, 2, 0x1B, 0xFF});
  EXPECT_EQ(run_to_result(), 0u) << "still loaded within the head-unload time";
  results();

  // Now well past 240 ms, so the head must load again. R 9 does not exist, so the search then runs
  // its full failure time.
  run(240 * kMs);
  cmd({0x46, 0, 0, 0, 9, 3, 9, 0x1B, 0xFF});
  EXPECT_EQ(run_to_result(), 32 * kMs + Fdc::kSearchFailPs) << "unloaded; then two revolutions of search";
  EXPECT_EQ(results(), (Result{0x40, 0x04, 0x00, 0, 0, 9, 3}));

  // HUT 0 stands for 256 ms.
  cmd({0x03, 0x00, 0x20});
  dma(1024, true);
  cmd({0x46, 0, 0, 0, 1, 3, 1, 0x1B, 0xFF});
  run_to_result();
  results();
  // HUT 0 gives the longest time, 16 * 16 = 256 ms: 255 ms later the head is still loaded, and 256
  // ms later it has unloaded.
  run(255 * kMs);
  dma(1024, true);
  cmd({0x46, 0, 0, 0, 1, 3, 1, 0x1B, 0xFF});
  EXPECT_EQ(run_to_result(), 0u) << "255 ms after the last result";
  results();
  run(256 * kMs);
  dma(1024, true);
  cmd({0x46, 0, 0, 0, 1, 3, 1, 0x1B, 0xFF});
  EXPECT_EQ(run_to_result(), 32 * kMs) << "256 ms after the last result";
  results();

  mode(kNoWait);
  run(300 * kMs);
  dma(1024, true);
  cmd({0x46, 0, 0, 0, 1, 3, 1, 0x1B, 0xFF});
  EXPECT_EQ(run_to_result(), 0u) << "no head-load time without waits";
}

TEST_F(FdcTest, ReadDataLengthComesFromNOrDtlAndIsCutToTheStoredSector) {
  // A D88 track with one 256-byte sector stored as N 2 (512 bytes) and one N 1.
  disk_images::D88Disk d;
  disk_images::D88Track t;
  t.slot = 0;
  t.sectors = {{0, 0, 1, 2, 256, false}, {0, 0, 2, 0, 128, false}};
  d.tracks.push_back(t);
  load(0, disk_images::d88(d), "disk.d88");
  struct Case {
    const char* what;
    int r, n, dtl;
    uint32_t bytes;
  };
  // The stored length always limits the bytes moved. N 1 asks 128 << 2 = 512 but only 256 are
  // stored. N 0 moves DTL bytes, 0x40 here, but never more than the 128 stored.
  const Case cases[] = {
      {"sector stored shorter than 128 << N", 1, 2, 0xFF, 256},
      {"N 0 moves DTL bytes", 2, 0, 0x40, 0x40},
      {"N 0 with DTL beyond the stored length", 2, 0, 0xFF, 128},
  };
  for (const Case& k : cases) {
    dma(1024, true);
    const uint32_t before = fdc.dma_bytes();
    cmd({0x46, 0, 0, 0, k.r, k.n, k.r, 0x1B, k.dtl});
    run_to_result();
    results();
    EXPECT_EQ(fdc.dma_bytes() - before, k.bytes) << k.what;
  }
}

TEST_F(FdcTest, WriteDataChangesTheImageInPlace) {
  DiskImage& image = raw(0);
  const uint32_t counter = image.write_counter();
  // The pattern i * 3 wraps every 256 bytes, so misplaced data shows at most sampled offsets.
  for (uint32_t i = 0; i < 2048; ++i) b->write8(kBuffer + i, uint8_t(i * 3));
  seek(0, 1);
  dma(2048, false);
  cmd({0x45, 0x04, 1, 1, 3, 3, 8, 0x1B, 0xFF});  // R 3 and 4 of cylinder 1, head 1
  run_to_result();
  EXPECT_EQ(results(), (Result{0x04, 0x00, 0x00, 1, 1, 5, 3})) << "terminal count inside the track";
  EXPECT_TRUE(image.changed());
  EXPECT_EQ(image.write_counter(), counter + 2) << "one per sector";
  // Tracks are cylinder * 2 + head, 8 sectors of 1024 each, and R 3 is index 2: ((1 * 2 + 1) * 8 +
  // 2) * 1024 = 26624.
  const uint64_t at = ((1 * 2 + 1) * 8 + 2) * 1024;
  for (uint32_t i = 0; i < 2048; i += 101) EXPECT_EQ(image.data()[at + i], uint8_t(i * 3)) << "byte " << i;
  EXPECT_EQ(image.data()[at - 1], disk_images::kFiller) << "the sector before is untouched";
  // at + 2048 is the start of R 5 on the same track, whose first byte is its own C, 1.
  EXPECT_EQ(image.data()[at + 2048], 1) << "the sector after is untouched";

  disk_images::D88Disk d;
  d.write_protect = 0x10;
  d.tracks.push_back(disk_images::d88_track(0, 0, 0, 8, 3));
  DiskImage& wp = load(1, disk_images::d88(d), "disk.d88");
  dma(1024, false);
  cmd({0x45, 1, 0, 0, 1, 3, 1, 0x1B, 0xFF});
  // 0x41 is abnormal on unit 1, and ST1 0x02 is not writable. The result is ready without running
  // the scheduler, so no DMA byte moved.
  EXPECT_EQ(results(), (Result{0x41, 0x02, 0x00, 0, 0, 1, 3})) << "write-protected: at once";
  EXPECT_FALSE(wp.changed());
}

TEST_F(FdcTest, ReadIdAnswersTheTrackEntriesInTurn) {
  load(0, disk_images::dim(1, {0, 1, 2}, false), "disk.dim");
  Result rs;
  for (int i = 0; i < 3; ++i) {
    cmd({0x4A, 0});
    EXPECT_EQ(run_to_result(), Fdc::kReadIdPs);
    // r[5] is the R byte of the 7-byte result; each READ ID takes exactly kReadIdPs and moves to
    // the next entry of the track.
    const Result r = results();
    ASSERT_EQ(r.size(), 7u);
    rs.push_back(r[5]);
  }
  EXPECT_EQ(rs, (Result{1, 11, 12})) << "a DIM of type 1 gives R 1 first, then R 11";

  seek(0, 3);  // tracks 6 and 7 are absent
  cmd({0x4A, 0});
  EXPECT_EQ(run_to_result(), Fdc::kSearchFailPs);
  // ST1 0x01 is missing address mark, and the ID bytes come back as zero.
  EXPECT_EQ(results(), (Result{0x40, 0x01, 0x00, 0, 0, 0, 0}));
}

// ---------------------------------------------------------------- programmed I/O

TEST_F(FdcTest, WithoutDmaTheCpuMovesTheBytesThroughTheDataRegister) {
  DiskImage& image = raw(0);
  // The third byte's bit 0 is ND. With it set the controller does not ask the DMAC, and the CPU
  // moves each byte through the data register.
  cmd({0x03, 0x00, 0x01});  // ND
  cmd({0x46, 0, 0, 0, 1, 3, 1, 0x1B, 0xFF});
  EXPECT_EQ(msr(), 0x10) << "searching";
  run(1);
  // 0xF0 is RQM, DIO, non-DMA execution 0x20 and busy: one byte ready for the CPU.
  EXPECT_EQ(msr(), 0xF0) << "a byte to read";
  Bytes got;
  for (int i = 0; i < 1024; ++i) got.push_back(b->read8(kData));
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 5), (Bytes{0, 0, 1, 3, 0xE5}));
  // No terminal count: EOT passed.
  EXPECT_EQ(results(), (Result{0x40, 0x80, 0x00, 0, 0, 1, 3}));

  // Programmed I/O has no terminal count, so both transfers end by passing EOT with ST1 0x80. The
  // write then fills R 2, bytes 1024 to 2047 of the image.
  cmd({0x45, 0, 0, 0, 2, 3, 2, 0x1B, 0xFF});
  run(1);
  // 0xB0 is RQM, execution 0x20 and busy, with DIO clear: the controller waits for a byte from the
  // CPU.
  EXPECT_EQ(msr(), 0xB0) << "room for a byte";
  for (int i = 0; i < 1024; ++i) b->write8(kData, 0x77);
  EXPECT_EQ(results(), (Result{0x40, 0x80, 0x00, 0, 0, 2, 3}));
  EXPECT_EQ(image.data()[1024], 0x77);
  EXPECT_EQ(image.data()[2047], 0x77);
  EXPECT_TRUE(image.changed());
}

// ---------------------------------------------------------------- stalls and ejects

TEST_F(FdcTest, AFastTransferWaitsForTheDmacAndRetriesEveryMillisecond) {
  raw(0);
  cmd({0x46, 0, 0, 0, 1, 3, 1, 0x1B, 0xFF});
  run(0);
  EXPECT_EQ(msr(), 0x10) << "execution phase, DMAC not running";
  // With no DMA running the FAST transfer stalls and reschedules itself one kStallRetryPs later;
  // the status stays in execution phase.
  EXPECT_EQ(s.earliest_ps(), now() + Fdc::kStallRetryPs);
  run(5 * Fdc::kStallRetryPs);
  EXPECT_EQ(msr(), 0x10);
  dma(1024, true);
  // Once the channel is running, the very next retry moves the whole sector. Terminal count on EOT
  // then gives C 1 R 1.
  run(Fdc::kStallRetryPs);
  EXPECT_EQ(results(), (Result{0x00, 0x00, 0x00, 1, 0, 1, 3}));
  EXPECT_EQ(ram(kBuffer, 4), (Bytes{0, 0, 1, 3}));
}

TEST_F(FdcTest, EjectingTheDiskUnderARunningReadEndsItNotReady) {
  raw(0);
  mode(kReal);
  dma(1024, true);
  cmd({0x46, 0, 0, 0, 1, 3, 1, 0x1B, 0xFF});
  // REAL mode at 16 us a byte: about 100 of the 1024 bytes have moved when the disk goes.
  run(100 * 16 * kUs);
  EXPECT_EQ(msr(), 0x10);
  const int changes = seen.media_changes;
  fdc.insert(0, nullptr);
  EXPECT_EQ(seen.media_changes, changes + 1);
  // ST0 0x48 is abnormal and not ready; the ID bytes are those of the command.
  EXPECT_EQ(results(), (Result{0x48, 0x00, 0x00, 0, 0, 1, 3}));
  run(100 * kMs);
  EXPECT_EQ(msr(), 0x80) << "nothing left running";
}

TEST_F(FdcTest, DriveControlPortStatusAndGuestEject) {
  raw(1);
  // Bits 0 and 1 select units 0 and 1. Reading gives 0x80 when a selected drive holds a disk, and
  // with both selected unit 1 decides.
  b->write8(kDrive, 0x03);
  EXPECT_EQ(b->read8(kDrive), 0x80) << "unit 1 wins over unit 0";
  b->write8(kDrive, 0x01);
  EXPECT_EQ(b->read8(kDrive), 0x00) << "unit 0 is empty";
  raw(0);
  EXPECT_EQ(b->read8(kDrive), 0x80);

  // 0x20 alone ejects, while 0x60 also sets 0x40, and with it no eject is asked for.
  b->write8(kDrive, 0x60);
  EXPECT_TRUE(seen.guest_ejects.empty()) << "eject inhibited";
  b->write8(kDrive, 0x01);
  const int changes = seen.media_changes;
  // The eject goes to unit 0, selected by the previous write, and clears the selection, so the
  // next read is 0x00.
  b->write8(kDrive, 0x20);
  EXPECT_EQ(seen.guest_ejects, std::vector<int>{0});
  EXPECT_EQ(seen.media_changes, changes + 1);
  EXPECT_EQ(b->read8(kDrive), 0x00) << "no drive selected";
  b->write8(kDrive, 0x02);
  EXPECT_EQ(b->read8(kDrive), 0x80) << "unit 1 kept its disk";
  cmd({0x04, 0});
  EXPECT_EQ(results(), (Result{0x00})) << "unit 0 is empty now";
}

}  // namespace
