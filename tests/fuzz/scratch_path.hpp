#pragma once
// A path of this fuzz process's own under the temporary folder, for a reader that only takes
// files: it is removed when the process exits, so that runs leave nothing behind.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace quvane::fuzz {

inline std::vector<std::filesystem::path>& scratchPaths() {
  static std::vector<std::filesystem::path> paths;
  return paths;
}

inline std::string scratchPath(const std::string& stem, const std::string& extension = "") {
  // Registered after the list exists, so it runs before the list is destroyed.
  if (scratchPaths().empty()) {
    std::atexit([] {
      std::error_code ignored;
      for (const std::filesystem::path& path : scratchPaths()) std::filesystem::remove_all(path, ignored);
    });
  }
  std::filesystem::path path = std::filesystem::temp_directory_path() /
                               ("quvane-" + stem + "-fuzz-" + std::to_string(::getpid()) + extension);
  scratchPaths().push_back(path);
  return path.string();
}

}  // namespace quvane::fuzz
