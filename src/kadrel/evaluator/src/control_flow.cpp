#include "quvane/kadrel_evaluator/control_flow.hpp"

#include "control_flow_support.hpp"
#include "quvane/kadrel_front/error_messages.hpp"
#include "quvane/kadrel_front/node.hpp"
#include "quvane/kadrel_backend/asm_commands.hpp"

namespace quvane::kadrel {

void registerControlFlow(Compiler& compiler) {
  compiler.setCommandEvaluator(Expression::eIF, evaluateIf);
  compiler.setCommandEvaluator(Expression::eIFELSE, evaluateIfElse);
  compiler.setCommandEvaluator(Expression::eSWITCH, evaluateSwitch);
  compiler.setCommandEvaluator(Expression::eFOR, evaluateFor);
  compiler.setCommandEvaluator(Expression::eWHILE, evaluateWhile);
  compiler.setCommandEvaluator(Expression::eDOWHILE, evaluateDoWhile);
  compiler.setCommandEvaluator(Expression::eREPEAT, evaluateRepeat);
  compiler.setCommandEvaluator(Expression::eCONDEXPR, evaluateCondExpr);
  compiler.setCommandEvaluator(Expression::eRETURN, evaluateReturn);
}

namespace {

std::vector<AsmList::Asm> branchOn(Compiler& compiler, const EvalResults& condition, const std::string& label,
                                   bool jumpWhenTrue) {
  std::vector<AsmList::Asm> entries;
  if (condition.values.empty()) return entries;
  const std::int32_t kind = condition.singleType();
  if (condition.values.size() == 1 && kind == VarType::var) {
    const std::int32_t reg = condition.values.front().reg;
    entries.push_back(jumpWhenTrue ? compiler.asmCommands->BRNZ(reg, label, false)
                                   : compiler.asmCommands->BRZ(reg, label, false));
  } else if (condition.values.size() == 1 && VarType::isConstant(kind)) {
    if (flow::holds(condition.values.front().value) == jumpWhenTrue)
      entries.push_back(compiler.asmCommands->JMP(label, false));
  } else {
    compiler.errorHere(ErrorMessages::text(123));
  }
  return entries;
}

}  // namespace

std::vector<AsmList::Asm> branchIfFalse(Compiler& compiler, const EvalResults& condition,
                                        const std::string& label) {
  return branchOn(compiler, condition, label, false);
}

std::vector<AsmList::Asm> branchIfTrue(Compiler& compiler, const EvalResults& condition,
                                       const std::string& label) {
  return branchOn(compiler, condition, label, true);
}

namespace {

// The last node of the loop's body chain, or null when the body is empty.
Node* lastOfBody(Node& loop) {
  Node* last = loop.body.get();
  while (last && last->next) last = last->next.get();
  return last;
}

}  // namespace

void appendLoopBodyNode(Node* loop, const std::shared_ptr<Node>& node) {
  if (!loop || !node) return;
  Node* last = lastOfBody(*loop);
  (last ? last->next : loop->body) = node;
}

}  // namespace quvane::kadrel
