// The driver's records mode: a JSON list of instruction records in, machine words or the
// listing out, so the assembler can be checked from outside without a compile.
#pragma once

#include <cstdint>
#include <string>

#include <boost/json/value.hpp>

#include "quvane/kadrel_backend/instruction_set.hpp"

namespace kadrelc {

/// Prints the words (one "0x%08x" a line) or, with listing, the assembler's listing; on an
/// assembly fault the assembler's error text is on standard output and 1 is returned; 2 for
/// unreadable input or an image that cannot be written.
/// One record from its JSON object; opcodes as mnemonics or words. Throws std::runtime_error
/// naming the field at fault.
quvane::kadrel::Assembler recordFromJson(const boost::json::value& v);
/// The whole file, or standard input for "-", bounded; throws quvane::kadrel::InputFileException
/// naming the file when it is no regular file or cannot be read.
std::string readInput(const std::string& path);

/// With a non-empty `elfPath` the words are also written there as an image with one code section.
int runRecordsMode(const std::string& path, uint32_t deviceType, bool listing,
                   const std::string& elfPath = {});

}  // namespace kadrelc
