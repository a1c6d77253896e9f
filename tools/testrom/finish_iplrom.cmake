# Turns a linked test ROM into iplrom.dat:
#   1. disassembles the ELF into a listing and refuses 68010/68020-only code,
#   2. writes the binary image from 0xFE0000 to 0xFFFFFF, gaps filled with 0xFF,
#   3. checks the image is exactly 131072 bytes before it replaces the output.
# Run as: cmake -DOBJDUMP=... -DOBJCOPY=... -DELF=... -DLISTING=... -DIMAGE=... -P finish_iplrom.cmake
# With only OBJDUMP, ELF and LISTING it runs step 1 alone.

foreach(var OBJDUMP ELF LISTING)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "finish_iplrom.cmake: ${var} is not set")
  endif()
endforeach()

get_filename_component(rom_name ${ELF} NAME_WE)

# The full 680x0 decoder names a 68020 instruction as such; decoding as a
# 68000 would instead lose step and print the following words as nonsense.
execute_process(
  COMMAND ${OBJDUMP} -d --no-show-raw-insn ${ELF}
  OUTPUT_FILE ${LISTING}
  RESULT_VARIABLE result
  ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${rom_name}: cannot disassemble ${ELF}: ${errors}")
endif()

set(tab "\t")
# Instructions a 68000 does not have (68010 ones included: the X68000's CPU is
# a 68000). Mnemonics as the disassembler prints them, size suffix attached.
set(not_68000_mnemonics
  "^(rtd|movec|moves[bwl]?|bkpt|linkl|chkl|extbl|callm|rtm|pack|unpk|move16|lpstop)$"
  "^(mul[su]l|div[su]ll?)$"
  "^bf(chg|clr|exts|extu|ffo|ins|set|tst)$"
  "^(cas2?[bwl]?|chk2[bwl]|cmp2[bwl])$"
  "^trap(t|f|hi|ls|cc|cs|ne|eq|vc|vs|pl|mi|ge|lt|gt|le)[wl]?$"
  "^b(ra|sr|hi|ls|cc|cs|ne|eq|vc|vs|pl|mi|ge|lt|gt|le)l$")

file(STRINGS ${LISTING} lines)
set(findings "")
set(count 0)
set(symbol "")
set(section "")
foreach(line IN LISTS lines)
  if(line MATCHES "^Disassembly of section ([^:]+):$")
    set(section "${CMAKE_MATCH_1}")
    continue()
  endif()
  if(section STREQUAL ".foreign_code")
    continue()
  endif()
  if(line MATCHES "^[0-9a-f]+ <([^>]+)>:$")
    set(symbol "${CMAKE_MATCH_1}")
    continue()
  endif()
  if(NOT line MATCHES "^ *([0-9a-f]+):${tab}([^${tab}]+)")
    continue()
  endif()
  set(address "${CMAKE_MATCH_1}")
  string(STRIP "${CMAKE_MATCH_2}" instruction)
  string(REGEX REPLACE " .*" "" mnemonic "${instruction}")
  set(operands "")
  if(instruction MATCHES "^[^ ]+ (.*)$")
    set(operands "${CMAKE_MATCH_1}")
  endif()

  set(reason "")
  foreach(pattern IN LISTS not_68000_mnemonics)
    if(mnemonic MATCHES "${pattern}")
      set(reason "68010/68020 instruction")
    endif()
  endforeach()
  if(mnemonic MATCHES "^movew$" AND operands MATCHES "^%ccr,")
    set(reason "move from CCR is a 68010 instruction")
  elseif(mnemonic MATCHES "^tst[bwl]?$" AND operands MATCHES "^(%a[0-7]|%sp|%fp)$|^#|^%pc@")
    set(reason "tst of an address register, immediate or PC-relative operand needs a 68020")
  elseif(mnemonic MATCHES "^cmpi[bwl]?$" AND operands MATCHES ",%pc@")
    set(reason "cmpi with a PC-relative operand needs a 68020")
  elseif(operands MATCHES ":[wl]:[248]")
    set(reason "scaled index register")
  elseif(operands MATCHES "\\)@\\(")
    set(reason "memory-indirect addressing")
  elseif(operands MATCHES "%z(pc|a[0-7]|d[0-7]|sp|fp)")
    set(reason "suppressed register in a full-format extension word")
  elseif(operands MATCHES "(^|[ ,])@\\(")
    set(reason "suppressed base register in a full-format extension word")
  elseif(operands MATCHES "%(a[0-7]|sp|fp)@\\(([0-9a-f]+),%[ad][0-7]")
    # Indexed displacements print in hex as 64-bit values; the 68000's brief
    # extension word holds only -128..127.
    set(displacement "${CMAKE_MATCH_2}")
    if(NOT displacement MATCHES "^([0-7]?[0-9a-f]|ffffffffffffff[89a-f][0-9a-f])$")
      set(reason "index displacement beyond 8 bits")
    endif()
  elseif(operands MATCHES "%(a[0-7]|sp|fp)@\\((-?[0-9a-f]+)\\)")
    # 16-bit displacements print in decimal, full-format ones in hex.
    set(displacement "${CMAKE_MATCH_2}")
    if(NOT displacement MATCHES "^-?[0-9]+$")
      set(reason "32-bit or full-format displacement")
    elseif(displacement LESS -32768 OR displacement GREATER 32767)
      set(reason "displacement beyond 16 bits")
    endif()
  endif()

  # The stack pointer is always even, so a word or long at an odd offset from
  # it is an address error on the 68000. gcc 12 makes such stores when it
  # fills a byte array's initialiser on the stack, wherever the array sits.
  if(NOT reason AND mnemonic MATCHES "[wl]$" AND NOT mnemonic MATCHES "^movep"
     AND operands MATCHES "%sp@\\(-?[0-9]*[13579]\\)")
    set(reason "word or long access at an odd offset from the stack pointer")
  endif()

  if(reason)
    math(EXPR count "${count} + 1")
    if(count LESS_EQUAL 40)
      string(APPEND findings "\n  0x${address} in ${symbol}: ${instruction}  (${reason})")
    endif()
  endif()
endforeach()

if(count GREATER 0)
  if(count GREATER 40)
    string(APPEND findings "\n  ... and more; see ${LISTING}")
  endif()
  message(FATAL_ERROR "${rom_name}: ${count} instruction(s) the 68000 cannot run:${findings}\n"
    "Test ROMs are built for the X68000's 68000. Check for code assembled without -m68000 "
    "or libraries built for the 68020 (such as the system's m68k libgcc). A word or long "
    "access at an odd stack offset comes from a local byte array with an initialiser: "
    "give the array __attribute__((aligned(2))).")
endif()

if(NOT DEFINED IMAGE)
  return()
endif()

# --pad-to fills up to 0x1000000, the end of the IPL ROM window; the linker
# script keeps a section at 0xFE0000 so the image starts there.
set(part "${IMAGE}.part")
execute_process(
  COMMAND ${OBJCOPY} -O binary --gap-fill=0xFF --pad-to=0x1000000 ${ELF} ${part}
  RESULT_VARIABLE result
  ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  file(REMOVE ${part})
  message(FATAL_ERROR "${rom_name}: objcopy failed: ${errors}")
endif()
file(SIZE ${part} size)
if(NOT size EQUAL 131072)
  file(REMOVE ${part})
  message(FATAL_ERROR "${rom_name}: the image is ${size} bytes, an IPL ROM must be exactly 131072 bytes "
    "(0xFE0000-0xFFFFFF). Check the sections in the map file beside ${ELF}.")
endif()
file(RENAME ${part} ${IMAGE})
