/* The game of the test disks: one flat image loaded at 0x10000 from the
 * first 16 KB of a disk, entry at its first byte. */
OUTPUT_FORMAT("elf32-m68k")
OUTPUT_ARCH(m68k)
ENTRY(_start)

SECTIONS {
    .text 0x10000 : {
        KEEP(*(.entry))
        *(.text .text.*)
    }
    .rodata : ALIGN(2) { *(.rodata .rodata.*) }
    .data : ALIGN(2) { *(.data .data.*) . = ALIGN(2); }
    __image_end = .;
    ASSERT(__image_end - 0x10000 <= 16384, "the game must fit the 16 KB the IPL loads")
    .bss (NOLOAD) : ALIGN(2) {
        __bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(2);
        __bss_end = .;
    }
    /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) }
}
