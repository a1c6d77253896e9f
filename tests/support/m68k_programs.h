/* Small C programs that run both on the host and, built with the m68k cross
 * compiler into a test ROM, on the emulated 68000: CRC-32, sorting, 64-bit
 * multiply and divide, integer to text. Their results must agree. */
#ifndef YANTU_TESTS_SUPPORT_M68K_PROGRAMS_H
#define YANTU_TESTS_SUPPORT_M68K_PROGRAMS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Results are 32-bit words; every program appends its own to out. */
enum { M68K_PROGRAMS_MAX_RESULTS = 512 };

/* Where the ROM leaves its results: a marker word, the count, the words. */
enum { M68K_PROGRAMS_MAILBOX = 0x400, M68K_PROGRAMS_DONE = 0x600D600D };

/* Runs every program once; returns the number of words written. */
uint32_t m68k_programs_run(uint32_t* out);

#ifdef __cplusplus
}
#endif

#endif
