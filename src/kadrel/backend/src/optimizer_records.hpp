// What the optimiser's passes and the register re-allocation ask of a record.
#pragma once

#include "quvane/kadrel_backend/instruction_set.hpp"

namespace quvane::kadrel::detail {

inline bool isBranch(int32_t opcode) {
  return opcode == opcodes::kBrz || opcode == opcodes::kBrnz || opcode == opcodes::kBrgz || opcode == opcodes::kJmp;
}

inline bool isUnconditionalJump(const Assembler& a) {
  return a.opcode == opcodes::kJmp || (a.opcode == opcodes::kBrz && a.regA == 0);
}

inline bool isRemoved(const Assembler& a) { return a.opcode == opcodes::kPlaceholder; }

/// Removed records stay in place with their other fields, so later passes still see them.
inline void remove(Assembler& a) { a.opcode = opcodes::kPlaceholder; }

}  // namespace quvane::kadrel::detail
