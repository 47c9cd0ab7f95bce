#pragma once

// Stand-in for the image writer and reader until they are on this branch: only what the waveform
// file cache uses (data sections written to a file, sections read back by name).

#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace quvane::kadrel {

class ElfException : public std::exception {
 public:
  explicit ElfException(const std::string& text)
      : message_(text.empty() ? "ELF Exception" : "ELF Exception: " + text) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

class ElfWriter {
 public:
  explicit ElfWriter(uint16_t fileType) : fileType_(fileType) {}
  /// A named section of 4-byte aligned data, copied, behind the sections added before.
  void addDataSection(const void* data, uint32_t count, const std::string& name);
  /// True when the whole image was written.
  bool saveToFile(const std::string& path) const;

 private:
  uint16_t fileType_;
  std::vector<std::pair<std::string, std::vector<char>>> sections_;
};

/// One section of a loaded image; valid while its reader lives.
class ElfSection {
 public:
  ElfSection(std::string name, const char* data, uint64_t size) : name_(std::move(name)), data_(data), size_(size) {}
  const std::string& get_name() const { return name_; }
  const char* get_data() const { return data_; }
  uint64_t get_size() const { return size_; }

 private:
  std::string name_;
  const char* data_;
  uint64_t size_;
};

class ElfReader {
 public:
  /// Throws ElfException when the file is no 32-bit little-endian ELF image.
  explicit ElfReader(const std::string& path);
  /// The first section of that name; throws ElfException when there is none.
  const ElfSection* getSection(const std::string& name) const;

 private:
  std::vector<char> image_;
  std::vector<ElfSection> sections_;
};

/// Whether the file starts with the ELF magic (false when it cannot be opened).
bool isElfFile(const std::string& path);

}  // namespace quvane::kadrel
