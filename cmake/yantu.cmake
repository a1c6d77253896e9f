# Project helpers shared by every folder.

# yantu_library(name DIRS dir... [EXCLUDE file...] [DEPS lib...])
# One static library per subsystem folder, built from every source file in the
# listed folders (not recursive), so adding a file never touches a list.
# EXCLUDE leaves out files that belong elsewhere (an executable's main).
function(yantu_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;EXCLUDE;DEPS" ${ARGN})
  set(sources "")
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
    list(APPEND sources ${found})
  endforeach()
  if(ARG_EXCLUDE AND sources)
    list(REMOVE_ITEM sources ${ARG_EXCLUDE})
  endif()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# yantu_test(name SOURCES file... [LIBS lib...] [LABELS label...])
# One test executable per behaviour group, registered as one CTest test.
# Label `portable` marks pure computation that also runs under qemu-aarch64;
# label `gui` marks tests that need the X server the test rig starts.
function(yantu_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS;ARGS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  if(CMAKE_CROSSCOMPILING)
    # The cross build runs only the portable tests under the emulator, and
    # builds only them and what they link (target `portable_tests`).
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    if(NOT "portable" IN_LIST ARG_LABELS)
      return()
    endif()
    add_dependencies(portable_tests ${name})
  endif()
  add_test(NAME ${name} COMMAND ${name} ${ARG_ARGS})
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()
