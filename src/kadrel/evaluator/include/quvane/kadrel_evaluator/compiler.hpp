// The sequencer compiler of one program: it parses the text, walks the syntax tree into
// instruction entries and program-tree nodes, frames the program, hands it to the later stages
// and collects the messages. One object compiles one program on the calling thread.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "quvane/kadrel_front/compiler_exception.hpp"
#include "quvane/kadrel_front/compiler_inputs.hpp"
#include "quvane/kadrel_front/parser_context.hpp"
#include "quvane/kadrel_backend/asm_list.hpp"
#include "quvane/kadrel_backend/eval_results.hpp"
#include "quvane/kadrel_backend/timing_report.hpp"
#include "quvane/kadrel_evaluator/compiler_seams.hpp"
#include "quvane/kadrel_evaluator/stack_floor.hpp"

namespace quvane {
class CancelCallback;
class ProgressCallback;
}  // namespace quvane

namespace quvane::kadrel {

class AsmCommands;
class Expression;
class GlobalResources;
class Resources;
class Wavetable;
struct DeviceConstants;

struct CompilerMessage {
  enum Type : std::int32_t { Error = 0, Warning = 1, Info = 2 };
  std::int32_t type = Error;
  std::int32_t line = 0;
  std::string message;
};

class Compiler;

/// The later stages, each optional (see compiler_seams.hpp).
struct CompilerStages {
  std::shared_ptr<BuiltinFunctionTable> builtins;
  std::shared_ptr<WaveformFunctions> waveformFunctions;
  std::function<std::unique_ptr<LoadPlanner>(Compiler&, const std::shared_ptr<Resources>& globalScope)>
      makePlanner;
  std::function<std::unique_ptr<InstructionOptimizer>(Compiler&)> makeOptimizer;
};

class Compiler {
 public:
  using ResultPtr = std::shared_ptr<EvalResults>;
  using NodePtr = std::shared_ptr<Expression>;
  using ScopePtr = std::shared_ptr<Resources>;

  /// How deep expressions, statements and calls may nest in one another; a chain of one
  /// operator (a + b + c ...) is no nesting.
  static constexpr std::uint64_t kMaxEvalDepth = 500;
  /// What the evaluation leaves of its thread's stack to the work below its deepest level.
  static constexpr std::size_t kStackRoom = 256 * 1024;

  Compiler(const AWGCompilerConfig& config, const DeviceConstants& deviceConstants,
           std::shared_ptr<Wavetable> wavetable);
  ~Compiler();
  Compiler(const Compiler&) = delete;
  Compiler& operator=(const Compiler&) = delete;

  void setStages(CompilerStages stages);
  void setCancelCallback(std::weak_ptr<CancelCallback> callback);
  void setProgressCallback(std::weak_ptr<ProgressCallback> callback);

  // Pipeline
  std::vector<Assembler> compile(const std::string& program);
  NodePtr parse(const std::string& text);
  static std::string normalizeLineEndings(const std::string& text);

  // Results of a compile that returned normally
  std::vector<std::uint32_t> getNodeList() const;
  std::vector<std::int32_t> getChannels() const;
  bool requiresSampleRate() const { return sampleRateRequired; }
  std::string getTimingReportJson() const;
  std::vector<CompilerMessage> getMessages() const { return messages; }
  std::vector<std::int32_t> getLineNumberTable(std::int32_t base) const;
  const std::vector<AsmList::Asm>& instructionList() const { return asmList; }

  // Messages
  void addMessage(std::int32_t type, std::int32_t line, const std::string& text);
  void warning(const std::string& text, std::int32_t line);
  void error(const std::string& text, std::int32_t line);
  void info(const std::string& text, std::int32_t line);
  /// An error at the node's line, or at currentLine when that is negative.
  void errorAt(const NodePtr& node, const std::string& text);
  /// An error at currentLine.
  void errorHere(const std::string& text) { error(text, -1); }

  // Dumps
  static void printSyntaxTree(const NodePtr& node, const std::string& prefix);
  static void printAsmList(std::ostream& out, const std::vector<AsmList::Asm>& list,
                           bool showPlaceholders);

  // Dispatcher and structural node kinds
  ResultPtr evaluate(const NodePtr& node, const ScopePtr& scope);
  ResultPtr evaluateArgument(const NodePtr& node, const ScopePtr& scope);
  ResultPtr evaluateStatement(const NodePtr& node, const ScopePtr& scope);
  ResultPtr evaluateCommand(const NodePtr& node, const ScopePtr& scope);
  ResultPtr evaluateFunction(const NodePtr& node, const ScopePtr& scope);
  ResultPtr evaluateVariable(const NodePtr& node, const ScopePtr& scope);
  ResultPtr evaluateArray(const NodePtr& node, const ScopePtr& scope);
  ResultPtr evaluateArgList(const NodePtr& node, const ScopePtr& scope);
  ResultPtr evaluateDeclList(const NodePtr& node, const ScopePtr& scope);
  ResultPtr evaluateStmtList(const NodePtr& node, const ScopePtr& scope);
  ResultPtr evaluateValue(const NodePtr& node, const ScopePtr& scope);

  // Control flow. Each defaults to the "not yet supported" evaluator below; the conditional,
  // switch, loop and return evaluators replace their entry.
  using CommandEvaluator = std::function<ResultPtr(Compiler&, const NodePtr&, const ScopePtr&)>;
  void setCommandEvaluator(std::int32_t command, CommandEvaluator evaluator);
  ResultPtr evaluateUnsupportedCommand(const NodePtr& node, const ScopePtr& scope);

  // Calls
  ResultPtr evaluateFunctionCall(const NodePtr& node, const ScopePtr& scope);
  ResultPtr evaluateBuiltinCall(const NodePtr& node, const ScopePtr& scope);
  ResultPtr evaluateUserCall(const NodePtr& node, const ScopePtr& scope);
  /// Binds one argument to its parameter; the expected kind's name when the argument does not fit.
  const char* bindArgument(EvalResults& result, const ScopePtr& callScope, const std::string& parameterName,
                           const EvalResultValue& parameter, const EvalResultValue& argument);
  ResultPtr evaluateUserBody(const NodePtr& body, const ScopePtr& callScope, const NodePtr& argumentNode,
                             const ScopePtr& scope, const std::vector<std::string>& boundNames, std::int32_t callLine);
  static std::vector<std::string> collectArgumentNames(const NodePtr& node, const ScopePtr& scope);

  // Operators
  ResultPtr evaluateOperator(const NodePtr& node, const ScopePtr& scope);
  /// The operator applied to its evaluated operands, with the result's text and timing element;
  /// `innerLink`: the result is the left operand of another operator of the same chain.
  ResultPtr applyOperator(const NodePtr& node, const ResultPtr& left, const ResultPtr& right, const ScopePtr& scope,
                          bool innerLink = false);
  /// Child `index` of an operator evaluated; empty results where the operator has none.
  ResultPtr evaluateOperand(const NodePtr& node, std::size_t index, const ScopePtr& scope);
  ResultPtr evaluateNeg(const NodePtr& node, const ScopePtr& scope);
  ResultPtr evaluatePos(const NodePtr& node, const ScopePtr& scope);
  ResultPtr evaluateInv(const NodePtr& node, const ScopePtr& scope);
  ResultPtr evaluateNot(const NodePtr& node, const ScopePtr& scope);

  ResultPtr evalAdd(const ResultPtr& left, const ResultPtr& right, const ScopePtr& scope);
  ResultPtr evalSubtract(const ResultPtr& left, const ResultPtr& right, const ScopePtr& scope);
  ResultPtr evalMultiply(const ResultPtr& left, const ResultPtr& right, const ScopePtr& scope);
  ResultPtr evalDivide(const ResultPtr& left, const ResultPtr& right);
  ResultPtr evalModulo(const ResultPtr& left, const ResultPtr& right);
  ResultPtr evalShift(const ResultPtr& left, const ResultPtr& right, const ScopePtr& scope,
                      bool rightShift);
  ResultPtr evalGreater(const ResultPtr& left, const ResultPtr& right, const ScopePtr& scope);
  ResultPtr evalLess(const ResultPtr& left, const ResultPtr& right, const ScopePtr& scope);
  ResultPtr logicalNegate(const ResultPtr& operand, const ScopePtr& scope);
  ResultPtr evalEqual(const ResultPtr& left, const ResultPtr& right, const ScopePtr& scope);
  ResultPtr evalIncrement(const ResultPtr& left, const ResultPtr& right, const ScopePtr& scope);
  ResultPtr evalDecrement(const ResultPtr& left, const ResultPtr& right, const ScopePtr& scope);
  ResultPtr toBoolean(const ResultPtr& operand, const ScopePtr& scope);
  ResultPtr evalBitAnd(const ResultPtr& left, const ResultPtr& right, const ScopePtr& scope);
  ResultPtr evalBitOr(const ResultPtr& left, const ResultPtr& right, const ScopePtr& scope);
  ResultPtr evalLogicalAnd(const ResultPtr& left, const ResultPtr& right, const ScopePtr& scope);
  ResultPtr evalLogicalOr(const ResultPtr& left, const ResultPtr& right, const ScopePtr& scope);
  ResultPtr evalAssign(const ResultPtr& target, const ResultPtr& value, const NodePtr& node,
                       const ScopePtr& scope);

  // Wave arithmetic and constant multiplication
  ResultPtr callWaveFunction(const std::string& function, const ResultPtr& left, const ResultPtr& right);
  ResultPtr makeRectWave(std::uint32_t length, double level);
  ResultPtr scaleWave(const ResultPtr& factor, const ResultPtr& wave);
  ResultPtr negateWave(std::int32_t factor, const ResultPtr& wave);
  ResultPtr multiplyByNatural(const ResultPtr& var, const ResultPtr& constant);
  ResultPtr multiplyByConst(std::int32_t factor, const ResultPtr& operand);

  // Timing elements: ids from the thread's own counter, never reset.
  static std::int32_t nextTimingElementId();
  /// Stamps a new element id on the result and, unless `stampEntries` is false (the caller knows
  /// a later element stamps them all again), on its entries, and records the element.
  void recordTimingElement(EvalResults& result, std::int32_t kind, const std::string& scopeName,
                           std::int32_t line, bool stampEntries = true);

  // The state of one compilation, in the order the compiler's record lists it.
  const AWGCompilerConfig& config;
  const DeviceConstants& deviceConstants;
  std::int32_t currentLine = 0;
  bool errorFlag = false;
  bool inFunctionCall = false;
  bool inFunctionDefinition = false;
  std::uint64_t evalDepth = 0;
  StackFloor stackFloor;
  std::int32_t channelMask = 0;
  bool channelFlag = false;
  bool sampleRateRequired = false;
  std::shared_ptr<Node> mainNode;
  std::vector<CompilerMessage> messages;
  std::vector<std::string> returnLabels;
  std::vector<std::string> sourceLines;
  std::vector<AsmList::Asm> asmList;
  std::shared_ptr<Wavetable> wavetable;
  std::shared_ptr<AsmCommands> asmCommands;
  CompilerStages stages;
  TimingReport timingReport;
  std::weak_ptr<CancelCallback> cancelCallback;
  std::weak_ptr<ProgressCallback> progressCallback;
  ParserContext parserContext;

 private:
  bool cancelled() const;
  /// Ends the evaluation with the nesting message at the line where the node's construct begins.
  [[noreturn]] void refuseNesting(const NodePtr& node);
  void setCurrentLine(std::int32_t line);
  ResultPtr dispatchArgument(const NodePtr& node, const ScopePtr& scope, const char* where, bool statement);
  template <class Element>
  ResultPtr evaluateList(const NodePtr& node, const ScopePtr& scope, const char* listName, Element element,
                         bool statements);
  // The steps of compile, in order.
  NodePtr startCompilation(const std::string& program);
  static TimingReport::Element timingElement(std::int32_t type);
  ResultPtr evaluateProgram(NodePtr root, const std::shared_ptr<GlobalResources>& globalScope);
  void buildInstructionList(const ResultPtr& result, const GlobalResources& globalScope, LoadPlanner* planner,
                            std::int32_t firstElement, std::int32_t lastElement);
  void runPlanner(LoadPlanner& planner);
  void finishInstructionList();
  void analyseTiming();
  std::vector<Assembler> machineRecords() const;
  void annotateSource();
  std::shared_ptr<Node> placeholderNode(std::vector<AsmList::Asm>& list, std::int32_t type);

  std::vector<CommandEvaluator> commandEvaluators_;
  // (line, text) of every message, so adding one is not a scan of the list.
  std::set<std::pair<std::int32_t, std::string>> messageKeys_;
};

}  // namespace quvane::kadrel
