#include <algorithm>
#include <iomanip>
#include <sstream>

#include "call_site.hpp"

#include "quvane/foundation/memory_pages.hpp"
#include "quvane/kadrel_front/error_messages.hpp"
#include "quvane/kadrel_front/expression.hpp"
#include "quvane/kadrel_front/node.hpp"
#include "quvane/kadrel_front/resources.hpp"
#include "quvane/kadrel_backend/asm_commands.hpp"
#include "quvane/kadrel_evaluator/compiler.hpp"
#include "quvane/kadrel_waves/wavetable.hpp"

namespace quvane::kadrel {

namespace {

using Kind = Expression::Type;

// Undoes the depth count however the evaluation ends, so errors caught further up leave the
// count right for the rest of the program.
class DepthGuard {
 public:
  explicit DepthGuard(std::uint64_t& depth) : depth_(depth) {}
  ~DepthGuard() { --depth_; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  std::uint64_t& depth_;
};

std::string functionName(const Compiler::NodePtr& node) {
  if (node->children.empty() || !node->children[0]) return {};
  const auto& head = node->children[0];
  if (head->type == Expression::eVARIABLE) return head->text;
  return head->children.empty() || !head->children[0] ? std::string() : head->children[0]->text;
}

std::string signatureOf(const Compiler::NodePtr& parameters) {
  std::string signature = "(";
  if (parameters) {
    if (parameters->type == Expression::ePARAMLIST) {
      for (std::size_t i = 0; i < parameters->children.size(); ++i) {
        if (i > 0) signature += ", ";
        const auto& p = parameters->children[i];
        signature += VarType::toString(p ? p->varType : 0);
      }
    } else {
      signature += VarType::toString(parameters->varType);
    }
  }
  return signature + ")";
}

const Compiler::NodePtr& child(const Compiler::NodePtr& node, std::size_t index) {
  static const Compiler::NodePtr none;
  return index < node->children.size() ? node->children[index] : none;
}

// The keyword a control statement is written with, for the message of an unsupported one.
const char* keyword(std::int32_t command) {
  switch (command) {
    case Expression::eIF:
    case Expression::eIFELSE: return "if";
    case Expression::eSWITCH: return "switch";
    case Expression::eFOR: return "for";
    case Expression::eWHILE: return "while";
    case Expression::eDOWHILE: return "do";
    case Expression::eREPEAT: return "repeat";
    case Expression::eCONDEXPR: return "conditional";
    case Expression::eRETURN: return "return";
    default: return "unknown";
  }
}

std::string generalFormat(double value) {
  std::ostringstream out;
  out << std::setprecision(5) << value;
  return out.str();
}

}  // namespace

void Compiler::setCurrentLine(std::int32_t line) {
  currentLine = line;
  asmCommands->line = line;
  if (wavetable) wavetable->currentLine = line;
}

Compiler::ResultPtr Compiler::evaluate(const NodePtr& node, const ScopePtr& scope) {
  if (!node) return nullptr;
  ++evalDepth;
  DepthGuard guard(evalDepth);
  if (evalDepth >= kMaxEvalDepth || stackFloor.nearlyReached()) refuseNesting(node);
  if (cancelled()) return nullptr;
  setCurrentLine(node->line);
  switch (node->type) {
    case Kind::eCOMMAND: return evaluateCommand(node, scope);
    case Kind::eFUNCTION: return evaluateFunction(node, scope);
    case Kind::eFUNCTIONCALL: return evaluateFunctionCall(node, scope);
    case Kind::eVARIABLE: return evaluateVariable(node, scope);
    case Kind::eOPERATOR: return evaluateOperator(node, scope);
    case Kind::eARRAY: return evaluateArray(node, scope);
    case Kind::eARGLIST: return evaluateArgList(node, scope);
    case Kind::eDECLLIST: return evaluateDeclList(node, scope);
    case Kind::eSTMTLIST: return evaluateStmtList(node, scope);
    case Kind::eVALUE: return evaluateValue(node, scope);
    case Kind::eLABEL: {
      auto result = std::make_shared<EvalResults>();
      const auto& name = child(node, 0);
      result->append(asmCommands->label(name ? name->text : std::string()));
      return result;
    }
    case Kind::eVARIABLETYPE: return nullptr;
    default:
      throw CompilerException("Internal compiler error: type " + Expression::typeToString(node->type) +
                              " should never need to be evaluated.");
  }
}

void Compiler::refuseNesting(const NodePtr& node) {
  // A node's own line is that of the token after it, which for a statement can be the next
  // line; the first token the construct holds is where the user wrote it.
  const Expression* first = node.get();
  while (true) {
    const auto inner = std::find_if(first->children.begin(), first->children.end(),
                                    [](const NodePtr& child) { return child != nullptr; });
    if (inner == first->children.end()) break;
    first = inner->get();
  }
  setCurrentLine(first->line);
  throw CompilerException("program nested too deeply here: expressions, statements and function calls may be "
                          "nested at most " + std::to_string(kMaxEvalDepth) +
                          " levels deep (a function that calls itself counts each of its calls)");
}

Compiler::ResultPtr Compiler::dispatchArgument(const NodePtr& node, const ScopePtr& scope,
                                               const char* where, bool statement) {
  if (!node) return nullptr;
  setCurrentLine(node->line);
  switch (node->type) {
    case Kind::eCOMMAND: return evaluateCommand(node, scope);
    case Kind::eFUNCTIONCALL: return evaluateFunctionCall(node, scope);
    case Kind::eVARIABLE: return evaluateVariable(node, scope);
    case Kind::eOPERATOR: return evaluateOperator(node, scope);
    case Kind::eARRAY:
      if (!statement) return evaluateArray(node, scope);
      break;
    case Kind::eVALUE:
      if (!statement) return evaluateValue(node, scope);
      break;
    case Kind::eFUNCTION:
      if (statement) return evaluateFunction(node, scope);
      break;
    case Kind::eDECLLIST:
      if (statement) return evaluateDeclList(node, scope);
      break;
    case Kind::eSTMTLIST:
      if (statement) return evaluateStmtList(node, scope);
      break;
    default: break;
  }
  throw CompilerException("Internal compiler error: type " + Expression::typeToString(node->type) +
                          " should never appear in " + where + ".");
}

Compiler::ResultPtr Compiler::evaluateArgument(const NodePtr& node, const ScopePtr& scope) {
  return dispatchArgument(node, scope, "an argument list", false);
}

Compiler::ResultPtr Compiler::evaluateStatement(const NodePtr& node, const ScopePtr& scope) {
  return dispatchArgument(node, scope, "a statement list", true);
}

void Compiler::setCommandEvaluator(std::int32_t command, CommandEvaluator evaluator) {
  if (command < 0) return;
  if (commandEvaluators_.size() <= static_cast<std::size_t>(command))
    commandEvaluators_.resize(static_cast<std::size_t>(command) + 1);
  commandEvaluators_[static_cast<std::size_t>(command)] = std::move(evaluator);
}

Compiler::ResultPtr Compiler::evaluateUnsupportedCommand(const NodePtr& node, const ScopePtr&) {
  errorAt(node, ErrorMessages::format(207, keyword(node->commandType)));
  return std::make_shared<EvalResults>();
}

Compiler::ResultPtr Compiler::evaluateCommand(const NodePtr& node, const ScopePtr& scope) {
  const std::int32_t command = node->commandType;
  switch (command) {
    case Expression::eIF:
    case Expression::eIFELSE:
    case Expression::eSWITCH:
    case Expression::eFOR:
    case Expression::eWHILE:
    case Expression::eDOWHILE:
    case Expression::eREPEAT:
    case Expression::eCONDEXPR:
    case Expression::eRETURN: {
      const auto index = static_cast<std::size_t>(command);
      if (index < commandEvaluators_.size() && commandEvaluators_[index])
        return commandEvaluators_[index](*this, node, scope);
      return evaluateUnsupportedCommand(node, scope);
    }
    case Expression::eCASE: throw CompilerException(ErrorMessages::text(29));
    case Expression::eCONTINUE:
      errorAt(node, ErrorMessages::format(207, "continue"));
      break;
    case Expression::eBREAK:
      errorAt(node, ErrorMessages::format(207, "break"));
      break;
    case Expression::eNEG: return evaluateNeg(node, scope);
    case Expression::ePOS: return evaluatePos(node, scope);
    case Expression::eINV: return evaluateInv(node, scope);
    case Expression::eNOT: return evaluateNot(node, scope);
    case Expression::eNOCMD:
      errorHere(ErrorMessages::text(33));
      break;
    default: break;
  }
  return std::make_shared<EvalResults>();
}

Compiler::ResultPtr Compiler::evaluateFunction(const NodePtr& node, const ScopePtr& scope) {
  auto result = std::make_shared<EvalResults>();
  const std::string name = node->children.empty() ? std::string() : functionName(node);
  if (name.empty()) {
    errorHere(ErrorMessages::text(68));
    return result;
  }
  if (stages.builtins && stages.builtins->hasFunction(name)) {
    errorHere(ErrorMessages::format(72, name));
    return result;
  }
  const NodePtr& parameters = child(node, 1);
  const NodePtr& body = child(node, 2);
  const NodePtr& typeNode = child(node, 3);
  const std::string signature = signatureOf(parameters);
  const std::int32_t resultType = typeNode ? typeNode->varType : VarType::voidType;

  std::shared_ptr<Resources::Function> function;
  try {
    function = scope->addFunction(name, signature, resultType);
  } catch (const ResourcesException& e) {
    errorHere(e.what());
    return result;
  }
  try {
    function->declareArguments(parameters);
  } catch (const ResourcesException& e) {
    error(e.what(), parameters ? parameters->line : -1);
    return result;
  }
  const std::string emptyWarning = ErrorMessages::format(57, VarType::toString(resultType), name, signature);
  if (!body) {
    warning(emptyWarning, -1);
    return result;
  }
  function->scope->setParent(scope);

  ResultPtr bodyResult;
  if (name == "main") {
    bodyResult = evaluate(body, function->scope);
    if (!bodyResult) {
      warning(emptyWarning, -1);
      return std::make_shared<EvalResults>();
    }
    mainNode = bodyResult->node;
    result->takeCode(*bodyResult);
  } else {
    timingReport.pause();
    function->body = Expression::clone(body);
    inFunctionDefinition = true;
    {
      // The body is checked here, but it runs only where it is called.
      const CallSiteScope unrun(function->scope, scope, scope, false);
      bodyResult = evaluate(body, function->scope);
    }
    inFunctionDefinition = false;
    timingReport.resume();
    if (!bodyResult) {
      warning(emptyWarning, -1);
      return std::make_shared<EvalResults>();
    }
  }
  if (resultType != VarType::voidType && !bodyResult->returned) {
    errorAt(node, ErrorMessages::format(69, name, VarType::toString(resultType)));
    return std::make_shared<EvalResults>();
  }
  return result;
}

Compiler::ResultPtr Compiler::evaluateVariable(const NodePtr& node, const ScopePtr& scope) {
  auto result = std::make_shared<EvalResults>();
  const std::string& name = node->text;
  result->text = name;
  const bool read = node->access != Expression::IN;
  try {
    switch (node->varType) {
      case VarType::notype:
        switch (scope->getVarType(name)) {
          case VarType::var:
            if (read && !scope->locked) scope->readVar(name);
            result->setSingle(VarType::var, scope->getRegister(name));
            break;
          case VarType::string: result->values.assign(1, scope->readString(name, read)); break;
          case VarType::constType:
            result->values.assign(1, scope->readConst(name, read));
            break;
          case VarType::wave: result->values.assign(1, scope->readWave(name, read)); break;
          case VarType::cvar: result->values.assign(1, scope->readCvar(name, read)); break;
          default: break;
        }
        break;
      case VarType::var:
        scope->declareVar(name, VarType::attrNone);
        result->setSingle(VarType::var, scope->getRegister(name));
        break;
      case VarType::string:
        scope->declareString(name, VarType::attrNone);
        result->setSingle(VarType::string);
        break;
      case VarType::constType:
        scope->declareConst(name, VarType::attrNone);
        result->setSingle(VarType::constType);
        break;
      case VarType::wave: {
        auto waveform = wavetable->newWaveform(name);
        scope->declareWave(name, waveform->name);
        result->setSingleValue(VarType::wave, Value(waveform->name));
        break;
      }
      case VarType::cvar:
        scope->declareCvar(name, VarType::attrNone);
        result->setSingle(VarType::cvar);
        break;
      default: errorAt(node, ErrorMessages::format(218, name)); break;
    }
  } catch (const ResourcesException& e) {
    errorAt(node, e.what());
  }
  return result;
}

Compiler::ResultPtr Compiler::evaluateArray(const NodePtr& node, const ScopePtr& scope) {
  auto result = std::make_shared<EvalResults>();
  if (node->children.size() != 2) return result;
  ResultPtr array = evaluate(node->children[0], scope);
  ResultPtr index = evaluate(node->children[1], scope);
  if (!array || array->singleType() != VarType::wave) {
    errorHere(ErrorMessages::text(13));
    return result;
  }
  if (!index || !VarType::isConstant(index->singleType())) {
    errorHere(ErrorMessages::text(14));
    return result;
  }
  const std::string waveName = array->values.front().value.toString();
  auto waveform = wavetable->getWaveform(waveName);
  if (!waveform) {
    errorHere(ErrorMessages::format(227, waveName));
    return result;
  }
  const std::uint32_t at = index->values.front().value.toUint();
  // A waveform of a file is read where it is first used.
  try {
    wavetable->loadWaveformFile(waveform);
  } catch (const WavetableException& e) {
    errorHere(e.what());
    return result;
  }
  if (waveform->signal.placeholder) waveform->signal.materialise();
  if (at >= waveform->signal.samples.size()) {
    errorHere(ErrorMessages::text(15));
    return result;
  }
  auto element = std::make_shared<EvalResults>();
  element->setSingle(VarType::wave, VarType::attrVect, Value(at));
  element->waveform = waveform;
  result->element = std::move(element);
  result->setSingleValue(VarType::cvar, Value(waveform->signal.samples[at]));
  return result;
}

namespace {
constexpr std::size_t kListSizedAfter = 16;

// A long list is sized once from its first part: grown by doubling, a long program's entries move
// again at every step, and each larger copy touches fresh pages one fault at a time.
template <typename T>
void reserveProjected(std::vector<T>& list, std::size_t itemsDone, std::size_t items) {
  const std::size_t projected = list.size() * items / itemsDone;
  list.reserve(projected + projected / 8);
  detail::claimReservedRoom(list);
}
}  // namespace

template <class Element>
Compiler::ResultPtr Compiler::evaluateList(const NodePtr& node, const ScopePtr& scope, const char* listName,
                                           Element element, bool statements) {
  auto result = std::make_shared<EvalResults>();
  // The chain's end, kept so linking each statement does not walk the chain again.
  std::shared_ptr<Node> tail;
  const std::size_t count = node->children.size();
  for (std::size_t i = 0; i < count; ++i) {
    const NodePtr& item = node->children[i];
    ResultPtr part = element(item);
    if (!part) {
      warning(ErrorMessages::format(18, listName), -1);
      return result;
    }
    result->takeCode(*part);
    if (count >= kListSizedAfter * 4 && i + 1 == count / kListSizedAfter) {
      reserveProjected(result->asmList, i + 1, count);
      reserveProjected(result->values, i + 1, count);
    }
    result->values.insert(result->values.end(), std::make_move_iterator(part->values.begin()),
                          std::make_move_iterator(part->values.end()));
    result->returned = result->returned || part->returned;
    // Arguments and declarators bring the nodes of their code too (a call's plays), and so does
    // the statement that returns.
    if (part->node) {
      if (!result->node) {
        result->node = part->node;
      } else {
        tail->next = part->node;
      }
      tail = part->node;
      while (tail->next) tail = tail->next;
    }
    if (statements && part->returned) {
      if (item && item->type == Expression::eCOMMAND && item->commandType == Expression::eRETURN &&
          i + 1 < count) {
        const NodePtr& next = node->children[i + 1];
        warning(ErrorMessages::text(34), next ? next->line : -1);
      }
      scope->setReturnValue(part->values.empty() ? Value() : part->values.back().value);
      result->returned = true;
      return result;
    }
    if (i > 0) result->text += ", ";
    result->text += part->text;
  }
  return result;
}

Compiler::ResultPtr Compiler::evaluateArgList(const NodePtr& node, const ScopePtr& scope) {
  return evaluateList(node, scope, "argument", [&](const NodePtr& item) { return evaluateArgument(item, scope); },
                      false);
}

Compiler::ResultPtr Compiler::evaluateDeclList(const NodePtr& node, const ScopePtr& scope) {
  return evaluateList(
      node, scope, "declaration",
      [&](const NodePtr& item) -> ResultPtr {
        if (item && item->type == Expression::eVARIABLE) return evaluateVariable(item, scope);
        if (item && item->type == Expression::eOPERATOR) return evaluateOperator(item, scope);
        return nullptr;
      },
      false);
}

Compiler::ResultPtr Compiler::evaluateStmtList(const NodePtr& node, const ScopePtr& scope) {
  return evaluateList(node, scope, "statement", [&](const NodePtr& item) { return evaluateStatement(item, scope); },
                      true);
}

Compiler::ResultPtr Compiler::evaluateValue(const NodePtr& node, const ScopePtr&) {
  auto result = std::make_shared<EvalResults>();
  if (node->varType == VarType::string) {
    std::string text = node->text;
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front())
      text = text.substr(1, text.size() - 2);
    result->setSingleValue(VarType::string, Value(text));
    result->text = std::move(text);
  } else {
    result->setConst(node->value);
    result->text = generalFormat(node->value);
  }
  return result;
}

}  // namespace quvane::kadrel
