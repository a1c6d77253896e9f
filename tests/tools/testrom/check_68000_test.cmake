# Runs the test ROM 68000 check over two hand-written programs: one that only
# uses what a 68000 has (must pass) and one with a 68010/68020 instruction or
# addressing mode on every line (each line must be reported).
# Run as: cmake -DGCC=... -DLD=... -DOBJDUMP=... -DSOURCE_DIR=... -DTOOLS_DIR=... -DWORK=... -P check_68000_test.cmake

file(MAKE_DIRECTORY ${WORK})

function(build_and_check stem out_result out_output)
  execute_process(
    COMMAND ${GCC} -m68020 -c ${SOURCE_DIR}/${stem}.s -o ${WORK}/${stem}.o
    RESULT_VARIABLE result ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "cannot assemble ${stem}.s: ${errors}")
  endif()
  execute_process(
    COMMAND ${LD} -T ${TOOLS_DIR}/iplrom.ld -z noexecstack -o ${WORK}/${stem}.elf ${WORK}/${stem}.o
    RESULT_VARIABLE result ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "cannot link ${stem}: ${errors}")
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${OBJDUMP} -DELF=${WORK}/${stem}.elf -DLISTING=${WORK}/${stem}.lst
            -P ${TOOLS_DIR}/finish_iplrom.cmake
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${out_result} ${result} PARENT_SCOPE)
  set(${out_output} "${output}" PARENT_SCOPE)
endfunction()

build_and_check(only_68000 result output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "only_68000.s was refused:\n${output}")
endif()

build_and_check(not_68000 result output)
if(result EQUAL 0)
  message(FATAL_ERROR "not_68000.s passed the 68000 check")
endif()
file(STRINGS ${SOURCE_DIR}/not_68000.s lines REGEX "^    [a-z]")
list(FILTER lines EXCLUDE REGEX "^    \\.")
list(LENGTH lines expected)
if(NOT output MATCHES "not_68000: ([0-9]+) instruction")
  message(FATAL_ERROR "unexpected message:\n${output}")
endif()
if(NOT CMAKE_MATCH_1 EQUAL expected)
  message(FATAL_ERROR "${CMAKE_MATCH_1} of the ${expected} lines of not_68000.s were reported:\n${output}")
endif()
message(STATUS "68000 check: all ${expected} foreign instructions reported, the 68000 program accepted")
