#include "scope_fixture.hpp"

namespace quvane::kadrel {
namespace {

using testing::Compilation;
using testing::resourcesError;

TEST(VariablesTest, DeclarationsMakeTheirInitialRecords) {
  Compilation c(CATRELLI);
  auto& s = *c.global;
  s.declareVar("v", 0);
  s.declareVar("va", 2);
  s.declareString("s", 3);
  s.declareConst("c", 1);
  s.declareConst("cv", 0, 2.5);
  s.declareCvar("x", 2);
  s.declareWave("w", 3);
  s.declareWave("wn", std::string("gauss"));

  struct Expected {
    const char* name;
    std::int32_t type, attribute, valueKind, reg;
    bool initialised;
  };
  const Expected table[] = {
      {"v", 2, 0, 1, 1, false},  {"va", 2, 0, 1, 2, true},   {"s", 3, 3, 5, -1, false},
      {"c", 4, 1, 1, -1, false}, {"cv", 4, 0, 4, -1, true},  {"x", 6, 2, 1, -1, true},
      {"w", 5, 3, 5, -1, true},  {"wn", 5, 0, 5, -1, true},
  };
  ASSERT_EQ(s.variables.size(), std::size(table));
  for (std::size_t i = 0; i < std::size(table); ++i) {
    const auto& v = s.variables[i];
    const auto& e = table[i];
    EXPECT_EQ(v.name, e.name);
    EXPECT_EQ(v.type, e.type) << e.name;
    EXPECT_EQ(v.attribute, e.attribute) << e.name;
    EXPECT_EQ(v.value.kind(), e.valueKind) << e.name;
    EXPECT_EQ(v.reg, e.reg) << e.name;
    EXPECT_EQ(v.initialised, e.initialised) << e.name;
    EXPECT_FALSE(v.locked) << e.name;
  }
  EXPECT_EQ(s.variables[4].value.toDouble(), 2.5);
  EXPECT_EQ(s.variables[7].value.toString(), "gauss");
}

TEST(VariablesTest, NamesDefinedInTheScopeOrPredefinedCannotBeDeclaredAgain) {
  Compilation c(FENVIKSG);
  c.global->declareCvar("a", 0);
  const std::string already = "tried to define 'a' but it is already defined";
  EXPECT_EQ(resourcesError([&] { c.global->declareVar("a", 0); }), already);
  EXPECT_EQ(resourcesError([&] { c.global->declareString("a", 0); }), already);
  EXPECT_EQ(resourcesError([&] { c.global->declareWave("a", std::string("w")); }), already);
  auto child = c.global->createChildScope("inner");
  EXPECT_NO_THROW(child->declareConst("a", 0, 1.0));
  for (const char* predefined : {"M_PI", "true"})
    EXPECT_EQ(resourcesError([&] { child->declareCvar(predefined, 0); }),
              std::string("tried to define '") + predefined + "' but it is already defined");
  // A refused var declaration takes no register.
  const std::uint32_t next = Resources::getRegisterCounter();
  EXPECT_THROW(c.global->declareVar("a", 0), ResourcesException);
  EXPECT_EQ(Resources::getRegisterCounter(), next);
  EXPECT_EQ(c.global->variables.size(), 1u);
}

TEST(VariablesTest, AVarMustBeWrittenBeforeItIsRead) {
  Compilation c(EVRANO);
  c.global->declareVar("v", 0);
  EXPECT_EQ(resourcesError([&] { c.global->readVar("v"); }),
            "tried to access uninitialized variable 'v'");
  c.global->writeVar("v");
  EXPECT_NO_THROW(c.global->readVar("v"));
  c.global->declareVar("arg", 2);
  EXPECT_NO_THROW(c.global->readVar("arg"));
}

TEST(VariablesTest, ReadersCheckTheType) {
  Compilation c(CATRELLI);
  auto& s = *c.global;
  s.declareString("str", 0);
  s.writeString("str", "hello", 0);
  s.declareWave("wav", std::string("w1"));
  s.declareConst("con", 0, 3.0);
  s.declareCvar("cva", 0);
  s.writeCvar("cva", 0, 4.0);

  EXPECT_EQ(resourcesError([&] { s.readVar("str"); }), "type mismatch, can't read string as var");
  for (const char* name : {"con", "cva", "wav"}) EXPECT_NO_THROW(s.readVar(name)) << name;

  struct Case {
    std::function<void()> read;
    const char* message;
  };
  const Case cases[] = {
      {[&] { s.readString("wav", true); }, "type mismatch, can't read wave as string"},
      {[&] { s.readWave("str", true); }, "type mismatch, can't read string as wave"},
      {[&] { s.readConst("cva", true); }, "type mismatch, can't write const to cvar"},
      {[&] { s.readCvar("con", true); }, "type mismatch, can't write CVAR to const"},
      {[&] { s.readConst("ghost", false); }, "tried to access uninitialized variable 'ghost'"},
  };
  for (const auto& k : cases) EXPECT_EQ(resourcesError(k.read), k.message);

  const EvalResultValue str = s.readString("str", true);
  EXPECT_EQ(str.type, 3);
  EXPECT_EQ(str.value.toString(), "hello");
  EXPECT_EQ(str.reg, -1);
  EXPECT_EQ(s.readWave("wav", true).value.toString(), "w1");
  EXPECT_EQ(s.readConst("con", true).value.toDouble(), 3.0);
  const EvalResultValue cv = s.readCvar("cva", true);
  EXPECT_EQ(cv.type, 6);
  EXPECT_EQ(cv.value.kind(), 4);
  EXPECT_EQ(cv.value.toDouble(), 4.0);
}

TEST(VariablesTest, AConstWithoutValueIsWrittenOnce) {
  Compilation c(CATRELLI);
  c.global->declareConst("k", 0);
  EXPECT_EQ(resourcesError([&] { c.global->readConst("k", true); }),
            "tried to access uninitialized variable 'k'");
  const EvalResultValue unset = c.global->readConst("k", false);
  EXPECT_EQ(unset.value.kind(), 1);
  EXPECT_EQ(unset.value.toDouble(), 0.0);

  c.global->writeConst("k", 0, false, 1.5);
  EXPECT_EQ(resourcesError([&] { c.global->writeConst("k", 0, false, 2.5); }),
            "tried to modify const value");
  EXPECT_EQ(c.global->readConst("k", true).value.toDouble(), 1.5);
  c.global->writeConst("k", 1, true, 2.5);
  EXPECT_EQ(c.global->readConst("k", true).value.toDouble(), 2.5);
  EXPECT_EQ(c.global->readConst("k", true).attribute, 1);

  EXPECT_EQ(resourcesError([&] { c.global->writeConst("M_PI", 0, false, 3.0); }),
            "tried to modify const value");
}

TEST(VariablesTest, WritersCheckInOrderNotFoundTypeRestriction) {
  Compilation c(CATRELLI);
  c.global->declareCvar("n", 0);
  c.global->declareString("s", 0);
  auto loop = c.global->createChildScope("loop");
  loop->setScopeKind(Resources::Loop);
  struct Case {
    std::function<void()> write;
    const char* message;
  };
  const Case cases[] = {
      {[&] { loop->writeCvar("ghost", 0, 1); }, "tried to access uninitialized variable 'ghost'"},
      {[&] { loop->writeString("n", "x", 0); }, "type mismatch, can't write string to cvar"},
      {[&] { loop->writeVar("n"); }, "type mismatch, can't write var to cvar"},
      {[&] { loop->writeWave("s", "x", 0); }, "type mismatch, can't write wave to string"},
      {[&] { loop->writeCvar("n", 0, 1); },
       "can't modify a cvar variable depending on a var or inside of a repeat loop"},
      {[&] { loop->writeString("s", "x", 0); },
       "can't modify a string variable depending on a var or inside of a repeat loop"},
      {[&] { loop->writeConst("M_PI", 0, false, 1); },
       "can't modify a const variable depending on a var or inside of a repeat loop"},
  };
  for (const auto& k : cases) EXPECT_EQ(resourcesError(k.write), k.message);
  EXPECT_EQ(c.global->readCvar("n", false).value.toDouble(), 0.0);
  EXPECT_FALSE(c.global->findVariable("n")->initialised);

  auto block = c.global->createChildScope("block");
  block->writeCvar("n", 0, 5.0);
  EXPECT_EQ(c.global->readCvar("n", true).value.toDouble(), 5.0);
}

TEST(VariablesTest, WritesThroughALockedScopeKeepTheValueButMarkItWritten) {
  Compilation c(CATRELLI);
  c.global->declareCvar("n", 0);
  c.global->writeCvar("n", 0, 1.0);
  c.global->declareString("s", 0);
  auto branch = c.global->createChildScope("not-taken");
  branch->locked = true;
  branch->writeCvar("n", 1, 7.0);
  branch->writeString("s", "changed", 0);
  EXPECT_EQ(c.global->readCvar("n", true).value.toDouble(), 1.0);
  EXPECT_EQ(c.global->readCvar("n", true).attribute, 0);
  EXPECT_TRUE(c.global->findVariable("s")->initialised);
  EXPECT_EQ(c.global->readString("s", true).value.toString(), "");
}

}  // namespace
}  // namespace quvane::kadrel
