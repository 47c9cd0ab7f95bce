// Feeds arbitrary bytes through the ELF reader as the file it opens, and reads every byte of the
// sections it hands out.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "quvane/kadrel_waves/elf_reader.hpp"

namespace {

// One memory file for all runs: the reader opens it by path, as it opens images on disk.
int memoryFile() {
  static const int fd = [] {
    const int created = ::memfd_create("elf-reader-fuzz", MFD_CLOEXEC);
    if (created < 0) {
      std::abort();
    }
    return created;
  }();
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quvane::kadrel;
  const int fd = memoryFile();
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
    std::abort();
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  isElfFile(path);
  try {
    const ElfReader reader(path);
    unsigned sum = 0;
    for (const char* name : {".text", ".shstrtab", "", ".json", ".bin", ".wf_w", ".version_bin"}) {
      try {
        const auto* section = reader.getSection(name);
        for (std::uint64_t i = 0; i < section->getSize(); ++i) {
          sum += static_cast<unsigned char>(section->getData()[i]);
        }
      } catch (const ElfException&) {
      }
    }
    static volatile unsigned sink;
    sink = sum;
  } catch (const ElfException&) {
  }
  return 0;
}
