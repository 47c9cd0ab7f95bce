// What the builders and the two generation back ends share: making a record with its operands
// in place, and the two refusals with the catalogue's texts.
#pragma once

#include <string>
#include <vector>

#include "quvane/kadrel_front/error_messages.hpp"
#include "quvane/kadrel_front/resources.hpp"
#include "quvane/kadrel_backend/instruction_set.hpp"

namespace quvane::kadrel::detail {

inline Assembler record(int32_t opcode, int32_t regD, int32_t regB, int32_t regA,
                        std::vector<int32_t> immediates = {}, std::string label = {}) {
  Assembler a(opcode);
  a.regD = regD;
  a.regB = regB;
  a.regA = regA;
  a.immediates = std::move(immediates);
  a.label = std::move(label);
  return a;
}

/// Refuses a missing register (-1) before anything is built, so no entry id is taken.
inline void requireRegister(int32_t reg, const std::string& name) {
  if (reg == -1) throw ResourcesException(ErrorMessages::format(0, name));
}

/// Refuses an instruction the generation does not have.
[[noreturn]] inline void refuseOpcode(const char* name) {
  throw ResourcesException(ErrorMessages::format(11, name));
}

}  // namespace quvane::kadrel::detail
