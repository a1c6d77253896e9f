/* Integer multiply and divide for test ROMs.
 *
 * The 68000 multiplies only 16 x 16 -> 32 (mulu.w) and divides only
 * 32 / 16 -> 16 (divu.w); gcc calls out for everything wider. Debian's m68k
 * libgcc is built for the 68020 and would bring in mulu.l/divu.l, so the ROM
 * runtime builds those helpers from the two 16-bit instructions here.
 *
 * The same code compiles for the host (plain C for the two primitives), so the
 * algorithms are tested against the host's own arithmetic. Nothing here may
 * use a 32-bit or 64-bit '*', '/' or '%': on the 68000 that would call back
 * into the helpers being defined.
 *
 * Division by zero does not trap: the quotient is all ones and the remainder
 * is the dividend. The most negative value divided by -1 wraps to itself.
 */
#ifndef YANTU_TESTROM_ROM_ARITH_H
#define YANTU_TESTROM_ROM_ARITH_H

#include <stdint.h>

/* 16 x 16 -> 32 unsigned product. */
static inline uint32_t rom_mul16(uint16_t a, uint16_t b) {
#if defined(__m68k__)
    uint32_t product = a;
    __asm__("mulu.w %1,%0" : "+d"(product) : "dmi"(b) : "cc");
    return product;
#else
    return (uint32_t)a * b;
#endif
}

/* 32 / 16 division whose quotient is known to fit 16 bits (n < d << 16).
 * Returns quotient in the low half and remainder in the high half, as divu.w
 * leaves them in a data register. */
static inline uint32_t rom_div32by16(uint32_t n, uint16_t d) {
#if defined(__m68k__)
    __asm__("divu.w %1,%0" : "+d"(n) : "dmi"(d) : "cc");
    return n;
#else
    return (uint32_t)(n % d) << 16 | (uint16_t)(n / d);
#endif
}

static inline uint32_t rom_mul32(uint32_t a, uint32_t b) {
    /* Only the low 32 bits of the product: the high x high term vanishes. */
    uint32_t cross = rom_mul16((uint16_t)(a >> 16), (uint16_t)b) + rom_mul16((uint16_t)a, (uint16_t)(b >> 16));
    return rom_mul16((uint16_t)a, (uint16_t)b) + (cross << 16);
}

/* Full 32 x 32 -> 64 unsigned product. */
static inline uint64_t rom_mul32x32(uint32_t a, uint32_t b) {
    uint32_t a_lo = (uint16_t)a, a_hi = a >> 16, b_lo = (uint16_t)b, b_hi = b >> 16;
    uint32_t lo_lo = rom_mul16((uint16_t)a_lo, (uint16_t)b_lo);
    uint32_t hi_lo = rom_mul16((uint16_t)a_hi, (uint16_t)b_lo);
    uint32_t lo_hi = rom_mul16((uint16_t)a_lo, (uint16_t)b_hi);
    uint32_t hi_hi = rom_mul16((uint16_t)a_hi, (uint16_t)b_hi);
    /* Middle column: at most 3 * 0xFFFF, so no carry is lost. */
    uint32_t middle = (lo_lo >> 16) + (uint16_t)hi_lo + (uint16_t)lo_hi;
    uint32_t low = (middle << 16) | (uint16_t)lo_lo;
    uint32_t high = hi_hi + (hi_lo >> 16) + (lo_hi >> 16) + (middle >> 16);
    return (uint64_t)high << 32 | low;
}

static inline uint64_t rom_mul64(uint64_t a, uint64_t b) {
    uint32_t a_lo = (uint32_t)a, a_hi = (uint32_t)(a >> 32);
    uint32_t b_lo = (uint32_t)b, b_hi = (uint32_t)(b >> 32);
    uint64_t product = rom_mul32x32(a_lo, b_lo);
    uint32_t high = (uint32_t)(product >> 32) + rom_mul32(a_hi, b_lo) + rom_mul32(a_lo, b_hi);
    return (uint64_t)high << 32 | (uint32_t)product;
}

/* Unsigned 32-bit division; the remainder goes to *remainder. */
static inline uint32_t rom_udivmod32(uint32_t n, uint32_t d, uint32_t* remainder) {
    if (d == 0) {
        *remainder = n;
        return 0xFFFFFFFFu;
    }
    if (d <= 0xFFFF) {
        /* Two divu.w steps: the high half first, its remainder carried down. */
        uint32_t high = rom_div32by16(n >> 16, (uint16_t)d);
        uint32_t low = rom_div32by16((high & 0xFFFF0000u) | (uint16_t)n, (uint16_t)d);
        *remainder = low >> 16;
        return (high << 16) | (uint16_t)low;
    }
    /* d has 17 or more bits, so the quotient has at most 16: restoring
     * division over those 16 quotient bits. */
    uint32_t quotient = 0, rest = n;
    for (int bit = 15; bit >= 0; --bit) {
        if ((rest >> bit) >= d) {
            rest -= d << bit;
            quotient |= 1u << bit;
        }
    }
    *remainder = rest;
    return quotient;
}

static inline uint64_t rom_udivmod64(uint64_t n, uint64_t d, uint64_t* remainder) {
    if (d == 0) {
        *remainder = n;
        return ~(uint64_t)0;
    }
    if ((n >> 32) == 0 && (d >> 32) == 0) {
        uint32_t rest;
        uint32_t quotient = rom_udivmod32((uint32_t)n, (uint32_t)d, &rest);
        *remainder = rest;
        return quotient;
    }
    /* Restoring division, one quotient bit per step. The bit shifted out of
     * rest counts too: with d above 2^63 the partial remainder can need 65 bits. */
    uint64_t quotient = 0, rest = 0;
    for (int bit = 63; bit >= 0; --bit) {
        uint64_t carry = rest >> 63;
        rest = (rest << 1) | ((n >> bit) & 1);
        if (carry || rest >= d) {
            rest -= d;
            quotient |= (uint64_t)1 << bit;
        }
    }
    *remainder = rest;
    return quotient;
}

/* Signed forms truncate toward zero as C does: the quotient is negative when
 * the signs differ, the remainder takes the dividend's sign. */
static inline int32_t rom_divmod32(int32_t n, int32_t d, int32_t* remainder) {
    uint32_t un = n < 0 ? 0u - (uint32_t)n : (uint32_t)n;
    uint32_t ud = d < 0 ? 0u - (uint32_t)d : (uint32_t)d;
    uint32_t urest;
    uint32_t uq = rom_udivmod32(un, ud, &urest);
    if (d == 0) {
        *remainder = n;
        return -1;
    }
    *remainder = (int32_t)(n < 0 ? 0u - urest : urest);
    return (int32_t)((n < 0) != (d < 0) ? 0u - uq : uq);
}

static inline int64_t rom_divmod64(int64_t n, int64_t d, int64_t* remainder) {
    uint64_t un = n < 0 ? 0u - (uint64_t)n : (uint64_t)n;
    uint64_t ud = d < 0 ? 0u - (uint64_t)d : (uint64_t)d;
    uint64_t urest;
    uint64_t uq = rom_udivmod64(un, ud, &urest);
    if (d == 0) {
        *remainder = n;
        return -1;
    }
    *remainder = (int64_t)(n < 0 ? 0u - urest : urest);
    return (int64_t)((n < 0) != (d < 0) ? 0u - uq : uq);
}

#endif
