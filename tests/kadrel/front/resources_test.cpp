#include "scope_fixture.hpp"

#include <thread>

namespace quvane::kadrel {
namespace {

using testing::Compilation;
using testing::resourcesError;

TEST(ResourcesTest, ChildScopesAreNamedAfterTheirParents) {
  Compilation c(CATRELLI);
  auto loop = c.global->createChildScope("loop");
  auto inner = loop->createChildScope("if-true");
  EXPECT_EQ(loop->name, "global:loop");
  EXPECT_EQ(inner->name, "global:loop:if-true");
  ASSERT_EQ(c.global->children.size(), 1u);
  EXPECT_EQ(c.global->children[0], loop);
  EXPECT_EQ(inner->parent.lock(), loop);
  // Every scope below the global one reaches the static scope.
  EXPECT_EQ(inner->fallback, c.staticScope);
}

TEST(ResourcesTest, AScopeNotOwnedBySharedPointerCannotOpenChildren) {
  Resources plain("loose", {});
  EXPECT_THROW(plain.createChildScope("x"), std::bad_weak_ptr);
  EXPECT_THROW(plain.addFunction("f", "()", 1), std::bad_weak_ptr);
}

TEST(ResourcesTest, ScopeKindsCombineToLoopedBranch) {
  struct Case {
    std::int32_t first, second, expected;
  };
  for (const Case& k : {Case{2, 0, 2}, Case{2, 1, 3}, Case{1, 1, 3}, Case{1, 2, 3}, Case{0, 1, 1}}) {
    Resources scope("s", {});
    scope.setScopeKind(k.first);
    if (k.second != 0) scope.setScopeKind(k.second);
    EXPECT_EQ(scope.kind, k.expected) << k.first << " then " << k.second;
  }
}

TEST(ResourcesTest, InnerDeclarationsShadowOuterOnes) {
  Compilation c(FENVIKSG);
  c.global->declareConst("x", 0, 1.0);
  auto child = c.global->createChildScope("block");
  auto grandchild = child->createChildScope("inner");
  child->declareConst("x", 0, 2.0);
  EXPECT_EQ(grandchild->findVariable("x"), child->findVariable("x"));
  EXPECT_DOUBLE_EQ(grandchild->readConst("x", true).value.toDouble(), 2.0);
  EXPECT_DOUBLE_EQ(c.global->readConst("x", true).value.toDouble(), 1.0);
  EXPECT_FALSE(c.global->isDefinedInScope("nope"));
  EXPECT_FALSE(grandchild->variableExists("nope"));
  EXPECT_EQ(grandchild->findVariable("nope"), nullptr);
}

TEST(ResourcesTest, PredefinedConstantsAreFoundFromEveryScope) {
  Compilation c(FENVIKQA);
  auto deep = c.global->createChildScope("a")->createChildScope("b");
  auto* found = deep->findVariable("AWG_TRIGGER1");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found, c.staticScope->findVariable("AWG_TRIGGER1"));
  EXPECT_TRUE(deep->variableExists("AWG_TRIGGER1"));
  // Visible through the fallback counts as defined in the scope: it may not be declared again.
  EXPECT_TRUE(deep->isDefinedInScope("AWG_TRIGGER1"));
}

TEST(ResourcesTest, ALockedScopeOnTheWayLocksTheFoundVariable) {
  Compilation c(CATRELLI);
  c.global->declareCvar("n", 0);
  auto branch = c.global->createChildScope("branch");
  auto inner = branch->createChildScope("inner");
  branch->locked = true;
  EXPECT_TRUE(inner->findVariable("n")->locked);
  branch->locked = false;
  EXPECT_FALSE(inner->findVariable("n")->locked);
  // The outermost scope hands on the static scope's answer as it is.
  c.global->locked = true;
  EXPECT_FALSE(c.global->findVariable("M_PI")->locked);
  c.staticScope->locked = true;
  EXPECT_TRUE(c.global->findVariable("M_PI")->locked);
}

TEST(ResourcesTest, RegistersAreAssignedOnFirstRequest) {
  Compilation c(EVRANO);
  c.global->declareConst("k", 0);
  c.global->variables.back().type = 2;  // a var parameter copied into a fresh call scope
  c.global->variables.back().reg = -1;
  const std::int32_t first = c.global->getRegister("k");
  EXPECT_EQ(first, 1);
  EXPECT_EQ(c.global->getRegister("k"), first);
  EXPECT_EQ(c.global->getVarType("k"), 2);
  EXPECT_EQ(resourcesError([&] { c.global->getRegister("ghost"); }),
            "tried to access uninitialized variable 'ghost'");
  EXPECT_EQ(resourcesError([&] { c.global->getVarType("ghost"); }),
            "tried to access unknown variable 'ghost'");
}

TEST(ResourcesTest, CountersRestartWithEveryGlobalScope) {
  for (int round = 0; round < 2; ++round) {
    Compilation c(CATRELLI);
    EXPECT_EQ(Resources::newRegister(), 1u);
    EXPECT_EQ(Resources::newRegister(), 2u);
    EXPECT_EQ(Resources::newLabel(""), "label0");
    EXPECT_EQ(Resources::newLabel("end"), "end1");
    EXPECT_EQ(Resources::getRegisterCounter(), 3u);
    EXPECT_EQ(Resources::getLabelCounter(), 2u);
  }
}

TEST(ResourcesTest, CountersBelongToTheThread) {
  Compilation c(CATRELLI);
  Resources::newRegister();
  Resources::newRegister();
  std::uint32_t otherThreadFirst = 0;
  std::thread([&] {
    Compilation other(FENVIKQC);
    otherThreadFirst = Resources::newRegister();
    Resources::newRegister();
  }).join();
  EXPECT_EQ(otherThreadFirst, 1u);
  EXPECT_EQ(Resources::newRegister(), 3u);
}

TEST(ResourcesTest, ReturnSlotIsTheNearestFunctionScope) {
  Compilation c(CATRELLI);
  EXPECT_EQ(resourcesError([&] { c.global->getReturnType(); }),
            "return statement not in a function");
  for (auto op : std::initializer_list<std::function<void()>>{
           [&] { c.global->getReturnValue(); }, [&] { c.global->setReturnRegister(4); },
           [&] { c.global->getReturnRegister(); }, [&] { c.global->setReturnValue(Value(1.0)); }})
    EXPECT_EQ(resourcesError(op), "return statement not in a function");

  auto f = c.global->addFunction("f", "()", 4);
  auto body = f->scope->createChildScope("if-true");
  EXPECT_EQ(body->getReturnType(), 4);
  body->setReturnValue(Value(2.5));
  EXPECT_DOUBLE_EQ(f->scope->getReturnValue().toDouble(), 2.5);
  body->setReturnRegister(7);
  EXPECT_EQ(f->scope->getReturnRegister(), 7);

  // A return in a branch that is not taken leaves the slot alone.
  body->locked = true;
  body->setReturnValue(Value(9.0));
  EXPECT_DOUBLE_EQ(body->getReturnValue().toDouble(), 2.5);
}

TEST(ResourcesTest, ModificationIsRestrictedBelowLoopsAndBranches) {
  Compilation c(CATRELLI);
  c.global->declareCvar("g", 0);
  auto loop = c.global->createChildScope("loop");
  loop->setScopeKind(Resources::Loop);
  loop->declareCvar("inLoop", 0);
  auto plain = loop->createChildScope("block");
  EXPECT_TRUE(loop->isModificationRestricted("inLoop"));
  EXPECT_TRUE(plain->isModificationRestricted("inLoop"));
  EXPECT_TRUE(loop->isModificationRestricted("g"));
  EXPECT_FALSE(c.global->isModificationRestricted("g"));
  EXPECT_FALSE(c.global->createChildScope("x")->isModificationRestricted("g"));
  // A predefined constant: any non-plain scope of the chain below the outermost.
  EXPECT_TRUE(plain->isModificationRestricted("M_PI"));
  EXPECT_FALSE(c.global->isModificationRestricted("M_PI"));
}

TEST(ResourcesTest, MainFunctionIsLookedForInTheScopeItself) {
  Compilation c(CATRELLI);
  auto child = c.global->createChildScope("c");
  child->addFunction("main", "()", 1);
  EXPECT_FALSE(c.global->hasMainFunction());
  EXPECT_TRUE(child->hasMainFunction());
  c.global->addFunction("mainly", "()", 1);
  EXPECT_FALSE(c.global->hasMainFunction());
}

TEST(ResourcesTest, ManyNamesAreFoundWhereTheyStandAndListedInDeclarationOrder) {
  Compilation c(CATRELLI);
  auto& g = *c.global;
  constexpr int kNames = 300;
  std::vector<std::string> declared;
  std::string expectedLines;
  for (int i = 0; i < kNames; ++i) {
    // A permutation, so declaration order is neither name nor hash order.
    const std::string name = "n" + std::to_string(i * 7 % kNames);
    declared.push_back(name);
    g.declareConst(name, 0, static_cast<double>(i));
    expectedLines += "c: " + name + " -> " + std::to_string(i) + "\n";
  }
  for (int i = 0; i < kNames; ++i) {
    ASSERT_EQ(g.findVariable(declared[i]), &g.variables[i]) << declared[i];
    EXPECT_DOUBLE_EQ(g.readConst(declared[i], true).value.toDouble(), i);
  }
  const std::string listing = g.describe();
  EXPECT_EQ(listing.substr(listing.find("-\n") + 2), expectedLines + "\n");
  EXPECT_EQ(resourcesError([&] { g.declareVar(declared[123], 0); }),
            "tried to define '" + declared[123] + "' but it is already defined");
  auto child = g.createChildScope("block");
  child->declareConst(declared[5], 0, -1.0);
  EXPECT_DOUBLE_EQ(child->readConst(declared[5], true).value.toDouble(), -1.0);
  EXPECT_DOUBLE_EQ(child->readConst(declared[6], true).value.toDouble(), 6.0);
}

TEST(ResourcesTest, EntriesPutIntoTheListDirectlyAreFoundAsAScanWouldFindThem) {
  Compilation c(CATRELLI);
  auto& g = *c.global;
  g.declareConst("a", 0, 1.0);
  EXPECT_NE(g.findVariable("a"), nullptr);
  Resources::Variable extra;
  extra.type = VarType::constType;
  extra.value = Value(2.0);
  extra.initialised = true;
  extra.name = "b";
  g.variables.push_back(extra);
  extra.value = Value(3.0);
  g.variables.push_back(extra);  // a second "b": the first one in the list is the one found
  EXPECT_EQ(g.findVariable("b"), &g.variables[1]);
  g.variables.pop_back();
  g.variables.pop_back();
  EXPECT_EQ(g.findVariable("b"), nullptr);
  extra.name = "d";
  g.variables.push_back(extra);
  EXPECT_EQ(g.findVariable("d"), &g.variables[1]);
  EXPECT_EQ(g.findVariable("a"), &g.variables[0]);
}

TEST(ResourcesTest, EmptyExceptionTextFallsBackToTheClassText) {
  EXPECT_STREQ(ResourcesException("").what(), "Resource Exception");
  EXPECT_STREQ(ResourcesException("x").what(), "x");
}

}  // namespace
}  // namespace quvane::kadrel
