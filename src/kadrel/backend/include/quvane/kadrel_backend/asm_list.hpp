// The compiler's instruction list: each entry wraps one instruction record with its source
// line, its program-tree node (placeholder entries only) and the flags later passes read.
// Passes never erase entries while they work; they set the opcode to -1 instead.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "quvane/kadrel_backend/instruction_set.hpp"

namespace quvane::kadrel {

struct Node;

struct AsmListEntry {
  // The small fields first and together: passes walk lists of a million entries, and padding
  // between them made every entry 16 bytes longer.
  int32_t id;
  int32_t line = 0;
  int32_t elementId = -1;
  bool fixed = false;
  Assembler assembler;
  std::shared_ptr<Node> node;

  /// A placeholder entry with a fresh id.
  AsmListEntry();
  /// A fresh entry holding the record.
  AsmListEntry(Assembler record, int32_t sourceLine, bool isFixed = false);

  // Copies keep the id: an id names the entry, wherever it is stored.
  AsmListEntry(const AsmListEntry&) = default;
  AsmListEntry(AsmListEntry&&) noexcept = default;
  AsmListEntry& operator=(const AsmListEntry&) = default;
  AsmListEntry& operator=(AsmListEntry&&) noexcept = default;

  /// Takes the current value of this thread's entry counter and advances it.
  static int32_t takeId();
  /// Restarts this thread's entry counter at 0; every compilation numbers its entries from 0.
  static void resetIdCounter();
};

/// The instruction list in program order.
class AsmList : public std::vector<AsmListEntry> {
 public:
  using Asm = AsmListEntry;
  using std::vector<AsmListEntry>::vector;

  /// Appends entries built by a command builder, in order.
  void append(const std::vector<Asm>& entries) { insert(end(), entries.begin(), entries.end()); }
};

}  // namespace quvane::kadrel
