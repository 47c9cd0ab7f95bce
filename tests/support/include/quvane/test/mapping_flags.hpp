#pragma once

// Whether the system backs a block of memory with huge pages, as the process's own view shows it.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace quvane::test {

/// The flags the system keeps for the mapping that holds `address` ("VmFlags" of /proc/self/smaps),
/// each followed by a space.
inline std::string mappingFlags(const void* address) {
  std::ifstream smaps("/proc/self/smaps");
  EXPECT_TRUE(smaps.is_open()) << "/proc/self/smaps cannot be read";
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  bool inside = false;
  std::string line;
  while (std::getline(smaps, line)) {
    std::uintptr_t begin = 0, end = 0;
    char dash = 0;
    std::istringstream fields(line);
    if (fields >> std::hex >> begin >> dash >> end && dash == '-') {
      inside = begin <= at && at < end;
    } else if (inside && line.starts_with("VmFlags:")) {
      return line.substr(8) + " ";
    }
  }
  ADD_FAILURE() << "no mapping with flags holds the buffer";
  return {};
}

/// Whether this kernel can back memory with transparent huge pages at all.
inline bool hugePagesAvailable() { return std::filesystem::exists("/sys/kernel/mm/transparent_hugepage"); }

}  // namespace quvane::test
