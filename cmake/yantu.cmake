# Project helpers shared by every folder.

# yantu_library(name DIRS dir... [EXCLUDE file...] [DEPS lib...] [UNITY [ALONE file...]])
# One static library per subsystem folder, built from every source file in the
# listed folders (not recursive), so adding a file never touches a list.
# EXCLUDE leaves out files that belong elsewhere (an executable's main).
# UNITY compiles the sources in batches (see yantu_unity_sources); ALONE names
# the ones that must stay units of their own (paths from the calling folder).
function(yantu_library name)
  cmake_parse_arguments(ARG "UNITY" "" "DIRS;EXCLUDE;DEPS;ALONE" ${ARGN})
  set(sources "")
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
    list(APPEND sources ${found})
  endforeach()
  if(ARG_EXCLUDE AND sources)
    list(REMOVE_ITEM sources ${ARG_EXCLUDE})
  endif()
  if(sources AND ARG_UNITY AND YANTU_UNITY)
    add_library(${name} STATIC)
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    # Deferred to the end of the folder, so the per-file compile options set
    # after this call are known when the batches are formed.
    set_property(TARGET ${name} PROPERTY YANTU_UNITY_SOURCES ${sources})
    list(TRANSFORM ARG_ALONE PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
    set_property(TARGET ${name} PROPERTY YANTU_UNITY_ALONE ${ARG_ALONE})
    # A deferred call reads its arguments when it runs: pass the name as text.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL yantu_unity_sources ${name})")
  elseif(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    set_property(TARGET ${name} PROPERTY YANTU_UNITS ${sources})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# Most of the time of compiling a sound module's file goes to reading the
# same headers again; compiled a batch at a time, the headers are read once
# per batch (several times less work for a whole build). The batch files are
# written in the build tree and include the sources by their path from the
# source root, so their text, and the compiler cache's key, is the same in
# every clone. A file with compile options of its own (-O3, an instruction
# set) or one named ALONE, whose file-local names clash with a neighbour's,
# stays a unit of its own. Batches follow the folders, so a change rebuilds
# one batch of its neighbours.
set(YANTU_UNITY_BATCH 8 CACHE STRING "Sources per unity batch of the libraries built in batches")
option(YANTU_UNITY "Compile the sound modules' libraries in batches" ON)
function(yantu_unity_sources name)
  get_property(sources TARGET ${name} PROPERTY YANTU_UNITY_SOURCES)
  get_property(alone TARGET ${name} PROPERTY YANTU_UNITY_ALONE)
  set(batched "")
  set(units "")
  foreach(source IN LISTS sources)
    get_source_file_property(options ${source} COMPILE_OPTIONS)
    get_source_file_property(flags ${source} COMPILE_FLAGS)
    get_source_file_property(definitions ${source} COMPILE_DEFINITIONS)
    if(source IN_LIST alone OR options OR flags OR definitions)
      target_sources(${name} PRIVATE ${source})
      list(APPEND units ${source})
    else()
      list(APPEND batched ${source})
    endif()
  endforeach()
  list(SORT batched)
  set(index 0)
  set(count 0)
  set(folder "")
  set(text "")
  set(written "")
  foreach(source IN LISTS batched)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${source})
    get_filename_component(dir ${relative} DIRECTORY)
    if(count EQUAL YANTU_UNITY_BATCH OR (count GREATER 0 AND NOT dir STREQUAL folder))
      yantu_unity_write(${name} ${index} "${text}" file)
      list(APPEND written ${file})
      math(EXPR index "${index} + 1")
      set(count 0)
      set(text "")
    endif()
    set(folder ${dir})
    string(APPEND text "#include \"${relative}\"\n")
    math(EXPR count "${count} + 1")
  endforeach()
  if(count GREATER 0)
    yantu_unity_write(${name} ${index} "${text}" file)
    list(APPEND written ${file})
  endif()
  target_sources(${name} PRIVATE ${written})
  # Other builds of the same sources (the sanitized fuzz targets) compile the
  # same units.
  set_property(TARGET ${name} PROPERTY YANTU_UNITS ${units} ${written})
endfunction()

# Writes a batch file only when its text changes, so a new configure run
# rebuilds nothing that stayed the same.
function(yantu_unity_write name index text out)
  set(file ${CMAKE_CURRENT_BINARY_DIR}/unity/${name}_${index}.cpp)
  set(content "// Generated: one compile unit for several sources of ${name}.\n${text}")
  if(EXISTS ${file})
    file(READ ${file} old)
  else()
    set(old "")
  endif()
  if(NOT old STREQUAL content)
    file(WRITE ${file} "${content}")
  endif()
  set(${out} ${file} PARENT_SCOPE)
endfunction()

# yantu_test(name SOURCES file... [LIBS lib...] [LABELS label...])
# One test executable per behaviour group, registered as one CTest test.
# Label `portable` marks pure computation that also runs under qemu-aarch64;
# label `gui` marks tests that need the X server the test rig starts.
function(yantu_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS;ARGS" ${ARGN})
  # The helpers of tests/support serve many tests: each is compiled once, as
  # an object library of its own, and linked into every test that lists it.
  set(own "")
  set(support "")
  foreach(source IN LISTS ARG_SOURCES)
    if(source MATCHES "^${PROJECT_SOURCE_DIR}/tests/support/")
      yantu_support_object(object ${source} "${ARG_LIBS}")
      list(APPEND support ${object})
    else()
      list(APPEND own ${source})
    endif()
  endforeach()
  add_executable(${name} ${own})
  target_link_libraries(${name} PRIVATE ${support} ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_precompile_headers(${name} REUSE_FROM yantu_test_pch)
  target_compile_options(${name} PRIVATE ${YANTU_TEST_PCH_OPTIONS})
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

# yantu_support_object(out source libs): sets `out` to the object library of
# a tests/support source, made the first time it is asked for. Its compile
# flags are every test's (the support files read no per-test definitions);
# `libs`, the first asking test's libraries, give it their include folders.
function(yantu_support_object out source libs)
  file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${source})
  string(MAKE_C_IDENTIFIER "${relative}" id)
  set(target support_${id})
  if(NOT TARGET ${target})
    add_library(${target} OBJECT ${source})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${target} PRIVATE ${libs} GTest::gtest Threads::Threads)
    if(source MATCHES "\\.cpp$")
      target_precompile_headers(${target} REUSE_FROM yantu_test_pch)
      target_compile_options(${target} PRIVATE ${YANTU_TEST_PCH_OPTIONS})
    endif()
    if(CMAKE_CROSSCOMPILING)
      set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
    endif()
  endif()
  set(${out} ${target} PARENT_SCOPE)
endfunction()
