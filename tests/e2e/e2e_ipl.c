/* A stand-in for the IPL ROM, enough to start the test disks the way the
 * real one starts a program: it formats an SRAM that lacks the signature,
 * picks the boot device from the SRAM (a SCSI ID's board entry, or the
 * standard order: floppy drive 0, SASI unit 0, SCSI ID 0), loads the first
 * 16 KB of the device to 0x10000 and jumps there.
 *
 * 0x400 says which device it booted from ('F', 'H', 'S') and 0x401 the unit.
 * When nothing boots it reports "no boot device" with tag 0x7F and stops. */
#include "e2e_drivers.h"
#include "midi_report.h"

static const uint8_t kSignature[8] E2E_ALIGNED = {0x82, 0x77, 0x36, 0x38, 0x30, 0x30, 0x30, 0x57};

#define SRAM_BOOT_ADDRESS 12u
#define SRAM_BOOT_SIGNATURE 24u
#define SCSI_BOOT_ENTRIES 0xEA0020u

static void format_sram(void) {
    for (unsigned i = 0; i < 8; ++i) {
        if (rom_peek8(E2E_SRAM + i) != kSignature[i]) break;
        if (i == 7) return;
    }
    e2e_sram_unlock();
    for (unsigned i = 0; i < 8; ++i) rom_poke8(E2E_SRAM + i, kSignature[i]);
    rom_poke16(E2E_SRAM + SRAM_BOOT_SIGNATURE, 0x0000); /* standard order */
    e2e_sram_lock();
}

/* The SCSI ID the SRAM asks for, or -1 for the standard order. */
static int scsi_boot_id(void) {
    if (rom_peek16(E2E_SRAM + SRAM_BOOT_SIGNATURE) != 0xA000) return -1;
    const uint32_t entry = rom_peek32(E2E_SRAM + SRAM_BOOT_ADDRESS);
    if (entry < SCSI_BOOT_ENTRIES || entry > SCSI_BOOT_ENTRIES + 0x1B || (entry & 3)) return -1;
    return (int)((entry - SCSI_BOOT_ENTRIES) / 4);
}

static bool boot_floppy(void) {
    if (!e2e_fd_inserted(0) || !e2e_fd_seek(0, 0)) return false;
    /* Cylinder 0, both sides: 16 sectors of 1024 bytes. */
    return e2e_fd_transfer(0, false, 0, 0, 1, 8, true, E2E_LOAD_ADDRESS, E2E_LOAD_BYTES);
}

int e2e_probe(uint32_t address);

static void start(char device, uint8_t unit) {
    rom_poke8(E2E_BOOT_DEVICE, (uint8_t)device);
    rom_poke8(E2E_BOOT_UNIT, unit);
    ((void (*)(void))E2E_LOAD_ADDRESS)();
}

int main(void) {
    format_sram();
    e2e_screen_setup();
    const int id = scsi_boot_id();
    if (id >= 0) {
        if (e2e_probe(E2E_SPC(E2E_BDID)) && e2e_scsi_read((unsigned)id, 0, E2E_LOAD_BYTES / 512, E2E_LOAD_ADDRESS)) start('S', (uint8_t)id);
    } else {
        if (boot_floppy()) start('F', 0);
        if (e2e_sasi_read(0, (uint8_t)(E2E_LOAD_BYTES / 256), E2E_LOAD_ADDRESS)) start('H', 0);
        if (e2e_probe(E2E_SPC(E2E_BDID)) && e2e_scsi_read(0, 0, E2E_LOAD_BYTES / 512, E2E_LOAD_ADDRESS)) start('S', 0);
    }
    midi_report_init();
    midi_report_text(0x7F, "no boot device");
    midi_report_drain();
    rom_halt(1);
}
