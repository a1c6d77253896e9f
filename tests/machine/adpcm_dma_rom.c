/* Streams ADPCM codes through DMA channel 3 forever: a link-array chain of
 * one entry that links to itself, over a 16-byte pattern of 16 codes 0x4
 * (up) and 16 codes 0xC (down), so the decoder swings between its limits
 * every 32 samples. The PPI selects divider 512 (15625 Hz at 8 MHz) and the
 * pan given by PAN (0 both sides, 3 none).
 *
 * Mailbox: 0x400 "PLAY" once the ADPCM plays; 0x500 the chain entry, 0x600
 * the pattern. */
#include "rom_runtime.h"

#ifndef PAN
#define PAN 0
#endif

#define MAILBOX 0x400u
#define CHAIN 0x500u
#define PATTERN 0x600u

#define PPI_PORT_C 0xE9A005u
#define ADPCM_COMMAND 0xE92001u
#define ADPCM_DATA 0xE92003u
#define DMAC_CH3 0xE840C0u
#define DCR 0x04u
#define OCR 0x05u
#define SCR 0x06u
#define CCR 0x07u
#define BAR 0x1Cu
#define DAR 0x14u

int main(void) {
    for (unsigned i = 0; i < 16; ++i) rom_poke8(PATTERN + i, i < 8 ? 0x44 : 0xCC);
    rom_poke32(CHAIN, PATTERN);
    rom_poke16(CHAIN + 4, 16);
    rom_poke32(CHAIN + 6, CHAIN);

    rom_poke8(PPI_PORT_C, (2u << 2) | PAN);

    rom_poke8(DMAC_CH3 + DCR, 0x80);        /* cycle steal */
    rom_poke8(DMAC_CH3 + OCR, 0x0C | 0x02); /* memory to device, bytes, link array, external requests */
    rom_poke8(DMAC_CH3 + SCR, 0x04);        /* memory address up, device fixed */
    rom_poke32(DMAC_CH3 + DAR, ADPCM_DATA);
    rom_poke32(DMAC_CH3 + BAR, CHAIN);
    rom_poke8(DMAC_CH3 + CCR, 0x80);        /* start */

    rom_poke8(ADPCM_COMMAND, 0x02);
    rom_poke32(MAILBOX, 0x504C4159u);
    for (;;) {
    }
}
