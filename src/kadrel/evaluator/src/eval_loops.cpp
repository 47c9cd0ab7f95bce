#include <functional>

#include "control_flow_support.hpp"
#include "quvane/foundation/text.hpp"
#include "quvane/kadrel_front/error_messages.hpp"
#include "quvane/kadrel_front/node.hpp"
#include "quvane/kadrel_backend/asm_commands.hpp"
#include "quvane/kadrel_evaluator/control_flow.hpp"
#include "quvane/kadrel_waves/wavetable.hpp"

namespace quvane::kadrel {

using namespace flow;

namespace {

bool fails(const EvalResults& condition) { return !holds(testedValue(condition)); }

// A test that surely fails runs once, ahead of a loop whose code is never reached (and may be
// dropped with its nodes); any other test heads each round.
std::shared_ptr<Node> withTest(const ResultPtr& condition, const std::shared_ptr<Node>& test,
                               const std::shared_ptr<Node>& loop) {
  if (isCompileTime(condition) && fails(*condition)) return joined(test, loop);
  appendLoopBodyNode(loop.get(), test);
  return loop;
}

// Compiles a loop body once per iteration while the statement's condition allows, each
// iteration in a fresh scope, and chains the program-tree nodes of the iterations and of the
// tests, steps and initialisation between them in the order they run. The timing report records
// the first iteration only.
class Unroller {
 public:
  Unroller(Compiler& compiler, EvalResults& loop, ScopePtr loopScope, NodePtr body)
      : compiler_(compiler), loop_(loop), loopScope_(std::move(loopScope)), body_(std::move(body)) {}

  /// Nodes of code that already stands in the loop's list.
  void chain(const std::shared_ptr<Node>& node) {
    if (!node) return;
    if (tail_) {
      tail_->next = node;
    } else {
      head_ = node;
    }
    tail_ = node.get();
    while (tail_->next) tail_ = tail_->next.get();
  }

  /// Code compiled between the iterations (a test, a step): it runs, effects and all, where it
  /// stands, also the test that ends the loop.
  void take(const ResultPtr& part) {
    if (!part) return;
    chain(part->node);
    appendCode(loop_, part);
  }

  /// Starts from an iteration compiled before unrolling (the first body of a do/while), whose
  /// code already stands in the loop's list.
  void startAfter(const ResultPtr& first) {
    if (!first) return;
    chain(first->node);
    returned_ = first->returned;
  }

  /// One iteration; true when it returned, which ends the unrolling normally.
  bool iterate() {
    ResultPtr iteration = compiler_.evaluate(body_, loopScope_->createChildScope("unroll"));
    returned_ = iteration && iteration->returned;
    take(iteration);
    if (returned_) loop_.setConst(testedValue(*iteration));
    return returned_;
  }

  /// False after message 120: the iterations have gone past the limit.
  bool withinLimit() {
    if (count_ <= compiler_.config.maxUnrollIterations) return true;
    compiler_.errorHere(ErrorMessages::text(120));
    return false;
  }

  void countIteration() {
    if (pausePending_) {
      compiler_.timingReport.pause();
      pausePending_ = false;
    }
    ++count_;
  }

  void finish() {
    compiler_.timingReport.resume();
    if (head_) loop_.node = head_;
  }

  bool lastReturned() const { return returned_; }

 private:
  Compiler& compiler_;
  EvalResults& loop_;
  ScopePtr loopScope_;
  NodePtr body_;
  std::shared_ptr<Node> head_;
  Node* tail_ = nullptr;
  bool returned_ = false;
  bool pausePending_ = true;
  std::uint64_t count_ = 0;
};

// The conditional loops test before each body. `next` evaluates what follows a body and gives
// the next condition, or null after an error (which ends the loop without closing it). False
// on such an error end.
bool unrollTestingFirst(Unroller& unroller, ResultPtr condition, const std::function<ResultPtr()>& next) {
  while (!fails(*condition)) {
    if (unroller.iterate()) break;
    condition = next();
    if (!condition) return false;
    unroller.take(condition);
    unroller.countIteration();
  }
  unroller.finish();
  return true;
}

// Whether a chain plays at any depth: a loop whose test plays leaves the play configuration
// open, since the test's last run follows the state before the loop or at its body's end.
bool plays(const std::shared_ptr<Node>& chain) {
  std::vector<const Node*> stack{chain.get()};
  while (!stack.empty()) {
    const Node* node = stack.back();
    stack.pop_back();
    if (!node) continue;
    if (node->type == Node::PLAY || node->type == Node::TABLE) return true;
    stack.push_back(node->next.get());
    stack.push_back(node->body.get());
    for (const auto& child : node->children) stack.push_back(child.get());
  }
  return false;
}

void closeLoop(Compiler& compiler, EvalResults& result, bool returned, const Element& element,
               const char* after) {
  result.returned = returned;
  compiler.timingReport.closeLink(element, 0);
  compiler.timingReport.openLink(element, after, 0);
}

ResultPtr orEmpty(ResultPtr result) { return result ? result : std::make_shared<EvalResults>(); }

}  // namespace

ResultPtr evaluateFor(Compiler& compiler, const NodePtr& node, const ScopePtr& scope) {
  auto result = std::make_shared<EvalResults>();
  ScopePtr loopScope = scope->createChildScope("for");
  const NodePtr& initNode = child(node, 0);
  const NodePtr& conditionNode = child(node, 1);
  const NodePtr& stepNode = child(node, 2);
  const NodePtr& bodyNode = child(node, 3);

  ResultPtr init = compiler.evaluate(initNode, loopScope);
  removeTiming(compiler, init);
  init = orEmpty(init);
  const std::string text = init->text;
  const std::shared_ptr<Node> initTree = init->node;
  appendCode(*result, init);
  const std::string forLabel = Resources::newLabel("for");
  appendLabel(compiler, *result, forLabel);

  ResultPtr condition = compiler.evaluate(conditionNode, loopScope);
  const bool noCondition = !condition;
  removeTiming(compiler, condition);
  condition = orEmpty(condition);
  ResultPtr step = compiler.evaluate(stepNode, loopScope);
  removeTiming(compiler, step);
  step = orEmpty(step);
  for (auto& entry : step->asmList) entry.elementId = -1;
  step->timingId = -1;

  result->text = "for (" + text + "; " + condition->text + "; " + step->text + ")";
  const Element element = makeElement(kCondition, result->text, scope->name, compiler.currentLine);
  enterElement(compiler, element, "true");
  stamp(*result, element);

  if (kindOf(condition) != VarType::cvar) {
    const std::string bodyLabel = Resources::newLabel("body");
    const std::string endLabel = Resources::newLabel("end");
    const std::shared_ptr<Node> conditionTree = condition->node;
    appendCode(*result, condition);
    auto exit = branchIfFalse(compiler, *condition, endLabel);
    const bool exitless = exit.empty();
    result->append(std::move(exit));
    appendLabel(compiler, *result, bodyLabel);
    loopScope->setScopeKind(Resources::Loop);
    auto loopNode = placeholder(*result, compiler.asmCommands->nodeLoop());
    loopNode->runsAtLeastOnce = noCondition || exitless;
    result->node = loopNode;
    ResultPtr body = compiler.evaluate(bodyNode, loopScope->createChildScope("for-body"));
    appendCode(*result, body);
    const std::shared_ptr<Node> stepTree = step->node;
    appendCode(*result, step);
    result->append(compiler.asmCommands->JMP(forLabel, false));
    appendLabel(compiler, *result, endLabel);
    // Each part runs where its code stands: the initialisation once, ahead of the loop; the
    // test at the head of every round and once more when it ends the loop; the step after the
    // body.
    const std::shared_ptr<Node> headed = withTest(condition, conditionTree, loopNode);
    if (body) appendLoopBodyNode(loopNode.get(), body->node);
    appendLoopBodyNode(loopNode.get(), stepTree);
    loopNode->lastTestPlays = headed == loopNode && !loopNode->runsAtLeastOnce && plays(conditionTree);
    result->node = joined(initTree, headed);
    // A body that returns ends the function only when it surely runs; otherwise the code after
    // the loop is the return of the other paths.
    closeLoop(compiler, *result, body && body->returned && loopNode->runsAtLeastOnce, element, "false");
    return result;
  }

  // Unrolled: the init runs again in a fresh loop scope, and nothing gathered so far stays
  // but the first test, which runs after it.
  result->asmList.clear();
  loopScope = scope->createChildScope("for");
  Unroller unroller(compiler, *result, loopScope, bodyNode);
  unroller.take(compiler.evaluate(initNode, loopScope));
  unroller.take(condition);
  const bool ended = unrollTestingFirst(unroller, condition, [&]() -> ResultPtr {
    unroller.take(compiler.evaluate(stepNode, loopScope));
    if (!unroller.withinLimit()) return nullptr;
    return compiler.evaluate(conditionNode, loopScope);
  });
  if (ended) closeLoop(compiler, *result, unroller.lastReturned(), element, "false");
  return result;
}

ResultPtr evaluateWhile(Compiler& compiler, const NodePtr& node, const ScopePtr& scope) {
  auto result = std::make_shared<EvalResults>();
  TimingReport& timing = compiler.timingReport;
  const ScopePtr loopScope = scope->createChildScope("while");
  const NodePtr& conditionNode = child(node, 0);
  const NodePtr& bodyNode = child(node, 1);
  ResultPtr condition = compiler.evaluate(conditionNode, loopScope);
  if (!condition) {
    compiler.errorHere(ErrorMessages::format(38, "while"));
    return result;
  }
  const std::string whileLabel = Resources::newLabel("while");
  appendLabel(compiler, *result, whileLabel);
  const std::shared_ptr<Node> conditionTree = condition->node;
  appendCode(*result, condition);
  result->text = "while (" + condition->text + ")";
  const Element element = makeElement(kCondition, result->text, scope->name, compiler.currentLine);
  timing.addElement(element);
  timing.closeLink(element, 0);
  timing.openLink(element, "true", 0);

  if (kindOf(condition) != VarType::cvar) {
    const std::string loopLabel = Resources::newLabel("loop");
    const std::string endLabel = Resources::newLabel("end");
    auto exit = branchIfFalse(compiler, *condition, endLabel);
    const bool exitless = exit.empty();
    result->append(std::move(exit));
    stamp(*result, element);
    auto loopNode = placeholder(*result, compiler.asmCommands->nodeLoop());
    loopNode->runsAtLeastOnce = exitless;
    result->node = loopNode;
    appendLabel(compiler, *result, loopLabel);
    loopScope->setScopeKind(Resources::Loop);
    ResultPtr body = compiler.evaluate(bodyNode, loopScope->createChildScope("while-body"));
    appendCode(*result, body);
    result->append(compiler.asmCommands->JMP(whileLabel, false));
    appendLabel(compiler, *result, endLabel);
    // The test runs where its code stands: at the head of every round and once more when it
    // ends the loop.
    result->node = withTest(condition, conditionTree, loopNode);
    if (body) appendLoopBodyNode(loopNode.get(), body->node);
    loopNode->lastTestPlays = result->node == loopNode && !loopNode->runsAtLeastOnce && plays(conditionTree);
    // A body that returns ends the function only when it surely runs; otherwise the code after
    // the loop is the return of the other paths.
    closeLoop(compiler, *result, body && body->returned && loopNode->runsAtLeastOnce, element, "false");
    return result;
  }

  Unroller unroller(compiler, *result, loopScope, bodyNode);
  unroller.chain(conditionTree);
  const bool ended = unrollTestingFirst(unroller, condition, [&]() -> ResultPtr {
    ResultPtr next = compiler.evaluate(conditionNode, loopScope);
    if (!next) {
      compiler.errorAt(conditionNode, ErrorMessages::format(38, "while"));
      return nullptr;
    }
    return unroller.withinLimit() ? next : nullptr;
  });
  if (ended) closeLoop(compiler, *result, unroller.lastReturned(), element, "false");
  return result;
}

ResultPtr evaluateDoWhile(Compiler& compiler, const NodePtr& node, const ScopePtr& scope) {
  auto result = std::make_shared<EvalResults>();
  TimingReport& timing = compiler.timingReport;
  const NodePtr& bodyNode = child(node, 0);
  const NodePtr& conditionNode = child(node, 1);
  const std::string doLabel = Resources::newLabel("do");
  const std::string whileLabel = Resources::newLabel("while");
  const std::string endLabel = Resources::newLabel("end");
  appendLabel(compiler, *result, doLabel);
  const Element first = makeElement(kInstruction, "do", scope->name, compiler.currentLine);
  enterElement(compiler, first, "");

  // The condition decides the form before the body is compiled, without changing anything.
  const ScopePtr loopScope = scope->createChildScope("dowhile");
  loopScope->locked = true;
  ResultPtr trial = compiler.evaluate(conditionNode, loopScope);
  if (!trial) {
    compiler.errorHere(ErrorMessages::format(38, "do/while"));
    return result;
  }
  const bool unrolled = kindOf(trial) == VarType::cvar;
  if (!unrolled) loopScope->setScopeKind(Resources::Loop);
  loopScope->locked = false;

  ResultPtr body = compiler.evaluate(bodyNode, loopScope->createChildScope("dowhile-body"));
  const std::shared_ptr<Node> bodyTree = body ? body->node : nullptr;
  appendCode(*result, body);
  ResultPtr condition = compiler.evaluate(conditionNode, loopScope);
  appendLabel(compiler, *result, whileLabel);

  bool returned = body && body->returned;
  if (!unrolled) {
    const std::shared_ptr<Node> trialTree = trial->node;
    appendCode(*result, trial);
    auto loopNode = placeholder(*result, compiler.asmCommands->nodeLoop());
    loopNode->runsAtLeastOnce = true;
    result->node = loopNode;
    result->append(branchIfTrue(compiler, *trial, doLabel));
    appendLabel(compiler, *result, endLabel);
    // The test follows the body, where its code stands.
    appendLoopBodyNode(loopNode.get(), bodyTree);
    appendLoopBodyNode(loopNode.get(), trialTree);
    condition = trial;
  } else {
    // The first body is the first iteration; the test follows each body.
    if (!condition) {
      compiler.errorHere(ErrorMessages::format(38, "do/while"));
      return result;
    }
    Unroller unroller(compiler, *result, loopScope, bodyNode);
    unroller.startAfter(body);
    unroller.take(condition);
    while (!fails(*condition)) {
      if (unroller.iterate()) break;
      condition = compiler.evaluate(conditionNode, loopScope);
      if (!condition) {
        compiler.errorHere(ErrorMessages::format(38, "do/while"));
        return result;
      }
      unroller.take(condition);
      if (!unroller.withinLimit()) return result;
      unroller.countIteration();
    }
    unroller.finish();
    returned = unroller.lastReturned();
  }

  result->returned = returned;
  result->text = "while (" + condition->text + ")";
  removeTiming(compiler, condition);
  const Element second = makeElement(kCondition, result->text, scope->name, compiler.currentLine);
  enterElement(compiler, second, "true");
  timing.closeLink(first, 0);
  timing.openLink(second, "false", 0);
  return result;
}

ResultPtr evaluateRepeat(Compiler& compiler, const NodePtr& node, const ScopePtr& scope) {
  auto result = std::make_shared<EvalResults>();
  const ScopePtr loopScope = scope->createChildScope("repeat");
  const NodePtr& bodyNode = child(node, 1);
  ResultPtr count = compiler.evaluate(child(node, 0), loopScope);
  if (!isControlling(count)) {
    compiler.errorHere(ErrorMessages::format(38, "repeat"));
    return result;
  }
  const EvalResultValue countValue = count->values.front();
  if (isCompileTime(count) && countValue.value.toInt() < 0) {
    compiler.errorHere(ErrorMessages::text(179));
    return result;
  }
  const std::shared_ptr<Node> countTree = count->node;
  appendCode(*result, count);
  result->text = "repeat(" + count->text + ")";
  removeTiming(compiler, count);
  const Element element = makeElement(kCondition, result->text, scope->name, compiler.currentLine);
  enterElement(compiler, element, "repeat");

  const std::int32_t counter = newRegister();
  bool zeroTest = true;
  bool unrolled = false;
  if (isRunTime(count)) {
    result->append(compiler.asmCommands->ADDI(counter, countValue.reg, 0));
  } else {
    const std::uint32_t times = countValue.value.toUint();
    const auto loadCounter = [&] {
      result->append(compiler.asmCommands->ADDI(counter, 0, static_cast<std::int32_t>(times)));
      zeroTest = false;
    };
    if (times < 2) {
      unrolled = true;
    } else if (times > compiler.config.maxUnrollIterations) {
      loadCounter();
    } else {
      // A body that emits nothing (it only changes compile-time variables) is unrolled.
      const std::int32_t line = compiler.currentLine;
      loopScope->locked = true;
      ResultPtr trial = compiler.evaluate(bodyNode, loopScope->createChildScope("maybe_unroll"));
      loopScope->locked = false;
      compiler.currentLine = line;
      compiler.asmCommands->line = line;
      if (compiler.wavetable) compiler.wavetable->currentLine = line;
      if (!trial || trial->asmList.empty()) {
        unrolled = true;
      } else {
        loadCounter();
      }
    }
  }

  bool returned = false;
  if (!unrolled) {
    const std::string loopLabel = Resources::newLabel("loop");
    std::string endLabel;
    if (zeroTest) {
      // A run-time count of zero or below repeats nothing: only a positive one enters.
      endLabel = Resources::newLabel("end");
      result->append(compiler.asmCommands->BRGZ(counter, loopLabel, false));
      result->append(compiler.asmCommands->JMP(endLabel, false));
    }
    appendLabel(compiler, *result, loopLabel);
    auto loopNode = placeholder(*result, compiler.asmCommands->nodeLoop());
    loopNode->runsAtLeastOnce = !zeroTest;
    result->node = loopNode;
    stamp(*result, element);
    loopScope->setScopeKind(Resources::Loop);
    ResultPtr body = compiler.evaluate(bodyNode, loopScope);
    if (body) {
      appendCode(*result, body);
      result->setConst(testedValue(*body));
      returned = body->returned && !zeroTest;
    }
    result->append(compiler.asmCommands->ADDI(counter, counter, -1));
    result->append(compiler.asmCommands->BRGZ(counter, loopLabel, false));
    if (zeroTest) appendLabel(compiler, *result, endLabel);
    if (body) appendLoopBodyNode(loopNode.get(), body->node);
    // The count is taken once, ahead of the loop, where its code stands.
    result->node = joined(countTree, loopNode);
  } else {
    Unroller unroller(compiler, *result, loopScope, bodyNode);
    unroller.chain(countTree);
    for (std::int32_t left = countValue.value.toInt(); left > 0; --left) {
      if (unroller.iterate()) break;
      unroller.countIteration();
    }
    unroller.finish();
    returned = unroller.lastReturned();
  }
  closeLoop(compiler, *result, returned, element, "done");
  return result;
}

}  // namespace quvane::kadrel
