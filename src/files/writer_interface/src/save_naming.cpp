#include "quvane/files_writer_interface/save_naming.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <limits>

#include <boost/filesystem/operations.hpp>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/text.hpp"

namespace quvane {

namespace fs = boost::filesystem;

namespace {

void normalise(std::string& name) {
  decodeNumericEntities(name);
  escapeXml(name);
}

// The normalised name with its number text; separators that decoding produced ("&#47;") are
// removed after it, never before.
std::string withNumber(std::string name, const std::string& numberText) {
  normalise(name);
  name += numberText;
  sanitizeFileName(name);
  return name;
}

std::string formatNumber(const char* format, uint64_t number) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, format, static_cast<unsigned long long>(number));
  return buffer;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The base name's part of its sequence folder names, "_" included.
std::string sequenceStem(const std::string& baseName) {
  std::string stem = appendSequenceSuffix(baseName, 0);
  stem.resize(stem.size() - 3);
  return stem;
}

bool containsStemAndDigit(const std::string& name, const std::string& stem) {
  for (auto at = name.find(stem); at != std::string::npos; at = name.find(stem, at + 1)) {
    const size_t next = at + stem.size();
    if (next < name.size() && isDigit(name[next])) {
      return true;
    }
  }
  return false;
}

// The digits that end the name, saturating at the largest value; nothing when it ends otherwise.
bool trailingNumber(const std::string& name, uint64_t& number) {
  size_t begin = name.size();
  while (begin > 0 && isDigit(name[begin - 1])) {
    --begin;
  }
  if (begin == name.size()) {
    return false;
  }
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  number = 0;
  for (size_t i = begin; i < name.size(); ++i) {
    const auto digit = static_cast<uint64_t>(name[i] - '0');
    if (number > (kMax - digit) / 10) {
      number = kMax;
      return true;
    }
    number = number * 10 + digit;
  }
  return true;
}

// Renames without replacing an existing entry; false when `to` exists or the rename failed.
bool renameIfFree(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno != EINVAL) {
    return false;
  }
  // A file system that cannot rename without replacing.
  boost::system::error_code error;
  if (fs::exists(to, error) || error) {
    return false;
  }
  fs::rename(from, to, error);
  return !error;
}

}  // namespace

std::string makePathFileName(const std::string& path) {
  const size_t first = path.find_first_not_of('/');
  if (first == std::string::npos) {
    return {};
  }
  const size_t last = path.find_last_not_of('/');
  std::string name = path.substr(first, last - first + 1);
  for (char& c : name) {
    if (c == '/' || c == '.') {
      c = '_';
    }
  }
  return name;
}

std::string appendSequenceSuffix(std::string name, uint64_t sequence) {
  return withNumber(std::move(name), formatNumber("_%03llu", sequence));
}

std::string makeNumberedFileName(std::string name, uint64_t index, const std::string& extension) {
  return withNumber(std::move(name), formatNumber("_%05llu.", index) + extension);
}

uint64_t nextSequenceNumber(const fs::path& folder, const std::string& baseName) {
  if (!fs::exists(folder)) {
    return 0;
  }
  const std::string stem = sequenceStem(baseName);
  uint64_t largest = 0;
  bool found = false;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (!fs::is_directory(entry.status())) {
      continue;
    }
    const std::string name = entry.path().filename().string();
    uint64_t number = 0;
    if (!containsStemAndDigit(name, stem) || !trailingNumber(name, number)) {
      continue;
    }
    largest = std::max(largest, number);
    found = true;
  }
  if (!found) {
    return 0;
  }
  if (largest == std::numeric_limits<uint64_t>::max()) {
    QV_THROW(QVException("No sequence number left after '" + stem + std::to_string(largest) + "' in '" +
                         folder.string() + "'."));
  }
  return largest + 1;
}

uint64_t createSequenceFolder(const fs::path& folder, const std::string& baseName) {
  boost::system::error_code error;
  fs::create_directories(folder, error);
  if (error) {
    QV_THROW(QVException("Could not create directory '" + folder.string() + "'. " + error.message(), QV_ERROR_FILE));
  }
  for (uint64_t number = nextSequenceNumber(folder, baseName);; ++number) {
    const fs::path candidate = folder / appendSequenceSuffix(baseName, number);
    // create_directory reports an existing folder as "not created"; an existing file as an error.
    const bool created = fs::create_directory(candidate, error);
    if (created && !error) {
      return number;
    }
    if (error && error != boost::system::errc::file_exists) {
      QV_THROW(QVException("Could not create directory '" + candidate.string() + "'. " + error.message(),
                           QV_ERROR_FILE));
    }
    if (number == std::numeric_limits<uint64_t>::max()) {
      QV_THROW(QVException("No sequence number left in '" + folder.string() + "'.", QV_ERROR_FILE));
    }
  }
}

fs::path markSequenceIncomplete(const fs::path& sequenceFolder) {
  boost::system::error_code error;
  if (!fs::is_directory(sequenceFolder, error)) {
    return {};
  }
  const std::string name = sequenceFolder.filename().string();
  constexpr int kAttempts = 1000;
  for (int n = 1; n <= kAttempts; ++n) {
    const std::string prefix = n == 1 ? "incomplete_" : "incomplete_" + std::to_string(n) + "_";
    const fs::path target = sequenceFolder.parent_path() / (prefix + name);
    if (renameIfFree(sequenceFolder, target)) {
      return target;
    }
    if (!fs::exists(target, error)) {
      return {};
    }
  }
  return {};
}

}  // namespace quvane
