#include "quvane/kadrel_backend/asm_optimizer.hpp"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "optimizer_records.hpp"
#include "quvane/kadrel/node.hpp"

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
  if (options_ & optimizer_options::kUnreachable) removeUnreachableCode();
  return list_;
}

std::vector<AsmOptimizer::Asm> AsmOptimizer::optimize(const std::vector<Asm>& list) {
  list_ = list;
  if (options_ & optimizer_options::kBranchToNext) removeBranchesToNext();
  if (options_ & optimizer_options::kLabels) {
    removeUnreferencedLabels();
    mergeLabels();
  }
  if (options_ & optimizer_options::kMergeLoads) mergeConstantLoads();
  if (options_ & optimizer_options::kRegisters) reallocateRegisters();
  reportMessages();
  return list_;
}

void AsmOptimizer::removeUnreachableCode() {
  // Labels named by a branch met so far: only those can make a later label reachable.
  std::unordered_set<std::string_view> named;
  bool unreachable = false;
  for (Asm& e : list_) {
    Assembler& a = e.assembler;
    if (!unreachable) {
      if (isBranch(a.opcode)) named.insert(a.label);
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
  std::unordered_set<std::string> named;
  for (const Asm& e : list_) {
    if (isBranch(e.assembler.opcode)) named.insert(e.assembler.label);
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
  // Branch positions by target, so that renaming a merged label touches only its branches.
  std::unordered_map<std::string, std::vector<size_t>> branchesTo;
  for (size_t i = 0; i < list_.size(); ++i) {
    if (isBranch(list_[i].assembler.opcode)) branchesTo[list_[i].assembler.label].push_back(i);
  }
  for (size_t i = 0; i < list_.size(); ++i) {
    if (list_[i].assembler.opcode != opcodes::kLabel) continue;
    const std::string kept = list_[i].assembler.label;
    size_t j = i + 1;
    for (; j < list_.size() && list_[j].assembler.opcode == opcodes::kLabel; ++j) {
      Assembler& merged = list_[j].assembler;
      if (merged.label != kept) {
        auto found = branchesTo.find(merged.label);
        if (found != branchesTo.end()) {
          std::vector<size_t> moved = std::move(found->second);
          branchesTo.erase(found);
          for (size_t b : moved) list_[b].assembler.label = kept;
          auto& into = branchesTo[kept];
          into.insert(into.end(), moved.begin(), moved.end());
        }
      }
      remove(merged);
      merged.label.clear();
    }
    i = j - 1;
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
  std::vector<Asm> kept = list_;
  try {
    allocateRegisters(highest);
  } catch (const OptimizeException&) {
    list_ = std::move(kept);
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
