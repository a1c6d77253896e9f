/* Writes an ever-growing count to a device window, one word per pass. */
#include "rom_runtime.h"

#define DEVICE 0xE9E000u

int main(void) {
    for (uint16_t n = 1;; ++n) rom_poke16(DEVICE, n);
}
