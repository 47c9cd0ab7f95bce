#include "quvane/kadrel_front/resources.hpp"
#include "quvane/kadrel_front/error_messages.hpp"

namespace quvane::kadrel {

namespace {

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// var, const and cvar arguments are interchangeable: all three read as "var".
std::string normalisedSignature(std::string signature) {
  replaceAll(signature, "cvar", "const");
  replaceAll(signature, "const", "var");
  return signature;
}

}  // namespace

std::shared_ptr<Resources::Function> Resources::addFunction(const std::string& functionName,
                                                            const std::string& signature,
                                                            std::int32_t functionReturnType) {
  if (functionExistsLocally(functionName, signature))
    throw ResourcesException(ErrorMessages::format(167, functionName));
  auto function = std::make_shared<Function>(functionName, signature, functionReturnType,
                                             shared_from_this());
  functions.push_back(function);
  return function;
}

bool Resources::functionExists(const std::string& functionName,
                               const std::string& callSignature) const {
  if (!callSignature.empty()) return getFunction(functionName, callSignature) != nullptr;
  if (ownFunctions(functionName)) return true;
  auto p = parent.lock();
  return p && p->functionExists(functionName, callSignature);
}

std::shared_ptr<Resources::Function> Resources::getFunction(
    const std::string& functionName, const std::string& callSignature) const {
  if (auto own = functionExistsLocally(functionName, callSignature)) return own;
  auto p = parent.lock();
  return p ? p->getFunction(functionName, callSignature) : nullptr;
}

std::shared_ptr<Resources::Function> Resources::functionExistsLocally(
    const std::string& functionName, const std::string& signature) const {
  if (const auto* positions = ownFunctions(functionName))
    for (const std::size_t at : *positions)
      if (functions[at]->matchesSignature(signature)) return functions[at];
  return nullptr;
}

std::vector<std::string> Resources::getFunctionSignatures(const std::string& functionName) const {
  std::vector<std::string> texts;
  for (const Resources* scope = this; scope;) {
    if (const auto* positions = scope->ownFunctions(functionName))
      for (const std::size_t at : *positions) texts.push_back(functionName + scope->functions[at]->signature);
    auto p = scope->parent.lock();
    scope = p.get();  // still owned by its own parent or by the compilation
  }
  return texts;
}

Resources::Function::Function(std::string functionName, std::string functionSignature,
                              std::int32_t functionReturnType,
                              std::weak_ptr<Resources> definition)
    : name(std::move(functionName)),
      signature(std::move(functionSignature)),
      returnType(functionReturnType),
      scope(std::make_shared<Resources>(name, definition)),
      definingScope(std::move(definition)) {
  scope->returnType = returnType;
}

bool Resources::Function::matchesSignature(const std::string& callSignature) const {
  if (signature.size() < 3 && callSignature.size() < 3) return true;
  return normalisedSignature(signature) == normalisedSignature(callSignature);
}

void Resources::Function::declareArgument(const std::string& parameterName, std::int32_t type) {
  switch (type) {
    case VarType::var:
      if (returnType != VarType::voidType && returnType != VarType::var)
        throw ResourcesException(
            ErrorMessages::format(166, name, VarType::toString(returnType)));
      scope->declareVar(parameterName, VarType::attrArg);
      break;
    case VarType::string: scope->declareString(parameterName, VarType::attrArg); break;
    case VarType::constType: scope->declareConst(parameterName, VarType::attrArg); break;
    case VarType::wave: scope->declareWave(parameterName, static_cast<std::int32_t>(VarType::attrArg)); break;
    case VarType::cvar: scope->declareCvar(parameterName, VarType::attrArg); break;
    default:
      throw ResourcesException(ErrorMessages::format(67, VarType::toString(type), name,
                                                     parameterName,
                                                     "const, cvar, string, wave or var"));
  }
  Variable parameter;
  parameter.type = type;
  parameter.name = parameterName;
  parameter.initialised = true;
  parameters.push_back(std::move(parameter));
}

void Resources::Function::newCallScope() {
  const std::int32_t keptReturnType = scope->returnType;
  const Value keptReturnValue = scope->returnValue;
  const std::int32_t keptReturnRegister = scope->returnRegister;
  std::shared_ptr<Resources> keptParent = scope->parent.lock();
  scope.reset();
  scope = std::make_shared<Resources>(name + signature, keptParent);
  scope->variables = parameters;
  scope->returnType = keptReturnType;
  scope->returnValue = keptReturnValue;
  scope->returnRegister = keptReturnRegister;
}

}  // namespace quvane::kadrel
