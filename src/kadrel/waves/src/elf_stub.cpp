#include <cstring>
#include <fstream>
#include <iterator>

#include "quvane/kadrel_waves/elf_stub.hpp"

namespace quvane::kadrel {

namespace {

constexpr uint32_t headerSize = 52;
constexpr uint32_t sectionHeaderSize = 40;

void put16(std::vector<char>& out, size_t at, uint16_t value) {
  out[at] = static_cast<char>(value & 0xFF);
  out[at + 1] = static_cast<char>(value >> 8);
}
void put32(std::vector<char>& out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    out[at + static_cast<size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
  }
}
uint16_t get16(const std::vector<char>& in, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(in[at]) | (static_cast<uint8_t>(in[at + 1]) << 8));
}
uint32_t get32(const std::vector<char>& in, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    value = (value << 8) | static_cast<uint8_t>(in[at + static_cast<size_t>(i)]);
  }
  return value;
}
size_t alignUp(size_t value, size_t alignment) { return (value + alignment - 1) / alignment * alignment; }

}  // namespace

void ElfWriter::addDataSection(const void* data, uint32_t count, const std::string& name) {
  const char* bytes = static_cast<const char*>(data);
  sections_.emplace_back(name, std::vector<char>(bytes, bytes + count));
}

bool ElfWriter::saveToFile(const std::string& path) const {
  std::string names(1, '\0');
  names += ".shstrtab";
  names += '\0';
  std::vector<uint32_t> nameOffsets;
  for (const auto& section : sections_) {
    nameOffsets.push_back(static_cast<uint32_t>(names.size()));
    names += section.first;
    names += '\0';
  }
  std::vector<char> image(headerSize + names.size());
  std::memcpy(image.data() + headerSize, names.data(), names.size());
  std::vector<uint32_t> offsets;
  for (const auto& section : sections_) {
    image.resize(alignUp(image.size(), 4));
    offsets.push_back(static_cast<uint32_t>(image.size()));
    image.insert(image.end(), section.second.begin(), section.second.end());
  }
  image.resize(alignUp(image.size(), 4));
  const size_t tableOffset = image.size();
  const size_t count = 2 + sections_.size();
  image.resize(tableOffset + count * sectionHeaderSize, '\0');
  auto header = [&](size_t index, uint32_t name, uint32_t type, uint32_t offset, uint32_t size, uint32_t align) {
    const size_t at = tableOffset + index * sectionHeaderSize;
    put32(image, at, name);
    put32(image, at + 4, type);
    put32(image, at + 16, offset);
    put32(image, at + 20, size);
    put32(image, at + 32, align);
  };
  header(1, 1, 3, headerSize, static_cast<uint32_t>(names.size()), 1);
  for (size_t i = 0; i < sections_.size(); ++i) {
    header(i + 2, nameOffsets[i], 1, offsets[i], static_cast<uint32_t>(sections_[i].second.size()), 4);
  }
  const char ident[16] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
  std::memcpy(image.data(), ident, sizeof ident);
  put16(image, 16, fileType_);
  put16(image, 18, 0);
  put32(image, 20, 1);
  put32(image, 32, static_cast<uint32_t>(tableOffset));
  put16(image, 40, headerSize);
  put16(image, 42, 32);
  put16(image, 46, sectionHeaderSize);
  put16(image, 48, static_cast<uint16_t>(count));
  put16(image, 50, 1);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(image.data(), static_cast<std::streamsize>(image.size()));
  out.close();
  return static_cast<bool>(out);
}

bool isElfFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[4] = {};
  in.read(magic, 4);
  return in.gcount() == 4 && std::memcmp(magic, "\x7F" "ELF", 4) == 0;
}

ElfReader::ElfReader(const std::string& path) {
  if (!isElfFile(path)) {
    throw ElfException("'" + path + "' is not a valid ELF file");
  }
  std::ifstream in(path, std::ios::binary);
  image_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (image_.size() < headerSize || image_[4] != 1 || image_[5] != 1) {
    throw ElfException("Unsupported binary file format\n");
  }
  // Every offset and size comes from the file: each is checked against the image before use.
  const uint64_t tableOffset = get32(image_, 32);
  const uint64_t entrySize = get16(image_, 46);
  const uint64_t count = get16(image_, 48);
  const uint64_t namesIndex = get16(image_, 50);
  if (count == 0) {
    return;
  }
  if (entrySize < sectionHeaderSize || tableOffset + count * entrySize > image_.size() || namesIndex >= count) {
    throw ElfException("section table out of the file");
  }
  auto range = [&](uint64_t index, uint64_t& offset, uint64_t& size) {
    const size_t at = static_cast<size_t>(tableOffset + index * entrySize);
    offset = get32(image_, at + 16);
    size = get32(image_, at + 20);
    if (get32(image_, at + 4) == 8) {  // no bytes in the file
      size = 0;
    }
    if (offset + size > image_.size()) {
      throw ElfException("section data out of the file");
    }
  };
  uint64_t namesOffset = 0;
  uint64_t namesSize = 0;
  range(namesIndex, namesOffset, namesSize);
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t offset = 0;
    uint64_t size = 0;
    range(i, offset, size);
    const uint64_t nameAt = get32(image_, static_cast<size_t>(tableOffset + i * entrySize));
    std::string name;
    for (uint64_t k = nameAt; k < namesSize && image_[static_cast<size_t>(namesOffset + k)] != '\0'; ++k) {
      name += image_[static_cast<size_t>(namesOffset + k)];
    }
    sections_.emplace_back(name, image_.data() + offset, size);
  }
}

const ElfSection* ElfReader::getSection(const std::string& name) const {
  for (const auto& section : sections_) {
    if (section.get_name() == name) {
      return &section;
    }
  }
  throw ElfException("section '" + name + "' not found");
}

}  // namespace quvane::kadrel
