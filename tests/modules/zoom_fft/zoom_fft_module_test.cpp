// The zoom FFT module as a client meets it: made by name through an API session against the
// simulated data server over loopback. Its parameters and their corrections, spectra of the
// simulator's demodulator tone against numpy, loops and finishing, reads while running, and the
// restarts that a lost sample or a new time constant cause.

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quvane/api_session/api_session.hpp"
#include "quvane/dataserver_sim/data_server_sim.hpp"
#include "quvane/dataserver_sim/signals.hpp"
#include "quvane/module_base/core_module.hpp"
#include "quvane/nodes/core_node_tree.hpp"
#include "quvane/nodes/qv_data_waves.hpp"
#include "quvane/test/eventually.hpp"
#include "quvane/test/exception_text.hpp"
#include "quvane/test/log_capture.hpp"
#include "zoom_numpy_reference.hpp"

namespace quvane::test {
namespace {

constexpr uint64_t kStep = 60000;  // demodulator 0 streams 1 kSa/s at 60 MHz
constexpr const char* kSample = "/dev2345/demods/0/sample";

class ZoomFftModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.start();
    api.connect("127.0.0.1", server.port(), QV_API_LEVEL6, "");
    handle = api.createModule("zoomFFT");
  }
  void TearDown() override { api.moduleClear(handle); }

  int64_t getInt(const std::string& path) { return api.moduleGetInt(handle, path); }
  double getDouble(const std::string& path) { return api.moduleGetDouble(handle, path); }
  void set(const std::string& path, int64_t value) { api.setModuleParameter<int64_t>(handle, path, value); }
  void set(const std::string& path, double value) { api.setModuleParameter<double>(handle, path, value); }

  /// The simulator's demodulator 0 then streams amplitude e^(i 2 pi f T): a complex tone at +f.
  void tone(double frequency, double amplitude) {
    lockin.oscFreqs[0] = frequency;
    lockin.demods[0].amplitude = amplitude;
    api.syncSetDouble("/dev2345/oscs/0/freq", frequency);
    api.syncSetDouble("/dev2345/sigouts/0/amplitudes/0", amplitude);
  }

  void start(int64_t bit) {
    api.setModuleParameter<std::string>(handle, "device", "dev2345");
    set("bit", bit);
    api.moduleSubscribe(handle, kSample);
    api.moduleExecute(handle);
  }

  template <typename F>
  bool waitFor(F done) {
    return eventually(done, std::chrono::seconds(30));
  }

  /// Every spectrum of the sample path in the tree, chunk by chunk.
  static std::vector<CoreSpectrumWave> spectra(const CoreNodeTree& tree) {
    std::vector<CoreSpectrumWave> out;
    const auto found = tree.find(kSample);
    if (found == tree.end()) return out;
    for (const auto& chunk : dynamic_cast<qvData<CoreSpectrumWave>&>(*found->second).chunkList()) {
      for (const auto& wave : chunk->samples) out.push_back(wave);
    }
    return out;
  }

  /// Compares a full-length spectrum with numpy's of the simulator's samples up to its timestamp.
  void expectReference(const CoreSpectrumWave& w, const SpectrumSettings& settings) {
    const CoreSpectrumWaveHeader& h = w.getHeader();
    const uint64_t length = static_cast<uint64_t>(std::llround(h.rate / h.resolution));
    std::vector<QVDemodSample> stream;
    for (uint64_t k = 0; k < length; ++k) {
      stream.push_back(sim::demodSample(lockin, 0, h.timestamp - (length - 1 - k) * kStep));
    }
    expectNumpySpectra(settings, 1.0 / 60e6, stream, {{&w, length}}, "module");
  }

  sim::DataServerSim server;
  ApiSession api;
  sim::LockinSettings lockin;
  uint64_t handle = 0;
};

TEST_F(ZoomFftModuleTest, NewModuleShowsItsDefaultsAndClampsTheOverlap) {
  const std::pair<const char*, int64_t> ints[] = {{"bit", 15},     {"mode", 0},     {"loopcount", 1},
                                                  {"endless", 0},  {"absolute", 0}, {"window", 1}};
  for (const auto& [path, value] : ints) EXPECT_EQ(getInt(path), value) << path;
  for (const char* path : {"overlap", "settling/time", "settling/tc"}) EXPECT_EQ(getDouble(path), 0.0) << path;
  EXPECT_EQ(api.moduleGetString(handle, "device"), "");
  EXPECT_EQ(api.moduleGetString(handle, "save/filename"), "zoomFFT");
  EXPECT_TRUE(api.moduleFinished(handle));
  const std::pair<double, double> overlaps[] = {{1.5, 0.99}, {-0.2, 0.0}, {0.5, 0.5}};
  for (const auto& [in, out] : overlaps) {
    set("overlap", in);
    EXPECT_EQ(getDouble("overlap"), out) << in;
  }
  // A transform of fewer than 2^4 samples never comes: the length is clamped, as unsigned
  // settings keep 32 bits.
  set("bit", int64_t{-3});
  EXPECT_EQ(getInt("bit"), 4);
  set("loopcount", int64_t{1} << 40);
  EXPECT_EQ(getInt("loopcount"), 4294967295);
}

TEST_F(ZoomFftModuleTest, AnEmptyDeviceWarnsAndIdles) {
  LogCapture log;
  api.setModuleParameter<std::string>(handle, "device", "dev2345");
  api.setModuleParameter<std::string>(handle, "device", "");
  EXPECT_EQ(api.moduleGetString(handle, "device"), "");
  EXPECT_TRUE(log.contains("[warning] No device available. Will use default value.\n")) << log.text();
}

TEST_F(ZoomFftModuleTest, LoopsOfFullSpectraEqualNumpyAndFinish) {
  // 10 bins of 1000/256 Hz: the tone sits on bin 10 of a rectangular window.
  tone(1000.0 * 10 / 256, 0.5);
  set("window", int64_t{0});
  set("loopcount", int64_t{3});
  set("absolute", int64_t{1});
  LogCapture log;
  start(8);
  ASSERT_TRUE(waitFor([&] { return api.moduleFinished(handle); })) << "the module did not finish";
  EXPECT_EQ(api.moduleProgress(handle), 1.0);
  EXPECT_TRUE(log.contains("Finished loop 3 out of 3")) << log.text();
  CoreNodeTree tree;
  api.moduleRead(handle, tree);
  const std::vector<CoreSpectrumWave> waves = spectra(tree);
  ASSERT_EQ(waves.size(), 3u) << "one chunk per full spectrum; previews do not count";
  uint64_t previous = 0;
  for (const CoreSpectrumWave& w : waves) {
    EXPECT_EQ(w.getHeader().flags, 4 + 8);
    EXPECT_EQ(w.getHeader().samplecount, 255u);
    EXPECT_GE(w.getHeader().timestamp, previous + 256 * kStep) << "no overlap: 256 new samples each";
    previous = w.getHeader().timestamp;
    // Bin 10 lies at point 127 + 10 and holds the whole amplitude; the grid is around the centre.
    EXPECT_NEAR(w.getSignal("r")[137], 0.5, 1e-9);
    EXPECT_NEAR(w.getSignal("grid")[137], 2 * 1000.0 * 10 / 256, 1e-9);
    expectReference(w, {0, 0, true, 8, 0.0081, 3, 0.0});
  }
  // A finished module keeps its results for the next read.
  CoreNodeTree again;
  api.moduleRead(handle, again);
  EXPECT_EQ(spectra(again).size(), 3u);
}

TEST_F(ZoomFftModuleTest, ReadsWhileRunningHandOverPreviewsAndKeepTheRefinedSpectrum) {
  tone(23.0, 0.25);
  set("endless", int64_t{1});
  set("mode", int64_t{1});
  set("window", int64_t{2});
  start(9);
  std::vector<CoreSpectrumWave> seen;
  ASSERT_TRUE(waitFor([&] {
    CoreNodeTree tree;
    api.moduleRead(handle, tree);
    for (const auto& w : spectra(tree)) seen.push_back(w);
    int full = 0;
    for (const auto& w : seen) full += (w.getHeader().flags & 8) != 0 ? 1 : 0;
    return full >= 2;
  }));
  EXPECT_FALSE(api.moduleFinished(handle)) << "endless";
  // Previews of 16 to 256 samples come first. (They may start over: the initial values of the
  // time constant and order, which the module subscribes to after the samples, restart them.)
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front().getHeader().flags & 8, 0);
  for (const auto& w : seen) {
    const uint64_t points = w.getHeader().samplecount;
    if ((w.getHeader().flags & 8) == 0) {
      const uint64_t length = 2 * (points - 1);
      EXPECT_TRUE(length >= 16 && length <= 256 && (length & (length - 1)) == 0) << points;
    } else {
      EXPECT_EQ(points, 257u);
      expectReference(w, {1, 2, false, 9, 0.0081, 3, 0.0});
    }
  }
  api.moduleFinish(handle);
}

TEST_F(ZoomFftModuleTest, ALostSampleOrANewTimeConstantRestartsTheCollection) {
  struct Case {
    const char* name;
    std::function<void()> disturb;
    double timeConstant;
  };
  const Case cases[] = {
      {"lost samples", [&] { server.loseSamples(3); }, 0.0081},
      {"time constant", [&] { api.syncSetDouble("/dev2345/demods/0/timeconstant", 0.002); }, 0.002},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set("endless", int64_t{1});
    start(7);
    bool sawFull = false;
    ASSERT_TRUE(waitFor([&] {
      CoreNodeTree tree;
      api.moduleRead(handle, tree);
      for (const auto& w : spectra(tree)) sawFull = sawFull || (w.getHeader().flags & 8) != 0;
      return sawFull;
    }));
    c.disturb();
    // Once full, only a restart brings previews again; they carry the filter in effect. A preview
    // is refined in place, so a read may see any of them.
    bool restarted = false;
    ASSERT_TRUE(waitFor([&] {
      CoreNodeTree tree;
      api.moduleRead(handle, tree);
      for (const auto& w : spectra(tree)) {
        if ((w.getHeader().flags & 8) == 0) {
          restarted = true;
          EXPECT_LT(w.getHeader().samplecount, 128u);
          EXPECT_NEAR(w.getHeader().bandwidth, 0.589048622548086 / (2 * M_PI * c.timeConstant), 1e-9);
        }
      }
      return restarted;
    }));
    api.moduleFinish(handle);
    api.moduleUnsubscribe(handle, "*");
  }
}

TEST_F(ZoomFftModuleTest, PreviewsAfterARestartKeepTheCompletedSpectrum) {
  set("loopcount", int64_t{2});
  start(7);
  // Progress reaches 1 with the first full-length spectrum; nothing is read until the end.
  ASSERT_TRUE(waitFor([&] { return api.moduleProgress(handle) == 1.0; }));
  server.loseSamples(3);
  ASSERT_TRUE(waitFor([&] { return api.moduleFinished(handle); }));
  CoreNodeTree tree;
  api.moduleRead(handle, tree);
  const std::vector<CoreSpectrumWave> waves = spectra(tree);
  ASSERT_EQ(waves.size(), 2u);
  for (const CoreSpectrumWave& w : waves) {
    EXPECT_EQ(w.getHeader().flags, 8);
    EXPECT_EQ(w.getHeader().samplecount, 127u);
  }
  EXPECT_GE(waves[1].getHeader().timestamp, waves[0].getHeader().timestamp + 131 * kStep)
      << "the second spectrum is of a collection begun after the gap";
}

// A mode beyond the five is clamped to the last by its set and the module transforms with it; it
// used to be taken and fail the first transform on the module thread. An unknown window is
// refused by its set.
TEST_F(ZoomFftModuleTest, AnIllegalModeIsClampedAndAnUnknownWindowRefusedOnTheSet) {
  set("mode", int64_t{5});
  EXPECT_EQ(getInt("mode"), 4);
  start(4);
  CoreNodeTree tree;
  ASSERT_TRUE(waitFor([&] {
    api.moduleRead(handle, tree);
    return !spectra(tree).empty();
  }));
  EXPECT_EQ(spectra(tree).front().getHeader().spectrummode, 4u);
  EXPECT_EQ(messageOf([&] { set("window", int64_t{9}); }), "The value 9 is not accepted for window.");
  EXPECT_EQ(getInt("window"), 1);
}

}  // namespace
}  // namespace quvane::test
