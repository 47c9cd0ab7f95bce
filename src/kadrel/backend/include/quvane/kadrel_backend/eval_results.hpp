// What evaluating one syntax-tree node gives: its values, the instruction entries it generated
// (in program order), whether every path through it returned, its chain of program-tree nodes,
// the waveform a wave value refers to, a source-like text and its timing element. Evaluators,
// built-ins and the waveform generator all hand these back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quvane/kadrel_front/eval_result_value.hpp"
#include "quvane/kadrel_front/value.hpp"
#include "quvane/kadrel_backend/asm_list.hpp"

namespace quvane::kadrel {

struct Node;
struct Waveform;

struct EvalResults {
  std::vector<EvalResultValue> values;
  std::vector<AsmList::Asm> asmList;
  bool returned = false;
  std::shared_ptr<Node> node;
  std::shared_ptr<Waveform> waveform;
  std::string text;
  std::int32_t timingId = -1;
  // For an element access w[i]: the reference to the accessed waveform sample.
  std::shared_ptr<EvalResults> element;

  // Each setter replaces the values by exactly one value.
  void setSingle(std::int32_t type);
  void setSingle(std::int32_t type, std::int32_t reg);
  void setSingle(std::int32_t type, std::int32_t attribute, Value value);
  void setSingle(std::int32_t type, std::int32_t attribute, Value value, std::int32_t reg);
  void setSingle(std::int32_t type, Value value, std::int32_t reg);
  void setSingleValue(std::int32_t type, Value value);
  void setConst(Value value);
  void setConst(double value) { setConst(Value(value)); }

  /// The kind of the only value; notype (0) without exactly one value.
  std::int32_t singleType() const;
  bool hasSingle() const { return values.size() == 1; }

  /// Moves the other list's entries to the end of this one; the other list is left empty.
  void takeCode(std::vector<AsmList::Asm>& other);
  void takeCode(EvalResults& other) { takeCode(other.asmList); }
  void append(AsmList::Asm entry) { asmList.push_back(std::move(entry)); }
  void append(std::vector<AsmList::Asm> entries) { takeCode(entries); }
};

using EvalResultsPtr = std::shared_ptr<EvalResults>;

}  // namespace quvane::kadrel
