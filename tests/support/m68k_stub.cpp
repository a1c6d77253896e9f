// Stand-in for the 68000 core while the tree has none: every "instruction"
// takes 4 cycles and touches no memory. It honours the slice protocol (the
// budget, m68k_end_timeslice, m68k_remaining_cycles lowered from outside), so
// the machine's clock and frame loop run as with the real core. Tests that
// need real instructions skip themselves when YANTU_CPU_STUB is defined.
#include "platform/m68k/m68k.h"

int m68k_remaining_cycles = 0;

namespace {
int g_budget = 0;
bool g_in_execute = false;
bool g_end = false;
unsigned g_irq = 0;
unsigned g_regs[M68K_REG_IR + 1] = {};
}  // namespace

extern "C" {

void m68k_init(void) {}
void m68k_set_cpu_type(unsigned int) {}

void m68k_pulse_reset(void) {
  g_regs[M68K_REG_SSP] = m68k_read_memory_32(0);
  g_regs[M68K_REG_A7] = g_regs[M68K_REG_SSP];
  g_regs[M68K_REG_PC] = m68k_read_memory_32(4);
  g_regs[M68K_REG_SR] = 0x2700;
}

int m68k_execute(int cycles) {
  g_budget = cycles;
  m68k_remaining_cycles = cycles;
  g_in_execute = true;
  g_end = false;
  do {
    m68k_remaining_cycles -= 4;
  } while (m68k_remaining_cycles > 0 && !g_end);
  g_in_execute = false;
  return g_budget - m68k_remaining_cycles;
}

int m68k_cycles_run(void) { return g_in_execute ? g_budget - m68k_remaining_cycles : 0; }

void m68k_end_timeslice(void) { g_end = true; }

void m68k_set_irq(unsigned int level) { g_irq = level; }

unsigned int m68k_get_reg(enum m68k_register reg) { return g_regs[reg]; }

void m68k_set_reg(enum m68k_register reg, unsigned int value) { g_regs[reg] = value; }

}  // extern "C"
