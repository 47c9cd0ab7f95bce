#include "control_flow_support.hpp"
#include "quvane/foundation/text.hpp"
#include "quvane/kadrel_front/compiler_exception.hpp"
#include "quvane/kadrel_front/error_messages.hpp"
#include "quvane/kadrel_front/node.hpp"
#include "quvane/kadrel_backend/asm_commands.hpp"
#include "quvane/kadrel_backend/instruction_set.hpp"
#include "quvane/kadrel_evaluator/control_flow.hpp"

namespace quvane::kadrel {

using namespace flow;

namespace {

// User register that receives the cycle count of the dispatch chain.
constexpr std::int32_t kDispatchCyclesRegister = 26;

bool isConstantCase(const ResultPtr& result) { return isCompileTime(result); }
bool isDefaultCase(const ResultPtr& result) {
  return result->values.size() != 1 || result->values.front().type == VarType::notype;
}
std::int32_t labelOf(const ResultPtr& result) { return result->values.front().value.toInt(); }

bool isCaseLabel(const NodePtr& node) {
  return node && node->type == Expression::eCOMMAND && node->commandType == Expression::eCASE;
}

// The last node of a chain; null for an empty one.
Node* chainEnd(Node* node) {
  while (node && node->next) node = node->next.get();
  return node;
}

// Brings the context's label set up to the cases listed; a list that shrank is read afresh.
void noteListedCases(CaseListContext& context, const std::vector<ResultPtr>& cases) {
  if (context.casesListed > cases.size()) {
    context.listedLabels.clear();
    context.defaultListed = false;
    context.casesListed = 0;
  }
  for (; context.casesListed < cases.size(); ++context.casesListed) {
    const ResultPtr& listed = cases[context.casesListed];
    if (isConstantCase(listed)) {
      context.listedLabels.insert(labelOf(listed));
    } else if (isDefaultCase(listed)) {
      context.defaultListed = true;
    }
  }
}

}  // namespace

void closeCaseScope(Compiler& compiler, CaseListContext& context) {
  compiler.timingReport.closeLink(context.closingRecord, 0);
  if (context.openScopeId != 0) compiler.timingReport.setLinkLabel(context.openScopeId, context.openScopeText);
  context.openScopeId = 0;
}

ResultPtr evalCaseLabel(Compiler& compiler, const NodePtr& label, const ScopePtr& switchScope,
                        CaseListContext& context) {
  auto result = std::make_shared<EvalResults>();
  context.openScopeId = compiler.timingReport.openLink(context.caseRecord, "", 0);
  ResultPtr value = compiler.evaluate(child(label, 0), switchScope);
  if (!value) {
    context.openScopeText = "default";
    return result;
  }
  if (kindOf(value) != VarType::constType) throw CompilerException(ErrorMessages::text(23));
  const Value& labelValue = value->values.front().value;
  const double exact = labelValue.toDouble();
  const std::int32_t rounded = labelValue.toInt();
  if (!floatEqual(exact, static_cast<double>(rounded))) {
    compiler.warning(ErrorMessages::format(28, exact, rounded), -1);
  }
  if (rounded < 0) throw CompilerException(ErrorMessages::format(27, rounded));
  removeTiming(compiler, value);
  result->setConst(labelValue);
  context.openScopeText = "case " + labelValue.toString();
  return result;
}

void evalCase(Compiler& compiler, const NodePtr& label, std::vector<ResultPtr>& cases, const ScopePtr& switchScope,
              CaseListContext& context) {
  ResultPtr labelResult = evalCaseLabel(compiler, label, switchScope, context);
  const bool constant = isConstantCase(labelResult);
  const bool isDefault = isDefaultCase(labelResult);
  noteListedCases(context, cases);
  if (constant && context.listedLabels.count(labelOf(labelResult)) != 0) {
    compiler.errorAt(label, ErrorMessages::format(24, labelOf(labelResult)));
  } else if (isDefault && context.defaultListed) {
    compiler.errorAt(label, ErrorMessages::text(25));
  }

  bool taken = true;
  if (isCompileTime(context.selector)) {
    if (constant) {
      taken = labelOf(labelResult) == context.selector->values.front().value.toInt();
    } else {
      taken = isDefault && !switchScope->caseMatched;
    }
    if (taken) switchScope->caseMatched = true;
  }

  context.lastTaken = taken;
  ResultPtr statement;
  if (taken) {
    const bool wasLocked = switchScope->locked;
    switchScope->locked = false;
    statement = compiler.evaluate(child(label, 1), switchScope);
    switchScope->locked = wasLocked;
  } else {
    statement = compiler.evaluate(child(label, 1), switchScope);
  }
  if (statement) {
    if (taken) {
      appendCode(*labelResult, statement);
      labelResult->node = statement->node;
    }
    labelResult->returned = statement->returned;
  }
  cases.push_back(labelResult);
}

std::vector<ResultPtr> evalCaseList(Compiler& compiler, const NodePtr& body, const ScopePtr& switchScope,
                                    CaseListContext& context) {
  std::vector<ResultPtr> cases;
  if (body->type != Expression::eSTMTLIST) {
    // A lone plain statement is no label: read as one, its operands would become a case value
    // and a statement.
    if (isCaseLabel(body)) {
      evalCase(compiler, body, cases, switchScope, context);
    } else {
      compiler.errorAt(body, ErrorMessages::text(26));
    }
    return cases;
  }
  bool first = true;
  // The end of the last group's node chain, so adding a statement does not walk the chain.
  const EvalResults* tailGroup = nullptr;
  Node* tail = nullptr;
  for (const NodePtr& statement : body->children) {
    if (isCaseLabel(statement)) {
      try {
        if (!first) closeCaseScope(compiler, context);
        evalCase(compiler, statement, cases, switchScope, context);
      } catch (const CompilerException& e) {
        compiler.errorHere(e.what());
      }
      first = false;
      continue;
    }
    first = false;
    if (cases.empty()) {
      compiler.errorHere(ErrorMessages::text(26));
      return cases;
    }
    // A taken case's further statements take effect like its first one; under a constant
    // selector the others stay locked.
    const bool wasLocked = switchScope->locked;
    if (context.lastTaken) switchScope->locked = false;
    ResultPtr part = compiler.evaluate(statement, switchScope);
    switchScope->locked = wasLocked;
    if (!part) continue;
    EvalResults& last = *cases.back();
    appendCode(last, part);
    if (part->node) {
      if (tailGroup != &last) tail = chainEnd(last.node.get());
      tailGroup = &last;
      (tail ? tail->next : last.node) = part->node;
      tail = chainEnd(part->node.get());
    }
    last.returned = last.returned && part->returned;
  }
  return cases;
}

namespace {

struct SwitchParts {
  ResultPtr match;
  ResultPtr fallback;
};

// The compile-time switch: only the chosen group's code is kept. False when the statement
// ends at once (a chosen group that returns, outside a function's checking pass).
bool chooseGroup(Compiler& compiler, EvalResults& result, const std::vector<ResultPtr>& cases,
                 const EvalResults& selector, const ScopePtr& switchScope) {
  if (compiler.inFunctionDefinition) result.returned = true;
  SwitchParts parts;
  for (const auto& group : cases) {
    if (isConstantCase(group)) {
      result.returned = result.returned && group->returned;
      // Labels compare as the case list and the run-time dispatch compare them: as whole numbers.
      if (selector.values.front().value.toInt() == labelOf(group)) parts.match = group;
    } else {
      parts.fallback = group;
    }
  }
  const ResultPtr& chosen = parts.match ? parts.match : parts.fallback;
  if (chosen) {
    appendCode(result, chosen);
    if (chosen->returned) {
      result.setConst(switchScope->getReturnValue());
      if (!compiler.inFunctionDefinition) {
        result.returned = true;
        return false;
      }
    } else {
      result.node = joined(result.node, chosen->node);
    }
  }
  if (compiler.inFunctionDefinition) result.returned = result.returned && parts.fallback && parts.fallback->returned;
  return true;
}

// The run-time switch: a compare chain on the selector's register, each group behind a trigger
// wait, the cycle count of the chain in a user register.
void dispatchGroups(Compiler& compiler, EvalResults& result, const std::vector<ResultPtr>& cases,
                    const EvalResults& selector, const ScopePtr& scope) {
  AsmCommands& asmCommands = *compiler.asmCommands;
  auto branch = placeholder(result, compiler.asmCommands->nodeBranch());
  result.node = joined(selector.node, branch);
  branch->hasEmptyPath = true;

  std::vector<AsmList::Asm> dispatch;
  const auto add = [](std::vector<AsmList::Asm>& list, std::vector<AsmList::Asm> entries) {
    list.insert(list.end(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
  };
  const std::int32_t cyclesRegister = newRegister();
  const auto count = static_cast<std::int32_t>(cases.size());
  const std::int32_t cycles =
      (Assembler::instructionCycles(opcodes::kBrz) + Assembler::instructionCycles(opcodes::kAddi)) * (count + 1) - 4;
  add(dispatch, asmCommands.ADDI(cyclesRegister, 0, cycles));
  dispatch.push_back(asmCommands.SUSER(cyclesRegister, kDispatchCyclesRegister));

  result.returned = true;
  const std::string endLabel = Resources::newLabel("end");
  std::vector<AsmList::Asm> groups;
  std::vector<AsmList::Asm> fallback;
  bool fallbackReturned = false;
  const std::int32_t selectorRegister = selector.values.back().reg;
  const std::int32_t waitMask = scope->readConst("AWG_WAIT_TRIGGER", true).value.toInt();
  const auto waitAndRun = [&](std::vector<AsmList::Asm>& list, EvalResults& group) {
    const std::int32_t waitRegister = newRegister();
    add(list, asmCommands.ADDI(waitRegister, 0, waitMask));
    list.push_back(asmCommands.WTRIG(waitRegister, waitRegister));
    add(list, std::move(group.asmList));
    group.asmList.clear();
  };
  for (const auto& group : cases) {
    if (isConstantCase(group)) {
      const std::int32_t compareRegister = newRegister();
      const std::string caseLabel = Resources::newLabel("case");
      add(dispatch, asmCommands.ADDI(compareRegister, selectorRegister, -labelOf(group)));
      dispatch.push_back(asmCommands.BRZ(compareRegister, caseLabel, false));
      groups.push_back(asmCommands.label(caseLabel));
      waitAndRun(groups, *group);
      branch->children.push_back(group->node);
      result.returned = result.returned && group->returned;
      // Kept by the optimiser even where it leads to the next entry.
      groups.push_back(asmCommands.BRZ(0, endLabel, true));
    } else if (isDefaultCase(group)) {
      branch->hasEmptyPath = false;
      waitAndRun(fallback, *group);
      fallback.push_back(asmCommands.BRZ(0, endLabel, true));
      branch->children.push_back(group->node);
      fallbackReturned = group->returned;
    } else {
      compiler.errorHere(ErrorMessages::text(23));
    }
  }
  dispatch.push_back(asmCommands.NOP());
  if (fallback.empty()) {
    dispatch.push_back(asmCommands.BRZ(0, endLabel, false));
  } else {
    const std::string defaultLabel = Resources::newLabel("default");
    dispatch.push_back(asmCommands.BRZ(0, defaultLabel, false));
    add(groups, {asmCommands.label(defaultLabel)});
    add(groups, std::move(fallback));
  }
  add(dispatch, std::move(groups));
  dispatch.push_back(asmCommands.label(endLabel));
  result.append(std::move(dispatch));
  result.returned = result.returned && fallbackReturned;
}

}  // namespace

ResultPtr evaluateSwitch(Compiler& compiler, const NodePtr& node, const ScopePtr& scope) {
  auto result = std::make_shared<EvalResults>();
  TimingReport& timing = compiler.timingReport;
  const ScopePtr switchScope = scope->createChildScope("switch");
  ResultPtr selector = compiler.evaluate(child(node, 0), switchScope);
  if (!selector) {
    compiler.errorHere(ErrorMessages::format(38, "switch"));
    return result;
  }
  result->text = "switch (" + selector->text + ")";
  CaseListContext context;
  context.caseRecord = makeElement(kCondition, result->text, scope->name, compiler.currentLine);
  timing.addElement(context.caseRecord);
  timing.closeLink(context.caseRecord, 0);
  context.closingRecord = makeElement(kJoin, "", "global", 0);
  context.selector = selector;
  const NodePtr& body = child(node, 1);

  if (!isControlling(selector)) {
    compiler.errorHere(ErrorMessages::format(38, "switch"));
  } else if (isCompileTime(selector)) {
    switchScope->locked = true;
    if (!body) {
      compiler.warning(ErrorMessages::text(208), -1);
      return result;
    }
    const auto cases = evalCaseList(compiler, body, switchScope, context);
    closeCaseScope(compiler, context);
    switchScope->locked = false;
    // The selector's code (a const function's stores) runs whichever group it chooses.
    appendCode(*result, selector);
    result->node = selector->node;
    if (!chooseGroup(compiler, *result, cases, *selector, switchScope)) return result;
  } else {
    switchScope->setScopeKind(Resources::Branch);
    if (!body) {
      compiler.warning(ErrorMessages::text(208), -1);
      return result;
    }
    const auto cases = evalCaseList(compiler, body, switchScope, context);
    closeCaseScope(compiler, context);
    appendCode(*result, selector);
    stamp(*result, context.caseRecord);
    dispatchGroups(compiler, *result, cases, *selector, scope);
  }
  timing.openLink(context.closingRecord, "", 0);
  timing.addElement(context.closingRecord);
  return result;
}

}  // namespace quvane::kadrel
