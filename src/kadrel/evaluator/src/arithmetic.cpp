#include <cmath>

#include "quvane/kadrel_front/error_messages.hpp"
#include "quvane/kadrel_backend/asm_commands.hpp"
#include "quvane/kadrel_waves/generator_exception_stub.hpp"
#include "quvane/kadrel_waves/wavetable.hpp"
#include "operands.hpp"

namespace quvane::kadrel {

using namespace operands;

namespace {

using ResultPtr = Compiler::ResultPtr;

ResultPtr folded(const ResultPtr& left, const ResultPtr& right, double number) {
  auto result = std::make_shared<EvalResults>();
  result->setSingle(VarType::combine(kind(left), kind(right)), combinedAttribute(left, right), Value(number));
  return result;
}

// Register operands move their code into the result; the new register holds the value.
ResultPtr intoNewRegister(const ResultPtr& first, const ResultPtr& second, std::int32_t& target) {
  auto result = std::make_shared<EvalResults>();
  if (isRegister(first)) takeCode(*result, first);
  if (second && isRegister(second)) takeCode(*result, second);
  target = newRegister();
  result->setSingle(VarType::var, target);
  return result;
}

}  // namespace

Compiler::ResultPtr Compiler::evalAdd(const ResultPtr& left, const ResultPtr& right, const ScopePtr&) {
  std::int32_t n = 0;
  if (isRegister(left) && isConstant(right)) {
    auto result = intoNewRegister(left, nullptr, n);
    result->append(asmCommands->ADDI(n, reg(left), value(right)));
    return result;
  }
  if (isConstant(left) && isRegister(right)) {
    auto result = intoNewRegister(right, nullptr, n);
    result->append(asmCommands->ADDI(n, reg(right), value(left)));
    return result;
  }
  if (isRegister(left) && isRegister(right)) {
    auto result = intoNewRegister(left, right, n);
    result->append(asmCommands->ADDI(n, reg(left), 0));
    result->append(asmCommands->ADDR(n, reg(right)));
    return result;
  }
  if (isConstant(left) && isConstant(right))
    return folded(left, right, value(left).toDouble() + value(right).toDouble());
  if (isString(left) && isString(right)) {
    auto result = std::make_shared<EvalResults>();
    result->setSingle(VarType::string, combinedAttribute(left, right),
                      Value(value(left).toString() + value(right).toString()));
    return result;
  }
  if (isWave(left) && isWave(right)) return callWaveFunction("add", left, right);
  if (isWave(left) && isConstant(right)) {
    if (isArg(left)) return left;
    const auto length = wavetable->getWaveformLength(value(left).toString());
    return callWaveFunction("add", left, makeRectWave(length, value(right).toDouble()));
  }
  if (isConstant(left) && isWave(right)) {
    if (isArg(right)) return right;
    const auto length = wavetable->getWaveformLength(value(right).toString());
    return callWaveFunction("add", makeRectWave(length, value(left).toDouble()), right);
  }
  errorHere(ErrorMessages::format(112, typeText(left), typeText(right)));
  return std::make_shared<EvalResults>();
}

Compiler::ResultPtr Compiler::evalSubtract(const ResultPtr& left, const ResultPtr& right, const ScopePtr&) {
  std::int32_t n = 0;
  if (isRegister(left) && isConstant(right)) {
    // k's 32-bit word, negated on 32 bits: x - 3000000000 subtracts that word's pattern; only a k
    // that no word holds is clamped, with the warning.
    const std::int32_t minusK = negated(asmCommands->immediateFromValue(value(right)));
    auto result = intoNewRegister(left, nullptr, n);
    result->append(asmCommands->ADDI(n, reg(left), minusK));
    return result;
  }
  if (isConstant(left) && isRegister(right)) {
    auto result = intoNewRegister(right, nullptr, n);
    result->append(asmCommands->ADDI(n, 0, value(left)));
    result->append(asmCommands->SUBR(n, reg(right)));
    return result;
  }
  if (isRegister(left) && isRegister(right)) {
    auto result = intoNewRegister(left, right, n);
    result->append(asmCommands->ADDI(n, reg(left), 0));
    result->append(asmCommands->SUBR(n, reg(right)));
    return result;
  }
  if (isConstant(left) && isConstant(right))
    return folded(left, right, value(left).toDouble() - value(right).toDouble());
  if (isWave(left) && isWave(right)) return callWaveFunction("add", left, negateWave(-1, right));
  if (isWave(left) && isConstant(right)) {
    if (isArg(left)) return left;
    const auto length = wavetable->getWaveformLength(value(left).toString());
    return callWaveFunction("add", left, makeRectWave(length, -value(right).toDouble()));
  }
  if (isConstant(left) && isWave(right)) {
    if (isArg(right)) return right;
    const auto length = wavetable->getWaveformLength(value(right).toString());
    ResultPtr level = makeRectWave(length, value(left).toDouble());
    return callWaveFunction("add", level, negateWave(-1, right));
  }
  errorHere(ErrorMessages::format(113, typeText(left), typeText(right)));
  return std::make_shared<EvalResults>();
}

Compiler::ResultPtr Compiler::evalMultiply(const ResultPtr& left, const ResultPtr& right, const ScopePtr&) {
  if (isRegister(left) && isConstant(right)) return multiplyByNatural(left, right);
  if (isConstant(left) && isRegister(right)) return multiplyByNatural(right, left);
  if (isConstant(left) && isConstant(right))
    return folded(left, right, value(left).toDouble() * value(right).toDouble());
  if (isWave(left) && isWave(right)) return callWaveFunction("multiply", left, right);
  if (isConstant(left) && isWave(right)) return scaleWave(left, right);
  if (isWave(left) && isConstant(right)) return scaleWave(right, left);
  errorHere(ErrorMessages::format(136, typeText(left), typeText(right)));
  return std::make_shared<EvalResults>();
}

Compiler::ResultPtr Compiler::evalDivide(const ResultPtr& left, const ResultPtr& right) {
  if (isRegister(left) || isRegister(right)) {
    errorHere(ErrorMessages::text(217));
    return std::make_shared<EvalResults>();
  }
  if (isConstant(left) && isConstant(right)) {
    const double divisor = value(right).toDouble();
    if (divisor == 0.0) {
      errorHere(ErrorMessages::text(40));
      return std::make_shared<EvalResults>();
    }
    return folded(left, right, value(left).toDouble() / divisor);
  }
  if (isConstant(left) && isWave(right)) {
    errorHere(ErrorMessages::text(41));
    return std::make_shared<EvalResults>();
  }
  if (isWave(left) && isConstant(right)) {
    const double divisor = value(right).toDouble();
    if (divisor == 0.0) {
      errorHere(ErrorMessages::text(40));
      return std::make_shared<EvalResults>();
    }
    right->setConst(1.0 / divisor);
    return scaleWave(right, left);
  }
  errorHere(ErrorMessages::format(137, typeText(left), typeText(right)));
  return std::make_shared<EvalResults>();
}

Compiler::ResultPtr Compiler::evalModulo(const ResultPtr& left, const ResultPtr& right) {
  if (isConstant(left) && isConstant(right)) {
    // As for a division: a remainder of nothing (NaN) would only fail later, where it meets a
    // register, in words that do not name the cause.
    const double divisor = value(right).toDouble();
    if (divisor == 0.0) {
      errorHere(ErrorMessages::text(40));
      return std::make_shared<EvalResults>();
    }
    return folded(left, right, std::fmod(value(left).toDouble(), divisor));
  }
  errorHere(ErrorMessages::format(138, typeText(left), typeText(right)));
  return std::make_shared<EvalResults>();
}

// ---- waves and constant multiplication ----

namespace {

Compiler::ResultPtr runWaveFunction(Compiler& compiler, const std::string& function,
                                    const std::vector<Value>& arguments) {
  if (!compiler.stages.waveformFunctions) {
    compiler.errorHere(ErrorMessages::format(210, function));
    return std::make_shared<EvalResults>();
  }
  try {
    auto result = compiler.stages.waveformFunctions->callToEvalResults(function, arguments);
    return result ? result : std::make_shared<EvalResults>();
  } catch (const WaveformGeneratorValueException& e) {
    compiler.errorHere(e.what());
  } catch (const WaveformGeneratorException& e) {
    compiler.errorHere(e.what());
  }
  return std::make_shared<EvalResults>();
}

Value lastValue(const Compiler::ResultPtr& operand) {
  return operand && !operand->values.empty() ? operand->values.back().value : Value();
}

}  // namespace

Compiler::ResultPtr Compiler::callWaveFunction(const std::string& function, const ResultPtr& left,
                                               const ResultPtr& right) {
  if (isArg(left)) return left;
  if (isArg(right)) return right;
  return runWaveFunction(*this, function, {lastValue(left), lastValue(right)});
}

Compiler::ResultPtr Compiler::makeRectWave(std::uint32_t length, double level) {
  return runWaveFunction(*this, "rect", {Value(length), Value(level)});
}

Compiler::ResultPtr Compiler::scaleWave(const ResultPtr& factor, const ResultPtr& wave) {
  if (isArg(wave)) return wave;
  return runWaveFunction(*this, "scale", {lastValue(wave), lastValue(factor)});
}

Compiler::ResultPtr Compiler::negateWave(std::int32_t factor, const ResultPtr& wave) {
  auto constant = std::make_shared<EvalResults>();
  constant->setConst(static_cast<double>(factor));
  return scaleWave(constant, wave);
}

Compiler::ResultPtr Compiler::multiplyByNatural(const ResultPtr& var, const ResultPtr& constant) {
  const double x = value(constant).toDouble();
  if (x != std::floor(x) || x < 0) {
    errorHere(ErrorMessages::text(134));
    return std::make_shared<EvalResults>();
  }
  if (isArg(var) || isArg(constant)) return var;
  const std::uint32_t factor = value(constant).toUint();
  std::int32_t n = 0;
  auto result = intoNewRegister(var, nullptr, n);
  if (factor == 0) {
    result->append(asmCommands->loadZero(n));
    return result;
  }
  bool started = false;
  for (int bit = 31; bit >= 0; --bit) {
    const bool set = ((factor >> bit) & 1u) != 0;
    if (!started) {
      if (!set) continue;
      result->append(asmCommands->ADDI(n, reg(var), 0));
      started = true;
      continue;
    }
    result->append(asmCommands->SSL(n));
    if (set) result->append(asmCommands->ADDR(n, reg(var)));
  }
  return result;
}

}  // namespace quvane::kadrel
