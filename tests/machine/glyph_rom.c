/* Sets text colour 1 to red, turns the text screen on and copies the CG
 * ROM's glyph of 'A' into text plane 0 at dots 16-23 of rows 32-47. */
#include "rom_runtime.h"

#define TEXT_PLANE0 0xE00000u
#define TEXT_ROW_BYTES 128u

int main(void) {
    rom_poke16(0xE82202, 0x07C0); /* text palette entry 1: red */
    rom_poke16(0xE82600, 0x0020); /* video controller R2: text on */
    const volatile uint8_t* glyph = rom_font8x16_glyph('A');
    for (uint32_t r = 0; r < 16; ++r) rom_poke8(TEXT_PLANE0 + (32 + r) * TEXT_ROW_BYTES + 2, glyph[r]);
    for (;;) {
    }
}
