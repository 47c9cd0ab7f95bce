#pragma once

// Stand-in for the compiler's ELF reader with its interface, reading only what the upload needs
// (32-bit little-endian images, sections by name). Replaced by the real reader when both meet.

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace quvane::kadrel {

class ElfException : public std::exception {
 public:
  explicit ElfException(const std::string& message = "")
      : message_(message.empty() ? "ELF Exception" : "ELF Exception: " + message) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

/// The part of a section that callers read.
class ElfSection {
 public:
  ElfSection(std::string name, std::string data) : name_(std::move(name)), data_(std::move(data)) {}
  const std::string& get_name() const noexcept { return name_; }
  const char* get_data() const noexcept { return data_.data(); }
  uint64_t get_size() const noexcept { return data_.size(); }

 private:
  std::string name_;
  std::string data_;
};

bool isElfFile(const std::string& path);

class ElfReader {
 public:
  explicit ElfReader(const std::string& path);
  /// The first section of that name; ElfException without one.
  const ElfSection* getSection(const std::string& name) const;

 private:
  std::vector<ElfSection> sections_;
};

}  // namespace quvane::kadrel
