// The general sweeper against the simulated data server (dev2345, a DORNIKLI lock-in amplifier)
// measuring the simulated resonator: parameter callbacks, the settings each mode writes in order,
// and whole sweeps whose points must match the resonator model.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>

#include "quvane/binmsg/binmsg_connection.hpp"
#include "quvane/dataserver_sim/data_server_sim.hpp"
#include "quvane/dataserver_sim/device_under_test.hpp"
#include "quvane/nodes/core_waves.hpp"
#include "quvane/nodes/qv_data.hpp"
#include "quvane/session/client_session.hpp"
#include "quvane/sweeper/general_sweeper.hpp"
#include "quvane/test/eventually.hpp"
#include "quvane/test/exception_text.hpp"
#include "quvane/test/log_capture.hpp"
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

}  // namespace
}  // namespace quvane
