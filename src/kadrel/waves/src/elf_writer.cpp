#include "quvane/kadrel_waves/elf_writer.hpp"

#include <gelf.h>
#include <libelf.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <ostream>

#include "elf_handle.hpp"

namespace quvane::kadrel {
namespace {

constexpr std::uint32_t kHeaderSize = 52;
constexpr std::uint32_t kProgramHeaderSize = 32;
constexpr std::uint32_t kSectionHeaderSize = 40;

std::uint64_t nextMultiple(std::uint64_t position, std::uint64_t alignment) {
  if (alignment <= 1) {
    return position;
  }
  return position + (alignment - position % alignment) % alignment;
}

// The first position at or after `position` that is congruent to `address` modulo `alignment`.
std::uint64_t nextCongruent(std::uint64_t position, std::uint64_t address, std::uint64_t alignment) {
  if (alignment <= 1) {
    return position;
  }
  return position + (address % alignment + alignment - position % alignment) % alignment;
}

struct FileDescriptor {
  int fd;
  ~FileDescriptor() {
    if (fd >= 0) {
      ::close(fd);
    }
  }
};

// Offsets and sizes that the layout fills in.
struct Layout {
  std::vector<std::uint64_t> sectionOffsets;  // per image section, 0 for the null section
  std::vector<std::uint32_t> sectionAddresses;
  struct SegmentPlace {
    std::uint64_t offset = 0;
    std::uint64_t fileSize = 0;
    std::uint64_t memorySize = 0;
  };
  std::vector<SegmentPlace> segments;
  std::uint64_t sectionTableOffset = 0;
};

// Header, program headers, then each segment's sections (segment start congruent to its address
// modulo its alignment, each section at its own alignment), then the other sections in index
// order, then the section table at a multiple of 4.
Layout layOut(const std::vector<ElfWriter::Section>& sections, const std::vector<ElfWriter::Segment>& segments) {
  Layout layout;
  layout.sectionOffsets.assign(sections.size() + 1, 0);
  layout.sectionAddresses.assign(sections.size() + 1, 0);
  std::vector<bool> placed(sections.size() + 1, false);
  for (std::size_t i = 0; i < sections.size(); ++i) {
    layout.sectionAddresses[i + 1] = sections[i].address;
  }
  std::uint64_t position = kHeaderSize + kProgramHeaderSize * static_cast<std::uint64_t>(segments.size());
  for (const auto& segment : segments) {
    Layout::SegmentPlace place;
    position = nextCongruent(position, segment.address, segment.alignment);
    place.offset = position;
    for (const auto index : segment.sections) {
      const auto& section = sections[index - 1];
      const auto start = section.addressPreset ? position : nextMultiple(position, section.alignment);
      const auto padding = start - position;
      position = start;
      if (section.flags & SHF_ALLOC) {
        place.memorySize += section.size + padding;
      }
      if (section.type != SHT_NOBITS) {
        place.fileSize += section.size + padding;
      }
      if (!section.addressPreset) {
        layout.sectionAddresses[index] = static_cast<std::uint32_t>(segment.address + (position - place.offset));
      }
      layout.sectionOffsets[index] = position;
      if (section.type != SHT_NOBITS) {
        position += section.size;
      }
      placed[index] = true;
    }
    place.memorySize = std::max<std::uint64_t>(place.memorySize, segment.memorySize);
    layout.segments.push_back(place);
  }
  for (std::size_t index = 1; index <= sections.size(); ++index) {
    if (placed[index]) {
      continue;
    }
    const auto& section = sections[index - 1];
    position = nextMultiple(position, section.alignment);
    layout.sectionOffsets[index] = position;
    if (section.type != SHT_NOBITS) {
      position += section.size;
    }
  }
  layout.sectionTableOffset = nextMultiple(position, 4);
  return layout;
}

// ".shstrtab" holds every name in the order the sections were added, duplicates included.
std::vector<std::uint8_t> sectionNames(const std::vector<ElfWriter::Section>& sections,
                                       std::vector<std::uint32_t>& nameOffsets) {
  std::vector<std::uint8_t> table{0};
  nameOffsets.assign(sections.size() + 1, 0);
  for (std::size_t i = 0; i < sections.size(); ++i) {
    nameOffsets[i + 1] = static_cast<std::uint32_t>(table.size());
    table.insert(table.end(), sections[i].name.begin(), sections[i].name.end());
    table.push_back(0);
  }
  return table;
}

// The bytes [from, to) of the memory file to the stream, in pieces.
bool copyRange(int fd, std::uint64_t from, std::uint64_t to, std::vector<char>& piece, std::ostream& stream) {
  while (from < to) {
    const auto got = ::pread(fd, piece.data(), std::min<std::uint64_t>(to - from, piece.size()),
                             static_cast<off_t>(from));
    if (got <= 0) {
      return false;
    }
    stream.write(piece.data(), got);
    from += static_cast<std::uint64_t>(got);
  }
  return static_cast<bool>(stream);
}

// Exactly `size` bytes of the waveform's encoder to the stream.
bool writeSamples(const RawWave& samples, std::uint64_t size, std::ostream& stream) {
  std::uint64_t written = 0;
  const bool whole = samples.write([&](const std::uint8_t* bytes, std::size_t count) {
    const auto take = std::min<std::uint64_t>(count, size - written);
    stream.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(take));
    written += take;
    return static_cast<bool>(stream);
  });
  return whole && written == size;
}

// The memory file as the image, a waveform's samples, which libelf left as a hole, written by
// their encoder in its place.
bool copyImage(int fd, std::uint64_t size, const std::vector<ElfWriter::Section>& sections, const Layout& layout,
               std::ostream& stream) {
  std::vector<std::size_t> waveforms;
  for (std::size_t index = 1; index <= sections.size(); ++index) {
    const auto& section = sections[index - 1];
    if (section.samples && section.type != SHT_NOBITS && section.size != 0) {
      waveforms.push_back(index);
    }
  }
  std::sort(waveforms.begin(), waveforms.end(),
            [&layout](std::size_t a, std::size_t b) { return layout.sectionOffsets[a] < layout.sectionOffsets[b]; });
  std::vector<char> piece(std::min<std::uint64_t>(size, 1 << 20));
  std::uint64_t position = 0;
  for (const auto index : waveforms) {
    const auto& section = sections[index - 1];
    const auto offset = layout.sectionOffsets[index];
    if (!copyRange(fd, position, offset, piece, stream) || !writeSamples(*section.samples, section.size, stream)) {
      return false;
    }
    position = offset + section.size;
  }
  return copyRange(fd, position, size, piece, stream);
}

// libelf writes only to a file descriptor; an anonymous memory file stands in for the stream. It
// gets the headers and the small sections, and the image is copied from it in pieces, so that no
// waveform is held whole a second time, nor one whose samples stay in their file at all.
bool writeImage(std::uint16_t fileType, std::uint32_t entry, const std::vector<ElfWriter::Section>& sections,
                const std::vector<ElfWriter::Segment>& segments, const std::vector<std::uint32_t>& nameOffsets,
                const Layout& layout, std::ostream& stream) {
  if (elf_version(EV_CURRENT) == EV_NONE) {
    return false;
  }
  FileDescriptor memory{::memfd_create("kadrel-elf", MFD_CLOEXEC)};
  if (memory.fd < 0) {
    return false;
  }
  {
    ElfHandle handle{elf_begin(memory.fd, ELF_C_WRITE, nullptr)};
    if (handle.elf == nullptr) {
      return false;
    }
    elf_flagelf(handle.elf, ELF_C_SET, ELF_F_LAYOUT);
    Elf32_Ehdr* header = elf32_newehdr(handle.elf);
    if (header == nullptr) {
      return false;
    }
    header->e_ident[EI_DATA] = ELFDATA2LSB;
    header->e_ident[EI_OSABI] = 0;
    header->e_ident[EI_ABIVERSION] = 0;
    header->e_type = fileType;
    header->e_machine = EM_NONE;
    header->e_version = EV_CURRENT;
    header->e_entry = entry;
    header->e_phoff = segments.empty() ? 0 : kHeaderSize;
    header->e_shoff = static_cast<Elf32_Off>(layout.sectionTableOffset);
    header->e_flags = 0;
    header->e_ehsize = kHeaderSize;
    header->e_phentsize = kProgramHeaderSize;
    header->e_shentsize = kSectionHeaderSize;
    header->e_shstrndx = 1;
    if (!segments.empty()) {
      Elf32_Phdr* programHeaders = elf32_newphdr(handle.elf, segments.size());
      if (programHeaders == nullptr) {
        return false;
      }
      for (std::size_t i = 0; i < segments.size(); ++i) {
        auto& entryOut = programHeaders[i];
        entryOut.p_type = PT_LOAD;
        entryOut.p_offset = static_cast<Elf32_Off>(layout.segments[i].offset);
        entryOut.p_vaddr = segments[i].address;
        entryOut.p_paddr = segments[i].address;
        entryOut.p_filesz = static_cast<Elf32_Word>(layout.segments[i].fileSize);
        entryOut.p_memsz = static_cast<Elf32_Word>(layout.segments[i].memorySize);
        entryOut.p_flags = segments[i].flags;
        entryOut.p_align = segments[i].alignment;
      }
    }
    for (std::size_t index = 1; index <= sections.size(); ++index) {
      const auto& section = sections[index - 1];
      Elf_Scn* scn = elf_newscn(handle.elf);
      Elf32_Shdr* sectionHeader = scn == nullptr ? nullptr : elf32_getshdr(scn);
      if (sectionHeader == nullptr) {
        return false;
      }
      sectionHeader->sh_name = nameOffsets[index];
      sectionHeader->sh_type = section.type;
      sectionHeader->sh_flags = section.flags;
      sectionHeader->sh_addr = layout.sectionAddresses[index];
      sectionHeader->sh_offset = static_cast<Elf32_Off>(layout.sectionOffsets[index]);
      sectionHeader->sh_size = section.size;
      sectionHeader->sh_addralign = section.alignment;
      if (section.type == SHT_NOBITS || section.samples) {
        continue;
      }
      Elf_Data* data = elf_newdata(scn);
      if (data == nullptr) {
        return false;
      }
      data->d_buf = const_cast<std::uint8_t*>(section.data.data());
      data->d_size = sectionHeader->sh_size;
      data->d_type = ELF_T_BYTE;
      data->d_off = 0;
      data->d_align = 1;
      data->d_version = EV_CURRENT;
    }
    if (elf_update(handle.elf, ELF_C_WRITE) < 0) {
      return false;
    }
  }
  const auto size = ::lseek(memory.fd, 0, SEEK_END);
  return size >= 0 && copyImage(memory.fd, static_cast<std::uint64_t>(size), sections, layout, stream);
}

}  // namespace

ElfWriter::ElfWriter(std::uint16_t fileType) : fileType_(fileType) {
  Section names;
  names.name = ".shstrtab";
  names.type = SHT_STRTAB;
  sections_.push_back(std::move(names));
}

std::size_t ElfWriter::addSection(Section section) {
  sections_.push_back(std::move(section));
  return sections_.size();
}

void ElfWriter::addCodeSection(const std::vector<std::uint32_t>& words) {
  Section text;
  text.name = ".text";
  text.flags = SHF_ALLOC | SHF_EXECINSTR;
  text.alignment = 64;
  text.size = static_cast<std::uint32_t>(words.size() * 4);
  static_assert(std::endian::native == std::endian::little);
  // An empty list may have no storage at all, which memcpy must not be handed.
  text.data.assign(reinterpret_cast<const std::uint8_t*>(words.data()),
                   reinterpret_cast<const std::uint8_t*>(words.data()) + text.size);
  Segment code;
  code.flags = PF_R | PF_X;
  code.alignment = 64;
  code.address = static_cast<std::uint32_t>(entryAddress_);
  code.sections.push_back(addSection(std::move(text)));
  segments_.push_back(std::move(code));
}

void ElfWriter::addDataSection(const void* bytes, std::uint32_t count, const std::string& name) {
  Section data;
  data.name = name;
  data.alignment = 4;
  data.size = count;
  const auto* first = static_cast<const std::uint8_t*>(bytes);
  data.data.assign(first, first + count);
  addSection(std::move(data));
}

std::shared_ptr<RawWave> ElfWriter::addWaveform(const std::shared_ptr<Waveform>& waveform, SampleFormat format,
                                                bool mapped, std::uint32_t gap) {
  std::shared_ptr<RawWave> raw = makeRawWave(waveform->signal, format);
  const auto size = static_cast<std::uint32_t>(raw->getSize());
  const bool reserveOnly = mapped && waveform->signal.placeholder;
  Segment segment;
  segment.flags = PF_R;
  segment.alignment = waveform->alignment;
  segment.address = waveform->address - gap;
  if (reserveOnly) {
    segment.memorySize = size;
  } else if (gap != 0) {
    Section filler;
    filler.name = ".dd_" + waveform->name;
    filler.flags = SHF_ALLOC;
    filler.alignment = waveform->alignment;
    filler.size = gap;
    filler.data.assign(gap, 0);
    segment.sections.push_back(addSection(std::move(filler)));
  }
  Section samples;
  samples.name = ".wf_" + waveform->name;
  samples.flags = SHF_ALLOC;
  samples.alignment = waveform->alignment;
  samples.size = size;
  if (reserveOnly) {
    samples.type = SHT_NOBITS;
    samples.address = waveform->address;
    samples.addressPreset = true;
  } else {
    samples.samples = raw;
  }
  segment.sections.push_back(addSection(std::move(samples)));
  segments_.push_back(std::move(segment));
  return raw;
}

void ElfWriter::nameSections(std::vector<std::uint32_t>& nameOffsets) {
  auto& names = sections_.front();
  names.data = sectionNames(sections_, nameOffsets);
  names.size = static_cast<std::uint32_t>(names.data.size());
}

std::uint64_t ElfWriter::imageSize() {
  std::vector<std::uint32_t> nameOffsets;
  nameSections(nameOffsets);
  return layOut(sections_, segments_).sectionTableOffset + kSectionHeaderSize * (sections_.size() + 1);
}

bool ElfWriter::save(std::ostream& stream) {
  if (!stream) {
    return false;
  }
  std::vector<std::uint32_t> nameOffsets;
  nameSections(nameOffsets);
  const auto layout = layOut(sections_, segments_);
  if (!writeImage(fileType_, static_cast<std::uint32_t>(entryAddress_), sections_, segments_, nameOffsets, layout,
                  stream)) {
    return false;
  }
  stream.flush();
  return static_cast<bool>(stream);
}

bool ElfWriter::saveToFile(const std::string& path) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  return file.is_open() && save(file);
}

}  // namespace quvane::kadrel
