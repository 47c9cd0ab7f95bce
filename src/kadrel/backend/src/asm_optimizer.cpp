#include "quvane/kadrel_backend/asm_optimizer.hpp"

#include <array>

#include "label_numbers.hpp"
#include "optimizer_records.hpp"
#include "quvane/kadrel_front/node.hpp"

namespace quvane::kadrel {

using namespace detail;

const char* OptimizeException::what() const noexcept {
  return message_.empty() ? "Optimize Exception" : message_.c_str();
}

AsmOptimizer::AsmOptimizer(const DeviceConstants& constants, uint64_t options, Reporter errorReporter,
                           Reporter infoReporter)
    : constants_(constants),
      options_(options),
      errorReporter_(std::move(errorReporter)),
      infoReporter_(std::move(infoReporter)) {}

std::vector<AsmOptimizer::Asm> AsmOptimizer::removeUnreachable(const std::vector<Asm>& list) {
  list_ = list;
  runRemoveUnreachable();
  return list_;
}

std::vector<AsmOptimizer::Asm> AsmOptimizer::removeUnreachable(std::vector<Asm>&& list) {
  list_ = std::move(list);
  runRemoveUnreachable();
  return std::move(list_);
}

std::vector<AsmOptimizer::Asm> AsmOptimizer::optimize(const std::vector<Asm>& list) {
  list_ = list;
  runOptimize();
  return list_;
}

std::vector<AsmOptimizer::Asm> AsmOptimizer::optimize(std::vector<Asm>&& list) {
  list_ = std::move(list);
  runOptimize();
  return std::move(list_);
}

void AsmOptimizer::runRemoveUnreachable() {
  if (options_ & optimizer_options::kUnreachable) removeUnreachableCode();
}

void AsmOptimizer::runOptimize() {
  if (options_ & optimizer_options::kBranchToNext) removeBranchesToNext();
  if (options_ & optimizer_options::kLabels) {
    removeUnreferencedLabels();
    mergeLabels();
  }
  if (options_ & optimizer_options::kMergeLoads) mergeConstantLoads();
  if (options_ & optimizer_options::kRegisters) reallocateRegisters();
  reportMessages();
}

void AsmOptimizer::removeUnreachableCode() {
  // Labels named by a branch met so far: only those can make a later label reachable.
  LabelNumbers named;
  bool unreachable = false;
  for (Asm& e : list_) {
    Assembler& a = e.assembler;
    if (!unreachable) {
      if (isBranch(a.opcode)) named.add(a.label);
      unreachable = isUnconditionalJump(a);
      continue;
    }
    if (a.opcode == opcodes::kLabel) {
      if (named.contains(a.label)) unreachable = false;
      continue;
    }
    // Branches already removed here name nothing a later label could be reached by.
    remove(a);
    if (e.node) {
      std::shared_ptr<Node> node = e.node;
      Node::removeFromTree(node);
    }
  }
}

void AsmOptimizer::removeBranchesToNext() {
  for (size_t i = 0; i < list_.size(); ++i) {
    Asm& branch = list_[i];
    if (!isBranch(branch.assembler.opcode) || branch.fixed) continue;
    for (size_t j = i + 1; j < list_.size(); ++j) {
      const Assembler& a = list_[j].assembler;
      if (isRemoved(a)) continue;
      if (a.opcode != opcodes::kLabel) break;
      if (a.label == branch.assembler.label) {
        remove(branch.assembler);
        break;
      }
    }
  }
}

void AsmOptimizer::removeUnreferencedLabels() {
  // Views into the branches' own labels, which this pass leaves alone.
  LabelNumbers named;
  for (const Asm& e : list_) {
    if (isBranch(e.assembler.opcode)) named.add(e.assembler.label);
  }
  for (Asm& e : list_) {
    Assembler& a = e.assembler;
    if (a.opcode == opcodes::kLabel && !named.contains(a.label)) {
      remove(a);
      a.label.clear();
    }
  }
}

void AsmOptimizer::mergeLabels() {
  // Runs of two or more labels: the first of a run is kept, the others go, and branches to them
  // are renamed to it. Only names in such runs take part; they are numbered once, and the
  // branches are renamed once at the end, to the name their group carries last.
  LabelNumbers number;
  std::vector<std::string> names;
  const auto numberOf = [&](const std::string& name) {
    const auto [n, added] = number.add(name);
    if (added) names.push_back(name);
    return static_cast<size_t>(n);
  };
  struct Merge {
    size_t from;
    size_t into;
  };
  std::vector<Merge> merges;
  std::vector<size_t> removed;
  for (size_t i = 0; i + 1 < list_.size(); ++i) {
    if (list_[i].assembler.opcode != opcodes::kLabel || list_[i + 1].assembler.opcode != opcodes::kLabel) continue;
    const size_t kept = numberOf(list_[i].assembler.label);
    size_t j = i + 1;
    for (; j < list_.size() && list_[j].assembler.opcode == opcodes::kLabel; ++j) {
      const size_t merged = numberOf(list_[j].assembler.label);
      if (merged != kept) merges.push_back({merged, kept});
      removed.push_back(j);
    }
    i = j - 1;
  }
  if (removed.empty()) return;

  // Per name the branches that carry it now; a merge hands the smaller list to the larger.
  std::vector<std::vector<size_t>> branches(names.size());
  std::vector<size_t> holder(names.size());  // which list holds the branches now named n
  for (size_t n = 0; n < names.size(); ++n) holder[n] = n;
  std::vector<size_t> carried(names.size());  // the name the branches of list k carry
  for (size_t n = 0; n < names.size(); ++n) carried[n] = n;
  for (size_t i = 0; i < list_.size(); ++i) {
    const Assembler& a = list_[i].assembler;
    if (!isBranch(a.opcode)) continue;
    const int32_t found = number.find(a.label);
    if (found != LabelNumbers::kNone) branches[static_cast<size_t>(found)].push_back(i);
  }
  constexpr size_t kNone = static_cast<size_t>(-1);
  for (const Merge& m : merges) {
    const size_t from = holder[m.from];
    if (from == kNone || branches[from].empty()) continue;
    size_t into = holder[m.into];
    if (into == kNone) {
      // No branch carries the kept name now: the merged name's list takes it over.
      holder[m.into] = from;
      carried[from] = m.into;
    } else {
      size_t small = from;
      size_t large = into;
      if (branches[small].size() > branches[large].size()) std::swap(small, large);
      branches[large].insert(branches[large].end(), branches[small].begin(), branches[small].end());
      branches[small].clear();
      holder[m.into] = large;
      carried[large] = m.into;
    }
    holder[m.from] = kNone;
  }
  // Labels are cleared only now: the numbering above reads their names.
  for (size_t k = 0; k < branches.size(); ++k) {
    for (size_t b : branches[k]) {
      std::string& label = list_[b].assembler.label;
      if (label != names[carried[k]]) label = names[carried[k]];
    }
  }
  for (size_t j : removed) {
    remove(list_[j].assembler);
    list_[j].assembler.label.clear();
  }
}

void AsmOptimizer::mergeConstantLoads() {
  for (size_t i = 0; i + 1 < list_.size(); ++i) {
    Asm& e = list_[i];
    const Assembler& a = e.assembler;
    if (e.fixed || a.opcode != opcodes::kAddi || a.regA != 0 || a.immediates.size() != 1 || a.immediates[0] != 0) {
      continue;
    }
    Assembler& f = list_[i + 1].assembler;
    if (f.opcode == opcodes::kAddiu && f.regA == f.regD && f.regD == a.regD) {
      remove(e.assembler);
      f.regA = 0;
    }
  }
}

void AsmOptimizer::reallocateRegisters() {
  const int32_t highest = scanRegisters();
  // The packing changes only the register fields: those are all the retry has to restore.
  std::vector<std::array<int32_t, 3>> kept;
  kept.reserve(list_.size());
  for (const Asm& e : list_) kept.push_back({e.assembler.regA, e.assembler.regD, e.assembler.regB});
  try {
    allocateRegisters(highest);
  } catch (const OptimizeException&) {
    for (size_t i = 0; i < list_.size(); ++i) {
      Assembler& a = list_[i].assembler;
      a.regA = kept[i][0];
      a.regD = kept[i][1];
      a.regB = kept[i][2];
    }
    allocateRegisters(rematerializeConstants(highest));
  }
}

void AsmOptimizer::reportMessages() {
  for (Asm& e : list_) {
    Assembler& a = e.assembler;
    if (a.opcode != opcodes::kMessage) continue;
    remove(a);
    if (a.label.empty()) continue;
    const std::string text = a.label.substr(1);
    if (a.label[0] == 'e') errorReporter_(text, e.line);
    else if (a.label[0] == 'i') infoReporter_(text, e.line);
  }
}

}  // namespace quvane::kadrel
