// The optimiser of the instruction list. Two stages at fixed points of a compile: unreachable
// code goes before the prefetch planner sees the program tree; after the planner has inserted
// its instructions, branches to the next label, spare labels and split constant loads go, the
// registers are re-allocated onto the device's few, and the program's error and info messages
// are reported. Records are never erased or moved, only turned into removed records.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quvane/kadrel_backend/asm_list.hpp"

namespace quvane {
class CancelCallback;
}

namespace quvane::kadrel {

struct DeviceConstants;

class OptimizeException : public std::exception {
 public:
  OptimizeException(std::string message, int32_t line) : message_(std::move(message)), line_(line) {}
  const char* what() const noexcept override;
  int32_t line() const { return line_; }

 private:
  std::string message_;
  int32_t line_;
};

namespace optimizer_options {
inline constexpr uint64_t kBranchToNext = 0x01;
inline constexpr uint64_t kLabels = 0x02;
inline constexpr uint64_t kUnreachable = 0x04;
inline constexpr uint64_t kMergeLoads = 0x08;  // with kRegisters also dead writes and copies
inline constexpr uint64_t kRegisters = 0x10;
inline constexpr uint64_t kAll = 255;
}  // namespace optimizer_options

class AsmOptimizer {
 public:
  using Asm = AsmList::Asm;
  using Reporter = std::function<void(const std::string& text, int32_t line)>;

  /// The constants must outlive the optimiser.
  AsmOptimizer(const DeviceConstants& constants, uint64_t options, Reporter errorReporter, Reporter infoReporter);

  void setCancelCallback(std::weak_ptr<CancelCallback> callback) { cancelCallback_ = std::move(callback); }

  /// Stage one: code after an unconditional jump that no earlier branch reaches.
  /// A list passed as an lvalue stays readable through list() afterwards; one moved in is
  /// moved out again, without a copy.
  std::vector<Asm> removeUnreachable(const std::vector<Asm>& list);
  std::vector<Asm> removeUnreachable(std::vector<Asm>&& list);
  /// Stage two; throws OptimizeException when the registers do not suffice even after the retry.
  std::vector<Asm> optimize(const std::vector<Asm>& list);
  std::vector<Asm> optimize(std::vector<Asm>&& list);

  // The register re-allocation (register_allocation.cpp), on the list being worked on.
  /// The highest register number in use; with kMergeLoads also drops dead writes, folds copies.
  int32_t scanRegisters();
  /// Packs registers whose live spans do not overlap; throws when they do not fit the device.
  void allocateRegisters(int32_t highest);
  /// The retry: reloads constants right before their distant uses; the new highest number.
  int32_t rematerializeConstants(int32_t highest);

  const std::vector<Asm>& list() const { return list_; }

 private:
  struct Rematerialization;
  void runRemoveUnreachable();
  void runOptimize();
  void removeUnreachableCode();
  void removeBranchesToNext();
  void removeUnreferencedLabels();
  void mergeLabels();
  void mergeConstantLoads();
  void reallocateRegisters();
  void reportMessages();

  const DeviceConstants& constants_;
  uint64_t options_;
  std::vector<Asm> list_;
  Reporter errorReporter_;
  Reporter infoReporter_;
  std::weak_ptr<CancelCallback> cancelCallback_;
};

}  // namespace quvane::kadrel
