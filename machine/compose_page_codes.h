// Codes of a graphic page row read 32 dots at a time, for hosts with AVX-512
// BW. Gives what the compositor's plain loops give.
#pragma once

#include <cstdint>

namespace x68k_compose {

#if defined(__x86_64__)
// True when page_codes_avx512 may run.
bool page_codes_available();
// codes[x] = (row[(col0 + x) mod 512] >> shift) & mask for x < n, n a
// multiple of 16: the page wraps inside its row.
void page_codes_avx512(const uint16_t* row, unsigned col0, unsigned shift, uint16_t mask, int n, uint8_t* codes);
#endif

}  // namespace x68k_compose
