/* The whole-machine load: a CPU-bound program (a sieve of primes and a CRC
 * over its result, over and over) while the text screen, full of characters,
 * scrolls by one line every frame (from the MFP's vertical-blank interrupt)
 * so every line is composed again; eight OPM
 * channels hold a chord and the ADPCM streams codes through DMA channel 3.
 *
 * Mailbox: 0x400 counts finished sieve rounds, 0x404 frames scrolled. */
#include "rom_runtime.h"

#define MAILBOX 0x400u

#define CRTC(n) (0xE80000u + 2u * (n))
#define VIDEO_R1 0xE82500u
#define VIDEO_R2 0xE82600u
#define TEXT_PALETTE 0xE82200u
#define CONTRAST 0xE8E001u
#define TEXT_PLANE0 0xE00000u
#define MFP(n) (0xE88001u + 2u * (n))
#define MFP_AER 1
#define MFP_IERB 4
#define MFP_IMRB 10
#define MFP_VR 11
#define MFP_VECTORS 0x40u
#define MFP_GPIP4 6u /* V-DISP */
#define OPM_ADDRESS 0xE90001u
#define OPM_DATA 0xE90003u
#define PPI_PORT_C 0xE9A005u
#define ADPCM_COMMAND 0xE92001u
#define ADPCM_DATA 0xE92003u
#define DMAC3 0xE840C0u
#define CHAIN 0x500u
#define PATTERN 0x600u

#define SIEVE_SIZE 8192u

static uint8_t composite[SIEVE_SIZE];
static volatile uint16_t scroll_y;

static void screen(void) {
    rom_crtc_768x512();
    rom_poke8(CONTRAST, 0x0F);
    rom_poke16(TEXT_PALETTE + 2, 0xFFFE);
    /* 1024 lines of 128 characters from the CG ROM's font. */
    for (uint32_t row = 0; row < 64; ++row) {
        for (uint32_t column = 0; column < 128; ++column) {
            const volatile uint8_t* glyph = rom_font8x16_glyph((uint8_t)(0x21 + (row * 7 + column) % 94));
            for (uint32_t y = 0; y < 16; ++y) rom_poke8(TEXT_PLANE0 + (row * 16 + y) * 128 + column, glyph[y]);
        }
    }
    rom_poke16(VIDEO_R1, 0x12E4);
    rom_poke16(VIDEO_R2, 0x0020);
}

static void opm_write(uint8_t reg, uint8_t data) {
    while (rom_peek8(OPM_DATA) & 0x80) {
    }
    rom_poke8(OPM_ADDRESS, reg);
    rom_poke8(OPM_DATA, data);
}

/* Eight channels of algorithm 4 (two modulated carriers) on a chord. */
static void chord(void) {
    static const uint8_t key_codes[8] = {0x2A, 0x34, 0x3A, 0x3E, 0x44, 0x4A, 0x4E, 0x54};
    for (uint8_t ch = 0; ch < 8; ++ch) {
        opm_write(0x20 + ch, 0xC4);
        opm_write(0x28 + ch, key_codes[ch]);
        for (uint8_t op = 0; op < 4; ++op) {
            const uint8_t slot = (uint8_t)(ch + 8 * op);
            opm_write(0x40 + slot, 0x01 + op);
            opm_write(0x60 + slot, (op & 1) ? 0x08 : 0x20);
            opm_write(0x80 + slot, 0x1F);
            opm_write(0xA0 + slot, 0x00);
            opm_write(0xC0 + slot, 0x00);
            opm_write(0xE0 + slot, 0x0F);
        }
        opm_write(0x08, (uint8_t)(0x78 | ch));
    }
}

static void adpcm(void) {
    for (unsigned i = 0; i < 16; ++i) rom_poke8(PATTERN + i, i < 8 ? 0x44 : 0xCC);
    rom_poke32(CHAIN, PATTERN);
    rom_poke16(CHAIN + 4, 16);
    rom_poke32(CHAIN + 6, CHAIN);
    rom_poke8(PPI_PORT_C, 2u << 2);
    rom_poke8(DMAC3 + 0x04, 0x80);
    rom_poke8(DMAC3 + 0x05, 0x0C | 0x02);
    rom_poke8(DMAC3 + 0x06, 0x04);
    rom_poke32(DMAC3 + 0x14, ADPCM_DATA);
    rom_poke32(DMAC3 + 0x1C, CHAIN);
    rom_poke8(DMAC3 + 0x07, 0x80);
    rom_poke8(ADPCM_COMMAND, 0x02);
}

/* One line of scroll at the start of each vertical blank: GPIP 4 (V-DISP)
 * falls when the display period ends. */
__attribute__((interrupt)) static void on_blank(void) {
    scroll_y = (uint16_t)((scroll_y + 1) & 1023);
    rom_poke16(CRTC(11), scroll_y);
    rom_poke32(MAILBOX + 4, rom_peek32(MAILBOX + 4) + 1);
}

__attribute__((interrupt)) static void on_other(void) {}

static void blank_interrupt(void) {
    for (unsigned v = MFP_VECTORS; v < MFP_VECTORS + 16; ++v) rom_set_vector(v, on_other);
    rom_set_vector(24, on_other);
    rom_set_vector(MFP_VECTORS + MFP_GPIP4, on_blank);
    rom_poke8(MFP(MFP_VR), MFP_VECTORS); /* automatic end of interrupt */
    rom_poke8(MFP(MFP_AER), (uint8_t)(rom_peek8(MFP(MFP_AER)) & ~0x10u)); /* falling edge */
    rom_poke8(MFP(MFP_IERB), 1u << MFP_GPIP4);
    rom_poke8(MFP(MFP_IMRB), 1u << MFP_GPIP4);
    rom_set_sr(0x2500);
}

static uint32_t crc32(const uint8_t* data, uint32_t length, uint32_t crc) {
    crc = ~crc;
    for (uint32_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

int main(void) {
    screen();
    chord();
    adpcm();
    blank_interrupt();
    uint32_t crc = 0;
    for (;;) {
        memset(composite, 0, sizeof composite);
        for (uint32_t i = 2; i < SIEVE_SIZE; ++i) {
            if (composite[i]) continue;
            for (uint32_t j = i * 2; j < SIEVE_SIZE; j += i) composite[j] = 1;
        }
        crc = crc32(composite, SIEVE_SIZE, crc);
        rom_poke32(MAILBOX, rom_peek32(MAILBOX) + 1);
    }
}
