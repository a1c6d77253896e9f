#include "tests/support/m68k_flat_memory.h"

#include <cstdio>
#include <cstring>

#include "platform/m68k/m68k.h"

namespace m68k_flat_memory {

uint8_t memory[kSize];

bool load_ipl_rom(const char* path) {
  constexpr uint32_t kIplRom = 0xFE0000;
  constexpr uint32_t kIplRomSize = 0x20000;
  std::memset(memory, 0, sizeof memory);
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  const size_t n = std::fread(memory + kIplRom, 1, kIplRomSize, f);
  std::fclose(f);
  if (n != kIplRomSize) return false;
  std::memcpy(memory, memory + 0xFF0000, 8);
  return true;
}

}  // namespace m68k_flat_memory

using m68k_flat_memory::kSize;
using m68k_flat_memory::memory;

extern "C" {
unsigned int m68k_read_memory_8(unsigned int a) { return memory[a & (kSize - 1)]; }
unsigned int m68k_read_memory_16(unsigned int a) {
  return (m68k_read_memory_8(a) << 8) | m68k_read_memory_8(a + 1);
}
unsigned int m68k_read_memory_32(unsigned int a) {
  return (m68k_read_memory_16(a) << 16) | m68k_read_memory_16(a + 2);
}
void m68k_write_memory_8(unsigned int a, unsigned int v) { memory[a & (kSize - 1)] = static_cast<uint8_t>(v); }
void m68k_write_memory_16(unsigned int a, unsigned int v) {
  m68k_write_memory_8(a, v >> 8);
  m68k_write_memory_8(a + 1, v);
}
void m68k_write_memory_32(unsigned int a, unsigned int v) {
  m68k_write_memory_16(a, v >> 16);
  m68k_write_memory_16(a + 2, v & 0xFFFF);
}
int x68k_int_ack(int) { return -1; }
}
