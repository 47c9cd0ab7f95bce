// The "pllAdvisor" module made by an API session on a connection to the simulated data server, and
// used through the session's module operations as a front end uses it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "quvane/api_session/api_session.hpp"
#include "quvane/module_base/core_module.hpp"
#include "quvane/dataserver_sim/data_server_sim.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/nodes/qv_data_waves.hpp"
#include "quvane/test/eventually.hpp"
#include "quvane/test/exception_text.hpp"
#include "quvane/test/log_capture.hpp"
#include "quvane/test/occurrences.hpp"
#include "quvane/test/runnable_steps.hpp"

namespace quvane::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kChange = "Detected PLL coefficient change. Will calculate frequency response.";

class PllAdvisorModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.start();
    api.connect("127.0.0.1", server.port(), QV_API_LEVEL6, "");
    handle = api.createModule("pllAdvisor");
  }

  double getDouble(const std::string& path) { return api.moduleGetDouble(handle, path); }
  int64_t getInt(const std::string& path) { return api.moduleGetInt(handle, path); }
  template <typename T>
  void set(const std::string& path, T value) {
    api.setModuleParameter(handle, path, value);
  }

  CoreAdvisorWave bode() {
    const CoreNodeTree tree = api.moduleGet(handle, "bode");
    const auto found = tree.find("/bode");
    if (found == tree.end()) return {};
    const auto* node = dynamic_cast<const qvData<CoreAdvisorWave>*>(found->second.get());
    if (node == nullptr || node->chunkList().empty() || node->chunkList().back()->samples.empty()) return {};
    return node->chunkList().back()->samples.back();
  }

  /// Execute, then the response of the default coefficients.
  bool executeAndAwaitTheFirstResponse() {
    api.moduleExecute(handle);
    return eventually([&] { return bode().getHeader().samplecount == 250; });
  }

  /// Lets the module's loop run `steps` whole steps that see every set made so far: a check that
  /// the module does nothing then has given it the chance to.
  void awaitModuleSteps(uint64_t steps) { ASSERT_TRUE(awaitSteps(api.getModuleByHandle(handle), steps)); }

  /// Waits for a publication: "calculate" back at 0 and "pllbw" different from `before`.
  bool published(double before) {
    return eventually([&] { return getInt("calculate") == 0 && getDouble("pllbw") != before; });
  }

  LogCapture log;
  sim::DataServerSim server;
  ApiSession api;
  uint64_t handle = 0;
};

TEST_F(PllAdvisorModuleTest, ParametersAfterCreation) {
  const std::vector<std::string> nodes = api.moduleListNodes(handle, "*", 0);
  for (const char* path : {"/p", "/i", "/d", "/targetbw", "/demodbw", "/center", "/order", "/rate", "/pllbw", "/pm",
                           "/pmfreq", "/calculate", "/targetfail", "/bode", "/mode", "/q", "/stable"}) {
    EXPECT_THAT(nodes, ::testing::Contains(path));
  }
  EXPECT_EQ(getDouble("p"), 1.0);
  EXPECT_EQ(getDouble("targetbw"), 10000.0);
  EXPECT_EQ(getDouble("demodbw"), 20000.0);
  EXPECT_EQ(getDouble("center"), 1e7);
  EXPECT_EQ(getDouble("q"), 1000.0);
  EXPECT_EQ(getInt("order"), 1);
  EXPECT_EQ(api.moduleProgress(handle), 0.0);
  try {
    set("pllbw", 5.0);
    ADD_FAILURE() << "a result was set";
  } catch (const QVException& e) {
    EXPECT_STREQ(e.what(), "Path pllbw is read-only.");
  }
  // Nothing is calculated before execute, whatever "calculate" holds.
  set("calculate", int64_t{1});
  awaitModuleSteps(4);
  EXPECT_EQ(getDouble("rate"), 0.0);
  EXPECT_EQ(getInt("calculate"), 1);
  EXPECT_EQ(bode().getHeader().samplecount, 0u);
}

TEST_F(PllAdvisorModuleTest, ExecutePublishesTheResponseOfTheDefaults) {
  ASSERT_TRUE(executeAndAwaitTheFirstResponse());
  EXPECT_EQ(getDouble("rate"), 14062500.0);
  EXPECT_EQ(getDouble("p"), 1.0);
  EXPECT_EQ(getDouble("i"), 0.0);
  EXPECT_EQ(getDouble("d"), 0.0);
  EXPECT_EQ(getDouble("demodbw"), 20000.0);
  EXPECT_EQ(getInt("order"), 1);
  EXPECT_EQ(getInt("calculate"), 0);
  // kp = -180: the loop's sign is wrong for positive P, so the margin is far from stable.
  EXPECT_EQ(getInt("stable"), getDouble("pm") >= 60.0 ? 1 : 0);
  EXPECT_EQ(getInt("targetfail"), 10000.0 > getDouble("pllbw") ? 1 : 0);
  const CoreAdvisorWave wave = bode();
  EXPECT_EQ(wave.getHeader().sampleformat, 0);
  EXPECT_EQ(wave.getHeader().flags, 0);
  ASSERT_EQ(wave.getSignals().at("grid").size(), 250u);
  EXPECT_NEAR(wave.getSignals().at("grid").front(), 0.1, 1e-15);
  EXPECT_NEAR(wave.getSignals().at("grid").back(), 2e5, 1e-8);
  EXPECT_EQ(occurrences(log.text(), kChange), 1u);
}

TEST_F(PllAdvisorModuleTest, CalculateSearchesAndPublishes) {
  ASSERT_TRUE(executeAndAwaitTheFirstResponse());
  const double before = getDouble("pllbw");
  set("targetbw", 10000.0);
  set("order", int64_t{4});
  set("d", 0.5);
  set("calculate", int64_t{1});
  ASSERT_TRUE(published(before));
  EXPECT_EQ(getDouble("d"), 0.0);
  EXPECT_EQ(getInt("order"), 4);
  EXPECT_NEAR(getDouble("demodbw"), 21721.15, 0.01);
  EXPECT_EQ(getDouble("rate"), 14062500.0 / 4.0);
  EXPECT_LT(getDouble("p"), 0.0);
  EXPECT_LT(getDouble("i"), 0.0);
  const double bw = getDouble("pllbw");
  EXPECT_NEAR(bw / 10000.0, 1.02, 0.005);
  EXPECT_EQ(getInt("targetfail"), 0);
  EXPECT_EQ(getInt("stable"), 1);
  EXPECT_GE(getDouble("pm"), 60.0);
  EXPECT_GT(getDouble("pmfreq"), 0.0);

  // The published coefficients are no change: the module stays idle.
  const size_t changes = occurrences(log.text(), kChange);
  awaitModuleSteps(4);
  EXPECT_EQ(occurrences(log.text(), kChange), changes);
  EXPECT_EQ(getDouble("pllbw"), bw);

  // A target the loop cannot reach: "targetfail".
  set("targetbw", 100000.0);
  set("order", int64_t{1});
  set("calculate", int64_t{1});
  ASSERT_TRUE(published(bw));
  EXPECT_EQ(getInt("targetfail"), getDouble("targetbw") > getDouble("pllbw") ? 1 : 0);
  EXPECT_EQ(getInt("targetfail"), 1);
}

TEST_F(PllAdvisorModuleTest, CoefficientChangesRecalculate) {
  ASSERT_TRUE(executeAndAwaitTheFirstResponse());
  struct Case {
    const char* path;
    double value;
    const char* checked;
    double published;
  };
  for (const Case& c : {Case{"rate", 100000.0, "rate", 14062500.0 / 128.0}, Case{"rate", -3.0, "rate", 14062500.0},
                        Case{"demodbw", 2e6, "demodbw", 1e6}, Case{"p", -20.0, "p", -20.0},
                        Case{"i", -300.0, "i", -300.0}, Case{"d", 1e-6, "d", 1e-6}}) {
    const size_t changes = occurrences(log.text(), kChange);
    set(c.path, c.value);
    ASSERT_TRUE(eventually([&] { return occurrences(log.text(), kChange) > changes; }, 5s)) << c.path << " " << c.value;
    ASSERT_TRUE(eventually([&] { return getDouble(c.checked) == c.published; })) << c.path << " " << c.value;
  }
  EXPECT_TRUE(log.hasLine("warning", "Demodulator bandwidth larger than 1MHz is not supported for PLL."));
  // Stored only: no recalculation.
  const size_t changes = occurrences(log.text(), kChange);
  set("mode", int64_t{3});
  set("q", -2.5);
  set("center", 42.0);
  awaitModuleSteps(4);
  EXPECT_EQ(getInt("mode"), 3);
  EXPECT_EQ(getDouble("q"), -2.5);
  EXPECT_EQ(getDouble("center"), 42.0);
  EXPECT_EQ(occurrences(log.text(), kChange), changes);
}

TEST_F(PllAdvisorModuleTest, SetsDuringACalculationAreKept) {
  ASSERT_TRUE(executeAndAwaitTheFirstResponse());
  // Written as soon as the module has taken a change or a search: the value lands while the
  // calculation runs or just after it; either way it stays and is calculated.
  const size_t changes = occurrences(log.text(), kChange);
  set("p", -30.0);
  ASSERT_TRUE(eventually([&] { return occurrences(log.text(), kChange) > changes; }));
  set("i", -77.0);
  ASSERT_TRUE(eventually([&] { return occurrences(log.text(), kChange) > changes + 1; }));
  const size_t searches = occurrences(log.text(), "Kp search: ");
  set("calculate", int64_t{1});
  ASSERT_TRUE(eventually([&] { return occurrences(log.text(), "Kp search: ") > searches; }));
  set("d", 2e-7);
  ASSERT_TRUE(eventually([&] { return getInt("calculate") == 0; }));
  awaitModuleSteps(4);
  EXPECT_EQ(getDouble("d"), 2e-7);
  EXPECT_NE(getDouble("i"), -77.0) << "the search published its own I";
}

// Orders beyond one to eight and a "calculate" other than 0 or 1 are clamped by their sets, with
// the warning: the search and the response go on with the nearest. An order of 9 used to fail the
// module's thread, and a "calculate" of 2 left the module idle for good.
TEST_F(PllAdvisorModuleTest, IllegalOrdersAndCalculateValuesAreClamped) {
  ASSERT_TRUE(executeAndAwaitTheFirstResponse());
  double before = getDouble("pllbw");
  set("order", int64_t{0});
  EXPECT_EQ(getInt("order"), 1);
  EXPECT_TRUE(eventually([&] { return log.hasLine("warning", "Module parameter /order clamped from 0 to 1"); }));
  set("targetbw", 1000.0);
  set("calculate", int64_t{2});
  EXPECT_EQ(getInt("calculate"), 1);
  ASSERT_TRUE(published(before));
  EXPECT_EQ(getInt("order"), 1);
  before = getDouble("pllbw");
  set("order", int64_t{9});
  EXPECT_EQ(getInt("order"), 8);
  ASSERT_TRUE(eventually([&] { return getDouble("pllbw") != before; }));
  EXPECT_EQ(getInt("order"), 8);
  EXPECT_FALSE(api.moduleFinished(handle));
}

TEST_F(PllAdvisorModuleTest, ValuesThatAreNotNumbersAreRefusedNamingTheParameter) {
  ASSERT_TRUE(executeAndAwaitTheFirstResponse());
  for (const char* path : {"p", "i", "d", "targetbw", "demodbw", "center", "rate", "q"}) {
    const double kept = getDouble(path);
    for (const double value : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
      EXPECT_THAT(messageOf([&] { set(path, value); }),
                  ::testing::MatchesRegex(std::string("The value [-a-z]+ is not accepted for ") + path + "\\."));
    }
    EXPECT_EQ(getDouble(path), kept) << path;
  }
  const double before = getDouble("pllbw");
  set("targetbw", 5000.0);
  set("calculate", int64_t{1});
  EXPECT_TRUE(published(before));
}

}  // namespace
}  // namespace quvane::test
