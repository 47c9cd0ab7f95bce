#include "quvane/kadrel_evaluator/control_flow.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "quvane/kadrel_front/device_constants.hpp"
#include "quvane/kadrel_front/expression.hpp"
#include "quvane/kadrel_front/global_resources.hpp"
#include "quvane/kadrel_front/node.hpp"
#include "quvane/kadrel_backend/asm_commands.hpp"
#include "quvane/kadrel_waves/wavetable.hpp"

namespace quvane::kadrel {
namespace {

// Evaluates whole programs the way the compiler's pipeline does, and keeps the result with its
// program-tree nodes, which the listing does not show.
class ControlFlowTest : public ::testing::Test {
 protected:
  ControlFlowTest()
      : constants(getDeviceConstants(config.deviceType)),
        wavetable(std::make_shared<Wavetable>(constants, 0, 0, std::string())),
        compiler(config, constants, wavetable) {}

  Compiler::ResultPtr evaluate(const std::string& program) {
    auto staticScope = std::make_shared<StaticResources>([](const std::string&) {});
    Resources::definePredefinedConstants(*staticScope, config, constants);
    global = std::make_shared<GlobalResources>(staticScope);
    return compiler.evaluate(compiler.parse(program), global);
  }

  /// The node of the program's first branch or loop placeholder.
  std::shared_ptr<Node> statementNode(const std::string& program) {
    auto result = evaluate(program);
    if (!result) return nullptr;
    for (const auto& entry : result->asmList)
      if (entry.node && (entry.node->type == Node::BRANCH || entry.node->type == Node::LOOP)) return entry.node;
    return nullptr;
  }

  std::vector<std::string> messageTexts() const {
    std::vector<std::string> texts;
    for (const auto& m : compiler.getMessages()) texts.push_back(std::to_string(m.line) + ": " + m.message);
    return texts;
  }

  AWGCompilerConfig config;
  DeviceConstants constants;
  std::shared_ptr<Wavetable> wavetable;
  Compiler compiler;
  std::shared_ptr<Resources> global;
};

struct BranchCase {
  const char* program;
  std::vector<std::int32_t> childTypes;  // 0 for a path without node
  bool hasEmptyPath;
};

TEST_F(ControlFlowTest, BranchNodesHoldOneChildPerPathAndKnowWhetherSomePathRunsNothing) {
  const std::vector<BranchCase> cases = {
      {"var x = 1;\nif (x) {\n}\n", {}, true},
      {"var x = 1;\nif (x) {\n  x = 2;\n}\n", {Node::SETVAR}, true},
      {"var x = 1;\nif (x) {\n  x = 2;\n} else {\n  x = 3;\n}\n", {Node::SETVAR, Node::SETVAR}, false},
      {"var x = 1;\nif (x) {\n} else {\n  x = 3;\n}\n", {Node::SETVAR}, true},
      {"var x = 1;\nswitch (x) {\n  case 1: x = 2;\n  case 2: x = 3;\n  case 3:\n}\n",
       {Node::SETVAR, Node::SETVAR, 0}, true},
      {"var x = 1;\nswitch (x) {\n  case 1: x = 2;\n  default:\n  case 2: x = 3;\n}\n",
       {Node::SETVAR, 0, Node::SETVAR}, false},
      {"var x = 1;\nx = x ? 2 : 3;\n", {}, false},
  };
  for (const auto& c : cases) {
    auto branch = statementNode(c.program);
    ASSERT_TRUE(branch) << c.program;
    EXPECT_EQ(branch->type, Node::BRANCH) << c.program;
    std::vector<std::int32_t> types;
    for (const auto& child : branch->children) types.push_back(child ? child->type : 0);
    EXPECT_EQ(types, c.childTypes) << c.program;
    EXPECT_EQ(branch->hasEmptyPath, c.hasEmptyPath) << c.program;
  }
  EXPECT_FALSE(compiler.errorFlag) << ::testing::PrintToString(messageTexts());
}

TEST_F(ControlFlowTest, LoopNodesKnowWhetherTheirBodyRunsAtLeastOnce) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"var x = 1;\nwhile (x) {\n  x = 0;\n}\n", false},
      {"var x = 1;\nwhile (1) {\n  x = 0;\n}\n", true},
      {"var x = 1;\nwhile (0) {\n  x = 0;\n}\n", false},
      {"var x = 1;\ndo {\n  x = 0;\n} while (x);\n", true},
      {"var x = 1;\nfor (;;) {\n  x = 0;\n}\n", true},
      {"var x = 1;\nfor (; x; ) {\n  x = 0;\n}\n", false},
      {"var x = 1;\nrepeat (x) {\n  x = 0;\n}\n", false},
      {"var x = 1;\nrepeat (5) {\n  x = 0;\n}\n", true},
      {"var x = 1;\nrepeat (131073) {\n  x = 0;\n}\n", true},
  };
  for (const auto& [program, once] : cases) {
    auto loop = statementNode(program);
    ASSERT_TRUE(loop) << program;
    EXPECT_EQ(loop->type, Node::LOOP) << program;
    EXPECT_EQ(loop->runsAtLeastOnce, once) << program;
    ASSERT_TRUE(loop->body) << program;
    EXPECT_EQ(loop->body->type, Node::SETVAR) << program;
  }
}

TEST_F(ControlFlowTest, RunTimeForRunsItsInitAheadOfTheLoopAndItsStepAfterTheBody) {
  auto result = evaluate("for (var i = 0; i < 3; i = i + 1) {\n  var y = i;\n}\n");
  ASSERT_TRUE(result && result->node);
  // The init's setvar node stands ahead of the loop node, where its code runs once.
  EXPECT_EQ(result->node->type, Node::SETVAR);
  auto loop = result->node->next;
  ASSERT_TRUE(loop);
  EXPECT_EQ(loop->type, Node::LOOP);
  // In the loop the body's setvar, then the step's, each where its placeholder stands.
  std::vector<std::int32_t> types;
  std::vector<std::ptrdiff_t> places;
  for (auto node = loop->body; node; node = node->next) {
    types.push_back(node->type);
    const auto& list = result->asmList;
    const auto at = std::find_if(list.begin(), list.end(), [&](const AsmList::Asm& e) { return e.node == node; });
    places.push_back(at - list.begin());
  }
  ASSERT_EQ(types, (std::vector<std::int32_t>{Node::SETVAR, Node::SETVAR}));
  EXPECT_NE(loop->body->asmId, loop->asmId);
  EXPECT_LT(places[0], places[1]);
  EXPECT_LT(places[1], static_cast<std::ptrdiff_t>(result->asmList.size()));
}

TEST_F(ControlFlowTest, UnrolledIterationsChainTheirNodes) {
  auto result = evaluate("var y = 0;\nfor (cvar i = 0; i < 3; i = i + 1) {\n  y = i;\n}\n");
  ASSERT_TRUE(result && result->node);
  std::size_t count = 0;
  for (auto node = result->node; node; node = node->next) ++count;
  EXPECT_EQ(count, 4u);  // y's declaration and one per iteration
  EXPECT_FALSE(std::any_of(result->asmList.begin(), result->asmList.end(),
                           [](const AsmList::Asm& e) { return e.node && e.node->type == Node::LOOP; }));
}

TEST_F(ControlFlowTest, AnUnrolledIterationThatReturnsEndsTheLoopWithItsValue) {
  // At f's definition a return makes no jump, so the trial emits nothing and the repetitions
  // unroll; without the returning repetition f would be reported as ending without a return.
  auto result = evaluate("const f() {\n  cvar i = 0;\n  repeat (3) {\n    i = i + 1;\n    return i;\n  }\n}\n"
                         "const g() {\n  repeat (1) {\n    return 5;\n  }\n}\n"
                         "cvar c = g();\n");
  ASSERT_TRUE(result);
  EXPECT_FALSE(compiler.errorFlag) << ::testing::PrintToString(messageTexts());
  EXPECT_EQ(global->readCvar("c", true).value.toInt(), 5);
}

TEST(LoopNodeChaining, BodyNodesKeepTheirAsmIds) {
  auto loop = std::make_shared<Node>();
  loop->asmId = 7;
  std::vector<std::shared_ptr<Node>> nodes;
  for (int id : {1, 2, 3}) {
    nodes.push_back(std::make_shared<Node>());
    nodes.back()->asmId = id;
  }
  nodes[1]->next = nodes[2];
  appendLoopBodyNode(loop.get(), nodes[0]);
  appendLoopBodyNode(loop.get(), nodes[1]);
  std::vector<std::int32_t> ids;
  for (auto node = loop->body; node; node = node->next) ids.push_back(node->asmId);
  EXPECT_EQ(ids, (std::vector<std::int32_t>{1, 2, 3}));

  auto other = std::make_shared<Node>();
  appendLoopBodyNode(nullptr, other);
  appendLoopBodyNode(loop.get(), nullptr);
  EXPECT_EQ(other->asmId, -1);
  EXPECT_FALSE(other->next);
  EXPECT_EQ(nodes[2]->next, nullptr);
}

TEST_F(ControlFlowTest, BranchesFoldConstantConditionsAndRefuseOtherValues) {
  struct Case {
    EvalResultValue value;
    int values;  // how many copies of the value the condition holds
    std::string ifFalse;
    std::string ifTrue;
    bool refused;
  };
  const auto value = [](std::int32_t type, Value v, std::int32_t reg = -1) {
    EvalResultValue out;
    out.type = type;
    out.value = std::move(v);
    out.reg = reg;
    return out;
  };
  const std::vector<Case> cases = {
      {value(VarType::var, Value(), 5), 1, "brz", "brnz", false},
      {value(VarType::constType, Value(1.0)), 1, "", "jmp", false},
      {value(VarType::constType, Value(0.0)), 1, "jmp", "", false},
      {value(VarType::constType, Value(0.5)), 1, "jmp", "", false},
      {value(VarType::cvar, Value(2.0)), 1, "", "jmp", false},
      {value(VarType::constType, Value(1.0)), 2, "", "", true},
      {value(VarType::string, Value("a")), 1, "", "", true},
      {value(VarType::wave, Value("w")), 1, "", "", true},
      {value(VarType::var, Value(), 5), 0, "", "", false},
  };
  const auto shape = [](const std::vector<AsmList::Asm>& entries) -> std::string {
    if (entries.empty()) return "";
    EXPECT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].assembler.label, "L");
    EXPECT_FALSE(entries[0].fixed);
    const auto& a = entries[0].assembler;
    if (a.opcode == opcodes::kBrz) return a.regA == 0 ? "jmp" : "brz";
    return a.opcode == opcodes::kBrnz ? "brnz" : "other";
  };
  for (const auto& c : cases) {
    EvalResults condition;
    condition.values.assign(static_cast<std::size_t>(c.values), c.value);
    compiler.errorFlag = false;
    EXPECT_EQ(shape(branchIfFalse(compiler, condition, "L")), c.ifFalse) << c.value.type << " x" << c.values;
    EXPECT_EQ(shape(branchIfTrue(compiler, condition, "L")), c.ifTrue) << c.value.type << " x" << c.values;
    EXPECT_EQ(compiler.errorFlag, c.refused) << c.value.type << " x" << c.values;
  }
  EXPECT_EQ(compiler.getMessages().back().message, "no valid argument for branch command");
}

TEST_F(ControlFlowTest, CaseGroupsChainTheNodesOfAllTheirStatementsInOrder) {
  auto branch = statementNode(
      "var x = 1;\nswitch (x) {\n  case 1: x = 2;\n  x = 3;\n  x = 4;\n  case 2:\n  x = 5;\n  x = 6;\n"
      "  default: x = 7;\n}\n");
  ASSERT_TRUE(branch);
  std::vector<std::vector<std::int32_t>> lines;
  for (const auto& group : branch->children) {
    lines.emplace_back();
    for (auto node = group; node; node = node->next) lines.back().push_back(node->type == Node::SETVAR ? 1 : 0);
  }
  EXPECT_EQ(lines, (std::vector<std::vector<std::int32_t>>{{1, 1, 1}, {1, 1}, {1}}));
  EXPECT_FALSE(compiler.errorFlag) << ::testing::PrintToString(messageTexts());
}

TEST_F(ControlFlowTest, ARepeatedLabelIsFoundAmongTheCasesHandedIn) {
  evaluate("var x = 1;\n");
  const auto root = compiler.parse("switch (x) {\n  case 3: x = 1;\n  case 4: x = 2;\n  case 5: x = 3;\n}\n");
  ASSERT_TRUE(root && root->commandType == Expression::eSWITCH && root->children.size() == 2);
  const auto& labels = root->children[1]->children;
  ASSERT_EQ(labels.size(), 3u);
  struct Case {
    std::size_t label;
    std::vector<double> listed;  // negative: a default case
    const char* message;         // after the label's line
  };
  for (const Case& k : {Case{0, {1, 3}, "redefined case 3"}, Case{1, {-1, 2}, nullptr}, Case{2, {5}, "redefined case 5"}}) {
    std::vector<Compiler::ResultPtr> cases;
    for (double v : k.listed) {
      cases.push_back(std::make_shared<EvalResults>());
      if (v >= 0) cases.back()->setConst(v);
    }
    CaseListContext context;
    const std::size_t before = compiler.getMessages().size();
    evalCase(compiler, labels[k.label], cases, global->createChildScope("switch"), context);
    const auto texts = messageTexts();
    const std::string expected = k.message ? std::to_string(labels[k.label]->line) + ": " + k.message : "";
    EXPECT_EQ(texts.size() > before ? texts.back() : std::string(), expected) << k.label;
    EXPECT_EQ(cases.size(), k.listed.size() + 1);
  }
}

TEST_F(ControlFlowTest, CaseScopesOfTheTimingReportAreNamedByTheirLabels) {
  evaluate("var x = 1;\nswitch (x) {\n  case 1: x = 2;\n  case 2.5: x = 3;\n  default: x = 4;\n}\n");
  std::vector<std::string> labels;
  for (const auto& link : compiler.timingReport.links())
    if (link.label.rfind("case", 0) == 0 || link.label == "default") labels.push_back(link.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"case 1.000000", "case 2.500000", "default"}));
}

TEST_F(ControlFlowTest, ConditionalStatementsRecordTheirPathsInTheTimingReport) {
  evaluate("var x = 1;\nif (x) {\n  x = 2;\n}\n");
  const auto& elements = compiler.timingReport.elements();
  const auto statement = std::find_if(elements.begin(), elements.end(),
                                      [](const TimingReport::Element& e) { return e.code == "if (x)"; });
  ASSERT_NE(statement, elements.end());
  EXPECT_EQ(statement->type, 1);
  std::vector<std::string> fromStatement;
  for (const auto& link : compiler.timingReport.links())
    if (link.source == statement->id) fromStatement.push_back(link.label);
  EXPECT_EQ(fromStatement, (std::vector<std::string>{"true", "false"}));
}

}  // namespace
}  // namespace quvane::kadrel
