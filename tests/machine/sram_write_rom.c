/* Writes the battery SRAM the way the IPL does: unlock through the system
 * port, write, lock again. One write before the unlock and one after the lock
 * must vanish.
 *
 * Mailbox: 0x400 "SRAM" once done. */
#include "rom_runtime.h"

#define MAILBOX 0x400u
#define SRAM 0xED0000u
#define SRAM_LOCK 0xE8E00Du

static const uint8_t kSignature[8] = {0x82, 0x77, 0x36, 0x38, 0x30, 0x30, 0x30, 0x57};

int main(void) {
    rom_poke8(SRAM + 0x100, 0x11);
    rom_poke8(SRAM_LOCK, 0x31);
    for (unsigned i = 0; i < 8; ++i) rom_poke8(SRAM + i, kSignature[i]);
    rom_poke16(SRAM + 0x10, 0x1234);
    rom_poke32(SRAM + 0x3FFC, 0xCAFEF00Du);
    rom_poke8(SRAM_LOCK, 0x00);
    rom_poke8(SRAM + 0x12, 0x56);
    rom_poke32(MAILBOX, 0x5352414Du);
    for (;;) {
    }
}
