/* A bare test ROM: it gives its own reset vectors, a table in the lower half
 * of the ROM, and nothing else. */

    .section .vectors,"a"
    .long   TEST_INITIAL_SSP
    .long   start

    .section .rom_low,"a"
    .ascii  "LOW TABLE"

    .text
start:
    move.w  #0x2700,%sr
1:  stop    #0x2700
    bra.s   1b
