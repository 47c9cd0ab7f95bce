#include "quvane/kadrel_evaluator/compiler.hpp"

#include <pthread.h>

#include <gtest/gtest.h>

#include "quvane/kadrel_front/device_constants.hpp"
#include "quvane/kadrel_front/expression.hpp"
#include "quvane/kadrel_backend/asm_commands.hpp"
#include "quvane/kadrel_evaluator/stage_exceptions_stub.hpp"
#include "quvane/kadrel_waves/wavetable.hpp"

namespace quvane::kadrel {
namespace {

class CompilerTest : public ::testing::Test {
 protected:
  CompilerTest()
      : constants(getDeviceConstants(config.deviceType)),
        wavetable(std::make_shared<Wavetable>(constants, 0, 0, std::string())),
        compiler(config, constants, wavetable) {}

  std::vector<std::string> messageTexts() const {
    std::vector<std::string> texts;
    for (const auto& m : compiler.getMessages()) texts.push_back(std::to_string(m.line) + ": " + m.message);
    return texts;
  }

  AWGCompilerConfig config;
  DeviceConstants constants;
  std::shared_ptr<Wavetable> wavetable;
  Compiler compiler;
};

TEST_F(CompilerTest, MessagesAreUniquePerLineAndTextWhateverTheirType) {
  compiler.addMessage(CompilerMessage::Error, 3, "same");
  compiler.addMessage(CompilerMessage::Warning, 3, "same\n");
  compiler.addMessage(CompilerMessage::Error, 4, "same");
  compiler.addMessage(CompilerMessage::Info, 4, "two\n\n");
  EXPECT_EQ(messageTexts(), (std::vector<std::string>{"3: same", "4: same", "4: two\n"}));
  EXPECT_FALSE(compiler.errorFlag);  // adding a message never sets the flag
  compiler.currentLine = 9;
  compiler.error("late", -1);
  EXPECT_TRUE(compiler.errorFlag);
  EXPECT_EQ(compiler.getMessages().back().line, 9);
}

TEST_F(CompilerTest, LineEndsAreNormalisedOneWayOrTheOther) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a\r\nb\rc\r\n", "a\nb\rc\n"}, {"a\rb\r", "a\nb\n"}, {"a\nb", "a\nb"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(Compiler::normalizeLineEndings(in), out);
}

TEST_F(CompilerTest, LineNumberTableSkipsPlaceholdersAndCountsLabels) {
  // label, instruction (line 3), placeholder, instruction (line 3), label, instruction (line 4)
  auto& list = compiler.asmList;
  list.push_back(compiler.asmCommands->label("a"));
  list.push_back(compiler.asmCommands->NOP());
  list.back().line = 3;
  list.emplace_back();
  list.push_back(compiler.asmCommands->NOP());
  list.back().line = 3;
  list.push_back(compiler.asmCommands->label("b"));
  list.push_back(compiler.asmCommands->NOP());
  list.back().line = 4;
  EXPECT_EQ(compiler.getLineNumberTable(0), (std::vector<std::int32_t>{0, 0, 2, 3, 1, 1, 3, 3, 2, 2, 5, 4}));
  EXPECT_EQ(compiler.getLineNumberTable(10)[0], 10);
}

TEST_F(CompilerTest, CoreIndexOutsideTheCoresFailsBeforeParsing) {
  config.coreCount = 2;
  config.coreIndex = 2;
  try {
    compiler.compile("var x = ;");
    FAIL() << "no exception";
  } catch (const CompilerException& e) {
    EXPECT_STREQ(e.what(), "invalid device nr 2, just 2 devices activated");
  }
  EXPECT_TRUE(compiler.getMessages().empty());
}

TEST_F(CompilerTest, SourceAnnotationMarksTheFirstInstructionOfEachLine) {
  config.annotateListing = true;
  compiler.compile("var x = 1;\n\nvar y = x + 2;\n");
  std::vector<std::string> comments;
  for (const auto& entry : compiler.instructionList())
    if (!entry.assembler.comment.empty()) comments.push_back(entry.assembler.comment);
  EXPECT_EQ(comments, (std::vector<std::string>{"1: var x = 1;", "3: var y = x + 2;"}));

  // A second program on the same compiler is annotated with its own lines.
  compiler.compile("var z = 4;\nvar w = z - 1;\n");
  comments.clear();
  for (const auto& entry : compiler.instructionList())
    if (!entry.assembler.comment.empty()) comments.push_back(entry.assembler.comment);
  EXPECT_EQ(comments, (std::vector<std::string>{"1: var z = 4;", "2: var w = z - 1;"}));
}

// Scopes of finished constructs are let go during a compile unless the scope listing is asked
// for: it must still show the variables declared inside them.
TEST_F(CompilerTest, ScopeListingShowsTheVariablesOfEveryConstructsScope) {
  config.debugFlags = 8;
  testing::internal::CaptureStdout();
  compiler.compile("var x = 1;\nif (x > 0) {\n  var y = x + 1;\n  x = y;\n}\n"
                   "while (x < 5) {\n  var z = 2;\n  x = x + z;\n}\n");
  const std::string printed = testing::internal::GetCapturedStdout();
  for (const char* declared : {"v: x(Reg: ", "v: y(Reg: ", "v: z(Reg: "})
    EXPECT_NE(printed.find(declared), std::string::npos) << declared << " missing from\n" << printed;
}

// A built-in that refuses its first argument on one chosen call.
class RefusingBuiltins : public BuiltinFunctionTable {
 public:
  explicit RefusingBuiltins(int refusedCall) : refusedCall_(refusedCall) {}
  bool hasFunction(const std::string& name) const override { return name == "check"; }
  std::shared_ptr<EvalResults> call(const std::string&, const std::vector<EvalResultValue>&,
                                    const std::shared_ptr<Resources>&) override {
    if (++calls_ == refusedCall_) throw CustomFunctionsValueException("bad first argument", 0);
    return std::make_shared<EvalResults>();
  }
  void setScope(const std::shared_ptr<Resources>&) override {}
  std::vector<std::uint32_t> nodeList() const override { return {}; }

 private:
  int refusedCall_;
  int calls_ = 0;
};

TEST_F(CompilerTest, BuiltinArgumentErrorTwoLevelsDeepIsReportedAtTheOutermostCall) {
  // Calls of check: inner's definition, outer's definition, then the program's call (third).
  compiler.setStages({std::make_shared<RefusingBuiltins>(3), nullptr, nullptr, nullptr});
  const std::string program =
      "void inner(var b) {\n"
      "  check(b);\n"
      "}\n"
      "void outer(var a) {\n"
      "  inner(a);\n"
      "}\n"
      "var x = 1;\n"
      "outer(x);\n";
  EXPECT_THROW(compiler.compile(program), CompilerException);
  EXPECT_EQ(messageTexts(), (std::vector<std::string>{"8: bad first argument"}));
}

TEST_F(CompilerTest, BuiltinArgumentErrorWithAComputedArgumentStaysInTheBody) {
  compiler.setStages({std::make_shared<RefusingBuiltins>(2), nullptr, nullptr, nullptr});
  const std::string program =
      "void inner(var b) {\n"
      "  check(b + 1);\n"
      "}\n"
      "var x = 1;\n"
      "inner(x);\n";
  EXPECT_THROW(compiler.compile(program), CompilerException);
  EXPECT_EQ(messageTexts(), (std::vector<std::string>{"2: bad first argument"}));
}

TEST_F(CompilerTest, CallsWithoutABuiltinTableAreUnknownFunctions) {
  EXPECT_THROW(compiler.compile("var x = 1;\nplay(x);\n"), CompilerException);
  EXPECT_EQ(messageTexts(), (std::vector<std::string>{"2: calling unknown function 'play'"}));
}

// A thread of a small stack meets the nesting message where the stack would end, before the
// nesting bound; the same program compiles on a thread of a usual stack.
TEST_F(CompilerTest, NestingThatTheThreadsStackCannotTakeIsRefusedInsteadOfOverflowing) {
  std::string negations;
  for (int i = 0; i < 480; ++i) negations += "- ";
  const std::string program = "var y = 1;\nvar x = 0;\nx = " + negations + "y;\n";
  std::string failure;
  auto compileIt = [&] {
    try {
      compiler.compile(program);
    } catch (const CompilerException& e) {
      failure = e.what();
    }
  };
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 128 * 1024), 0);
  pthread_t thread;
  auto run = [](void* work) -> void* {
    (*static_cast<decltype(compileIt)*>(work))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, run, &compileIt), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  EXPECT_EQ(failure, "Error in sequence");
  ASSERT_FALSE(compiler.getMessages().empty());
  EXPECT_EQ(compiler.getMessages().front().line, 3);
  EXPECT_EQ(compiler.getMessages().front().message.rfind("program nested too deeply here", 0), 0u)
      << compiler.getMessages().front().message;

  failure.clear();
  compileIt();
  EXPECT_EQ(failure, "");
  EXPECT_TRUE(compiler.getMessages().empty());
}

TEST(CollectArgumentNames, ListsFlattenAndNonVariablesGiveEmptyNames) {
  auto variable = [](const std::string& name) {
    auto node = std::make_shared<Expression>();
    node->type = Expression::eVARIABLE;
    node->text = name;
    return node;
  };
  auto list = [](std::vector<std::shared_ptr<Expression>> items) {
    auto node = std::make_shared<Expression>();
    node->type = Expression::eARGLIST;
    node->children = std::move(items);
    return node;
  };
  auto value = std::make_shared<Expression>();
  value->type = Expression::eVALUE;
  const auto names =
      Compiler::collectArgumentNames(list({list({variable("a"), variable("b")}), value, variable("c")}), nullptr);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_TRUE(Compiler::collectArgumentNames(nullptr, nullptr).empty());
}

}  // namespace
}  // namespace quvane::kadrel
