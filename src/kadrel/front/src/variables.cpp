#include "quvane/kadrel_front/resources.hpp"
#include "quvane/kadrel_front/error_messages.hpp"

namespace quvane::kadrel {

namespace {

Resources::Variable record(const std::string& name, std::int32_t type, std::int32_t attribute,
                           Value value, bool initialised) {
  Resources::Variable v;
  v.type = type;
  v.attribute = attribute;
  v.value = std::move(value);
  v.name = name;
  v.initialised = initialised;
  return v;
}

}  // namespace

void Resources::declare(Variable variable) {
  if (isDefinedInScope(variable.name))
    throw ResourcesException(ErrorMessages::format(167, variable.name));
  variables.push_back(std::move(variable));
}

void Resources::declareVar(const std::string& varName, std::int32_t attribute) {
  // Checked before the register is taken, so a refused declaration consumes no register.
  if (isDefinedInScope(varName)) throw ResourcesException(ErrorMessages::format(167, varName));
  Variable v = record(varName, VarType::var, VarType::attrNone, Value(0), attribute == VarType::attrArg);
  v.reg = static_cast<std::int32_t>(newRegister());
  variables.push_back(std::move(v));
}

void Resources::declareString(const std::string& varName, std::int32_t attribute) {
  declare(record(varName, VarType::string, attribute, Value(std::string()),
                 attribute == VarType::attrArg));
}

void Resources::declareConst(const std::string& varName, std::int32_t attribute) {
  declare(record(varName, VarType::constType, attribute, Value(0), attribute == VarType::attrArg));
}

void Resources::declareConst(const std::string& varName, std::int32_t attribute, double value) {
  Variable predefined = record(varName, VarType::constType, attribute, Value(value), true);
  predefined.named = true;
  declare(std::move(predefined));
}

void Resources::declareCvar(const std::string& varName, std::int32_t attribute) {
  declare(record(varName, VarType::cvar, attribute, Value(0), attribute == VarType::attrArg));
}

void Resources::declareWave(const std::string& varName, std::int32_t attribute) {
  declare(record(varName, VarType::wave, attribute, Value(std::string()), true));
}

void Resources::declareWave(const std::string& varName, const std::string& text) {
  declare(record(varName, VarType::wave, VarType::attrNone, Value(text), true));
}

Resources::Variable& Resources::foundForWrite(const std::string& varName, std::int32_t writeKind) {
  Variable* v = findVariable(varName);
  if (!v) throw ResourcesException(ErrorMessages::format(172, varName));
  if (v->type != writeKind)
    throw ResourcesException(
        ErrorMessages::format(171, VarType::toString(writeKind), VarType::toString(v->type)));
  if (writeKind != VarType::var && isModificationRestricted(varName))
    throw ResourcesException(ErrorMessages::format(222, VarType::toString(writeKind)));
  return *v;
}

namespace {

// A variable found through a locked scope keeps its value; it still counts as written.
void store(Resources::Variable& v, Value value, std::int32_t attribute, bool named = false) {
  if (!v.locked) {
    v.value = std::move(value);
    v.attribute = attribute;
    v.named = named;
  }
  v.initialised = true;
}

}  // namespace

void Resources::writeVar(const std::string& varName) {
  foundForWrite(varName, VarType::var).initialised = true;
}

void Resources::writeString(const std::string& varName, const std::string& text,
                            std::int32_t attribute) {
  store(foundForWrite(varName, VarType::string), Value(text), attribute);
}

void Resources::writeWave(const std::string& varName, const std::string& text,
                          std::int32_t attribute) {
  store(foundForWrite(varName, VarType::wave), Value(text), attribute);
}

void Resources::writeConst(const std::string& varName, std::int32_t attribute, bool rebind,
                           double value, bool named) {
  Variable& v = foundForWrite(varName, VarType::constType);
  if (v.initialised && !rebind) throw ResourcesException(ErrorMessages::text(32));
  store(v, Value(value), attribute, named);
}

void Resources::writeCvar(const std::string& varName, std::int32_t attribute, double value) {
  store(foundForWrite(varName, VarType::cvar), Value(value), attribute);
}

Resources::Variable& Resources::foundForRead(const std::string& varName, bool requireInitialised) {
  Variable* v = findVariable(varName);
  if (!v || (requireInitialised && !v->initialised))
    throw ResourcesException(ErrorMessages::format(172, varName));
  return *v;
}

void Resources::readVar(const std::string& varName) {
  if (foundForRead(varName, true).type == VarType::string)
    throw ResourcesException(ErrorMessages::format(170, "string", "var"));
}

namespace {

EvalResultValue result(std::int32_t type, const Resources::Variable& v, Value value) {
  return EvalResultValue{type, v.attribute, std::move(value), -1};
}

}  // namespace

EvalResultValue Resources::readString(const std::string& varName, bool requireInitialised) {
  const Variable& v = foundForRead(varName, requireInitialised);
  if (v.type != VarType::string)
    throw ResourcesException(ErrorMessages::format(170, VarType::toString(v.type), "string"));
  return result(VarType::string, v, Value(v.value.toString()));
}

EvalResultValue Resources::readWave(const std::string& varName, bool requireInitialised) {
  const Variable& v = foundForRead(varName, requireInitialised);
  if (v.type != VarType::wave)
    throw ResourcesException(ErrorMessages::format(170, VarType::toString(v.type), "wave"));
  return result(VarType::wave, v, Value(v.value.toString()));
}

EvalResultValue Resources::readConst(const std::string& varName, bool requireInitialised) {
  const Variable& v = foundForRead(varName, requireInitialised);
  if (v.type != VarType::constType)
    throw ResourcesException(ErrorMessages::format(171, "const", VarType::toString(v.type)));
  EvalResultValue read = result(VarType::constType, v, v.value);
  read.named = v.named;
  return read;
}

EvalResultValue Resources::readCvar(const std::string& varName, bool requireInitialised) {
  const Variable& v = foundForRead(varName, requireInitialised);
  // The upper-case "CVAR" is the text users see in this message.
  if (v.type != VarType::cvar)
    throw ResourcesException(ErrorMessages::format(171, "CVAR", VarType::toString(v.type)));
  return result(VarType::cvar, v, v.value);
}

}  // namespace quvane::kadrel
