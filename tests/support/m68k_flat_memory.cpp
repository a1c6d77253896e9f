/*
 * Backs the 68000 core's C memory callbacks with one 16 MiB array, masking every address to 24
 * bits. Byte and word writes store first and then call the optional write hook with the masked
 * address and size. Long reads and writes are built from two big-endian words, so a long write
 * reaches the hook as two word writes, high word first. Interrupt acknowledges go to an optional
 * hook. load_ipl_rom prepares memory before the core's reset reads its vectors.
 */
#include "tests/support/m68k_flat_memory.h"

#include <cstdio>
#include <cstring>

#include "platform/m68k/m68k.h"

namespace m68k_flat_memory {

uint8_t memory[kSize];

namespace {

// The core calls plain C functions, so the hooks are the one process-wide
// set, as the core itself is.
WriteHook g_write_hook = nullptr;
void* g_write_context = nullptr;
IntAckHook g_int_ack_hook = nullptr;
void* g_int_ack_context = nullptr;

// kSize is a power of two, so the mask wraps; for example 0x1000000 becomes 0.
constexpr uint32_t wrap(uint32_t address) { return address & (kSize - 1); }

}  // namespace

void set_write_hook(WriteHook hook, void* context) {
  g_write_hook = hook;
  g_write_context = context;
}

void set_int_ack_hook(IntAckHook hook, void* context) {
  g_int_ack_hook = hook;
  g_int_ack_context = context;
}

void put16(uint32_t address, uint16_t value) {
  // High byte at the lower address, each byte wrapped on its own, so a word at 0xFFFFFF puts its
  // low byte at 0.
  memory[wrap(address)] = static_cast<uint8_t>(value >> 8);
  memory[wrap(address + 1)] = static_cast<uint8_t>(value);
}

void put32(uint32_t address, uint32_t value) {
  put16(address, static_cast<uint16_t>(value >> 16));
  put16(address + 2, static_cast<uint16_t>(value));
}

uint16_t get16(uint32_t address) {
  return static_cast<uint16_t>(memory[wrap(address)] << 8 | memory[wrap(address + 1)]);
}

uint32_t get32(uint32_t address) { return static_cast<uint32_t>(get16(address)) << 16 | get16(address + 2); }

bool load_ipl_rom(const char* path) {
  constexpr uint32_t kIplRom = 0xFE0000;
  constexpr uint32_t kIplRomSize = 0x20000;
  // Memory is cleared before the open, so a failed load still leaves it zeroed.
  std::memset(memory, 0, sizeof memory);
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  const size_t n = std::fread(memory + kIplRom, 1, kIplRomSize, f);
  std::fclose(f);
  // A short read returns false with the partial ROM left in memory.
  if (n != kIplRomSize) return false;
  // Copies the initial stack pointer and PC, found at offset 0x10000 within the ROM, to address 0,
  // where m68k_pulse_reset reads them.
  std::memcpy(memory, memory + 0xFF0000, 8);
  return true;
}

}  // namespace m68k_flat_memory

using namespace m68k_flat_memory;

extern "C" {
unsigned int m68k_read_memory_8(unsigned int a) { return memory[a & (kSize - 1)]; }
unsigned int m68k_read_memory_16(unsigned int a) { return get16(a); }
unsigned int m68k_read_memory_32(unsigned int a) { return get32(a); }
void m68k_write_memory_8(unsigned int a, unsigned int v) {
  memory[a & (kSize - 1)] = static_cast<uint8_t>(v);
  // The hook runs after the store, so it can read the new value.
  if (g_write_hook) g_write_hook(g_write_context, a & (kSize - 1), 1);
}
void m68k_write_memory_16(unsigned int a, unsigned int v) {
  put16(a, static_cast<uint16_t>(v));
  if (g_write_hook) g_write_hook(g_write_context, a & (kSize - 1), 2);
}
void m68k_write_memory_32(unsigned int a, unsigned int v) {
  m68k_write_memory_16(a, v >> 16);
  m68k_write_memory_16(a + 2, v & 0xFFFF);
}
// Returns -1 when no hook is set.
int x68k_int_ack(int level) { return g_int_ack_hook ? g_int_ack_hook(g_int_ack_context, level) : -1; }
}
