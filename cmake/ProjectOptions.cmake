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

if(QUVANE_SANITIZE AND QUVANE_TSAN)
  message(FATAL_ERROR "QUVANE_SANITIZE and QUVANE_TSAN exclude each other")
endif()
if(QUVANE_SANITIZE)
  # GCC 12 reports false maybe-uninitialized warnings in standard headers under the sanitizers.
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined
                      -Wno-maybe-uninitialized)
  add_link_options(-fsanitize=address,undefined)
  if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    add_compile_options(-O1)
  endif()
endif()
if(QUVANE_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Adds a GoogleTest executable made of the given sources and registers its tests with CTest.
function(quvane_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} quvane_test_support GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 LABELS ${name})
endfunction()
