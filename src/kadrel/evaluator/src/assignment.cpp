#include "quvane/kadrel_front/error_messages.hpp"
#include "quvane/kadrel_front/expression.hpp"
#include "quvane/kadrel_front/node.hpp"
#include "quvane/kadrel_backend/asm_commands.hpp"
#include "quvane/kadrel_waves/wavetable.hpp"
#include "operands.hpp"

namespace quvane::kadrel {

using namespace operands;

namespace {

Compiler::ResultPtr step(Compiler& compiler, const Compiler::ResultPtr& left, const Compiler::ResultPtr& right,
                         const Compiler::ScopePtr& scope, std::int32_t delta, int message) {
  auto result = std::make_shared<EvalResults>();
  const AsmCommands& asmCommands = *compiler.asmCommands;
  auto refuse = [&](const Compiler::ResultPtr& operand) {
    compiler.errorHere(ErrorMessages::format(message, typeText(operand), operand->text));
  };
  if (isRegister(left)) {
    takeCode(*result, left);
    const std::int32_t n = newRegister();
    result->setSingle(VarType::var, n);
    result->append(asmCommands.ADDI(n, reg(left), 0));
    result->append(asmCommands.ADDI(reg(left), reg(left), delta));
  } else if (isRegister(right)) {
    takeCode(*result, right);
    result->setSingle(VarType::var, reg(right));
    result->append(asmCommands.ADDI(reg(right), reg(right), delta));
  } else if (kind(left) == VarType::cvar) {
    const double old = value(left).toDouble();
    result->setSingleValue(VarType::cvar, Value(old));
    try {
      scope->writeCvar(left->text, VarType::attrNone, old + delta);
    } catch (const ResourcesException&) {
      refuse(left);
    }
  } else if (kind(right) == VarType::cvar) {
    const double updated = value(right).toDouble() + delta;
    try {
      scope->writeCvar(right->text, VarType::attrNone, updated);
    } catch (const ResourcesException&) {
      refuse(right);
    }
    result->setSingleValue(VarType::cvar, Value(updated));
  } else if (left && left->hasSingle() && kind(left) != VarType::notype) {
    refuse(left);
  } else if (right && right->hasSingle() && kind(right) != VarType::notype) {
    refuse(right);
  }
  return result;
}

std::string childText(const Compiler::NodePtr& node) {
  return node && !node->children.empty() && node->children[0] ? node->children[0]->text : std::string();
}

}  // namespace

Compiler::ResultPtr Compiler::evalIncrement(const ResultPtr& left, const ResultPtr& right, const ScopePtr& scope) {
  return step(*this, left, right, scope, 1, 108);
}

Compiler::ResultPtr Compiler::evalDecrement(const ResultPtr& left, const ResultPtr& right, const ScopePtr& scope) {
  return step(*this, left, right, scope, -1, 109);
}

Compiler::ResultPtr Compiler::evalAssign(const ResultPtr& target, const ResultPtr& source, const NodePtr& node,
                                         const ScopePtr& scope) {
  auto result = std::make_shared<EvalResults>();
  const bool element = target && target->element;
  const ResultPtr t = element ? target->element : target;
  if (!t || !t->hasSingle()) return result;
  const std::string name = childText(node);
  const std::int32_t targetKind = kind(t);
  const std::int32_t sourceKind = kind(source);
  const bool constant = VarType::isConstant(sourceKind);
  auto refuse = [&](const std::string& given, const std::string& expected) {
    errorHere(ErrorMessages::format(135, given, expected));
  };

  if (targetKind == VarType::var && (constant || sourceKind == VarType::var)) {
    scope->writeVar(name);
    if (constant) {
      result->append(asmCommands->ADDI(reg(t), 0, value(source)));
    } else {
      takeCode(*result, source);
      result->append(asmCommands->ADDI(reg(t), reg(source), 0));
    }
    result->node = placeholderNode(result->asmList, Node::SETVAR);
    result->node->argRegister = reg(t);
    return result;
  }
  switch (targetKind) {
    case VarType::constType:
      if (!constant) break;
      scope->writeConst(name, attribute(source), false, value(source).toDouble(), single(source).named);
      result->setSingle(VarType::constType, attribute(source), value(source));
      return result;
    case VarType::cvar:
      if (!constant) break;
      scope->writeCvar(name, attribute(source), value(source).toDouble());
      result->setSingle(VarType::cvar, attribute(source), value(source));
      return result;
    case VarType::string:
      if (sourceKind != VarType::string) break;
      scope->writeString(name, value(source).toString(), attribute(source));
      result->setSingle(VarType::string, attribute(source), value(source));
      return result;
    case VarType::wave: {
      const bool elementTarget = attribute(t) == VarType::attrVect;
      if (sourceKind == VarType::wave) {
        if (elementTarget) {
          refuse("wave", "const");
        } else if (attribute(source) != VarType::attrVect) {
          scope->writeWave(name, value(source).toString(), attribute(source));
          result->setSingle(VarType::wave, attribute(source), value(source));
        } else {
          refuse("const", "wave");
        }
        return result;
      }
      if (sourceKind == VarType::string) {
        const std::string text = value(source).toString();
        if (elementTarget) {
          refuse("string", "const");
        } else if (attribute(source) != VarType::attrArg) {
          if (wavetable->hasWaveform(text)) {
            scope->writeWave(name, text, attribute(source));
            result->setSingle(VarType::wave, attribute(source), value(source));
          } else {
            errorHere(ErrorMessages::format(227, text));
          }
        } else {
          auto waveform = wavetable->newWaveform(name);
          scope->writeWave(name, waveform->name, VarType::attrNone);
          result->setSingle(VarType::wave, VarType::attrArg, Value(waveform->name));
        }
        return result;
      }
      if (constant && elementTarget && t->waveform) {
        auto waveform = t->waveform;
        if (waveform->useCount >= 2) {
          auto copy = wavetable->cloneWaveform(waveform);
          --waveform->useCount;
          scope->writeWave(childText(node ? node->children[0] : nullptr), copy->name, attribute(source));
          waveform = copy;
        }
        const auto at = static_cast<std::size_t>(value(t).toInt());
        auto& signal = waveform->signal;
        if (signal.placeholder || signal.inFiles()) signal.materialise();
        if (at < signal.samples.size()) signal.samples[at] = value(source).toDouble();
        if (at < signal.markers.size()) signal.markers[at] = 0;
        waveform->modified = true;
        return result;
      }
      break;
    }
    default: break;
  }
  if (targetKind != VarType::notype && source && source->hasSingle() && sourceKind != VarType::notype)
    refuse(VarType::toString(sourceKind), VarType::toString(targetKind));
  return result;
}

}  // namespace quvane::kadrel
