// The 68000 core alone over 16 MiB of plain memory: the core's memory
// callbacks read and write one flat array, with no devices and no wait
// states, so a program's results (and a benchmark's figure) are the core's
// own. For programs that link the core without the machine: the core's
// tests, its benchmark and the conformance tool. A program that needs to see
// writes or answer interrupt acknowledges sets a hook.
#pragma once

#include <cstdint>

namespace m68k_flat_memory {

constexpr uint32_t kSize = 1u << 24;
extern uint8_t memory[kSize];

// Called after every byte or word the core writes (a long word comes as two
// words), with its address (within kSize) and its size in bytes.
using WriteHook = void (*)(void* context, uint32_t address, unsigned bytes);
// Answers the core's interrupt acknowledge of `level`: a vector number, or
// -1 for the autovector.
using IntAckHook = int (*)(void* context, int level);

// nullptr takes a hook away; without an acknowledge hook every interrupt is
// autovectored.
void set_write_hook(WriteHook hook, void* context);
void set_int_ack_hook(IntAckHook hook, void* context);

// Big-endian access of our own, past the hooks.
void put16(uint32_t address, uint16_t value);
void put32(uint32_t address, uint32_t value);
uint16_t get16(uint32_t address);
uint32_t get32(uint32_t address);

// Clears memory, puts the 128 KiB IPL ROM at path at 0xFE0000 and, as on the
// X68000, its reset vectors at address 0. False when the file cannot be read
// whole.
bool load_ipl_rom(const char* path);

}  // namespace m68k_flat_memory
