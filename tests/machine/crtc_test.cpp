// The CRTC on its own scheduler: frame geometry from the registers, the line
// sequence with VDISP, HSYNC, the raster interrupt and the display lines, the
// register file, the text raster copy, the graphic fast clear, and the two
// VRAM windows whose layout follows the mode registers.
#include "machine/crtc.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

using x68k::Bus;
using x68k::Crtc;
using x68k::Scheduler;

// One recorded signal callback: its kind letter, its value, and the scheduler time in picoseconds
// when it fired; the defaulted equality lets whole vectors of signals be compared with EXPECT_EQ.
struct Signal {
  char kind;  // V vdisp, R raster, H hsync, L display line, F frame end
  int value;
  uint64_t ps;
  bool operator==(const Signal&) const = default;
};

// Lets gtest print a Signal when an expectation on signals or signal vectors fails.
std::ostream& operator<<(std::ostream& o, const Signal& s) {
  return o << s.kind << "(" << s.value << ") at " << s.ps << " ps";
}

// The signal lambdas capture nothing, so they reach the fixture's log and scheduler through these
// two pointers, which SetUp points at the current fixture.
std::vector<Signal>* g_log = nullptr;
Scheduler* g_scheduler = nullptr;

// Stamps each callback with the scheduler's current time, so tests check when a signal fired, not
// just that it fired.
void record(char kind, int value) { g_log->push_back({kind, value, g_scheduler->current_ps()}); }

using Registers = std::array<uint16_t, 24>;

// R00-R08 and R20 of some modes; the rest 0.
Registers mode(uint16_t r00, uint16_t r01, uint16_t r02, uint16_t r03, uint16_t r04, uint16_t r06, uint16_t r07,
               uint16_t r20) {
  // R05 and R08 get the same values in every mode; all other registers not passed in stay zero.
  Registers r{};
  r[0] = r00;
  r[1] = r01;
  r[2] = r02;
  r[3] = r03;
  r[4] = r04;
  r[5] = 5;
  r[6] = r06;
  r[7] = r07;
  r[8] = 0x1B;
  r[20] = r20;
  return r;
}

// These values match what the first test reads back from a freshly reset CRTC, so starting a frame
// with them leaves the reset geometry unchanged.
const Registers kReset768 = mode(0x89, 0x0E, 0x1C, 0x7C, 0x237, 0x28, 0x228, 0x16);
const Registers k512x512 = mode(0x5B, 0x09, 0x11, 0x51, 0x237, 0x28, 0x228, 0x15);
const Registers k256x256 = mode(0x2D, 0x04, 0x06, 0x26, 0x237, 0x28, 0x228, 0x10);
const Registers k512Interlace = mode(0x4B, 0x03, 0x05, 0x45, 0x103, 0x10, 0x100, 0x05);

class CrtcTest : public ::testing::Test {
 protected:
  // The bus comes from x68k::bus() rather than the fixture, so both VRAMs are zeroed here to give
  // each test blank memory; the log pointers are set before attach so every signal from then on
  // lands in this test's log.
  void SetUp() override {
    scheduler.clear(nullptr, nullptr, nullptr);
    g_log = &log;
    g_scheduler = &scheduler;
    Crtc::Signals s;
    s.vdisp = [](bool v) { record('V', v); };
    s.raster = [](bool v) { record('R', v); };
    s.hsync = [](bool v) { record('H', v); };
    s.display_line = [](int line) { record('L', line); };
    s.frame_end = [] { record('F', 0); };
    crtc.attach(scheduler, s);
    Bus* b = x68k::bus();
    std::memset(b->tvram(), 0, Bus::kTvramBytes);
    std::memset(b->gvram(), 0, Bus::kGvramBytes);
  }

  // Writes all 24 registers with both byte lanes enabled.
  void write_registers(const Registers& r) {
    for (unsigned n = 0; n < 24; ++n) crtc.write(n, r[n], 0xFFFF);
  }

  // Registers take effect at the next frame start: runs to it and forgets
  // what happened so far. Returns the frame start time. The CRTC's slots are
  // 0-4 here, so a slot index is also its event parameter.
  uint64_t start_frame_with(const Registers& r) {
    write_registers(r);
    // The log is cleared after the writes, so only a frame end that comes later can stop the loop;
    // dispatching one earliest event at a time stops right at that frame end instead of running
    // past it.
    log.clear();
    while (of('F').empty()) scheduler.dispatch(scheduler.earliest_ps());
    return last_frame_end();
  }

  // Returns the time of the last frame end in the log, or 0 if there is none, and empties the log
  // either way.
  uint64_t last_frame_end() {
    uint64_t at = 0;
    for (const Signal& s : log) {
      if (s.kind == 'F') at = s.ps;
    }
    log.clear();
    return at;
  }

  // Keeps the log order, so the signals of one kind come out in time order.
  std::vector<Signal> of(char kind) const {
    std::vector<Signal> out;
    for (const Signal& s : log) {
      if (s.kind == kind) out.push_back(s);
    }
    return out;
  }

  Scheduler scheduler;
  Crtc crtc;
  std::vector<Signal> log;
};

// ---------------------------------------------------------------- geometry

TEST_F(CrtcTest, ResetGivesThe768x512ModeAt31kHz) {
  EXPECT_EQ(crtc.width(), 768);
  EXPECT_EQ(crtc.height(), 512);
  EXPECT_EQ(crtc.aspect(), 1333);
  EXPECT_EQ(crtc.line_mode(), 2);
  EXPECT_EQ(crtc.total_lines(), 568);
  // 1104 dots at 69551990 Hz / 2.
  EXPECT_EQ(crtc.line_ps(), 31746036u);
  // Frame time is total lines times line time: 568 rasters, from R04 = 0x237 plus one.
  EXPECT_EQ(crtc.frame_ps(), 568ull * 31746036ull);
  const uint16_t expected[24] = {0x89, 0x0E, 0x1C, 0x7C, 0x237, 0x05, 0x28, 0x228, 0x1B, 0, 0, 0,
                                 0,    0,    0,    0,    0,     0,    0,    0,     0x16, 0, 0, 0};
  // R05 and R08 read back as 5 and 0x1B after reset, the same values mode() writes into every
  // table entry.
  for (int n = 0; n < 24; ++n) EXPECT_EQ(crtc.reg(n), expected[n]) << "R" << n;
}

TEST_F(CrtcTest, GeometryFollowsDividerClockAndDisplayWindow) {
  // Expected line time, display window and sync end within a line, raster counts, and picture size
  // for one register set. For reset, R00 = 0x89 gives (137+1)*8 = 1104 dots of about 28755 ps
  // each; R01 = 0x0E ends sync at 15*8 = 120 dots (3450656 ps); R02 = 0x1C and R03 = 0x7C open the
  // window at dots 224 and 992 (6441225 and 28525424 ps), which is 768 dots wide.
  struct Case {
    const char* name;
    Registers regs;
    bool hrl;
    uint64_t line_ps, start_ps, end_ps, sync_ps;
    int total, first, end, line_mode, width, height, aspect;
  };
  // Edge cases. In clamp, R06 = 0x300 lies past R07, and the expected first display raster is
  // pulled back to the end raster (552). In wide, the span R03 - R02 = 255 characters is expected
  // to stay 768 wide with a larger aspect. In tall, 1023 display rasters are expected to give a
  // height of 600.
  Registers zero{};
  Registers clamp = mode(0x89, 0x200, 0x50, 0x20, 0x237, 0x300, 0x228, 0x16);
  Registers wide = mode(0x89, 0x0E, 0x00, 0xFF, 0x237, 0x28, 0x228, 0x16);
  Registers tall = mode(0x89, 0x0E, 0x1C, 0x7C, 0x3FF, 0x00, 0x3FF, 0x16);
  Registers div15 = mode(0x44, 0x06, 0x0B, 0x3B, 0x237, 0x28, 0x228, 0x19);
  Registers low256 = mode(0x25, 0x01, 0x00, 0x20, 0x103, 0x10, 0x100, 0x00);
  const Case cases[] = {
      // Divider 2 at 69.55 MHz: 1104 dots = 31746036 ps.
      {"reset", kReset768, false, 31746036, 6441225, 28525424, 3450656, 568, 40, 552, 2, 768, 512, 1333},
      {"reset with HRL (divider 2 unchanged)", kReset768, true, 31746036, 6441225, 28525424, 3450656, 568, 40, 552, 2,
       768, 512, 1333},
      // Divider 3: 736 dots.
      {"512 x 512", k512x512, false, 31746036, 5866115, 27950315, 3450656, 568, 40, 552, 2, 512, 512, 1333},
      // HRL turns divider 3 into 4.
      {"512 x 512 HRL", k512x512, true, 42328048, 7821487, 37267086, 4600875, 568, 40, 552, 2, 512, 512, 1333},
      // Divider 6, 31 kHz 256 lines: two rasters per picture line.
      {"256 x 256", k256x256, false, 31746036, 4140787, 26224987, 3450656, 568, 40, 552, 1, 256, 256, 1333},
      {"256 x 256 HRL (6 becomes 8)", k256x256, true, 42328048, 5521050, 34966649, 4600875, 568, 40, 552, 1, 256, 256,
       1333},
      // Divider 4 at 38.86 MHz, interlace: two picture lines per raster.
      {"512 x 512 interlace", k512Interlace, false, 62577788, 4116960, 56814044, 3293568, 260, 16, 256, 4, 512, 480,
       1576},
      {"divider 1.5", div15, false, 11904764, 1897861, 10179436, 1207730, 568, 40, 552, 1, 384, 256, 1333},
      // Divider 8 at 38.86 MHz; R02 = 0 starts the display at the line start.
      {"256 x 256 at 15 kHz", low256, false, 62577788, 0, 52697085, 3293568, 260, 16, 256, 2, 256, 240, 1576},
      // Nonsense still gives a frame: every event inside the line, width 8,
      // height 1, aspect 1333, one raster a frame.
      {"all zero", zero, false, 1646784, 0, 1646783, 1646783, 1, 0, 0, 2, 8, 1, 1333},
      {"display start after end", clamp, false, 31746036, 18403499, 31746035, 31746035, 568, 552, 552, 2, 8, 1, 1333},
      {"wider than 768", wide, false, 31746036, 0, 31746035, 3450656, 568, 40, 552, 2, 768, 512, 3542},
      {"taller than 600", tall, false, 31746036, 6441225, 28525424, 3450656, 1024, 0, 1023, 2, 768, 600, 1203},
  };
  // compute_frame is called directly, so each case takes effect at once instead of waiting for a
  // frame start.
  for (const Case& c : cases) {
    write_registers(c.regs);
    crtc.set_hrl(c.hrl);
    crtc.compute_frame();
    EXPECT_EQ(crtc.line_ps(), c.line_ps) << c.name;
    EXPECT_EQ(crtc.display_start_ps(), c.start_ps) << c.name;
    EXPECT_EQ(crtc.display_end_ps(), c.end_ps) << c.name;
    EXPECT_EQ(crtc.sync_end_ps(), c.sync_ps) << c.name;
    EXPECT_EQ(crtc.total_lines(), c.total) << c.name;
    EXPECT_EQ(crtc.frame_ps(), c.line_ps * uint64_t(c.total)) << c.name;
    EXPECT_EQ(crtc.first_display_raster(), c.first) << c.name;
    EXPECT_EQ(crtc.end_display_raster(), c.end) << c.name;
    EXPECT_EQ(crtc.line_mode(), c.line_mode) << c.name;
    EXPECT_EQ(crtc.width(), c.width) << c.name;
    EXPECT_EQ(crtc.height(), c.height) << c.name;
    EXPECT_EQ(crtc.aspect(), c.aspect) << c.name;
  }
}

// ---------------------------------------------------------------- line sequence

TEST_F(CrtcTest, FramesEndEvery568RastersAfterTheFirstLineStartAtReset) {
  const uint64_t line = 31746036;
  // The first line start runs at reset time and begins raster 1, so the
  // first frame is one raster short.
  scheduler.dispatch(567 * line + 3 * 568 * line);
  const std::vector<Signal> ends = of('F');
  ASSERT_EQ(ends.size(), 4u);
  for (size_t i = 0; i < ends.size(); ++i) EXPECT_EQ(ends[i].ps, (567 + 568 * i) * line) << "frame end " << i;
}

TEST_F(CrtcTest, ResetModeSignalsVdispHsyncAndDisplayLinesAtTheirRasters) {
  const uint64_t line = 31746036, start = 6441225, end = 28525424, sync = 3450656;
  // Stops one picosecond before the first frame end and clears the log. The second dispatch then
  // covers exactly one frame, from that end at f up to just before the next one.
  scheduler.dispatch(567 * line - 1);
  log.clear();
  const uint64_t f = 567 * line;
  scheduler.dispatch(f + 568 * line - 1);
  EXPECT_EQ(of('F'), (std::vector<Signal>{{'F', 0, f}}));

  const std::vector<Signal> vdisp = of('V');
  ASSERT_EQ(vdisp.size(), 2u);
  // VDISP rises at the start of raster R06 = 40 and falls at the start of raster R07 = 552.
  EXPECT_EQ(vdisp[0], (Signal{'V', 1, f + 40 * line}));
  EXPECT_EQ(vdisp[1], (Signal{'V', 0, f + 552 * line}));

  const std::vector<Signal> hsync = of('H');
  // Each raster gives two HSYNC edges: a rise at the line start and a fall at the sync end, 120
  // dots later.
  ASSERT_EQ(hsync.size(), 2u * 568);
  for (uint64_t r = 0; r < 568; ++r) {
    EXPECT_EQ(hsync[2 * r], (Signal{'H', 1, f + r * line})) << "raster " << r;
    EXPECT_EQ(hsync[2 * r + 1], (Signal{'H', 0, f + r * line + sync})) << "raster " << r;
  }

  const std::vector<Signal> lines = of('L');
  ASSERT_EQ(lines.size(), 512u);
  for (uint64_t n = 0; n < 512; ++n) {
    // Picture line n is reported at the display end of raster 40 + n; that is the last point of
    // the line.
    EXPECT_EQ(lines[n], (Signal{'L', int(n), f + (40 + n) * line + end})) << "line " << n;
  }
  // R09 = 0 after reset: the raster interrupt line marks raster 0.
  EXPECT_EQ(of('R'), (std::vector<Signal>{{'R', 1, f + start}, {'R', 0, f + line}}));
}

TEST_F(CrtcTest, RasterInterruptRisesAtDisplayStartAndFallsAtTheNextLine) {
  const uint64_t line = 31746036, start = 6441225;
  // With R09 = 100 the interrupt marks raster 100. It is written before the first frame start, so
  // it already applies to the frame measured here.
  crtc.write(9, 100, 0xFFFF);
  scheduler.dispatch(567 * line);
  // Takes the first frame end as the reference time and clears what came before it.
  const uint64_t f = last_frame_end();
  scheduler.dispatch(f + 568 * line - 1);
  const std::vector<Signal> raster = of('R');
  ASSERT_EQ(raster.size(), 2u);
  EXPECT_EQ(raster[0], (Signal{'R', 1, f + 100 * line + start}));
  EXPECT_EQ(raster[1], (Signal{'R', 0, f + 101 * line}));
}

TEST_F(CrtcTest, LineModesMapRastersToPictureLines) {
  struct Case {
    const char* name;
    Registers regs;
    int first;
    // Picture lines of the raster (first + k) for k = 0, 1, 2, 3.
    std::vector<std::vector<int>> first_rasters;
    int lines;
  };
  const Case cases[] = {
      {"31 kHz 256 lines: odd display rasters only", k256x256, 40, {{}, {0}, {}, {1}}, 256},
      {"interlace: two lines per raster", k512Interlace, 16, {{0, 1}, {2, 3}, {4, 5}, {6, 7}}, 480},
      {"one line per raster", k512x512, 40, {{0}, {1}, {2}, {3}}, 512},
  };
  for (const Case& c : cases) {
    const uint64_t f = start_frame_with(c.regs);
    const uint64_t line = crtc.line_ps();
    // Runs exactly one frame from its start, stopping short of the next frame end.
    scheduler.dispatch(f + crtc.frame_ps() - 1);
    std::vector<Signal> lines = of('L');
    EXPECT_EQ(int(lines.size()), c.lines) << c.name;
    for (int k = 0; k < 4; ++k) {
      // Display end time of raster first + k within this frame.
      const uint64_t at = f + uint64_t(c.first + k) * line + crtc.display_end_ps();
      std::vector<int> got;
      for (const Signal& s : lines) {
        if (s.ps == at) got.push_back(s.value);
      }
      EXPECT_EQ(got, c.first_rasters[size_t(k)]) << c.name << ", display raster " << k;
    }
    // Clears the log so the next case's start_frame_with begins from an empty log.
    log.clear();
  }
}

TEST_F(CrtcTest, RegisterWritesWaitForTheNextFrame) {
  const uint64_t f = start_frame_with(kReset768);
  crtc.write(4, 0x103, 0xFFFF);  // 260 rasters from the next frame on
  // The new total only shows after the next frame start, so the current frame still counts 568
  // rasters.
  EXPECT_EQ(crtc.total_lines(), 568);
  // One more 568-raster frame, then three 260-raster frames, gives four frame ends.
  scheduler.dispatch(f + 568 * 31746036ull + 3 * 260 * 31746036ull);
  const std::vector<Signal> ends = of('F');
  ASSERT_EQ(ends.size(), 4u);
  EXPECT_EQ(ends[0].ps, f + 568 * 31746036ull);
  for (size_t i = 1; i < ends.size(); ++i) EXPECT_EQ(ends[i].ps - ends[i - 1].ps, 260 * 31746036ull);
}

// ---------------------------------------------------------------- registers

TEST_F(CrtcTest, RegisterFileReadsBackMaskedAndByLane) {
  // Writes all ones everywhere so that each read shows which bits a register keeps.
  for (unsigned n = 0; n < 24; ++n) crtc.write(n, 0xFFFF, 0xFFFF);
  struct Case {
    unsigned index;
    uint16_t read;
  };
  // R09 reads back as 0, R10-R13 keep 10 bits, R14-R19 keep 9 bits, and indexes from 24 up, even
  // 575 and 577, read 0xFFFF.
  const Case cases[] = {
      {0, 0xFFFF}, {8, 0xFFFF}, {9, 0x0000},  {10, 0x03FF}, {13, 0x03FF}, {14, 0x01FF},
      {19, 0x01FF}, {20, 0xFFFF}, {23, 0xFFFF}, {24, 0xFFFF}, {575, 0xFFFF}, {577, 0xFFFF},
  };
  for (const Case& c : cases) EXPECT_EQ(crtc.read(c.index, 0xFFFF), c.read) << "index " << c.index;

  crtc.write(0, 0x1234, 0xFFFF);
  // A lane mask of 0xFF00 replaces only the high byte, so the low byte 0x34 from the earlier write
  // stays.
  crtc.write(0, 0xAB00, 0xFF00);
  EXPECT_EQ(crtc.read(0, 0xFFFF), 0xAB34);
  crtc.write(0, 0x00CD, 0x00FF);
  EXPECT_EQ(crtc.read(0, 0xFFFF), 0xABCD);
}

// A line state carries the whole register file as written, high byte first,
// each register's bytes apart from its neighbours'.
TEST_F(CrtcTest, LineStatesCarryEveryRegisterHighByteFirst) {
  // Each register gets a distinct value: for example R1 = 0x8F11 should land as 0x8F then 0x11 in
  // state.crtc[2] and [3].
  for (unsigned n = 0; n < 24; ++n) crtc.write(n, uint16_t(0x8001 + 0x0F10 * n), 0xFFFF);
  x68k_line_state state{};
  crtc.fill(state, 0);
  for (unsigned n = 0; n < 24; ++n) {
    const uint16_t r = uint16_t(0x8001 + 0x0F10 * n);
    EXPECT_EQ(state.crtc[2 * n], r >> 8) << "register " << n;
    EXPECT_EQ(state.crtc[2 * n + 1], r & 0xFF) << "register " << n;
  }
}

TEST_F(CrtcTest, OperationRegisterDropsBit1WithoutPlanesToClear) {
  Bus* b = x68k::bus();
  b->gvram()[0] = 0x1234;
  // R21 = 0 selects no planes, so bit 1 of the operation write is dropped while bit 4 stays, and
  // GVRAM is left untouched.
  crtc.write(21, 0x0000, 0xFFFF);
  crtc.write(Crtc::kOperation, 0x0012, 0xFFFF);
  EXPECT_EQ(crtc.read(Crtc::kOperation, 0xFFFF), 0x0010);
  EXPECT_EQ(b->gvram()[0], 0x1234);
}

TEST_F(CrtcTest, FastClearAndsTheKeepMaskOverTheScrolledWindowForFiveMs) {
  Bus* b = x68k::bus();
  uint16_t* g = b->gvram();
  // 262144 words is the whole graphic storage: 512 rows of 512 words.
  std::fill(g, g + 262144, uint16_t(0xFFFF));
  // 256 rows of 256 words from column 300 of row 510: each run spills into
  // the next storage row, and rows past 511 wrap to the top.
  crtc.write(12, 300, 0xFFFF);
  // Row 510, column 300: each run covers 212 words to the end of row 510 and 44 more at the start
  // of row 511. The 256 runs start on rows 510 to 765; rows past 511 wrap to 0 through 253, and
  // the last run spills into row 254, columns 0-43.
  crtc.write(13, 510, 0xFFFF);
  crtc.write(20, 0x0010, 0xFFFF);
  // Planes 0 and 1 are selected, so the low byte is cleared and the high byte is kept (0xFFFF
  // becomes 0xFF00).
  crtc.write(21, 0x0003, 0xFFFF);
  // Every row the clear touches should be stamped with this video version.
  const uint64_t version = b->video_version = 77;
  crtc.write(Crtc::kOperation, 0x0002, 0xFFFF);
  // Bit 1 reads as set while the clear is still running.
  EXPECT_EQ(crtc.read(Crtc::kOperation, 0xFFFF), 0x0002);

  struct Case {
    unsigned row, column;
    uint16_t value;
  };
  const Case cases[] = {
      {510, 299, 0xFFFF}, {510, 300, 0xFF00}, {510, 511, 0xFF00}, {511, 43, 0xFF00},
      {511, 44, 0xFFFF},  {511, 299, 0xFFFF}, {511, 300, 0xFF00}, {0, 43, 0xFF00},
      {0, 300, 0xFF00},   {253, 300, 0xFF00}, {254, 43, 0xFF00},  {254, 44, 0xFFFF},
      {254, 300, 0xFFFF}, {300, 0, 0xFFFF},
  };
  for (const Case& c : cases) EXPECT_EQ(g[c.row * 512 + c.column], c.value) << c.row << "," << c.column;
  EXPECT_EQ(b->graphic_row_stamp[510], version);
  EXPECT_EQ(b->graphic_row_stamp[254], version);

  const uint64_t now = scheduler.current_ps();
  // Bit 1 stays set up to one picosecond before kClearPs has passed and drops exactly at kClearPs.
  scheduler.dispatch(now + Crtc::kClearPs - 1);
  EXPECT_EQ(crtc.read(Crtc::kOperation, 0xFFFF) & 2, 2);
  scheduler.dispatch(now + Crtc::kClearPs);
  EXPECT_EQ(crtc.read(Crtc::kOperation, 0xFFFF) & 2, 0);
}

TEST_F(CrtcTest, FastClearIn1024ModeClearsWholeStorageRows) {
  uint16_t* g = x68k::bus()->gvram();
  std::fill(g, g + 262144, uint16_t(0xFFFF));
  // The column start is ignored here: whole storage rows are cleared from column 0.
  crtc.write(12, 300, 0xFFFF);
  crtc.write(13, 500, 0xFFFF);
  crtc.write(20, 0x0400, 0xFFFF);  // 256 rows (R20 & 0x0C = 0)
  // The keep mask comes out as 0x0FFF, so only the top nibble of each word is cleared.
  crtc.write(21, 0x0008, 0xFFFF);
  crtc.write(Crtc::kOperation, 0x0002, 0xFFFF);
  EXPECT_EQ(g[500 * 512 + 0], 0x0FFF);
  EXPECT_EQ(g[511 * 512 + 511], 0x0FFF);
  // 256 rows from row 500 end at row 755, which wraps to storage row 243; rows 244 and 499 are
  // outside the span.
  EXPECT_EQ(g[243 * 512 + 7], 0x0FFF);  // row 755 & 511
  EXPECT_EQ(g[244 * 512 + 7], 0xFFFF);
  EXPECT_EQ(g[499 * 512 + 511], 0xFFFF);
}

TEST_F(CrtcTest, TextRasterCopyMovesSelectedPlanesOnceAndAtEveryRasterWhileHeld) {
  Bus* b = x68k::bus();
  uint16_t* t = b->tvram();
  for (unsigned p = 0; p < 4; ++p) {
    // Each text plane is 65536 words, and a raster is 256 words, so words 256-511 hold raster 1.
    // Every word is tagged with its plane in the top nibble.
    for (unsigned i = 0; i < 256; ++i) t[p * 65536 + 256 + i] = uint16_t(p << 12 | i);
  }
  crtc.write(21, 0x0005, 0xFFFF);  // planes 0 and 2
  // The high byte is the source raster and the low byte the destination, so words 256-511 are
  // copied to 512-767.
  crtc.write(22, 0x0102, 0xFFFF);  // raster 1 to raster 2
  b->video_version = 5;
  crtc.write(Crtc::kOperation, 0x0008, 0xFFFF);
  // Samples every 51st word of the raster. Planes 1 and 3 were not selected and stay zero.
  for (unsigned i = 0; i < 256; i += 51) {
    EXPECT_EQ(t[0 * 65536 + 512 + i], uint16_t(0x0000 | i)) << i;
    EXPECT_EQ(t[1 * 65536 + 512 + i], 0) << i;
    EXPECT_EQ(t[2 * 65536 + 512 + i], uint16_t(0x2000 | i)) << i;
    EXPECT_EQ(t[3 * 65536 + 512 + i], 0) << i;
  }
  // Text rows 8-11 make up raster 2.
  EXPECT_EQ(b->text_row_stamp[8], 5u);
  EXPECT_EQ(b->text_row_stamp[11], 5u);
  EXPECT_LT(b->text_row_stamp[12], 5u);

  // While bit 3 stays set, the copy runs again at the next line start and picks up the changed
  // source word.
  t[256] = 0xBEEF;
  scheduler.dispatch(scheduler.deadline_ps(Crtc::kLineStart));
  EXPECT_EQ(t[512], 0xBEEF);
  // Once bit 3 is cleared, later line starts no longer copy, so the destination keeps 0xBEEF.
  crtc.write(Crtc::kOperation, 0x0000, 0xFFFF);
  t[256] = 0x1111;
  scheduler.dispatch(scheduler.deadline_ps(Crtc::kLineStart));
  EXPECT_EQ(t[512], 0xBEEF);
}

// ---------------------------------------------------------------- VRAM windows

TEST_F(CrtcTest, GraphicVramLayoutFollowsTheColourMode) {
  struct Case {
    const char* name;
    uint16_t r20;
    unsigned index;
    uint16_t value, lanes;
    // Index of the storage word to check afterwards.
    unsigned word;     // storage word that changes (or is checked)
    uint16_t stored;   // its value afterwards (storage starts at 0)
    uint16_t read;     // what the window reads back at index
  };
  // In 16-colour mode, index bits 18-19 pick the page, and each page is one nibble of the stored
  // word, so page 1 writes bits 4-7. Only the low byte lane carries data, and reads return the
  // page's nibble. Addresses outside the mode's pages, and mode 2, read 0xFFFF and store nothing.
  const Case cases[] = {
      {"16 colours, page 0", 0x0000, 0x00000, 0x1234, 0xFFFF, 0, 0x0004, 0x0004},
      {"16 colours, page 1", 0x0000, 0x40001, 0x000A, 0x00FF, 1, 0x00A0, 0x000A},
      {"16 colours, page 3", 0x0000, 0xC0002, 0x000F, 0xFFFF, 2, 0xF000, 0x000F},
      {"16 colours, even byte changes nothing", 0x0000, 0x00003, 0x0F00, 0xFF00, 3, 0x0000, 0x0000},
      {"256 colours, low byte", 0x0100, 0x00005, 0x00AB, 0x00FF, 5, 0x00AB, 0x00AB},
      {"256 colours, high byte", 0x0100, 0x40005, 0x00CD, 0xFFFF, 5, 0xCD00, 0x00CD},
      {"256 colours, beyond page 1", 0x0100, 0x80000, 0x00CD, 0xFFFF, 0, 0x0000, 0xFFFF},
      {"65536 colours, word", 0x0300, 0x00007, 0xBEEF, 0xFFFF, 7, 0xBEEF, 0xBEEF},
      {"65536 colours, high byte", 0x0300, 0x00007, 0x1200, 0xFF00, 7, 0x1200, 0x1200},
      {"65536 colours, beyond", 0x0300, 0x40000, 0xBEEF, 0xFFFF, 0, 0x0000, 0xFFFF},
      {"mode 2 is open", 0x0200, 0x00001, 0xBEEF, 0xFFFF, 1, 0x0000, 0xFFFF},
      // Dot (600, 700) of 1024 x 1024 is the bottom-right quarter's nibble.
      {"1024 x 1024", 0x0400, 700 * 1024 + 600, 0x0009, 0x00FF, 188 * 512 + 88, 0x9000, 0x0009},
      {"1024 x 1024, top-left", 0x0400, 3 * 1024 + 4, 0x0006, 0xFFFF, 3 * 512 + 4, 0x0006, 0x0006},
      {"direct storage", 0x0800, 0x00009, 0x5678, 0xFFFF, 9, 0x5678, 0x5678},
      {"direct storage, beyond", 0x0800, 0x40000, 0x5678, 0xFFFF, 0, 0x0000, 0xFFFF},
  };
  Bus* b = x68k::bus();
  uint16_t* g = b->gvram();
  Crtc::Gvram gvram;
  gvram.attach(&crtc);
  for (const Case& c : cases) {
    // Each case starts from zeroed storage and cleared row stamps, so only the case's own write
    // can show up.
    std::memset(g, 0, Bus::kGvramBytes);
    crtc.write(20, c.r20, 0xFFFF);
    b->video_version = 9;
    std::fill(std::begin(b->graphic_row_stamp), std::end(b->graphic_row_stamp), 0);
    gvram.write(c.index, c.value, c.lanes);
    EXPECT_EQ(g[c.word], c.stored) << c.name;
    const bool changed = c.stored != 0;
    // A storage row is 512 words, so word >> 9 is its row. Only a write that changes storage
    // stamps that row.
    EXPECT_EQ(b->graphic_row_stamp[c.word >> 9], changed ? 9u : 0u) << c.name;
    EXPECT_EQ(gvram.read(c.index, 0xFFFF), c.read) << c.name;
  }
}

TEST_F(CrtcTest, TextVramWritesThroughPlaneSelectAndBitMask) {
  struct Case {
    const char* name;
    uint16_t r21, r23;
    unsigned index;
    uint16_t value, lanes;
    // Index bits 16-17 pick the plane and the low 16 bits the word, so 0x10005 is word 5 of plane
    // 1.
    uint16_t planes[4];  // word (index & 0xFFFF) of each plane afterwards
  };
  // R21 bit 8 turns on simultaneous writes to the planes set in bits 4-7. R21 bit 9 applies R23,
  // whose set bits keep the old data: 0x5555 under R23 = 0x0F0F with 0xAAAA written gives 0x0505 |
  // 0xA0A0 = 0xA5A5.
  const Case cases[] = {
      {"plain, plane 1", 0x0000, 0x0000, 0x10005, 0xABCD, 0xFFFF, {0x5555, 0xABCD, 0x5555, 0x5555}},
      {"plain, odd byte", 0x0000, 0x0000, 0x00005, 0xABCD, 0x00FF, {0x55CD, 0x5555, 0x5555, 0x5555}},
      {"simultaneous, all planes", 0x01F0, 0x0000, 0x30005, 0x1234, 0xFFFF, {0x1234, 0x1234, 0x1234, 0x1234}},
      {"simultaneous, planes 0 and 1", 0x0130, 0x0000, 0x00005, 0x1234, 0xFFFF, {0x1234, 0x1234, 0x5555, 0x5555}},
      {"bit mask keeps the high byte", 0x0200, 0xFF00, 0x00005, 0xAAAA, 0xFFFF, {0x55AA, 0x5555, 0x5555, 0x5555}},
      {"bit mask and simultaneous", 0x03F0, 0x0F0F, 0x00005, 0xAAAA, 0xFFFF, {0xA5A5, 0xA5A5, 0xA5A5, 0xA5A5}},
  };
  Bus* b = x68k::bus();
  uint16_t* t = b->tvram();
  Crtc::Tvram tvram;
  tvram.attach(&crtc);
  for (const Case& c : cases) {
    // Every plane's word 5 is reset to 0x5555 before each case, so kept bits are easy to tell from
    // written ones.
    for (unsigned p = 0; p < 4; ++p) t[p * 65536 + 5] = 0x5555;
    crtc.write(21, c.r21, 0xFFFF);
    crtc.write(23, c.r23, 0xFFFF);
    tvram.write(c.index, c.value, c.lanes);
    for (unsigned p = 0; p < 4; ++p) EXPECT_EQ(t[p * 65536 + 5], c.planes[p]) << c.name << ", plane " << p;
    // Reads ignore simultaneous and mask settings and return the single plane word that the index
    // addresses.
    EXPECT_EQ(tvram.read(c.index, 0xFFFF), t[c.index & 0x3FFFF]) << c.name;
  }
  b->video_version = 31;
  // Plane 2, word 70*64 + 3, is in text row 70, so that row gets the current video version.
  tvram.write(0x20000 + 70 * 64 + 3, 1, 0xFFFF);
  EXPECT_EQ(b->text_row_stamp[70], 31u);
}

}  // namespace
