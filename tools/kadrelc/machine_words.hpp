// The machine words of a compiled program, so its control flow can be read back by a decoder
// that shares nothing with the compiler.
#pragma once

#include <cstdint>
#include <vector>

#include "quvane/kadrel_backend/instruction_set.hpp"

namespace kadrelc {

/// Assembles the records for the device type and prints one "0x%08x" word a line; on an
/// assembly fault prints "Assembly failed: " and the fault and returns 1.
int printMachineWords(const std::vector<quvane::kadrel::Assembler>& records, std::uint32_t deviceType);

}  // namespace kadrelc
