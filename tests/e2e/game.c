/* The game on the test disks: what a program loaded by the IPL does with the
 * machine, each step reported through the MIDI board.
 *
 * 1. Counts its starts in the SRAM (unlocked through the system port).
 * 2. Draws: "YANTU" in text plane 0 from the CG ROM font at dot (16, 32), a
 *    solid text block at x 512-767, y 300-427, and a graphic box in page 0 at
 *    x 64-255, y 300-427 (the 512-dot page shows again right of dot 511, where
 *    the text block covers it). The box is red on the first start and green on a
 *    later one (by the SRAM count); the text is white until the floppy's
 *    save sector has been written once, yellow afterwards. A second graphic
 *    box at x 320-447, y 100-163 tells the boot device: magenta for a
 *    floppy, grey for SASI, dark blue for SCSI.
 * 3. Sound: OPM channel 0 on key code 0x4A (a sine carrier), and ADPCM codes
 *    streamed by DMA channel 3 that swing with a period of 16 samples; then a
 *    MIDI Note On (0x90 0x45 0x64).
 * 4. Booted from a floppy: reads the save sector (C 1 H 0 R 2) of drive 0,
 *    writes its count plus one back, reads the label of drive 1. A disk
 *    labelled "E2E GAME DISK 1/2" then asks for its second disk: it ejects
 *    both drives, waits for a disk in drive 0 and reports both labels.
 * 5. Reports every byte from the keyboard and every mouse packet that moves
 *    or changes the buttons, and joystick port 1 whenever it changes, forever.
 *    Pressing A turns the text cyan; the left mouse button turns the graphic
 *    box blue. Pressing B draws a 32 x 16 text block at (96, 200), pressing C
 *    a 32 x 16 graphic block in the box's colour at (400, 200): changes to a
 *    few rows of VRAM alone, with no register or palette write.
 *
 * Every report also stays in RAM for tests that cannot see the MIDI: 64
 * bytes per tag at 0x1000 + 64 x tag (the error tag at 0x1000), the length
 * of the last report with that tag, then up to 63 of its bytes.
 *
 * Floppy layout: cylinder 0 holds this program; C 1 H 0 R 1 starts with the
 * disk's label (NUL-terminated), C 1 H 0 R 2 with "SAVE" and a 32-bit count. */
#include "e2e_drivers.h"
#include "midi_report.h"

enum {
    kTagBoot = 1,       /* device, unit, SRAM start count (4 bytes) */
    kTagDrawn = 2,      /* "drawn" */
    kTagSound = 3,      /* "sound" */
    kTagSave = 4,       /* the save count found on the floppy (4 bytes) */
    kTagDrive1 = 5,     /* the label in drive 1, or "none" */
    kTagSwap = 6,       /* "insert disk 2" */
    kTagSwapped = 7,    /* "<label in drive 0>|<label in drive 1>" */
    kTagReady = 8,      /* "ready": input from here on */
    kTagKey = 9,        /* one byte from the keyboard */
    kTagMouse = 10,     /* a mouse packet */
    kTagJoystick = 11,  /* joystick port 1 as read, on every change */
    kTagError = 0x7E,   /* what failed */
};

#define MAILBOX 0x1000u
#define SRAM_GAME 0x3F00u /* "E2E!" then the start count */
#define SECTOR 0x20000u   /* a 1024-byte buffer in RAM */

#define OPM_ADDRESS 0xE90001u
#define OPM_DATA 0xE90003u
#define PPI_PORT_C 0xE9A005u
#define ADPCM_COMMAND 0xE92001u
#define ADPCM_DATA 0xE92003u
#define ADPCM_CHAIN 0x500u
#define ADPCM_PATTERN 0x600u

#define MFP(n) (0xE88001u + 2u * (n))
#define MFP_UCR 20
#define MFP_RSR 21
#define MFP_TSR 22
#define MFP_UDR 23

#define PPI_PORT_A 0xE9A001u /* joystick port 1, active low */
#define SCC_B_CONTROL 0xE98001u
#define SCC_B_DATA 0xE98003u

static void report(uint8_t tag, const void* data, size_t length) {
    midi_report(tag, data, length);
    const uint32_t slot = MAILBOX + (tag < 16 ? tag : 0) * 64u;
    const uint8_t* p = (const uint8_t*)data;
    if (length > 63) length = 63;
    rom_poke8(slot, (uint8_t)length);
    for (size_t i = 0; i < length; ++i) rom_poke8(slot + 1 + i, p[i]);
}

static void report_text(uint8_t tag, const char* text) {
    size_t length = 0;
    while (text[length]) ++length;
    report(tag, text, length);
}

static void fail(const char* what) {
    report_text(kTagError, what);
    midi_report_drain();
    rom_halt(1);
}

static uint32_t count_start(void) {
    uint32_t count = 0;
    if (rom_peek32(E2E_SRAM + SRAM_GAME) == 0x45324521u) count = rom_peek32(E2E_SRAM + SRAM_GAME + 4);
    e2e_sram_unlock();
    rom_poke32(E2E_SRAM + SRAM_GAME, 0x45324521u);
    rom_poke32(E2E_SRAM + SRAM_GAME + 4, count + 1);
    e2e_sram_lock();
    return count;
}

static void draw(bool later_start, bool saved_before, uint8_t device) {
    rom_poke16(E2E_GRAPHIC_PALETTE, 0x0000);
    rom_poke16(E2E_GRAPHIC_PALETTE + 6, device == 'F' ? 0x07FE : device == 'H' ? 0x8420 : 0x0020);
    rom_poke16(E2E_GRAPHIC_PALETTE + 4, later_start ? 0xF800 : 0x07C0); /* green or red */
    rom_poke16(E2E_TEXT_PALETTE, 0x0000);
    rom_poke16(E2E_TEXT_PALETTE + 2, saved_before ? 0xFFC0 : 0xFFFE); /* yellow or white */

    static const char kTitle[] E2E_ALIGNED = "YANTU";
    for (unsigned c = 0; kTitle[c]; ++c) {
        const volatile uint8_t* glyph = rom_font8x16_glyph((uint8_t)kTitle[c]);
        for (unsigned row = 0; row < 16; ++row)
            rom_poke8(E2E_TEXT_PLANE0 + (32 + row) * E2E_TEXT_LINE_BYTES + 2 + c, glyph[row]);
    }
    for (uint32_t y = 300; y < 428; ++y) {
        for (uint32_t x = 512 / 8; x < 768 / 8; ++x) rom_poke8(E2E_TEXT_PLANE0 + y * E2E_TEXT_LINE_BYTES + x, 0xFF);
        for (uint32_t x = 64; x < 256; ++x) rom_poke16(E2E_GVRAM + (y * 512 + x) * 2, 0x0002);
    }
    for (uint32_t y = 100; y < 164; ++y) {
        for (uint32_t x = 320; x < 448; ++x) rom_poke16(E2E_GVRAM + (y * 512 + x) * 2, 0x0003);
    }
    rom_poke16(E2E_VIDEO_R1, 0x12E4); /* text in front of graphics */
    rom_poke16(E2E_VIDEO_R2, 0x0021); /* text and graphic page 0 on */
}

static void opm_write(uint8_t reg, uint8_t data) {
    while (rom_peek8(OPM_DATA) & 0x80) {
    }
    rom_poke8(OPM_ADDRESS, reg);
    rom_poke8(OPM_DATA, data);
}

static void play(void) {
    static const uint8_t tone[][2] = {
        {0x08, 0x00}, {0x20, 0xC7}, {0x28, 0x4A}, {0x30, 0x00}, {0x38, 0x00}, /* algorithm 7, A4 */
        {0x40, 0x01}, {0x48, 0x01}, {0x50, 0x01}, {0x58, 0x01},
        {0x60, 0x7F}, {0x68, 0x7F}, {0x70, 0x7F}, {0x78, 0x00}, /* only C2 heard */
        {0x80, 0x1F}, {0x88, 0x1F}, {0x90, 0x1F}, {0x98, 0x1F},
        {0xA0, 0x00}, {0xA8, 0x00}, {0xB0, 0x00}, {0xB8, 0x00},
        {0xC0, 0x00}, {0xC8, 0x00}, {0xD0, 0x00}, {0xD8, 0x00},
        {0xE0, 0x0F}, {0xE8, 0x0F}, {0xF0, 0x0F}, {0xF8, 0x0F},
        {0x08, 0x78},
    };
    for (unsigned i = 0; i < sizeof tone / sizeof tone[0]; ++i) opm_write(tone[i][0], tone[i][1]);

    /* Eight codes up, eight down, over and over: a chain of one entry that
     * links to itself. */
    for (unsigned i = 0; i < 8; ++i) rom_poke8(ADPCM_PATTERN + i, i < 4 ? 0x44 : 0xCC);
    rom_poke32(ADPCM_CHAIN, ADPCM_PATTERN);
    rom_poke16(ADPCM_CHAIN + 4, 8);
    rom_poke32(ADPCM_CHAIN + 6, ADPCM_CHAIN);
    rom_poke8(PPI_PORT_C, 2u << 2); /* 15625 Hz, both sides */
    const uint32_t ch3 = E2E_DMAC(3);
    rom_poke8(ch3 + E2E_CSR, 0xFF);
    rom_poke8(ch3 + E2E_DCR, 0x80);
    rom_poke8(ch3 + E2E_OCR, 0x0C | 0x02); /* memory to device, bytes, link array, external requests */
    rom_poke8(ch3 + E2E_SCR, 0x04);
    rom_poke32(ch3 + E2E_DAR, ADPCM_DATA);
    rom_poke32(ch3 + 0x1C, ADPCM_CHAIN); /* BAR */
    rom_poke8(ch3 + E2E_CCR, 0x80);
    rom_poke8(ADPCM_COMMAND, 0x02);

    midi_report_byte(0x90);
    midi_report_byte(0x45);
    midi_report_byte(0x64);
}

/* The sector of C 1 H 0 R `r` of a drive into SECTOR. */
static bool read_sector(unsigned unit, uint8_t r) {
    return e2e_fd_seek(unit, 1) && e2e_fd_transfer(unit, false, 1, 0, r, r, false, SECTOR, 1024);
}

static void label_of(unsigned unit, char* out, unsigned size) {
    const char* none = "none";
    unsigned n = 0;
    if (e2e_fd_inserted(unit) && read_sector(unit, 1)) {
        for (; n + 1 < size && n < 64 && rom_peek8(SECTOR + n); ++n) out[n] = (char)rom_peek8(SECTOR + n);
    } else {
        for (; none[n]; ++n) out[n] = none[n];
    }
    out[n] = 0;
}

static bool same(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

static uint32_t save_count(void) {
    if (!read_sector(0, 2)) fail("read save");
    const uint32_t count = rom_peek32(SECTOR) == 0x53415645u ? rom_peek32(SECTOR + 4) : 0;
    rom_poke32(SECTOR, 0x53415645u);
    rom_poke32(SECTOR + 4, count + 1);
    if (!e2e_fd_transfer(0, true, 1, 0, 2, 2, false, SECTOR, 1024)) fail("write save");
    return count;
}

static void swap_disks(void) {
    report_text(kTagSwap, "insert disk 2");
    e2e_fd_eject(0);
    e2e_fd_eject(1);
    while (!e2e_fd_inserted(0)) {
    }
    char text[2 * 65 + 1] E2E_ALIGNED;
    label_of(0, text, 65);
    unsigned n = 0;
    while (text[n]) ++n;
    text[n++] = '|';
    label_of(1, text + n, 65);
    report_text(kTagSwapped, text);
}

static void scc_write(unsigned reg, uint8_t value) {
    rom_poke8(SCC_B_CONTROL, (uint8_t)reg);
    rom_poke8(SCC_B_CONTROL, value);
}

/* Asks the mouse for a packet and waits for its three bytes. */
static bool mouse_packet(uint8_t* packet) {
    scc_write(5, 0x02);
    unsigned got = 0;
    for (uint32_t i = 0; i < 20000u && got < 3; ++i) {
        rom_poke8(SCC_B_CONTROL, 0);
        if (rom_peek8(SCC_B_CONTROL) & 0x01) packet[got++] = rom_peek8(SCC_B_DATA);
    }
    scc_write(5, 0x00);
    return got == 3;
}

int main(void) {
    midi_report_init();
    const uint8_t device = rom_peek8(E2E_BOOT_DEVICE);
    const uint32_t starts = count_start();
    const uint8_t boot[6] E2E_ALIGNED = {device, rom_peek8(E2E_BOOT_UNIT), (uint8_t)(starts >> 24), (uint8_t)(starts >> 16),
                             (uint8_t)(starts >> 8), (uint8_t)starts};
    report(kTagBoot, boot, sizeof boot);

    uint32_t saves = 0;
    char label[65] E2E_ALIGNED;
    if (device == 'F') saves = save_count();
    draw(starts > 0, saves > 0, device);
    report_text(kTagDrawn, "drawn");
    play();
    report_text(kTagSound, "sound");

    if (device == 'F') {
        const uint8_t save[4] E2E_ALIGNED = {(uint8_t)(saves >> 24), (uint8_t)(saves >> 16), (uint8_t)(saves >> 8),
                                             (uint8_t)saves};
        report(kTagSave, save, sizeof save);
        label_of(1, label, sizeof label);
        report_text(kTagDrive1, label);
        char own[65] E2E_ALIGNED;
        label_of(0, own, sizeof own);
        if (same(own, "E2E GAME DISK 1/2")) swap_disks();
    }

    rom_poke8(MFP(MFP_UCR), 0x88); /* clock / 16, 8 data bits */
    rom_poke8(MFP(MFP_RSR), 0x01);
    rom_poke8(MFP(MFP_TSR), 0x01);
    rom_poke8(MFP(MFP_UDR), 0x49); /* keyboard: start sending */
    scc_write(9, 0xC0);           /* hardware reset */
    scc_write(3, 0x01);           /* receiver on, no interrupts */
    report_text(kTagReady, "ready");

    uint8_t buttons = 0;
    uint8_t stick = 0;
    bool stick_seen = false;
    for (;;) {
        const uint8_t now = rom_peek8(PPI_PORT_A);
        if (!stick_seen || now != stick) {
            report(kTagJoystick, &now, 1);
            stick = now;
            stick_seen = true;
        }
        if (rom_peek8(MFP(MFP_RSR)) & 0x80) {
            const uint8_t key = rom_peek8(MFP(MFP_UDR));
            report(kTagKey, &key, 1);
            if (key == 0x1E) rom_poke16(E2E_TEXT_PALETTE + 2, 0xF83E);
            if (key == 0x2E) {
                for (uint32_t y = 200; y < 216; ++y) rom_poke32(E2E_TEXT_PLANE0 + y * E2E_TEXT_LINE_BYTES + 12, 0xFFFFFFFFu);
            }
            if (key == 0x2C) {
                for (uint32_t y = 200; y < 216; ++y) {
                    for (uint32_t x = 400; x < 432; ++x) rom_poke16(E2E_GVRAM + (y * 512 + x) * 2, 0x0002);
                }
            }
        }
        uint8_t packet[3] E2E_ALIGNED;
        if (mouse_packet(packet) && (packet[0] != buttons || packet[1] || packet[2])) {
            report(kTagMouse, packet, 3);
            buttons = packet[0];
            if (buttons & 0x02) rom_poke16(E2E_GRAPHIC_PALETTE + 4, 0x003E);
        }
    }
}
