/* Keys one OPM tone: channel 0 as a single sine carrier (operator C2 of
 * algorithm 7, the other three silenced) on key code 0x4A, waiting for the
 * busy flag before every data write as drivers do.
 *
 * Mailbox: 0x400 "TONE" once the key is on, 0x404 the busy polls seen. */
#include "rom_runtime.h"

#define MAILBOX 0x400u
#define OPM_ADDRESS 0xE90001u
#define OPM_DATA 0xE90003u

static uint32_t busy_polls;

static void opm_write(uint8_t reg, uint8_t data) {
    while (rom_peek8(OPM_DATA) & 0x80) ++busy_polls;
    rom_poke8(OPM_ADDRESS, reg);
    rom_poke8(OPM_DATA, data);
}

static const uint8_t tone[][2] = {
    {0x08, 0x00}, /* channel 0 keyed off */
    {0x20, 0xC7}, /* both outputs, no feedback, algorithm 7 */
    {0x28, 0x4A}, /* key code: octave 4, note A */
    {0x30, 0x00}, /* key fraction */
    {0x38, 0x00}, /* no modulation sensitivity */
    {0x40, 0x01}, {0x48, 0x01}, {0x50, 0x01}, {0x58, 0x01}, /* MUL 1 */
    {0x60, 0x7F}, {0x68, 0x7F}, {0x70, 0x7F}, {0x78, 0x00}, /* only C2 heard */
    {0x80, 0x1F}, {0x88, 0x1F}, {0x90, 0x1F}, {0x98, 0x1F}, /* fastest attack */
    {0xA0, 0x00}, {0xA8, 0x00}, {0xB0, 0x00}, {0xB8, 0x00}, /* no decay */
    {0xC0, 0x00}, {0xC8, 0x00}, {0xD0, 0x00}, {0xD8, 0x00},
    {0xE0, 0x0F}, {0xE8, 0x0F}, {0xF0, 0x0F}, {0xF8, 0x0F},
    {0x08, 0x78}, /* key on, all four operators */
};

int main(void) {
    for (unsigned i = 0; i < sizeof tone / sizeof tone[0]; ++i) opm_write(tone[i][0], tone[i][1]);
    rom_poke32(MAILBOX + 4, busy_polls);
    rom_poke32(MAILBOX, 0x544F4E45u);
    for (;;) {
    }
}
