/* Sends reports through the MIDI board without end: a text (tag 2), then a
 * sequence number followed by all 256 byte values (tag 1). Meanwhile the
 * board's general timer interrupts every millisecond on level 4 through the
 * vector the board builds.
 *
 * Mailbox: 0x400 "MIDI" once set up, 0x404 tag-1 reports sent, 0x408 timer
 * interrupts, 0x40C interrupts taken through any other vector. */
#include "midi_report.h"
#include "rom_runtime.h"

#define MAILBOX 0x400u
#define VECTOR_BASE 0x60u
#define GENERAL_TIMER 7u

static uint8_t payload[4 + 256];

__attribute__((interrupt)) static void on_timer(void) {
    rom_poke32(MAILBOX + 8, rom_peek32(MAILBOX + 8) + 1);
    rom_poke8(MIDI_REPORT_PORT(3), 1u << GENERAL_TIMER); /* ICR */
}

__attribute__((interrupt)) static void on_other(void) { rom_poke32(MAILBOX + 12, rom_peek32(MAILBOX + 12) + 1); }

int main(void) {
    for (unsigned v = VECTOR_BASE; v < VECTOR_BASE + 32; ++v) rom_set_vector(v, on_other);
    rom_set_vector(24, on_other);
    rom_set_vector(VECTOR_BASE + 2 * GENERAL_TIMER, on_timer);

    midi_report_init();
    midi_report_set(0, 4, VECTOR_BASE);          /* IOR: vector base */
    midi_report_set(0, 6, 1u << GENERAL_TIMER);  /* IER */
    midi_report_set(0, 5, 0x02);                 /* IMR: interrupt output on */
    midi_report_set(8, 4, 125);                  /* GTR: 125 x 8 us = 1 ms */
    midi_report_set(8, 5, 0x80);                 /* start it */
    rom_set_sr(0x2300);

    for (unsigned i = 0; i < 256; ++i) payload[4 + i] = (uint8_t)i;
    rom_poke32(MAILBOX, 0x4D494449u);
    for (uint32_t seq = 0;; ++seq) {
        midi_report_text(2, "hello from the 68000");
        payload[0] = (uint8_t)(seq >> 24);
        payload[1] = (uint8_t)(seq >> 16);
        payload[2] = (uint8_t)(seq >> 8);
        payload[3] = (uint8_t)seq;
        midi_report(1, payload, sizeof payload);
        rom_poke32(MAILBOX + 4, seq + 1);
    }
}
