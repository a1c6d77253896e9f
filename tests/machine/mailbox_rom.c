/* Writes a known value into the RAM mailbox, then counts loop passes beside
 * it for as long as the machine runs. */
#include "rom_runtime.h"

#define MAILBOX 0x400u

int main(void) {
    rom_poke32(MAILBOX, 0x600DF00Du);
    for (uint32_t n = 1;; ++n) rom_poke32(MAILBOX + 4, n);
}
