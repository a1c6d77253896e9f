/* Plays a short MIDI piece through the MIDI board, paced by a counted loop
 * (so the piece's timing is the same on every run): a GS reset (or XG System On
 * when built with PIECE_XG), programs and controllers, a note, an effect
 * change by system exclusive between two plays of one note, then notes on two
 * channels and the drums with a pitch bend and a modulation sweep. Built
 * with PIECE_REPEATS, it plays the piece that many times.
 *
 * Mailbox: 0x400 "PLAY" once set up, 0x404 events sent, 0x408 the loop's
 * milliseconds. */
#include "midi_report.h"
#include "rom_runtime.h"

#define MAILBOX 0x400u
/* Loop passes a millisecond of a 10 MHz 68000, near enough. */
#ifndef PASSES_PER_MS
#define PASSES_PER_MS 131u
#endif

/* Each event: its time in milliseconds, its length, then its bytes. A time
 * of 0xFFFF ends the piece. */
#define AT(ms) (uint8_t)((ms) >> 8), (uint8_t)((ms) & 0xFF)

static const uint8_t piece[] = {
#ifdef PIECE_XG
    AT(100), 9, 0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7, /* XG System On */
    AT(300), 2, 0xC0, 2,                                              /* the sampled voice */
    AT(300), 3, 0xB0, 91, 0,                                          /* no reverb */
    AT(300), 3, 0xB0, 93, 0,                                          /* no chorus */
    AT(300), 3, 0xB0, 7, 110,
    AT(400), 3, 0x90, 60, 100,
    AT(1000), 3, 0x80, 60, 0,
    /* The variation as a system effect, its return, and part 1's send. */
    AT(1100), 10, 0xF0, 0x43, 0x10, 0x4C, 0x02, 0x01, 0x40, 0x05, 0x00, 0xF7,
    AT(1100), 9, 0xF0, 0x43, 0x10, 0x4C, 0x02, 0x01, 0x5A, 0x01, 0xF7,
    AT(1100), 9, 0xF0, 0x43, 0x10, 0x4C, 0x02, 0x01, 0x56, 0x7F, 0xF7,
    AT(1100), 9, 0xF0, 0x43, 0x10, 0x4C, 0x08, 0x00, 0x14, 0x7F, 0xF7,
#else
    AT(100), 11, 0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7, /* GS reset */
    AT(300), 2, 0xC0, 0,                                                          /* Piano 1 */
    AT(300), 3, 0xB0, 91, 0,                                                      /* no reverb */
    AT(300), 3, 0xB0, 93, 0,                                                      /* no chorus */
    AT(300), 3, 0xB0, 7, 110,
    AT(400), 3, 0x90, 60, 100,
    AT(1000), 3, 0x80, 60, 0,
    /* Part 1's chorus send, 40 11 21, by system exclusive. */
    AT(1100), 11, 0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x11, 0x21, 0x7F, 0x0F, 0xF7,
#endif
    AT(1200), 3, 0x90, 60, 100, /* the same note again, through the effect */
    AT(1600), 3, 0x80, 60, 0,
    AT(2600), 2, 0xC1, 1,
    AT(2600), 3, 0xB1, 10, 20,
    AT(2650), 3, 0x90, 67, 90,
    AT(2650), 3, 0x91, 64, 80,
    AT(2650), 3, 0x99, 36, 127,
    AT(2800), 3, 0xE0, 0x00, 0x50,
    AT(2900), 3, 0xB1, 1, 64,
    AT(3000), 3, 0x99, 38, 100,
    AT(3100), 3, 0xE0, 0x00, 0x40,
    AT(3200), 3, 0x80, 67, 0,
    AT(3200), 3, 0x81, 64, 0,
    AT(3200), 3, 0x89, 36, 0,
    AT(3200), 3, 0x89, 38, 0,
    AT(0xFFFF),
};

static void wait_until(uint32_t ms) {
    for (uint32_t now = rom_peek32(MAILBOX + 8); now < ms; rom_poke32(MAILBOX + 8, ++now)) {
        for (volatile uint32_t pass = 0; pass < PASSES_PER_MS; ++pass) {
        }
    }
}

int main(void) {
    rom_poke32(MAILBOX + 4, 0);
    rom_poke32(MAILBOX + 8, 0);
    midi_report_init();
    rom_poke32(MAILBOX, 0x504C4159u);

    uint32_t sent = 0;
#ifdef PIECE_REPEATS
    /* Played again from a fresh clock after a pause, so that notes still
     * come once a module's power-on display is over. */
    for (uint32_t repeat = 0; repeat < PIECE_REPEATS; ++repeat, wait_until(4000), rom_poke32(MAILBOX + 8, 0))
#endif
    /* Byte by byte: records start at odd addresses too, where a word read
     * the compiler might merge the two time bytes into would fault. */
    for (const volatile uint8_t* p = piece;;) {
        const uint32_t at = (uint32_t)p[0] << 8 | p[1];
        if (at == 0xFFFFu) break;
        wait_until(at);
        const uint8_t length = p[2];
        for (uint8_t i = 0; i < length; ++i) midi_report_byte(p[3 + i]);
        p += 3 + length;
        rom_poke32(MAILBOX + 4, ++sent);
    }
    for (;;) {
    }
}
