/* Reports from a test ROM to the test through the MIDI board: each report is
 * one system-exclusive message that the machine hands to the host's MIDI slot
 * while a MIDI device is selected (x68k_midi_device() not 0).
 *
 * Wire form:  F0 7D <tag> <data as nibbles, high nibble first> F7
 *
 * 0x7D is the manufacturer ID MIDI sets aside for non-commercial use, so no
 * sound module takes a report for one of its own messages. The tag (0x00-0x7F)
 * is the ROM's own name for the kind of report. A report carries at most
 * MIDI_REPORT_MAX_BYTES data bytes (the board passes exclusives of up to 4096
 * bytes); longer data is cut there.
 *
 * Sending polls the transmitter and needs no interrupt; a byte leaves every
 * 320 microseconds, so a report of n bytes takes about (2n + 4) x 0.32 ms of
 * machine time. The tests decode reports with tests/support/midi_report.h. */
#ifndef YANTU_TESTROM_MIDI_REPORT_H
#define YANTU_TESTROM_MIDI_REPORT_H

#include <stddef.h>
#include <stdint.h>

#include "rom_runtime.h"

#define MIDI_REPORT_ID 0x7Du
#define MIDI_REPORT_MAX_BYTES 2046u

/* The YM3802's eight ports are the odd bytes from 0xEAFA01. Ports 4-7 reach
 * the registers of the group selected through port 1. */
#define MIDI_REPORT_PORT(n) (0xEAFA01u + 2u * (n))

static inline void midi_report_set(unsigned group, unsigned port, uint8_t value) {
    rom_poke8(MIDI_REPORT_PORT(1), (uint8_t)group);
    rom_poke8(MIDI_REPORT_PORT(port), value);
}

static inline uint8_t midi_report_get(unsigned group, unsigned port) {
    rom_poke8(MIDI_REPORT_PORT(1), (uint8_t)group);
    return rom_peek8(MIDI_REPORT_PORT(port));
}

/* Resets the board and readies its transmitter: TRR (R44) for MIDI, TMR (R45)
 * plain, TCR (R55) enabled. Call once before the first report; a ROM that
 * also uses the board's interrupts or timers sets them up afterwards. */
static inline void midi_report_init(void) {
    rom_poke8(MIDI_REPORT_PORT(1), 0x80); /* reset */
    midi_report_set(4, 4, 0x08);
    midi_report_set(4, 5, 0x00);
    midi_report_set(5, 5, 0x01);
}

/* One byte into the transmit FIFO, waiting while it is full. TSR (R54) bit 6
 * is set while the FIFO has room. */
static inline void midi_report_byte(uint8_t byte) {
    while (!(midi_report_get(5, 4) & 0x40)) {
    }
    midi_report_set(5, 6, byte);
}

/* Waits until everything written has left the board: FIFO empty (TSR bits
 * 7-6 set) and nothing on the wire (bit 0 clear). */
static inline void midi_report_drain(void) {
    while ((midi_report_get(5, 4) & 0xC1) != 0xC0) {
    }
}

static inline void midi_report(uint8_t tag, const void* data, size_t length) {
    const uint8_t* p = (const uint8_t*)data;
    if (length > MIDI_REPORT_MAX_BYTES) length = MIDI_REPORT_MAX_BYTES;
    midi_report_byte(0xF0);
    midi_report_byte(MIDI_REPORT_ID);
    midi_report_byte(tag & 0x7F);
    for (size_t i = 0; i < length; ++i) {
        midi_report_byte(p[i] >> 4);
        midi_report_byte(p[i] & 0x0F);
    }
    midi_report_byte(0xF7);
}

/* A 32-bit value, most significant byte first. */
static inline void midi_report_u32(uint8_t tag, uint32_t value) {
    const uint8_t bytes[4] = {(uint8_t)(value >> 24), (uint8_t)(value >> 16), (uint8_t)(value >> 8), (uint8_t)value};
    midi_report(tag, bytes, sizeof bytes);
}

/* A NUL-terminated text, without its terminator. */
static inline void midi_report_text(uint8_t tag, const char* text) {
    size_t length = 0;
    while (text[length]) ++length;
    midi_report(tag, text, length);
}

#endif
