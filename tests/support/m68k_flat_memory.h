// The 68000 core alone over 16 MiB of plain memory: the core's memory
// callbacks read and write one flat array, with no devices, no wait states
// and no interrupts, so a program's results (and a benchmark's figure) are
// the core's own. For programs that link the core without the machine.
#pragma once

#include <cstdint>

namespace m68k_flat_memory {

constexpr uint32_t kSize = 1u << 24;
extern uint8_t memory[kSize];

// Clears memory, puts the 128 KiB IPL ROM at path at 0xFE0000 and, as on the
// X68000, its reset vectors at address 0. False when the file cannot be read
// whole.
bool load_ipl_rom(const char* path);

}  // namespace m68k_flat_memory
