/* Operand accesses of every size: bytes, words and longs in RAM, longs that
 * cross the end of an 8 KB page, reads and writes of sprite RAM (which the
 * CPU may read straight but not write) and of text VRAM (a device), and calls
 * that push their return address; every value read folds into a checksum.
 *
 * Mailbox: 0x400 the checksum after each round, 0x404 the rounds done. */
#include "rom_runtime.h"

#define MAILBOX 0x400u
#define AREA 0x10000u      /* RAM from here over three pages */
#define AREA_BYTES 0x6000u
#define SPRITE 0xEB0000u
#define TEXT_PLANE0 0xE00000u

static uint32_t fold(uint32_t h, uint32_t v) { return (h ^ v) * 16777619u; }

static __attribute__((noinline)) uint32_t read_back(uint32_t first, uint32_t step, uint32_t n, uint32_t h) {
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t a = first + i * step;
        h = fold(h, rom_peek8(a));
        h = fold(h, rom_peek8(a + 1));
        h = fold(h, rom_peek16(a));
        h = fold(h, rom_peek32(a));
    }
    return h;
}

int main(void) {
    uint32_t h = 2166136261u;
    for (uint32_t round = 1;; ++round) {
        for (uint32_t i = 0; i < AREA_BYTES; i += 23) rom_poke8(AREA + i, (uint8_t)(i * 7u + round));
        for (uint32_t i = 0; i < AREA_BYTES; i += 58) rom_poke16(AREA + i, (uint16_t)(i ^ round));
        for (uint32_t i = 0; i < AREA_BYTES; i += 94) rom_poke32(AREA + i, i * 2654435761u + round);
        /* Longs over each page end, written and read at every even offset
         * around it. */
        for (uint32_t page = 1; page < 3; ++page) {
            const uint32_t end = AREA + page * 0x2000u;
            for (uint32_t a = end - 8; a < end + 8; a += 2) {
                rom_poke32(a, a * 40503u + round);
                h = fold(h, rom_peek32(a));
                h = fold(h, rom_peek32(a - 2));
            }
        }
        for (uint32_t i = 0; i < 64; i += 2) {
            rom_poke16(SPRITE + i, (uint16_t)(i * 3u + round));
            rom_poke8(SPRITE + 65 + i, (uint8_t)round);
            rom_poke32(TEXT_PLANE0 + 2 * i, round * 0x01010101u);
        }
        h = read_back(AREA, 154, AREA_BYTES / 154 - 1, h);
        h = read_back(SPRITE, 2, 60, h);
        h = read_back(TEXT_PLANE0, 2, 60, h);
        rom_poke32(MAILBOX, h);
        rom_poke32(MAILBOX + 4, round);
    }
}
