#include "quvane/kadrel_evaluator/compiler.hpp"

#include <boost/numeric/conversion/converter_policies.hpp>
#include <iostream>
#include <sstream>

#include "quvane/foundation/callbacks.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/memory_pages.hpp"
#include "quvane/foundation/scope_guard.hpp"
#include "quvane/kadrel_front/error_messages.hpp"
#include "quvane/kadrel_front/expression.hpp"
#include "quvane/kadrel_front/global_resources.hpp"
#include "quvane/kadrel_front/node.hpp"
#include "quvane/kadrel_front/parser.hpp"
#include "quvane/kadrel_front/resources.hpp"
#include "quvane/kadrel_backend/asm_commands.hpp"
#include "quvane/kadrel_backend/asm_optimizer.hpp"
#include "quvane/kadrel_backend/timing_analysis.hpp"
#include "quvane/kadrel_evaluator/control_flow.hpp"
#include "quvane/kadrel_evaluator/stage_exceptions_stub.hpp"
#include "quvane/kadrel_waves/wavetable.hpp"

namespace quvane::kadrel {

namespace {

const std::string kSeparator(47, '-');

thread_local std::int32_t timingElementCounter = 0;

}  // namespace

Compiler::Compiler(const AWGCompilerConfig& compilerConfig, const DeviceConstants& constants,
                   std::shared_ptr<Wavetable> table)
    : config(compilerConfig),
      deviceConstants(constants),
      wavetable(std::move(table)),
      timingReport(constants) {
  asmCommands = std::make_shared<AsmCommands>(
      config.deviceType, [this](const std::string& text) { warning(text, -1); });
  parserContext.setMessageCallback([this](std::int32_t line, const std::string& text) {
    addMessage(CompilerMessage::Error, line, text);
    parserContext.setError();
  });
  registerControlFlow(*this);
  if (wavetable) {
    wavetable->setWarningCallback([this](const std::string& text, int line) { warning(text, line); });
  }
}

Compiler::~Compiler() = default;

void Compiler::setStages(CompilerStages newStages) { stages = std::move(newStages); }

void Compiler::setCancelCallback(std::weak_ptr<CancelCallback> callback) {
  cancelCallback = std::move(callback);
}

void Compiler::setProgressCallback(std::weak_ptr<ProgressCallback> callback) {
  progressCallback = std::move(callback);
}

bool Compiler::cancelled() const {
  auto callback = cancelCallback.lock();
  return callback && callback->cancel();
}

// ---- messages ----

void Compiler::addMessage(std::int32_t type, std::int32_t line, const std::string& text) {
  std::string stored = text;
  if (!stored.empty() && stored.back() == '\n') stored.pop_back();
  if (!messageKeys_.emplace(line, stored).second) return;
  messages.push_back(CompilerMessage{type, line, std::move(stored)});
}

void Compiler::warning(const std::string& text, std::int32_t line) {
  addMessage(CompilerMessage::Warning, line < 0 ? currentLine : line, text);
}

void Compiler::error(const std::string& text, std::int32_t line) {
  addMessage(CompilerMessage::Error, line < 0 ? currentLine : line, text);
  errorFlag = true;
}

void Compiler::info(const std::string& text, std::int32_t line) {
  addMessage(CompilerMessage::Info, line < 0 ? currentLine : line, text);
}

void Compiler::errorAt(const NodePtr& node, const std::string& text) {
  error(text, node ? node->line : -1);
}

// ---- parsing ----

std::string Compiler::normalizeLineEndings(const std::string& text) {
  if (text.find("\r\n") != std::string::npos) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
      out.push_back(text[i]);
    }
    return out;
  }
  if (text.find('\r') != std::string::npos) {
    std::string out = text;
    for (char& c : out)
      if (c == '\r') c = '\n';
    return out;
  }
  return text;
}

Compiler::NodePtr Compiler::parse(const std::string& text) {
  parserContext.reset();
  std::unique_ptr<Scanner> scanner = Scanner::create(parserContext);
  if (!scanner) throw CompilerException("Lexer error while parsing sequence");
  scanner->scanString(text);
  Expression* root = nullptr;
  Parser::parse(parserContext, root, *scanner);
  NodePtr owned(root);
  scanner.reset();
  if (parserContext.hasError()) throw CompilerException("Syntax error while parsing sequence");
  // The lines are kept only for the annotated listing, and only this program's.
  sourceLines.clear();
  if (!config.annotateListing) return owned;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) sourceLines.push_back(std::move(line));
  return owned;
}

// ---- timing ----

std::int32_t Compiler::nextTimingElementId() { return timingElementCounter++; }

void Compiler::recordTimingElement(EvalResults& result, std::int32_t kind,
                                   const std::string& scopeName, std::int32_t line, bool stampEntries) {
  TimingReport::Element element;
  element.id = nextTimingElementId();
  element.type = kind;
  // A paused report drops the element: its text would only be copied for nothing.
  if (!timingReport.paused()) element.code = result.text;
  element.scope = scopeName;
  element.lineNr = line;
  if (stampEntries) {
    for (auto& entry : result.asmList) entry.elementId = element.id;
  }
  result.timingId = element.id;
  timingReport.closeLink(element, 0);
  timingReport.addElement(element);
  timingReport.openLink(element, "", 0);
}

// ---- the pipeline ----

namespace {

// What escaped the evaluation: reported as an error, then compile fails with the outcome text.
template <class Fn>
Compiler::ResultPtr guardedEvaluation(Compiler& compiler, Fn&& evaluateRoot) {
  try {
    return evaluateRoot();
  } catch (const ResourcesException& e) {
    compiler.error(e.what(), -1);
    throw CompilerException("Internal compiler error");
  } catch (const boost::numeric::bad_numeric_cast& e) {
    compiler.error(e.what(), -1);
    throw CompilerException("Numeric error in sequence");
  } catch (const std::exception& e) {
    compiler.error(e.what(), -1);
    throw CompilerException("Error in sequence");
  } catch (...) {
    compiler.error(ErrorMessages::text(247), -1);
    throw CompilerException("Error in sequence");
  }
}

}  // namespace

std::shared_ptr<Node> Compiler::placeholderNode(std::vector<AsmList::Asm>& list, std::int32_t type) {
  AsmList::Asm entry;
  entry.line = asmCommands->line;
  entry.node = std::make_shared<Node>();
  entry.node->asmId = entry.id;
  entry.node->type = type;
  list.push_back(entry);
  return list.back().node;
}

std::vector<Assembler> Compiler::compile(const std::string& program) {
  NodePtr root = startCompilation(program);
  if (!root) return {};

  auto staticScope =
      std::make_shared<StaticResources>([this](const std::string& text) { warning(text, -1); });
  Resources::definePredefinedConstants(*staticScope, config, deviceConstants);
  auto globalScope = std::make_shared<GlobalResources>(staticScope);
  globalScope->keepsChildren = (config.debugFlags & 8) != 0;
  if (stages.builtins) stages.builtins->setScope(staticScope);

  // Without a report asked for, its elements and links would be collected only to be dropped.
  if (!config.timingReport) timingReport.pause();
  ScopeGuard resumeReport([this] {
    if (!config.timingReport) timingReport.resume();
  });

  const TimingReport::Element first = timingElement(3);
  timingReport.addElement(first);
  timingReport.openLink(first, "", 0);
  ResultPtr result = evaluateProgram(std::move(root), globalScope);
  const TimingReport::Element last = timingElement(4);
  timingReport.closeLink(last, 0);
  timingReport.addElement(last);

  std::unique_ptr<LoadPlanner> planner;
  if (stages.makePlanner) planner = stages.makePlanner(*this, globalScope);
  buildInstructionList(result, *globalScope, planner.get(), first.id, last.id);

  std::unique_ptr<InstructionOptimizer> optimizer;
  if (stages.makeOptimizer) optimizer = stages.makeOptimizer(*this);
  if (optimizer) asmList = optimizer->removeUnreachable(std::move(asmList));
  if (planner) runPlanner(*planner);
  if (optimizer) {
    try {
      asmList = optimizer->optimize(std::move(asmList));
    } catch (const OptimizeException& e) {
      error(e.what(), e.line());
    }
  }

  finishInstructionList();
  if (config.timingReport) analyseTiming();
  if (config.debugFlags & 8) globalScope->print();

  if (planner) {
    channelMask = planner->combinedMask();
    channelFlag = planner->anyEntryFlagged();
  }
  sampleRateRequired = staticScope->deviceSampleRateUsed;
  return machineRecords();
}

Compiler::NodePtr Compiler::startCompilation(const std::string& program) {
  errorFlag = false;
  messages.clear();
  messageKeys_.clear();
  if (config.coreIndex >= config.coreCount) {
    throw CompilerException(ErrorMessages::format(39, static_cast<unsigned long long>(config.coreIndex),
                                                  static_cast<unsigned long long>(config.coreCount)));
  }
  AsmList::Asm::resetIdCounter();
  if (auto progress = progressCallback.lock()) progress->progress(0.0);

  NodePtr root = parse(normalizeLineEndings(program));
  if (!root || cancelled()) return nullptr;
  if (config.debugFlags & 2) {
    std::cout << "Generated Abstract Syntax Tree:\n" << kSeparator << "\n";
    printSyntaxTree(root, "");
  }
  return root;
}

TimingReport::Element Compiler::timingElement(std::int32_t type) {
  TimingReport::Element element;
  element.id = nextTimingElementId();
  element.type = type;
  element.scope = "global";
  return element;
}

Compiler::ResultPtr Compiler::evaluateProgram(NodePtr root, const std::shared_ptr<GlobalResources>& globalScope) {
  evalDepth = 0;
  stackFloor.setForThisThread(kStackRoom);
  ResultPtr result = guardedEvaluation(*this, [&] { return evaluate(root, globalScope); });
  if (errorFlag) throw CompilerException("Compiler error while evaluating sequence");
  // Nothing reads the syntax tree after evaluation: freed now, its memory serves the later passes
  // instead of the heap growing by theirs.
  root.reset();
  return result;
}

void Compiler::buildInstructionList(const ResultPtr& result, const GlobalResources& globalScope,
                                    LoadPlanner* planner, std::int32_t firstElement, std::int32_t lastElement) {
  asmCommands->line = 0;
  std::vector<AsmList::Asm> head;
  head.push_back(asmCommands->label(Resources::newLabel("start")));

  placeholderNode(head, Node::LOAD);
  AsmList::Asm& loadEntry = head.back();
  loadEntry.elementId = firstElement;
  const bool fromMain = globalScope.hasMainFunction() && mainNode;
  if (fromMain) loadEntry.id = mainNode->asmId;
  if (planner) planner->buildTree(fromMain ? mainNode : (result ? result->node : nullptr), loadEntry);

  // The program's own block becomes the list when it has room for the start and the three
  // closing entries: a new block costs a first touch of every page, more than shifting the
  // entries by two. Without room, one block of the exact size, as growing by doubling would move
  // all entries once more and hold them twice.
  asmList = result ? std::move(result->asmList) : std::vector<AsmList::Asm>();
  asmList.reserve(head.size() + asmList.size() + 3);
  asmList.insert(asmList.begin(), std::make_move_iterator(head.begin()), std::make_move_iterator(head.end()));
  asmList.push_back(asmCommands->WWVF());
  asmList.push_back(asmCommands->NOP());
  asmList.push_back(asmCommands->END());
  asmList.back().elementId = lastElement;
}

void Compiler::runPlanner(LoadPlanner& planner) {
  try {
    planner.simplifyTree();
  } catch (const QVAWGCompilerException& e) {
    error(e.what(), -1);
  }
  try {
    planner.planWaveformMemory(config.coreIndex);
  } catch (const WavetableException& e) {
    error(e.what(), -1);
    throw CompilerException("Error updating waveforms");
  }
  try {
    planner.plan();
  } catch (const QVAWGCompilerException& e) {
    error(e.what(), -1);
  }
  if (config.debugFlags & 4) {
    std::cout << "Generated Tree:\n" << kSeparator << "\n";
    planner.printTree();
  }
  try {
    asmList = planner.emitInstructions(std::move(asmList));
  } catch (const QVAWGCompilerException& e) {
    throw CompilerException(e.what());
  }
}

void Compiler::finishInstructionList() {
  if (config.deviceType == CATRELLI || config.deviceType == CATRELQA) {
    auto preamble = asmCommands->programPreamble();
    asmList.insert(asmList.begin(), std::make_move_iterator(preamble.begin()),
                   std::make_move_iterator(preamble.end()));
  }
  if (config.annotateListing) annotateSource();
  if (config.debugFlags & 1) {
    std::cout << "\nOutput file:\n" << kSeparator << "\n";
    printAsmList(std::cout, asmList, false);
  }
  if (errorFlag) throw CompilerException("Compiler error while assembling output file");
}

void Compiler::analyseTiming() {
  timingReport.removeElementsContaining("-args");
  try {
    TimingAnalysis analysis(deviceConstants, asmList);
    analysis.simulate(timingReport, 0, Delay{}, -1);
    if (config.debugFlags & 16) std::cout << timingReport.toJsonPretty();
  } catch (const TimingAnalysisException& e) {
    // An estimate that cannot be made is no reason to refuse the program.
    warning(e.what(), -1);
  }
}

std::vector<Assembler> Compiler::machineRecords() const {
  std::vector<Assembler> records;
  records.reserve(asmList.size());
  detail::claimReservedRoom(records);
  for (const auto& entry : asmList)
    if (entry.assembler.opcode != opcodes::kPlaceholder) records.push_back(entry.assembler);
  return records;
}

void Compiler::annotateSource() {
  std::int32_t remembered = 0;
  for (auto& entry : asmList) {
    const std::int32_t opcode = entry.assembler.opcode;
    const bool eligible = entry.line > 0 && entry.line != remembered &&
                          static_cast<std::size_t>(entry.line) <= sourceLines.size() &&
                          !sourceLines[static_cast<std::size_t>(entry.line) - 1].empty() &&
                          opcode != opcodes::kPlaceholder && opcode != opcodes::kNop &&
                          opcode != opcodes::kLabel;
    if (eligible) {
      entry.assembler.comment = std::to_string(entry.line) + ": " +
                                sourceLines[static_cast<std::size_t>(entry.line) - 1];
      remembered = entry.line;
    } else if (entry.line == 0) {
      remembered = 0;
    }
  }
}

std::vector<std::int32_t> Compiler::getLineNumberTable(std::int32_t base) const {
  std::vector<std::int32_t> table;
  std::int32_t index = 0;
  std::int32_t position = 1;
  for (const auto& entry : asmList) {
    const std::int32_t opcode = entry.assembler.opcode;
    if (opcode == opcodes::kPlaceholder) continue;
    if (opcode == opcodes::kLabel) {
      ++position;
      continue;
    }
    table.insert(table.end(), {base + index, index, position, entry.line});
    ++index;
    ++position;
  }
  return table;
}

std::vector<std::uint32_t> Compiler::getNodeList() const {
  return stages.builtins ? stages.builtins->nodeList() : std::vector<std::uint32_t>{};
}

std::vector<std::int32_t> Compiler::getChannels() const { return {channelMask, channelFlag ? 1 : 0}; }

std::string Compiler::getTimingReportJson() const {
  return config.timingReport ? timingReport.toJsonCompact() : std::string();
}

}  // namespace quvane::kadrel
