// The precompensation advisor as the module factory makes it for an API session, against the
// simulated data server over loopback: its published waves and latency, the values its callbacks
// write back, the user's vector, and the device's sample clock and AWG waves.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "quvane/api_session/api_session.hpp"
#include "quvane/dataserver_sim/data_server_sim.hpp"
#include "quvane/foundation/node_path.hpp"
#include "quvane/nodes/core_waves.hpp"
#include "quvane/nodes/qv_data_waves.hpp"
#include "quvane/module_precompensation/precomp_filters.hpp"
#include "quvane/session/client_session.hpp"
#include "quvane/test/eventually.hpp"
#include "quvane/test/log_capture.hpp"
#include "quvane/test/non_finite.hpp"

namespace quvane::test {
namespace {

using ::testing::ElementsAreArray;

constexpr double kFs = 2.4e9;
constexpr double kSimClock = 2e9;  // dev8047's sample clock in the simulated server

struct Wave {
  std::vector<double> grid;
  std::vector<double> x;
  std::vector<double> y;
};

class PrecompAdvisorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.start();
    api.connect("127.0.0.1", server.port(), QV_API_LEVEL6, "");
    handle = api.createModule("precompensationAdvisor");
  }

  Wave wave(const std::string& name) {
    const CoreNodeTree tree = api.moduleGet(handle, "wave/output/" + name);
    EXPECT_EQ(tree.size(), 1u);
    const CoreAdvisorWave& w = dynamic_cast<qvData<CoreAdvisorWave>&>(*tree.begin()->second).lastChunk().samples.back();
    return {w.getSignals().at("grid"), w.getSignals().at("x"), w.getSignals().at("y")};
  }
  double getDouble(const std::string& path) { return api.moduleGetDouble(handle, path); }
  int64_t getInt(const std::string& path) { return api.moduleGetInt(handle, path); }
  std::string getString(const std::string& path) { return api.moduleGetString(handle, path); }
  std::vector<double> getVector(const std::string& path) {
    std::vector<double> buffer(64);
    uint32_t bytes = static_cast<uint32_t>(buffer.size() * sizeof(double));
    int32_t type = -1;
    uint32_t count = 0;
    api.getVector(handle, path, buffer.data(), bytes, type, count);
    buffer.resize(count);
    return buffer;
  }
  void set(const std::string& path, double value) { api.setModuleParameter(handle, path, value); }
  void setInt(const std::string& path, int64_t value) { api.setModuleParameter(handle, path, value); }
  void setText(const std::string& path, const std::string& value) { api.setModuleParameter(handle, path, value); }
  void setVector(const std::string& path, const std::vector<double>& values) {
    api.setModuleParameter(handle, path, values.data(), QV_VECTOR_ELEMENT_TYPE_DOUBLE, values.size());
  }

  /// The simulated AWG's descriptors text and one of its waves, as an upload would leave them.
  void putAwgWaves(int awg, const std::string& descriptors, int index, const std::vector<int16_t>& words) {
    ClientSession& session = api.clientSession();
    const std::string root = "/dev8047/awgs/" + std::to_string(awg) + "/waveform/";
    session.setVector(NodePath(root + "descriptors"), descriptors.c_str(), QV_VECTOR_ELEMENT_TYPE_ASCIIZ,
                      descriptors.size() + 1);
    session.setVector(NodePath(root + "waves/" + std::to_string(index)), words.data(), QV_VECTOR_ELEMENT_TYPE_UINT16,
                      words.size());
  }

  sim::DataServerSim server;
  ApiSession api;
  uint64_t handle = 0;
};

TEST_F(PrecompAdvisorTest, ANewModulePublishesAStepThroughNoFilter) {
  const Wave initial = wave("initialwave");
  ASSERT_EQ(initial.x.size(), 1500u);
  EXPECT_DOUBLE_EQ(initial.grid.front(), -96 / kFs);
  EXPECT_EQ(initial.x[96], 0.0);
  EXPECT_EQ(initial.x[97], 1.0);
  EXPECT_EQ(initial.y, std::vector<double>(1500, 0.0));
  for (const char* name : {"forwardwave", "backwardwave"}) {
    const Wave w = wave(name);
    EXPECT_EQ(w.grid, initial.grid) << name;
    EXPECT_EQ(w.x, initial.x) << name;
  }
  EXPECT_EQ(getDouble("latency/value"), 0.0);
  EXPECT_EQ(getDouble("samplingfreq"), kFs);
  EXPECT_EQ(api.moduleProgress(handle), 0.5);
  std::vector<double> fir(40, 0.0);
  fir[0] = 1.0;
  EXPECT_EQ(getVector("fir/coefficients"), fir);
}

// A source outside the list is clamped to the nearest, as every setting is: below the list a step,
// above it the user's vector. Both used to give a step without a word.
TEST_F(PrecompAdvisorTest, SourcesOutsideTheListAreClampedToTheNearest) {
  setInt("wave/input/source", 1);
  EXPECT_EQ(wave("initialwave").x[96], 1.0) << "a pulse";
  setInt("wave/input/source", -1);
  EXPECT_EQ(getInt("wave/input/source"), 0);
  const Wave step = wave("initialwave");
  EXPECT_EQ(step.x[96], 0.0);
  EXPECT_EQ(step.x.back(), 1.0);
  setInt("wave/input/source", 7);
  EXPECT_EQ(getInt("wave/input/source"), 3);
  EXPECT_EQ(getString("wave/input/statusstring"),
            "Source wave contains less than 2 samples, resampling impossible - ignoring");
}

TEST_F(PrecompAdvisorTest, LengthsOfGeneratedWavesAreLimited) {
  setInt("wave/input/length", 50);
  EXPECT_EQ(getInt("wave/input/length"), 200);
  EXPECT_EQ(wave("initialwave").x.size(), 200u);
  setInt("wave/input/source", 1);
  setInt("wave/input/length", 321);
  EXPECT_EQ(wave("forwardwave").x.size(), 321u);
}

TEST_F(PrecompAdvisorTest, LatencyOfTheEnabledStagesAndItsShiftOfTheForwardWave) {
  setInt("exponentials/3/enable", 1);
  EXPECT_DOUBLE_EQ(getDouble("latency/value"), 160 / kFs);
  setInt("fir/enable", 1);
  EXPECT_DOUBLE_EQ(getDouble("latency/value"), (160 + 136) / kFs);
  setInt("exponentials/3/enable", 0);
  EXPECT_DOUBLE_EQ(getDouble("latency/value"), 208 / kFs);
  const Wave initial = wave("initialwave");
  EXPECT_EQ(wave("forwardwave").x, initial.x) << "FIR 1 then zeros";
  EXPECT_EQ(wave("backwardwave").x, initial.x);

  setInt("latency/enable", 1);
  const Wave shifted = wave("forwardwave");
  ASSERT_EQ(shifted.grid.size(), initial.grid.size());
  for (size_t k = 0; k < initial.grid.size(); k += 97) {
    EXPECT_DOUBLE_EQ(shifted.grid[k], initial.grid[k] + 208 / kFs);
  }
  EXPECT_EQ(shifted.x, initial.x);
  EXPECT_EQ(wave("backwardwave").grid, initial.grid);
  setInt("latency/enable", 0);
  EXPECT_EQ(wave("forwardwave").grid, initial.grid);
}

TEST_F(PrecompAdvisorTest, CallbacksWriteBackWhatTheHardwareRealises) {
  set("bounces/0/delay", 1e-9);
  EXPECT_DOUBLE_EQ(getDouble("bounces/0/delay"), 2 / kFs);
  set("bounces/0/delay", 2e-7);
  EXPECT_DOUBLE_EQ(getDouble("bounces/0/delay"), 248 / kFs);
  set("highpass/0/timeconstant", 3.3e-6);
  EXPECT_EQ(getDouble("highpass/0/timeconstant"), precompensation::quantizeHighpassTimeConstant(3.3e-6, kFs));

  set("exponentials/2/timeconstant", 20e-9);
  set("exponentials/2/amplitude", 0.1);
  const auto first = precompensation::realisedExponential(20e-9, 0.0, kFs);
  const auto second = precompensation::realisedExponential(first.first, 0.1, kFs);
  EXPECT_EQ(getDouble("exponentials/2/timeconstant"), second.first);
  EXPECT_EQ(getDouble("exponentials/2/amplitude"), second.second);
  const auto untouched = precompensation::realisedExponential(1e-6, 0.0, kFs);
  EXPECT_EQ(getDouble("exponentials/6/timeconstant"), untouched.first) << "every stage is re-quantised";

  setVector("fir/coefficients", {5.0, kNaN, 0.1});
  std::vector<double> expected(40, 0.0);
  expected[0] = 4.0;
  expected[2] = 0.100006103515625;
  EXPECT_THAT(getVector("fir/coefficients"), ElementsAreArray(expected));
}

TEST_F(PrecompAdvisorTest, EnabledStagesShapeBothWaves) {
  set("bounces/0/delay", 1e-9);
  set("bounces/0/amplitude", 0.5);
  setInt("bounces/0/enable", 1);
  setInt("wave/input/source", 1);
  const Wave forward = wave("forwardwave");
  EXPECT_EQ(forward.x[96], 1.0);
  EXPECT_EQ(forward.x[98], 0.5) << "the echo two samples later";
  const Wave backward = wave("backwardwave");
  EXPECT_EQ(backward.x[98], -0.5);
  EXPECT_EQ(backward.x[100], 0.25);
  EXPECT_DOUBLE_EQ(getDouble("latency/value"), (32 + 72) / kFs);
}

TEST_F(PrecompAdvisorTest, TheUsersVectorIsResampled) {
  setInt("wave/input/source", 3);
  EXPECT_EQ(getString("wave/input/statusstring"),
            "Source wave contains less than 2 samples, resampling impossible - ignoring");
  EXPECT_EQ(getInt("wave/input/length"), 1500) << "the length stays";

  std::vector<double> ramp(1000);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = 0.001 * static_cast<double>(i);
  set("wave/input/samplingfreq", 1e9);
  set("wave/input/delay", 2e-9);
  set("wave/input/gain", 2.0);
  set("wave/input/offset", -0.5);
  setVector("wave/input/inputvector", ramp);
  EXPECT_EQ(getString("wave/input/statusstring"), "OK");
  EXPECT_EQ(getInt("wave/input/length"), 2398);
  const Wave resampled = wave("initialwave");
  ASSERT_EQ(resampled.x.size(), 2398u);
  EXPECT_DOUBLE_EQ(resampled.grid.front(), 2e-9);
  EXPECT_DOUBLE_EQ(resampled.grid.back(), 2e-9 + 2397 / kFs);
  EXPECT_DOUBLE_EQ(resampled.x.front(), -0.5);
  EXPECT_NEAR(resampled.x[1200], -0.5 + 2.0 * 0.001 * (1200 / kFs) * 1e9, 1e-12) << "linear between the samples";

  setVector("wave/input/inputvector", {0.0, 1.0});
  EXPECT_EQ(getString("wave/input/statusstring"),
            "Resampling of the source wave to the target sample frequency will result in less than 200 samples - "
            "ignoring");
  EXPECT_EQ(wave("initialwave").x.size(), 2398u) << "the wave stays";
  set("wave/input/samplingfreq", 0.0);
  EXPECT_EQ(getString("wave/input/statusstring"),
            "Resampling of the source wave to the target sample frequency will result in more than 10M samples - "
            "ignoring");
}

TEST_F(PrecompAdvisorTest, WithoutADeviceTheSampleClockStays) {
  setInt("wave/input/source", 2);
  setInt("wave/input/waveindex", 3);
  EXPECT_EQ(getDouble("samplingfreq"), kFs);
  EXPECT_EQ(wave("initialwave").x.size(), 1500u) << "the step stays in place";
}

TEST_F(PrecompAdvisorTest, TheDevicesSampleClockIsFollowed) {
  setText("device", "DEV8047");
  ASSERT_TRUE(eventually([&] { return getDouble("samplingfreq") == kSimClock; }));
  // The rate is stored before its callback rebuilds the input on the module thread; the backward
  // wave is published last.
  ASSERT_TRUE(eventually([&] { return wave("backwardwave").grid.front() == -96 / kSimClock; }));
  EXPECT_EQ(wave("initialwave").grid, wave("backwardwave").grid);
  setInt("exponentials/0/enable", 1);
  EXPECT_DOUBLE_EQ(getDouble("latency/value"), 160 / kSimClock);
}

TEST_F(PrecompAdvisorTest, AnUnknownDeviceIsRefusedAndLeavesTheModuleRunning) {
  setText("device", "dev9999");
  EXPECT_ANY_THROW(getDouble("samplingfreq"));
  EXPECT_EQ(getDouble("samplingfreq"), kFs);
  setInt("wave/input/length", 400);
  EXPECT_EQ(wave("initialwave").x.size(), 400u);
}

TEST_F(PrecompAdvisorTest, AwgWavesAreLoadedFromTheirDescriptors) {
  const std::string descriptors = R"({"waveforms": [
      {"channels": "1", "length": 4, "marker_bits": "1"},
      {"channels": 2, "length": 8, "marker_bits": "0"},
      {"channels": 2, "length": 150, "marker_bits": "0;0"}]})";
  std::vector<int16_t> words;
  for (int16_t i = 0; i < 150; ++i) {
    words.push_back(static_cast<int16_t>(10 * i));
    words.push_back(static_cast<int16_t>(-20 * i));
  }
  putAwgWaves(1, descriptors, 2, words);

  setText("device", "dev8047");
  ASSERT_TRUE(eventually([&] { return getDouble("samplingfreq") == kSimClock; }));
  setInt("wave/input/awgindex", 3);
  setInt("wave/input/waveindex", 5);
  setInt("wave/input/source", 2);
  std::vector<double> channel1(150);
  std::vector<double> channel0(150);
  std::vector<double> grid(150);
  for (int i = 0; i < 150; ++i) {
    channel1[i] = -20 * i / 32767.0;
    channel0[i] = 10 * i / 32767.0;
    grid[i] = i / kSimClock;
  }
  // The input wave is published before the simulation that follows it.
  ASSERT_TRUE(eventually([&] { return wave("backwardwave").x == channel1; }));
  EXPECT_EQ(getInt("wave/input/waveindex"), 2) << "the last wave there is";
  EXPECT_EQ(getInt("wave/input/length"), 200) << "a short wave still sets the least length";
  const Wave loaded = wave("initialwave");
  EXPECT_EQ(loaded.x, channel1);
  EXPECT_EQ(loaded.grid, grid);

  setInt("wave/input/awgindex", 2);
  ASSERT_TRUE(eventually([&] { return wave("initialwave").x == channel0; }));
}

TEST_F(PrecompAdvisorTest, DescriptorsThatCannotBeUsedAreReportedAndLoadNothing) {
  LogCapture log;
  setText("device", "dev8047");
  setInt("wave/input/source", 2);
  ASSERT_TRUE(eventually([&] { return log.hasLine("warning", "No AWG waves on the device."); }));

  putAwgWaves(0, R"({"waveforms": [{"channels": 1, "length": 20000000, "marker_bits": "0"}]})", 0, {1, 2, 3});
  setInt("wave/input/waveindex", 0);
  ASSERT_TRUE(eventually([&] {
    return log.hasLine("warning",
                       "AWG wave is too long to be loaded into Precompensation Advisor. Length: 20000000. Maximum "
                       "allowed: 10000000");
  }));

  putAwgWaves(0, "not json", 0, {1, 2, 3});
  ASSERT_TRUE(eventually(
      [&] { return log.contains("Error parsing JSON: (not json) in precompensationAdvisor. Message: "); }));
  EXPECT_EQ(wave("initialwave").x.size(), 1500u) << "the step stays";
  setInt("wave/input/source", 0);
  EXPECT_EQ(api.moduleProgress(handle), 0.5) << "the module is alive";
}

}  // namespace
}  // namespace quvane::test
