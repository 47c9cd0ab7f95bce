# Compiler launcher, warnings, sanitizers and the source-path recording of throw sites.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()

add_compile_options(-Wall -Wextra -Wno-unused-parameter)

# Throw sites record their file relative to the build directory ("../src/..."),
# which keeps object files independent of where the checkout lies.
file(RELATIVE_PATH QUVANE_SOURCE_FROM_BUILD "${CMAKE_BINARY_DIR}" "${CMAKE_SOURCE_DIR}")
string(REGEX REPLACE "/$" "" QUVANE_SOURCE_FROM_BUILD "${QUVANE_SOURCE_FROM_BUILD}")
if(QUVANE_SOURCE_FROM_BUILD STREQUAL "")
  set(QUVANE_SOURCE_FROM_BUILD ".")
endif()
add_compile_options("-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=${QUVANE_SOURCE_FROM_BUILD}/")

# Debug info stays in the objects' .dwo files: every test executable links the whole stack, and
# copying its debug info into each one made links slow and builds many gigabytes large.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options($<$<CONFIG:Debug>:-gsplit-dwarf>)
endif()

if(QUVANE_SANITIZE AND QUVANE_TSAN)
  message(FATAL_ERROR "QUVANE_SANITIZE and QUVANE_TSAN exclude each other")
endif()
if(QUVANE_SANITIZE)
  # GCC 12 reports false maybe-uninitialized warnings in standard headers under the sanitizers.
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined
                      -Wno-maybe-uninitialized)
  add_link_options(-fsanitize=address,undefined)
endif()
if(QUVANE_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Adds a GoogleTest executable made of the given sources and registers it with CTest as one test:
# a sanitized process costs far more to start than most cases take to run, so the cases of one
# executable share a process (GoogleTest names each failing case in the output).
function(quvane_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} quvane_test_support GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES TIMEOUT 600 LABELS ${name})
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
