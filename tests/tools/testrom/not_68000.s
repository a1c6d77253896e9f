| One 68010/68020-only instruction or addressing mode per line; the check must
| report every line.
    .section .vectors,"a"
    .long   0x00100000
    .long   start
    .text
start:
    muls.l  %d1,%d0
    divs.l  %d1,%d2:%d0
    divu.l  %d1,%d0
    extb.l  %d0
    bfextu  %d0{#1:#3},%d1
    cas.l   %d0,%d1,(%a0)
    chk2.l  (%a0),%d0
    cmp2.w  (%a0),%d0
    rtd     #4
    bra.l   start
    bsr.l   start
    beq.l   start
    move.l  (%a0,%d0.l*4),%d1
    move.l  (0x12345678,%a0),%d1
    move.l  (1000,%a0,%d0.w),%d1
    move.l  ([4,%a0],%d0.l),%d1
    move.w  %ccr,%d0
    movec   %vbr,%a0
    link.l  %a6,#-8
    tst.l   %a0
    cmpi.l  #1,(start,%pc)
    chk.l   %d0,%d1
    bkpt    #1
    pack    %d0,%d1,#0
    trapeq
    move.l  #-256,(7,%sp)
    clr.w   (-3,%sp)
