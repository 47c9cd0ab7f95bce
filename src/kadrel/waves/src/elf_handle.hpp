// The libelf descriptor that the image reader and writer hold while they work on an image.
#pragma once

#include <libelf.h>

namespace quvane::kadrel {

/// Ends the descriptor with its scope; a null descriptor (libelf's failure) is left alone.
struct ElfHandle {
  Elf* elf;
  ~ElfHandle() {
    if (elf != nullptr) {
      elf_end(elf);
    }
  }
};

}  // namespace quvane::kadrel
