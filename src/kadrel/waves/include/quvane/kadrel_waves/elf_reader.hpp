// Reads a 32-bit little-endian ELF image (a compiled program or a waveform cache entry) and hands
// out its sections by name.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace quvane::kadrel {

class ElfException : public std::exception {
 public:
  explicit ElfException(const std::string& message);
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// Whether the file starts with the ELF magic.
bool isElfFile(const std::string& path);

// One section of a loaded image; its bytes live as long as the reader.
class ElfSection {
 public:
  ElfSection(std::string name, std::uint32_t type, const char* data, std::uint64_t size)
      : name_(std::move(name)), type_(type), data_(data), size_(size) {}
  const std::string& getName() const { return name_; }
  std::uint32_t getType() const { return type_; }
  // The bytes the file holds for the section: none for a NOBITS section.
  const char* getData() const { return data_; }
  std::uint64_t getSize() const { return size_; }

 private:
  std::string name_;
  std::uint32_t type_;
  const char* data_;
  std::uint64_t size_;
};

class ElfReader {
 public:
  explicit ElfReader(const std::string& path);
  ~ElfReader();
  ElfReader(const ElfReader&) = delete;
  ElfReader& operator=(const ElfReader&) = delete;

  // The first section of that exact name; never null.
  const ElfSection* getSection(const std::string& name) const;

 private:
  void readSections();

  // The file is mapped, not read: an upload asks one small section of an image that may be
  // hundreds of megabytes long. The mapping is private, so the parser may touch it.
  const char* image_ = nullptr;
  std::uint64_t imageSize_ = 0;
  std::vector<ElfSection> sections_;
};

}  // namespace quvane::kadrel
