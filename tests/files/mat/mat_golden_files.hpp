#pragma once

// The small files of the golden set: each built here from elements, compared byte for byte with
// the checked-in copy in golden/, and loaded by octave-cli (check_golden.m). The compressed
// files hold the same variables, each as one zlib-compressed element.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quvane/files_mat/mat_elements.hpp"

namespace quvane::test {

struct GoldenFile {
  std::string name;
  std::function<std::vector<std::shared_ptr<MATBase>>()> variables;
  bool compressed = false;
};

std::vector<GoldenFile> goldenFiles();
/// The bytes of a golden file as the code writes it today.
std::string goldenBytes(const GoldenFile& file);

}  // namespace quvane::test
