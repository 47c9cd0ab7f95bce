// The Fenvik sweeper against the simulated data server's Cap'n Proto side with its multiband
// lock-in amplifier dev12000 (type-72 demodulator vectors, a resonator as device under test, every
// write recorded in order): parameter nodes, demodulator policies and whole sweeps.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <mutex>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "quvane/api_session/client_connection_factory.hpp"
#include "quvane/connection/client_connection.hpp"
#include "quvane/dataserver_sim/capnp_server_sim.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/node_path.hpp"
#include "quvane/foundation/qv_result.h"
#include "quvane/foundation/sanitizers.hpp"
#include "quvane/module_base/module_param_factory.hpp"
#include "quvane/module_support/demodulator_filter.hpp"
#include "quvane/nodes/qv_data_waves.hpp"
#include "quvane/session/client_session.hpp"
#include "quvane/module_sweeper/fenvik_sweeper_nodes.hpp"
#include "quvane/module_sweeper/sweeper.hpp"
#include "quvane/test/eventually.hpp"
#include "quvane/test/exception_text.hpp"
#include "quvane/test/log_capture.hpp"
#include "quvane/test/temp_dir.hpp"
#include "quvane/threading/exception_carrier.hpp"

namespace quvane {
namespace {

using detail::DemodulatorIndex;
using detail::DemodulatorKey;
using Waves = qvData<CoreSweeperWave>;

constexpr const char* kDemod = "/dev12000/demods/0/sample";

class FenvikSim : public ::testing::Test {
 protected:
  FenvikSim() = default;
  /// A session whose connection queues at most `streamPathBytes` of one streamed path.
  explicit FenvikSim(uint64_t streamPathBytes) : factory(streamPathBytes) {}

  void SetUp() override {
    sim::CapnpSimOptions options;
    options.paced = true;
    options.devices = std::set<std::string>{"dev12000", "dev2345"};
    server = std::make_unique<sim::CapnpServerSim>(options);
    server->start();
    session = std::make_unique<ClientSession>(factory.makeClientConnection(WireProtocol::capnp), "127.0.0.1",
                                              server->port(), QV_API_LEVEL6);
    session->connect();
  }
  void TearDown() override {
    session.reset();
    server.reset();
  }

  /// The numbers written to the paths that contain one of the texts, in order.
  std::vector<std::pair<std::string, double>> writes(const std::vector<std::string>& texts) const {
    std::vector<std::pair<std::string, double>> out;
    for (const auto& call : server->calls()) {
      if (call.method != "setValue" || call.paths.empty()) continue;
      for (const auto& text : texts) {
        if (call.paths.front().find(text) != std::string::npos) {
          out.emplace_back(call.paths.front(), call.value.empty() ? std::nan("") : std::stod(call.value));
          break;
        }
      }
    }
    return out;
  }

  MainClientConnectionFactory factory;
  std::unique_ptr<sim::CapnpServerSim> server;
  std::unique_ptr<ClientSession> session;
};

// --- Parameter nodes ----------------------------------------------------------------------------------

class NodesTest : public FenvikSim {
 protected:
  void SetUp() override {
    FenvikSim::SetUp();
    nodes = std::make_unique<detail::FenvikSweeperNodes>(ModuleParamFactory(&registry, &mutex), "sweep", *session,
                                                         [this] { ++changes; });
  }
  void TearDown() override {
    nodes.reset();
    FenvikSim::TearDown();
  }

  ModuleParam& param(const std::string& name) { return *registry.at("/" + name); }
  double getDouble(const std::string& name) { return dynamic_cast<ModuleParamDouble&>(param(name)).getDouble(); }
  int64_t getInt(const std::string& name) { return dynamic_cast<ModuleParamInt&>(param(name)).getInt(); }
  void setString(const std::string& name, const std::string& value) {
    dynamic_cast<ModuleParamString&>(param(name)).setString(value);
  }

  ModuleParamRegistry registry;
  std::mutex mutex;
  int changes = 0;
  std::unique_ptr<detail::FenvikSweeperNodes> nodes;
};

TEST_F(NodesTest, RegistersTheSweeperTreeAndMakesTheGrid) {
  EXPECT_EQ(registry.size(), 28u);
  EXPECT_EQ(changes, 1);  // the grid update at construction
  const auto& c = nodes->constParameters();
  ASSERT_EQ(c.grid.size(), 100u);
  EXPECT_EQ(c.grid.front(), 1000.0);
  EXPECT_NEAR(c.grid.back(), 1e6, 1e-6);
  ASSERT_EQ(c.gridNodeSettings.size(), 100u);
  EXPECT_EQ(c.gridNodeSettings[1], (std::vector<GridNodeSetting>{{"oscs/0/freq", c.grid[1]}}));
  EXPECT_TRUE(std::isnan(getDouble("remainingtime")));
}

TEST_F(NodesTest, DeviceChecks) {
  struct Case {
    std::string device;
    std::string message;
  };
  const std::vector<Case> refused{
      {"dev12000,dev12001", "The sweep only supports a single device."},
      {"dev2345", "The sweep does not support the device type: DORNIKLI."},
      {"dev12x", "One or more device serials in device list 'dev12x' is ill-formed"},
  };
  for (const Case& c : refused) {
    setString("device", "dev12000");
    ASSERT_EQ(nodes->constParameters().device, "dev12000");
    EXPECT_EQ(test::messageOf([&] { setString("device", c.device); }), c.message);
    EXPECT_EQ(nodes->constParameters().device, "");
    EXPECT_TRUE(std::isnan(nodes->constParameters().timeBase));
    EXPECT_EQ(nodes->constParameters().deviceType.type(), DeviceTypeEnum{});
  }
  setString("device", "DEV12000");
  EXPECT_EQ(nodes->constParameters().device, "dev12000");
  EXPECT_DOUBLE_EQ(nodes->constParameters().timeBase, 1 / 2e9);
  EXPECT_EQ(nodes->constParameters().deviceType.type(), DeviceTypeEnum::FenvikLi);
}

TEST_F(NodesTest, GridNodeForms) {
  setString("gridnode", "/dev12000/multiband/sigins0/oscs1");
  EXPECT_EQ(nodes->gridNode(), "multiband/sigins/0/oscs/1");
  EXPECT_EQ(nodes->constParameters().device, "dev12000");
  EXPECT_EQ(nodes->constParameters().gridNodeSettings.front().back().path, "oscs/1/freq");
  setString("gridnode", "/oscs/1/freq");
  EXPECT_EQ(nodes->gridNode(), "oscs/1/freq");
  EXPECT_EQ(nodes->constParameters().gridNodeSettings.front().size(), 1u);
}

TEST_F(NodesTest, AdjustedValues) {
  param("xmapping").setInt(1);
  param("start").setDouble(0);
  EXPECT_EQ(getInt("xmapping"), 0);
  EXPECT_EQ(nodes->constParameters().grid.front(), 0.0);  // linear from 0

  param("order").setInt(3);
  EXPECT_DOUBLE_EQ(getDouble("settling/tc"), DemodulatorFilter(3).settlingTimeFactor(0.01));
  EXPECT_DOUBLE_EQ(getDouble("settling/inaccuracy"), 0.01);  // the tc callback did not run

  test::LogCapture log;
  param("settling/tc").setDouble(0);
  EXPECT_EQ(getDouble("settling/inaccuracy"), 0.1);  // e^0 = 1, clamped
  param("sincfilter").setInt(1);
  EXPECT_NE(log.text().find(
                "Ignored node setting in the sweep: sincfilter, the node is not supported for this device"),
            std::string::npos)
      << log.text();
}

TEST_F(NodesTest, NotifyAndTheRemainingTime) {
  const int before = changes;
  param("bandwidth").setDouble(5000);  // auto mode: nothing written, no restart
  EXPECT_EQ(changes, before);
  param("loopcount").setInt(3);
  EXPECT_EQ(changes, before + 1);
  EXPECT_EQ(nodes->loopCount(), 3u);

  nodes->parameters().gridPointIndex.set(0);
  EXPECT_DOUBLE_EQ(getDouble("remainingtime"), 0.1);  // 100 points of 1 ms
  nodes->parameters().gridPointIndex.set(100);
  EXPECT_EQ(getDouble("remainingtime"), 0.0);
  EXPECT_EQ(writes({"/dev12000/"}).size(), 0u);
}

TEST_F(NodesTest, SubscriptionsNameTheDeviceAndItsDemodulators) {
  nodes->subscribePath(NodePath("/dev12000/demods/3/sample"));
  EXPECT_EQ(nodes->constParameters().device, "dev12000");
  EXPECT_EQ(nodes->demodulatorsPolicy().demodulators(),
            (std::set<DemodulatorKey>{{DeviceSerial("dev12000"), DemodulatorIndex(3)}}));
  nodes->unsubscribePath(NodePath("/dev12000/demods/3/sample"));
  EXPECT_TRUE(nodes->demodulatorsPolicy().demodulators().empty());
  EXPECT_TRUE(nodes->constParameters().subscribedPaths.empty());
}

// --- Demodulator policies ------------------------------------------------------------------------------

TEST_F(NodesTest, ManualAndFixedModes) {
  setString("device", "dev12000");
  detail::DemodulatorsPolicy& policy = nodes->demodulatorsPolicy();
  policy.addDemodulator(DeviceSerial("dev12000"), 0);
  EXPECT_EQ(test::messageOf([&] { policy.setMode(3); }), "Unsupported bandwidth mode.");

  param("bandwidthcontrol").setInt(0);
  nodes->parameters().gridPointIndex.set(0);
  const auto& manual = nodes->parameters().demodulatorProperties.get();
  ASSERT_EQ(manual.size(), 1u);
  EXPECT_EQ(manual.begin()->second.timeConstant, 1e-4);  // the device's own
  EXPECT_EQ(manual.begin()->second.order, 3u);
  EXPECT_EQ(writes({"/demods/"}).size(), 0u);
  EXPECT_FALSE(policy.setBandwidth(10));

  // Fixed with order 0: the order is read, only the time constant written.
  server->clearCalls();
  param("bandwidthcontrol").setInt(1);
  const auto fixed = writes({"/demods/"});
  ASSERT_EQ(fixed.size(), 1u);
  EXPECT_EQ(fixed[0].first, "/dev12000/demods/0/timeconstant");
  EXPECT_NEAR(DemodulatorFilter(3).timeConstantToNepBandwidth(fixed[0].second), 10, 1e-9);
  EXPECT_EQ(nodes->parameters().demodulatorProperties.get().begin()->second.bandwidth, 10.0);
}

TEST_F(NodesTest, AutoModeFollowsTheGrid) {
  nodes->subscribePath(NodePath(kDemod));
  param("start").setDouble(1e6);
  param("stop").setDouble(3e6);
  param("samplecount").setInt(3);
  param("omegasuppression").setDouble(80);
  server->clearCalls();
  const auto& properties = nodes->parameters().demodulatorProperties;
  const DemodulatorKey demod{DeviceSerial("dev12000"), DemodulatorIndex(0)};
  std::vector<double> bandwidths;
  for (uint64_t i = 0; i < 3; ++i) {
    nodes->parameters().gridPointIndex.set(i);
    bandwidths.push_back(properties.get().at(demod).bandwidth);
  }
  // The centre frequency of synthesizer 0 (adcselect 0 on this type) shifts every demodulation
  // frequency alike: spacing 1 MHz, widths 0.5 MHz; the oscillator suppression of 80 dB at order 3
  // asks for narrower filters at lower frequencies.
  const DemodulatorFilter filter(3);
  std::vector<double> timeConstants;
  for (uint64_t i = 0; i < 3; ++i) {
    const double f = 1e6 * static_cast<double>(i + 1);
    const double omega = std::sqrt(std::pow(10.0, 80.0 / 30.0) - 1.0) / (2 * std::numbers::pi * f);
    const double expected = std::min(0.5e6, filter.timeConstantToNepBandwidth(omega));
    EXPECT_NEAR(bandwidths[i], expected, expected * 1e-12) << i;
    EXPECT_LT(expected, 0.5e6);
    timeConstants.push_back(filter.nepBandwidthToTimeConstant(expected));
  }
  const auto written = writes({"/demods/"});
  ASSERT_EQ(written.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(written[i].first, "/dev12000/demods/0/timeconstant");
    EXPECT_NEAR(written[i].second, timeConstants[i], timeConstants[i] * 1e-12);
  }

  // Without suppression every point gets the spacing width: one write, then nothing changes.
  param("omegasuppression").setDouble(0);
  server->clearCalls();
  nodes->parameters().gridPointIndex.forgetNotification();
  for (uint64_t i = 0; i < 3; ++i) {
    nodes->parameters().gridPointIndex.set(i);
    EXPECT_DOUBLE_EQ(properties.get().at(demod).bandwidth, 0.5e6);
  }
  EXPECT_EQ(writes({"/demods/"}).size(), 1u);

  // With overlap, "maxbandwidth" replaces the spacing, up to the bandwidth of the shortest time
  // constant of the device.
  param("bandwidthoverlap").setInt(1);
  param("maxbandwidth").setDouble(8e5);
  nodes->parameters().gridPointIndex.forgetNotification();
  nodes->parameters().gridPointIndex.set(0);
  EXPECT_DOUBLE_EQ(properties.get().at(demod).bandwidth, 8e5);
  param("maxbandwidth").setDouble(2e6);
  nodes->parameters().gridPointIndex.forgetNotification();
  nodes->parameters().gridPointIndex.set(0);
  EXPECT_DOUBLE_EQ(properties.get().at(demod).bandwidth, filter.timeConstantToNepBandwidth(1e-7));
}

TEST_F(NodesTest, AutoModeKeepsTheDevicesTimeConstantAtOscillatorFrequencyZero) {
  nodes->subscribePath(NodePath(kDemod));
  session->setDouble(NodePath("/dev12000/synthesizers/0/centerfreq"), 0);
  param("start").setDouble(0);
  param("stop").setDouble(1e6);
  param("samplecount").setInt(2);
  param("bandwidthoverlap").setInt(1);
  param("maxbandwidth").setDouble(6e8);
  session->setDouble(NodePath("/dev12000/demods/0/timeconstant"), 0.25);  // above no limit; read as is
  server->clearCalls();
  nodes->parameters().gridPointIndex.set(0);
  const auto& entry = nodes->parameters().demodulatorProperties.get().begin()->second;
  EXPECT_NEAR(entry.timeConstant, 0.25, 1e-15);
  EXPECT_EQ(writes({"/demods/"}).size(), 0u);  // the computed constant is the one read
}

// --- Whole sweeps ----------------------------------------------------------------------------------------

std::complex<double> resonator(double f, double f0, double q, double amplitude) {
  return amplitude / std::complex<double>(1.0, q * (f / f0 - f0 / f));
}

class SweepTest : public FenvikSim {
 protected:
  using FenvikSim::FenvikSim;

  void SetUp() override {
    FenvikSim::SetUp();
    setResonator(5e5, 10, 0.5);
    sweeper = Sweeper::make(carrier, *session, dir.path().string(), "");
    sweeper->start();
  }
  void TearDown() override {
    sweeper->stop();
    sweeper->join();
    FenvikSim::TearDown();
  }

  void setResonator(double centre, double q, double gain) {
    session->setDouble(NodePath("/qv/sim/resonator/centerfreq"), centre);
    session->setDouble(NodePath("/qv/sim/resonator/q"), q);
    session->setDouble(NodePath("/qv/sim/resonator/gain"), gain);
  }

  /// Runs the sweep to its end and reads the waves of the demodulator.
  Waves& run() {
    sweeper->execute();
    test::LogCapture log;
    const bool done = test::eventually([&] { return sweeper->finished(); });
    EXPECT_TRUE(done) << log.text() << " progress " << sweeper->progress();
    return readWaves();
  }

  Waves& readWaves() {
    sweeper->read(results);
    return dynamic_cast<Waves&>(*results.at(kDemod));
  }

  /// Runs the sweep until it finishes or fails (a module that failed counts as finished); what it
  /// failed with, or null.
  std::exception_ptr runToEndOrFailure() {
    sweeper->execute();
    test::LogCapture log;
    const bool ended = test::eventually([&] { return sweeper->finished(); });
    EXPECT_TRUE(ended) << log.text() << " progress " << sweeper->progress();
    std::exception_ptr failure;
    if (sweeper->hasThrown()) {
      EXPECT_TRUE(test::eventually([&] { return (failure = carrier.pop()) != nullptr; }));
    }
    return failure;
  }

  /// Seven points of the oscillator, twice.
  void setOscillatorSweepLoops() {
    sweeper->subscribe(kDemod);  // names the device
    sweeper->setDouble("sweep/start", 2e5);
    sweeper->setDouble("sweep/stop", 8e5);
    sweeper->setInt("sweep/samplecount", 7);
    sweeper->setInt("sweep/loopcount", 2);
  }

  /// Both loops of setOscillatorSweepLoops against the resonator.
  static void expectOscillatorSweepLoops(Waves& waves) {
    ASSERT_EQ(waves.chunks(), 2u);
    for (const auto& chunk : waves.chunkList()) {
      CoreSweeperWave& wave = chunk->samples.back();
      EXPECT_EQ(wave.getHeader().sampleformat, 3);
      for (size_t i = 0; i < 7; ++i) {
        const double f = 2e5 + 1e5 * static_cast<double>(i);
        EXPECT_NEAR(wave.getSignal("grid")[i], f, 1e-6);
        const std::complex<double> expected = resonator(f, 5e5, 10, 0.5);
        EXPECT_NEAR(wave.getSignal("x")[i], expected.real(), 1e-3) << i;
        EXPECT_NEAR(wave.getSignal("y")[i], expected.imag(), 1e-3) << i;
        // No point names a centre frequency or a baseband RF path: none is known.
        EXPECT_TRUE(std::isnan(wave.getSignal("centerfrequency")[i]));
      }
    }
  }

  test::TempDir dir;
  threading::ExceptionCarrier carrier{1024};
  std::shared_ptr<Sweeper> sweeper;
  CoreNodeTree results;
};

TEST_F(SweepTest, MultibandSweepWritesItsBandsInOrderAndMeasuresTheResonator) {
  setResonator(1.1e9, 5, 0.5);
  sweeper->setString("sweep/gridnode", "/dev12000/multiband/sigins0/oscs0");
  sweeper->setDouble("sweep/start", 1.0e9);
  sweeper->setDouble("sweep/stop", 1.2e9);
  sweeper->setInt("sweep/samplecount", 3);
  sweeper->subscribe(kDemod);
  server->clearCalls();
  Waves& waves = run();

  using Write = std::pair<std::string, double>;
  EXPECT_EQ(writes({"rfpath", "centerfreq", "/oscs/"}),
            (std::vector<Write>{{"/dev12000/sigouts/0/rfpath", 1},
                                {"/dev12000/sigins/0/rfpath", 1},
                                {"/dev12000/synthesizers/0/centerfreq", 1.1e9},
                                {"/dev12000/oscs/0/freq", -1e8},
                                {"/dev12000/synthesizers/0/centerfreq", 1.2e9},
                                {"/dev12000/oscs/0/freq", -1e8},
                                {"/dev12000/synthesizers/0/centerfreq", 1.3e9},
                                {"/dev12000/oscs/0/freq", -1e8}}));

  ASSERT_EQ(waves.chunks(), 1u);
  ASSERT_EQ(waves.lastChunk().samples.size(), 1u);
  CoreSweeperWave& wave = waves.lastChunk().samples.back();
  EXPECT_EQ(wave.getHeader().sampleformat, 3);  // complex with centre frequency
  EXPECT_EQ(wave.getSignal("grid"), (std::vector<double>{1.0e9, 1.1e9, 1.2e9}));
  EXPECT_EQ(wave.getSignal("centerfrequency"), (std::vector<double>{1.1e9, 1.2e9, 1.3e9}));
  // Data from before each point's writes would show the previous point's response: the sync gate
  // drops it, and the settling waits out the rest.
  for (size_t i = 0; i < 3; ++i) {
    const std::complex<double> expected = resonator(wave.getSignal("grid")[i], 1.1e9, 5, 0.5);
    EXPECT_NEAR(wave.getSignal("x")[i], expected.real(), 1e-3) << i;
    EXPECT_NEAR(wave.getSignal("y")[i], expected.imag(), 1e-3) << i;
    EXPECT_NEAR(wave.getSignal("r")[i], std::abs(expected), 1e-3) << i;
  }
  EXPECT_EQ(sweeper->progress(), 1.0);
}

TEST_F(SweepTest, EndlessSweepReadsWhileRunningAndKeepsTheRunningEntry) {
  sweeper->subscribe(kDemod);
  sweeper->setInt("sweep/samplecount", 4);
  sweeper->setInt("sweep/endless", 1);
  sweeper->execute();
  CoreNodeTree first;
  ASSERT_TRUE(test::eventually([&] {
    first.clear();
    sweeper->read(first);
    return first.count(kDemod) != 0 && dynamic_cast<Waves&>(*first.at(kDemod)).chunks() >= 2;
  }));
  EXPECT_FALSE(sweeper->finished());
  // The running entry goes on in the module: a later read sees it (with more points or the next
  // loops) as well as the entries finished since.
  ASSERT_TRUE(test::eventually([&] {
    CoreNodeTree later;
    sweeper->read(later);
    return later.count(kDemod) != 0 && dynamic_cast<Waves&>(*later.at(kDemod)).chunks() >= 2;
  }));
  sweeper->finish();
  EXPECT_TRUE(sweeper->finished());
}

TEST_F(SweepTest, OnlyDemodulatorPathsCanBeSwept) {
  sweeper->setString("sweep/device", "dev12000");
  sweeper->subscribe("/dev12000/oscs/0/freq");
  sweeper->execute();
  std::exception_ptr failure;
  ASSERT_TRUE(test::eventually([&] { return (failure = carrier.pop()) != nullptr; }));
  EXPECT_EQ(test::messageOf([&] { std::rethrow_exception(failure); }),
            "The FENVIKLI sweeper only supports demodulator data.");
  EXPECT_TRUE(sweeper->hasThrown());
}

TEST_F(SweepTest, DataOfAPathNotSubscribedToTheSweepFails) {
  // Subscribed on the module's session before the sweeper exists, so no other thread uses it later.
  session->setInt(NodePath("/dev12000/demods/1/enable"), 1);
  session->subscribe(NodePath("/dev12000/demods/1/sample"));
  sweeper->subscribe(kDemod);
  sweeper->setInt("sweep/endless", 1);
  sweeper->execute();
  std::exception_ptr failure;
  ASSERT_TRUE(test::eventually([&] { return (failure = carrier.pop()) != nullptr; }));
  EXPECT_EQ(test::messageOf([&] { std::rethrow_exception(failure); }),
            "Data received for unregistered subscription: /dev12000/demods/1/sample");
}

TEST_F(SweepTest, OscillatorSweepLoopsIntoHistoryEntries) {
  setOscillatorSweepLoops();
  expectOscillatorSweepLoops(run());
}

/// The text with which a sweep whose stream the connection dropped fails.
constexpr const char* kStreamLoss =
    "The sweep lost [0-9]+ streamed value\\(s\\) of /dev12000/demods/0/sample before it could take them\\.";

void expectStreamLoss(const std::exception_ptr& failure) {
  ASSERT_NE(failure, nullptr);
  try {
    std::rethrow_exception(failure);
  } catch (const QVException& e) {
    EXPECT_THAT(e.what(), ::testing::MatchesRegex(kStreamLoss));
    EXPECT_EQ(e.code(), QV_ERROR_SAMPLE_LOSS);
  }
}

TEST_F(SweepTest, KeepsUpWithAFastStream) {
  // 19,000 vectors a second, more than the module's run loop makes runs: taken one a run, each
  // point waited for the backlog of the one before, and the second loop took minutes. A sanitized
  // server and client together carry only a few thousand, so there the stream is one they keep
  // up with.
#if defined(QUVANE_ADDRESS_SANITIZER) || defined(QUVANE_THREAD_SANITIZER)
  constexpr double kRate = 3e4;
#else
  constexpr double kRate = 6e5;
#endif
  session->setDouble(NodePath("/dev12000/demods/0/rate"), kRate);
  setOscillatorSweepLoops();
  // A machine too busy for the stream loses some of it: the sweep then says so.
  if (const std::exception_ptr failure = runToEndOrFailure()) {
    expectStreamLoss(failure);
  } else {
    expectOscillatorSweepLoops(readWaves());
  }
}

// Below the size of one value: the connection drops every value of the stream as it arrives.
class OverrunSweepTest : public SweepTest {
 protected:
  OverrunSweepTest() : SweepTest(16) {}
};

TEST_F(OverrunSweepTest, AStreamTheConnectionDropsFailsTheSweepNamingTheLoss) {
  setOscillatorSweepLoops();
  expectStreamLoss(runToEndOrFailure());
  EXPECT_TRUE(sweeper->hasThrown());
  EXPECT_EQ(sweeper->progress(), 0.0);
}

}  // namespace
}  // namespace quvane
