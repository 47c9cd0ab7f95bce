#include "elf_reader_stub.hpp"

#include <cstring>
#include <fstream>
#include <algorithm>

namespace quvane::kadrel {
namespace {

/// Reads `size` bytes at `offset`; false when the file ends before.
bool readAt(std::ifstream& file, uint64_t offset, void* out, std::size_t size) {
  file.clear();
  file.seekg(static_cast<std::streamoff>(offset));
  return static_cast<bool>(file.read(static_cast<char*>(out), static_cast<std::streamsize>(size)));
}

struct SectionHeader {
  uint32_t name, type, flags, addr, offset, size, link, info, align, entsize;
};
static_assert(sizeof(SectionHeader) == 40);

}  // namespace

bool isElfFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  char magic[4] = {};
  return file.read(magic, 4) && std::memcmp(magic, "\x7F" "ELF", 4) == 0;
}

ElfReader::ElfReader(const std::string& path) {
  if (!isElfFile(path)) throw ElfException("'" + path + "' is not a valid ELF file");
  // Only the headers and the sections are read: images can be large.
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  const auto fileSize = static_cast<uint64_t>(file.tellg());
  const auto unsupported = [] { return ElfException("Unsupported binary file format\n"); };
  unsigned char header[52];
  // A 32-bit header is 52 bytes; class and encoding must both be 1.
  if (!readAt(file, 0, header, sizeof header) || header[4] != 1 || header[5] != 1) throw unsupported();
  uint32_t shoff = 0;
  uint16_t shentsize = 0, shnum = 0, shstrndx = 0;
  std::memcpy(&shoff, header + 32, 4);
  std::memcpy(&shentsize, header + 46, 2);
  std::memcpy(&shnum, header + 48, 2);
  std::memcpy(&shstrndx, header + 50, 2);
  if (shnum == 0) return;
  if (shentsize < sizeof(SectionHeader)) throw unsupported();
  std::vector<SectionHeader> headers(shnum);
  for (uint16_t i = 0; i < shnum; ++i) {
    if (!readAt(file, uint64_t{shoff} + uint64_t{i} * shentsize, &headers[i], sizeof(SectionHeader))) {
      throw unsupported();
    }
  }
  const auto contentOf = [&](const SectionHeader& h) {
    // Sections without file content (type 8) read as empty, those past the end as far as they go.
    std::string data;
    if (h.type == 8 || h.offset >= fileSize) return data;
    data.resize(std::min<uint64_t>(h.size, fileSize - h.offset));
    if (!readAt(file, h.offset, data.data(), data.size())) throw unsupported();
    return data;
  };
  const std::string names = shstrndx < shnum ? contentOf(headers[shstrndx]) : std::string();
  for (const SectionHeader& h : headers) {
    std::string name;
    if (h.name < names.size()) name = names.c_str() + h.name;
    sections_.emplace_back(std::move(name), contentOf(h));
  }
}

const ElfSection* ElfReader::getSection(const std::string& name) const {
  for (const ElfSection& section : sections_) {
    if (section.get_name() == name) return &section;
  }
  throw ElfException("section '" + name + "' not found");
}

}  // namespace quvane::kadrel
