// The scope module as a client meets it: made by name through an API session against the
// simulated data server over loopback; parameters and their rules, shots in every sample format
// and block layout, lost blocks and wrong sequence numbers with their log texts, and reads.

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "quvane/api_session/api_session.hpp"
#include "quvane/dataserver_sim/data_server_sim.hpp"
#include "quvane/nodes/core_node_tree.hpp"
#include "quvane/nodes/qv_data_scope.hpp"
#include "quvane/test/both_protocols.hpp"
#include "quvane/test/eventually.hpp"
#include "quvane/test/exception_text.hpp"
#include "quvane/test/log_capture.hpp"

namespace quvane::test {
namespace {

const std::string kWave = "/dev2345/scopes/0/wave";
constexpr int64_t kLength = 240;

/// Shots come every 100 ms of device time; it runs ten times as fast, so that the records a test
/// waits for come sooner.
sim::SimOptions fastShots() {
  sim::SimOptions options;
  options.timeScale = 10;
  return options;
}

/// Runs the module on the scope wave until `records` shots were processed, then finishes and reads
/// everything.
CoreNodeTree recordShots(ApiSession& api, uint64_t handle, int64_t records) {
  api.moduleSubscribe(handle, kWave);
  api.moduleExecute(handle);
  api.setInt("/dev2345/scopes/0/enable", 1);
  EXPECT_TRUE(eventually([&] { return api.moduleGetInt(handle, "records") >= records; }));
  api.setInt("/dev2345/scopes/0/enable", 0);
  api.moduleFinish(handle);
  CoreNodeTree tree;
  api.moduleRead(handle, tree);
  return tree;
}

class ScopeModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.start();
    api.connect("127.0.0.1", server.port(), QV_API_LEVEL6, "");
    handle = api.createModule("scopeModule");
    api.setInt("/dev2345/scopes/0/length", kLength);
    api.setDouble("/dev2345/oscs/0/freq", 1e6);  // 60 samples per period at 60 MHz
  }
  void TearDown() override { api.moduleClear(handle); }
  int64_t getInt(const std::string& path) { return api.moduleGetInt(handle, path); }
  void set(const std::string& path, int64_t value) { api.setModuleParameter<int64_t>(handle, path, value); }
  void setSim(const std::string& name, int64_t value) { api.setInt("/qv/sim/scope/" + name, value); }

  CoreNodeTree record(int64_t records) { return recordShots(api, handle, records); }

  static const qvData<CoreScopeWave>& waves(const CoreNodeTree& tree) {
    const auto found = tree.find(kWave);
    EXPECT_NE(found, tree.end());
    return dynamic_cast<const qvData<CoreScopeWave>&>(*found->second);
  }

  sim::DataServerSim server{fastShots()};
  ApiSession api;
  uint64_t handle = 0;
};

TEST_F(ScopeModuleTest, ParametersKeepTheirRules) {
  const std::pair<const char*, int64_t> defaults[] = {
      {"historylength", 100}, {"clearhistory", 0},   {"records", 0},          {"error", 0},
      {"mode", 1},            {"lastreplace", 0},    {"averager/weight", 10}, {"averager/restart", 0},
      {"averager/resamplingmode", 0}, {"fft/window", 0}, {"fft/power", 0}, {"fft/spectraldensity", 0},
  };
  for (const auto& [path, value] : defaults) EXPECT_EQ(getInt(path), value) << path;
  EXPECT_EQ(api.moduleGetDouble(handle, "externalscaling"), 1.0);

  // The reserved mode is refused by the set that names it, not by the call after it.
  EXPECT_EQ(messageOf([&] { set("mode", 2); }), "The value 2 is not accepted for mode.");
  EXPECT_EQ(getInt("mode"), 1);
  struct Case {
    const char* path;
    int64_t value;
    int64_t readBack;
  };
  const Case cases[] = {
      {"mode", 4, 3},       {"mode", -1, 0},      {"mode", 3, 3},     {"mode", 0, 0},
      {"fft/window", 4, 4}, {"fft/window", 18, 18},
      {"averager/resamplingmode", 2, 1}, {"averager/resamplingmode", 0, 0},
      {"historylength", -5, 0}, {"historylength", int64_t{1} << 40, 4294967295},
      {"clearhistory", 1, 0},
      // A weight below 1 averaged nothing, as 1 does, while it read back as given.
      {"averager/weight", -3, 1}, {"averager/weight", 0, 1}, {"averager/weight", 10, 10},
  };
  for (const auto& c : cases) {
    set(c.path, c.value);
    EXPECT_EQ(getInt(c.path), c.readBack) << c.path << " set to " << c.value;
  }
  // A window no transform knows is refused by its set; the window in use stays.
  for (const int64_t unknown : {19, 5, -2}) {
    EXPECT_EQ(messageOf([&] { set("fft/window", unknown); }),
              "The value " + std::to_string(unknown) + " is not accepted for fft/window.");
    EXPECT_EQ(getInt("fft/window"), 18);
  }
  // A scaling that is no number, or beyond what a float sample holds, made every wave NaN or
  // infinite: refused, or clamped with a warning that names the float range's end.
  for (const double scaling : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    EXPECT_EQ(messageOf([&] { api.setModuleParameter<double>(handle, "externalscaling", scaling); }).substr(0, 10),
              "The value ")
        << scaling;
  }
  EXPECT_EQ(api.setModuleParameterAndReport<double>(handle, "externalscaling", 1e300).value_or("<none>"),
            "Module parameter /externalscaling clamped from 1e+300 to 3.40282e+38");
  EXPECT_EQ(api.moduleGetDouble(handle, "externalscaling"), std::numeric_limits<float>::max());
}

TEST_F(ScopeModuleTest, PassThroughKeepsEveryShotOfThePlainWave) {
  set("mode", 0);
  const CoreNodeTree tree = record(3);
  const auto& node = waves(tree);
  ASSERT_GE(node.chunks(), 3u);
  const auto& first = *node.chunkList().front();
  EXPECT_TRUE(first.header->isFinished());
  EXPECT_FALSE(first.header->history_name.empty());
  const CoreScopeWave& shot = first.samples.back();
  EXPECT_EQ(shot.totalsamples, static_cast<uint64_t>(kLength));
  EXPECT_EQ(shot.int16Samples.size(), static_cast<size_t>(kLength));
  CoreNodeTree again;
  api.moduleRead(handle, again);
  EXPECT_EQ(again.count(kWave), 0u) << "a read after finish moved the whole history";
}

// Channel c of the simulated shots is channel 0 delayed by c samples, whatever the format and
// layout the blocks came in; every format reads back in the same physical units.
TEST_F(ScopeModuleTest, ShotsOfEveryFormatAndLayoutAreAssembled) {
  for (int64_t format : {0, 1, 2}) {
    for (int64_t interleaved : {0, 1}) {
      SCOPED_TRACE(::testing::Message() << "format " << format << " interleaved " << interleaved);
      TearDown();
      handle = api.createModule("scopeModule");
      set("averager/weight", 1);
      setSim("blocks", 3);
      setSim("segments", 2);
      setSim("format", format);
      setSim("interleaved", interleaved);
      setSim("channels", 5);  // channels 0 and 2
      const CoreNodeTree tree = record(2);
      const auto& node = waves(tree);
      ASSERT_GE(node.chunks(), 1u);
      const CoreScopeWave& r = node.chunkList().front()->samples.back();
      EXPECT_EQ(r.sampleformat, 2);
      EXPECT_EQ(r.totalsamples, static_cast<uint64_t>(2 * kLength));
      EXPECT_EQ(r.channelenable, (std::array<uint8_t, 4>{1, 0, 1, 0}));
      ASSERT_EQ(r.floatSamples.size(), static_cast<size_t>(4 * kLength));
      EXPECT_EQ(node.chunkList().front()->header->grid_columns, 2u);
      EXPECT_EQ(node.chunkList().front()->header->grid_rows, static_cast<uint32_t>(kLength));
      const float* a = r.floatSamples.data();
      const float* b = a + 2 * kLength;
      float peak = 0;
      for (int64_t k = 2; k < kLength / 3; ++k) {
        EXPECT_NEAR(b[k], a[k - 2], 1e-6) << k;
        peak = std::max(peak, std::fabs(a[k]));
      }
      EXPECT_NEAR(peak, 0.5, 0.01) << "physical units: 16383 / 32768";
    }
  }
}

TEST_F(ScopeModuleTest, LostBlocksAndWrongSequencesAreReported) {
  LogCapture log;
  set("averager/weight", 1);
  setSim("blocks", 3);
  setSim("segments", 2);
  setSim("loseblock", 1);    // segment 0 loses its block 1
  setSim("badsequence", 4);  // segment 3 gets a wrong sequence number in block 1
  const CoreNodeTree tree = record(3);
  EXPECT_TRUE(log.hasLine("warning", "Inconsistent segment assembly detected, ignoring segment.")) << log.text();
  EXPECT_TRUE(log.hasLine("warning", "Segments lost: received segment 1, expected 0"));
  EXPECT_TRUE(log.hasLine("warning",
                          "Detected non-matching sequence in continuation scope block. Lost data? Skip until next "
                          "segment."));
  const auto& node = waves(tree);
  ASSERT_GE(node.chunks(), 2u);
  EXPECT_NE(node.chunkList().front()->samples.back().flags & 0x1, 0) << "the record with a lost segment";
}

TEST_F(ScopeModuleTest, ReadWhileRunningKeepsTheUnfinishedEntry) {
  set("mode", 0);
  set("lastreplace", 1);
  api.moduleSubscribe(handle, kWave);
  api.moduleExecute(handle);
  api.setInt("/dev2345/scopes/0/enable", 1);
  ASSERT_TRUE(eventually([&] { return getInt("records") >= 2; }));
  CoreNodeTree first;
  api.moduleRead(handle, first);
  ASSERT_GE(waves(first).chunks(), 1u);
  CoreNodeTree second;
  api.moduleRead(handle, second);
  ASSERT_GE(waves(second).chunks(), 1u) << "with lastreplace the newest entry is both returned and kept";
  api.setInt("/dev2345/scopes/0/enable", 0);
  api.moduleFinish(handle);
}


// On an API level 1 session, scope records carry no timestamps: the module subscribes the device's
// status time for them; on level 6 it does not.
TEST(ScopeModuleApiLevel, StatusTimeIsSubscribedOnlyOnLevelOne) {
  for (const auto level : {QV_API_LEVEL1, QV_API_LEVEL6}) {
    sim::DataServerSim server;
    server.start();
    ApiSession api;
    api.connect("127.0.0.1", server.port(), level, "");
    const uint64_t handle = api.createModule("scopeModule");
    api.moduleSubscribe(handle, kWave);
    api.moduleExecute(handle);
    api.moduleFinish(handle);  // waits for the module thread, which subscribed meanwhile
    bool statusTime = false;
    for (const auto& request : server.requests()) {
      statusTime = statusTime || (request.code == 32 && request.argument == "/dev2345/status/time");  // SUBSCRIBE
    }
    EXPECT_EQ(statusTime, level == QV_API_LEVEL1) << "API level " << level;
    api.moduleClear(handle);
  }
}

// The plain waves a server sends below API level 5 carry no segment count: pass-through takes
// them; averaging, which keeps every segment, processes none and says so, naming the path.
TEST(ScopeModuleApiLevel, PlainWavesWithoutSegmentsAreTakenOnlyByPassThroughAndReported) {
  struct Case {
    int64_t mode;
    bool processed;
  };
  for (const Case c : {Case{0, true}, Case{1, false}}) {
    SCOPED_TRACE(c.mode);
    LogCapture log;
    sim::DataServerSim server{fastShots()};
    server.start();
    ApiSession api;
    api.connect("127.0.0.1", server.port(), QV_API_LEVEL4, "");
    const uint64_t handle = api.createModule("scopeModule");
    api.setInt("/dev2345/scopes/0/length", kLength);
    api.setModuleParameter<int64_t>(handle, "mode", c.mode);
    api.moduleSubscribe(handle, kWave);
    api.moduleExecute(handle);
    api.setInt("/dev2345/scopes/0/enable", 1);
    const std::string warning = "Scope module: the scope records of " + kWave +
                                " carry no segment count, which mode 1 needs; every shot of them is skipped.";
    if (c.processed) {
      EXPECT_TRUE(eventually([&] { return api.moduleGetInt(handle, "records") >= 2; }));
    } else {
      EXPECT_TRUE(eventually([&] { return log.contains(warning); })) << log.text();
      EXPECT_EQ(api.moduleGetInt(handle, "records"), 0);
    }
    EXPECT_EQ(log.contains("carry no segment count"), !c.processed) << log.text();
    api.setInt("/dev2345/scopes/0/enable", 0);
    api.moduleClear(handle);
  }
}


// The spacing of an averaged shot's samples is the device's, whether the shots came as scope records
// (binary messages) or as scope vectors whose spacing counts device clock ticks (Cap'n Proto).
class ScopeModuleProtocolsTest : public BothProtocolsTest {};

TEST_P(ScopeModuleProtocolsTest, AnAveragedShotKeepsTheDeviceSampleSpacing) {
  sim::CapnpSimOptions capnpOptions;
  capnpOptions.paced = true;
  capnpOptions.timeScale = fastShots().timeScale;
  connect(fastShots(), capnpOptions);
  const uint64_t handle = api.createModule("scopeModule");
  api.setInt("/dev2345/scopes/0/length", kLength);
  api.setInt("/dev2345/scopes/0/time", 3);
  api.setModuleParameter<int64_t>(handle, "mode", 1);
  const CoreNodeTree tree = recordShots(api, handle, 1);
  api.moduleClear(handle);
  const auto found = tree.find(kWave);
  ASSERT_NE(found, tree.end());
  const auto& shot = dynamic_cast<const qvData<CoreScopeWave>&>(*found->second).chunkList().front()->samples.back();
  EXPECT_DOUBLE_EQ(shot.dt, 8 / 60e6) << "2^3 ticks of the 60 MHz clock";
  EXPECT_EQ(shot.totalsamples, static_cast<uint64_t>(kLength));
}

INSTANTIATE_TEST_SUITE_P(Protocols, ScopeModuleProtocolsTest, ::testing::Values(Protocol::binmsg, Protocol::capnp),
                         protocolName);

}  // namespace
}  // namespace quvane::test
