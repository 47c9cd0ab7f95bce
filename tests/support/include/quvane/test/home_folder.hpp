#pragma once

// Points HOME at a fresh folder for a test's life, so that files kept in the user's folders
// (the save template) are made there and not in the real home.

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "quvane/test/temp_dir.hpp"

namespace quvane::test {

class HomeFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* home = std::getenv("HOME");
    hadHome_ = home != nullptr;
    saved_ = home ? home : "";
    setenv("HOME", dir.path().c_str(), 1);
  }
  void TearDown() override {
    if (hadHome_) {
      setenv("HOME", saved_.c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }

  TempDir dir;

 private:
  bool hadHome_ = false;
  std::string saved_;
};

}  // namespace quvane::test
