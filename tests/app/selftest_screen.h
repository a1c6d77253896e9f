/* The screen set-up both self-test ROMs share: the CRTC in the 768 x 512
 * 31 kHz mode, full contrast, text palette colour 1 white. Only the lit ROM
 * then turns the text layer on and fills text plane 0. */
#ifndef YANTU_TESTS_APP_SELFTEST_SCREEN_H
#define YANTU_TESTS_APP_SELFTEST_SCREEN_H

#include "rom_runtime.h"

#define VIDEO_R0 0xE82400u
#define VIDEO_R1 0xE82500u
#define VIDEO_R2 0xE82600u
#define TEXT_PALETTE 0xE82200u
#define GRAPHIC_PALETTE 0xE82000u
#define SYSPORT_CONTRAST 0xE8E001u
#define TEXT_PLANE0 0xE00000u
#define TEXT_LINE_BYTES 128u

static inline void selftest_screen_setup(void) {
    rom_crtc_768x512();
    rom_poke16(VIDEO_R0, 0x0000);
    rom_poke8(SYSPORT_CONTRAST, 0x0F);
    rom_poke16(GRAPHIC_PALETTE, 0x0000); /* black behind everything */
    rom_poke16(TEXT_PALETTE, 0x0000);
    rom_poke16(TEXT_PALETTE + 2, 0xFFFE); /* colour 1: white */
}

#endif
