| Instructions and addressing modes a 68000 has, including the look-alikes of
| 68020 forms, and a section of deliberately foreign code; the check must
| accept all of it.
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
    move.b  #1,(7,%sp)
    move.l  %d0,(8,%sp)
    lea     (7,%sp),%a0
    move.l  #-256,(7,%a0)
    reset
    stop    #0x2700
    rte

| Opcodes a test wants to see trap are allowed in their own section.
    .section .foreign_code,"ax"
    .short  0x4c01, 0x0800      | muls.l %d1,%d0
    .short  0x49c0              | extb.l %d0
