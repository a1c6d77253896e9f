/* An IPL that lights the screen: text plane 0 filled with stripes over the
 * whole 768 x 512 picture, shown in white. */
#include "selftest_screen.h"

int main(void) {
    selftest_screen_setup();
    for (uint32_t line = 0; line < 512; ++line) {
        /* Alternating stripes of 8 dots: half the picture lit. */
        for (uint32_t column = 0; column < 96; ++column)
            rom_poke8(TEXT_PLANE0 + line * TEXT_LINE_BYTES + column, (column & 1) ? 0x00 : 0xFF);
    }
    rom_poke16(VIDEO_R1, 0x12E4); /* text in front of sprites and graphics */
    rom_poke16(VIDEO_R2, 0x0020); /* text layer on */
    for (;;) {
    }
}
