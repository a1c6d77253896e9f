/* Entry of the game on the test disks, loaded by the IPL at 0x10000: a
 * stack of its own, .bss cleared, then main. The loaded image already holds
 * .data in place. */
    .section .entry,"ax"
    .globl  _start
_start:
    move.w  #0x2700,%sr
    lea     0x100000,%sp
    lea     __bss_start,%a1
    lea     __bss_end,%a2
1:  cmpa.l  %a2,%a1
    bcc.s   2f
    clr.w   (%a1)+
    bra.s   1b
2:  jsr     main
3:  stop    #0x2700
    bra.s   3b
