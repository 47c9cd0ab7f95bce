// What the control-flow evaluators share: children by position, the tested value of a
// condition, timing elements and the entries a statement stamps with its element.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "quvane/kadrel_front/expression.hpp"
#include "quvane/kadrel_front/node.hpp"
#include "quvane/kadrel_front/resources.hpp"
#include "quvane/kadrel_front/value.hpp"
#include "quvane/kadrel_front/var_type.hpp"
#include "quvane/kadrel_backend/timing_report.hpp"
#include "quvane/kadrel_evaluator/compiler.hpp"

#include "operands.hpp"

namespace quvane::kadrel::flow {

using ResultPtr = Compiler::ResultPtr;
using NodePtr = Compiler::NodePtr;
using ScopePtr = Compiler::ScopePtr;
using Element = TimingReport::Element;

// Timing element kinds.
inline constexpr std::int32_t kInstruction = 0;
inline constexpr std::int32_t kCondition = 1;
inline constexpr std::int32_t kJoin = 5;

inline const NodePtr& child(const NodePtr& node, std::size_t index) {
  static const NodePtr none;
  return index < node->children.size() ? node->children[index] : none;
}

/// The kind of the only value, notype (0) without exactly one.
inline std::int32_t kindOf(const ResultPtr& result) { return result ? result->singleType() : VarType::notype; }
inline bool isRunTime(const ResultPtr& result) { return kindOf(result) == VarType::var; }
inline bool isCompileTime(const ResultPtr& result) { return VarType::isConstant(kindOf(result)); }
inline bool isControlling(const ResultPtr& result) { return isRunTime(result) || isCompileTime(result); }

/// The chain `first` followed by the chain `then` (either may be empty); `first`'s last node
/// takes `then` as its successor.
inline std::shared_ptr<Node> joined(std::shared_ptr<Node> first, std::shared_ptr<Node> then) {
  if (!first) return then;
  if (!then) return first;
  Node* last = first.get();
  while (last->next) last = last->next.get();
  last->next = std::move(then);
  return first;
}

/// Whether a compile-time number holds as a condition: by its whole part, as toBoolean and !
/// take it, so 0.5 is false and a number past 32 bits true (no conversion that could fail).
inline bool holds(const Value& value) { return std::trunc(value.toDouble()) != 0; }

/// The last value, or an empty one (kind none) when there is none.
inline Value testedValue(const EvalResults& result) {
  return result.values.empty() ? Value() : result.values.back().value;
}

inline std::string textOf(const ResultPtr& result) { return result ? result->text : std::string(); }

/// A new element with the next id of the thread's counter.
inline Element makeElement(std::int32_t kind, const std::string& text, const std::string& scopeName,
                           std::int32_t line) {
  Element element;
  element.id = Compiler::nextTimingElementId();
  element.type = kind;
  element.code = text;
  element.scope = scopeName;
  element.lineNr = line;
  return element;
}

/// The statement's element joins the graph: the open path ends at it, and a path labelled
/// `label` leaves it.
inline void enterElement(Compiler& compiler, const Element& element, const std::string& label) {
  compiler.timingReport.closeLink(element, 0);
  compiler.timingReport.addElement(element);
  compiler.timingReport.openLink(element, label, 0);
}

/// Gives every entry gathered so far and the result the element's id.
inline void stamp(EvalResults& result, const Element& element) {
  for (auto& entry : result.asmList) entry.elementId = element.id;
  result.timingId = element.id;
}

inline void removeTiming(Compiler& compiler, const ResultPtr& result) {
  if (result) compiler.timingReport.removeElement(result->timingId);
}

using operands::newRegister;

/// Appends the label `name`, counted to the timing element `elementId` (-1: to none).
inline void appendLabel(Compiler& compiler, EvalResults& result, const std::string& name, std::int32_t elementId = -1) {
  result.append(compiler.asmCommands->label(name));
  result.asmList.back().elementId = elementId;
}

/// Appends a placeholder entry and returns the program-tree node it carries.
inline std::shared_ptr<Node> placeholder(EvalResults& into, AsmList::Asm entry) {
  into.append(std::move(entry));
  return into.asmList.back().node;
}

/// Moves a result's entries to the end of the statement's; nothing for a missing result.
inline void appendCode(EvalResults& into, const ResultPtr& from) {
  if (from) into.takeCode(*from);
}

}  // namespace quvane::kadrel::flow
