/* Reads one sector of the SASI disk (unit 0) and one block each of the SCSI
 * disk (ID 0) and the SCSI CD-ROM (ID 1), every time through DMA channel 1,
 * the way a driver does, and reports what it read through the MIDI board.
 *
 * SASI: selection, command bytes through the data port, the data through
 * channel 1 on the controller's request line, status and message through the
 * data port. SCSI: selection and the command by programmed transfer through
 * the SPC, the data through channel 1 in auto-request mode from the SPC's
 * FIFO, status and message by hand with Set/Reset ACK/REQ.
 *
 * Reports: tag 1 the SASI sector, tag 2 the SCSI disk block, tag 3 the
 * CD-ROM block in two halves, tag 4 eleven summary bytes: the status and message byte of
 * each read (SASI, disk, CD-ROM), DMAC channel 1's CSR after each read, and
 * the board ROM's first boot-entry word (0xEA0020); tag 5 "done". A step
 * that times out reports its name with tag 6 instead. */
#include "midi_report.h"
#include "rom_runtime.h"

#define SASI_DATA 0xE96001u
#define SASI_STATUS 0xE96003u
#define SASI_SELECT 0xE96007u

#define SPC(n) (0xEA0001u + 2u * (n))
#define BDID 0
#define SCTL 1
#define SCMD 2
#define INTS 4
#define PSNS 5
#define SSTS 6
#define PCTL 8
#define DREG 10
#define TEMP 11
#define TCH 12
#define TCM 13
#define TCL 14

#define DMAC1 0xE84040u
#define CSR (DMAC1 + 0x00)
#define DCR (DMAC1 + 0x04)
#define OCR (DMAC1 + 0x05)
#define SCR (DMAC1 + 0x06)
#define CCR (DMAC1 + 0x07)
#define MTC (DMAC1 + 0x0A)
#define MAR (DMAC1 + 0x0C)
#define DAR (DMAC1 + 0x14)

#define SASI_SECTOR 0x123u
#define DISK_BLOCK 0x45u
#define CD_BLOCK 7u

static uint8_t sasi_buffer[256];
static uint8_t disk_buffer[512];
static uint8_t cd_buffer[2048];
/* Volatile: gcc for the 68000 would otherwise merge neighbouring byte stores
 * into word stores at odd addresses, which the 68000 refuses. */
static volatile uint8_t summary[11];

static void fail(const char* step) {
    midi_report_text(6, step);
    midi_report_drain();
    rom_halt(1);
}

/* Polls until (byte at address & mask) == value. */
static void wait8(uint32_t address, uint8_t mask, uint8_t value, const char* step) {
    for (uint32_t i = 0; i < 100000u; ++i) {
        if ((rom_peek8(address) & mask) == value) return;
    }
    fail(step);
}

/* Channel 1 from the device at dar into memory, bytes, memory address up. */
static void dma_start(uint32_t dar, void* buffer, uint16_t count, uint8_t request_mode) {
    rom_poke8(CSR, 0xFF);
    rom_poke8(DCR, 0x00);
    rom_poke8(OCR, (uint8_t)(0x80 | request_mode));
    rom_poke8(SCR, 0x04);
    rom_poke16(MTC, count);
    rom_poke32(MAR, (uint32_t)(uintptr_t)buffer);
    rom_poke32(DAR, dar);
    rom_poke8(CCR, 0x80);
}

static void sasi_read(void) {
    static const uint8_t cdb[6] = {0x08, 0x00, (uint8_t)(SASI_SECTOR >> 8), (uint8_t)SASI_SECTOR, 1, 0};
    /* External request: the controller's request line paces the channel. */
    dma_start(SASI_DATA, sasi_buffer, sizeof sasi_buffer, 0x02);
    rom_poke8(SASI_SELECT, 0x01);
    wait8(SASI_STATUS, 0x1F, 0x02, "sasi selection");
    rom_poke8(SASI_STATUS, 0x00);
    for (int i = 0; i < 6; ++i) {
        wait8(SASI_STATUS, 0x1F, 0x0B, "sasi command phase");
        rom_poke8(SASI_DATA, cdb[i]);
    }
    wait8(SASI_STATUS, 0x1F, 0x0F, "sasi status phase");
    summary[0] = rom_peek8(SASI_DATA);
    wait8(SASI_STATUS, 0x1F, 0x1F, "sasi message phase");
    summary[1] = rom_peek8(SASI_DATA);
    summary[6] = rom_peek8(CSR);
}

static void spc_counter(uint32_t n) {
    rom_poke8(SPC(TCH), (uint8_t)(n >> 16));
    rom_poke8(SPC(TCM), (uint8_t)(n >> 8));
    rom_poke8(SPC(TCL), (uint8_t)n);
}

/* One byte of the status or message phase, by hand. */
static uint8_t spc_by_hand(uint8_t phase, const char* step) {
    wait8(SPC(PSNS), 0x87, (uint8_t)(0x80 | phase), step);
    rom_poke8(SPC(SCMD), 0xE0);
    const uint8_t byte = rom_peek8(SPC(TEMP));
    rom_poke8(SPC(SCMD), 0xC0);
    return byte;
}

/* status_message: where the status and message bytes go; csr: channel 1's
 * CSR after the data. */
static void scsi_read(int id, const uint8_t* cdb, int cdb_length, void* buffer, uint16_t length,
                      volatile uint8_t* status_message, volatile uint8_t* csr) {
    rom_poke8(SPC(INTS), 0xFF);
    rom_poke8(SPC(TEMP), (uint8_t)(1u << id | 0x80));
    spc_counter(0x2000);
    rom_poke8(SPC(SCMD), 0x20);
    wait8(SPC(INTS), 0xFF, 0x10, "scsi selection");
    rom_poke8(SPC(INTS), 0xFF);

    wait8(SPC(PSNS), 0x87, 0x82, "scsi command phase");
    rom_poke8(SPC(PCTL), 2);
    spc_counter((uint32_t)cdb_length);
    rom_poke8(SPC(SCMD), 0x80);
    for (int i = 0; i < cdb_length; ++i) {
        wait8(SPC(SSTS), 0x02, 0x00, "scsi fifo");
        rom_poke8(SPC(DREG), cdb[i]);
    }
    wait8(SPC(INTS), 0x10, 0x10, "scsi command sent");
    rom_poke8(SPC(INTS), 0xFF);

    wait8(SPC(PSNS), 0x87, 0x81, "scsi data phase");
    rom_poke8(SPC(PCTL), 1);
    spc_counter(length);
    rom_poke8(SPC(SCMD), 0x80);
    /* Auto-request: the channel takes bytes as fast as the FIFO gives them. */
    dma_start(SPC(DREG), buffer, length, 0x01);
    wait8(CSR, 0x80, 0x80, "scsi dma");
    *csr = rom_peek8(CSR);
    wait8(SPC(INTS), 0x10, 0x10, "scsi transfer complete");
    rom_poke8(SPC(INTS), 0xFF);

    status_message[0] = spc_by_hand(3, "scsi status phase");
    status_message[1] = spc_by_hand(7, "scsi message phase");
    wait8(SPC(INTS), 0x20, 0x20, "scsi disconnect");
    rom_poke8(SPC(INTS), 0xFF);
}

int main(void) {
    midi_report_init();

    sasi_read();

    rom_poke8(SPC(SCTL), 0x00);
    rom_poke8(SPC(BDID), 7);
    static const uint8_t read6[6] = {0x08, 0x00, 0x00, DISK_BLOCK, 1, 0};
    scsi_read(0, read6, sizeof read6, disk_buffer, sizeof disk_buffer, &summary[2], &summary[7]);
    static const uint8_t read10[10] = {0x28, 0, 0, 0, 0, CD_BLOCK, 0, 0, 1, 0};
    scsi_read(1, read10, sizeof read10, cd_buffer, sizeof cd_buffer, &summary[4], &summary[8]);

    const uint16_t boot_entry = rom_peek16(0xEA0020u);
    summary[9] = (uint8_t)(boot_entry >> 8);
    summary[10] = (uint8_t)boot_entry;

    midi_report(1, sasi_buffer, sizeof sasi_buffer);
    midi_report(2, disk_buffer, sizeof disk_buffer);
    midi_report(3, cd_buffer, 1024); /* a report carries at most 2046 bytes */
    midi_report(3, cd_buffer + 1024, 1024);
    midi_report(4, (const void*)summary, sizeof summary);
    midi_report_text(5, "done");
    midi_report_drain();
    for (;;) {
    }
}
