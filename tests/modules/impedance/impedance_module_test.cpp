// The module "impedanceModule" through ApiSession against the simulated data server (dev2345, a
// DORNIKLI lock-in amplifier whose impedance analyser measures the standard a test connects
// through /qv/sim/impedance/*), over loopback: settings and their status values, the load check
// and frequency messages, whole compensations in a user and the internal mode, a step whose
// samples never arrive or whose current demodulator is off, the transfer with its image decoded
// by the Python struct reader, an interrupted upload, and user compensation files saved and
// loaded byte for byte.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <cmath>
#include <complex>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "image_dump.hpp"
#include "impedance_test_data.hpp"
#include "quvane/api_session/api_session.hpp"
#include "quvane/binmsg/binmsg_connection.hpp"
#include "quvane/dataserver_sim/data_server_sim.hpp"
#include "quvane/dataserver_sim/impedance_analyser.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/node_path.hpp"
#include "quvane/module_impedance/calibration_image.hpp"
#include "quvane/module_impedance/calibration_text.hpp"
#include "quvane/module_impedance/impedance_module.hpp"
#include "quvane/session/client_session.hpp"
#include "quvane/test/eventually.hpp"
#include "quvane/test/temp_dir.hpp"

namespace quvane::impedance::test {
namespace {

using namespace std::chrono_literals;

class ImpedanceModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::SimOptions options;
    options.devices = std::set<std::string>{"dev2345"};
    // The sweeps wait out settling and averaging in device time: it runs faster, and the pauses
    // meant for a real instrument's inputs are cut, so that a compensation takes seconds.
    options.timeScale = 50;
    setCompensationPausesForTests({.rangeSettlingMs = 0, .sweepPollMs = 10});
    server = std::make_unique<sim::DataServerSim>(options);
    server->start();
    control = std::make_unique<ClientSession>(std::make_unique<BinmsgConnection>(), "127.0.0.1", server->port(),
                                              QV_API_LEVEL6);
    control->connect();
    // The impedance analyser streams through its current (0) and voltage (1) demodulators.
    control->setInt(NodePath("/dev2345/demods/1/enable"), 1);
    api.connect("127.0.0.1", server->port(), QV_API_LEVEL6, "");
    handle = api.createModule("impedanceModule");
  }

  void set(const std::string& path, int64_t value) { api.setModuleParameter(handle, path, value); }
  void set(const std::string& path, double value) { api.setModuleParameter(handle, path, value); }
  void set(const std::string& path, const std::string& value) { api.setModuleParameter(handle, path, value); }
  int64_t getInt(const std::string& path) { return api.moduleGetInt(handle, path); }
  std::string message() { return api.moduleGetString(handle, "message"); }

  void chooseDevice() {
    set("device", std::string("dev2345"));
    api.moduleExecute(handle);
  }

  void connectStandard(int standard) { control->setInt(NodePath("/qv/sim/impedance/standard"), standard); }

  /// Returns once the pass that applied the earlier sets has published its results: a set is
  /// applied at the start of the next pass, and a get waits for that.
  void waitForPass() {
    getInt("status");
    set("comment", api.moduleGetString(handle, "comment"));
    getInt("status");
  }

  /// Sets a command and waits until the module has set it back to 0: by then the status and the
  /// message of its end are published.
  void runCommand(const std::string& command) {
    set(command, int64_t{1});
    ASSERT_TRUE(quvane::test::eventually([&] { return getInt(command) == 0; }, 300s)) << command;
  }

  /// A short sweep below 2 kHz, where the checks judge the resistance.
  void shortSweep() {
    set("freq/start", 1000.0);
    set("freq/stop", 1900.0);
    set("freq/samplecount", int64_t{3});
  }

  std::vector<uint8_t> nodeImage(const std::string& path) {
    const std::string bytes = server->nodeBytes(path);
    return {bytes.begin(), bytes.end()};
  }

  std::unique_ptr<sim::DataServerSim> server;
  std::unique_ptr<ClientSession> control;
  ApiSession api;
  uint64_t handle = 0;
};

// --- Settings ----------------------------------------------------------------------------------------------

TEST_F(ImpedanceModuleTest, DefaultsBeforeAndAfterTheDeviceIsChosen) {
  EXPECT_EQ(getInt("freq/samplecount"), 201);
  EXPECT_EQ(api.moduleGetDouble(handle, "freq/start"), 0.0);
  EXPECT_EQ(api.moduleGetDouble(handle, "loads/1/c"), 6.57e-15);
  EXPECT_EQ(getInt("validation"), 1);
  chooseDevice();
  // A DORNIK device: 80 Hz up to the smaller of 10 MHz and the device's 5 MHz.
  EXPECT_EQ(api.moduleGetDouble(handle, "freq/start"), 80.0);
  EXPECT_EQ(api.moduleGetDouble(handle, "freq/stop"), 5e6);
}

TEST_F(ImpedanceModuleTest, ModeAndStepSettingsGiveTheStatusValues) {
  chooseDevice();
  struct Case {
    int64_t mode;
    int64_t openStep;
    int64_t highImpedanceLoad;
    int64_t expectedStatus;
    int64_t step;
  };
  // Each row starts from step 0 so that nextStep shows which step is missing first.
  const Case cases[] = {
      {1, 0, 0, 1, 0}, {1, 1, 0, 3, 0}, {2, 0, 0, 2, 1}, {4, 0, 0, 4, 2}, {4, 0, 1, 12, 2},
      {5, 1, 0, 7, 0}, {6, 0, 0, 6, 1}, {8, 0, 0, 7, 0}, {16, 0, 0, 13, 0},
  };
  for (const Case& c : cases) {
    set("mode", int64_t{0});
    set("openstep", int64_t{0});
    set("highimpedanceload", int64_t{0});
    set("step", int64_t{0});
    set("openstep", c.openStep);
    set("highimpedanceload", c.highImpedanceLoad);
    set("mode", c.mode);
    EXPECT_EQ(getInt("expectedstatus"), c.expectedStatus) << c.mode << " " << c.openStep << " " << c.highImpedanceLoad;
    EXPECT_EQ(getInt("step"), c.step) << c.mode;
    EXPECT_EQ(getInt("status"), 0) << c.mode;
  }
  // A number between the modes names none: refused by its set, where it used to expect no step.
  EXPECT_THROW(set("mode", int64_t{9}), QVAPIException);
  EXPECT_EQ(getInt("mode"), 16);
  EXPECT_EQ(getInt("expectedstatus"), 13);
  // Into the internal mode and out again: the load capacitances follow.
  set("mode", int64_t{16});
  EXPECT_EQ(api.moduleGetDouble(handle, "loads/0/c"), 0.0);
  EXPECT_EQ(api.moduleGetDouble(handle, "loads/3/c"), 6.57e-15);
  set("mode", int64_t{1});
  EXPECT_EQ(api.moduleGetDouble(handle, "loads/3/c"), 0.0);
}

TEST_F(ImpedanceModuleTest, TheStatusIsReadOnly) {
  EXPECT_THROW(set("status", int64_t{3}), QVException);
  EXPECT_THROW(set("message", std::string("x")), QVException);
}

// --- Messages ----------------------------------------------------------------------------------------------

TEST_F(ImpedanceModuleTest, LoadCheckMessagesAreExact) {
  chooseDevice();
  set("mode", int64_t{8});
  struct Case {
    double r1, r2, r3;
    std::string expected;  // empty: the check passes and the compensation starts
  };
  const Case cases[] = {
      {1000.0, 100000.0, 5000.0, "Load values R1 and R3 are too close to each other."},
      {0.05, 100000.0, 1e9,
       "Load R1 is too close to the Short. Please set it above 100m&#8486;.\n"
       "Load R3 is too close to the Open. Please set it below 100M&#8486;."},
      {10.0, 50.0, 1000.0, "Load values R1 and R2 are too close to each other."},
      {10.0, 100000.0, 50000.0, "Load values R2 and R3 are too close to each other."},
  };
  for (const Case& c : cases) {
    set("loads/0/r", c.r1);
    set("loads/1/r", c.r2);
    set("loads/2/r", c.r3);
    runCommand("calibrate");
    EXPECT_EQ(message(), c.expected);
    EXPECT_EQ(getInt("status"), 0);
  }
}

TEST_F(ImpedanceModuleTest, FrequencyMessagesAreExact) {
  chooseDevice();
  set("freq/stop", 6e6);
  ASSERT_TRUE(quvane::test::eventually([&] { return !message().empty(); }));
  EXPECT_EQ(message(), "Please choose a stop frequency below 5 MHz.");
  set("freq/stop", 1e6);
  set("freq/samplecount", int64_t{2000});
  EXPECT_EQ(getInt("freq/samplecount"), 1500);
  ASSERT_TRUE(quvane::test::eventually([&] { return message().find("1500") != std::string::npos; }));
  EXPECT_EQ(message(),
            "Please choose a stop frequency below 5 MHz.\nMaximum 1500 points are allowed for the user compensation.");
}

TEST_F(ImpedanceModuleTest, TransferWithoutCompensationFailsWithoutAMessage) {
  chooseDevice();
  set("mode", int64_t{3});
  runCommand("todevice");
  // Status 0 against expected 3: refused before the transfer, with the log line only.
  EXPECT_EQ(message(), "");
  EXPECT_TRUE(nodeImage("/dev2345/raw/impedance/calib/user/binarydata").empty());
}

// --- Whole compensations ------------------------------------------------------------------------------------

std::complex<double> shortImpedance(double f) { return {0.05, 2 * M_PI * f * 1e-9}; }
std::complex<double> openImpedance(double f) { return 1.0 / std::complex<double>(1e-12, 2 * M_PI * f * 1e-13); }

void expectPoints(const Dump& dump, const std::string& name, const std::vector<double>& frequencies,
                  std::complex<double> (*model)(double)) {
  const std::vector<double> values = field(dump, name);
  ASSERT_EQ(values.size(), 2 * frequencies.size()) << name;
  for (size_t k = 0; k < frequencies.size(); ++k) {
    const std::complex<double> z = model(frequencies[k]);
    EXPECT_NEAR(values[2 * k], z.real(), 1e-9 * std::abs(z)) << name << " " << k;
    EXPECT_NEAR(values[2 * k + 1], z.imag(), 1e-9 * std::abs(z)) << name << " " << k;
  }
}

TEST_F(ImpedanceModuleTest, UserCompensationRunsToTheDeviceAndAnUploadCanBeInterrupted) {
  chooseDevice();
  set("mode", int64_t{3});
  shortSweep();
  set("comment", std::string("bench"));
  ASSERT_EQ(getInt("expectedstatus"), 3);

  connectStandard(sim::ImpedanceStandards::shortStandard);
  runCommand("calibrate");
  EXPECT_EQ(getInt("status"), 1) << message();
  EXPECT_EQ(getInt("step"), 1);
  EXPECT_NE(message().find("Calibration step SHORT successfully finished."), std::string::npos) << message();

  connectStandard(sim::ImpedanceStandards::openStandard);
  runCommand("calibrate");
  EXPECT_EQ(getInt("status"), 3) << message();
  EXPECT_NE(message().find("Calibration step OPEN successfully finished."), std::string::npos) << message();
  EXPECT_EQ(api.moduleGetDouble(handle, "progress"), 1.0);

  // Sets from outside while the transfer reads the instrument make its upload stop.
  server->setReplyDelay(200ms);
  set("todevice", int64_t{1});
  for (int i = 0; getInt("todevice") == 1 && i < 2000; ++i) set("comment", "bench" + std::to_string(i % 2));
  server->setReplyDelay(0ms);
  ASSERT_TRUE(quvane::test::eventually([&] { return getInt("todevice") == 0; }));
  EXPECT_NE(message().find("Transfer to device. File download interrupted."), std::string::npos) << message();
  EXPECT_TRUE(nodeImage("/dev2345/raw/impedance/calib/user/binarydata").empty());

  runCommand("todevice");
  EXPECT_NE(message().find("Transfer to device succeeded."), std::string::npos) << message();
  EXPECT_EQ(control->getInt(NodePath("/dev2345/imps/0/calib/user/enable")), 1);
  EXPECT_EQ(control->getInt(NodePath("/dev2345/imps/0/auto/bw")), 1);
  EXPECT_TRUE(nodeImage("/dev2345/raw/impedance/calib/internal/binarydata").empty());

  const Dump dump = decode(nodeImage("/dev2345/raw/impedance/calib/user/binarydata"));
  EXPECT_EQ(field(dump, "mode"), std::vector<double>{3});
  EXPECT_EQ(field(dump, "count"), std::vector<double>{1});
  EXPECT_EQ(field(dump, "points"), std::vector<double>{3});
  EXPECT_EQ(field(dump, "start"), std::vector<double>{1000});
  EXPECT_EQ(field(dump, "compdelay"), (std::vector<double>{1.5e-9, 2.5e-9}));
  const std::vector<double> frequencies = field(dump, "frequency");
  ASSERT_EQ(frequencies.size(), 3u);
  EXPECT_NEAR(frequencies[0], 1000.0, 1e-9);
  EXPECT_NEAR(frequencies[2], 1900.0, 1e-9);
  expectPoints(dump, "short", frequencies, shortImpedance);
  expectPoints(dump, "open", frequencies, openImpedance);
  EXPECT_EQ(field(dump, "shortrl"), (std::vector<double>{0, 0}));
  EXPECT_EQ(field(dump, "openrc"), (std::vector<double>{1e18, 0}));
  // The failed transfer already completed the trace once: each transfer appends its ranges.
  EXPECT_EQ(field(dump, "currentranges").size(), 2u);

  // A changed reference value invalidates only its own step; a transfer is refused until it is
  // measured again, without a message of its own and without an upload.
  const std::vector<uint8_t> uploaded = nodeImage("/dev2345/raw/impedance/calib/user/binarydata");
  const std::string before = message();
  set("loads/0/r", 12.0);
  waitForPass();
  EXPECT_EQ(getInt("status"), 2);
  runCommand("todevice");
  EXPECT_EQ(message(), before);
  EXPECT_EQ(nodeImage("/dev2345/raw/impedance/calib/user/binarydata"), uploaded);
}

TEST_F(ImpedanceModuleTest, CommandsWaitUntilTheModuleIsExecuted) {
  set("device", std::string("dev2345"));
  set("mode", int64_t{8});
  set("loads/2/r", 20.0);
  set("calibrate", int64_t{1});
  waitForPass();
  EXPECT_EQ(getInt("calibrate"), 1);
  EXPECT_EQ(message(), "");
  api.moduleExecute(handle);
  ASSERT_TRUE(quvane::test::eventually([&] { return getInt("calibrate") == 0; }));
  EXPECT_EQ(message(), "Load values R1 and R3 are too close to each other.");
}

// A command of an executed module without a device ends at once, saying what to set, and the
// module takes the command again once the device is chosen.
TEST_F(ImpedanceModuleTest, ACommandWithoutADeviceEndsWithAMessage) {
  api.moduleExecute(handle);
  for (const char* command : {"calibrate", "todevice"}) {
    SCOPED_TRACE(command);
    runCommand(command);
    EXPECT_THAT(message(), ::testing::HasSubstr("No device is selected: set impedanceModule/device first."));
  }
  set("device", std::string("dev2345"));
  set("mode", int64_t{8});
  set("loads/2/r", 20.0);
  runCommand("calibrate");
  EXPECT_EQ(message(), "Load values R1 and R3 are too close to each other.");
}

TEST_F(ImpedanceModuleTest, AShortThatMeasuresTooBigFailsTheStep) {
  chooseDevice();
  set("mode", int64_t{3});
  shortSweep();
  control->setDouble(NodePath("/qv/sim/impedance/short/r"), 10.6);
  connectStandard(sim::ImpedanceStandards::shortStandard);
  runCommand("calibrate");
  EXPECT_EQ(getInt("status"), 0);
  EXPECT_NE(message().find("Calibration failed. Too big measurement value during calibration."), std::string::npos)
      << message();
  EXPECT_EQ(message().find("successfully finished"), std::string::npos) << message();
}

TEST_F(ImpedanceModuleTest, AStepWhoseSamplesNeverArriveFailsNamingThem) {
  chooseDevice();
  set("mode", int64_t{3});
  shortSweep();
  connectStandard(sim::ImpedanceStandards::shortStandard);
  // A voltage demodulator that is switched off streams nothing; the step reads the selection anew.
  struct Case {
    int64_t voltageDemod;
    std::string missing;
  };
  const Case cases[] = {
      {1, "/dev2345/demods/1/sample (voltage demodulator)"},
      {2, "/dev2345/demods/2/sample (voltage demodulator)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.missing);
    control->setInt(NodePath("/dev2345/imps/0/voltage/demodselect"), c.voltageDemod);
    control->setInt(NodePath("/dev2345/demods/" + std::to_string(c.voltageDemod) + "/enable"), 0);
    runCommand("calibrate");
    EXPECT_EQ(getInt("status"), 0);
    EXPECT_NE(message().find("Calibration failed. No samples arrived from " + c.missing + "."), std::string::npos)
        << message();
    EXPECT_EQ(message().find("successfully finished"), std::string::npos) << message();
  }
  // With the stream back the same step succeeds.
  control->setInt(NodePath("/dev2345/imps/0/voltage/demodselect"), 1);
  control->setInt(NodePath("/dev2345/demods/1/enable"), 1);
  runCommand("calibrate");
  EXPECT_EQ(getInt("status"), 1) << message();
  EXPECT_NE(message().find("Calibration step SHORT successfully finished."), std::string::npos) << message();
}

TEST_F(ImpedanceModuleTest, AStepWithItsCurrentDemodulatorOffFailsNamingIt) {
  chooseDevice();
  set("mode", int64_t{3});
  shortSweep();
  connectStandard(sim::ImpedanceStandards::shortStandard);
  // The step looks at the current demodulator before it sweeps and names the node that is off.
  struct Case {
    int64_t currentDemod;
    std::string text;
  };
  const Case cases[] = {
      {0, "The current demodulator 0 is switched off (/dev2345/demods/0/enable is 0)."},
      {3, "The current demodulator 3 is switched off (/dev2345/demods/3/enable is 0)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    control->setInt(NodePath("/dev2345/imps/0/current/demodselect"), c.currentDemod);
    control->setInt(NodePath("/dev2345/demods/" + std::to_string(c.currentDemod) + "/enable"), 0);
    set("calibrate", int64_t{1});
    ASSERT_TRUE(quvane::test::eventually([&] { return getInt("calibrate") == 0; }, 30s)) << message();
    EXPECT_EQ(getInt("status"), 0);
    EXPECT_NE(message().find("Calibration failed. " + c.text), std::string::npos) << message();
    EXPECT_EQ(message().find("successfully finished"), std::string::npos) << message();
    control->setInt(NodePath("/dev2345/demods/" + std::to_string(c.currentDemod) + "/enable"), 1);
  }
  // Switched on again the same step succeeds.
  control->setInt(NodePath("/dev2345/imps/0/current/demodselect"), 0);
  runCommand("calibrate");
  EXPECT_EQ(getInt("status"), 1) << message();
  EXPECT_NE(message().find("Calibration step SHORT successfully finished."), std::string::npos) << message();
}

// About 40 sweeps: CTest runs it as a test of its own.
TEST_F(ImpedanceModuleTest, InternalCompensationRunsToTheDevice) {
  chooseDevice();
  set("mode", int64_t{16});
  shortSweep();
  ASSERT_EQ(getInt("expectedstatus"), 13);
  const struct {
    int standard;
    double resistance;
    int64_t status;
    int64_t nextStep;
  } steps[] = {{sim::ImpedanceStandards::shortStandard, 0.0, 1, 2},
               {sim::ImpedanceStandards::loadStandard, 1000.0, 5, 3},
               {sim::ImpedanceStandards::loadStandard, 1e6, 13, 3}};
  for (const auto& s : steps) {
    connectStandard(s.standard);
    control->setDouble(NodePath("/qv/sim/impedance/load/r"), s.resistance);
    control->setDouble(NodePath("/qv/sim/impedance/load/c"), 6.57e-15);
    runCommand("calibrate");
    ASSERT_EQ(getInt("status"), s.status) << message();
    EXPECT_EQ(getInt("step"), s.nextStep);
  }
  // The two-terminal pass switched the mode and the voltage input and set them back.
  EXPECT_EQ(control->getInt(NodePath("/dev2345/imps/0/mode")), 0);
  EXPECT_EQ(control->getInt(NodePath("/dev2345/sigins/0/on")), 1);

  runCommand("todevice");
  EXPECT_NE(message().find("Transfer to device succeeded."), std::string::npos) << message();
  EXPECT_TRUE(nodeImage("/dev2345/raw/impedance/calib/user/binarydata").empty());
  EXPECT_EQ(control->getInt(NodePath("/dev2345/imps/0/calib/user/enable")), 0);
  const Dump dump = decode(nodeImage("/dev2345/raw/impedance/calib/internal/binarydata"));
  EXPECT_EQ(field(dump, "mode"), std::vector<double>{16});
  EXPECT_EQ(field(dump, "count"), std::vector<double>{36});
}

// --- A server that goes away -------------------------------------------------------------------------------

// The server goes away during a step or before a command: the command comes back to 0 and
// "message" says that it failed and why, as after any other failure; the module waits for nothing.
struct ServerLoss {
  const char* name;
  const char* command;
  bool duringTheSweep;
  const char* failure;
};

void PrintTo(const ServerLoss& loss, std::ostream* out) { *out << loss.name; }

class ImpedanceServerLossTest : public ImpedanceModuleTest, public ::testing::WithParamInterface<ServerLoss> {};

TEST_P(ImpedanceServerLossTest, TheCommandEndsWithAMessage) {
  const ServerLoss& loss = GetParam();
  chooseDevice();
  set("mode", int64_t{3});
  set("freq/start", 1000.0);
  set("freq/stop", 1900.0);
  set("freq/samplecount", int64_t{200});
  connectStandard(sim::ImpedanceStandards::shortStandard);
  waitForPass();
  if (loss.duringTheSweep) {
    set(loss.command, int64_t{1});
    ASSERT_TRUE(quvane::test::eventually([&] { return api.moduleGetDouble(handle, "progress") > 0.0; }, 300s))
        << message();
  }
  server->stop();
  if (!loss.duringTheSweep) set(loss.command, int64_t{1});
  // A get may report, once, what the module's threads met.
  std::string reports;
  const auto answer = [&](auto get) {
    for (int attempt = 0;; ++attempt) {
      try {
        return get();
      } catch (const QVException& e) {
        reports += std::string(e.what()) + "\n";
        if (attempt == 3) throw;
      }
    }
  };
  ASSERT_TRUE(quvane::test::eventually([&] { return answer([&] { return getInt(loss.command); }) == 0; }, 300s))
      << reports;
  const std::string text = answer([&] { return message(); });
  EXPECT_NE(text.find(std::string(loss.failure) + "QVAPIConnectionException"), std::string::npos) << text;
  EXPECT_NE(text.find("data server"), std::string::npos) << text;
  EXPECT_EQ(text.find("successfully finished"), std::string::npos) << text;
  EXPECT_EQ(answer([&] { return getInt("status"); }), 0);
}

INSTANTIATE_TEST_SUITE_P(Moments, ImpedanceServerLossTest,
                         ::testing::Values(ServerLoss{"DuringTheSweep", "calibrate", true, "Calibration failed. "},
                                           ServerLoss{"BeforeTheStep", "calibrate", false, "Calibration failed. "},
                                           ServerLoss{"BeforeATransfer", "todevice", false, "Transfer to device. "}),
                         [](const ::testing::TestParamInfo<ServerLoss>& info) { return info.param.name; });

// --- User compensation files -------------------------------------------------------------------------------

TEST_F(ImpedanceModuleTest, SaveAndLoadOfACalibrationFileRoundTripByteForByte) {
  chooseDevice();
  // The instrument's user compensation, long enough to arrive in several vector blocks.
  ImpedanceCompensationData data = sampleData(2, 40);
  data.device = "dev2345";
  data.mode = ImpedanceCalibrationMode::ShortOpen;
  std::string text;
  writeCalibTraceJSON(data, text);
  ASSERT_GT(text.size(), 2 * 4096u);
  control->setVector(NodePath("/dev2345/system/impedance/calib/user/data"), text.data(), QV_VECTOR_ELEMENT_TYPE_UINT8,
                     text.size());
  quvane::test::TempDir dir;
  set("path", dir.path().string());

  set("filename", std::string("cal1"));
  runCommand("save");
  EXPECT_EQ(message(), "No valid user compensation found.");
  control->setInt(NodePath("/dev2345/system/impedance/calib/user/valid"), 1);
  runCommand("save");
  EXPECT_EQ(message(), "Successfully saved user compensation as 'cal1.cal'.");
  std::ifstream saved((dir.path() / "cal1.cal").string(), std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, text);

  runCommand("load");
  EXPECT_EQ(message(), "Successfully loaded user compensation 'cal1.cal'.");
  ImpedanceCompensationData parsed;
  parseCalibTraceJSON(parsed, text, "dev2345");
  std::vector<uint8_t> image;
  writeCalibTraceBinary(parsed, image);
  EXPECT_EQ(nodeImage("/dev2345/raw/impedance/calib/user/binarydata"), image);
  EXPECT_EQ(control->getInt(NodePath("/dev2345/system/impedance/calib/internal/store")), 1);
}

TEST_F(ImpedanceModuleTest, AnEmptyCompensationFromTheInstrumentIsNotSaved) {
  chooseDevice();
  control->setInt(NodePath("/dev2345/system/impedance/calib/user/valid"), 1);
  quvane::test::TempDir dir;
  set("path", dir.path().string());
  set("filename", std::string("empty"));
  runCommand("save");
  EXPECT_EQ(message(), "Cannot read compensation data. Failed to save compensation data.");
  EXPECT_FALSE(boost::filesystem::exists(dir.path() / "empty.cal"));
}

TEST_F(ImpedanceModuleTest, FileNamesStayInTheChosenFolder) {
  chooseDevice();
  const std::string text = "{}";
  control->setVector(NodePath("/dev2345/system/impedance/calib/user/data"), text.data(), QV_VECTOR_ELEMENT_TYPE_UINT8,
                     text.size());
  control->setInt(NodePath("/dev2345/system/impedance/calib/user/valid"), 1);
  quvane::test::TempDir dir;
  boost::filesystem::create_directories(dir.path() / "inner");
  set("path", (dir.path() / "inner").string());
  struct Case {
    std::string filename;
    std::string saved;
  };
  const Case cases[] = {{"../old/cal", "oldcal.cal"}, {"a&b", "a&amp;b.cal"}, {"..\\..\\x", "x.cal"}};
  for (const Case& c : cases) {
    set("filename", c.filename);
    runCommand("save");
    EXPECT_EQ(message(), "Successfully saved user compensation as '" + c.saved + "'.");
    EXPECT_TRUE(boost::filesystem::exists(dir.path() / "inner" / c.saved)) << c.saved;
  }
  EXPECT_FALSE(boost::filesystem::exists(dir.path() / "old"));
  set("filename", std::string("a&b"));
  runCommand("load");
  EXPECT_EQ(message(), "File 'a&b.cal' does not exist.");
  set("filename", std::string(""));
  runCommand("load");
  EXPECT_EQ(message(), "Please choose a file to load a user compensation.");
  set("filename", std::string("oldcal"));
  runCommand("load");
  EXPECT_EQ(message(),
            "Failed to load user compensation 'oldcal.cal'. \nPlease make sure you are using an original compensation "
            "file.");
}

}  // namespace
}  // namespace quvane::impedance::test
