// The 68000 core's C interface: what the machine calls and what it supplies.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

enum { M68K_CPU_TYPE_68000 = 1 };

enum m68k_register {
  M68K_REG_D0, M68K_REG_D1, M68K_REG_D2, M68K_REG_D3,
  M68K_REG_D4, M68K_REG_D5, M68K_REG_D6, M68K_REG_D7,
  M68K_REG_A0, M68K_REG_A1, M68K_REG_A2, M68K_REG_A3,
  M68K_REG_A4, M68K_REG_A5, M68K_REG_A6, M68K_REG_A7,
  M68K_REG_PC,
  M68K_REG_SR,
  M68K_REG_USP,  // user stack pointer, whichever mode is active
  M68K_REG_SSP,  // supervisor stack pointer, whichever mode is active
  M68K_REG_IR    // opcode of the last instruction started
};

// Idempotent. Safe to call m68k_set_irq before it.
void m68k_init(void);
void m68k_set_cpu_type(unsigned int type);
// Reads SSP from address 0 and PC from address 4 through the callbacks;
// S=1, T=0, I=7; clears STOP and any pending NMI edge.
void m68k_pulse_reset(void);
// Runs whole instructions until the budget is used up or the slice is ended;
// at least one instruction when cycles >= 1. Returns the cycles consumed,
// overshoot and stolen cycles included; the whole budget while stopped (STOP,
// or halted by a double bus fault until the next m68k_pulse_reset).
int m68k_execute(int cycles);
// Cycles consumed so far in the current m68k_execute (usable from callbacks).
int m68k_cycles_run(void);
// From inside a callback: stop after the current instruction.
void m68k_end_timeslice(void);
// Levels 1-6 are level-sensitive, 7 is the edge-triggered NMI, 0 clears.
void m68k_set_irq(unsigned int level);

unsigned int m68k_get_reg(enum m68k_register reg);
void m68k_set_reg(enum m68k_register reg, unsigned int value);

// Optional: memory whose instruction words can be read straight from the
// host, without side effects. words_at[i] points at the first word (native
// 16-bit words) of bus page i, pages of 2^page_shift bytes over the 24-bit
// bus, or is null where every read must go through m68k_read_memory_16.
// The caller keeps the table current; a null table (the default) sends
// every instruction word through the callback. Reads of such words give what
// the callback would give, so results and cycles do not change. Set it
// between slices, not from a callback: a slice reads the table's place and
// page size once (the page pointers inside it are read at every fetch).
void m68k_set_fetch_pages(const unsigned short* const* words_at, unsigned int page_shift);

// Optional, like the fetch pages, for operand accesses: reads[i] points at
// the first word of bus page i where a read has no side effect, writes[i]
// where a write is a plain store that nothing watches; null where the
// callbacks must serve. Byte accesses take the high half of a word at an
// even address. An access that would cross a page end, and every page left
// null, goes through the callbacks, so results and cycles do not change.
// Null tables (the default) send every operand access through them.
void m68k_set_data_pages(const unsigned short* const* reads, unsigned short* const* writes, unsigned int page_shift);

// Cycles left in the current slice. The machine lowers it from inside a
// memory callback to steal cycles for DMA; the core re-reads it after every
// callback, it may go far negative, and stolen cycles count as consumed.
extern int m68k_remaining_cycles;

// Supplied by the system (the machine's bus, or a test memory).
unsigned int m68k_read_memory_8(unsigned int address);
unsigned int m68k_read_memory_16(unsigned int address);
unsigned int m68k_read_memory_32(unsigned int address);
void m68k_write_memory_8(unsigned int address, unsigned int value);
void m68k_write_memory_16(unsigned int address, unsigned int value);
void m68k_write_memory_32(unsigned int address, unsigned int value);
// Interrupt acknowledge: -1 autovector (24 + level), -2 spurious (24),
// otherwise the vector number 0-255.
int x68k_int_ack(int level);

#ifdef __cplusplus
}
#endif
