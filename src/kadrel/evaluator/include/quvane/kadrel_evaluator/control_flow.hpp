// The control-flow statements and expressions of the language: conditionals, switch, the
// conditional loops, repeat and return. A controlling value known at compile time decides the
// statement while compiling; a value in a register gives branch code, labels and a program-tree
// node for the load planner. The evaluators plug into the compiler's dispatcher.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "quvane/kadrel_backend/timing_report.hpp"
#include "quvane/kadrel_evaluator/compiler.hpp"

namespace quvane::kadrel {

/// Hands the control-flow commands of the dispatcher to the evaluators below.
void registerControlFlow(Compiler& compiler);

// The jump out of (or back into) a block on the condition; nothing or one entry. A constant
// condition folds to nothing or an unconditional jump.
std::vector<AsmList::Asm> branchIfFalse(Compiler& compiler, const EvalResults& condition,
                                        const std::string& label);
std::vector<AsmList::Asm> branchIfTrue(Compiler& compiler, const EvalResults& condition,
                                       const std::string& label);

// Hangs a node chain at the end of a loop node's body chain. Its nodes keep their asm ids: each
// is emitted where its own code stands, in the order the loop runs them.
void appendLoopBodyNode(Node* loop, const std::shared_ptr<Node>& node);

Compiler::ResultPtr evaluateCondExpr(Compiler& compiler, const Compiler::NodePtr& node,
                                     const Compiler::ScopePtr& scope);
Compiler::ResultPtr evaluateReturn(Compiler& compiler, const Compiler::NodePtr& node,
                                   const Compiler::ScopePtr& scope);
Compiler::ResultPtr evaluateIf(Compiler& compiler, const Compiler::NodePtr& node,
                               const Compiler::ScopePtr& scope);
Compiler::ResultPtr evaluateIfElse(Compiler& compiler, const Compiler::NodePtr& node,
                                   const Compiler::ScopePtr& scope);
Compiler::ResultPtr evaluateSwitch(Compiler& compiler, const Compiler::NodePtr& node,
                                   const Compiler::ScopePtr& scope);
Compiler::ResultPtr evaluateFor(Compiler& compiler, const Compiler::NodePtr& node,
                                const Compiler::ScopePtr& scope);
Compiler::ResultPtr evaluateWhile(Compiler& compiler, const Compiler::NodePtr& node,
                                  const Compiler::ScopePtr& scope);
Compiler::ResultPtr evaluateDoWhile(Compiler& compiler, const Compiler::NodePtr& node,
                                    const Compiler::ScopePtr& scope);
Compiler::ResultPtr evaluateRepeat(Compiler& compiler, const Compiler::NodePtr& node,
                                   const Compiler::ScopePtr& scope);

/// What the case list of one switch shares: the switch's and the join's timing elements, the
/// selector, and the timing scope of the label still open (its text is set once it is closed,
/// because the report names closed scopes only).
struct CaseListContext {
  TimingReport::Element caseRecord;
  TimingReport::Element closingRecord;
  Compiler::ResultPtr selector;
  std::int32_t openScopeId = 0;
  std::string openScopeText;
  // The labels of the cases listed so far, so a duplicate is found without a scan of the list.
  std::set<std::int32_t> listedLabels;
  bool defaultListed = false;
  std::size_t casesListed = 0;
  // Whether the case listed last is taken: the statements after its first one run with it.
  bool lastTaken = false;
};

/// One result per label in source order: empty values for default, else the label's constant.
std::vector<Compiler::ResultPtr> evalCaseList(Compiler& compiler, const Compiler::NodePtr& body,
                                              const Compiler::ScopePtr& switchScope,
                                              CaseListContext& context);
void evalCase(Compiler& compiler, const Compiler::NodePtr& label, std::vector<Compiler::ResultPtr>& cases,
              const Compiler::ScopePtr& switchScope, CaseListContext& context);
/// Throws CompilerException for a label that is not a non-negative constant.
Compiler::ResultPtr evalCaseLabel(Compiler& compiler, const Compiler::NodePtr& label,
                                  const Compiler::ScopePtr& switchScope, CaseListContext& context);
/// Closes the innermost timing scope onto the join element and names the label's scope.
void closeCaseScope(Compiler& compiler, CaseListContext& context);

}  // namespace quvane::kadrel
