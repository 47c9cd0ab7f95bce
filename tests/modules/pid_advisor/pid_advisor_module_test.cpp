// The module "pidAdvisor" made by an API session against the simulated data server: its
// parameters, the PLL gain grids, the published response, "To Device" read back from the
// server through a session of its own, and the auto-tune against the simulated closed loop.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>

#include "quvane/api_session/api_session.hpp"
#include "quvane/binmsg/binmsg_connection.hpp"
#include "quvane/dataserver_sim/data_server_sim.hpp"
#include "quvane/dataserver_sim/pid_loop.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/node_path.hpp"
#include "quvane/module_base/core_module.hpp"
#include "quvane/module_pid_advisor/pid_tuner.hpp"
#include "quvane/nodes/qv_data_waves.hpp"
#include "quvane/session/client_session.hpp"
#include "quvane/test/eventually.hpp"
#include "quvane/test/exception_text.hpp"
#include "quvane/test/log_capture.hpp"
#include "quvane/test/runnable_steps.hpp"

namespace quvane::test {
namespace {

class PidAdvisorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.start();
    api.connect("127.0.0.1", server.port(), QV_API_LEVEL6, "");
    handle = api.createModule("pidAdvisor");
    reader = std::make_unique<ClientSession>(std::make_unique<BinmsgConnection>(), "127.0.0.1", server.port(),
                                             QV_API_LEVEL6);
    reader->connect();
  }

  CoreAdvisorWave wave(const std::string& name) {
    CoreNodeTree tree = api.moduleGet(handle, name);
    for (auto& [path, node] : tree) {
      if (path.size() >= name.size() && path.compare(path.size() - name.size(), name.size(), name) == 0) {
        return dynamic_cast<qvData<CoreAdvisorWave>&>(*node).lastChunk().samples.back();
      }
    }
    ADD_FAILURE() << "no " << name;
    return {};
  }
  double deviceDouble(const std::string& path) { return reader->getDouble(NodePath(path)); }
  /// The module on dev2345 with a first-order DUT of 100 Hz.
  CoreModule& firstOrderDut() {
    CoreModule& m = api.getModuleByHandle(handle);
    m.setString("device", "dev2345");
    m.setInt("dut/source", 1);
    m.setDouble("dut/bw", 100.0);
    return m;
  }
  bool published() {
    // "stable" is the last result written; "pm" the one before it.
    return eventually([&] { return api.moduleGetDouble(handle, "pm") != 0.0; });
  }

  sim::DataServerSim server;
  ApiSession api;
  uint64_t handle = 0;
  std::unique_ptr<ClientSession> reader;
};

TEST_F(PidAdvisorTest, ParametersStartAtTheirDefaultsAndResultsAreReadOnly) {
  struct Default {
    const char* path;
    double value;
  };
  for (const Default& d : {Default{"tf/input", 1}, Default{"tf/closedloop", 1}, Default{"pid/p", 1.0},
                           Default{"pid/i", 100000.0}, Default{"pid/rate", 14060000.0}, Default{"pid/mode", 3},
                           Default{"pid/targetbw", 10000.0}, Default{"demod/timeconstant", 1e-4},
                           Default{"demod/order", 4}, Default{"dut/damping", 0.707}, Default{"dut/q", 10},
                           Default{"display/freqstart", 0.01}, Default{"display/timestop", 60}, Default{"auto", 1},
                           Default{"tuner/mode", 3}, Default{"tuner/averagetime", 0.05}, Default{"bw", 0}}) {
    EXPECT_EQ(api.moduleGetDouble(handle, d.path), d.value) << d.path;
  }
  EXPECT_EQ(api.moduleGetString(handle, "pid/type"), "pid");
  EXPECT_EQ(api.moduleListNodes(handle, "*", 1).size(), 46u);
  for (const char* path : {"bw", "pm", "stable", "progress"}) {
    EXPECT_THROW(api.getModuleByHandle(handle).setDouble(path, 1.0), QVException) << path;
  }
  api.getModuleByHandle(handle).setInt("demod/order", 12);
  EXPECT_EQ(api.moduleGetInt(handle, "demod/order"), 8);
  EXPECT_TRUE(wave("impulse").getSignals().at("grid").empty());
}

TEST_F(PidAdvisorTest, PllModePutsGainsOnTheRegisterGrids) {
  CoreModule& m = api.getModuleByHandle(handle);
  m.setString("pid/type", "PLL");
  struct Case {
    const char* path;
    double in;
    double out;
  };
  for (const Case& c : {Case{"pid/p", 1.0, 0.9996197098929754}, Case{"pid/p", 50000.0, 36458.06052045417},
                        Case{"pid/p", 0.0005, 0.0010865431629271472}, Case{"pid/p", 1e-21, 0.0},
                        Case{"pid/i", -4.0, 0.0}, Case{"pid/i", 1e9, 8198182.209104591}, Case{"pid/d", -1.0, 0.0}}) {
    m.setDouble(c.path, c.in);
    EXPECT_DOUBLE_EQ(api.moduleGetDouble(handle, c.path), c.out) << c.path << " " << c.in;
  }
  m.setString("pid/type", "pid");
  m.setDouble("pid/p", 1.0);
  EXPECT_EQ(api.moduleGetDouble(handle, "pid/p"), 1.0);
}

TEST_F(PidAdvisorTest, DerivativeLimitIsClampedToTheDevicesRegister) {
  CoreModule& m = api.getModuleByHandle(handle);
  m.setString("device", "dev2345");
  m.setDouble("pid/dlimittimeconstant", 1e-12);
  EXPECT_DOUBLE_EQ(api.moduleGetDouble(handle, "pid/dlimittimeconstant"), 1.4426950408889 / (15e6 / 7));
  m.setDouble("pid/dlimittimeconstant", 1.0);
  EXPECT_DOUBLE_EQ(api.moduleGetDouble(handle, "pid/dlimittimeconstant"), 32767.499997457 / (15e6 / 7));
  m.setDouble("pid/dlimittimeconstant", 0.0);
  EXPECT_EQ(api.moduleGetDouble(handle, "pid/dlimittimeconstant"), 0.0);
}

TEST_F(PidAdvisorTest, NothingIsPublishedBeforeExecuteAndTheResponseAfterIt) {
  CoreModule& m = firstOrderDut();
  m.setDouble("pid/p", 0.5);
  m.setDouble("pid/i", 500.0);
  ASSERT_TRUE(awaitSteps(m, 4));
  EXPECT_EQ(api.moduleGetDouble(handle, "bw"), 0.0);
  api.moduleExecute(handle);
  ASSERT_TRUE(published());
  const CoreAdvisorWave bode = wave("bode");
  const CoreAdvisorWave step = wave("step");
  ASSERT_EQ(bode.getSignals().at("grid").size(), 500u);
  ASSERT_EQ(step.getSignals().at("grid").size(), 250u);
  EXPECT_EQ(bode.getHeader().sampleformat, 0);
  EXPECT_EQ(step.getHeader().sampleformat, 1);
  const double bw = api.moduleGetDouble(handle, "bw");
  // Automatic grids: 100 bw down to 1e-5 of that, and the time window published back.
  EXPECT_NEAR(api.moduleGetDouble(handle, "display/freqstop"), 100 * bw, 1e-6 * bw);
  EXPECT_NEAR(api.moduleGetDouble(handle, "display/freqstart"), 1e-3 * bw, 1e-9 * bw);
  EXPECT_EQ(api.moduleGetDouble(handle, "display/timestart"), 0.0);
  EXPECT_EQ(step.getSignals().at("grid").back(), api.moduleGetDouble(handle, "display/timestop"));
  // A stable loop with integral action settles at 1.
  EXPECT_NEAR(step.getSignals().at("x").back(), 1.0, 0.02);
  EXPECT_EQ(api.moduleGetInt(handle, "stable"), 1);
  EXPECT_GT(api.moduleGetDouble(handle, "pm"), 60.0);
  // The closed loop at the lowest frequency passes the set point.
  EXPECT_NEAR(bode.getSignals().at("x").front(), 1.0, 1e-3);

  // A setting change recalculates.
  m.setDouble("pid/p", 2.0);
  EXPECT_TRUE(eventually([&] { return api.moduleGetDouble(handle, "bw") != bw; }));
}

// A loop whose gain stays below 1 has no gain crossover: its phase margin is +infinity, published
// as it is, not clamped to the largest double with a warning.
TEST_F(PidAdvisorTest, ALoopWithoutGainCrossoverHasAnInfinitePhaseMargin) {
  CoreModule& m = firstOrderDut();
  m.setInt("auto", 0);
  m.setDouble("pid/p", 1e-3);
  m.setDouble("pid/i", 0.0);
  LogCapture log;
  api.moduleExecute(handle);
  m.setInt("response", 1);
  ASSERT_TRUE(eventually([&] { return api.moduleGetDouble(handle, "pm") != 0.0 && api.moduleGetInt(handle, "response") == 0; }));
  EXPECT_EQ(api.moduleGetDouble(handle, "pm"), std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(api.moduleGetDouble(handle, "pmfreq")));
  EXPECT_FALSE(log.contains("clamped")) << log.text();
}

// A loop with almost no gain passes almost nothing: its bandwidth is that of a loop without gain
// (0), short of any finite target, whichever setting took the gain away.
TEST_F(PidAdvisorTest, ALoopWithAlmostNoGainHasNoBandwidthAndFailsItsTarget) {
  struct Case {
    const char* path;
    double value;
  };
  const Case cases[] = {{"dut/gain", 0.0}, {"dut/gain", 1e-300}, {"pid/p", 1e-300}};
  CoreModule& m = firstOrderDut();
  m.setInt("auto", 0);
  m.setDouble("pid/i", 0.0);
  m.setDouble("pid/targetbw", 1000.0);
  api.moduleExecute(handle);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.value));
    m.setDouble("dut/gain", 1.0);
    m.setDouble("pid/p", 1.0);
    m.setDouble(c.path, c.value);
    m.setInt("response", 1);
    ASSERT_TRUE(eventually([&] { return api.moduleGetInt(handle, "response") == 0; }));
    EXPECT_EQ(api.moduleGetDouble(handle, "bw"), 0.0);
    EXPECT_EQ(api.moduleGetInt(handle, "targetfail"), 1);
    EXPECT_EQ(api.moduleGetDouble(handle, "pm"), std::numeric_limits<double>::infinity());
  }
}

TEST_F(PidAdvisorTest, ToDeviceWritesThePidAndThePll) {
  CoreModule& m = api.getModuleByHandle(handle);
  m.setString("device", "dev2345");
  m.setInt("auto", 0);
  m.setInt("dut/source", 4);
  m.setDouble("pid/p", 0.25);
  m.setDouble("pid/i", 321.0);
  m.setDouble("pid/d", 1e-6);
  m.setDouble("pid/rate", 2e5);
  m.setDouble("dut/fcenter", 1234.5);
  m.setDouble("demod/timeconstant", 2e-3);
  m.setInt("demod/harmonic", 2);
  api.moduleExecute(handle);
  m.setInt("response", 1);
  // "response" returns to 0 after the publication.
  ASSERT_TRUE(eventually([&] { return api.moduleGetDouble(handle, "pm") != 0.0 && api.moduleGetInt(handle, "response") == 0; }));
  const double bw = api.moduleGetDouble(handle, "bw");
  ASSERT_GT(bw, 0.0);
  m.setInt("todevice", 1);
  ASSERT_TRUE(eventually([&] { return deviceDouble("/dev2345/pids/0/limitupper") == 2 * bw; }));
  EXPECT_EQ(api.moduleGetInt(handle, "todevice"), 0);
  EXPECT_EQ(deviceDouble("/dev2345/pids/0/limitlower"), -2 * bw);
  EXPECT_EQ(deviceDouble("/dev2345/pids/0/p"), 0.25);
  EXPECT_EQ(deviceDouble("/dev2345/pids/0/i"), 321.0);
  EXPECT_EQ(deviceDouble("/dev2345/pids/0/d"), 1e-6);
  EXPECT_EQ(deviceDouble("/dev2345/pids/0/rate"), 2e5);
  EXPECT_EQ(deviceDouble("/dev2345/pids/0/center"), 1234.5);
  EXPECT_EQ(deviceDouble("/dev2345/pids/0/demod/timeconstant"), 2e-3);
  EXPECT_EQ(reader->getInt(NodePath("/dev2345/pids/0/demod/harmonic")), 2);
  EXPECT_EQ(deviceDouble("/dev2345/pids/0/range"), 0.0);

  reader->setInt(NodePath("/dev2345/plls/0/autotimeconstant"), 1);
  reader->setInt(NodePath("/dev2345/plls/0/autopid"), 1);
  m.setString("pid/type", "pll");
  m.setInt("todevice", 1);
  // The harmonic is the last of the eight writes.
  ASSERT_TRUE(eventually([&] { return reader->getInt(NodePath("/dev2345/plls/0/harmonic")) == 2; }));
  EXPECT_EQ(reader->getInt(NodePath("/dev2345/plls/0/autopid")), 0);
  EXPECT_EQ(reader->getInt(NodePath("/dev2345/plls/0/autotimeconstant")), 0);
  EXPECT_EQ(deviceDouble("/dev2345/plls/0/p"), api.moduleGetDouble(handle, "pid/p"));
  EXPECT_EQ(deviceDouble("/dev2345/plls/0/timeconstant"), 2e-3);
}

TEST_F(PidAdvisorTest, AutoTuneFindsTheSimulatedLoopsOptimumAndStopsWhenInterrupted) {
  LogCapture capture;
  CoreModule& m = api.getModuleByHandle(handle);
  reader->setDouble(NodePath("/dev2345/pids/0/p"), 1.2);
  reader->setDouble(NodePath("/dev2345/pids/0/i"), 350.0);
  m.setString("device", "dev2345");
  m.setInt("auto", 0);
  api.moduleExecute(handle);
  m.setInt("tune", 1);
  const auto near = [&](const char* path, double optimum) {
    return std::fabs(deviceDouble(path) - optimum) < 0.05 * optimum;
  };
  EXPECT_TRUE(eventually([&] { return near("/dev2345/pids/0/p", sim::kPidOptimumP) &&
                                      near("/dev2345/pids/0/i", sim::kPidOptimumI); },
                         std::chrono::seconds(120)))
      << deviceDouble("/dev2345/pids/0/p") << " " << deviceDouble("/dev2345/pids/0/i");
  EXPECT_TRUE(capture.contains(" P = ")) << "measurements log their gains";
  EXPECT_EQ(api.moduleGetInt(handle, "tune"), 1);
  m.setInt("tune", 0);
  EXPECT_TRUE(eventually([&] { return capture.hasLine("debug", "PID Advisor: tuning interrupted"); }));
  // The tuner left: the error stream is unsubscribed.
  EXPECT_TRUE(eventually([&] {
    for (const auto& r : server.requests()) {
      if (r.argument == "/dev2345/pids/0/stream/error" && r.code != 0) return true;
    }
    return false;
  }));
}

// Samples of the gains before stand queued when a measurement starts (here a subscription of
// the session's own keeps the stream on); the measurement counts only what the device took after
// its gains were written, so at the optimum it is exactly 0.
TEST_F(PidAdvisorTest, AMeasurementTakesOnlySamplesTakenAfterItsGainsWereWritten) {
  ClientSession session(std::make_unique<BinmsgConnection>(), "127.0.0.1", server.port(), QV_API_LEVEL6);
  session.connect();
  PidLoopSettings settings;
  settings.tunerAverageTime = 0.02;
  const std::atomic<bool> interrupt{false};
  PidTuner tuner(session, "dev2345", 0, PidDeviceDescription{}, settings, &interrupt);
  // A slower stream than the tuner's keeps what stands queued small on a busy machine.
  reader->setDouble(NodePath("/dev2345/pids/0/stream/rate"), 20000.0);
  EXPECT_GT(tuner({0.5 * sim::kPidOptimumP, 0.5 * sim::kPidOptimumI}), 0.01);
  session.subscribe(NodePath("/dev2345/pids/0/stream/error"));
  const NodePath time("/dev2345/status/time");
  const int64_t measured = reader->getInt(time);
  const auto ticks = static_cast<int64_t>(0.1 / deviceDouble("/dev2345/system/properties/timebase"));
  ASSERT_TRUE(eventually([&] { return reader->getInt(time) > measured + ticks; }));
  EXPECT_EQ(tuner({sim::kPidOptimumP, sim::kPidOptimumI}), 0.0);
}

TEST_F(PidAdvisorTest, AdviceReducesATargetFarAboveTheDominantBandwidthAndEndsOnAnySet) {
  LogCapture capture;
  CoreModule& m = api.getModuleByHandle(handle);
  m.setString("device", "dev2345");
  m.setInt("auto", 0);
  m.setInt("dut/source", 1);
  m.setDouble("dut/bw", 100.0);
  m.setDouble("pid/targetbw", 1e6);
  api.moduleExecute(handle);
  m.setInt("calculate", 1);
  // The DUT's 100 Hz dominates: the fit works towards 100 times that.
  ASSERT_TRUE(eventually([&] {
    return capture.hasLine("warning",
                           "Reducing target BW to 10000 Hz because it is too far above dominant BW in the system.");
  })) << capture.text();
  EXPECT_TRUE(capture.hasLine("status", "Target BW: 1e+06, dominant: 100, order: 1"));
  const double p = api.moduleGetDouble(handle, "pid/p");
  m.setDouble("dut/gain", 1.0);
  EXPECT_TRUE(eventually([&] { return capture.hasLine("debug", "PID Advisor: calculation interrupted"); }))
      << capture.text();
  EXPECT_TRUE(eventually([&] { return api.moduleGetInt(handle, "calculate") == 0; }));
  EXPECT_LT(api.moduleGetDouble(handle, "progress"), 1.0);
  EXPECT_EQ(api.moduleGetDouble(handle, "pid/p"), p) << "an interrupted advice writes no gains";
}

// Values the model takes but no loop can be tuned to: no target bandwidth (0), and a DUT without
// gain. The advice ends, at its search's end or when the cost shows nothing to find, and the
// published results say what the loop does.
TEST_F(PidAdvisorTest, AdviceForNoTargetAndForADutWithoutGainEnds) {
  struct Case {
    const char* path;
    int64_t mode;
    double bw;  // negative: positive and finite
    int64_t targetFail;
    const char* log;
  };
  // P alone keeps the first search short; the second never gets past its first iteration.
  const Case cases[] = {{"pid/targetbw", 1, -1.0, 0, "PID Advisor advise ..."},
                        {"dut/gain", 3, 0.0, 1, "The cost is the same at every point of the search"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    LogCapture capture;
    handle = api.createModule("pidAdvisor");
    CoreModule& m = api.getModuleByHandle(handle);
    m.setString("device", "dev2345");
    m.setInt("auto", 0);
    m.setInt("pid/mode", c.mode);
    m.setDouble(c.path, 0.0);
    const double p = api.moduleGetDouble(handle, "pid/p");
    api.moduleExecute(handle);
    m.setInt("calculate", 1);
    ASSERT_TRUE(eventually([&] { return api.moduleGetInt(handle, "calculate") == 0; }, std::chrono::seconds(300)))
        << api.moduleGetDouble(handle, "progress");
    EXPECT_EQ(api.moduleGetDouble(handle, "progress"), 1.0);
    EXPECT_TRUE(capture.contains(c.log)) << capture.text();
    ASSERT_TRUE(published());
    const double bw = api.moduleGetDouble(handle, "bw");
    if (c.bw < 0) {
      EXPECT_GT(bw, 0.0);
      EXPECT_LT(bw, 1e9);
    } else {
      EXPECT_EQ(bw, c.bw);
    }
    EXPECT_EQ(api.moduleGetInt(handle, "targetfail"), c.targetFail);
    if (c.targetFail != 0) {
      EXPECT_EQ(api.moduleGetDouble(handle, "pid/p"), p) << "gains that change nothing stay";
    }
    if (c.targetFail == 0) {
      // No target takes the instrument's widest demodulator bandwidth, as infinity does, and the
      // slowest rate; a bandwidth of 0 Hz had made a time constant without end.
      EXPECT_DOUBLE_EQ(api.moduleGetDouble(handle, "demod/timeconstant"),
                       deviceDouble("/dev2345/system/properties/mintimeconstant"));
      EXPECT_DOUBLE_EQ(api.moduleGetDouble(handle, "pid/rate"), 15e6 / 7 / 128);
    }
  }
}

// A value that no calculation can use is refused by the set, naming the parameter, and the
// advisor goes on answering and calculating with the values it kept.
TEST_F(PidAdvisorTest, ValuesThatAreNotNumbersAreRefusedNamingTheParameter) {
  CoreModule& m = api.getModuleByHandle(handle);
  m.setString("device", "dev2345");
  m.setInt("auto", 0);
  api.moduleExecute(handle);
  struct Value {
    double value;
    const char* text;
  };
  const Value values[] = {{std::numeric_limits<double>::quiet_NaN(), "nan"},
                          {std::numeric_limits<double>::infinity(), "inf"},
                          {-std::numeric_limits<double>::infinity(), "-inf"}};
  for (const char* path : {"pid/targetbw", "dut/gain", "dut/delay", "pid/p", "pid/i", "pid/d", "demod/timeconstant",
                           "dut/bw", "pid/rate"}) {
    const double kept = api.moduleGetDouble(handle, path);
    for (const Value& v : values) {
      EXPECT_EQ(messageOf([&] { api.setModuleParameter<double>(handle, path, v.value); }),
                std::string("The value ") + v.text + " is not accepted for " + path + ".");
    }
    m.setInt("response", 1);
    ASSERT_TRUE(eventually([&] { return api.moduleGetInt(handle, "response") == 0; }, std::chrono::seconds(60)))
        << "the response after " << path << " was never calculated";
    EXPECT_EQ(api.moduleGetDouble(handle, path), kept) << path;
  }
}

}  // namespace
}  // namespace quvane::test
