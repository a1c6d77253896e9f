// Emulated 68000 cycles per host second (the "cycles_per_second" counter).
// The main mix is the core tests' C programs (CRC-32, sorting, 64-bit
// arithmetic, integer to text) as gcc compiles them at -O2 and -O0; a
// hand-assembled loop stands in when no test ROMs are built. Memory is a
// flat array behind the callbacks, so the figure is the core's own cost.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "platform/m68k/m68k.h"
#include "support/m68k_flat_memory.h"
#include "support/m68k_programs.h"

namespace {

using m68k_flat_memory::memory;
using m68k_flat_memory::put16;

uint32_t mailbox_word() { return m68k_read_memory_32(M68K_PROGRAMS_MAILBOX); }

[[maybe_unused]] void run_programs(benchmark::State& state, const char* rom) {
  if (!m68k_flat_memory::load_ipl_rom(rom)) {
    state.SkipWithError("cannot read the test ROM");
    return;
  }
  m68k_init();
  m68k_set_cpu_type(M68K_CPU_TYPE_68000);
  int64_t cycles = 0;
  for (auto _ : state) {
    // crt0 re-initialises .data and .bss on every start.
    m68k_write_memory_32(M68K_PROGRAMS_MAILBOX, 0);
    m68k_pulse_reset();
    while (mailbox_word() != M68K_PROGRAMS_DONE) cycles += m68k_execute(100000);
  }
  state.counters["cycles_per_second"] = benchmark::Counter(static_cast<double>(cycles), benchmark::Counter::kIsRate);
}

#ifdef M68K_PROGRAMS_O2_IPLROM
void BM_CPrograms_O2(benchmark::State& state) { run_programs(state, M68K_PROGRAMS_O2_IPLROM); }
void BM_CPrograms_O0(benchmark::State& state) { run_programs(state, M68K_PROGRAMS_O0_IPLROM); }
BENCHMARK(BM_CPrograms_O2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CPrograms_O0)->Unit(benchmark::kMillisecond);
#endif

// A register and memory mix that loops for ever.
void BM_HandLoop(benchmark::State& state) {
  std::memset(memory, 0, sizeof memory);
  const uint32_t start = 0x1000;
  uint32_t at = start;
  for (uint16_t w : {0x41F8, 0x2000,  // LEA $2000.W,A0
                     0x3E3C, 0x03E7,  // MOVE.W #999,D7
                     0x2218,          // loop: MOVE.L (A0)+,D1
                     0xD081,          // ADD.L D1,D0
                     0xB142,          // EOR.W D0,D2
                     0xE789,          // LSL.L #3,D1
                     0xC6C2,          // MULU D2,D3
                     0x5284,          // ADDQ.L #1,D4
                     0xBA84,          // CMP.L D4,D5
                     0x6602,          // BNE.S +2
                     0x4E71,          // NOP
                     0x4840,          // SWAP D0
                     0x51CF, 0xFFEA,  // DBRA D7,loop
                     0x60DE}) {       // BRA.S start
    put16(at, w);
    at += 2;
  }
  put16(0, 0);
  put16(2, 0x8000);
  put16(4, 0);
  put16(6, start);
  m68k_init();
  m68k_set_cpu_type(M68K_CPU_TYPE_68000);
  m68k_pulse_reset();
  int64_t cycles = 0;
  for (auto _ : state) cycles += m68k_execute(1'000'000);
  state.counters["cycles_per_second"] = benchmark::Counter(static_cast<double>(cycles), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HandLoop)->Unit(benchmark::kMillisecond);

}  // namespace
