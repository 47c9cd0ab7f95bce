// The compile-time symbol table: a tree of scopes holding variables, user functions and child
// scopes. A scope reaches outward through a weak parent reference and, past the outermost
// scope, through its fallback (the static scope of predefined constants). The per-thread
// register and label counters live here so that compilations on different threads never meet.
#pragma once

#include "quvane/kadrel_front/eval_result_value.hpp"

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace quvane::kadrel {

struct AWGCompilerConfig;
struct DeviceConstants;
class Expression;

class ResourcesException : public std::exception {
 public:
  explicit ResourcesException(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override;

 private:
  std::string message_;
};

class Resources : public std::enable_shared_from_this<Resources> {
 public:
  enum Kind : std::int32_t { Plain = 0, Loop = 1, Branch = 2, LoopedBranch = 3 };

  struct Variable : EvalResultValue {
    std::string name;
    bool initialised = false;
    // Recomputed by every look-up: found through a locked scope, so writes keep the value.
    bool locked = false;
  };

  class Function;

  Resources(std::string name, std::weak_ptr<Resources> parent);
  virtual ~Resources();

  // Structure
  std::shared_ptr<Resources> createChildScope(const std::string& childName);
  void setScopeKind(std::int32_t newKind);
  void setParent(const std::shared_ptr<Resources>& newParent);
  bool hasMainFunction() const;

  // Look-up by name index; the pointer stays valid until the next declaration in the owning
  // scope.
  virtual Variable* findVariable(const std::string& name);
  bool variableExists(const std::string& name) const;
  bool isDefinedInScope(const std::string& name) const;
  bool isModificationRestricted(const std::string& name) const;
  std::int32_t getVarType(const std::string& name);
  std::int32_t getRegister(const std::string& name);

  // Return slot of the enclosing function scope
  std::int32_t getReturnType();
  void setReturnValue(const Value& value);
  Value getReturnValue();
  void setReturnRegister(std::int32_t reg);
  std::int32_t getReturnRegister();

  // Declaring, writing and reading variables
  void declareVar(const std::string& name, std::int32_t attribute);
  void declareString(const std::string& name, std::int32_t attribute);
  void declareConst(const std::string& name, std::int32_t attribute);
  void declareConst(const std::string& name, std::int32_t attribute, double value);
  void declareCvar(const std::string& name, std::int32_t attribute);
  void declareWave(const std::string& name, std::int32_t attribute);
  void declareWave(const std::string& name, const std::string& text);

  void writeVar(const std::string& name);
  void writeString(const std::string& name, const std::string& text, std::int32_t attribute);
  void writeWave(const std::string& name, const std::string& text, std::int32_t attribute);
  /// named: the value stands for a predefined constant (a selector) rather than a number.
  void writeConst(const std::string& name, std::int32_t attribute, bool rebind, double value, bool named = false);
  void writeCvar(const std::string& name, std::int32_t attribute, double value);

  void readVar(const std::string& name);
  EvalResultValue readString(const std::string& name, bool requireInitialised);
  EvalResultValue readWave(const std::string& name, bool requireInitialised);
  EvalResultValue readConst(const std::string& name, bool requireInitialised);
  EvalResultValue readCvar(const std::string& name, bool requireInitialised);

  // User functions
  std::shared_ptr<Function> addFunction(const std::string& name, const std::string& signature,
                                        std::int32_t returnType);
  bool functionExists(const std::string& name, const std::string& callSignature) const;
  std::shared_ptr<Function> getFunction(const std::string& name,
                                        const std::string& callSignature) const;
  std::shared_ptr<Function> functionExistsLocally(const std::string& name,
                                                  const std::string& signature) const;
  std::vector<std::string> getFunctionSignatures(const std::string& name) const;

  // Listing
  std::string describe() const;
  void print() const;
  void printChildren() const;

  // Predefined constants of the configured device type, declared into the static scope.
  static void definePredefinedConstants(Resources& scope, const AWGCompilerConfig& config,
                                        const DeviceConstants& deviceConstants);

  // Per-thread counters
  static std::uint32_t newRegister();
  static std::string newLabel(const std::string& prefix);
  static std::uint32_t& getRegisterCounter();
  static std::uint32_t& getLabelCounter();

  std::shared_ptr<Resources> fallback;
  std::string name;
  std::weak_ptr<Resources> parent;
  std::int32_t kind = Plain;
  std::int32_t returnType = 0;
  Value returnValue{0};
  std::int32_t returnRegister = 0;
  bool locked = false;
  bool caseMatched = false;
  // Both lists keep declaration order (the listing prints them so); each has a name index
  // beside it that follows appends, made by the operations here or directly on the list.
  // Renaming an entry in place is not followed.
  std::vector<Variable> variables;
  std::vector<std::shared_ptr<Function>> functions;
  std::vector<std::shared_ptr<Resources>> children;
  // Whether child scopes are listed in `children`, passed on to them. Only the scope listing reads
  // that list; a compile without the listing lets each scope go when its construct is done, rather
  // than holding a few per statement until the end.
  bool keepsChildren = true;

 private:
  // Name to position in its list; for functions every position of the name, in order.
  struct NameIndex {
    std::unordered_map<std::string, std::size_t> variables;
    std::size_t variablesIndexed = 0;
    std::unordered_map<std::string, std::vector<std::size_t>> functions;
    std::size_t functionsIndexed = 0;
  };

  Variable* findOwn(const std::string& name);
  const Variable* findOwn(const std::string& name) const;
  // Positions of this scope's functions of that name, in definition order; null for none.
  const std::vector<std::size_t>* ownFunctions(const std::string& name) const;
  void declare(Variable variable);
  Variable& foundForWrite(const std::string& name, std::int32_t kind);
  Variable& foundForRead(const std::string& name, bool requireInitialised);
  Resources& functionScope();

  // Brought up to date on look-up, so look-ups of a const scope may refresh it.
  mutable NameIndex index_;
};

class Resources::Function : public std::enable_shared_from_this<Function> {
 public:
  Function(std::string name, std::string signature, std::int32_t returnType,
           std::weak_ptr<Resources> definingScope);

  bool matchesSignature(const std::string& callSignature) const;
  void declareArgument(const std::string& parameterName, std::int32_t type);
  // The parameter node is the tree's node type: a parameter list (node kind 8) gives one
  // argument per child, any other node one argument; each from its text and varType.
  template <class ExpressionT>
  void declareArguments(const std::shared_ptr<ExpressionT>& parameters) {
    if (!parameters) return;
    if (parameters->type != kParameterListKind) {
      declareArgument(parameters->text, parameters->varType);
      return;
    }
    for (const auto& child : parameters->children) declareArgument(child->text, child->varType);
  }
  void newCallScope();

  std::string name;
  std::string signature;
  std::int32_t returnType;
  std::vector<Variable> parameters;
  std::shared_ptr<Resources> scope;
  std::shared_ptr<Expression> body;
  // Where the definition stands; a call's scope may reach it through a scope of the call site's.
  std::weak_ptr<Resources> definingScope;

 private:
  static constexpr std::int32_t kParameterListKind = 8;
};

}  // namespace quvane::kadrel
