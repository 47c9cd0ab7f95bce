// The driver's records mode: a JSON list of instruction records in, machine words or the
// listing out, so the assembler can be checked from outside without a compile.
#pragma once

#include <cstdint>
#include <string>

namespace kadrelc {

/// Prints the words (one "0x%08x" a line) or, with listing, the assembler's listing; on an
/// assembly fault the assembler's error text is on standard output and 1 is returned; 2 for
/// unreadable input.
int runRecordsMode(const std::string& path, uint32_t deviceType, bool listing);

}  // namespace kadrelc
