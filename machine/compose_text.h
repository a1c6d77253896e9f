// The text screen's four bit planes turned into per-dot codes and merged into
// the text/sprite layer 64 dots at a time, for hosts with AVX-512 byte
// permutes and GF(2) affine transforms, or 32 and 16 at a time with AVX2.
// Gives what the compositor's plain per-dot rule gives.
#pragma once

#include <cstdint>

namespace x68k_compose {

#if defined(__x86_64__)
// True when the functions below may run.
bool text_rows_available();
// codes[16 k + d] = the code of dot d of text word first_word + k (bit j
// from plane j), for k < words. plane0 is the row in plane 0; the other
// planes follow 65536 words apart.
void text_codes_avx512(const uint16_t* plane0, int first_word, int words, uint8_t* codes);
// Opaque: index = codes and flags = 1 where the code is not 0, else 0.
// Otherwise codes that are not 0 replace index and set flag bit 0. n is a
// multiple of 16.
void text_merge_avx512(uint8_t* index, uint8_t* flags, const uint8_t* codes, int n, bool opaque);
// The same for hosts with AVX2, whose layer holds colours rather than
// palette indices: a code takes its colour from slice0, the low bytes of the
// palette's first 16 colours, then their high bytes.
bool text_rows_avx2_available();
void text_codes_avx2(const uint16_t* plane0, int first_word, int words, uint8_t* codes);
void text_merge_avx2(uint16_t* colours, uint8_t* flags, const uint8_t* codes, int n, bool opaque,
                     const uint8_t* slice0);
#endif

}  // namespace x68k_compose
