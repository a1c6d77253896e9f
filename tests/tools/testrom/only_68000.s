| Instructions and addressing modes a 68000 has, including the look-alikes of
| 68020 forms; the check must accept every line.
    .section .vectors,"a"
    .long   0x00100000
    .long   start
    .text
start:
    move.w  %sr,%d0
    move.w  %d0,%ccr
    tst.l   %d0
    tst.w   (%a0)
    move.l  (8,%a0),%d1
    move.l  (32767,%a0),%d1
    move.l  (-32768,%a0),%d1
    move.l  (-128,%a0,%d0.l),%d1
    move.l  (127,%a0,%d0.w),%d1
    move.l  (start,%pc),%d1
    cmpi.l  #1,%d0
    cmpi.l  #1,(%a0)
    muls.w  %d1,%d0
    divu.w  %d1,%d0
    chk.w   %d1,%d0
    link.w  %a6,#-8
    unlk    %a6
    ext.l   %d0
    movep.w (2,%a0),%d0
    tas     (%a0)
    trap    #15
    trapv
    bra.s   start
    bra.w   start
    bsr.w   start
    jmp     (2,%pc,%d0.w)
    reset
    stop    #0x2700
    rte
