/* What a test ROM written in C can use besides the language itself. */
#ifndef YANTU_TESTROM_ROM_RUNTIME_H
#define YANTU_TESTROM_ROM_RUNTIME_H

#include <stddef.h>
#include <stdint.h>

/* The 8x16 font of the generated cgrom.dat: 16 bytes per character code
 * 0x00-0xFF, one byte per row from the top, bit 7 the leftmost pixel. The
 * CG ROM is mapped at 0xF00000 and the font sits 0x3A800 into it. */
#define ROM_CGROM_BASE 0xF00000u
#define ROM_FONT8X16 (ROM_CGROM_BASE + 0x3A800u)

static inline const volatile uint8_t* rom_font8x16_glyph(uint8_t code) {
    return (const volatile uint8_t*)(uintptr_t)(ROM_FONT8X16 + (uint32_t)code * 16u);
}

static inline uint8_t rom_peek8(uint32_t address) { return *(volatile uint8_t*)(uintptr_t)address; }
static inline uint16_t rom_peek16(uint32_t address) { return *(volatile uint16_t*)(uintptr_t)address; }
static inline uint32_t rom_peek32(uint32_t address) { return *(volatile uint32_t*)(uintptr_t)address; }
static inline void rom_poke8(uint32_t address, uint8_t value) { *(volatile uint8_t*)(uintptr_t)address = value; }
static inline void rom_poke16(uint32_t address, uint16_t value) { *(volatile uint16_t*)(uintptr_t)address = value; }
static inline void rom_poke32(uint32_t address, uint32_t value) { *(volatile uint32_t*)(uintptr_t)address = value; }

/* Points exception vector `number` (2-255) at `handler`. Handlers written in
 * C need __attribute__((interrupt)) so they end in rte. */
static inline void rom_set_vector(unsigned number, void (*handler)(void)) {
    *(void (*volatile*)(void))(uintptr_t)(number * 4u) = handler;
}

/* Status register: interrupt mask in bits 8-10 (0x2700 masks all). */
static inline void rom_set_sr(uint16_t sr) { __asm__ volatile("move.w %0,%%sr" : : "dmi"(sr) : "cc", "memory"); }
static inline uint16_t rom_get_sr(void) {
    uint16_t sr;
    __asm__ volatile("move.w %%sr,%0" : "=d"(sr));
    return sr;
}

/* The CRTC in the usual 768 x 512 dot, 31 kHz mode: horizontal total, sync
 * end, display start and end; vertical total, sync end, display start and
 * end; fine adjust (R00-R08), then R20 for 31 kHz, 512 lines, 768 dots. */
static inline void rom_crtc_768x512(void) {
    static const uint16_t timing[9] = {0x0089, 0x000E, 0x001C, 0x007C, 0x0237, 0x0005, 0x0028, 0x0228, 0x001B};
    for (unsigned r = 0; r < 9; ++r) rom_poke16(0xE80000u + 2u * r, timing[r]);
    rom_poke16(0xE80000u + 2u * 20u, 0x0016);
}

/* Stops the CPU for good; `code` is left in d0 as main's return value would be. */
static inline __attribute__((noreturn)) void rom_halt(uint32_t code) {
    register uint32_t d0 __asm__("d0") = code;
    for (;;) __asm__ volatile("stop #0x2700" : : "d"(d0) : "memory");
}

/* gcc may call these for structure copies and initialisers even in
 * freestanding code, so the runtime provides them. */
void* memcpy(void* destination, const void* source, size_t size);
void* memmove(void* destination, const void* source, size_t size);
void* memset(void* destination, int value, size_t size);
int memcmp(const void* a, const void* b, size_t size);

#endif
