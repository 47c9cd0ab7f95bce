#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>

#include "modes.hpp"
#include "quvane/kadrel_front/compiler_inputs.hpp"
#include "quvane/kadrel_front/expression.hpp"
#include "quvane/kadrel_front/global_resources.hpp"
#include "quvane/kadrel_front/var_type.hpp"

namespace kadrelc {
namespace {

using quvane::kadrel::Expression;
using quvane::kadrel::Resources;
using quvane::kadrel::VarType;

// The number an initialiser stands for without evaluation: a numeric literal, its sign
// change, or a constant already declared in reach of the scope.
std::optional<double> constantNumber(const Expression* node, Resources& scope) {
  if (node == nullptr) return std::nullopt;
  if (node->type == Expression::eVALUE && node->varType != VarType::string) return node->value;
  if (node->type == Expression::eCOMMAND && node->children.size() == 1 &&
      (node->commandType == Expression::eNEG || node->commandType == Expression::ePOS)) {
    const auto operand = constantNumber(node->children[0].get(), scope);
    if (!operand) return std::nullopt;
    return node->commandType == Expression::eNEG ? -*operand : *operand;
  }
  if (node->type == Expression::eVARIABLE) {
    const Resources::Variable* found = scope.findVariable(node->text);
    if (found != nullptr && found->initialised && VarType::isConstant(found->type)) {
      return found->value.toDouble();
    }
  }
  return std::nullopt;
}

// A string literal's text without its enclosing quotes.
std::optional<std::string> literalText(const Expression* node) {
  if (node == nullptr || node->type != Expression::eVALUE || node->varType != VarType::string ||
      node->text.size() < 2) {
    return std::nullopt;
  }
  return node->text.substr(1, node->text.size() - 2);
}

void declare(const Expression& declarator, Resources& scope) {
  const Expression* target = &declarator;
  const Expression* initialiser = nullptr;
  if (declarator.type == Expression::eOPERATOR && declarator.operatorType == Expression::eASSIGN &&
      declarator.children.size() == 2) {
    target = declarator.children[0].get();
    initialiser = declarator.children[1].get();
  }
  // Arrays and other shapes are the evaluator's to judge.
  if (target == nullptr || target->type != Expression::eVARIABLE) return;
  const std::string& name = target->text;
  switch (declarator.varType) {
    case VarType::var:
      scope.declareVar(name, VarType::attrNone);
      break;
    case VarType::constType:
      if (const auto number = constantNumber(initialiser, scope)) {
        scope.declareConst(name, VarType::attrNone, *number);
      } else {
        scope.declareConst(name, VarType::attrNone);
      }
      break;
    case VarType::cvar: {
      const auto number = constantNumber(initialiser, scope);
      scope.declareCvar(name, VarType::attrNone);
      if (number) scope.writeCvar(name, VarType::attrNone, *number);
      break;
    }
    case VarType::string: {
      const auto text = literalText(initialiser);
      scope.declareString(name, VarType::attrNone);
      if (text) scope.writeString(name, *text, VarType::attrNone);
      break;
    }
    case VarType::wave:
      if (const auto text = literalText(initialiser)) {
        scope.declareWave(name, *text);
      } else {
        scope.declareWave(name, VarType::attrNone);
      }
      break;
    default:
      break;
  }
}

std::string signatureOf(const Expression* parameters) {
  std::string signature = "(";
  auto add = [&signature](const Expression* parameter) {
    if (signature.size() > 1) signature += ", ";
    signature += VarType::toString(parameter ? parameter->varType : 0);
  };
  if (parameters != nullptr && parameters->type == Expression::ePARAMLIST) {
    for (const auto& parameter : parameters->children) add(parameter.get());
  } else if (parameters != nullptr) {
    add(parameters);
  }
  return signature + ")";
}

void defineFunction(const Expression& function, Resources& scope) {
  const auto& parts = function.children;
  if (parts.size() != 4 || !parts[0] || parts[0]->children.empty() || !parts[0]->children[0]) return;
  const int32_t returnType = parts[3] ? parts[3]->varType : VarType::voidType;
  auto defined = scope.addFunction(parts[0]->children[0]->text, signatureOf(parts[1].get()), returnType);
  defined->declareArguments(parts[1]);
}

void declareItems(const std::shared_ptr<Expression>& node, Resources& scope, int32_t& line) {
  if (!node) return;
  line = node->line;
  switch (node->type) {
    case Expression::eSTMTLIST:
    case Expression::eDECLLIST:
      for (const auto& child : node->children) declareItems(child, scope, line);
      break;
    case Expression::eFUNCTION:
      defineFunction(*node, scope);
      break;
    default:
      if (node->varType != VarType::notype) declare(*node, scope);
  }
}

}  // namespace

int printScopeListing(const std::shared_ptr<Expression>& root, std::uint32_t deviceType) {
  using namespace quvane::kadrel;
  auto staticScope = std::make_shared<StaticResources>(
      [](const std::string& text) { std::cout << "-1: " << text << "\n"; });
  AWGCompilerConfig config;
  config.deviceType = deviceType;
  DeviceConstants deviceConstants;
  try {
    deviceConstants = getDeviceConstants(deviceType);
  } catch (const std::exception& e) {
    std::cerr << "kadrelc: " << e.what() << "\n";
    return 2;
  }
  int32_t line = 0;
  try {
    Resources::definePredefinedConstants(*staticScope, config, deviceConstants);
    auto global = std::make_shared<GlobalResources>(staticScope);
    declareItems(root, *global, line);
    global->print();
  } catch (const std::exception& e) {
    std::cout << line << ": " << e.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace kadrelc
