/* The helpers gcc calls from 68000 code, built without Debian's 68020 libgcc,
 * and the memory functions it may call in freestanding code. */

#include "rom_arith.h"
#include "rom_runtime.h"

uint32_t __mulsi3(uint32_t a, uint32_t b) { return rom_mul32(a, b); }

uint32_t __udivsi3(uint32_t n, uint32_t d) {
    uint32_t rest;
    return rom_udivmod32(n, d, &rest);
}

uint32_t __umodsi3(uint32_t n, uint32_t d) {
    uint32_t rest;
    rom_udivmod32(n, d, &rest);
    return rest;
}

int32_t __divsi3(int32_t n, int32_t d) {
    int32_t rest;
    return rom_divmod32(n, d, &rest);
}

int32_t __modsi3(int32_t n, int32_t d) {
    int32_t rest;
    rom_divmod32(n, d, &rest);
    return rest;
}

uint64_t __muldi3(uint64_t a, uint64_t b) { return rom_mul64(a, b); }

uint64_t __udivdi3(uint64_t n, uint64_t d) {
    uint64_t rest;
    return rom_udivmod64(n, d, &rest);
}

uint64_t __umoddi3(uint64_t n, uint64_t d) {
    uint64_t rest;
    rom_udivmod64(n, d, &rest);
    return rest;
}

int64_t __divdi3(int64_t n, int64_t d) {
    int64_t rest;
    return rom_divmod64(n, d, &rest);
}

int64_t __moddi3(int64_t n, int64_t d) {
    int64_t rest;
    rom_divmod64(n, d, &rest);
    return rest;
}

/* Byte loops: the ROM is built with -fno-tree-loop-distribute-patterns so gcc
 * does not turn them back into calls to themselves. */
void* memcpy(void* destination, const void* source, size_t size) {
    uint8_t* to = destination;
    const uint8_t* from = source;
    while (size--) *to++ = *from++;
    return destination;
}

void* memmove(void* destination, const void* source, size_t size) {
    uint8_t* to = destination;
    const uint8_t* from = source;
    if (to <= from || to >= from + size) return memcpy(destination, source, size);
    while (size--) to[size] = from[size];
    return destination;
}

void* memset(void* destination, int value, size_t size) {
    uint8_t* to = destination;
    while (size--) *to++ = (uint8_t)value;
    return destination;
}

int memcmp(const void* a, const void* b, size_t size) {
    const uint8_t* x = a;
    const uint8_t* y = b;
    for (; size; --size, ++x, ++y) {
        if (*x != *y) return *x < *y ? -1 : 1;
    }
    return 0;
}
