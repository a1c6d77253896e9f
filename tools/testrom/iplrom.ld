/* Memory layout of a test IPL ROM.
 *
 * The X68000 maps the 128 KiB IPL ROM at 0xFE0000-0xFFFFFF; at reset the CPU
 * fetches its initial SSP and PC through a mirror of 0xFF0000, so the two
 * reset longs sit at 0xFF0000 (file offset 0x10000). Code and constants
 * follow them; .rom_low is the optional home for bulky tables in the lower
 * 64 KiB. RAM below 0x2000 is left to the test's own conventions (the CPU's
 * exception vectors live at 0x000-0x3FF); initialised data and .bss go above.
 */
OUTPUT_FORMAT("elf32-m68k")
OUTPUT_ARCH(m68k)

MEMORY {
    ROM_LOW  (rx) : ORIGIN = 0xFE0000, LENGTH = 0x10000
    ROM_HIGH (rx) : ORIGIN = 0xFF0000, LENGTH = 0x10000
    RAM      (rw) : ORIGIN = 0x002000, LENGTH = 0x0FE000
}

/* Top of the first megabyte: every X68000 has at least 1 MiB of RAM. A source
 * may define its own __initial_ssp. */
PROVIDE(__initial_ssp = 0x00100000);
__iplrom_reset_vectors = 0xFF0000;
ENTRY(__iplrom_reset_vectors)

SECTIONS {
    /* The trailing filler keeps this section (and so the image's first byte at
     * 0xFE0000) present even when empty; it is 0xFF like the gap fill. */
    .rom_low 0xFE0000 : {
        KEEP(*(.rom_low .rom_low.*))
        SHORT(0xFFFF)
    } > ROM_LOW

    .vectors 0xFF0000 : {
        KEEP(*(.vectors))
    } > ROM_HIGH
    ASSERT(SIZEOF(.vectors) == 8, "the reset vectors must be exactly two longs: initial SSP and initial PC")

    .text : {
        *(.text .text.*)
    } > ROM_HIGH

    /* Deliberately foreign code, such as 68020 opcodes a test expects to
     * trap as illegal instructions; the 68000 check leaves this section alone. */
    .foreign_code : ALIGN(2) {
        *(.foreign_code .foreign_code.*)
    } > ROM_HIGH

    .rodata : ALIGN(2) {
        *(.rodata .rodata.*)
    } > ROM_HIGH

    .data : ALIGN(2) {
        __data_start = .;
        *(.data .data.*)
        . = ALIGN(2);
        __data_end = .;
    } > RAM AT > ROM_HIGH
    __data_load = LOADADDR(.data);

    .bss (NOLOAD) : ALIGN(2) {
        __bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(2);
        __bss_end = .;
    } > RAM

    /DISCARD/ : {
        *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr)
    }
}
