#include "quvane/kadrel_waves/elf_reader.hpp"

#include <gelf.h>
#include <libelf.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "elf_handle.hpp"

namespace quvane::kadrel {
namespace {

const std::string kUnsupported = "Unsupported binary file format\n";

// The name at `offset` of the name table, or "" where the offset or its terminator lies outside.
std::string nameAt(const char* table, std::uint64_t tableSize, std::uint32_t offset) {
  if (table == nullptr || offset >= tableSize) {
    return {};
  }
  const auto* end = static_cast<const char*>(std::memchr(table + offset, 0, tableSize - offset));
  return end == nullptr ? std::string{} : std::string(table + offset, end);
}

}  // namespace

ElfException::ElfException(const std::string& message)
    : message_(message.empty() ? "ELF Exception" : "ELF Exception: " + message) {}

bool isElfFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  char magic[4];
  if (!file.read(magic, sizeof magic)) {
    return false;
  }
  return magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
}

ElfReader::ElfReader(const std::string& path) {
  if (!isElfFile(path)) {
    throw ElfException("'" + path + "' is not a valid ELF file");
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0 || info.st_size <= 0) {
    if (fd >= 0) ::close(fd);
    throw ElfException(kUnsupported);
  }
  void* mapped = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (mapped == MAP_FAILED) {
    throw ElfException(kUnsupported);
  }
  image_ = static_cast<const char*>(mapped);
  imageSize_ = static_cast<std::uint64_t>(info.st_size);
  try {
    readSections();
  } catch (...) {
    ::munmap(const_cast<char*>(image_), imageSize_);
    throw;
  }
}

ElfReader::~ElfReader() { ::munmap(const_cast<char*>(image_), imageSize_); }

void ElfReader::readSections() {
  if (imageSize_ < sizeof(Elf32_Ehdr) || image_[EI_CLASS] != ELFCLASS32 || image_[EI_DATA] != ELFDATA2LSB ||
      elf_version(EV_CURRENT) == EV_NONE) {
    throw ElfException(kUnsupported);
  }
  ElfHandle handle{elf_memory(const_cast<char*>(image_), imageSize_)};
  const Elf32_Ehdr* header = handle.elf == nullptr ? nullptr : elf32_getehdr(handle.elf);
  if (header == nullptr || elf_kind(handle.elf) != ELF_K_ELF) {
    throw ElfException(kUnsupported);
  }
  // The section table and every section's bytes must lie inside the file: a header that points
  // elsewhere would hand callers memory that is not the image's.
  const std::uint64_t count = header->e_shnum;
  if (count != 0 && (header->e_shentsize != sizeof(Elf32_Shdr) ||
                     header->e_shoff + count * sizeof(Elf32_Shdr) > imageSize_)) {
    throw ElfException(kUnsupported);
  }
  std::vector<Elf32_Shdr> headers(count);
  if (count != 0) {
    std::memcpy(headers.data(), image_ + header->e_shoff, count * sizeof(Elf32_Shdr));
  }
  for (std::size_t i = 0; i < count; ++i) {
    const auto& h = headers[i];
    if (h.sh_type != SHT_NOBITS && h.sh_type != SHT_NULL &&
        static_cast<std::uint64_t>(h.sh_offset) + h.sh_size > imageSize_) {
      throw ElfException("section " + std::to_string(i) + " (offset " + std::to_string(h.sh_offset) + ", size " +
                         std::to_string(h.sh_size) + ") lies outside the file of " +
                         std::to_string(imageSize_) + " bytes");
    }
  }
  const auto bytesOf = [&](const Elf32_Shdr& h) -> const char* {
    return h.sh_type == SHT_NOBITS || h.sh_type == SHT_NULL ? nullptr : image_ + h.sh_offset;
  };
  const auto sizeOf = [](const Elf32_Shdr& h) -> std::uint64_t {
    return h.sh_type == SHT_NOBITS || h.sh_type == SHT_NULL ? 0 : h.sh_size;
  };
  const char* names = nullptr;
  std::uint64_t namesSize = 0;
  if (header->e_shstrndx < count) {
    names = bytesOf(headers[header->e_shstrndx]);
    namesSize = sizeOf(headers[header->e_shstrndx]);
  }
  sections_.reserve(count);
  for (const auto& h : headers) {
    sections_.emplace_back(nameAt(names, namesSize, h.sh_name), h.sh_type, bytesOf(h), sizeOf(h));
  }
}

const ElfSection* ElfReader::getSection(const std::string& name) const {
  for (const auto& section : sections_) {
    if (section.getName() == name) {
      return &section;
    }
  }
  throw ElfException("section '" + name + "' not found");
}

}  // namespace quvane::kadrel
