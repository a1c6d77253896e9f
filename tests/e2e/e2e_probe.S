/* int e2e_probe(uint32_t address): 1 when a byte read at the address ends
 * normally, 0 when it ends in a bus error (nothing answers there), the way
 * an IPL looks for an expansion board. Supervisor mode. */
    .text
    .globl  e2e_probe
e2e_probe:
    movea.l 4(%sp),%a0
    move.l  8.w,-(%sp)          | the bus error vector, put back afterwards
    move.l  %sp,probe_sp
    move.l  #1f,8.w
    moveq   #1,%d0
    tst.b   (%a0)
    bra.s   2f
1:  movea.l probe_sp,%sp        | drop the bus error frame
    moveq   #0,%d0
2:  move.l  (%sp)+,8.w
    rts

    .lcomm  probe_sp,4
