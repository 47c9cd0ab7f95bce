#include "quvane/kadrel_front/resources.hpp"
#include "quvane/kadrel_front/error_messages.hpp"

#include <utility>

namespace quvane::kadrel {

namespace {
thread_local std::uint32_t registerCounter = 1;
thread_local std::uint32_t labelCounter = 0;
}  // namespace

const char* ResourcesException::what() const noexcept {
  return message_.empty() ? "Resource Exception" : message_.c_str();
}

Resources::Resources(std::string scopeName, std::weak_ptr<Resources> parentScope)
    : name(std::move(scopeName)), parent(std::move(parentScope)) {
  if (auto p = parent.lock()) fallback = p->fallback;
}

Resources::~Resources() = default;

std::shared_ptr<Resources> Resources::createChildScope(const std::string& childName) {
  auto child = std::make_shared<Resources>(name + ":" + childName, shared_from_this());
  child->keepsChildren = keepsChildren;
  if (keepsChildren) children.push_back(child);
  return child;
}

void Resources::setScopeKind(std::int32_t newKind) {
  kind = kind != Plain ? LoopedBranch : newKind;
}

void Resources::setParent(const std::shared_ptr<Resources>& newParent) { parent = newParent; }

bool Resources::hasMainFunction() const { return ownFunctions("main") != nullptr; }

namespace {

// Indexes the entries appended since the last look-up; a list that shrank is indexed afresh.
// The first entry of a name wins, as a scan in list order would find it.
template <class List, class Map, class Add>
void catchUp(const List& list, Map& map, std::size_t& indexed, Add add) {
  if (indexed > list.size()) {
    map.clear();
    indexed = 0;
  }
  for (; indexed < list.size(); ++indexed) add(indexed);
}

}  // namespace

const Resources::Variable* Resources::findOwn(const std::string& varName) const {
  auto& map = index_.variables;
  catchUp(variables, map, index_.variablesIndexed,
          [&](std::size_t at) { map.try_emplace(variables[at].name, at); });
  const auto found = map.find(varName);
  return found == map.end() ? nullptr : &variables[found->second];
}

Resources::Variable* Resources::findOwn(const std::string& varName) {
  return const_cast<Variable*>(std::as_const(*this).findOwn(varName));
}

const std::vector<std::size_t>* Resources::ownFunctions(const std::string& functionName) const {
  auto& map = index_.functions;
  catchUp(functions, map, index_.functionsIndexed,
          [&](std::size_t at) { map[functions[at]->name].push_back(at); });
  const auto found = map.find(functionName);
  return found == map.end() ? nullptr : &found->second;
}

Resources::Variable* Resources::findVariable(const std::string& varName) {
  if (Variable* own = findOwn(varName)) {
    own->locked = locked;
    return own;
  }
  if (auto p = parent.lock()) {
    Variable* found = p->findVariable(varName);
    if (found) found->locked = found->locked || locked;
    return found;
  }
  return fallback ? fallback->findVariable(varName) : nullptr;
}

bool Resources::variableExists(const std::string& varName) const {
  if (findOwn(varName)) return true;
  if (auto p = parent.lock()) return p->variableExists(varName);
  return fallback && fallback->variableExists(varName);
}

bool Resources::isDefinedInScope(const std::string& varName) const {
  return findOwn(varName) != nullptr || (fallback && fallback->variableExists(varName));
}

bool Resources::isModificationRestricted(const std::string& varName) const {
  if (findOwn(varName)) return kind != Plain;
  if (auto p = parent.lock()) return p->isModificationRestricted(varName) || kind != Plain;
  return false;
}

std::int32_t Resources::getVarType(const std::string& varName) {
  const Variable* v = findVariable(varName);
  if (!v) throw ResourcesException(ErrorMessages::format(173, varName));
  return v->type;
}

std::int32_t Resources::getRegister(const std::string& varName) {
  Variable* v = findVariable(varName);
  if (!v) throw ResourcesException(ErrorMessages::format(172, varName));
  if (v->reg < 1) v->reg = static_cast<std::int32_t>(newRegister());
  return v->reg;
}

Resources& Resources::functionScope() {
  Resources* scope = this;
  std::shared_ptr<Resources> hold;
  while (scope->returnType == 0) {
    hold = scope->parent.lock();
    if (!hold) throw ResourcesException(ErrorMessages::text(169));
    scope = hold.get();
  }
  return *scope;
}

std::int32_t Resources::getReturnType() { return functionScope().returnType; }

void Resources::setReturnValue(const Value& value) {
  Resources* scope = this;
  std::shared_ptr<Resources> hold;
  for (;;) {
    // A return inside code whose effects must not last (a branch not taken) stores nothing.
    if (scope->locked) return;
    if (scope->returnType != 0) {
      scope->returnValue = value;
      return;
    }
    hold = scope->parent.lock();
    if (!hold) throw ResourcesException(ErrorMessages::text(169));
    scope = hold.get();
  }
}

Value Resources::getReturnValue() { return functionScope().returnValue; }

void Resources::setReturnRegister(std::int32_t reg) { functionScope().returnRegister = reg; }

std::int32_t Resources::getReturnRegister() { return functionScope().returnRegister; }

std::uint32_t Resources::newRegister() { return registerCounter++; }

std::string Resources::newLabel(const std::string& prefix) {
  return (prefix.empty() ? std::string("label") : prefix) + std::to_string(labelCounter++);
}

std::uint32_t& Resources::getRegisterCounter() { return registerCounter; }

std::uint32_t& Resources::getLabelCounter() { return labelCounter; }

}  // namespace quvane::kadrel
