/* Boots from floppy drive 0 the way the IPL does: SPECIFY, RECALIBRATE,
 * DMA channel 0 set up for 1024 bytes, READ DATA of C 0 H 0 R 1 N 3, each
 * step finished by the floppy controller's interrupt through the I/O
 * controller on level 1. When the result bytes say the read went well it
 * jumps to the loaded sector.
 *
 * Built with WRITE_SECTOR it writes one sector instead: 1024 bytes of a
 * pattern to C 0 H 0 R WRITE_SECTOR, then reports.
 *
 * Mailbox: 0x400 what happened ("BOOT" reached the jump, "WROT" wrote,
 * "FAIL" a bad result), 0x404 interrupts taken, 0x408 the last seven result
 * bytes, 0x410 the bytes of the SENSE INTERRUPT STATUS after RECALIBRATE.
 * The loaded code is the test's, and writes its own word to 0x400. */
#include "rom_runtime.h"

#define MAILBOX 0x400u
#define LOAD_ADDRESS 0x10000u

#define FDC_STATUS 0xE94001u
#define FDC_DATA 0xE94003u
#define FDC_ACCESS 0xE94007u
#define IOC_STATUS 0xE9C001u
#define IOC_VECTOR 0xE9C003u
#define DMAC 0xE84000u

#define IOC_VECTOR_BASE 0x60u
#define IOC_FDC_ENABLE 0x04u

static volatile int interrupts;
static volatile uint8_t result[7];

static void command(const uint8_t* bytes, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        while ((rom_peek8(FDC_STATUS) & 0xC0) != 0x80) {
        }
        rom_poke8(FDC_DATA, bytes[i]);
    }
}

/* The controller interrupts for a seek end and for the result phase of a
 * read or write; a seek end is collected with SENSE INTERRUPT STATUS. */
__attribute__((interrupt)) static void on_fdc(void) {
    if ((rom_peek8(FDC_STATUS) & 0xD0) == 0xD0) {
        for (unsigned i = 0; i < 7 && (rom_peek8(FDC_STATUS) & 0xD0) == 0xD0; ++i) result[i] = rom_peek8(FDC_DATA);
    } else {
        rom_poke8(FDC_DATA, 0x08);
        rom_poke8(MAILBOX + 0x10, rom_peek8(FDC_DATA));
        rom_poke8(MAILBOX + 0x11, rom_peek8(FDC_DATA));
    }
    ++interrupts;
    rom_poke32(MAILBOX + 4, (uint32_t)interrupts);
}

__attribute__((interrupt)) static void on_other(void) { rom_poke32(MAILBOX + 0x20, rom_peek32(MAILBOX + 0x20) + 1); }

static void wait_interrupt(int before) {
    while (interrupts == before) {
    }
}

static void dma_channel0(int to_memory) {
    rom_poke16(DMAC + 0x00, 0xFF00);               /* clear status */
    rom_poke8(DMAC + 0x05, to_memory ? 0x82 : 0x02); /* bytes, external request */
    rom_poke8(DMAC + 0x06, 0x04);                  /* memory counts up */
    rom_poke16(DMAC + 0x0A, 1024);
    rom_poke32(DMAC + 0x0C, LOAD_ADDRESS);
    rom_poke32(DMAC + 0x14, FDC_DATA);
    rom_poke8(DMAC + 0x07, 0x80); /* start */
}

int main(void) {
    for (unsigned v = 24; v < 32; ++v) rom_set_vector(v, on_other);
    rom_set_vector(IOC_VECTOR_BASE, on_fdc);
    rom_poke8(IOC_VECTOR, IOC_VECTOR_BASE);
    rom_poke8(IOC_STATUS, IOC_FDC_ENABLE);
    rom_set_sr(0x2000);

    rom_poke8(FDC_ACCESS, 0x80); /* motor on, drive 0 */
    static const uint8_t specify[] = {0x03, 0xDF, 0x06}; /* 3 ms steps, 12 ms head load, DMA */
    command(specify, sizeof specify);
    int seen = interrupts;
    static const uint8_t recalibrate[] = {0x07, 0x00};
    command(recalibrate, sizeof recalibrate);
    wait_interrupt(seen);

#ifdef WRITE_SECTOR
    for (unsigned i = 0; i < 1024; ++i) rom_poke8(LOAD_ADDRESS + i, (uint8_t)(i * 7 + 1));
    dma_channel0(0);
    seen = interrupts;
    static const uint8_t write[] = {0x45, 0x00, 0, 0, WRITE_SECTOR, 3, WRITE_SECTOR, 0x1B, 0xFF};
    command(write, sizeof write);
#else
    dma_channel0(1);
    seen = interrupts;
    static const uint8_t read[] = {0x46, 0x00, 0, 0, 1, 3, 1, 0x1B, 0xFF};
    command(read, sizeof read);
#endif
    wait_interrupt(seen);
    for (unsigned i = 0; i < 7; ++i) rom_poke8(MAILBOX + 8 + i, result[i]);
    if ((result[0] & 0xC0) != 0 || result[1] != 0 || result[2] != 0) {
        rom_poke32(MAILBOX, 0x4641494Cu); /* FAIL */
        for (;;) {
        }
    }
#ifdef WRITE_SECTOR
    rom_poke32(MAILBOX, 0x57524F54u); /* WROT */
    for (;;) {
    }
#else
    rom_poke32(MAILBOX, 0x424F4F54u); /* BOOT */
    rom_set_sr(0x2700);
    ((void (*)(void))LOAD_ADDRESS)();
    return 0;
#endif
}
