/* Polling drivers both the test IPL and the game on the test disks use: the
 * floppy controller with DMA channel 0, the SASI controller and the SCSI
 * protocol controller with DMA channel 1, the screen set-up, and the SRAM
 * unlock. Polling keeps them free of interrupt vectors, so the IPL can hand
 * the machine to the loaded program in any state. */
#ifndef YANTU_TESTS_E2E_DRIVERS_H
#define YANTU_TESTS_E2E_DRIVERS_H

#include <stdbool.h>
#include <stdint.h>

#include "rom_runtime.h"

/* Where the IPL puts what it loaded and what it booted from. */
#define E2E_LOAD_ADDRESS 0x10000u
#define E2E_LOAD_BYTES 16384u
#define E2E_BOOT_DEVICE 0x400u /* 'F' floppy, 'H' SASI, 'S' SCSI */
#define E2E_BOOT_UNIT 0x401u

#define E2E_POLLS 100000u

/* gcc 12 for the 68000 fills a byte array's initialiser with long stores,
 * even when the array sits at an odd stack offset, which the 68000 refuses
 * with an address error: every local byte array is kept word-aligned. */
#define E2E_ALIGNED __attribute__((aligned(2)))

/* ------------------------------------------------------------ DMA */

#define E2E_DMAC(ch) (0xE84000u + 0x40u * (ch))
#define E2E_CSR 0x00u
#define E2E_DCR 0x04u
#define E2E_OCR 0x05u
#define E2E_SCR 0x06u
#define E2E_CCR 0x07u
#define E2E_MTC 0x0Au
#define E2E_MAR 0x0Cu
#define E2E_DAR 0x14u

/* Bytes between memory (counting up) and a device at a fixed address. */
static inline void e2e_dma_start(unsigned ch, uint32_t device, uint32_t memory, uint16_t count, bool to_memory,
                                 uint8_t request_mode) {
    const uint32_t base = E2E_DMAC(ch);
    rom_poke8(base + E2E_CSR, 0xFF);
    rom_poke8(base + E2E_DCR, 0x00);
    rom_poke8(base + E2E_OCR, (uint8_t)((to_memory ? 0x80 : 0x00) | request_mode));
    rom_poke8(base + E2E_SCR, 0x04);
    rom_poke16(base + E2E_MTC, count);
    rom_poke32(base + E2E_MAR, memory);
    rom_poke32(base + E2E_DAR, device);
    rom_poke8(base + E2E_CCR, 0x80);
}

/* A poll takes less machine time the faster the CPU clock: a step that
 * waits for the disk to turn (up to two revolutions, 333 ms) gets this many
 * polls, enough at 33 MHz. */
#define E2E_DISK_POLLS 4000000u

static inline bool e2e_wait8_for(uint32_t address, uint8_t mask, uint8_t value, uint32_t polls) {
    for (uint32_t i = 0; i < polls; ++i) {
        if ((rom_peek8(address) & mask) == value) return true;
    }
    return false;
}

static inline bool e2e_wait8(uint32_t address, uint8_t mask, uint8_t value) {
    return e2e_wait8_for(address, mask, value, E2E_POLLS);
}

/* ------------------------------------------------------------ floppy */

#define E2E_FDC_STATUS 0xE94001u
#define E2E_FDC_DATA 0xE94003u
#define E2E_FDD_CONTROL 0xE94005u
#define E2E_FDD_ACCESS 0xE94007u

static inline bool e2e_fd_command(const uint8_t* bytes, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        if (!e2e_wait8(E2E_FDC_STATUS, 0xC0, 0x80)) return false;
        rom_poke8(E2E_FDC_DATA, bytes[i]);
    }
    return true;
}

/* Reads the result phase into out (at most max bytes); the count read. */
static inline unsigned e2e_fd_result(uint8_t* out, unsigned max) {
    unsigned n = 0;
    if (!e2e_wait8_for(E2E_FDC_STATUS, 0xD0, 0xD0, E2E_DISK_POLLS)) return 0;
    while ((rom_peek8(E2E_FDC_STATUS) & 0xD0) == 0xD0) {
        const uint8_t b = rom_peek8(E2E_FDC_DATA);
        if (n < max) out[n] = b;
        ++n;
    }
    return n;
}

/* A disk in the drive: select it through the drive control port and read
 * the inserted bit. */
static inline bool e2e_fd_inserted(unsigned unit) {
    rom_poke8(E2E_FDD_CONTROL, (uint8_t)(1u << unit));
    const bool in = (rom_peek8(E2E_FDD_CONTROL) & 0x80) != 0;
    rom_poke8(E2E_FDD_CONTROL, 0x00);
    return in;
}

/* Lets the drive push the disk out: select, then the eject request with the
 * select bit cleared. */
static inline void e2e_fd_eject(unsigned unit) {
    rom_poke8(E2E_FDD_CONTROL, (uint8_t)(1u << unit));
    rom_poke8(E2E_FDD_CONTROL, 0x20);
}

/* Collects the seek end of the unit with SENSE INTERRUPT STATUS, skipping
 * the drives' other interrupts (such as a ready change). */
static inline bool e2e_fd_seek_end(unsigned unit) {
    for (uint32_t i = 0; i < E2E_POLLS; ++i) {
        static const uint8_t sense[] E2E_ALIGNED = {0x08};
        uint8_t r[2] E2E_ALIGNED = {0x80, 0};
        if (!e2e_fd_command(sense, 1)) return false;
        if (e2e_fd_result(r, 2) == 2 && (r[0] & 0x20) && (r[0] & 3) == unit) return (r[0] & 0xC0) == 0;
    }
    return false;
}

static inline bool e2e_fd_seek(unsigned unit, uint8_t cylinder) {
    rom_poke8(E2E_FDD_ACCESS, (uint8_t)(0x80 | unit)); /* motor on, this drive */
    static const uint8_t specify[] E2E_ALIGNED = {0x03, 0xDF, 0x06}; /* 3 ms steps, 12 ms head load, DMA */
    if (!e2e_fd_command(specify, sizeof specify)) return false;
    const uint8_t recalibrate[] E2E_ALIGNED = {0x07, (uint8_t)unit};
    if (!e2e_fd_command(recalibrate, sizeof recalibrate) || !e2e_fd_seek_end(unit)) return false;
    if (cylinder == 0) return true;
    const uint8_t seek[] E2E_ALIGNED = {0x0F, (uint8_t)unit, cylinder};
    return e2e_fd_command(seek, sizeof seek) && e2e_fd_seek_end(unit);
}

/* READ DATA or WRITE DATA of 1024-byte sectors from R `sector` to `last`
 * (through head 1 too with multi_track) on a cylinder the head is on.
 * True when the result bytes say it went well. */
static inline bool e2e_fd_transfer(unsigned unit, bool write, uint8_t cylinder, uint8_t head, uint8_t sector,
                                   uint8_t last, bool multi_track, uint32_t memory, uint16_t bytes) {
    e2e_dma_start(0, E2E_FDC_DATA, memory, bytes, !write, 0x02);
    const uint8_t command[] E2E_ALIGNED = {(uint8_t)((write ? 0x45 : 0x46) | (multi_track ? 0x80 : 0)),
                               (uint8_t)(head << 2 | unit), cylinder, head, sector, 3, last, 0x1B, 0xFF};
    if (!e2e_fd_command(command, sizeof command)) return false;
    uint8_t r[7] E2E_ALIGNED = {0xFF, 0xFF, 0xFF};
    if (e2e_fd_result(r, 7) != 7) return false;
    /* Ending on the last sector without terminal count reports end of
     * cylinder with an abnormal end; anything else is an error. */
    const bool normal = (r[0] & 0xC0) == 0 && r[1] == 0 && r[2] == 0;
    const bool end_of_cylinder = (r[0] & 0xC0) == 0x40 && r[1] == 0x80 && r[2] == 0;
    return normal || end_of_cylinder;
}

/* ------------------------------------------------------------ SASI */

#define E2E_SASI_DATA 0xE96001u
#define E2E_SASI_STATUS 0xE96003u
#define E2E_SASI_SELECT 0xE96007u

/* Reads `count` 256-byte sectors from `sector` of unit 0; false when the
 * controller does not answer or the status is not good. */
static inline bool e2e_sasi_read(uint32_t sector, uint8_t count, uint32_t memory) {
    const uint8_t cdb[6] E2E_ALIGNED = {0x08, (uint8_t)(sector >> 16 & 0x1F), (uint8_t)(sector >> 8), (uint8_t)sector, count, 0};
    e2e_dma_start(1, E2E_SASI_DATA, memory, (uint16_t)(count * 256u), true, 0x02);
    rom_poke8(E2E_SASI_SELECT, 0x01);
    if (!e2e_wait8(E2E_SASI_STATUS, 0x1F, 0x02)) return false;
    rom_poke8(E2E_SASI_STATUS, 0x00);
    for (int i = 0; i < 6; ++i) {
        if (!e2e_wait8(E2E_SASI_STATUS, 0x1F, 0x0B)) return false;
        rom_poke8(E2E_SASI_DATA, cdb[i]);
    }
    if (!e2e_wait8(E2E_SASI_STATUS, 0x1F, 0x0F)) return false;
    const uint8_t status = rom_peek8(E2E_SASI_DATA);
    if (!e2e_wait8(E2E_SASI_STATUS, 0x1F, 0x1F)) return false;
    (void)rom_peek8(E2E_SASI_DATA);
    return status == 0;
}

/* ------------------------------------------------------------ SCSI */

#define E2E_SPC(n) (0xEA0001u + 2u * (n))
#define E2E_BDID 0
#define E2E_SCTL 1
#define E2E_SCMD 2
#define E2E_INTS 4
#define E2E_PSNS 5
#define E2E_SSTS 6
#define E2E_PCTL 8
#define E2E_DREG 10
#define E2E_TEMP 11
#define E2E_TCH 12
#define E2E_TCM 13
#define E2E_TCL 14

static inline void e2e_spc_counter(uint32_t n) {
    rom_poke8(E2E_SPC(E2E_TCH), (uint8_t)(n >> 16));
    rom_poke8(E2E_SPC(E2E_TCM), (uint8_t)(n >> 8));
    rom_poke8(E2E_SPC(E2E_TCL), (uint8_t)n);
}

static inline bool e2e_spc_by_hand(uint8_t phase, uint8_t* byte) {
    if (!e2e_wait8(E2E_SPC(E2E_PSNS), 0x87, (uint8_t)(0x80 | phase))) return false;
    rom_poke8(E2E_SPC(E2E_SCMD), 0xE0);
    *byte = rom_peek8(E2E_SPC(E2E_TEMP));
    rom_poke8(E2E_SPC(E2E_SCMD), 0xC0);
    return true;
}

/* READ(6) of `count` 512-byte blocks from `block` of the target `id`. */
static inline bool e2e_scsi_read(unsigned id, uint32_t block, uint8_t count, uint32_t memory) {
    const uint8_t cdb[6] E2E_ALIGNED = {0x08, (uint8_t)(block >> 16 & 0x1F), (uint8_t)(block >> 8), (uint8_t)block, count, 0};
    const uint32_t length = count * 512u;
    rom_poke8(E2E_SPC(E2E_SCTL), 0x00);
    rom_poke8(E2E_SPC(E2E_BDID), 7);
    rom_poke8(E2E_SPC(E2E_INTS), 0xFF);
    rom_poke8(E2E_SPC(E2E_TEMP), (uint8_t)(1u << id | 0x80));
    e2e_spc_counter(0x2000);
    rom_poke8(E2E_SPC(E2E_SCMD), 0x20);
    if (!e2e_wait8(E2E_SPC(E2E_INTS), 0xFF, 0x10)) return false;
    rom_poke8(E2E_SPC(E2E_INTS), 0xFF);

    if (!e2e_wait8(E2E_SPC(E2E_PSNS), 0x87, 0x82)) return false;
    rom_poke8(E2E_SPC(E2E_PCTL), 2);
    e2e_spc_counter(sizeof cdb);
    rom_poke8(E2E_SPC(E2E_SCMD), 0x80);
    for (unsigned i = 0; i < sizeof cdb; ++i) {
        if (!e2e_wait8(E2E_SPC(E2E_SSTS), 0x02, 0x00)) return false;
        rom_poke8(E2E_SPC(E2E_DREG), cdb[i]);
    }
    if (!e2e_wait8(E2E_SPC(E2E_INTS), 0x10, 0x10)) return false;
    rom_poke8(E2E_SPC(E2E_INTS), 0xFF);

    if (!e2e_wait8(E2E_SPC(E2E_PSNS), 0x87, 0x81)) return false;
    rom_poke8(E2E_SPC(E2E_PCTL), 1);
    e2e_spc_counter(length);
    rom_poke8(E2E_SPC(E2E_SCMD), 0x80);
    e2e_dma_start(1, E2E_SPC(E2E_DREG), memory, (uint16_t)length, true, 0x01);
    if (!e2e_wait8(E2E_DMAC(1) + E2E_CSR, 0x80, 0x80)) return false;
    if (!e2e_wait8(E2E_SPC(E2E_INTS), 0x10, 0x10)) return false;
    rom_poke8(E2E_SPC(E2E_INTS), 0xFF);

    uint8_t status = 0xFF, message = 0xFF;
    if (!e2e_spc_by_hand(3, &status) || !e2e_spc_by_hand(7, &message)) return false;
    if (!e2e_wait8(E2E_SPC(E2E_INTS), 0x20, 0x20)) return false;
    rom_poke8(E2E_SPC(E2E_INTS), 0xFF);
    return status == 0;
}

/* ------------------------------------------------------------ SRAM */

#define E2E_SRAM 0xED0000u
#define E2E_SRAM_LOCK 0xE8E00Du

static inline void e2e_sram_unlock(void) { rom_poke8(E2E_SRAM_LOCK, 0x31); }
static inline void e2e_sram_lock(void) { rom_poke8(E2E_SRAM_LOCK, 0x00); }

/* ------------------------------------------------------------ screen */

#define E2E_VIDEO_R0 0xE82400u
#define E2E_VIDEO_R1 0xE82500u
#define E2E_VIDEO_R2 0xE82600u
#define E2E_TEXT_PALETTE 0xE82200u
#define E2E_GRAPHIC_PALETTE 0xE82000u
#define E2E_CONTRAST 0xE8E001u
#define E2E_TEXT_PLANE0 0xE00000u
#define E2E_TEXT_LINE_BYTES 128u
#define E2E_GVRAM 0xC00000u

/* 768 x 512 dots at 31 kHz, 16 graphic colours in 512 x 512 pages, full
 * contrast, everything dark. */
static inline void e2e_screen_setup(void) {
    rom_crtc_768x512();
    rom_poke16(E2E_VIDEO_R0, 0x0000);
    rom_poke8(E2E_CONTRAST, 0x0F);
    rom_poke16(E2E_VIDEO_R2, 0x0000);
}

#endif
