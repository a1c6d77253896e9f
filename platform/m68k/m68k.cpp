// The 68000 core's outer layer: the C interface, the slice loop, interrupts
// and exception processing. It implements the core's internal state
// (m68k_state.h, which includes the interface m68k.h) as much as m68k.h.
#include "platform/m68k/m68k_state.h"

#include <cstddef>
#include <vector>

int m68k_remaining_cycles = 0;

namespace m68k {

Cpu cpu;
namespace {
// The tables in place while the system has set none: one entry, no page.
const unsigned short* const kNoReadPages[1] = {nullptr};
unsigned short* const kNoWritePages[1] = {nullptr};
constexpr unsigned kWholeBusShift = 24;
}  // namespace

FetchPages fetch_pages = {kNoReadPages, kWholeBusShift, (1u << kWholeBusShift) - 1};
DataPages data_pages = {kNoReadPages, kNoWritePages, kWholeBusShift, (1u << kWholeBusShift) - 1};

namespace {

// Group 1 and 2 exception times (fetch of the handler's first words included).
constexpr int kInterruptCycles = 44;
constexpr int kTraceCycles = 34;
constexpr int kAddressErrorCycles = 50;

void push16(uint32_t v) {
  cpu.r[15] -= 2;
  m68k_write_memory_16(cpu.r[15] & 0xFFFFFF, v & 0xFFFF);
}

void push32(uint32_t v) {
  cpu.r[15] -= 4;
  m68k_write_memory_16((cpu.r[15] + 2) & 0xFFFFFF, v & 0xFFFF);
  m68k_write_memory_16(cpu.r[15] & 0xFFFFFF, v >> 16);
}

// A fault while the processor stacks an exception frame (odd supervisor
// stack, odd address error handler) is a double fault: the 68000 halts.
[[noreturn]] void halt() {
  cpu.halted = true;
  cpu.stopped = true;
  throw AddressErrorTaken{};
}

void check_stack_for_frame() {
  if (cpu.r[15] & 1) halt();
}

uint32_t read_vector(uint32_t vector) {
  uint32_t a = vector * 4;
  return (m68k_read_memory_16(a) << 16) | m68k_read_memory_16(a + 2);
}

// Supervisor mode, trace off, then the frame every exception starts with:
// the PC, and the SR from before the exception on top of it.
void push_pc_and_sr(uint32_t pushed_pc) {
  uint32_t sr = get_sr();
  set_supervisor(1);
  cpu.t = 0;
  check_stack_for_frame();
  push32(pushed_pc);
  push16(sr);
}

// A handler at an odd address faults on its first fetch; the 68000 treats
// that as a program-space address error after the stacking above.
void jump_to_handler(uint32_t target) {
  if (target & 1) address_error(target, false, true, target, 0);
  cpu.pc = target;
}

void take_interrupt() {
  uint32_t level = cpu.nmi_pending ? 7 : cpu.irq_level;
  if (level == 7) cpu.nmi_pending = false;
  cpu.stopped = false;
  uint32_t sr = get_sr();
  set_supervisor(1);
  cpu.t = 0;
  cpu.int_mask = level;
  update_irq();
  check_stack_for_frame();
  // The acknowledge may change the request lines (m68k_set_irq from inside).
  int answer = x68k_int_ack(static_cast<int>(level));
  uint32_t vector = answer == -1 ? 24 + level : answer == -2 ? 24 : static_cast<uint32_t>(answer) & 0xFF;
  push32(cpu.pc);
  push16(sr);
  m68k_remaining_cycles -= kInterruptCycles;
  jump_to_handler(read_vector(vector));
}

}  // namespace

void exception(uint32_t vector, uint32_t pushed_pc) {
  push_pc_and_sr(pushed_pc);
  jump_to_handler(read_vector(vector));
}

void address_error(uint32_t address, bool write, bool program, uint32_t pushed_pc, int cycles_before) {
  uint32_t fc = (cpu.s ? 4 : 0) | (program ? 2 : 1);
  uint32_t status = (cpu.ir & 0xFFE0) | (write ? 0 : 0x10) | (program ? 0x08 : 0) | fc;
  push_pc_and_sr(pushed_pc);
  push16(cpu.ir);
  push32(address);
  push16(status);
  m68k_remaining_cycles -= kAddressErrorCycles + cycles_before;
  uint32_t target = read_vector(kVecAddressError);
  if (target & 1) halt();
  cpu.pc = target;
  throw AddressErrorTaken{};
}

namespace {

// One instruction with the trace check around it.
void step_traced() {
  cpu.trace_after = cpu.t;
  cpu.ipc = cpu.pc;
  uint32_t op = read_program_word(cpu.pc & 0xFFFFFF);
  cpu.ir = op;
  cpu.pc += 2;
  handlers[op](op);
  if (cpu.trace_after) {
    m68k_remaining_cycles -= kTraceCycles;
    exception(kVecTrace, cpu.pc);
  }
}

// Instructions while nothing asks for attention (no trace, no interrupt to
// take, no STOP, no slice end): the only check between two is the cycle
// budget and the attention word. The fetch table is read once for the run
// (it changes only between slices).
void run_quick() {
  cpu.trace_after = false;
  const unsigned short* const* words_at = fetch_pages.words_at;
  const unsigned page_shift = fetch_pages.page_shift;
  const uint32_t offset_mask = fetch_pages.offset_mask;
  do {
    const uint32_t pc = cpu.pc;
    cpu.ipc = pc;
    const unsigned short* page = words_at[(pc & 0xFFFFFF) >> page_shift];
    const uint32_t op = page ? load_word(page, pc & offset_mask) : m68k_read_memory_16(pc & 0xFFFFFF);
    cpu.ir = op;
    cpu.pc = pc + 2;
    handlers[op](op);
  } while (m68k_remaining_cycles > 0 && cpu.attention == 0);
}

void run_loop() {
  for (;;) {
    if (cpu.irq_pending && !cpu.halted) {
      take_interrupt();
    } else if (cpu.stopped) {
      if (m68k_remaining_cycles > 0) m68k_remaining_cycles = 0;
      return;
    } else if (cpu.t) {
      step_traced();
    } else {
      run_quick();
    }
    if (m68k_remaining_cycles <= 0 || cpu.end_slice) return;
  }
}

}  // namespace
}  // namespace m68k

using m68k::cpu;

extern "C" {

void m68k_init(void) {
  if (cpu.initialised) return;
  m68k::build_table();
  cpu.initialised = true;
  cpu.s = 1;
  cpu.int_mask = 7;
  m68k::update_irq();
}

void m68k_set_cpu_type(unsigned int) {}

void m68k_set_fetch_pages(const unsigned short* const* words_at, unsigned int page_shift) {
  if (!words_at) {
    words_at = m68k::kNoReadPages;
    page_shift = m68k::kWholeBusShift;
  }
  m68k::fetch_pages = m68k::FetchPages{words_at, page_shift, (1u << page_shift) - 1};
}

void m68k_set_data_pages(const unsigned short* const* reads, unsigned short* const* writes,
                         unsigned int page_shift) {
  if (!reads && !writes) {
    reads = m68k::kNoReadPages;
    writes = m68k::kNoWritePages;
    page_shift = m68k::kWholeBusShift;
  } else if (!reads || !writes) {
    // One table without the other: the missing one is a table of no page
    // at the given page size.
    static std::vector<unsigned short*> no_pages;
    no_pages.assign(size_t{1} << (m68k::kWholeBusShift - page_shift), nullptr);
    if (!reads) reads = no_pages.data();
    if (!writes) writes = no_pages.data();
  }
  m68k::data_pages = m68k::DataPages{reads, writes, page_shift, (1u << page_shift) - 1};
}

void m68k_pulse_reset(void) {
  m68k_init();
  cpu.stopped = false;
  cpu.halted = false;
  cpu.nmi_pending = false;
  cpu.t = 0;
  m68k::set_supervisor(1);
  cpu.int_mask = 7;
  m68k::update_irq();
  cpu.r[15] = (m68k_read_memory_16(0) << 16) | m68k_read_memory_16(2);
  cpu.pc = (m68k_read_memory_16(4) << 16) | m68k_read_memory_16(6);
  // An odd reset PC faults during the reset sequence itself: a double fault.
  if (cpu.pc & 1) cpu.halted = cpu.stopped = true;
}

int m68k_execute(int cycles) {
  if (cycles <= 0) return 0;
  if (!cpu.initialised) m68k_init();
  cpu.initial_cycles = cycles;
  cpu.end_slice = false;
  m68k_remaining_cycles = cycles;
  for (;;) {
    try {
      m68k::run_loop();
      break;
    } catch (m68k::AddressErrorTaken&) {
      if (m68k_remaining_cycles <= 0 || cpu.end_slice) break;
    }
  }
  int consumed = cycles - m68k_remaining_cycles;
  cpu.initial_cycles = consumed;
  m68k_remaining_cycles = 0;
  return consumed;
}

int m68k_cycles_run(void) { return cpu.initial_cycles - m68k_remaining_cycles; }

void m68k_end_timeslice(void) { cpu.end_slice = true; }

void m68k_set_irq(unsigned int level) {
  level &= 7;
  if (level == 7 && cpu.irq_level != 7) cpu.nmi_pending = true;
  cpu.irq_level = level;
  m68k::update_irq();
}

unsigned int m68k_get_reg(enum m68k_register reg) {
  switch (reg) {
    case M68K_REG_PC: return cpu.pc;
    case M68K_REG_SR: return m68k::get_sr();
    case M68K_REG_USP: return cpu.s ? cpu.usp : cpu.r[15];
    case M68K_REG_SSP: return cpu.s ? cpu.r[15] : cpu.ssp;
    case M68K_REG_IR: return cpu.ir;
    default:
      if (reg >= M68K_REG_D0 && reg <= M68K_REG_A7) return cpu.r[reg - M68K_REG_D0];
      return 0;
  }
}

void m68k_set_reg(enum m68k_register reg, unsigned int value) {
  switch (reg) {
    case M68K_REG_PC: cpu.pc = value & ~1u; break;
    case M68K_REG_SR: m68k::set_sr(value); break;
    case M68K_REG_USP:
      if (cpu.s) cpu.usp = value; else cpu.r[15] = value;
      break;
    case M68K_REG_SSP:
      if (cpu.s) cpu.r[15] = value; else cpu.ssp = value;
      break;
    case M68K_REG_IR: cpu.ir = value & 0xFFFF; break;
    default:
      if (reg >= M68K_REG_D0 && reg <= M68K_REG_A7) cpu.r[reg - M68K_REG_D0] = value;
      break;
  }
}

}  // extern "C"
