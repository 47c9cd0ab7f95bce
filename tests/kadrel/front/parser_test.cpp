#include <pthread.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "quvane/kadrel_front/expression.hpp"
#include "quvane/kadrel_front/parser.hpp"
#include "quvane/kadrel_front/parser_context.hpp"
#include "quvane/kadrel_front/syntax_tree_dump.hpp"

namespace quvane::kadrel {
namespace {

using Node = std::shared_ptr<Expression>;

struct Message {
  int32_t line;
  std::string text;
  bool operator==(const Message&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Message& m) { return out << m.line << ": " << m.text; }

struct Parsed {
  Node root;
  std::vector<Message> messages;
  bool error = false;
};

Parsed parse(const std::string& text) {
  Parsed parsed;
  ParserContext context;
  context.setMessageCallback([&](int32_t line, const std::string& message) {
    parsed.messages.push_back({line, message});
    context.setError();
  });
  parsed.root = parseProgram(context, text);
  parsed.error = context.hasError();
  return parsed;
}

Node parseOk(const std::string& text) {
  Parsed parsed = parse(text);
  EXPECT_FALSE(parsed.error) << text;
  EXPECT_TRUE(parsed.messages.empty()) << text << " -> " << (parsed.messages.empty() ? "" : parsed.messages[0].text);
  return parsed.root;
}

TEST(KadrelParseErrors, MessagesAndLines) {
  const std::vector<std::pair<std::string, Message>> cases = {
      {"var x = 1", {1, "syntax error, unexpected $end, expecting ',' or ';'"}},
      {"x = 1\ny = 2;", {2, "syntax error, unexpected IDENTIFIER, expecting ';'"}},
      {"a.b = 1;", {1, "syntax error, unexpected $undefined, expecting ';'"}},
      {"a + b = c;", {1, "syntax error, unexpected '=', expecting ';'"}},
      {"a ? b : c = d;", {1, "syntax error, unexpected '=', expecting ';'"}},
      {"var;", {1, "syntax error, unexpected ';', expecting IDENTIFIER"}},
      {"void;", {1, "syntax error, unexpected ';', expecting IDENTIFIER"}},
      {"var 1;", {1, "syntax error, unexpected CONSTANT, expecting IDENTIFIER"}},
      {"x = 3 +;", {1, "syntax error, unexpected ';'"}},
      {"while x < 3 { }", {1, "syntax error, unexpected IDENTIFIER, expecting '('"}},
      {"void f() var x;", {1, "syntax error, unexpected KW_VAR, expecting '{'"}},
      {"f(1, 2", {1, "syntax error, unexpected $end, expecting ')' or ','"}},
      {"x = (1, 2);", {1, "syntax error, unexpected ',', expecting ')'"}},
      {"void f() {\n  x;\n}\n}", {4, "syntax error, unexpected '}', expecting $end"}},
      {"switch (x) y;", {1, "syntax error, unexpected IDENTIFIER, expecting '{'"}},
  };
  for (const auto& [text, expected] : cases) {
    const Parsed parsed = parse(text);
    EXPECT_TRUE(parsed.error) << text;
    EXPECT_EQ(parsed.root, nullptr) << text;
    ASSERT_EQ(parsed.messages.size(), 1U) << text;
    EXPECT_EQ(parsed.messages[0], expected) << text;
  }
}

TEST(KadrelParseErrors, ResultCodes) {
  ParserContext context;
  context.setMessageCallback([](int32_t, const std::string&) {});
  auto run = [&](const std::string& text) {
    context.reset();
    auto scanner = Scanner::create(context);
    scanner->scanString(text);
    Expression* root = nullptr;
    const int result = Parser::parse(context, root, *scanner);
    delete root;
    return result;
  };
  EXPECT_EQ(run("x = 1;"), 0);
  EXPECT_EQ(run("x = ;"), 1);
  EXPECT_TRUE(context.hasError());
  EXPECT_EQ(run(std::string(20000, '(')), 2);
}

TEST(KadrelParse, EmptyAndCommentOnlyTextsGiveAnEmptyRoot) {
  for (const std::string text : {"", "// only a comment\n", "/* block */ // line", "/* never closed\nx = 1;",
                                 "\n\n  \t\n"}) {
    const Parsed parsed = parse(text);
    EXPECT_FALSE(parsed.error) << text;
    EXPECT_TRUE(parsed.messages.empty()) << text;
    EXPECT_EQ(parsed.root, nullptr) << text;
  }
}

TEST(KadrelParse, DeepNestingIsRefusedWithAMessage) {
  const int depth = 1000000;
  const std::vector<std::string> texts = {
      "x = " + std::string(depth, '(') + "1" + std::string(depth, ')') + ";",
      std::string(depth, '{') + std::string(depth, '}'),
      "x = " + std::string(depth, '-') + "1;",
  };
  for (const auto& text : texts) {
    const Parsed parsed = parse(text);
    EXPECT_TRUE(parsed.error);
    ASSERT_FALSE(parsed.messages.empty());
    EXPECT_EQ(parsed.messages.back().text,
              "program nested too deeply here: more than 10000 brackets, operators and statements are open at once");
    EXPECT_EQ(parsed.root, nullptr);
  }
  // Just within the parser's 10000 stack entries, the same shapes parse.
  const std::vector<std::string> within = {
      "x = " + std::string(4990, '(') + "1" + std::string(4990, ')') + ";",
      std::string(4990, '{') + "x = 1;" + std::string(4990, '}'),
      "x = " + std::string(9990, '-') + "1;",
  };
  for (const auto& text : within) {
    EXPECT_NE(parseOk(text), nullptr) << text.substr(0, 8);
  }
}

std::string chainOf(int operands) {
  std::string chain = "x = 1";
  for (int i = 1; i < operands; ++i) {
    chain += "+1";
  }
  return chain + ";";
}

// The operator nodes down the left side of the assignment's value.
int leftDepth(const Node& assignment) {
  int depth = 0;
  for (const Expression* at = assignment->children[1].get(); at->type == Expression::eOPERATOR;
       at = at->children[0].get()) {
    ++depth;
  }
  return depth;
}

// Runs `work` on a thread of a small stack, on which a walk down a deep tree by recursion
// would overflow.
void onSmallStack(const std::function<void()>& work) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 256 * 1024), 0);
  pthread_t thread;
  auto run = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&work)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

// A chain of one left-associative operator takes no parser stack, however long; its tree is as
// deep as the chain is long, and copying, dumping and freeing it cost no call depth.
TEST(KadrelParse, LongLeftChainsParseAndTheirTreesAreWalkedWithoutRecursion) {
  // Far deeper than a walk by recursion could go on any thread's stack.
  const int operands = 200000;
  Node root = parseOk(chainOf(operands));
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->operatorType, Expression::eASSIGN);
  EXPECT_EQ(leftDepth(root), operands - 1);
  Node copy = Expression::clone(root);
  EXPECT_EQ(leftDepth(copy), operands - 1);
  root.reset();
  copy.reset();

  // The dump's lines grow with the depth, so its chain is a shorter one.
  const int dumped = 4000;
  const Node shorter = parseOk(chainOf(dumped));
  std::string lines;
  onSmallStack([&] {
    const Node again = Expression::clone(shorter);
    std::ostringstream dump;
    printSyntaxTree(dump, again->children[1], "");
    lines = dump.str();
  });
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2 * dumped - 1);
}

TEST(KadrelParse, SyntaxTreeDumpDrawsTheBranches) {
  const Node root = parseOk("x = (1 + y) * -z;\nf();\n");
  std::ostringstream dump;
  printSyntaxTree(dump, root, "");
  EXPECT_EQ(dump.str(),
            "eSTMTLIST  (line: 2)\n"
            "|-eOPERATOR (=)  (line: 1)\n"
            "| |-eVARIABLE = x [IN]  (line: 1)\n"
            "| `-eOPERATOR (*)  (line: 1)\n"
            "|   |-eOPERATOR (+)  (line: 1)\n"
            "|   | |-eVALUE = 1 (VALUE)  (line: 1)\n"
            "|   | `-eVARIABLE = y [INOUT]  (line: 1)\n"
            "|   `-eCOMMAND (eNEG)  (line: 1)\n"
            "|     `-eVARIABLE = z [INOUT]  (line: 1)\n"
            "`-eFUNCTIONCALL  (line: 2)\n"
            "  |-eVARIABLE = f [INOUT]  (line: 2)\n"
            "  `-NULL\n");
}

TEST(KadrelParse, AcceptedOddities) {
  for (const std::string text : {"f(x) = 1;", "1 = 2;", "x == y == z;", "-x = 1;"}) {
    EXPECT_NE(parseOk(text), nullptr) << text;
  }
  // y +++ z is y++ + z
  const Node root = parseOk("x = y +++ z;");
  const Node sum = root->children[1];
  EXPECT_EQ(sum->operatorType, Expression::ePLUS);
  EXPECT_EQ(sum->children[0]->operatorType, Expression::eINCREMENT);
  EXPECT_EQ(sum->children[0]->children[1], nullptr);
}

TEST(KadrelParse, DanglingElseBindsToTheNearestIf) {
  const Node root = parseOk("if (x) if (y) a; else b;");
  EXPECT_EQ(root->commandType, Expression::eIF);
  ASSERT_EQ(root->children.size(), 2U);
  EXPECT_EQ(root->children[1]->commandType, Expression::eIFELSE);
}

TEST(KadrelParse, CaseLabels) {
  Node root = parseOk("{ case 1: x; default: y; }");
  ASSERT_EQ(root->type, Expression::eSTMTLIST);
  ASSERT_EQ(root->children.size(), 2U);
  for (const Node& label : root->children) {
    EXPECT_EQ(label->commandType, Expression::eCASE);
    ASSERT_NE(label->children[1], nullptr);
  }
  EXPECT_EQ(root->children[1]->children[0], nullptr);

  root = parseOk("case 1: case 2: x;");
  ASSERT_EQ(root->type, Expression::eSTMTLIST);
  ASSERT_EQ(root->children.size(), 2U);
  EXPECT_EQ(root->children[0]->children[1], nullptr);
  EXPECT_EQ(root->children[1]->children[1]->text, "x");
}

TEST(KadrelParse, ForLoops) {
  Node root = parseOk("for (;;) {}");
  EXPECT_EQ(root->commandType, Expression::eFOR);
  ASSERT_EQ(root->children.size(), 4U);
  for (const Node& child : root->children) {
    EXPECT_EQ(child, nullptr);
  }
  root = parseOk("for (var i = 0; i < 3; i++) x();");
  ASSERT_EQ(root->children.size(), 4U);
  EXPECT_EQ(root->children[0]->varType, 2);
  EXPECT_EQ(root->children[1]->operatorType, Expression::eLESS);
  EXPECT_EQ(root->children[2]->operatorType, Expression::eINCREMENT);
  EXPECT_EQ(root->children[3]->type, Expression::eFUNCTIONCALL);
}

TEST(KadrelTree, UnaryAndPostfixShapes) {
  Node node = parseOk("x++;");
  EXPECT_EQ(node->operatorType, Expression::eINCREMENT);
  EXPECT_EQ(node->children[0]->text, "x");
  EXPECT_EQ(node->children[1], nullptr);
  node = parseOk("++x;");
  EXPECT_EQ(node->children[0], nullptr);
  EXPECT_EQ(node->children[1]->text, "x");
  node = parseOk("!~+x;");
  EXPECT_EQ(node->commandType, Expression::eNOT);
  EXPECT_EQ(node->children[0]->commandType, Expression::eINV);
  EXPECT_EQ(node->children[0]->children[0]->commandType, Expression::ePOS);
}

TEST(KadrelTree, Calls) {
  Node node = parseOk("f();");
  EXPECT_EQ(node->type, Expression::eFUNCTIONCALL);
  EXPECT_EQ(node->mark, 2);
  ASSERT_EQ(node->children.size(), 2U);
  EXPECT_EQ(node->children[1], nullptr);
  node = parseOk("f(a, b, c);");
  EXPECT_EQ(node->children[1]->type, Expression::eARGLIST);
  EXPECT_EQ(node->children[1]->children.size(), 3U);
}

TEST(KadrelTree, AssignmentsMarkTheirTargets) {
  Node node = parseOk("a = b = c;");
  EXPECT_EQ(node->children[0]->access, Expression::IN);
  EXPECT_EQ(node->children[0]->mark, 1);
  const Node inner = node->children[1];
  EXPECT_EQ(inner->operatorType, Expression::eASSIGN);
  EXPECT_EQ(inner->children[0]->access, Expression::IN);
  EXPECT_EQ(inner->children[1]->access, Expression::INOUT);

  node = parseOk("x += 2;");
  EXPECT_EQ(node->operatorType, Expression::eASSIGN);
  EXPECT_EQ(node->children[0]->access, Expression::INOUT);
  EXPECT_EQ(node->children[0]->mark, 0);
  EXPECT_EQ(node->children[1]->operatorType, Expression::ePLUS);
  EXPECT_EQ(node->children[1]->children[0]->access, Expression::IN);
  EXPECT_EQ(node->children[1]->children[0]->mark, 1);
}

TEST(KadrelTree, Declarations) {
  const Node node = parseOk("var x, y = 2;");
  ASSERT_EQ(node->type, Expression::eDECLLIST);
  EXPECT_EQ(node->children[0]->varType, 2);
  EXPECT_EQ(node->children[1]->varType, 2);
  EXPECT_EQ(node->children[1]->children[0]->varType, 0);

  const Node function = parseOk("void f(var a, const b) { return a; }");
  ASSERT_EQ(function->type, Expression::eFUNCTION);
  ASSERT_EQ(function->children.size(), 4U);
  EXPECT_EQ(function->children[0]->children.size(), 1U);
  EXPECT_EQ(function->children[1]->type, Expression::ePARAMLIST);
  EXPECT_EQ(function->children[1]->children[0]->varType, 2);
  EXPECT_EQ(function->children[1]->children[1]->varType, 4);
  EXPECT_EQ(function->children[2]->commandType, Expression::eRETURN);
  EXPECT_EQ(function->children[3]->varType, 1);
}

TEST(KadrelTree, Blocks) {
  EXPECT_EQ(parseOk("{}"), nullptr);
  EXPECT_EQ(parseOk("{ a; }")->text, "a");
  Node node = parseOk("{ { a; b; } c; }");
  ASSERT_EQ(node->children.size(), 3U);
  EXPECT_EQ(node->children[2]->text, "c");
  node = parseOk("{ c; { a; b; } }");
  ASSERT_EQ(node->children.size(), 2U);
  EXPECT_EQ(node->children[1]->type, Expression::eSTMTLIST);
  node = parseOk("{ a; ; b; }");
  ASSERT_EQ(node->children.size(), 3U);
  EXPECT_EQ(node->children[1], nullptr);
  node = parseOk("do x++; while (x < 3);");
  EXPECT_EQ(node->commandType, Expression::eDOWHILE);
  EXPECT_EQ(node->children[0]->operatorType, Expression::eINCREMENT);
  EXPECT_EQ(node->children[1]->operatorType, Expression::eLESS);
}

TEST(KadrelTree, DisplayNames) {
  EXPECT_EQ(Expression::operatorToString(5), ">>");
  EXPECT_EQ(Expression::operatorToString(6), "<<");
  EXPECT_EQ(Expression::operatorToString(21), "");
  EXPECT_EQ(Expression::operatorToString(22), "");
  EXPECT_EQ(Expression::typeToString(10), "eLABEL");
  EXPECT_EQ(Expression::typeToString(-1), "");
  EXPECT_EQ(Expression::commandToString(16), "eNOCMD");
  EXPECT_EQ(Expression::commandToString(17), "");
}

TEST(KadrelTree, CloneIsDeepAndKeepsEmptyEntries) {
  const Node source = parseOk("f();");
  const Node copy = Expression::clone(source);
  ASSERT_EQ(copy->children.size(), 2U);
  EXPECT_EQ(copy->children[1], nullptr);
  EXPECT_NE(copy->children[0], source->children[0]);
  copy->children[0]->text = "g";
  EXPECT_EQ(source->children[0]->text, "f");
  EXPECT_EQ(Expression::clone(nullptr), nullptr);
}

}  // namespace
}  // namespace quvane::kadrel
