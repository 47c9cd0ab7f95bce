#include "control_flow_support.hpp"
#include "quvane/kadrel_front/error_messages.hpp"
#include "quvane/kadrel_front/node.hpp"
#include "quvane/kadrel_backend/asm_commands.hpp"
#include "quvane/kadrel_evaluator/control_flow.hpp"
#include "quvane/kadrel_waves/wavetable.hpp"

namespace quvane::kadrel {

using namespace flow;

namespace {

// Evaluates one arm of a conditional expression in its own scope; the arm is part of the
// expression, so its own timing element goes. An arm chosen at run time is a branch: it changes
// no compile-time variable around it.
ResultPtr evaluateArm(Compiler& compiler, const NodePtr& node, const ScopePtr& scope, const char* name,
                      bool runTime) {
  const ScopePtr armScope = scope->createChildScope(name);
  if (runTime) armScope->setScopeKind(Resources::Branch);
  ResultPtr arm = compiler.evaluate(node, armScope);
  removeTiming(compiler, arm);
  return arm;
}

// Moves an arm's value into the conditional's register. False after message 222: the arm is
// neither a register nor a compile-time number.
bool loadArm(Compiler& compiler, EvalResults& result, const ResultPtr& arm, std::int32_t target) {
  if (isRunTime(arm)) {
    const std::int32_t reg = arm->values.front().reg;
    appendCode(result, arm);
    result.append(compiler.asmCommands->ADDI(target, reg, 0));
    return true;
  }
  if (isCompileTime(arm)) {
    // A number that no word holds clamps with the warning, as in an assignment.
    const Value number = arm->values.front().value;
    appendCode(result, arm);
    result.append(compiler.asmCommands->ADDI(target, 0, number));
    return true;
  }
  compiler.errorHere(ErrorMessages::format(222, VarType::toString(kindOf(arm))));
  return false;
}

// The chosen arm of a conditional decided while compiling: its value becomes the result's.
void takeChosenArm(Compiler& compiler, EvalResults& result, const ResultPtr& chosen) {
  if (chosen->values.empty()) {
    result.setSingle(VarType::notype, VarType::attrNone, Value());
  } else if (chosen->values.size() > 1) {
    result.setSingle(VarType::notype, VarType::attrNone, chosen->values.back().value);
  } else if (isRunTime(chosen)) {
    const std::int32_t reg = chosen->values.front().reg;
    appendCode(result, chosen);
    const std::int32_t target = newRegister();
    result.setSingle(VarType::var, target);
    result.append(compiler.asmCommands->ADDI(target, reg, 0));
  } else {
    const EvalResultValue& only = chosen->values.front();
    result.setSingle(only.type, only.attribute, only.value);
    appendCode(result, chosen);
  }
}

}  // namespace

ResultPtr evaluateCondExpr(Compiler& compiler, const NodePtr& node, const ScopePtr& scope) {
  auto result = std::make_shared<EvalResults>();
  ResultPtr condition = compiler.evaluate(child(node, 0), scope);
  if (!condition) {
    compiler.errorHere(ErrorMessages::text(31));
    return result;
  }
  removeTiming(compiler, condition);

  ResultPtr ifTrue;
  ResultPtr ifFalse;
  bool named = false;
  if (isRunTime(condition)) {
    const std::string elseLabel = Resources::newLabel("else");
    const std::string endLabel = Resources::newLabel("end");
    appendCode(*result, condition);
    auto branch = placeholder(*result, compiler.asmCommands->nodeBranch());
    result->node = joined(condition->node, branch);
    result->append(branchIfFalse(compiler, *condition, elseLabel));
    ifTrue = evaluateArm(compiler, child(node, 1), scope, "if", true);
    ifFalse = evaluateArm(compiler, child(node, 2), scope, "else", true);
    // A cancelled arm leaves the conditional without value and text.
    if (!ifTrue || !ifFalse) return result;
    // An arm's plays are a path of the branch, as an if/else body's are.
    if (ifTrue->node || ifFalse->node) branch->children = {ifTrue->node, ifFalse->node};
    const std::int32_t target = newRegister();
    result->setSingle(VarType::var, target);
    if (!loadArm(compiler, *result, ifTrue, target)) return std::make_shared<EvalResults>();
    result->append(compiler.asmCommands->JMP(endLabel, false));
    result->append(compiler.asmCommands->label(elseLabel));
    if (!loadArm(compiler, *result, ifFalse, target)) return std::make_shared<EvalResults>();
    result->append(compiler.asmCommands->label(endLabel));
    named = true;
  } else if (isCompileTime(condition)) {
    // Only the chosen arm is compiled: the other one's assignments, calls and messages would
    // otherwise take effect although the program never runs it.
    ResultPtr chosen;
    if (holds(condition->values.front().value)) {
      chosen = ifTrue = evaluateArm(compiler, child(node, 1), scope, "if", false);
    } else {
      chosen = ifFalse = evaluateArm(compiler, child(node, 2), scope, "else", false);
    }
    // The condition's code (a const function's stores) runs all the same.
    appendCode(*result, condition);
    if (chosen) {
      takeChosenArm(compiler, *result, chosen);
      result->node = joined(condition->node, chosen->node);
      named = true;
    }
  } else {
    compiler.errorHere(ErrorMessages::text(31));
  }
  if (named) result->text = "(" + condition->text + ") ? " + textOf(ifTrue) + " : " + textOf(ifFalse);
  compiler.recordTimingElement(*result, kInstruction, scope->name, compiler.currentLine);
  return result;
}

namespace {

// The value a return statement hands to its function, by the function's declared type. False
// (after the message) when the statement must end with a new empty result.
bool returnValue(Compiler& compiler, EvalResults& result, const EvalResults& value, const ScopePtr& scope) {
  const std::int32_t declared = scope->getReturnType();
  const std::int32_t kind = value.singleType();
  const bool constant = VarType::isConstant(kind);
  const auto keep = [&](std::int32_t type, std::int32_t attribute) {
    const Value& v = value.values.front().value;
    if (type == VarType::constType) {
      result.setConst(v);
    } else {
      result.setSingle(type, attribute, v);
    }
    scope->setReturnValue(v);
  };
  switch (declared) {
    case VarType::var:
      if (kind == VarType::var) {
        result.append(compiler.asmCommands->ADDI(scope->getReturnRegister(), value.values.front().reg, 0));
        return true;
      }
      if (constant) {
        result.append(compiler.asmCommands->ADDI(scope->getReturnRegister(), 0, value.values.front().value));
        return true;
      }
      break;
    case VarType::constType:
    case VarType::cvar:
      if (constant) {
        keep(VarType::constType, VarType::attrNone);
        return true;
      }
      break;
    case VarType::string:
      if (kind == VarType::string) {
        keep(VarType::constType, VarType::attrNone);
        return true;
      }
      break;
    case VarType::wave:
      if (kind == VarType::wave) {
        keep(VarType::constType, VarType::attrNone);
        return true;
      }
      if (kind == VarType::string && value.values.front().attribute != VarType::attrArg) {
        const std::string name = value.values.front().value.toString();
        if (compiler.wavetable && compiler.wavetable->hasWaveform(name)) {
          keep(VarType::wave, value.values.front().attribute);
        } else {
          // The statement still completes: the jump to the call's end is made.
          compiler.errorHere(ErrorMessages::format(227, name));
        }
        return true;
      }
      break;
    default:
      compiler.errorHere(ErrorMessages::format(176, VarType::toString(kind)));
      return false;
  }
  compiler.errorHere(ErrorMessages::format(177, VarType::toString(declared), VarType::toString(kind)));
  return false;
}

}  // namespace

ResultPtr evaluateReturn(Compiler& compiler, const NodePtr& node, const ScopePtr& scope) {
  auto result = std::make_shared<EvalResults>();
  const NodePtr& argument = child(node, 0);
  if (!argument) {
    const std::int32_t declared = scope->getReturnType();
    if (declared != VarType::voidType) {
      compiler.errorHere(ErrorMessages::format(174, VarType::toString(declared)));
      return std::make_shared<EvalResults>();
    }
    result->text = "return";
  } else {
    ResultPtr value = compiler.evaluate(argument, scope);
    if (!value) {
      compiler.errorHere(ErrorMessages::text(178));
      return result;
    }
    appendCode(*result, value);
    result->node = value->node;
    result->text = "return " + value->text;
    removeTiming(compiler, value);
    if (!returnValue(compiler, *result, *value, scope)) return std::make_shared<EvalResults>();
  }
  if (!compiler.returnLabels.empty()) result->append(compiler.asmCommands->JMP(compiler.returnLabels.back(), false));
  result->returned = true;
  compiler.recordTimingElement(*result, kInstruction, scope->name, node->line);
  return result;
}

namespace {

// The statement element and the join element after it.
std::pair<Element, Element> conditionalElements(Compiler& compiler, const EvalResults& result,
                                                const ScopePtr& scope) {
  Element statement = makeElement(kCondition, result.text, scope->name, compiler.currentLine);
  Element join = makeElement(kJoin, "", scope->name, 0);
  return {statement, join};
}

// A result's last value as the compile-time statement's own, or an empty value.
void keepLastValue(EvalResults& result, const EvalResults& branch) { result.setConst(testedValue(branch)); }

// A compile-time condition decides the statement, but its code (a const function's stores and
// plays) runs all the same, ahead of the taken body.
void keepConditionEffects(EvalResults& result, const ResultPtr& condition) {
  appendCode(result, condition);
  result.node = condition->node;
}

// The one message of a condition that is not a single register or compile-time number.
bool acceptedCondition(Compiler& compiler, const NodePtr& node, const ResultPtr& condition) {
  if (isControlling(condition)) return true;
  compiler.errorAt(child(node, 0), ErrorMessages::format(38, "if"));
  return false;
}

// The condition of an if, in a scope of its own; the statement's text names it.
ResultPtr ifCondition(Compiler& compiler, const NodePtr& node, const ScopePtr& scope, EvalResults& result) {
  ResultPtr condition = compiler.evaluate(child(node, 0), scope->createChildScope("if-args"));
  if (!condition) {
    compiler.errorHere(ErrorMessages::format(38, "if"));
    return nullptr;
  }
  result.text = "if (" + condition->text + ")";
  return condition;
}

}  // namespace

ResultPtr evaluateIf(Compiler& compiler, const NodePtr& node, const ScopePtr& scope) {
  auto result = std::make_shared<EvalResults>();
  TimingReport& timing = compiler.timingReport;
  const std::string endLabel = Resources::newLabel("end");
  ResultPtr condition = ifCondition(compiler, node, scope, *result);
  if (!condition) return result;
  const auto [statement, join] = conditionalElements(compiler, *result, scope);
  timing.removeElement(condition->timingId);
  timing.closeLink(statement, 0);
  timing.addElement(statement);
  const ScopePtr ifScope = scope->createChildScope("if");

  std::uint8_t trueNever = 0;
  std::uint8_t falseNever = 0;
  const bool accepted = acceptedCondition(compiler, node, condition);
  if (accepted && isRunTime(condition)) {
    timing.openLink(statement, "true", 0);
    appendCode(*result, condition);
    auto branch = placeholder(*result, compiler.asmCommands->nodeBranch());
    result->node = joined(condition->node, branch);
    // The false path of an if runs nothing.
    branch->hasEmptyPath = true;
    result->append(branchIfFalse(compiler, *condition, endLabel));
    stamp(*result, statement);
    appendLabel(compiler, *result, Resources::newLabel("if"));
    ifScope->setScopeKind(Resources::Branch);
    ResultPtr body = compiler.evaluate(child(node, 1), ifScope->createChildScope("if-body"));
    if (body) {
      appendCode(*result, body);
      branch->children.push_back(body->node);
    }
    appendLabel(compiler, *result, endLabel, join.id);
  } else if (accepted && holds(condition->values.front().value)) {
    keepConditionEffects(*result, condition);
    ResultPtr body = compiler.evaluate(child(node, 1), ifScope);
    if (body) {
      appendCode(*result, body);
      keepLastValue(*result, *body);
      result->node = joined(result->node, body->node);
      result->returned = body->returned;
    }
    timing.openLink(statement, "true", 0);
    falseNever = 1;
  } else if (accepted) {
    keepConditionEffects(*result, condition);
    // A body that never runs is not compiled at all.
    timing.openLink(statement, "true", 1);
    trueNever = 1;
  }
  timing.openLink(statement, "false", 0);
  timing.closeLink(join, falseNever);
  timing.closeLink(join, trueNever);
  timing.addElement(join);
  timing.openLink(join, "", 0);
  return result;
}

ResultPtr evaluateIfElse(Compiler& compiler, const NodePtr& node, const ScopePtr& scope) {
  auto result = std::make_shared<EvalResults>();
  TimingReport& timing = compiler.timingReport;
  ResultPtr condition = ifCondition(compiler, node, scope, *result);
  if (!condition) return result;
  const auto [statement, join] = conditionalElements(compiler, *result, scope);
  timing.closeLink(statement, 0);
  timing.addElement(statement);

  const bool accepted = acceptedCondition(compiler, node, condition);
  if (accepted && isRunTime(condition)) {
    timing.openLink(statement, "true", 0);
    appendCode(*result, condition);
    const std::string ifLabel = Resources::newLabel("if");
    const std::string elseLabel = Resources::newLabel("else");
    const std::string endLabel = Resources::newLabel("end");
    auto branch = placeholder(*result, compiler.asmCommands->nodeBranch());
    result->node = joined(condition->node, branch);
    result->append(branchIfFalse(compiler, *condition, elseLabel));
    stamp(*result, statement);

    const ScopePtr trueScope = scope->createChildScope("if-true");
    trueScope->setScopeKind(Resources::Branch);
    ResultPtr onTrue = compiler.evaluate(child(node, 1), trueScope->createChildScope("if-true-body"));
    timing.openLink(statement, "false", 0);
    const ScopePtr falseScope = scope->createChildScope("if-false");
    falseScope->setScopeKind(Resources::Branch);
    ResultPtr onFalse = compiler.evaluate(child(node, 2), falseScope->createChildScope("if-false-body"));

    const auto addPath = [&](const ResultPtr& path) {
      if (path) {
        appendCode(*result, path);
        branch->children.push_back(path->node);
      } else {
        branch->hasEmptyPath = true;
      }
    };
    appendLabel(compiler, *result, ifLabel);
    addPath(onTrue);
    compiler.asmCommands->line = child(node, 0)->line;
    result->append(compiler.asmCommands->JMP(endLabel, false));
    appendLabel(compiler, *result, elseLabel);
    addPath(onFalse);
    appendLabel(compiler, *result, endLabel, join.id);
    if (onTrue && onFalse) result->returned = onTrue->returned && onFalse->returned;
    timing.closeLink(join, 0);
    timing.closeLink(join, 0);
  } else if (accepted) {
    // The dead branch is compiled first, without effect, so that its errors are reported.
    const bool taken = holds(condition->values.front().value);
    const NodePtr& liveNode = child(node, taken ? 1 : 2);
    const NodePtr& deadNode = child(node, taken ? 2 : 1);
    const char* liveName = taken ? "if-true" : "if-false";
    const char* deadName = taken ? "if-false" : "if-true";
    timing.openLink(statement, taken ? "false" : "true", 1);
    // Restored rather than cleared: the statement may itself stand in a dead branch.
    const bool wasLocked = scope->locked;
    scope->locked = true;
    ResultPtr dead = compiler.evaluate(deadNode, scope->createChildScope(deadName));
    scope->locked = wasLocked;
    timing.openLink(statement, taken ? "true" : "false", 0);
    ResultPtr live = compiler.evaluate(liveNode, scope->createChildScope(liveName));
    keepConditionEffects(*result, condition);
    if (live) {
      appendCode(*result, live);
      keepLastValue(*result, *live);
      result->returned = live->returned;
      result->node = joined(result->node, live->node);
    }
    // A function body counts as returning only when both branches return.
    if (compiler.inFunctionDefinition) result->returned = live && dead && live->returned && dead->returned;
    timing.closeLink(join, 0);
    timing.closeLink(join, 1);
  }
  timing.addElement(join);
  timing.openLink(join, "", 0);
  return result;
}

}  // namespace quvane::kadrel
