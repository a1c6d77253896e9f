/* An IPL that sets the screen up like the lit one but draws nothing. */
#include "selftest_screen.h"

int main(void) {
    selftest_screen_setup();
    rom_poke16(VIDEO_R2, 0x0000);
    for (;;) {
    }
}
