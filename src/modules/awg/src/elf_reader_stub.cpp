#include "elf_reader_stub.hpp"

#include <cstring>
#include <fstream>
#include <iterator>

namespace quvane::kadrel {
namespace {

template <typename T>
bool readAt(const std::string& image, uint64_t offset, T& out) {
  if (offset > image.size() || image.size() - offset < sizeof(T)) return false;
  std::memcpy(&out, image.data() + offset, sizeof(T));
  return true;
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
  std::ifstream file(path, std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const auto unsupported = [] { return ElfException("Unsupported binary file format\n"); };
  // The header of a 32-bit image is 52 bytes; class and encoding must both be 1.
  if (image.size() < 52 || image[4] != 1 || image[5] != 1) throw unsupported();
  uint32_t shoff = 0;
  uint16_t shentsize = 0, shnum = 0, shstrndx = 0;
  readAt(image, 32, shoff);
  readAt(image, 46, shentsize);
  readAt(image, 48, shnum);
  readAt(image, 50, shstrndx);
  if (shnum == 0) return;
  if (shentsize < sizeof(SectionHeader)) throw unsupported();
  std::vector<SectionHeader> headers(shnum);
  for (uint16_t i = 0; i < shnum; ++i) {
    if (!readAt(image, uint64_t{shoff} + uint64_t{i} * shentsize, headers[i])) throw unsupported();
  }
  const auto contentOf = [&](const SectionHeader& h) {
    // Sections without file content (type 8) and those past the end read as empty.
    if (h.type == 8 || h.offset > image.size()) return std::string();
    return image.substr(h.offset, std::min<uint64_t>(h.size, image.size() - h.offset));
  };
  const std::string names = shstrndx < shnum ? contentOf(headers[shstrndx]) : std::string();
  for (const SectionHeader& h : headers) {
    std::string name;
    if (h.name < names.size()) name = std::string(names.c_str() + h.name, strnlen(names.c_str() + h.name, names.size() - h.name));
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
