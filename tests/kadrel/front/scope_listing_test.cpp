#include "scope_fixture.hpp"

#include <sstream>

namespace quvane::kadrel {
namespace {

using testing::Compilation;

std::string header(const Resources& scope, const std::string& kindAndFlag) {
  std::ostringstream out;
  out << "scope " << scope.name << " (" << static_cast<const void*>(&scope) << ", " << kindAndFlag
      << ")\n------------------------------------\n";
  return out.str();
}

TEST(ScopeListingTest, AnEmptyPlainScopeHasHeaderRuleAndBlankLine) {
  Compilation c(CATRELLI);
  EXPECT_EQ(c.global->describe(), header(*c.global, "") + "\n");
  EXPECT_NE(c.global->describe().find(", )\n"), std::string::npos);
}

TEST(ScopeListingTest, KindsAndTheLockFlagAreShownInTheHeader) {
  Compilation c(CATRELLI);
  struct Case {
    std::int32_t kind;
    bool locked;
    const char* text;
  };
  for (const Case& k : {Case{1, false, "Loop"}, Case{2, true, "Branch L"},
                        Case{3, false, "LoopedBranch"}, Case{0, true, " L"}}) {
    auto s = c.global->createChildScope("s");
    s->kind = k.kind;
    s->locked = k.locked;
    EXPECT_EQ(s->describe(), header(*s, k.text) + "\n");
  }
}

TEST(ScopeListingTest, VariablesAndFunctionsAreListedByKind) {
  Compilation c(CATRELLI);
  auto& g = *c.global;
  Resources::getRegisterCounter() = 3;
  g.declareVar("i", 0);
  g.declareCvar("n", 0);
  g.writeCvar("n", 0, 4);
  g.declareString("s", 0);
  g.writeString("s", "text", 0);
  g.declareConst("k", 0, 0.5);
  g.declareWave("w", std::string("gauss"));
  g.declareConst("odd", 0);
  g.variables.back().type = 1;
  g.addFunction("f", "(var)", 1);
  EXPECT_EQ(g.describe(), header(g, "") +
                              "v: i(Reg: 3)\n"
                              "cv:n -> 4\n"
                              "s: s -> text\n"
                              "c: k -> 0.5\n"
                              "w: w -> gauss\n"
                              "?: odd\n"
                              "f: f(var)\n"
                              "\n");
}

TEST(ScopeListingTest, PrintWalksChildrenDepthFirstWithoutTheStaticScope) {
  Compilation c(CATRELLI);
  auto a = c.global->createChildScope("a");
  auto a1 = a->createChildScope("1");
  auto b = c.global->createChildScope("b");
  ::testing::internal::CaptureStdout();
  c.global->print();
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, c.global->describe() + a->describe() + a1->describe() + b->describe());
  EXPECT_EQ(printed.find("M_PI"), std::string::npos);
}

}  // namespace
}  // namespace quvane::kadrel
