# Compiler launcher, warnings, sanitizers and the source-path recording of throw sites.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()

add_compile_options(-Wall -Wextra -Wno-unused-parameter)
# GCC 12 optimising reports false positives in code inlined from system headers (std::string,
# std::optional, kj::Maybe), which move from file to file as inlining changes, so no list of our
# lines can hold them: -Warray-bounds, -Wmaybe-uninitialized, -Wrestrict, -Wstringop-overflow and
# -Wstringop-overread. CI's optimised tree keeps the five on our code (the product's precompiled
# header silences them for the standard headers' own lines); other optimised builds, such as the
# demo's or a packager's, leave them out, so that a build of a user's is quiet.
option(QUVANE_OPTIMISER_DIAGNOSTICS "Keep GCC's optimiser-driven diagnostics on in optimised builds" OFF)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13
   AND NOT QUVANE_OPTIMISER_DIAGNOSTICS)
  add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-Wno-restrict;-Wno-stringop-overflow;-Wno-stringop-overread;-Wno-array-bounds;-Wno-maybe-uninitialized>")
endif()

# Throw sites record their file relative to the build directory ("../src/..."),
# which keeps object files independent of where the checkout lies.
file(RELATIVE_PATH QUVANE_SOURCE_FROM_BUILD "${CMAKE_BINARY_DIR}" "${CMAKE_SOURCE_DIR}")
string(REGEX REPLACE "/$" "" QUVANE_SOURCE_FROM_BUILD "${QUVANE_SOURCE_FROM_BUILD}")
if(QUVANE_SOURCE_FROM_BUILD STREQUAL "")
  set(QUVANE_SOURCE_FROM_BUILD ".")
endif()
add_compile_options("-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=${QUVANE_SOURCE_FROM_BUILD}/")

if(QUVANE_SANITIZE AND QUVANE_TSAN)
  message(FATAL_ERROR "QUVANE_SANITIZE and QUVANE_TSAN exclude each other")
endif()

# lld links the test executables, each of which holds most of the stack, several times faster,
# but only unoptimised code is safe with it. At -O2 and above GCC may leave an empty cold piece of
# one function at the start address of another; lld 14 keeps the empty piece's entry in the
# unwinder's search table, so exceptions thrown through the other function end the program. GNU ld
# keeps the right entry. scripts/check_unwind_tables.py (CTest unwind_tables_check) checks the
# programs of every tree.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld QUVANE_HAVE_LLD)
if(QUVANE_HAVE_LLD)
  add_link_options($<$<CONFIG:Debug>:-fuse-ld=lld>)
endif()

# Static libraries are thin archives that name their objects instead of copying them: no archive
# leaves the build tree, and the copies doubled the space the objects take.
foreach(lang C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
endforeach()

if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # Unoptimised, GCC collects its garbage from 128 MB on: a large translation unit allocates more
  # than a gigabyte and was collected again and again, up to a fifth of its compile.
  add_compile_options($<$<CONFIG:Debug>:--param=ggc-min-heapsize=1048576>)
endif()
if(QUVANE_SANITIZE OR QUVANE_TSAN)
  # A sanitizer report needs function names and line tables, nothing more; full debug info made
  # the sanitized trees several times larger and slower to compile. Executables there are not
  # position independent: the relocations of the sanitizers' metadata were a third of each.
  add_compile_options(-g1)
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
elseif(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # Debug info stays in the objects' .dwo files: every test executable links the whole stack, and
  # copying its debug info into each one made links slow and builds many gigabytes large.
  add_compile_options($<$<CONFIG:Debug>:-gsplit-dwarf>)
endif()
if(QUVANE_SANITIZE)
  # GCC 12 reports false maybe-uninitialized warnings in standard headers under the sanitizers.
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined
                      -Wno-maybe-uninitialized)
  add_link_options(-fsanitize=address,undefined)
  # Test and benchmark code leaves out the checks that cost the most to compile at -O0: a null
  # access is reported by AddressSanitizer anyway, and test code neither packs structures nor
  # casts between polymorphic types. Product code keeps every check.
  set(QUVANE_TEST_COMPILE_OPTIONS -fno-sanitize=null,alignment,vptr)
  # A shared library (the C API, the MEX files) needs a relocation for every record of the checks'
  # data when it is loaded; listed one by one they took a third of each library. Packed, they take
  # a few megabytes; lld 14 cannot pack them in the form that the C library loads.
  check_linker_flag(CXX "-fuse-ld=bfd;LINKER:-z,pack-relative-relocs" QUVANE_HAVE_PACKED_RELOCATIONS)
  if(QUVANE_HAVE_PACKED_RELOCATIONS)
    set(shared "$<OR:$<STREQUAL:$<TARGET_PROPERTY:TYPE>,SHARED_LIBRARY>,$<STREQUAL:$<TARGET_PROPERTY:TYPE>,MODULE_LIBRARY>>")
    add_link_options("$<${shared}:-fuse-ld=bfd>" "$<${shared}:LINKER:-z,pack-relative-relocs>")
  endif()
endif()
# The libraries that other programs load (the C API, the MEX module) leave no symbol undefined.
set(QUVANE_LINK_NO_UNDEFINED -Wl,--no-undefined)
if(QUVANE_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # clang's ThreadSanitizer runtime lives only in the program that loads a shared library.
    set(QUVANE_LINK_NO_UNDEFINED "")
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # Boost.Asio's fenced blocks use std::atomic_thread_fence, which GCC's ThreadSanitizer warns
    # that it does not model; the locks around them order what they guard.
    add_compile_options(-Wno-tsan)
  endif()
endif()

# Adds a suite executable: the home of the test groups (quvane_add_test ... SUITE) that need no
# process of their own. Groups that link the same stack share it, so the stack is linked once
# rather than once per group, which kept the sanitized tree tens of gigabytes large.
function(quvane_add_test_suite name)
  add_executable(${name} "${PROJECT_SOURCE_DIR}/tests/support/suite_main.cpp")
  # A unity build batches each group's sources alone (see quvane_add_suite_sources).
  set_target_properties(${name} PROPERTIES UNITY_BUILD_MODE GROUP)
  target_link_libraries(${name} PRIVATE quvane_test_support GTest::gmock GTest::gtest)
  quvane_use_test_support(${name})
endfunction()

# What every test program of the tree shares: the precompiled header, and under ThreadSanitizer
# the annotations it needs.
function(quvane_use_test_support target)
  target_precompile_headers(${target} REUSE_FROM quvane_test_pch)
  if(QUVANE_TSAN)
    target_link_libraries(${target} PRIVATE quvane_tsan_support)
  endif()
endfunction()

# Sets `command_var` to the command that runs the tests of the given sources of the suite `suite`.
function(quvane_suite_command command_var suite)
  set(names "")
  foreach(source IN LISTS ARGN)
    cmake_path(ABSOLUTE_PATH source NORMALIZE)
    cmake_path(RELATIVE_PATH source BASE_DIRECTORY "${PROJECT_SOURCE_DIR}/tests" OUTPUT_VARIABLE name)
    list(APPEND names "${name}")
  endforeach()
  list(JOIN names "," names)
  set(${command_var} ${suite} --gtest_brief=1 "--test_sources=${names}" PARENT_SCOPE)
endfunction()

# Compiles the sources of the test group `group` into the suite executable `suite`. A unity build
# compiles each group's sources together, and no other group's: the anonymous namespaces of one
# group's files meet only each other. The group's definitions and include folders apply to the
# whole suite, since a source with settings of its own is compiled alone; a definition that two
# groups give different values fails the configure step.
function(quvane_add_suite_sources suite group)
  cmake_parse_arguments(S "" "" "SOURCES;DEFINITIONS;INCLUDES" ${ARGN})
  set(sources "")
  foreach(source IN LISTS S_SOURCES)
    cmake_path(ABSOLUTE_PATH source NORMALIZE)
    list(APPEND sources "${source}")
  endforeach()
  target_sources(${suite} PRIVATE ${sources})
  set_source_files_properties(${sources} TARGET_DIRECTORY ${suite} PROPERTIES UNITY_GROUP ${group})
  foreach(definition IN LISTS S_DEFINITIONS)
    string(REGEX REPLACE "=.*" "" macro "${definition}")
    get_property(given TARGET ${suite} PROPERTY QUVANE_SUITE_DEFINITION_${macro})
    if(NOT given)
      set_property(TARGET ${suite} PROPERTY QUVANE_SUITE_DEFINITION_${macro} "${definition}")
      target_compile_definitions(${suite} PRIVATE "${definition}")
    elseif(NOT given STREQUAL definition)
      message(FATAL_ERROR "${suite}: ${macro} is defined as '${given}' and as '${definition}'")
    endif()
  endforeach()
  target_include_directories(${suite} PRIVATE ${S_INCLUDES})
endfunction()

# Makes a test group an executable of its own.
function(quvane_add_test_executable name)
  cmake_parse_arguments(E "" "" "SOURCES;DEFINITIONS;INCLUDES" ${ARGN})
  add_executable(${name} ${E_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest_main)
  quvane_use_test_support(${name})
  target_compile_definitions(${name} PRIVATE ${E_DEFINITIONS})
  target_include_directories(${name} PRIVATE ${E_INCLUDES})
endfunction()

# Adds a test group made of the given GoogleTest sources and registers it with CTest as one test:
# a sanitized process costs far more to start than most cases take to run, so the cases of one
# group share a process (GoogleTest names each failing case in the output). The group is an
# executable of its own, or with SUITE part of a suite executable that runs only the group's
# sources for this test. DEFINITIONS and INCLUDES apply to the group's program (in a suite, see
# quvane_add_suite_sources), DEPENDS names targets that must be built before the group runs.
# THREAD_SANITIZER groups run again under ThreadSanitizer (label thread_sanitizer); a
# ThreadSanitizer tree compiles no other group into its suites.
function(quvane_add_test name)
  cmake_parse_arguments(T "THREAD_SANITIZER" "SUITE" "SOURCES;LIBS;DEFINITIONS;INCLUDES;DEPENDS" ${ARGN})
  quvane_record_test_group(${name} SOURCES ${T_SOURCES} LIBS ${T_LIBS} INCLUDES ${T_INCLUDES})
  set(compile SOURCES ${T_SOURCES} DEFINITIONS ${T_DEFINITIONS} INCLUDES ${T_INCLUDES})
  set(labels ${name})
  if(T_THREAD_SANITIZER)
    list(APPEND labels thread_sanitizer)
  endif()
  if(T_SUITE)
    set(target ${T_SUITE})
    quvane_suite_command(command ${target} ${T_SOURCES})
    quvane_group_built_into_suites(built ${name} "${T_THREAD_SANITIZER}")
    if(NOT built)
      quvane_register_test(${name} "${labels}" ${command})
      return()
    endif()
    quvane_add_suite_sources(${target} ${name} ${compile})
  else()
    set(target ${name})
    set(command ${target} --gtest_brief=1)
    quvane_add_test_executable(${target} ${compile})
  endif()
  target_link_libraries(${target} PRIVATE ${T_LIBS} quvane_test_support GTest::gmock)
  if(T_DEPENDS)
    add_dependencies(${target} ${T_DEPENDS})
  endif()
  if(QUVANE_TSAN AND T_THREAD_SANITIZER)
    add_dependencies(quvane_tsan_tests ${target})
  endif()
  quvane_register_test(${name} "${labels}" ${command})
endfunction()

# Sets `var` when the suites of this tree compile the group `name`: a ThreadSanitizer tree compiles
# only THREAD_SANITIZER groups, and a tree configured with QUVANE_TEST_GROUPS (a regular expression)
# only the groups whose names match it.
function(quvane_group_built_into_suites var name thread_sanitizer)
  set(built TRUE)
  if(QUVANE_TSAN AND NOT thread_sanitizer)
    set(built FALSE)
  elseif(NOT QUVANE_TEST_GROUPS STREQUAL "" AND NOT name MATCHES "${QUVANE_TEST_GROUPS}")
    set(built FALSE)
  endif()
  set(${var} ${built} PARENT_SCOPE)
endfunction()

# Registers the CTest entry of a test group; quvane_add_test_entry reads what it records.
function(quvane_register_test name labels)
  add_test(NAME ${name} COMMAND ${ARGN})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600 LABELS "${labels}")
  set_property(GLOBAL PROPERTY QUVANE_TEST_COMMAND_${name} "${ARGN}")
  set_property(GLOBAL PROPERTY QUVANE_TEST_LABELS_${name} "${labels}")
endfunction()

# Registers a further CTest entry `name` that runs part of the test group `group`: its command with
# the extra arguments given, under its labels.
function(quvane_add_test_entry name group)
  get_property(command GLOBAL PROPERTY QUVANE_TEST_COMMAND_${group})
  get_property(labels GLOBAL PROPERTY QUVANE_TEST_LABELS_${group})
  quvane_register_test(${name} "${labels}" ${command} ${ARGN})
endfunction()

# A test group that fills a disk: its GoogleTest sources are compiled into the suite executable
# `SUITE`, and its CTest entry runs them with a small file system of their own of `SIZE`
# (tests/support/small_disk.sh), whose path they find in QUVANE_SMALL_DISK.
function(quvane_add_small_disk_test name)
  cmake_parse_arguments(T "" "SUITE;SIZE" "SOURCES;LIBS;DEFINITIONS;INCLUDES" ${ARGN})
  quvane_record_test_group(${name} SOURCES ${T_SOURCES} LIBS ${T_LIBS} INCLUDES ${T_INCLUDES})
  quvane_suite_command(command ${T_SUITE} ${T_SOURCES})
  list(POP_FRONT command suite)
  set(command sh "${PROJECT_SOURCE_DIR}/tests/support/small_disk.sh" ${T_SIZE} "$<TARGET_FILE:${suite}>" ${command})
  quvane_group_built_into_suites(built ${name} FALSE)
  if(built)
    quvane_add_suite_sources(${T_SUITE} ${name} SOURCES ${T_SOURCES} DEFINITIONS ${T_DEFINITIONS} INCLUDES ${T_INCLUDES})
    target_link_libraries(${T_SUITE} PRIVATE ${T_LIBS} quvane_test_support GTest::gmock)
  endif()
  quvane_register_test(${name} ${name} ${command})
endfunction()

# Test suites that need an outside tool (Octave, xmllint, unshare) must not vanish where it is
# missing: in CI the configure step fails; a developer build goes on with a warning.
if(DEFINED ENV{CI} AND NOT "$ENV{CI}" STREQUAL "" AND NOT "$ENV{CI}" STREQUAL "false")
  set(_quvane_ci ON)
else()
  set(_quvane_ci OFF)
endif()
option(QUVANE_REQUIRE_TEST_TOOLS "Fail the configure step when a tool that tests need is missing" ${_quvane_ci})

# Reports a missing tool that `what` needs: an error when tools are required, else a warning.
function(quvane_missing_test_tool tool what)
  if(QUVANE_REQUIRE_TEST_TOOLS)
    message(FATAL_ERROR "${tool} not found: ${what} cannot run (install it with scripts/install-deps.sh)")
  else()
    message(WARNING "${tool} not found: ${what} are not registered")
  endif()
endfunction()

# Finds a program that tests need; see quvane_missing_test_tool.
function(quvane_find_test_tool var program what)
  find_program(${var} ${program})
  if(NOT ${var})
    quvane_missing_test_tool(${program} "${what}")
  endif()
endfunction()

# The libraries a sanitized MEX module needs in LD_PRELOAD of the host that loads it (empty without
# the sanitizers): their runtimes must be in place before the host starts.
function(quvane_sanitizer_preload var)
  set(preload "")
  if(QUVANE_SANITIZE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
      OUTPUT_VARIABLE asan OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libubsan.so
      OUTPUT_VARIABLE ubsan OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(preload "${asan} ${ubsan}")
  endif()
  set(${var} "${preload}" PARENT_SCOPE)
endfunction()
