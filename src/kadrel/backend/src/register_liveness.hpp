// Where each register still holds a value some path reads, over the list's control flow with
// its back edges. A loop that reads a register at its top and writes it at its bottom keeps
// that write: a walk of the list in one direction cannot see that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "quvane/kadrel_backend/asm_list.hpp"

namespace quvane::kadrel::detail {

class RegisterLiveness {
 public:
  /// Built once for the list as it is; later removals only make fewer values live, so its
  /// answers stay on the safe side while a pass rewrites the list.
  explicit RegisterLiveness(const std::vector<AsmList::Asm>& list);

  /// Whether some path from after position pos reads reg before writing it.
  bool liveAfter(size_t pos, int32_t reg) const;

  /// The first and last list positions at which reg may hold a value still to be read, or
  /// {-1, -1} when it never does; a span covering them keeps the value safe from other
  /// registers.
  std::pair<int32_t, int32_t> liveBounds(int32_t reg) const;

 private:
  struct Block {
    int32_t start;
    int32_t end;  // last position, inclusive
    int32_t successors[2];
  };
  void buildBlocks(const std::vector<AsmList::Asm>& list);
  void collectOccurrences(const std::vector<AsmList::Asm>& list);
  void propagate();

  // Tables laid out one register (or block) after the other, counted first and then filled: on
  // a list of a million records a vector per register costs more than the walks themselves.
  std::vector<Block> blocks_;
  std::vector<int32_t> blockOf_;
  std::vector<int32_t> predecessorStart_;
  std::vector<int32_t> predecessors_;
  // Per register, ascending: 8 * position plus the flags of the record's use of it.
  std::vector<int32_t> occurrenceStart_;
  std::vector<int32_t> occurrences_;
  std::vector<std::pair<int32_t, int32_t>> bounds_;
};

}  // namespace quvane::kadrel::detail
