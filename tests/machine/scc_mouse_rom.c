/* Reads mouse packets through the SCC's channel B in its level-5 receive
 * interrupt and reports each one through the MIDI board.
 *
 * The test asks for a packet by raising the request count at 0x400. The ROM
 * then raises channel B's RTS, waits for three bytes, lowers RTS and reports
 * tag 3: the three bytes and the number of interrupts taken through any other
 * vector. 0x404 counts the packets served, 0x408 reads "SCC " once set up. */
#include "midi_report.h"
#include "rom_runtime.h"

#define MAILBOX 0x400u
#define SCC_B_CONTROL 0xE98001u
#define SCC_B_DATA 0xE98003u
#define VECTOR_BASE 0x50u
#define B_RECEIVE (VECTOR_BASE | 0x04u) /* status low: B, received character */

static volatile uint8_t bytes[3];
static volatile unsigned count;
static volatile uint8_t others;

/* The register pointer is shared with the interrupt handler's WR0 command,
 * so a pointer write and its register write must not be split. */
static void scc_write(unsigned reg, uint8_t value) {
    const uint16_t sr = rom_get_sr();
    rom_set_sr(0x2700);
    rom_poke8(SCC_B_CONTROL, (uint8_t)reg);
    rom_poke8(SCC_B_CONTROL, value);
    rom_set_sr(sr);
}

__attribute__((interrupt)) static void on_receive(void) {
    const uint8_t b = rom_peek8(SCC_B_DATA);
    if (count < 3) bytes[count] = b;
    ++count;
    rom_poke8(SCC_B_CONTROL, 0x38); /* reset highest IUS */
}

__attribute__((interrupt)) static void on_other(void) { ++others; }

int main(void) {
    for (unsigned v = VECTOR_BASE; v < VECTOR_BASE + 16; ++v) rom_set_vector(v, on_other);
    rom_set_vector(24, on_other);
    rom_set_vector(B_RECEIVE, on_receive);

    midi_report_init();
    scc_write(9, 0xC0); /* hardware reset */
    scc_write(2, VECTOR_BASE);
    scc_write(3, 0x01); /* receiver on */
    scc_write(1, 0x10); /* interrupt on every character */
    scc_write(9, 0x09); /* master interrupt enable, vector includes status */
    rom_set_sr(0x2400);
    rom_poke32(MAILBOX + 8, 0x53434320u);

    for (uint32_t served = 0;; ) {
        while (rom_peek32(MAILBOX) == served) {
        }
        count = 0;
        scc_write(5, 0x02); /* RTS: the mouse sends its packet */
        while (count < 3) {
        }
        scc_write(5, 0x00);
        const uint8_t report[4] = {bytes[0], bytes[1], bytes[2], others};
        midi_report(3, report, sizeof report);
        rom_poke32(MAILBOX + 4, ++served);
    }
}
