#include <algorithm>
#include <cmath>

#include <boost/numeric/conversion/converter_policies.hpp>

#include "call_site.hpp"
#include "control_flow_support.hpp"
#include "quvane/kadrel_front/error_messages.hpp"
#include "quvane/kadrel_front/expression.hpp"
#include "quvane/kadrel_front/resources.hpp"
#include "quvane/kadrel_backend/asm_commands.hpp"
#include "quvane/kadrel_evaluator/compiler.hpp"
#include "quvane/kadrel_evaluator/stage_exceptions_stub.hpp"
#include "quvane/kadrel_waves/wavetable.hpp"

namespace quvane::kadrel {

namespace {

// A waveform's function text shows at most ten arguments.
constexpr std::size_t kShownArguments = 10;

std::string callSignature(const Compiler::ResultPtr& arguments) {
  if (!arguments) return {};
  std::string signature = "(";
  for (std::size_t i = 0; i < arguments->values.size(); ++i) {
    if (i > 0) signature += ", ";
    signature += VarType::toString(arguments->values[i].type);
  }
  return signature + ")";
}

std::string callText(const std::string& name, const Compiler::ResultPtr& arguments) {
  return arguments ? name + "(" + arguments->text + ")" : name + "()";
}

std::string shortenedFunctionText(const std::string& text) {
  std::size_t commas = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ',' && ++commas == kShownArguments) return text.substr(0, i) + " ...)";
  }
  return text;
}

// Keeps the stack of return labels balanced on every way out of a user-function call.
class ReturnLabel {
 public:
  ReturnLabel(std::vector<std::string>& labels, std::string label) : labels_(labels) {
    labels_.push_back(std::move(label));
  }
  ~ReturnLabel() {
    if (!released_ && !labels_.empty()) labels_.pop_back();
  }
  ReturnLabel(const ReturnLabel&) = delete;
  ReturnLabel& operator=(const ReturnLabel&) = delete;
  void released() { released_ = true; }

 private:
  std::vector<std::string>& labels_;
  bool released_ = false;
};

// A constant number below -2^31 or from 2^32 on, or no number at all.
bool isPastWords(const EvalResultValue& argument) {
  if (!VarType::isConstant(argument.type) || argument.value.kind() != Value::kindDouble) return false;
  const double x = argument.value.toDouble();
  return std::isnan(x) || x < -2147483648.0 || x >= 4294967296.0;
}

}  // namespace

std::vector<std::string> Compiler::collectArgumentNames(const NodePtr& node, const ScopePtr& scope) {
  std::vector<std::string> names;
  if (!node) return names;
  switch (node->type) {
    case Expression::eARGLIST:
    case Expression::eDECLLIST:
    case Expression::ePARAMLIST:
    case Expression::eSTMTLIST:
      for (const auto& item : node->children) {
        auto inner = collectArgumentNames(item, scope);
        names.insert(names.end(), std::make_move_iterator(inner.begin()), std::make_move_iterator(inner.end()));
      }
      break;
    case Expression::eVARIABLE: names.push_back(node->text); break;
    default: names.emplace_back(); break;
  }
  return names;
}

Compiler::ResultPtr Compiler::evaluateFunctionCall(const NodePtr& node, const ScopePtr& scope) {
  const NodePtr head = node->children.empty() ? nullptr : node->children[0];
  const std::string name = head ? head->text : std::string();
  return scope->functionExists(name, "") ? evaluateUserCall(node, scope) : evaluateBuiltinCall(node, scope);
}

Compiler::ResultPtr Compiler::evaluateBuiltinCall(const NodePtr& node, const ScopePtr& scope) {
  auto result = std::make_shared<EvalResults>();
  const NodePtr head = node->children.empty() ? nullptr : node->children[0];
  const NodePtr argumentNode = node->children.size() > 1 ? node->children[1] : nullptr;
  const std::string name = head ? head->text : std::string();
  const std::int32_t callLine = node->line;
  // A built-in's arguments are evaluated in a scope of the call's own.
  auto callScope = scope->createChildScope(name);
  ResultPtr arguments = evaluate(argumentNode, callScope);
  std::vector<EvalResultValue> argumentValues;
  // The arguments' program-tree nodes (a call's plays) go ahead of the built-in's own.
  std::shared_ptr<Node> argumentNodes = arguments ? arguments->node : nullptr;
  if (arguments) {
    result->takeCode(*arguments);
    argumentValues = std::move(arguments->values);
  }
  if (!stages.builtins) {
    error(ErrorMessages::format(210, name), callLine);
    return result;
  }
  ResultPtr returned;
  try {
    returned = stages.builtins->call(name, argumentValues, scope);
  } catch (CustomFunctionsValueException& e) {
    if (inFunctionCall) {
      const auto names = collectArgumentNames(argumentNode, callScope);
      if (e.argumentIndex < names.size()) e.argumentText = names[e.argumentIndex];
      throw;
    }
    error(e.what(), callLine);
    return result;
  } catch (const CustomFunctionsException& e) {
    error(e.what(), head ? head->line : -1);
    return result;
  } catch (const WavetableException& e) {
    errorHere(e.what());
    return result;
  } catch (const boost::numeric::bad_numeric_cast&) {
    // A built-in that converted a number itself: the first argument that no 32-bit word holds
    // is named, where the conversion alone would only say "overflow".
    const auto past = std::find_if(argumentValues.begin(), argumentValues.end(), isPastWords);
    if (past == argumentValues.end()) throw;
    const auto number = static_cast<std::int32_t>(past - argumentValues.begin()) + 1;
    error(ErrorMessages::format(93, number, name, past->value.toDouble() < 0 ? "negative" : "positive"), callLine);
    return result;
  }
  if (returned) {
    result->takeCode(*returned);
    result->values = std::move(returned->values);
    result->waveform = returned->waveform;
  }
  result->node = flow::joined(argumentNodes, returned ? returned->node : nullptr);
  result->text = callText(name, arguments);
  if (result->waveform) result->waveform->function = shortenedFunctionText(result->text);
  recordTimingElement(*result, 0, scope->name, callLine);
  return result;
}

Compiler::ResultPtr Compiler::evaluateUserCall(const NodePtr& node, const ScopePtr& scope) {
  auto result = std::make_shared<EvalResults>();
  const NodePtr head = node->children.empty() ? nullptr : node->children[0];
  const NodePtr argumentNode = node->children.size() > 1 ? node->children[1] : nullptr;
  const std::string name = head ? head->text : std::string();
  const std::int32_t callLine = node->line;

  ReturnLabel returnLabel(returnLabels, Resources::newLabel("ret"));
  ResultPtr arguments = evaluate(argumentNode, scope);
  const std::string signature = callSignature(arguments);
  auto function = scope->getFunction(name, signature);
  if (!function) {
    errorHere(ErrorMessages::format(73, name + signature));
    for (const auto& alternative : scope->getFunctionSignatures(name)) errorHere("\t" + alternative);
    return result;
  }
  function->newCallScope();
  const ScopePtr callScope = function->scope;
  if (arguments) {
    result->takeCode(*arguments);
    if (function->parameters.size() != arguments->values.size()) {
      errorHere(ErrorMessages::format(74, name, static_cast<unsigned long>(function->parameters.size()),
                                      static_cast<unsigned long>(arguments->values.size())));
      return std::make_shared<EvalResults>();
    }
  }

  std::vector<std::string> boundNames;
  for (std::size_t i = 0; i < function->parameters.size() && arguments; ++i) {
    const auto& parameter = function->parameters[i];
    const EvalResultValue& argument = arguments->values[i];
    boundNames.push_back(parameter.name);
    const char* expected = bindArgument(*result, callScope, parameter.name, parameter, argument);
    if (expected) {
      errorHere(ErrorMessages::format(67, VarType::toString(argument.type), name, parameter.name, expected));
      return std::make_shared<EvalResults>();
    }
  }

  if (function->returnType == VarType::var) {
    const auto reg = static_cast<std::int32_t>(Resources::newRegister());
    callScope->setReturnRegister(reg);
  }

  ResultPtr body;
  {
    const CallSiteScope site(callScope, scope, function->definingScope.lock(), true);
    body = evaluateUserBody(Expression::clone(function->body), callScope, argumentNode, scope, boundNames, callLine);
  }
  if (!body) return result;

  result->takeCode(*body);
  result->node = flow::joined(arguments ? arguments->node : nullptr, body->node);
  result->text = callText(name, arguments);
  recordTimingElement(*result, 2, scope->name, callLine);
  if (returnLabels.empty()) throw CompilerException(ErrorMessages::text(175));
  result->append(asmCommands->label(returnLabels.back()));
  returnLabels.pop_back();
  returnLabel.released();
  if (function->returnType == VarType::voidType || body->returned) {
    result->setSingle(function->returnType, callScope->getReturnValue(), callScope->getReturnRegister());
  }
  return result;
}

const char* Compiler::bindArgument(EvalResults& result, const ScopePtr& callScope, const std::string& parameterName,
                                   const EvalResultValue& parameter, const EvalResultValue& argument) {
  const bool constant = VarType::isConstant(argument.type);
  try {
    switch (parameter.type) {
      case VarType::var: {
        const std::int32_t reg = callScope->getRegister(parameterName);
        result.append(constant ? asmCommands->ADDI(reg, 0, argument.value) : asmCommands->ADDI(reg, argument.reg, 0));
        return nullptr;
      }
      case VarType::string:
        if (argument.type != VarType::string) return "string";
        callScope->writeString(parameterName, argument.value.toString(), argument.attribute);
        return nullptr;
      case VarType::constType:
        if (!constant) return "const";
        callScope->writeConst(parameterName, argument.attribute, true, argument.value.toDouble(), argument.named);
        return nullptr;
      case VarType::wave:
        if (argument.type != VarType::wave) return "wave";
        callScope->writeWave(parameterName, argument.value.toString(), argument.attribute);
        return nullptr;
      case VarType::cvar:
        if (!constant) return "const";
        callScope->writeCvar(parameterName, argument.attribute, argument.value.toDouble());
        return nullptr;
      default: return nullptr;
    }
  } catch (const ResourcesException& e) {
    errorHere(e.what());
    return nullptr;
  }
}

Compiler::ResultPtr Compiler::evaluateUserBody(const NodePtr& body, const ScopePtr& callScope,
                                               const NodePtr& argumentNode, const ScopePtr& scope,
                                               const std::vector<std::string>& boundNames, std::int32_t callLine) {
  timingReport.pause();
  const bool outerInFunctionCall = inFunctionCall;
  inFunctionCall = true;
  ResultPtr evaluated;
  try {
    evaluated = evaluate(body, callScope);
    inFunctionCall = outerInFunctionCall;
    timingReport.resume();
  } catch (CustomFunctionsValueException& e) {
    const auto argumentNames = collectArgumentNames(argumentNode, scope);
    inFunctionCall = outerInFunctionCall;
    const auto found = std::find(boundNames.begin(), boundNames.end(), e.argumentText);
    const auto position = static_cast<std::size_t>(found - boundNames.begin());
    if (found == boundNames.end()) {
      timingReport.resume();
      errorHere(e.what());
    } else if (inFunctionCall && position < argumentNames.size() && !argumentNames[position].empty()) {
      e.argumentText = argumentNames[position];
      timingReport.resume();
      throw;
    } else {
      timingReport.resume();
      currentLine = callLine;
      error(e.what(), callLine);
    }
  }
  return evaluated;
}

}  // namespace quvane::kadrel
