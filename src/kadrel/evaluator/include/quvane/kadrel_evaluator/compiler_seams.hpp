// The stages a compilation reaches beyond the evaluator core, as narrow interfaces: the built-in
// function table, the waveform functions, the load planner and the optimiser. The compiler runs
// without any of them; a missing built-in table makes every call of an unknown name an error,
// a missing generator refuses wave arithmetic, and the pipeline skips planning and optimisation.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quvane/kadrel_front/eval_result_value.hpp"
#include "quvane/kadrel_front/value.hpp"
#include "quvane/kadrel_backend/asm_list.hpp"
#include "quvane/kadrel_backend/eval_results.hpp"

namespace quvane::kadrel {

class Resources;
struct Node;

class BuiltinFunctionTable {
 public:
  virtual ~BuiltinFunctionTable() = default;
  virtual bool hasFunction(const std::string& name) const = 0;
  virtual std::shared_ptr<EvalResults> call(const std::string& name,
                                            const std::vector<EvalResultValue>& arguments,
                                            const std::shared_ptr<Resources>& scope) = 0;
  virtual void setScope(const std::shared_ptr<Resources>& staticScope) = 0;
  virtual std::vector<std::uint32_t> nodeList() const = 0;
};

class WaveformFunctions {
 public:
  virtual ~WaveformFunctions() = default;
  /// A new result whose single value is of kind wave and names the generated waveform.
  virtual std::shared_ptr<EvalResults> callToEvalResults(const std::string& function,
                                                         const std::vector<Value>& arguments) = 0;
};

class LoadPlanner {
 public:
  virtual ~LoadPlanner() = default;
  virtual void buildTree(const std::shared_ptr<Node>& first, AsmList::Asm& loadEntry) = 0;
  virtual void simplifyTree() = 0;
  virtual void planWaveformMemory(std::uint64_t deviceIndex) = 0;
  virtual void plan() = 0;
  virtual void printTree() = 0;
  virtual std::vector<AsmList::Asm> emitInstructions(std::vector<AsmList::Asm> list) = 0;
  virtual std::int32_t combinedMask() const = 0;
  virtual bool anyEntryFlagged() const = 0;
};

class InstructionOptimizer {
 public:
  virtual ~InstructionOptimizer() = default;
  virtual std::vector<AsmList::Asm> removeUnreachable(std::vector<AsmList::Asm> list) = 0;
  virtual std::vector<AsmList::Asm> optimize(std::vector<AsmList::Asm> list) = 0;
};

}  // namespace quvane::kadrel
