// The recorder's parameters as a client sets them: the defaults, the buffer rule that keeps delay
// and duration inside the buffer, the grid counts that stay positive, the choices and the grid's
// memory, the resolution of the trigger source with its refusals, and the made-by-buffer-size
// constructor.

#include <regex>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quvane/api_session/api_session.hpp"
#include "quvane/dataserver_sim/data_server_sim.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/qv_result.h"

namespace quvane::test {
namespace {

class RecorderParamsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.start();
    api.connect("127.0.0.1", server.port(), QV_API_LEVEL6, "");
    handle = api.createModule("record");
  }

  void set(const std::string& path, int64_t value) { api.setModuleParameter<int64_t>(handle, path, value); }
  void set(const std::string& path, double value) { api.setModuleParameter<double>(handle, path, value); }
  void setString(const std::string& path, const std::string& value) {
    api.setModuleParameter<std::string>(handle, path, value);
  }
  double getDouble(const std::string& path) { return api.moduleGetDouble(handle, path); }
  int64_t getInt(const std::string& path) { return api.moduleGetInt(handle, path); }

  /// A set whose change action refuses: the failure reaches the caller with the next get.
  std::string failureOf(const std::string& path, const std::string& value) {
    try {
      setString(path, value);
      getInt("0/type");
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  sim::DataServerSim server;
  ApiSession api;
  uint64_t handle = 0;
};

TEST_F(RecorderParamsTest, AFreshRecorderHasTheTriggerDefaults) {
  EXPECT_EQ(getDouble("buffersize"), 1.0);
  EXPECT_EQ(getInt("flags"), 1);
  EXPECT_EQ(getInt("historylength"), 100000);
  EXPECT_EQ(getInt("0/type"), 1);
  EXPECT_EQ(getInt("0/count"), 1);
  EXPECT_EQ(getDouble("0/delay"), -0.001);
  EXPECT_EQ(getDouble("0/duration"), 0.01);
  EXPECT_EQ(getInt("0/grid/cols"), 512);
  EXPECT_EQ(getInt("0/grid/rows"), 1);
  EXPECT_EQ(getDouble("0/holdoff/time"), 0.2);
  EXPECT_EQ(getInt("triggered"), 0);
  EXPECT_TRUE(api.moduleFinished(handle));
}

TEST_F(RecorderParamsTest, TheBufferRuleKeepsDelayAndDurationInsideTheBuffer) {
  set("buffersize", 0.05);
  EXPECT_DOUBLE_EQ(getDouble("buffersize"), 0.1);

  set("buffersize", 1.0);
  set("0/delay", -0.95);
  EXPECT_DOUBLE_EQ(getDouble("0/delay"), -0.95) << "a delay alone does not run the rule";
  set("buffersize", 2.0);
  set("buffersize", 1.0);
  EXPECT_DOUBLE_EQ(getDouble("0/delay"), -0.9);

  set("0/delay", -0.001);
  set("0/duration", 2.0);
  EXPECT_DOUBLE_EQ(getDouble("buffersize"), 2.2);
  set("0/duration", 0.01);
  EXPECT_DOUBLE_EQ(getDouble("buffersize"), 1.0);

  set("0/duration", 0.0);
  EXPECT_DOUBLE_EQ(getDouble("0/duration"), 1e-6);
}

TEST_F(RecorderParamsTest, GridCountsOfZeroOrLessBecomeOne) {
  for (const char* name : {"0/grid/cols", "0/grid/rows", "0/grid/repetitions"}) {
    SCOPED_TRACE(name);
    set(name, int64_t{-3});
    EXPECT_EQ(getInt(name), 1);
    set(name, int64_t{7});
    EXPECT_EQ(getInt(name), 7);
  }
}

TEST_F(RecorderParamsTest, TheTriggerSourceMustResolveToAnAbsolutePath) {
  EXPECT_EQ(failureOf("0/triggernode", "dev1/demods/0/sample.x"),
            "The parameter 'trigger/0/triggernode' must be an absolute path.");
  EXPECT_EQ(failureOf("0/triggernode", "/DEV1/demods/0/sample.x"), "");
  EXPECT_EQ(failureOf("0/triggernode", ""), "");
  EXPECT_EQ(failureOf("0/path", "demods/0/sample"),
            "Device has not been set. The parameter 'trigger/device' must be set to a device ID in order for the "
            "recorder module to work.");
  EXPECT_EQ(failureOf("device", "dev2345"), "");
  EXPECT_EQ(failureOf("0/path", "demods/1/sample"), "");
}

TEST_F(RecorderParamsTest, AForcedTriggerReadsBackZeroAndEveryParameterTakesTheWholeRange) {
  set("forcetrigger", int64_t{1});
  EXPECT_EQ(getInt("forcetrigger"), 0);
  set("0/count", int64_t{1} << 31);
  EXPECT_EQ(getInt("0/count"), int64_t{1} << 31);
  set("0/delay", -0.5);
  EXPECT_EQ(getDouble("0/delay"), -0.5);
  set("0/level", -1e300);
  EXPECT_EQ(getDouble("0/level"), -1e300);
  set("0/hysteresis", 0.25);
  EXPECT_EQ(getDouble("0/hysteresis"), 0.25);
}

// Choices the recorder took without a look, checked as the DAQ module checks them: a value beyond
// them is clamped with the warning that names the value taken, one between two of them refused.
TEST_F(RecorderParamsTest, ChoicesAreCheckedAsTheDaqModuleChecksThem) {
  struct Case {
    const char* path;
    int64_t given;
    int64_t taken;
  };
  for (const Case c : {Case{"0/grid/direction", -1, 0}, Case{"0/grid/direction", 3, 2}, Case{"0/grid/operation", -1, 0},
                       Case{"0/grid/operation", 5, 1}, Case{"0/source", -1, 0}, Case{"0/source", 300, 254},
                       Case{"historylength", -1, 0}, Case{"historylength", 2000000, 1000000}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(api.setModuleParameterAndReport<int64_t>(handle, c.path, c.given).value_or("<none>"),
              "Module parameter /" + std::string(c.path) + " clamped from " + std::to_string(c.given) + " to " +
                  std::to_string(c.taken));
    EXPECT_EQ(getInt(c.path), c.taken);
  }
  set("0/source", int64_t{3});
  for (const int64_t between : {10, 99, 253}) {
    try {
      set("0/source", between);
      ADD_FAILURE() << between << " taken";
    } catch (const QVAPIException& e) {
      EXPECT_EQ(std::string(e.what()), "The value " + std::to_string(between) + " is not accepted for 0/source.");
      EXPECT_EQ(e.code(), QV_ERROR_INVALID_ARGUMENT);
    }
    EXPECT_EQ(getInt("0/source"), 3);
  }
}

// A grid of 8388608 columns by 100 rows grew to gigabytes within seconds: the set that makes it
// is refused before anything is allocated, naming both and the bytes, and the grid stays.
TEST_F(RecorderParamsTest, AGridBeyondTheMemoryAGridMayTakeIsRefused) {
  // Long enough for a column of every one of these columns to hold a tick.
  set("0/duration", 0.5);
  set("0/grid/cols", int64_t{8388608});
  try {
    set("0/grid/rows", int64_t{100});
    ADD_FAILURE() << "taken";
  } catch (const QVAPIException& e) {
    std::smatch bytes;
    const std::string text = e.what();
    ASSERT_TRUE(std::regex_match(text, bytes,
                                 std::regex("A grid of 100 rows \\(0/grid/rows\\) and 8388608 columns \\(0/grid/cols\\) "
                                            "takes ([0-9]+) bytes for each signal, more than the 1073741824 bytes a "
                                            "grid may take\\.")))
        << text;
    // Every cell holds at least a count and a timestamped sample.
    EXPECT_GE(std::stoull(bytes[1]), 100ull * 8388608 * 16);
    EXPECT_EQ(e.code(), QV_ERROR_INVALID_ARGUMENT);
  }
  EXPECT_EQ(getInt("0/grid/rows"), 1);
  EXPECT_EQ(getInt("0/grid/cols"), 8388608);
}

// Columns shorter than the device's clock tick are refused on the set, naming both settings, and
// not met by the run later.
TEST_F(RecorderParamsTest, MoreColumnsThanTheDurationHasTicksAreRefused) {
  setString("device", "dev2345");
  set("0/duration", 0.01);
  try {
    set("0/grid/cols", int64_t{1000000});
    ADD_FAILURE() << "taken";
  } catch (const QVAPIException& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("is not accepted for 0/grid/cols"));
    EXPECT_THAT(e.what(), ::testing::HasSubstr("0/duration of 0.01 s"));
    EXPECT_EQ(e.code(), QV_ERROR_INVALID_ARGUMENT);
  }
  EXPECT_NE(getInt("0/grid/cols"), 1000000);
  set("0/grid/cols", int64_t{100});
  EXPECT_EQ(getInt("0/grid/cols"), 100);
}

TEST_F(RecorderParamsTest, TheBufferedConstructorTakesFlagsAndAtLeastOneSecond) {
  struct Case {
    uint32_t flags;
    double seconds;
    double expected;
  };
  for (const Case c : {Case{9, 3.5, 3.5}, Case{1, 0.2, 1.0}}) {
    const uint64_t recorder = api.createRecorderModuleWithBuffer(c.flags, c.seconds);
    EXPECT_EQ(api.moduleGetInt(recorder, "flags"), c.flags);
    EXPECT_EQ(api.moduleGetDouble(recorder, "buffersize"), c.expected);
  }
}

}  // namespace
}  // namespace quvane::test
