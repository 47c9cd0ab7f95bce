#include "scope_fixture.hpp"

namespace quvane::kadrel {
namespace {

using testing::Compilation;
using testing::resourcesError;

TEST(UserFunctionsTest, SignaturesMatchWithVarConstAndCvarInterchangeable) {
  Compilation c(CATRELLI);
  auto f = c.global->addFunction("f", "(var)", 1);
  for (const char* call : {"(const)", "(cvar)", "(var)"}) EXPECT_TRUE(f->matchesSignature(call)) << call;
  for (const char* call : {"(string)", "(var, var)", "()", ""}) EXPECT_FALSE(f->matchesSignature(call)) << call;
  auto g = c.global->addFunction("g", "()", 1);
  EXPECT_TRUE(g->matchesSignature(""));
  EXPECT_TRUE(g->matchesSignature("()"));
  auto w = c.global->addFunction("w", "(wave, cvar)", 1);
  EXPECT_TRUE(w->matchesSignature("(wave, const)"));
  EXPECT_FALSE(w->matchesSignature("(string, const)"));
}

TEST(UserFunctionsTest, OverloadsNeedDistinguishableSignatures) {
  Compilation c(CATRELLI);
  auto first = c.global->addFunction("f", "(const)", 1);
  EXPECT_EQ(resourcesError([&] { c.global->addFunction("f", "(const)", 1); }),
            "tried to define 'f' but it is already defined");
  EXPECT_EQ(resourcesError([&] { c.global->addFunction("f", "(var)", 1); }),
            "tried to define 'f' but it is already defined");
  auto second = c.global->addFunction("f", "(string)", 1);
  EXPECT_EQ(c.global->functions.size(), 2u);
  EXPECT_EQ(c.global->getFunction("f", "(cvar)"), first);
  EXPECT_EQ(c.global->getFunction("f", "(string)"), second);
  EXPECT_EQ(c.global->getFunction("f", "(wave)"), nullptr);
  EXPECT_EQ(c.global->getFunctionSignatures("f"),
            (std::vector<std::string>{"f(const)", "f(string)"}));
}

TEST(UserFunctionsTest, FunctionsAreFoundOutwardButNotInward) {
  Compilation c(CATRELLI);
  auto child = c.global->createChildScope("block");
  auto grandchild = child->createChildScope("inner");
  auto outer = c.global->addFunction("pulse", "(var, const)", 1);
  auto inner = child->addFunction("local", "()", 1);
  child->addFunction("pulse", "(string)", 1);
  EXPECT_EQ(grandchild->getFunction("pulse", "(cvar, var)"), outer);
  EXPECT_TRUE(grandchild->functionExists("pulse", ""));
  EXPECT_TRUE(grandchild->functionExists("local", "()"));
  EXPECT_FALSE(c.global->functionExists("local", ""));
  EXPECT_EQ(c.global->getFunction("local", ""), nullptr);
  EXPECT_FALSE(grandchild->functionExists("pulse", "(wave)"));
  EXPECT_EQ(grandchild->getFunctionSignatures("pulse"),
            (std::vector<std::string>{"pulse(string)", "pulse(var, const)"}));
  EXPECT_FALSE(grandchild->functionExistsLocally("pulse", "(string)"));
  EXPECT_TRUE(child->functionExistsLocally("pulse", "(string)"));
}

TEST(UserFunctionsTest, OverloadsAmongManyNamesKeepDefinitionOrder) {
  Compilation c(CATRELLI);
  auto child = c.global->createChildScope("block");
  std::vector<std::shared_ptr<Resources::Function>> fs;
  for (int i = 0; i < 200; ++i) {
    c.global->addFunction("g" + std::to_string(i), "()", 1);
    if (i == 50) fs.push_back(c.global->addFunction("f", "(string)", 1));
    if (i == 120) fs.push_back(c.global->addFunction("f", "(const)", 1));
  }
  fs.push_back(child->addFunction("f", "(wave)", 1));
  // Put into the list directly, as a scan of the list would meet it.
  auto direct = std::make_shared<Resources::Function>("f", "(var, var)", 1, c.global);
  c.global->functions.push_back(direct);
  EXPECT_EQ(child->getFunctionSignatures("f"),
            (std::vector<std::string>{"f(wave)", "f(string)", "f(const)", "f(var, var)"}));
  EXPECT_EQ(child->getFunction("f", "(cvar)"), fs[1]);
  EXPECT_EQ(child->getFunction("f", "(wave)"), fs[2]);
  EXPECT_EQ(child->getFunction("f", "(const, cvar)"), direct);
  EXPECT_TRUE(child->functionExists("g199", ""));
  EXPECT_FALSE(child->functionExists("g200", ""));
  EXPECT_EQ(resourcesError([&] { c.global->addFunction("f", "(var)", 1); }),
            "tried to define 'f' but it is already defined");
  EXPECT_FALSE(c.global->hasMainFunction());
  c.global->addFunction("main", "()", 1);
  EXPECT_TRUE(c.global->hasMainFunction());
}

TEST(UserFunctionsTest, ParametersAreDeclaredInTheBodyScope) {
  Compilation c(CATRELLI);
  auto f = c.global->addFunction("f", "(var, string, const, wave, cvar)", 2);
  EXPECT_EQ(f->scope->name, "f");
  EXPECT_EQ(f->scope->parent.lock(), c.global);
  EXPECT_EQ(f->scope->returnType, 2);
  EXPECT_EQ(f->scope->fallback, c.staticScope);
  const std::pair<const char*, std::int32_t> params[] = {
      {"a", 2}, {"b", 3}, {"c", 4}, {"d", 5}, {"e", 6}};
  for (const auto& [name, type] : params) f->declareArgument(name, type);
  ASSERT_EQ(f->parameters.size(), 5u);
  ASSERT_EQ(f->scope->variables.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    const auto& p = f->parameters[i];
    EXPECT_EQ(p.name, params[i].first);
    EXPECT_EQ(p.type, params[i].second);
    EXPECT_EQ(p.attribute, 0);
    EXPECT_EQ(p.value.kind(), 0);
    EXPECT_EQ(p.reg, -1);
    EXPECT_TRUE(p.initialised);
    const auto& declared = f->scope->variables[i];
    EXPECT_EQ(declared.attribute, params[i].second == 2 ? 0 : 2);
    EXPECT_TRUE(declared.initialised) << declared.name;
  }
  EXPECT_GE(f->scope->variables[0].reg, 1);
  EXPECT_EQ(resourcesError([&] { f->declareArgument("a", 4); }),
            "tried to define 'a' but it is already defined");
  EXPECT_EQ(f->parameters.size(), 5u);
}

TEST(UserFunctionsTest, ParameterTypesAreChecked) {
  Compilation c(CATRELLI);
  auto f = c.global->addFunction("f", "(var)", 4);
  EXPECT_EQ(resourcesError([&] { f->declareArgument("x", 2); }),
            "function 'f' can't have a var argument with a const return value");
  auto g = c.global->addFunction("g", "(void)", 1);
  EXPECT_EQ(resourcesError([&] { g->declareArgument("p", 1); }),
            "invalid argument type void in function 'g'; expects argument 'p' to be const, cvar, "
            "string, wave or var");
  EXPECT_EQ(resourcesError([&] { g->declareArgument("p", 0); }),
            "invalid argument type notype in function 'g'; expects argument 'p' to be const, "
            "cvar, string, wave or var");
  EXPECT_TRUE(f->parameters.empty());
  EXPECT_TRUE(g->parameters.empty());
}

// A stand-in with the tree node's public fields: the declaration reads only those.
struct ParameterNode {
  std::int32_t type = 3;
  std::string text;
  std::int32_t varType = 0;
  std::vector<std::shared_ptr<ParameterNode>> children;
};

TEST(UserFunctionsTest, ParameterNodesDeclareOneArgumentPerParameter) {
  Compilation c(CATRELLI);
  auto f = c.global->addFunction("f", "(const, wave)", 1);
  f->declareArguments(std::shared_ptr<ParameterNode>());
  EXPECT_TRUE(f->parameters.empty());
  auto list = std::make_shared<ParameterNode>();
  list->type = 8;
  list->children = {std::make_shared<ParameterNode>(ParameterNode{3, "amp", 4, {}}),
                    std::make_shared<ParameterNode>(ParameterNode{3, "shape", 5, {}})};
  f->declareArguments(list);
  ASSERT_EQ(f->parameters.size(), 2u);
  EXPECT_EQ(f->parameters[1].name, "shape");
  EXPECT_EQ(f->parameters[1].type, 5);

  auto g = c.global->addFunction("g", "(cvar)", 1);
  g->declareArguments(std::make_shared<ParameterNode>(ParameterNode{3, "n", 6, {}}));
  ASSERT_EQ(g->parameters.size(), 1u);
  EXPECT_EQ(g->scope->variables[0].type, 6);
}

TEST(UserFunctionsTest, EveryCallGetsAFreshScope) {
  Compilation c(CATRELLI);
  auto f = c.global->addFunction("pulse", "(var, const)", 2);
  f->declareArgument("v", 2);
  f->declareArgument("k", 4);
  f->scope->returnRegister = 9;

  f->newCallScope();
  auto firstCall = f->scope;
  EXPECT_EQ(firstCall->name, "pulse(var, const)");
  EXPECT_EQ(firstCall->parent.lock(), c.global);
  EXPECT_EQ(firstCall->returnType, 2);
  EXPECT_EQ(firstCall->returnRegister, 9);
  ASSERT_EQ(firstCall->variables.size(), 2u);
  EXPECT_EQ(firstCall->variables[0].reg, -1);
  EXPECT_TRUE(c.global->children.empty());
  firstCall->writeConst("k", 0, true, 3.0);
  firstCall->declareCvar("local", 0);
  const std::int32_t reg = firstCall->getRegister("v");
  EXPECT_EQ(firstCall->getRegister("v"), reg);

  f->newCallScope();
  EXPECT_NE(f->scope, firstCall);
  EXPECT_FALSE(f->scope->variableExists("local"));
  EXPECT_EQ(f->scope->readConst("k", false).value.kind(), 0);
}

}  // namespace
}  // namespace quvane::kadrel
