#include "scope_fixture.hpp"

#include <thread>

namespace quvane::kadrel {
namespace {

using testing::Compilation;

// The first output of the 64-bit Mersenne Twister with its default seed 5489, as the C++
// standard fixes the generator; checked beside libstdc++'s own engine.
constexpr std::uint64_t kFirstDrawOfSeed5489 = 14514284786278117030ull;

TEST(GlobalResourcesTest, TheRandomEngineRestartsWithEveryGlobalScope) {
  std::mt19937_64 reference(5489);
  const std::uint64_t expected = reference();
  EXPECT_EQ(expected, kFirstDrawOfSeed5489);
  for (int round = 0; round < 2; ++round) {
    Compilation c(CATRELLI);
    EXPECT_EQ(getRandomEngine()(), expected);
    getRandomEngine().seed(77);  // a program may reseed; the next compilation starts over
  }
}

TEST(GlobalResourcesTest, EachThreadHasItsOwnEngineStartingAtTheDefaultSeed) {
  Compilation c(CATRELLI);
  getRandomEngine()();
  std::uint64_t otherFirst = 0;
  std::thread([&] { otherFirst = getRandomEngine()(); }).join();
  EXPECT_EQ(otherFirst, kFirstDrawOfSeed5489);
  std::mt19937_64 reference;
  reference();
  EXPECT_EQ(getRandomEngine()(), reference());
}

TEST(GlobalResourcesTest, RootScopesAreNamedAndLinked) {
  Compilation c(EVRANO);
  EXPECT_EQ(c.staticScope->name, "static");
  EXPECT_EQ(c.global->name, "global");
  EXPECT_EQ(c.staticScope->fallback, nullptr);
  EXPECT_EQ(c.global->fallback, c.staticScope);
  EXPECT_TRUE(c.global->parent.expired());
}

TEST(GlobalResourcesTest, DeprecatedConstantsWarnAtEveryUse) {
  Compilation c(CATRELLI);
  auto child = c.global->createChildScope("block");
  EXPECT_EQ(child->readConst("AWG_MONITOR_TRIGGER", true).value.toDouble(), 32.0);
  EXPECT_EQ(child->getVarType("AWG_INTEGRATION_ARM"), 4);
  EXPECT_EQ(c.warnings,
            (std::vector<std::string>{
                "constant 'AWG_MONITOR_TRIGGER' is deprecated, please use 'startQA' function",
                "constant 'AWG_INTEGRATION_ARM' is deprecated, please use 'startQA' function"}));
  // Existence checks do not pass through the watching look-up.
  EXPECT_TRUE(child->variableExists("AWG_INTEGRATION_TRIGGER"));
  EXPECT_EQ(c.warnings.size(), 2u);
  c.global->readConst("AWG_TRIGGER1", true);
  EXPECT_EQ(c.warnings.size(), 2u);

  Compilation qa(FENVIKQA);
  EXPECT_EQ(qa.global->findVariable("AWG_MONITOR_TRIGGER"), nullptr);
  EXPECT_TRUE(qa.warnings.empty());
}

TEST(GlobalResourcesTest, AnEmptyWarningCallbackFailsTheLookUp) {
  auto s = std::make_shared<StaticResources>(nullptr);
  s->declareConst("AWG_MONITOR_TRIGGER", 0, 32);
  EXPECT_THROW(s->findVariable("AWG_MONITOR_TRIGGER"), std::bad_function_call);
}

TEST(GlobalResourcesTest, AnyLookUpOfTheSampleRateIsRecorded) {
  Compilation none(EVRANO);
  EXPECT_FALSE(none.staticScope->deviceSampleRateUsed);
  none.global->variableExists("DEVICE_SAMPLE_RATE");
  none.global->isDefinedInScope("DEVICE_SAMPLE_RATE");
  EXPECT_FALSE(none.staticScope->deviceSampleRateUsed);
  // Not defined on this device without a configured rate, and still recorded.
  EXPECT_EQ(none.global->createChildScope("x")->findVariable("DEVICE_SAMPLE_RATE"), nullptr);
  EXPECT_TRUE(none.staticScope->deviceSampleRateUsed);
}

}  // namespace
}  // namespace quvane::kadrel
