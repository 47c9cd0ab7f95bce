# Every library comes from the Debian packages that scripts/install-deps.sh installs.
set(Boost_NO_WARN_NEW_VERSIONS ON)
find_package(Boost 1.81.0 EXACT CONFIG REQUIRED COMPONENTS
  log log_setup json filesystem thread regex iostreams serialization date_time program_options)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(CapnProto CONFIG REQUIRED)

if(QUVANE_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(QUVANE_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
