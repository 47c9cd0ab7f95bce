#pragma once

// The folder of the expected results that make_references.py writes before the test runs
// (the CTest fixture module_support_references).

#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace quvane::test {

inline std::string referencePath(const std::string& name) {
  return std::string(QUVANE_MODULE_CORE_REFERENCE_DIR) + "/" + name;
}

/// Opens a reference file; fails the test when it is missing (run the fixture first).
inline std::ifstream openReference(const std::string& name) {
  std::ifstream in(referencePath(name));
  EXPECT_TRUE(in.is_open()) << referencePath(name) << " is missing: run the test through CTest";
  return in;
}

}  // namespace quvane::test
