// The last step of a compile: the final instruction records become the sequencer's 32-bit
// machine words. Labels are resolved, every operand is checked and packed, one listing line is
// kept per instruction, and every fault is recorded with the record's position before the
// assembly fails as a whole.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quvane/kadrel_backend/instruction_set.hpp"

namespace quvane::kadrel {

struct DeviceConstants;
class AWGAssemblerImpl;

class AWGAssembler {
 public:
  /// The constants (register count, store limit) must outlive the assembler.
  explicit AWGAssembler(const DeviceConstants& constants);
  ~AWGAssembler();
  AWGAssembler(const AWGAssembler&) = delete;
  AWGAssembler& operator=(const AWGAssembler&) = delete;

  /// Assembles the records. On any fault prints the error text to standard output and throws
  /// QVAWGCompilerException "Syntax error while assembling machine code".
  void assembleAsmList(const std::vector<Assembler>& records);
  const std::vector<uint32_t>& getMachineCode() const;
  /// One "Assembler Error (line: N): text\n" per recorded fault.
  std::string getErrorText() const;
  /// Prints listingText(startAddress) to standard output.
  void printListing(int32_t startAddress) const;
  /// Labels, addresses, words and listing lines, as printListing prints them.
  std::string listingText(int32_t startAddress) const;

 private:
  std::unique_ptr<AWGAssemblerImpl> impl_;
};

}  // namespace quvane::kadrel
