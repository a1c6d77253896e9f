/* A C test ROM that makes gcc call every runtime helper: 32-bit and 64-bit
 * multiply, divide and modulo, structure copies and initialisers. That it
 * links at all shows the runtime covers what gcc emits at this optimisation
 * level without libgcc. */

#include "rom_runtime.h"

struct Block {
    uint32_t words[24];
};

/* Volatile operands keep the arithmetic from being folded at compile time. */
static volatile uint32_t u32_operands[2] = {4000000000u, 12345u};
static volatile int32_t s32_operands[2] = {-2000000000, 777};
static volatile uint64_t u64_operands[2] = {0x123456789ABCDEF0ull, 0x1234567ull};
static volatile int64_t s64_operands[2] = {-0x123456789ABCDEFll, 98765ll};

struct Block copies[2];
uint32_t results[16];
volatile uint32_t ticks;

__attribute__((interrupt)) static void on_timer(void) { ticks++; }

int main(void) {
    uint32_t ua = u32_operands[0], ub = u32_operands[1];
    int32_t sa = s32_operands[0], sb = s32_operands[1];
    uint64_t wa = u64_operands[0], wb = u64_operands[1];
    int64_t va = s64_operands[0], vb = s64_operands[1];

    results[0] = ua * ub;
    results[1] = ua / ub;
    results[2] = ua % ub;
    results[3] = (uint32_t)(sa / sb);
    results[4] = (uint32_t)(sa % sb);
    results[5] = (uint32_t)(wa * wb);
    results[6] = (uint32_t)(wa / wb);
    results[7] = (uint32_t)(wa % wb);
    results[8] = (uint32_t)(va / vb);
    results[9] = (uint32_t)(va % vb);
    results[10] = (uint32_t)((uint64_t)ua * ub >> 32);

    struct Block block = {{1, 2, 3}};
    copies[0] = block;
    memmove(&copies[1], &copies[0], sizeof block);
    results[11] = (uint32_t)memcmp(&copies[0], &copies[1], sizeof block);
    memset(&copies[0], 0, sizeof block);

    results[12] = rom_font8x16_glyph('A')[5];
    results[13] = rom_peek16(0xFF0000);
    rom_poke8(0x0400, 1);

    rom_set_vector(0x45, on_timer);
    rom_set_sr(0x2000);
    if ((rom_get_sr() & 0x0700) != 0) rom_halt(1);
    return (int)results[0];
}
