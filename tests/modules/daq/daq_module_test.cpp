// The data acquisition module as a client meets it: made by name through an API session whose
// sessions run against the simulated data server over loopback; parameters, their corrections
// and texts, the device handler, start, progress and reads.

#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "quvane/api_session/api_session.hpp"
#include "quvane/dataserver_sim/data_server_sim.hpp"
#include "quvane/module_base/core_module.hpp"
#include "quvane/nodes/core_node_tree.hpp"
#include "quvane/test/exception_text.hpp"
#include "quvane/test/log_capture.hpp"

namespace quvane::test {
namespace {

class DaqModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.start();
    api.connect("127.0.0.1", server.port(), QV_API_LEVEL6, "");
    handle = api.createModule("dataAcquisitionModule");
  }
  int64_t getInt(const std::string& path) { return api.moduleGetInt(handle, path); }
  double getDouble(const std::string& path) { return api.moduleGetDouble(handle, path); }
  void set(const std::string& path, int64_t value) { api.setModuleParameter<int64_t>(handle, path, value); }
  void set(const std::string& path, double value) { api.setModuleParameter<double>(handle, path, value); }
  /// Counts the lines that end with the message at the severity.
  static int count(const LogCapture& log, const std::string& severity, const std::string& message) {
    const std::string text = log.text();
    const std::string ending = "[" + severity + "] " + message + "\n";
    int n = 0;
    for (auto at = text.find(ending); at != std::string::npos; at = text.find(ending, at + 1)) ++n;
    return n;
  }

  sim::DataServerSim server;
  ApiSession api;
  uint64_t handle = 0;
};

TEST_F(DaqModuleTest, NewModuleShowsItsDefaults) {
  struct IntCase {
    const char* path;
    int64_t value;
  };
  const IntCase ints[] = {
      {"enable", 0},          {"buffercount", 2},      {"flags", 8},          {"clearhistory", 0},
      {"historylength", 100000}, {"endless", 0},       {"triggered", 0},      {"forcetrigger", 0},
      {"awgcontrol", 0},      {"preview", 0},          {"fft/absolute", 0},   {"fft/window", 1},
      {"spectrum/enable", 0}, {"spectrum/autobandwidth", 0}, {"spectrum/overlapped", 1}, {"type", 1},
      {"edge", 1},            {"count", 1},            {"findlevel", 0},      {"holdoff/count", 0},
      {"bits", 1},            {"bitmask", 1},          {"eventcount/mode", 1}, {"grid/mode", 4},
      {"grid/cols", 512},     {"grid/rows", 1},        {"grid/repetitions", 1}, {"grid/rowrepetition", 0},
      {"grid/direction", 0},  {"grid/waterfall", 0},   {"grid/overwrite", 0},
  };
  for (const auto& c : ints) EXPECT_EQ(getInt(c.path), c.value) << c.path;
  struct DoubleCase {
    const char* path;
    double value;
  };
  const DoubleCase doubles[] = {
      {"buffersize", 1.0}, {"refreshrate", 5.0}, {"spectrum/frequencyspan", 13000.0}, {"level", 0.0},
      {"hysteresis", 0.0}, {"holdoff/time", 0.2}, {"delay", -0.001}, {"duration", 0.01},
      {"bandwidth", 0.0}, {"pulse/min", 0.0}, {"pulse/max", 0.001},
  };
  for (const auto& c : doubles) EXPECT_EQ(getDouble(c.path), c.value) << c.path;
  EXPECT_EQ(api.moduleGetString(handle, "device"), "");
  EXPECT_EQ(api.moduleGetString(handle, "triggernode"), "");
}

TEST_F(DaqModuleTest, RefreshRateIsClampedWithItsOwnTexts) {
  LogCapture log;
  set("refreshrate", 1000.0);
  EXPECT_EQ(getDouble("refreshrate"), 200.0);
  EXPECT_EQ(getDouble("buffersize"), 0.1);
  EXPECT_TRUE(log.contains("A refresh rate larger than 200.0 Hz is not beneficial due to large processing load. "
                           "Will clamp refresh rate."))
      << log.text();
  set("refreshrate", 0.01);
  EXPECT_EQ(getDouble("refreshrate"), 0.1);
  EXPECT_TRUE(log.contains("A refresh rate smaller than 0.1 Hz is not beneficial due to long refresh times. "
                           "Will clamp refresh rate."))
      << log.text();
  EXPECT_TRUE(log.hasLine("status", "Updated the Data Acquisition Module buffer size automatically to 10s in order "
                                    "to match the requested recording time."))
      << log.text();
}

TEST_F(DaqModuleTest, FlagsKeepDetectAndWarnOfUnsupportedBits) {
  LogCapture log;
  set("flags", int64_t{0});
  EXPECT_EQ(getInt("flags"), 8);
  EXPECT_EQ(log.text().find("is not supported"), std::string::npos);
  set("flags", int64_t{3});
  EXPECT_EQ(getInt("flags"), 11);
  EXPECT_EQ(count(log, "warning", "Flag 'align' (2) is not supported by dataAcquisitionModule and will be ignored."), 2);
  EXPECT_EQ(count(log, "warning", "Flag 'fill' (1) is not supported by dataAcquisitionModule and will be ignored."), 2);
}

TEST_F(DaqModuleTest, DurationAndBuffersFollowEachOther) {
  struct Case {
    const char* what;
    double refresh;
    double duration;
    double delay;
    int64_t buffers;
    double expectedDuration;
    double expectedDelay;
  };
  // Buffer size 1/refresh; n = ceil((|delay| + duration + 0.1) / size), count n + 1 from 2 on.
  const Case cases[] = {
      {"long duration", 5.0, 5.0, -0.001, 27, 5.0, -0.001},
      {"three buffers", 5.0, 0.15, -0.001, 3, 0.15, -0.001},
      // 2^20 buffers at most; the duration is cut to their span, 2^20 x 0.2 - 0.1 s.
      {"a duration of 136 years", 5.0, 4294967296.0, -0.001, 1048577, 209715.1, -0.001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    set("refreshrate", c.refresh);
    set("delay", c.delay);
    set("duration", c.duration);
    EXPECT_EQ(getInt("buffercount"), c.buffers);
    EXPECT_DOUBLE_EQ(getDouble("duration"), c.expectedDuration);
    EXPECT_DOUBLE_EQ(getDouble("delay"), c.expectedDelay);
  }
}

TEST_F(DaqModuleTest, DelayIsHeldInsideTheBuffers) {
  // A duration change makes two buffers of 0.2 s (span 0.1 s). A delay change does not recount
  // the buffers.
  set("duration", 0.02);
  ASSERT_EQ(getInt("buffercount"), 2);
  ASSERT_EQ(getDouble("buffersize"), 0.2);
  set("delay", -10.0);
  EXPECT_DOUBLE_EQ(getDouble("delay"), -0.1);
  EXPECT_EQ(getInt("buffercount"), 2);
}

TEST_F(DaqModuleTest, WaterfallKeepsRowRepetitionOn) {
  set("grid/waterfall", int64_t{1});
  EXPECT_EQ(getInt("grid/rowrepetition"), 1);
  set("grid/rowrepetition", int64_t{0});
  EXPECT_EQ(getInt("grid/rowrepetition"), 1);
  set("grid/waterfall", int64_t{0});
  set("grid/rowrepetition", int64_t{0});
  EXPECT_EQ(getInt("grid/rowrepetition"), 0);
}

TEST_F(DaqModuleTest, ColumnsStayInsideTheirLimits) {
  set("grid/cols", int64_t{1});
  EXPECT_EQ(getInt("grid/cols"), 2);
  // Clamped to the 2^23 columns a grid holds, which one signal's grid does not take within the
  // module's memory.
  EXPECT_EQ(messageOf([&] { set("grid/cols", int64_t{100000000}); }),
            "A grid of 1 rows (grid/rows) and 8388608 columns (grid/cols) for 1 signal takes 4160749568 bytes, more "
            "than the 2147483648 bytes the module's grids may take.");
  EXPECT_EQ(getInt("grid/cols"), 2);
  set("grid/cols", int64_t{4000000});
  set("spectrum/enable", int64_t{1});
  EXPECT_EQ(getInt("grid/cols"), 4000000);
  set("grid/rows", int64_t{0});
  EXPECT_EQ(getInt("grid/rows"), 1);
  set("grid/repetitions", int64_t{0});
  EXPECT_EQ(getInt("grid/repetitions"), 1);
}

TEST_F(DaqModuleTest, ForceTriggerIsAOneShotRequest) {
  set("forcetrigger", int64_t{1});
  EXPECT_EQ(getInt("forcetrigger"), 0);
  set("spectrum/autobandwidth", int64_t{1});
  EXPECT_EQ(getInt("spectrum/autobandwidth"), 0);
}

TEST_F(DaqModuleTest, DeviceTextIsCheckedAndReadsTheTimeBase) {
  EXPECT_EQ(messageOf([&] {
              api.setModuleParameter<std::string>(handle, "device", "foo");
              getInt("flags");
            }),
            "Device serial 'foo' is ill formed");
  api.setModuleParameter<std::string>(handle, "device", "");
  EXPECT_EQ(getInt("flags"), 8);
  api.setModuleParameter<std::string>(handle, "device", "dev2345");
  EXPECT_EQ(api.moduleGetString(handle, "device"), "dev2345");
  // With a device the shortest duration is the columns times the time base.
  set("grid/mode", int64_t{2});
  set("duration", 0.0);
  LogCapture log;
  set("grid/cols", int64_t{600});
  EXPECT_NEAR(getDouble("duration"), 600.0 / 60e6, 1e-15);
  EXPECT_TRUE(log.contains("Duration must not be smaller or equal to zero and must be at least the device time base "
                           "times the number of grid columns. Will change it to 1e-05"))
      << log.text();
}

// A duration below what the columns take is raised to it after the clamp; the warning comes after
// that and names what a get returns, after any settings made before it.
TEST_F(DaqModuleTest, TheDurationWarningNamesTheValueAGetReturns) {
  api.setModuleParameter<std::string>(handle, "device", "dev2345");
  set("grid/mode", int64_t{2});
  set("grid/cols", int64_t{2});
  set("grid/rows", int64_t{3});
  set("type", int64_t{0});
  LogCapture log;
  const std::optional<std::string> note = api.setModuleParameterAndReport<double>(handle, "duration", -1.0);
  std::ostringstream taken;
  taken << getDouble("duration");
  EXPECT_NEAR(getDouble("duration"), 2 / 60e6, 1e-20);
  EXPECT_EQ(note.value_or("<none>"), "Module parameter /duration clamped from -1 to " + taken.str());
  EXPECT_EQ(count(log, "warning", "Module parameter /duration clamped from -1 to " + taken.str()), 1) << log.text();
  EXPECT_FALSE(log.contains("clamped from -1 to 0")) << log.text();
}

TEST_F(DaqModuleTest, StartProgressAndReadWithoutData) {
  api.moduleExecute(handle);
  EXPECT_EQ(getInt("enable"), 1);
  EXPECT_FALSE(api.moduleFinished(handle));
  EXPECT_EQ(api.moduleProgress(handle), 0.0);
  CoreNodeTree tree;
  api.moduleRead(handle, tree);
  EXPECT_EQ(tree.count("/dev2345/demods/0/sample.x"), 0u);
  api.moduleFinish(handle);
  EXPECT_TRUE(api.moduleFinished(handle));
  // Sets run on the module thread; a get waits for them.
  set("enable", int64_t{0});
  set("enable", int64_t{1});
  ASSERT_EQ(getInt("enable"), 1);
  EXPECT_FALSE(api.moduleFinished(handle));
  set("enable", int64_t{0});
  ASSERT_EQ(getInt("enable"), 0);
  EXPECT_TRUE(api.moduleFinished(handle));
}

TEST_F(DaqModuleTest, RelativeTriggerNodeFailsTheStart) {
  api.setModuleParameter<std::string>(handle, "triggernode", "dev2345/demods/0/sample.r");
  EXPECT_EQ(messageOf([&] { api.moduleExecute(handle); }),
            "The parameter 'trigger/triggernode' must be an absolute path.");
}

TEST_F(DaqModuleTest, SubscribedSignalsAreCheckedAndDemodulatorSettingsFollowed) {
  LogCapture log;
  api.moduleSubscribe(handle, "/dev2345/demods/0/sample.bogus");
  EXPECT_TRUE(log.hasLine("error", "Unknown or not supported demod signal 'bogus'. Ignored.")) << log.text();
  api.moduleSubscribe(handle, "/dev2345/demods/0/sample.xiy.fft.abs");
  set("grid/cols", int64_t{1000});
  api.moduleExecute(handle);
  EXPECT_EQ(getInt("grid/cols"), 512);
  EXPECT_TRUE(log.hasLine("status", "Found frequency domain signal. Will change column size to 512.")) << log.text();
}

}  // namespace
}  // namespace quvane::test
