// The general sweeper against the simulated data server (dev2345, a DORNIKLI lock-in amplifier)
// measuring the simulated resonator: parameter callbacks, the settings each mode writes in order,
// and whole sweeps whose points must match the resonator model.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "quvane/api_session/api_session.hpp"
#include "quvane/binmsg/binmsg_connection.hpp"
#include "quvane/binmsg/frame.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/module_support/demodulator_filter.hpp"
#include "quvane/dataserver_sim/data_server_sim.hpp"
#include "quvane/dataserver_sim/device_under_test.hpp"
#include "quvane/dataserver_sim/signals.hpp"
#include "quvane/nodes/core_waves.hpp"
#include "quvane/nodes/qv_data.hpp"
#include "quvane/session/client_session.hpp"
#include "quvane/module_sweeper/general_sweeper.hpp"
#include "quvane/test/command_output.hpp"
#include "quvane/test/eventually.hpp"
#include "quvane/test/exception_text.hpp"
#include "quvane/test/log_capture.hpp"
#include "quvane/test/python_reference.hpp"
#include "quvane/test/server_loss.hpp"
#include "quvane/test/sim_process.hpp"
#include "quvane/test/temp_dir.hpp"
#include "quvane/threading/exception_carrier.hpp"

namespace quvane {
namespace {

using Waves = qvData<CoreSweeperWave>;
constexpr const char* kDemod = "/dev2345/demods/0/sample";

std::unique_ptr<ClientSession> connect(uint16_t port) {
  auto session = std::make_unique<ClientSession>(std::make_unique<BinmsgConnection>(), "127.0.0.1", port,
                                                 QV_API_LEVEL6);
  session->connect();
  return session;
}

class GeneralSweeperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::SimOptions options;
    options.devices = std::set<std::string>{"dev2345"};
    server = std::make_unique<sim::DataServerSim>(options);
    server->start();
    control = connect(server->port());
    moduleSession = connect(server->port());
    sweeper = detail::GeneralSweeper::make("sweep", carrier, *moduleSession, dir.path().string(), "");
    sweeper->start();
  }
  void TearDown() override {
    sweeper->stop();
    sweeper->join();
  }

  void setResonator(double centre, double q, double gain) {
    control->setDouble(NodePath("/qv/sim/resonator/centerfreq"), centre);
    control->setDouble(NodePath("/qv/sim/resonator/q"), q);
    control->setDouble(NodePath("/qv/sim/resonator/gain"), gain);
  }

  /// Executes and waits until the sweep has finished.
  void runSweep() {
    sweeper->execute();
    ASSERT_TRUE(test::eventually([&] { return sweeper->finished(); }, std::chrono::seconds(60)));
  }

  /// Sets the module's connection (the second one) made, in order, as (path, value) texts.
  std::vector<std::pair<std::string, std::string>> moduleSets() const {
    std::vector<std::pair<std::string, std::string>> sets;
    for (const sim::RecordedRequest& r : server->requests()) {
      if (r.connection == 2 && sim::isSetRequestCode(r.code)) sets.emplace_back(r.argument, r.value);
    }
    return sets;
  }

  /// A sweep module of the session over `points` from 20 to 40 kHz of demodulator 0, saving CSV
  /// files into the test's folder.
  uint64_t savingSweep(ApiSession& api, int64_t points) {
    const uint64_t handle = api.createModule("sweep");
    api.setModuleParameter(handle, "sweep/device", std::string("dev2345"));
    api.setModuleParameter(handle, "sweep/start", 2e4);
    api.setModuleParameter(handle, "sweep/stop", 4e4);
    api.setModuleParameter(handle, "sweep/samplecount", points);
    api.setModuleParameter(handle, "sweep/save/directory", dir.path().string());
    api.setModuleParameter(handle, "sweep/save/fileformat", int64_t{1});
    api.moduleSubscribe(handle, kDemod);
    return handle;
  }

  std::shared_ptr<Waves> wavesOf(CoreNodeTree& tree, const std::string& path) {
    const auto found = tree.find(path);
    if (found == tree.end()) return nullptr;
    return std::dynamic_pointer_cast<Waves>(found->second);
  }

  test::TempDir dir;
  threading::ExceptionCarrier carrier{1024};
  std::unique_ptr<sim::DataServerSim> server;
  std::unique_ptr<ClientSession> control;
  std::unique_ptr<ClientSession> moduleSession;
  std::shared_ptr<detail::GeneralSweeper> sweeper;
};

TEST_F(GeneralSweeperTest, FastSweepOfTheResonatorMatchesTheModel) {
  const sim::Resonator resonator{1e5, 10, 1.0};
  setResonator(resonator.centre, resonator.q, resonator.gain);
  sweeper->setString("device", "dev2345");
  sweeper->setDouble("start", 8e4);
  sweeper->setDouble("stop", 1.2e5);
  sweeper->setInt("samplecount", 21);
  sweeper->subscribe(kDemod);
  runSweep();
  EXPECT_EQ(sweeper->progress(), 1.0);

  CoreNodeTree tree;
  sweeper->read(tree);
  const auto waves = wavesOf(tree, kDemod);
  ASSERT_NE(waves, nullptr);
  ASSERT_EQ(waves->chunks(), 1u);
  CoreSweeperWave& wave = waves->lastChunk().samples.back();
  const auto tables = sweeper->pointTables();
  EXPECT_TRUE(tables.fastSweep);
  EXPECT_EQ(wave.getSignal("grid"), tables.gridValues);
  const double drive = 0.1;  // sigouts/0/amplitudes/0
  for (std::size_t i = 0; i < tables.gridValues.size(); ++i) {
    const std::complex<double> expected = drive * resonator.response(tables.gridValues[i]);
    // Settled to 1 % of the largest step between neighbouring points.
    const double tolerance = 0.01 * drive * resonator.gain;
    EXPECT_NEAR(wave.getSignal("x")[i], expected.real(), tolerance) << i;
    EXPECT_NEAR(wave.getSignal("y")[i], expected.imag(), tolerance) << i;
    EXPECT_NEAR(wave.getSignal("r")[i], std::abs(expected), tolerance) << i;
  }
}

TEST(GeneralSweeperPointOrder, BinaryScanVisitsByHalvingAndOthersInGridOrder) {
  using O = std::vector<uint64_t>;
  const struct {
    int64_t scan;
    uint64_t n;
    O order;
  } cases[] = {
      {1, 1, {0}}, {1, 2, {1, 0}}, {1, 3, {1, 0, 2}}, {1, 10, {7, 3, 1, 5, 9, 0, 2, 4, 6, 8}},
      {0, 4, {0, 1, 2, 3}}, {2, 3, {0, 1, 2}}, {3, 3, {0, 1, 2}}, {1, 0, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::GeneralSweeper::pointOrderFor(c.scan, c.n), c.order) << c.scan << " " << c.n;
  }
}

// --- Parameter callbacks ----------------------------------------------------------------------------------

struct ParamCase {
  const char* name;
  std::function<void(CoreModule&)> sets;
  std::vector<std::pair<const char*, double>> expected;
  std::vector<const char*> warnings;
};

TEST_F(GeneralSweeperTest, ParameterCallbacksAdjustAndWarn) {
  const double tc4 = DemodulatorFilter(4).nepBandwidthToTimeConstant(100);
  const std::vector<ParamCase> cases{
      {"start below the minimum", [](CoreModule& m) { m.setDouble("start", -5); },
       {{"start", 10}, {"stop", 1e6}},
       {"Sweep start value smaller than minimal possible frequency. Will adjust start value."}},
      {"stop beyond the device maximum at the device change", [](CoreModule& m) {
         m.setString("device", "");
         m.setDouble("stop", 1e7);
         m.setString("device", "dev2345");
       },
       {{"stop", 5e6}},
       {}},
      {"stop above the maximum", [](CoreModule& m) { m.setDouble("stop", 6e6); },
       {{"stop", 5e6}},
       {"Sweep stop value larger than maximal possible frequency. Will adjust stop value."}},
      {"start reaching stop moves stop", [](CoreModule& m) {
         m.setDouble("stop", 5e5);
         m.setDouble("start", 5e5);
       },
       {{"start", 5e5}, {"stop", 500000.01}},
       {"Sweep start value greater than or equal to stop value. Will adjust stop value."}},
      {"start reaching the maximum moves both", [](CoreModule& m) {
         m.setDouble("stop", 5e6);
         m.setDouble("start", 5e6);
       },
       {{"start", 5e6 - 0.01}, {"stop", 5e6}},
       {"Sweep start value greater than or equal to stop value. Will adjust stop value."}},
      {"stop below start moves start", [](CoreModule& m) {
         m.setDouble("start", 1e6);
         m.setDouble("stop", 1e3);
       },
       {{"start", 999.99}, {"stop", 1e3}},
       {"Sweep stop value less than or equal to start value. Will adjust start value."}},
      {"a negative stop switches to fixed bandwidth and linear spacing", [](CoreModule& m) {
         m.setInt("xmapping", 1);
         m.setDouble("stop", -5);
       },
       {{"start", 0}, {"stop", 0.01}, {"xmapping", 0}, {"bandwidthcontrol", 1}, {"bandwidth", 100}},
       {"Sweep stop value less than or equal to start value. Will adjust start value.",
        "For negative grid values only linear sweeps are supported. Will switch to linear mode.",
        "For negative or zero frequencies auto bandwidth mode is not supported. Will switch to fixed bandwidth "
        "mode."}},
      {"logarithmic spacing refused for a zero start", [](CoreModule& m) {
         m.setInt("xmapping", 1);
         m.setDouble("start", 0);
       },
       {{"xmapping", 0}},
       {"For negative grid values only linear sweeps are supported. Will switch to linear mode."}},
      {"settling tc converts to an inaccuracy", [](CoreModule& m) { m.setDouble("settling/tc", 6); },
       {{"settling/inaccuracy", std::exp(-6.0)}},
       {"Sweeper: Deprecated usage of tc settling time specification. Use settling/inaccuracy instead. Will use "
        "first order settling behavior to convert 6 tc to 0.00247875 inaccuracy setting."}},
      {"inaccuracy without an order leaves settling tc", [](CoreModule& m) {
         m.setDouble("settling/inaccuracy", 0.001);
       },
       {{"settling/inaccuracy", 0.001}, {"settling/tc", 5}},
       {}},
      {"order change under fixed bandwidth keeps the time constant", [](CoreModule& m) {
         m.setInt("bandwidthcontrol", 1);
         m.setInt("order", 4);
         m.setInt("order", 8);
       },
       {{"order", 8},
        {"bandwidth", DemodulatorFilter(8).timeConstantToNepBandwidth(tc4)},
        {"settling/tc", DemodulatorFilter(8).settlingTimeFactor(0.01)}},
       {}},
      {"order from 0 leaves the bandwidth", [](CoreModule& m) {
         m.setInt("bandwidthcontrol", 1);
         m.setInt("order", 8);
       },
       {{"bandwidth", 100}, {"settling/tc", DemodulatorFilter(8).settlingTimeFactor(0.01)}},
       {}},
      {"zero bandwidth under fixed control switches to auto", [](CoreModule& m) {
         m.setInt("bandwidthcontrol", 1);
         m.setDouble("bandwidth", 0);
       },
       {{"bandwidthcontrol", 2}, {"bandwidth", 0}},
       {"Bandwidth is smaller or equal to zero. Will switch to auto bandwidth mode. Set the bandwidth to a positive "
        "value to avoid this message."}},
      {"leaving auto control with zero bandwidth sets 10 Hz", [](CoreModule& m) {
         m.setDouble("bandwidth", 0);
         m.setInt("bandwidthcontrol", 1);
       },
       {{"bandwidthcontrol", 1}, {"bandwidth", 10}},
       {}},
      {"an AWG trigger grid node turns AWG control on", [](CoreModule& m) {
         m.setString("gridnode", "awgs/0/sweep/awgtrigs/2");
       },
       {{"awgcontrol", 1}},
       {}},
  };
  for (const ParamCase& c : cases) {
    auto module = detail::GeneralSweeper::make("sweep", carrier, *moduleSession, dir.path().string(), "");
    module->start();
    module->setString("device", "dev2345");
    test::LogCapture log;
    c.sets(*module);
    for (const auto& [path, value] : c.expected) {
      EXPECT_NEAR(module->getDouble(path), value, 1e-9 * std::max(1.0, std::fabs(value))) << c.name << ": " << path;
    }
    for (const char* warning : c.warnings) {
      EXPECT_TRUE(log.hasLine("warning", warning)) << c.name << ": " << warning << "\n" << log.text();
    }
    module->stop();
    module->join();
  }
}

TEST_F(GeneralSweeperTest, GridNodeWithADeviceSetsTheDevice) {
  sweeper->setString("gridnode", "/dev2345/oscs/1/freq");
  EXPECT_EQ(sweeper->getString("device"), "dev2345");
  EXPECT_EQ(sweeper->getString("gridnode"), "/dev2345/oscs/1/freq");
  // A failed set surfaces on the next call.
  EXPECT_EQ(test::messageOf([&] {
              sweeper->setString("gridnode", "demods/0/phase_shift");
              sweeper->getString("gridnode");
            }),
            test::messageOf([] { throw ApiNotFoundException("demods/0/phase_shift"); }));
}

TEST_F(GeneralSweeperTest, ExecuteRefusesIllFormedSweeps) {
  EXPECT_EQ(test::messageOf([&] { sweeper->execute(); }),
            "Device has not been set. The parameter 'device' must be set to a device ID in order for the sweeper "
            "module to work.");
  sweeper->setString("device", "dev2345");
  sweeper->setDouble("settling/time", -1);
  EXPECT_EQ(sweeper->getDouble("settling/time"), 0);  // clamped by the parameter
}

// --- The settings each mode writes ------------------------------------------------------------------------

TEST_F(GeneralSweeperTest, FastSweepWritesOrderSincThenTimeConstantAndFrequencyPerPoint) {
  sweeper->setString("device", "dev2345");
  sweeper->setDouble("start", 2e4);
  sweeper->setDouble("stop", 4e4);
  sweeper->setInt("samplecount", 5);
  sweeper->subscribe(kDemod);
  server->clearRequests();
  runSweep();
  const auto tables = sweeper->pointTables();
  std::vector<std::pair<std::string, std::string>> expected{{"/dev2345/demods/0/order", "3"},
                                                            {"/dev2345/demods/0/sinc", "0"}};
  double last = std::nan("");
  for (std::size_t k = 0; k < tables.order.size(); ++k) {
    const uint64_t p = tables.order[k];
    if (!(tables.timeConstants[p] == last)) {
      expected.emplace_back("/dev2345/demods/0/timeconstant", test::exactNumber(tables.timeConstants[p]));
      last = tables.timeConstants[p];
    }
    expected.emplace_back("/dev2345/oscs/0/freq", test::exactNumber(tables.gridValues[p]));
  }
  EXPECT_EQ(moduleSets(), expected);
}

TEST_F(GeneralSweeperTest, ManualBandwidthWritesOnlyFrequenciesAndRestoresTheFilterAtEachRestart) {
  control->setDouble(NodePath("/dev2345/demods/0/timeconstant"), 2e-4);
  sweeper->setString("device", "dev2345");
  sweeper->setInt("bandwidthcontrol", 0);
  sweeper->setDouble("start", 2e4);
  sweeper->setDouble("stop", 3e4);
  sweeper->setInt("samplecount", 3);
  sweeper->setInt("loopcount", 2);
  sweeper->subscribe(kDemod);
  server->clearRequests();
  runSweep();
  const std::vector<std::pair<std::string, std::string>> sweep{{"/dev2345/oscs/0/freq", "20000"},
                                                               {"/dev2345/oscs/0/freq", "25000"},
                                                               {"/dev2345/oscs/0/freq", "30000"}};
  std::vector<std::pair<std::string, std::string>> expected = sweep;
  expected.emplace_back("/dev2345/demods/0/order", "3");
  expected.emplace_back("/dev2345/demods/0/timeconstant", test::exactNumber(2e-4));
  expected.insert(expected.end(), sweep.begin(), sweep.end());
  EXPECT_EQ(moduleSets(), expected);
}

TEST_F(GeneralSweeperTest, SlowSweepSetsTheFilterOnceThenEachPointWithAnEcho) {
  sweeper->setString("device", "dev2345");
  sweeper->setString("gridnode", "sigouts/0/offset");
  sweeper->setDouble("start", 0.1);
  sweeper->setDouble("stop", 0.4);
  sweeper->setInt("samplecount", 4);
  sweeper->subscribe(kDemod);
  server->clearRequests();
  runSweep();
  const auto tables = sweeper->pointTables();
  EXPECT_FALSE(tables.fastSweep);
  const double tc = DemodulatorFilter(3).nepBandwidthToTimeConstant(
      std::min(2000.0, DemodulatorFilter(3).bandwidth3dBToNepBandwidth(
                           1e5 * DemodulatorFilter(3).bandwidth3dBFactor() /
                           std::sqrt(std::pow(10.0, 60.0 / 30.0) - 1.0))));
  std::vector<std::pair<std::string, std::string>> expected{{"/dev2345/demods/0/sinc", "0"},
                                                            {"/dev2345/demods/0/order", "3"},
                                                            {"/dev2345/demods/0/timeconstant", test::exactNumber(tc)}};
  for (const double v : {0.1, 0.2, 0.30000000000000004, 0.4}) {
    expected.emplace_back("/dev2345/sigouts/0/offset", test::exactNumber(v));
  }
  EXPECT_EQ(moduleSets(), expected);
  // The preparation synchronises with an echo; then each point's plain set is followed by one.
  std::vector<uint16_t> codes;
  for (const sim::RecordedRequest& r : server->requests()) {
    if (r.connection == 2 && (r.argument == "/dev2345/sigouts/0/offset" || r.code == 54)) codes.push_back(r.code);
  }
  const uint16_t set = binmsg::code(binmsg::MessageCode::setDouble);
  const uint16_t echo = binmsg::code(binmsg::MessageCode::echoDevice);
  EXPECT_EQ(codes, (std::vector<uint16_t>{echo, set, echo, set, echo, set, echo, set, echo}));
}

// --- Estimate, history, reads -----------------------------------------------------------------------------

TEST_F(GeneralSweeperTest, TimeEstimateEqualsThePythonRecomputation) {
  sweeper->setString("device", "dev2345");
  sweeper->setInt("order", 4);
  sweeper->setDouble("start", 1e4);
  sweeper->setDouble("stop", 5e4);
  sweeper->setInt("samplecount", 6);
  sweeper->setDouble("averaging/tc", 3);
  sweeper->setInt("averaging/sample", 2);
  sweeper->setDouble("settling/time", 1e-4);
  sweeper->subscribe(kDemod);
  server->clearRequests();
  runSweep();
  std::ostringstream input;
  input << "3 2 " << test::exactNumber(sweeper->getDouble("settling/tc")) << " 1e-4 "
        << test::exactNumber(control->getDouble(NodePath("/dev2345/demods/0/rate"))) << "\n";
  std::string tc;
  for (const auto& [path, value] : moduleSets()) {
    if (path == "/dev2345/demods/0/timeconstant") tc = value;
    if (path == "/dev2345/oscs/0/freq") input << value << " " << tc << "\n";
  }
  const auto answer = test::runPythonReferenceLines(QUVANE_REMAINING_TIME_REFERENCE, input.str());
  const auto tables = sweeper->pointTables();
  ASSERT_EQ(answer.size(), tables.settlingTimes.size() + 1);
  for (std::size_t k = 0; k < tables.order.size(); ++k) {
    EXPECT_NEAR(std::stod(answer[k]), tables.settlingTimes[tables.order[k]], 1e-12 * std::stod(answer[k])) << k;
  }
  EXPECT_NEAR(std::stod(answer.back()), tables.sweepTimeEstimate, 1e-12 * tables.sweepTimeEstimate);
}

TEST_F(GeneralSweeperTest, LoopsGiveHistoryEntriesAndReadsDuringTheSweepGivePointsSoFar) {
  sweeper->setString("device", "dev2345");
  sweeper->setDouble("start", 2e4);
  sweeper->setDouble("stop", 3e4);
  sweeper->setInt("samplecount", 40);
  sweeper->setInt("loopcount", 3);
  // A few samples per point, so that a read lands inside the sweep.
  sweeper->setInt("averaging/sample", 20);
  sweeper->subscribe(kDemod);
  sweeper->execute();
  ASSERT_TRUE(test::eventually([&] { return sweeper->progress() > 0.1; }));
  CoreNodeTree during;
  sweeper->read(during);
  const auto partial = wavesOf(during, kDemod);
  ASSERT_NE(partial, nullptr);
  const CoreSweeperWave& partialWave = partial->lastChunk().samples.back();
  std::size_t filled = 0;
  for (const double g : const_cast<CoreSweeperWave&>(partialWave).getSignal("grid")) filled += std::isnan(g) ? 0 : 1;
  EXPECT_GT(filled, 0u);
  EXPECT_LT(filled, 40u);
  ASSERT_TRUE(test::eventually([&] { return sweeper->finished(); }));
  CoreNodeTree after;
  sweeper->read(after);
  const auto waves = wavesOf(after, kDemod);
  ASSERT_NE(waves, nullptr);
  EXPECT_EQ(waves->chunks(), 3u);
  for (const auto& chunk : waves->chunkList()) {
    ASSERT_FALSE(chunk->samples.empty());
    auto& grid = chunk->samples.back().getSignal("grid");
    EXPECT_EQ(std::count_if(grid.begin(), grid.end(), [](double g) { return std::isnan(g); }), 0);
  }
}

// --- Impedance --------------------------------------------------------------------------------------------

TEST_F(GeneralSweeperTest, ImpedanceSweepInAutoRangeWritesTheRangingInOrderAndMeasuresTheImpedance) {
  constexpr const char* kImpedance = "/dev2345/imps/0/sample";
  control->setInt(NodePath("/dev2345/imps/0/enable"), 1);
  control->setInt(NodePath("/dev2345/imps/0/auto/inputrange"), 1);
  sweeper->setString("device", "dev2345");
  sweeper->setDouble("start", 5e3);
  sweeper->setDouble("stop", 2e4);
  sweeper->setInt("samplecount", 4);
  sweeper->subscribe(kImpedance);
  runSweep();
  EXPECT_EQ(sweeper->progress(), 1.0);

  // The ranging settings among the module's writes, in order. Current ranges come from the
  // four-terminal table (1e-4 A above 10 kHz, none given below it: 1e-7 A), written when a point
  // enters another band; each point after the first triggers a range step.
  // The auto-suppress is renewed before the ranging is prepared, at the fast start, and once the
  // first point's data shows a device time past its deadline.
  using Write = std::pair<std::string, double>;
  std::vector<Write> ranging;
  for (const auto& [path, value] : moduleSets()) {
    for (const char* part : {"imps/", "rangestep", "/impedance/", "currins/", "autorange", "oscs/0/freq"}) {
      if (path.find(part) != std::string::npos) {
        ranging.emplace_back(path, std::stod(value));
        break;
      }
    }
  }
  const std::vector<Write> expected{
      {"/dev2345/imps/0/auto/suppress", 1},
      {"/dev2345/raw/sigins/0/rangestep/invalidatetime", 0.08},
      {"/dev2345/raw/currins/0/rangestep/invalidatetime", 0.08},
      {"/dev2345/raw/sigins/0/rangestep/minacquisitiontime", 0.08},
      {"/dev2345/raw/currins/0/rangestep/minacquisitiontime", 0.08},
      {"/dev2345/imps/0/auto/suppress", 1},
      {"/dev2345/raw/currins/0/rangestep/minrange", 1e-7},
      {"/dev2345/oscs/0/freq", 5050},
      {"/dev2345/currins/0/range", 1e-6},
      {"/dev2345/raw/impedance/minmaxreset", 1},
      {"/dev2345/currins/0/autorange", 1},
      {"/dev2345/sigins/0/autorange", 1},
      {"/dev2345/oscs/0/freq", 5000},
      {"/dev2345/raw/impedance/rangesteptrigger", 1},
      {"/dev2345/oscs/0/freq", 10000},
      {"/dev2345/imps/0/auto/suppress", 1},
      {"/dev2345/raw/currins/0/rangestep/minrange", 1e-4},
      {"/dev2345/raw/impedance/rangesteptrigger", 1},
      {"/dev2345/oscs/0/freq", 15000},
      {"/dev2345/raw/impedance/rangesteptrigger", 1},
      {"/dev2345/oscs/0/freq", 20000},
  };
  EXPECT_EQ(ranging, expected);

  CoreNodeTree tree;
  sweeper->read(tree);
  const auto waves = wavesOf(tree, kImpedance);
  ASSERT_NE(waves, nullptr);
  CoreSweeperWave& wave = waves->lastChunk().samples.back();
  EXPECT_EQ(wave.getHeader().sampleformat, 2);
  EXPECT_EQ(wave.getSignal("grid"), (std::vector<double>{5e3, 1e4, 1.5e4, 2e4}));
  // The simulated device measures 1000 - 500i ohm at every frequency, driven with 0.1 V.
  const std::complex<double> z(sim::kSimResistance, sim::kSimReactance);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(wave.getSignal("realz")[i], z.real(), 1e-9) << i;
    EXPECT_NEAR(wave.getSignal("imagz")[i], z.imag(), 1e-9) << i;
    EXPECT_NEAR(wave.getSignal("absz")[i], std::abs(z), 1e-9) << i;
    EXPECT_NEAR(wave.getSignal("phasez")[i], std::arg(z), 1e-12) << i;
    EXPECT_NEAR(wave.getSignal("frequency")[i], wave.getSignal("grid")[i], 1e-6) << i;
    EXPECT_NEAR(wave.getSignal("drive")[i], 0.1, 1e-12) << i;
    EXPECT_GT(wave.getIntegerSignal("count")[i], 0u) << i;
  }
}

// --- Through ApiSession, as a front end reaches it ---------------------------------------------------------

TEST_F(GeneralSweeperTest, SweepModuleFromTheApiSession) {
  setResonator(3e4, 5, 2.0);
  ApiSession api;
  api.connect("127.0.0.1", server->port(), QV_API_LEVEL6, "");
  const uint64_t handle = api.createModule("sweep");
  api.setModuleParameter(handle, "sweep/device", std::string("dev2345"));
  api.setModuleParameter(handle, "sweep/start", 2e4);
  api.setModuleParameter(handle, "sweep/stop", 4e4);
  api.setModuleParameter(handle, "sweep/samplecount", int64_t{11});
  api.moduleSubscribe(handle, kDemod);
  api.moduleExecute(handle);
  ASSERT_TRUE(test::eventually([&] { return api.moduleFinished(handle); }));
  EXPECT_EQ(api.moduleProgress(handle), 1.0);
  CoreNodeTree tree;
  api.moduleRead(handle, tree);
  const auto waves = wavesOf(tree, kDemod);
  ASSERT_NE(waves, nullptr);
  auto& wave = waves->lastChunk().samples.back();
  const auto& r = wave.getSignal("r");
  const auto peak = std::max_element(r.begin(), r.end()) - r.begin();
  EXPECT_EQ(wave.getSignal("grid")[static_cast<std::size_t>(peak)], 3e4);
  api.moduleClear(handle);
}

// --- A server that goes away, a device that cannot be used -------------------------------------------------

/// Points of the newest sweep that were measured (the grid of a point not reached is NaN).
std::size_t measuredPoints(const std::shared_ptr<Waves>& waves) {
  if (!waves || waves->chunks() == 0 || waves->lastChunk().samples.empty()) return 0;
  auto& grid = waves->lastChunk().samples.back().getSignal("grid");
  return static_cast<std::size_t>(std::count_if(grid.begin(), grid.end(), [](double g) { return !std::isnan(g); }));
}

TEST(GeneralSweeperServerLoss, PointsFinishedBeforeTheServerDiesStayReadable) {
  test::SimProcess server(DATASERVER_SIM_PROGRAM, {"--port", "0"});
  ApiSession api;
  api.connect("127.0.0.1", server.port(), QV_API_LEVEL6, "");
  const uint64_t handle = api.createModule("sweep");
  constexpr std::size_t kPoints = 100;
  api.setModuleParameter(handle, "sweep/device", std::string("dev2345"));
  api.setModuleParameter(handle, "sweep/start", 1e4);
  api.setModuleParameter(handle, "sweep/stop", 2e4);
  api.setModuleParameter(handle, "sweep/samplecount", static_cast<int64_t>(kPoints));
  // Enough samples per point that the sweep is under way, not done, when the server dies.
  api.setModuleParameter(handle, "sweep/averaging/sample", int64_t{40});
  api.moduleSubscribe(handle, kDemod);
  api.moduleExecute(handle);
  ASSERT_TRUE(test::eventually([&] { return api.moduleProgress(handle) >= 0.3; }, std::chrono::seconds(60)));
  const double before = api.moduleProgress(handle);
  server.killNow();

  // The module's thread meets the loss: the next module command reports it once, then the module
  // is finished for good.
  std::string report;
  ASSERT_TRUE(test::finishedAfterReport(api, handle, report));
  EXPECT_THAT(report, ::testing::ContainsRegex(test::kConnectionLost));
  const double after = api.moduleProgress(handle);
  EXPECT_GE(after, before);
  EXPECT_LT(after, 1.0);

  // Every point finished before the loss is read, and only those.
  CoreNodeTree tree;
  api.moduleRead(handle, tree);
  const auto waves = std::dynamic_pointer_cast<Waves>(tree[kDemod]);
  ASSERT_NE(waves, nullptr) << "nothing read after the loss";
  const std::size_t measured = measuredPoints(waves);
  EXPECT_GE(measured, static_cast<std::size_t>(std::floor(before * kPoints)));
  EXPECT_EQ(measured, static_cast<std::size_t>(std::lround(after * kPoints)));
  auto& wave = waves->lastChunk().samples.back();
  for (std::size_t i = 0; i < measured; ++i) EXPECT_GT(wave.getSignal("r")[i], 0.0) << i;

  // Work for the lost thread is refused, naming what ended it.
  try {
    api.moduleExecute(handle);
    ADD_FAILURE() << "execute after the loss";
  } catch (const QVException& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("stopped after an error on its thread"));
    EXPECT_THAT(e.what(), ::testing::ContainsRegex(test::kConnectionLost));
  }
  api.moduleClear(handle);
}

// The set that names a device the server does not know fails itself, every time, whether it makes
// the sweep or changes the devices of a running one; nothing is left for a later, unrelated call.
TEST_F(GeneralSweeperTest, AnUnknownDeviceFailsTheSetThatNamesItEveryRun) {
  setResonator(3e4, 5, 2.0);
  ApiSession api;
  api.connect("127.0.0.1", server->port(), QV_API_LEVEL6, "");
  const auto failsNamingTheDevice = [](const std::function<void()>& call, const char* what) {
    try {
      call();
      ADD_FAILURE() << what << " took the unknown device";
    } catch (const QVException& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr("/dev9999/")) << what;
    }
  };
  for (int run = 0; run < 4; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    // A new sweep: no device yet, so it cannot run and says so.
    const uint64_t fresh = api.createModule("sweep");
    failsNamingTheDevice([&] { api.setModuleParameter(fresh, "sweep/device", std::string("dev9999")); }, "a new sweep");
    EXPECT_THAT(test::messageOf([&] { api.moduleExecute(fresh); }), ::testing::HasSubstr("Device has not been set"));
    EXPECT_THAT(test::messageOf([&] { api.moduleFinished(fresh); }), ::testing::HasSubstr("Device has not been set"));
    api.moduleClear(fresh);

    // A sweep with a device: the failed set changes nothing, and the sweep still runs to its end.
    const uint64_t handle = api.createModule("sweep");
    api.setModuleParameter(handle, "sweep/device", std::string("dev2345"));
    api.setModuleParameter(handle, "sweep/samplecount", int64_t{5});
    api.moduleSubscribe(handle, kDemod);
    failsNamingTheDevice([&] { api.setModuleParameter(handle, "sweep/device", std::string("dev9999")); }, "a set sweep");
    failsNamingTheDevice([&] { api.setModuleParameter(handle, "sweep/gridnode", std::string("/dev9999/oscs/0/freq")); },
                         "a grid node");
    EXPECT_EQ(api.moduleGetString(handle, "sweep/device"), "dev2345");
    EXPECT_EQ(api.moduleGetString(handle, "sweep/gridnode"), "oscs/0/freq");
    api.setModuleParameter(handle, "sweep/start", 2e4);
    api.moduleExecute(handle);
    ASSERT_TRUE(test::eventually([&] { return api.moduleFinished(handle); }, std::chrono::seconds(60)));
    CoreNodeTree tree;
    api.moduleRead(handle, tree);
    EXPECT_EQ(measuredPoints(std::dynamic_pointer_cast<Waves>(tree[kDemod])), 5u);
    api.moduleClear(handle);
  }
}

// Samples that the stream leaves out during a sweep mark its result with data loss, in the read
// and in the chunk header of its saved file (read back by Python's csv module), and the log says
// so; a sweep of the same module without loss is not marked.
TEST_F(GeneralSweeperTest, SamplesLostDuringASweepMarkItsResultAndItsSavedHeader) {
  ApiSession api;
  api.connect("127.0.0.1", server->port(), QV_API_LEVEL6, "");
  const uint64_t handle = savingSweep(api, 40);
  for (const bool lose : {false, true}) {
    SCOPED_TRACE(lose ? "samples lost" : "no loss");
    test::LogCapture log;
    api.moduleExecute(handle);
    if (lose) {
      for (const double share : {0.2, 0.4}) {
        ASSERT_TRUE(test::eventually([&] { return api.moduleProgress(handle) >= share; }, std::chrono::seconds(60)));
        server->loseSamples(3);
      }
    }
    ASSERT_TRUE(test::eventually([&] { return api.moduleFinished(handle); }, std::chrono::seconds(60)));
    CoreNodeTree tree;
    api.moduleRead(handle, tree);
    const auto waves = wavesOf(tree, kDemod);
    ASSERT_NE(waves, nullptr);
    EXPECT_EQ(waves->lastChunk().continuousTime.data_loss, lose);
    EXPECT_EQ(log.contains("Samples of /dev2345/demods/0/sample were lost"), lose) << log.text();

    const std::string name = lose ? "lossy" : "whole";
    api.moduleSave(handle, name);
    const auto header = dir.path() / (name + "_000") / "dev2345_demods_0_sample_header_00000.csv";
    const test::CommandOutput column = test::commandOutput(
        "/usr/bin/python3 -c \"import csv, sys; rows = list(csv.DictReader(open(sys.argv[1]), delimiter=';')); "
        "print(rows[-1]['data_loss'])\" '" + header.string() + "'");
    EXPECT_EQ(column.status, 0) << header;
    EXPECT_EQ(column.output, lose ? "1\n" : "0\n") << header;
  }
  api.moduleClear(handle);
}

TEST_F(GeneralSweeperTest, AFinishedSweepIsSavedOnReadAndAfterTheRead) {
  ApiSession api;
  api.connect("127.0.0.1", server->port(), QV_API_LEVEL6, "");
  const uint64_t handle = savingSweep(api, 5);
  api.moduleExecute(handle);
  ASSERT_TRUE(test::eventually([&] { return api.moduleFinished(handle); }, std::chrono::seconds(60)));
  const auto saved = [&](const char* folder) {
    return test::eventually([&] {
      return boost::filesystem::exists(dir.path() / folder / "structure.xml") &&
             api.moduleGetInt(handle, "save/save") == 0;
    });
  };

  api.setModuleParameter(handle, "sweep/save/saveonread", int64_t{1});
  api.setModuleParameter(handle, "sweep/save/filename", std::string("onread"));
  CoreNodeTree first;
  api.moduleRead(handle, first);
  ASSERT_NE(wavesOf(first, kDemod), nullptr);
  EXPECT_TRUE(saved("onread_000"));
  // The read took the points: a second one has none, and saves nothing.
  CoreNodeTree second;
  api.moduleRead(handle, second);
  EXPECT_EQ(wavesOf(second, kDemod), nullptr);

  // A save after the reads writes what the first one returned.
  api.setModuleParameter(handle, "sweep/save/saveonread", int64_t{0});
  api.moduleSave(handle, "afterread");
  EXPECT_TRUE(saved("afterread_000"));
  EXPECT_EQ(test::readFile(dir.path() / "afterread_000" / "dev2345_demods_0_sample_00000.csv"),
            test::readFile(dir.path() / "onread_000" / "dev2345_demods_0_sample_00000.csv"));
  EXPECT_FALSE(boost::filesystem::exists(dir.path() / "onread_001"));

  // A sweeper that never ran answers a read and a save at once: it has nothing to save.
  const uint64_t idle = api.createModule("sweep");
  api.setModuleParameter(idle, "sweep/device", std::string("dev2345"));
  api.setModuleParameter(idle, "sweep/save/directory", dir.path().string());
  CoreNodeTree none;
  api.moduleRead(idle, none);
  EXPECT_EQ(wavesOf(none, kDemod), nullptr);
  EXPECT_EQ(test::messageOf([&] { api.moduleSave(idle, "none"); }),
            "Save of 'none' failed: There are no results to save.");
  // The failure is handed over before the module thread lowers the flag.
  EXPECT_TRUE(test::eventually([&] { return api.moduleGetInt(idle, "save/save") == 0; }));
  EXPECT_FALSE(boost::filesystem::exists(dir.path() / "none_000"));
  api.moduleClear(idle);
  api.moduleClear(handle);
}

}  // namespace
}  // namespace quvane
