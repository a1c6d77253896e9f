// What the machine relies on from the 68000 core: slices that end on
// request, cycle stealing, the NMI edge, interrupt acknowledge, STOP, the
// minimum slice, and the exceptions the single-instruction cases leave out.
// The test watches the flat memory's writes and interrupt acknowledges.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "platform/m68k/m68k.h"
#include "tests/support/m68k_flat_memory.h"

namespace {

using m68k_flat_memory::get16;
using m68k_flat_memory::get32;
using m68k_flat_memory::memory;
using m68k_flat_memory::put16;
using m68k_flat_memory::put32;

// Hooks the tests set; both run inside the core's callbacks.
void (*on_write)(uint32_t address) = nullptr;
int (*on_int_ack)(int level) = nullptr;
int acks[8];

constexpr uint32_t kStack = 0x8000;
constexpr uint32_t kStart = 0x1000;
// Every vector n points to a handler at kHandlers + 16n that counts its
// entries in the word at kCounters + 2n and returns with RTE.
constexpr uint32_t kHandlers = 0x2000;
constexpr uint32_t kCounters = 0x6000;
constexpr uint32_t kDevice = 0x7000;  // writes here call on_write

void write_seen(void*, uint32_t address, unsigned) {
  if (on_write && (address & ~1u) == kDevice) on_write(address);
}

int int_ack_seen(void*, int level) {
  ++acks[level & 7];
  return on_int_ack ? on_int_ack(level) : -1;
}

// Opcodes used by the programs below.
constexpr uint16_t kNop = 0x4E71;
constexpr uint16_t kRte = 0x4E73;
constexpr uint16_t kStop = 0x4E72;
constexpr uint16_t kBraSelf = 0x60FE;          // BRA.S to itself
constexpr uint16_t kMoveD0ToAbsW = 0x31C0;     // MOVE.W D0,(xxx).W
constexpr uint16_t kAddqWAbsW = 0x5278;        // ADDQ.W #1,(xxx).W
constexpr uint16_t kMoveqD0 = 0x7001;          // MOVEQ #1,D0

void program(uint32_t at, std::initializer_list<uint16_t> words) {
  for (uint16_t w : words) {
    put16(at, w);
    at += 2;
  }
}

int entries(int vector) { return get16(kCounters + 2 * vector); }

class M68kContract : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(memory, 0, sizeof memory);
    on_write = nullptr;
    on_int_ack = nullptr;
    std::memset(acks, 0, sizeof acks);
    m68k_flat_memory::set_write_hook(&write_seen, nullptr);
    m68k_flat_memory::set_int_ack_hook(&int_ack_seen, nullptr);
    put32(0, kStack);
    put32(4, kStart);
    for (uint32_t v = 2; v < 256; ++v) {
      put32(4 * v, kHandlers + 16 * v);
      program(kHandlers + 16 * v, {kAddqWAbsW, static_cast<uint16_t>(kCounters + 2 * v), kRte});
    }
    m68k_init();
    m68k_set_cpu_type(M68K_CPU_TYPE_68000);
    m68k_set_irq(0);
    // The core is one per process and a reset leaves the condition codes
    // as they were: start every test from user mode, mask 0 and clear
    // flags, so the reset alone must bring supervisor mode and mask 7.
    m68k_set_reg(M68K_REG_SR, 0);
    m68k_pulse_reset();
    for (int r = M68K_REG_D0; r <= M68K_REG_A6; ++r) m68k_set_reg(static_cast<m68k_register>(r), 0);
  }
};

TEST_F(M68kContract, ResetLoadsStackAndProgramCounter) {
  EXPECT_EQ(m68k_get_reg(M68K_REG_A7), kStack);
  EXPECT_EQ(m68k_get_reg(M68K_REG_PC), kStart);
  EXPECT_EQ(m68k_get_reg(M68K_REG_SR), 0x2700u);
}

TEST_F(M68kContract, EndTimesliceFromWriteReturnsCyclesOfCompletedInstructions) {
  // MOVEQ (4) then MOVE.W D0,(xxx).W (12); the write ends the slice.
  program(kStart, {kMoveqD0, kMoveD0ToAbsW, static_cast<uint16_t>(kDevice), kNop, kBraSelf});
  static int run_inside;
  on_write = [](uint32_t) {
    run_inside = m68k_cycles_run();
    m68k_end_timeslice();
  };
  EXPECT_EQ(m68k_execute(1000), 16);
  EXPECT_EQ(run_inside, 4) << "cycles of the instructions before the writing one";
  EXPECT_EQ(m68k_get_reg(M68K_REG_PC), kStart + 6);
  EXPECT_EQ(m68k_cycles_run(), 16);
  // The next slice carries on normally.
  on_write = nullptr;
  EXPECT_EQ(m68k_execute(4), 4);
  EXPECT_EQ(m68k_get_reg(M68K_REG_PC), kStart + 8);
}

TEST_F(M68kContract, StealingShortensTheSliceAndCountsAsConsumed) {
  program(kStart, {kMoveD0ToAbsW, static_cast<uint16_t>(kDevice)});
  for (uint32_t a = kStart + 4; a < kStart + 0x800; a += 2) put16(a, kNop);
  on_write = [](uint32_t) { m68k_remaining_cycles -= 600; };
  // 1000 - 600 stolen - 12 for the MOVE leaves 388: 97 NOPs of 4 cycles.
  EXPECT_EQ(m68k_execute(1000), 1000);
  EXPECT_EQ(m68k_get_reg(M68K_REG_PC), kStart + 4 + 97 * 2);

  // Stealing more than is left ends the slice after the instruction and
  // reports everything, far below zero included.
  SetUp();
  program(kStart, {kMoveD0ToAbsW, static_cast<uint16_t>(kDevice), kNop});
  on_write = [](uint32_t) { m68k_remaining_cycles -= 5000; };
  EXPECT_EQ(m68k_execute(20), 5012);
  EXPECT_EQ(m68k_get_reg(M68K_REG_PC), kStart + 4);
}

TEST_F(M68kContract, NmiIsTakenOnTheEdgeOnly) {
  program(kStart, {0x46FC, 0x2000, kBraSelf});  // MOVE #$2000,SR: mask 0
  m68k_execute(12);
  m68k_set_irq(7);
  m68k_execute(200);
  EXPECT_EQ(entries(31), 1);
  EXPECT_EQ(acks[7], 1);
  // Still held at 7 with the mask back at 0: no new edge, no new interrupt.
  m68k_execute(200);
  EXPECT_EQ(entries(31), 1);
  m68k_set_irq(7);
  m68k_execute(200);
  EXPECT_EQ(entries(31), 1) << "raising 7 again while it is held is no edge";
  m68k_set_irq(0);
  m68k_set_irq(7);
  m68k_execute(200);
  EXPECT_EQ(entries(31), 2);
}

TEST_F(M68kContract, NmiIgnoresTheMaskAndLowerLevelsRespectIt) {
  program(kStart, {kBraSelf});  // mask stays 7 after reset
  m68k_set_irq(6);
  m68k_execute(100);
  EXPECT_EQ(entries(30), 0);
  m68k_set_irq(7);
  m68k_execute(100);
  EXPECT_EQ(entries(31), 1);
}

TEST_F(M68kContract, InterruptAcknowledgeMayChangeTheRequestAndChooseTheVector) {
  program(kStart, {0x46FC, 0x2000, kBraSelf});
  m68k_execute(12);
  struct Case {
    int answer;
    int vector;
  };
  // Autovector, spurious and a vector number of the device's own.
  for (Case c : {Case{-1, 29}, Case{-2, 24}, Case{0x40, 0x40}}) {
    static int answer;
    answer = c.answer;
    // The device drops its line while it is acknowledged, as the MFP does.
    on_int_ack = [](int) {
      m68k_set_irq(0);
      return answer;
    };
    int before = entries(c.vector);
    m68k_set_irq(5);
    m68k_execute(300);
    EXPECT_EQ(entries(c.vector), before + 1) << "answer " << c.answer;
  }
  EXPECT_EQ(acks[5], 3);
  EXPECT_EQ(m68k_get_reg(M68K_REG_PC), kStart + 4) << "back in the main loop";
}

TEST_F(M68kContract, InterruptStacksPcAndSrAndRaisesTheMask) {
  program(kStart, {0x46FC, 0x2100, kNop, kNop});  // mask 1
  m68k_execute(12);
  m68k_set_irq(3);
  EXPECT_EQ(m68k_execute(1), 44);
  EXPECT_EQ(m68k_get_reg(M68K_REG_PC), kHandlers + 16 * 27);
  EXPECT_EQ(m68k_get_reg(M68K_REG_SR), 0x2300u);
  uint32_t sp = m68k_get_reg(M68K_REG_A7);
  EXPECT_EQ(sp, kStack - 6);
  EXPECT_EQ(get16(sp), 0x2100);
  EXPECT_EQ(get32(sp + 2), kStart + 4);
}

TEST_F(M68kContract, StopConsumesTheBudgetAndWakesAboveTheMask) {
  program(kStart, {kStop, 0x2300, kNop, kBraSelf});
  EXPECT_EQ(m68k_execute(1000), 1000);
  EXPECT_EQ(m68k_get_reg(M68K_REG_PC), kStart + 4);
  EXPECT_EQ(m68k_execute(500), 500);
  // Level 3 is not above mask 3: still stopped.
  m68k_set_irq(3);
  EXPECT_EQ(m68k_execute(500), 500);
  EXPECT_EQ(entries(27), 0);
  m68k_set_irq(4);
  int run = m68k_execute(60);
  EXPECT_GE(run, 60);
  EXPECT_EQ(acks[4], 1);
  m68k_set_irq(0);
  m68k_execute(100);
  EXPECT_EQ(entries(28), 1);
  EXPECT_EQ(m68k_get_reg(M68K_REG_PC), kStart + 6) << "runs on after the STOP once the handler returns";
}

TEST_F(M68kContract, OneCycleBudgetRunsExactlyOneInstruction) {
  program(kStart, {0x203C, 0x0001, 0x0000, 0x80C1, kNop});  // MOVE.L #$10000,D0; DIVU D1,D0
  m68k_set_reg(M68K_REG_D1, 3);
  EXPECT_EQ(m68k_execute(1), 12);
  EXPECT_EQ(m68k_get_reg(M68K_REG_PC), kStart + 6);
  int divide = m68k_execute(1);
  EXPECT_GT(divide, 70);
  EXPECT_EQ(m68k_get_reg(M68K_REG_PC), kStart + 8);
  EXPECT_EQ(m68k_get_reg(M68K_REG_D0), 0x00015555u);
  EXPECT_EQ(m68k_execute(0), 0);
  EXPECT_EQ(m68k_get_reg(M68K_REG_PC), kStart + 8);
}

// Exceptions raised by one instruction: the vector, the stacked PC and the
// cycles of the instruction plus exception processing.
TEST_F(M68kContract, InstructionExceptions) {
  struct Case {
    const char* what;
    std::initializer_list<uint16_t> code;
    uint16_t sr;
    int vector;
    uint32_t stacked_pc;
    int cycles;
  };
  const Case cases[] = {
      {"ILLEGAL", {0x4AFC}, 0x2700, 4, kStart, 34},
      {"line A", {0xA123}, 0x2700, 10, kStart, 34},
      {"line F", {0xF123}, 0x2700, 11, kStart, 34},
      {"STOP in user mode", {kStop, 0x2000}, 0x0000, 8, kStart, 34},
      {"RESET in user mode", {0x4E70}, 0x0000, 8, kStart, 34},
      {"TRAP #5", {0x4E45}, 0x2700, 37, kStart + 2, 34},
      {"TRAPV with V set", {0x4E76}, 0x2702, 7, kStart + 2, 34},
      {"DIVU by zero", {0x80C1}, 0x2700, 5, kStart + 2, 38},
  };
  for (const Case& c : cases) {
    SetUp();
    program(kStart, c.code);
    m68k_set_reg(M68K_REG_SR, c.sr);
    m68k_set_reg(M68K_REG_USP, kStack - 0x100);
    m68k_set_reg(M68K_REG_SSP, kStack);
    EXPECT_EQ(m68k_execute(1), c.cycles) << c.what;
    EXPECT_EQ(m68k_get_reg(M68K_REG_PC), kHandlers + 16u * c.vector) << c.what;
    uint32_t sp = m68k_get_reg(M68K_REG_A7);
    EXPECT_EQ(sp, kStack - 6) << c.what;
    EXPECT_EQ(get16(sp), c.sr) << c.what;
    EXPECT_EQ(get32(sp + 2), c.stacked_pc) << c.what;
    EXPECT_EQ(m68k_get_reg(M68K_REG_SR) & 0xA000u, 0x2000u) << c.what << ": supervisor, trace off";
  }
}

// Encodings that later 680x0 CPUs use are illegal instructions here; their
// neighbours that the 68000 has are not.
TEST_F(M68kContract, OnlyThe68000InstructionSetDecodes) {
  struct Case {
    uint16_t opcode;
    const char* what;
    bool legal;
  };
  const Case cases[] = {
      {0x4AFC, "ILLEGAL", false},
      {0x4100, "CHK.L D0,D0 (68020)", false},
      {0x4140, "bit 8 set, opmode 5", false},
      {0x49C0, "EXTB.L D0 (68020)", false},
      {0x4848, "BKPT #0 (68010)", false},
      {0x4808, "LINK.L A0 (68020)", false},
      {0x4E74, "RTD (68010)", false},
      {0x4E7A, "MOVEC (68010)", false},
      {0x42C0, "MOVE CCR,D0 (68010)", false},
      {0x4C00, "MULU.L (68020)", false},
      {0x4A48, "TST.W A0 (68020)", false},
      {0x4A3A, "TST.B (d16,PC) (68020)", false},
      {0x0CFC, "CAS2 (68020)", false},
      {0x0E50, "MOVES (68010)", false},
      {0x8140, "PACK (68020)", false},
      {0xE8C0, "BFTST (68020)", false},
      {0x0C3A, "CMPI.B #,(d16,PC) (68020)", false},
      {0x1008, "MOVE.B A0,D0", false},
      {0x083C, "BTST #n,#imm", false},
      {0x7100, "MOVEQ with bit 8 set", false},
      {0x4E71, "NOP", true},
      {0x4840, "SWAP D0", true},
      {0x4880, "EXT.W D0", true},
      {0x48C0, "EXT.L D0", true},
      {0x4180, "CHK.W D0,D0", true},
      {0x4A40, "TST.W D0", true},
      {0x44C0, "MOVE D0,CCR", true},
      {0x40C0, "MOVE SR,D0", true},
      {0x0800, "BTST #n,D0", true},
      {0xC140, "EXG D0,D0", true},
      {0xC188, "EXG D0,A0", true},
  };
  for (const Case& c : cases) {
    SetUp();
    // An extension word of zeros, and D0 = 1 so CHK passes.
    program(kStart, {c.opcode, 0x0000, 0x0000});
    m68k_set_reg(M68K_REG_D0, 1);
    m68k_execute(1);
    bool trapped = m68k_get_reg(M68K_REG_PC) == kHandlers + 16u * 4;
    EXPECT_EQ(trapped, !c.legal) << std::hex << c.opcode << " " << c.what;
  }
}

TEST_F(M68kContract, TraceFollowsEachInstruction) {
  program(kStart, {kNop, kNop});
  m68k_set_reg(M68K_REG_SR, 0xA700);
  EXPECT_EQ(m68k_execute(1), 4 + 34);
  EXPECT_EQ(m68k_get_reg(M68K_REG_PC), kHandlers + 16u * 9);
  uint32_t sp = m68k_get_reg(M68K_REG_A7);
  EXPECT_EQ(get16(sp), 0xA700);
  EXPECT_EQ(get32(sp + 2), kStart + 2);
  // The handler (ADDQ 16, RTE 20) runs untraced; RTE brings tracing back
  // for the next NOP.
  EXPECT_EQ(m68k_execute(36), 36);
  EXPECT_EQ(entries(9), 1);
  EXPECT_EQ(m68k_get_reg(M68K_REG_PC), kStart + 2);
  EXPECT_EQ(m68k_execute(1), 4 + 34);
  EXPECT_EQ(m68k_get_reg(M68K_REG_PC), kHandlers + 16u * 9);
}

TEST_F(M68kContract, AddressErrorWritesTheGroupZeroFrame) {
  // MOVE.W D0,(A0) with A0 odd, in supervisor mode.
  program(kStart, {0x3080});
  m68k_set_reg(M68K_REG_A0, 0x5001);
  EXPECT_EQ(m68k_execute(1), 50);
  EXPECT_EQ(m68k_get_reg(M68K_REG_PC), kHandlers + 16u * 3);
  uint32_t sp = m68k_get_reg(M68K_REG_A7);
  EXPECT_EQ(sp, kStack - 14);
  EXPECT_EQ(get16(sp) & 0x1F, 0x05) << "write, data, supervisor";
  EXPECT_EQ(get32(sp + 2), 0x5001u);
  EXPECT_EQ(get16(sp + 6), 0x3080);
  EXPECT_EQ(get16(sp + 8), 0x2704) << "MOVE sets its flags before the write";
  EXPECT_EQ(get32(sp + 10), kStart);
}

// A fault while an exception frame is stacked halts the 68000 for good: the
// slices pass, interrupts are not taken, only a reset brings it back.
TEST_F(M68kContract, DoubleFaultHalts) {
  struct Case {
    const char* what;
    uint32_t ssp;
    uint32_t address_error_handler;
  };
  const Case cases[] = {
      {"ILLEGAL with an odd supervisor stack", kStack - 1, kHandlers + 16 * 3},
      {"address error whose handler is odd", kStack, 0x3001},
  };
  for (const Case& c : cases) {
    SetUp();
    put32(4 * 3, c.address_error_handler);
    // ILLEGAL, or (second case) MOVE.W D0,(A0) with A0 odd.
    program(kStart, {c.ssp & 1 ? uint16_t{0x4AFC} : uint16_t{0x3080}, kNop});
    m68k_set_reg(M68K_REG_A0, 0x5001);
    m68k_set_reg(M68K_REG_A7, c.ssp);
    EXPECT_EQ(m68k_execute(1000), 1000) << c.what;
    uint32_t pc = m68k_get_reg(M68K_REG_PC);
    m68k_set_irq(7);
    EXPECT_EQ(m68k_execute(1000), 1000) << c.what;
    EXPECT_EQ(m68k_get_reg(M68K_REG_PC), pc) << c.what;
    EXPECT_EQ(entries(31), 0) << c.what << ": no interrupt while halted";
    m68k_set_irq(0);
    put16(kStart, kNop);
    m68k_pulse_reset();
    EXPECT_EQ(m68k_execute(4), 4) << c.what << ": runs again after reset";
    EXPECT_EQ(m68k_get_reg(M68K_REG_PC), kStart + 2) << c.what;
  }
}

TEST_F(M68kContract, CodeThatRewritesItselfRunsTheNewCode) {
  // MOVE.W #$7005,(xxx).W rewrites the next instruction into MOVEQ #5,D0.
  program(kStart, {0x31FC, 0x7005, static_cast<uint16_t>(kStart + 6), 0x7001, kNop});
  m68k_execute(1);
  m68k_execute(1);
  EXPECT_EQ(m68k_get_reg(M68K_REG_D0), 5u);
}

// Instruction words from the system's fetch pages: a program whose code
// page is mapped runs exactly as through the callbacks (registers, memory,
// cycles), exceptions into unmapped pages included, and the words do come
// from the page.
TEST_F(M68kContract, FetchPagesRunProgramsAsTheCallbacksDo) {
  constexpr unsigned kShift = 12;  // 4 KB pages: kStart's page is 1
  static uint16_t code_page[2048];
  static const unsigned short* pages[1u << (24 - kShift)];
  const uint32_t loop = kStart + 2;
  const uint32_t dbra = kStart + 12;
  // MOVEQ #9,D1; loop: ADDQ.W #1,(counter).W; MOVE.W #$1234,D2; TRAP #0;
  // DBRA D1,loop; BRA.S *.
  const auto load = [&] {
    program(kStart, {0x7209, kAddqWAbsW, static_cast<uint16_t>(kCounters), 0x343C, 0x1234, 0x4E40, 0x51C9,
                     static_cast<uint16_t>(loop - (dbra + 2)), kBraSelf});
    for (uint32_t i = 0; i < 2048; ++i) code_page[i] = uint16_t(get16(kStart + 2 * i));
  };
  struct Outcome {
    int cycles;
    uint32_t d1, d2, pc, sr, counter, traps;
  };
  const auto run = [&] {
    Outcome o;
    o.cycles = m68k_execute(2000);
    o.d1 = m68k_get_reg(M68K_REG_D1);
    o.d2 = m68k_get_reg(M68K_REG_D2);
    o.pc = m68k_get_reg(M68K_REG_PC);
    o.sr = m68k_get_reg(M68K_REG_SR);
    o.counter = get16(kCounters);
    o.traps = uint32_t(entries(32));
    return o;
  };

  load();
  const Outcome callbacks = run();
  EXPECT_EQ(callbacks.traps, 10u) << "the loop ran ten times";

  SetUp();
  load();
  pages[kStart >> kShift] = code_page;
  m68k_set_fetch_pages(pages, kShift);
  const Outcome fetched = run();
  EXPECT_EQ(fetched.cycles, callbacks.cycles);
  EXPECT_EQ(fetched.d1, callbacks.d1);
  EXPECT_EQ(fetched.d2, callbacks.d2);
  EXPECT_EQ(fetched.pc, callbacks.pc);
  EXPECT_EQ(fetched.sr, callbacks.sr);
  EXPECT_EQ(fetched.counter, callbacks.counter);
  EXPECT_EQ(fetched.traps, callbacks.traps);

  // The page, not the memory behind the callback, supplies the words.
  SetUp();
  load();
  code_page[0] = 0x7205;  // MOVEQ #5,D1: six rounds instead of ten
  EXPECT_EQ(run().traps, 6u);
  m68k_set_fetch_pages(nullptr, 0);
}

// Long operands from the fetch pages: both words of one page in one read,
// and an operand that straddles a page end takes its second word from the
// next page (or the callback, where that page is unmapped), never from past
// the end of the first.
TEST_F(M68kContract, LongOperandsAcrossAPageEndComeFromEachWordsPage) {
  constexpr unsigned kShift = 12;  // kStart's page is 1 (0x1000-0x1FFF), the next is 2
  static uint16_t page1[2048];
  static uint16_t page2[2048];
  static const unsigned short* pages[1u << (24 - kShift)];
  struct Case {
    bool map_page2;
    uint32_t d0;
  };
  for (Case c : {Case{true, 0xAABB5566u}, Case{false, 0xAABBCCDDu}}) {
    SetUp();
    // MOVE.L #$11223344,D1 inside page 1; MOVE.L #imm,D0 with its low word
    // at 0x2000; MOVE.L ($6000).L,D2 from page 2; BRA.S *.
    program(0x1FF6, {0x223C, 0x1122, 0x3344, 0x203C, 0xAABB, 0xCCDD, 0x2439, 0x0000,
                     static_cast<uint16_t>(kCounters), kBraSelf});
    put32(kCounters, 0x0BADF00Du);
    for (uint32_t i = 0; i < 2048; ++i) {
      page1[i] = uint16_t(get16(0x1000 + 2 * i));
      page2[i] = uint16_t(get16(0x2000 + 2 * i));
    }
    page2[0] = 0x5566;  // differs from the memory behind the callback
    std::memset(pages, 0, sizeof pages);
    pages[1] = page1;
    pages[2] = c.map_page2 ? page2 : nullptr;
    m68k_set_fetch_pages(pages, kShift);
    m68k_set_reg(M68K_REG_PC, 0x1FF6);
    EXPECT_EQ(m68k_execute(1), 12);
    EXPECT_EQ(m68k_get_reg(M68K_REG_D1), 0x11223344u);
    EXPECT_EQ(m68k_execute(1), 12);
    EXPECT_EQ(m68k_get_reg(M68K_REG_D0), c.d0) << "page 2 mapped: " << c.map_page2;
    EXPECT_EQ(m68k_get_reg(M68K_REG_PC), 0x2002u);
    EXPECT_EQ(m68k_execute(1), 20);
    EXPECT_EQ(m68k_get_reg(M68K_REG_D2), 0x0BADF00Du);
    EXPECT_EQ(m68k_get_reg(M68K_REG_PC), 0x2008u);
    m68k_set_fetch_pages(nullptr, 0);
  }
}

// An indexed address's extension word from the fetch pages: from its own
// page, also when it is the first word of the next page, and through the
// callback where that page is unmapped.
TEST_F(M68kContract, IndexExtensionWordsComeFromTheirPage) {
  constexpr unsigned kShift = 12;
  static uint16_t page1[2048];
  static uint16_t page2[2048];
  static const unsigned short* pages[1u << (24 - kShift)];
  struct Case {
    bool map_page2;
    uint32_t a3;
  };
  for (Case c : {Case{true, 0x118u}, Case{false, 0x114u}}) {
    SetUp();
    // LEA 4(A0,D1.L),A2 inside page 1; LEA 4(A0,D1.L),A3 with its extension
    // word at 0x2000; BRA.S *.
    program(0x1FFA, {0x45F0, 0x1804, 0x47F0, 0x1804, kBraSelf});
    for (uint32_t i = 0; i < 2048; ++i) {
      page1[i] = uint16_t(get16(0x1000 + 2 * i));
      page2[i] = uint16_t(get16(0x2000 + 2 * i));
    }
    // Displacements that differ from the memory behind the callback.
    page1[0xFFC / 2] = 0x1802;
    page2[0] = 0x1808;
    std::memset(pages, 0, sizeof pages);
    pages[1] = page1;
    pages[2] = c.map_page2 ? page2 : nullptr;
    m68k_set_fetch_pages(pages, kShift);
    m68k_set_reg(M68K_REG_PC, 0x1FFA);
    m68k_set_reg(M68K_REG_A0, 0x100);
    m68k_set_reg(M68K_REG_D1, 0x10);
    EXPECT_EQ(m68k_execute(1), 12);
    EXPECT_EQ(m68k_get_reg(M68K_REG_A2), 0x112u);
    EXPECT_EQ(m68k_execute(1), 12);
    EXPECT_EQ(m68k_get_reg(M68K_REG_A3), c.a3) << "page 2 mapped: " << c.map_page2;
    EXPECT_EQ(m68k_get_reg(M68K_REG_PC), 0x2002u);
    m68k_set_fetch_pages(nullptr, 0);
  }
}

// Operand pages may come as reads only or writes only: the missing side
// goes through the callbacks at the given page size.
TEST_F(M68kContract, OneSidedOperandPagesLeaveTheOtherSideToTheCallbacks) {
  constexpr unsigned kShift = 12;  // kDevice's page is 7
  static uint16_t data_page[2048];
  static const unsigned short* read_pages[1u << (24 - kShift)];
  static unsigned short* write_pages[1u << (24 - kShift)];
  static int device_writes;
  for (bool reads_mapped : {true, false}) {
    SetUp();
    // MOVE.W (device).W,D1; MOVE.W D0,(device).W; BRA.S *.
    program(kStart, {0x3238, static_cast<uint16_t>(kDevice), kMoveD0ToAbsW, static_cast<uint16_t>(kDevice),
                     kBraSelf});
    put16(kDevice, 0x1111);
    data_page[0] = 0x2222;
    std::memset(read_pages, 0, sizeof read_pages);
    std::memset(write_pages, 0, sizeof write_pages);
    read_pages[kDevice >> kShift] = data_page;
    write_pages[kDevice >> kShift] = data_page;
    if (reads_mapped) m68k_set_data_pages(read_pages, nullptr, kShift);
    else m68k_set_data_pages(nullptr, write_pages, kShift);
    device_writes = 0;
    on_write = [](uint32_t) { ++device_writes; };
    m68k_set_reg(M68K_REG_D0, 0x3333);
    m68k_execute(1);
    m68k_execute(1);
    EXPECT_EQ(m68k_get_reg(M68K_REG_D1), reads_mapped ? 0x2222u : 0x1111u) << "reads mapped: " << reads_mapped;
    EXPECT_EQ(device_writes, reads_mapped ? 1 : 0) << "reads mapped: " << reads_mapped;
    EXPECT_EQ(data_page[0], reads_mapped ? 0x2222 : 0x3333) << "reads mapped: " << reads_mapped;
    EXPECT_EQ(get16(kDevice), reads_mapped ? 0x3333u : 0x1111u) << "reads mapped: " << reads_mapped;
    m68k_set_data_pages(nullptr, nullptr, 0);
  }
}

// A request raised from inside a callback in the middle of a slice is taken
// right after the instruction that raised it, whichever way instruction
// words are fetched.
TEST_F(M68kContract, InterruptRaisedMidSliceIsTakenAfterTheRaisingInstruction) {
  constexpr unsigned kShift = 12;
  static uint16_t code_page[2048];
  static const unsigned short* pages[1u << (24 - kShift)];
  static uint32_t pc_at_ack;
  for (bool paged : {false, true}) {
    SetUp();
    // Mask 0; MOVEQ #1,D0; MOVE.W D0,(device).W raises level 2; NOPs.
    program(kStart, {0x46FC, 0x2000, kMoveqD0, kMoveD0ToAbsW, static_cast<uint16_t>(kDevice)});
    for (uint32_t a = kStart + 10; a < kStart + 0x400; a += 2) put16(a, kNop);
    for (uint32_t i = 0; i < 2048; ++i) code_page[i] = uint16_t(get16(kStart + 2 * i));
    std::memset(pages, 0, sizeof pages);
    pages[kStart >> kShift] = code_page;
    m68k_set_fetch_pages(paged ? pages : nullptr, kShift);
    pc_at_ack = 0;
    on_write = [](uint32_t) { m68k_set_irq(2); };
    on_int_ack = [](int) {
      pc_at_ack = m68k_get_reg(M68K_REG_PC);
      m68k_set_irq(0);
      return -1;
    };
    m68k_execute(1000);
    EXPECT_EQ(acks[2], 1) << "paged: " << paged;
    EXPECT_EQ(pc_at_ack, kStart + 10) << "paged: " << paged;
    EXPECT_EQ(entries(26), 1) << "paged: " << paged;
    m68k_set_fetch_pages(nullptr, 0);
  }
}

TEST_F(M68kContract, SetIrqBeforeInitIsKept) {
  // m68k_init is idempotent: a level set now survives another init.
  program(kStart, {0x46FC, 0x2000, kBraSelf});
  m68k_set_irq(2);
  m68k_init();
  m68k_execute(100);
  EXPECT_EQ(entries(26), 1);
}

}  // namespace
