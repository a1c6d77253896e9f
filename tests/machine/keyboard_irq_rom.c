/* Enables the keyboard through the MFP's transmitter and collects every byte
 * it sends in the level-6 receive-buffer-full interrupt.
 *
 * Mailbox: 0x400 "KEYS" once set up, 0x404 bytes received, 0x408 the bytes,
 * 0x500 interrupts taken with a vector other than the receiver's. */
#include "rom_runtime.h"

#define MAILBOX 0x400u
#define MFP_REG(n) (0xE88001u + 2u * (n))
#define IERA 3
#define IMRA 9
#define VR 11
#define UCR 20
#define RSR 21
#define TSR 22
#define UDR 23

#define VECTOR_BASE 0x40u
#define RECEIVE_FULL 12u

__attribute__((interrupt)) static void on_receive(void) {
    const uint32_t n = rom_peek32(MAILBOX + 4);
    rom_poke8(MAILBOX + 8 + (n & 0xFFu), rom_peek8(MFP_REG(UDR)));
    rom_poke32(MAILBOX + 4, n + 1);
}

__attribute__((interrupt)) static void on_other(void) { rom_poke32(MAILBOX + 0x100, rom_peek32(MAILBOX + 0x100) + 1); }

int main(void) {
    for (unsigned v = VECTOR_BASE; v < VECTOR_BASE + 16; ++v) rom_set_vector(v, on_other);
    rom_set_vector(24, on_other);
    rom_set_vector(VECTOR_BASE + RECEIVE_FULL, on_receive);

    rom_poke8(MFP_REG(VR), VECTOR_BASE); /* automatic end of interrupt */
    rom_poke8(MFP_REG(UCR), 0x88);       /* clock / 16, 8 data bits */
    rom_poke8(MFP_REG(RSR), 0x01);
    rom_poke8(MFP_REG(TSR), 0x01);
    rom_poke8(MFP_REG(IERA), 1u << (RECEIVE_FULL - 8));
    rom_poke8(MFP_REG(IMRA), 1u << (RECEIVE_FULL - 8));
    rom_poke8(MFP_REG(UDR), 0x49); /* keyboard: start sending */
    rom_poke32(MAILBOX, 0x4B455953u);
    rom_set_sr(0x2500); /* level 6 gets through */
    for (;;) {
    }
}
