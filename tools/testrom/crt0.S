/* Start-up code of a test IPL ROM: reset vectors, C environment, main. */

    .section .vectors,"a"
    .long   __initial_ssp
    .long   _start

    .text
    .globl  _start
_start:
    /* Supervisor mode with every interrupt masked until the ROM says otherwise. */
    move.w  #0x2700,%sr
    lea     __initial_ssp,%sp

    /* Initialised data: copy its image out of the ROM. */
    lea     __data_load,%a0
    lea     __data_start,%a1
    lea     __data_end,%a2
1:  cmpa.l  %a2,%a1
    bcc.s   2f
    move.w  (%a0)+,(%a1)+
    bra.s   1b

    /* .bss: zero (RAM is cleared at reset, but a soft restart must not see
     * the previous run's values). */
2:  lea     __bss_start,%a1
    lea     __bss_end,%a2
3:  cmpa.l  %a2,%a1
    bcc.s   4f
    clr.w   (%a1)+
    bra.s   3b

    /* Exception vectors 2-255 in RAM point at a stop, so a stray exception
     * halts where a test can see it instead of running through garbage. */
4:  movea.w #8,%a1
    lea     __rom_unexpected_exception,%a0
    move.w  #253,%d0
5:  move.l  %a0,(%a1)+
    dbra    %d0,5b

    jsr     main
    /* main's return value stays in d0 while the CPU sits here. */
    .globl  __rom_exit
__rom_exit:
    stop    #0x2700
    bra.s   __rom_exit

    .globl  __rom_unexpected_exception
__rom_unexpected_exception:
    stop    #0x2700
    bra.s   __rom_unexpected_exception
