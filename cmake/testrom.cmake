# Test IPL ROMs built from 68000 assembly and C with the m68k cross toolchain.
# Included from the top-level CMakeLists.txt only when YANTU_TESTROMS is ON.
#
# yantu_test_rom(<name> SOURCES <file.S|file.s|file.c>...
#                [OUTPUT <path of iplrom.dat>] [OPTIMIZE <-O0|-O1|-O2|-Os>]
#                [DEFINES <NAME[=value]>...] [INCLUDES <dir>...] [BARE])
#   Builds a 131072-byte iplrom.dat (default: <current binary dir>/<name>/iplrom.dat)
#   and beside it a cgrom.dat link to the generated font ROM, so the folder is a
#   complete data folder for the machine. The target <name> carries the
#   properties TESTROM_IPLROM, TESTROM_DIR and TESTROM_ELF. Without BARE the
#   ROM starts in crt0 and calls main(); with BARE the sources supply the two
#   reset longs themselves in a section ".vectors". C is built at OPTIMIZE
#   (default -O2). Give every ROM a folder of its own.
#
# yantu_test_rom_use(<target> <rom>...)
#   Makes <target> depend on the ROMs and defines for each <ROM>_DIR and
#   <ROM>_IPLROM (the ROM's name upper-cased) as string literals, plus
#   YANTU_TEST_CGROM, the generated cgrom.dat.

foreach(tool gcc ld objcopy objdump ar)
  string(TOUPPER ${tool} var)
  find_program(YANTU_M68K_${var} m68k-linux-gnu-${tool})
  if(NOT YANTU_M68K_${var})
    message(FATAL_ERROR "YANTU_TESTROMS is ON but m68k-linux-gnu-${tool} was not found. "
      "Install the Debian packages gcc-m68k-linux-gnu and binutils-m68k-linux-gnu, "
      "or configure with -DYANTU_TESTROMS=OFF.")
  endif()
endforeach()

set(YANTU_TESTROM_SOURCE_DIR ${PROJECT_SOURCE_DIR}/tools/testrom)
set(YANTU_TESTROM_BINARY_DIR ${PROJECT_BINARY_DIR}/testrom)
set(YANTU_TESTROM_CRT0 ${YANTU_TESTROM_BINARY_DIR}/crt0.o)
set(YANTU_TESTROM_RUNTIME ${YANTU_TESTROM_BINARY_DIR}/librom_runtime.a)
set(YANTU_TEST_CGROM ${YANTU_TESTROM_BINARY_DIR}/cgrom.dat)

# -m68000 also makes the assembler refuse 68020 instructions and addressing
# modes in hand-written code. No libgcc: Debian's is built for the 68020; the
# ROM runtime has the helpers gcc calls. Loop-pattern replacement would turn
# the runtime's memset and memcpy into calls to themselves. Jump tables stay
# out of .text so the 68000 check sees only instructions there. Low addresses,
# 0 included, are real RAM here (the exception vectors): gcc must neither treat
# them as null pointers nor warn about them. gcc 12's store merging joins
# neighbouring byte stores into word stores even at odd addresses, which the
# 68000 refuses with an address error, so it stays off.
set(YANTU_TESTROM_CFLAGS
  -m68000 -fno-store-merging -ffreestanding -nostdlib -fno-builtin -fno-tree-loop-distribute-patterns
  -fno-delete-null-pointer-checks --param=min-pagesize=0 -fno-jump-tables -fno-pic -fno-pie -fno-stack-protector -fno-asynchronous-unwind-tables
  -fno-unwind-tables -std=gnu11 -Wall -Wextra)

function(yantu_test_rom name)
  cmake_parse_arguments(ARG "BARE" "OUTPUT;OPTIMIZE" "SOURCES;DEFINES;INCLUDES" ${ARGN})
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "yantu_test_rom(${name}): no SOURCES")
  endif()
  if(NOT ARG_OPTIMIZE)
    set(ARG_OPTIMIZE -O2)
  endif()
  if(ARG_OUTPUT)
    get_filename_component(image ${ARG_OUTPUT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})
  else()
    set(image ${CMAKE_CURRENT_BINARY_DIR}/${name}/iplrom.dat)
  endif()
  get_filename_component(rom_dir ${image} DIRECTORY)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}.build)
  set(elf ${work}/${name}.elf)

  set(flags ${YANTU_TESTROM_CFLAGS} ${ARG_OPTIMIZE} -I${YANTU_TESTROM_SOURCE_DIR} -I${CMAKE_CURRENT_SOURCE_DIR})
  foreach(dir IN LISTS ARG_INCLUDES)
    get_filename_component(dir ${dir} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND flags -I${dir})
  endforeach()
  foreach(define IN LISTS ARG_DEFINES)
    list(APPEND flags -D${define})
  endforeach()

  set(objects "")
  set(index 0)
  foreach(source IN LISTS ARG_SOURCES)
    get_filename_component(source ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_filename_component(stem ${source} NAME_WE)
    # The index keeps same-named sources from different folders apart.
    set(object ${work}/${index}_${stem}.o)
    add_custom_command(
      OUTPUT ${object}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${work}
      COMMAND ${YANTU_M68K_GCC} ${flags} -MD -MF ${object}.d -c ${source} -o ${object}
      DEPENDS ${source}
      DEPFILE ${object}.d
      COMMENT "Compiling ${name}: ${stem}"
      VERBATIM)
    list(APPEND objects ${object})
    math(EXPR index "${index} + 1")
  endforeach()

  set(startup ${YANTU_TESTROM_CRT0})
  if(ARG_BARE)
    set(startup "")
  endif()
  set(script ${YANTU_TESTROM_SOURCE_DIR}/iplrom.ld)
  add_custom_command(
    OUTPUT ${image}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${rom_dir}
    COMMAND ${YANTU_M68K_LD} -T ${script} -Map=${work}/${name}.map --orphan-handling=error
            -z noexecstack -o ${elf} ${startup} ${objects} ${YANTU_TESTROM_RUNTIME}
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${YANTU_M68K_OBJDUMP} -DOBJCOPY=${YANTU_M68K_OBJCOPY}
            -DELF=${elf} -DLISTING=${work}/${name}.lst -DIMAGE=${image}
            -P ${YANTU_TESTROM_SOURCE_DIR}/finish_iplrom.cmake
    DEPENDS ${objects} ${script} ${YANTU_TESTROM_SOURCE_DIR}/finish_iplrom.cmake
            ${YANTU_TESTROM_CRT0} ${YANTU_TESTROM_RUNTIME} yantu_testrom_runtime
    BYPRODUCTS ${elf} ${work}/${name}.map ${work}/${name}.lst
    COMMENT "Linking test ROM ${name}"
    VERBATIM)
  add_custom_command(
    OUTPUT ${rom_dir}/cgrom.dat
    COMMAND ${CMAKE_COMMAND} -E make_directory ${rom_dir}
    COMMAND ${CMAKE_COMMAND} -E create_symlink ${YANTU_TEST_CGROM} ${rom_dir}/cgrom.dat
    DEPENDS yantu_testrom_cgrom
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${image} ${rom_dir}/cgrom.dat)
  set_target_properties(${name} PROPERTIES TESTROM_IPLROM ${image} TESTROM_DIR ${rom_dir} TESTROM_ELF ${elf})
endfunction()

function(yantu_test_rom_use target)
  foreach(rom IN LISTS ARGN)
    string(TOUPPER ${rom} macro)
    string(MAKE_C_IDENTIFIER ${macro} macro)
    add_dependencies(${target} ${rom})
    target_compile_definitions(${target} PRIVATE
      "${macro}_DIR=\"$<TARGET_PROPERTY:${rom},TESTROM_DIR>\""
      "${macro}_IPLROM=\"$<TARGET_PROPERTY:${rom},TESTROM_IPLROM>\"")
  endforeach()
  target_compile_definitions(${target} PRIVATE "YANTU_TEST_CGROM=\"${YANTU_TEST_CGROM}\"")
endfunction()
