// The data acquisition module recording from the simulated data server over loopback: grids of
// continuous, edge-, hardware- and force-triggered acquisitions hold the generator's values at
// their column timestamps; repetitions average; grid shapes, history and finishing follow the
// grid settings; in exact grid mode the columns are the samples at any rate, and a row that had to
// be resampled is flagged and logged; a grid with a gap, from dropped rows or from samples the
// stream left out, says it lost data; the grids of all signals are held to the module's memory.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quvane/api_session/api_session.hpp"
#include "quvane/binmsg/frame.hpp"
#include "quvane/dataserver_sim/data_server_sim.hpp"
#include "quvane/dataserver_sim/signals.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/qv_result.h"
#include "quvane/module_base/core_module.hpp"
#include "quvane/nodes/core_node_tree.hpp"
#include "quvane/nodes/qv_data.hpp"
#include "quvane/nodes/qv_data_double.hpp"
#include "quvane/files_writer_interface/save_options.hpp"
#include "quvane/test/command_output.hpp"
#include "quvane/test/eventually.hpp"
#include "quvane/test/exception_text.hpp"
#include "quvane/test/log_capture.hpp"
#include "quvane/test/python_reference.hpp"
#include "quvane/test/runnable_steps.hpp"
#include "quvane/test/server_loss.hpp"
#include "quvane/test/sim_process.hpp"
#include "quvane/test/temp_dir.hpp"

namespace quvane::test {
namespace {

constexpr uint64_t kStep = 60000;  // demodulator 0 streams 1 kSa/s at 60 MHz
constexpr const char* kSignal = "/dev2345/demods/0/sample.r";
constexpr uint32_t kOnGridFlag = 0x400;  // the grid's last row was a copy of the samples

class DaqRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.start();
    api.connect("127.0.0.1", server.port(), QV_API_LEVEL6, "");
    // r = amplitude + signal: 1 between pulses, 1.5 on them, with a small tone on top.
    lockin.demods[0].amplitude = 1.0;
    lockin.signal.start = 0;
    lockin.signal.period = 250 * kStep;
    lockin.signal.width = 50 * kStep;
    lockin.signal.height = 0.5;
    lockin.signal.toneAmplitude = 0.125;
    lockin.signal.toneFreq = 7;
    lockin.signal.triggerBits = 0x4;
    api.syncSetDouble("/dev2345/sigouts/0/amplitudes/0", lockin.demods[0].amplitude);
    api.syncSetInt("/qv/sim/signal/start", static_cast<int64_t>(lockin.signal.start));
    api.syncSetInt("/qv/sim/signal/period", static_cast<int64_t>(lockin.signal.period));
    api.syncSetInt("/qv/sim/signal/width", static_cast<int64_t>(lockin.signal.width));
    api.syncSetDouble("/qv/sim/signal/height", lockin.signal.height);
    api.syncSetDouble("/qv/sim/signal/toneamplitude", lockin.signal.toneAmplitude);
    api.syncSetDouble("/qv/sim/signal/tonefreq", lockin.signal.toneFreq);
    api.syncSetInt("/qv/sim/signal/triggerbits", lockin.signal.triggerBits);
    handle = api.createModule("dataAcquisitionModule");
    api.setModuleParameter<std::string>(handle, "device", "dev2345");
  }

  void set(const std::string& path, int64_t value) { api.setModuleParameter<int64_t>(handle, path, value); }
  void set(const std::string& path, double value) { api.setModuleParameter<double>(handle, path, value); }

  double expectedR(uint64_t ticks) const {
    const QVDemodSample s = sim::demodSample(lockin, 0, ticks);
    return std::hypot(s.x, s.y);
  }

  /// Waits until `done` holds, at most 30 s, so that a module that never gets there fails the
  /// test instead of hanging it.
  template <typename F>
  bool waitFor(F done) {
    return eventually(done, std::chrono::seconds(30));
  }

  /// Reads until the module finishes, collecting the finished grids of `name`; the read after
  /// the finish collects the last one.
  std::vector<qvDataChunk<CoreDouble>> runUntilFinished(const std::string& name) {
    std::vector<qvDataChunk<CoreDouble>> grids;
    bool finished = false;
    EXPECT_TRUE(waitFor([&] {
      finished = api.moduleFinished(handle);
      CoreNodeTree tree;
      api.moduleRead(handle, tree);
      const auto found = tree.find(name);
      if (found != tree.end()) {
        for (const auto& chunk : dynamic_cast<qvData<CoreDouble>&>(*found->second).chunkList()) {
          if (chunk->header->isFinished()) grids.push_back(*chunk);
        }
      }
      return finished;
    })) << "the acquisition did not finish";
    return grids;
  }

  /// Sets the grid, executes, waits for the one grid of kSignal and checks its cells.
  std::vector<uint64_t> acquireOneGrid(uint64_t rows, uint64_t cols) {
    set("grid/cols", static_cast<int64_t>(cols));
    set("grid/rows", static_cast<int64_t>(rows));
    api.moduleExecute(handle);
    const auto grids = runUntilFinished(kSignal);
    EXPECT_EQ(grids.size(), 1u);
    if (grids.size() != 1) return {};
    // The whole history's row budget: nothing is dropped, and nothing may claim so.
    EXPECT_FALSE(grids[0].continuousTime.data_loss);
    return checkCells(grids[0], rows, cols);
  }

  /// Every filled cell holds the generator at its timestamp; the cells of a row are one column
  /// spacing apart. Returns the first column's timestamp of each row.
  std::vector<uint64_t> checkCells(const qvDataChunk<CoreDouble>& grid, uint64_t rows, uint64_t cols) {
    std::vector<uint64_t> rowStarts;
    EXPECT_EQ(grid.samples.size(), rows * cols);
    EXPECT_EQ(grid.header->grid_rows, rows);
    EXPECT_EQ(grid.header->grid_columns, cols);
    EXPECT_DOUBLE_EQ(grid.header->grid_col_delta, static_cast<double>(kStep) / 60e6);
    for (uint64_t r = 0; r < rows && grid.samples.size() == rows * cols; ++r) {
      const uint64_t first = grid.samples[r * cols].timestamp;
      rowStarts.push_back(first);
      for (uint64_t c = 0; c < cols; ++c) {
        const CoreDouble& cell = grid.samples[r * cols + c];
        EXPECT_EQ(cell.timestamp, first + c * kStep) << "row " << r << " column " << c;
        EXPECT_NEAR(cell.value, expectedR(cell.timestamp), 1e-12) << "row " << r << " column " << c;
        if (HasFailure()) return rowStarts;
      }
    }
    return rowStarts;
  }

  sim::DataServerSim server;
  ApiSession api;
  sim::LockinSettings lockin;
  uint64_t handle = 0;
};

TEST_F(DaqRunTest, TriggeredGridsHoldTheGeneratorAroundEachTrigger) {
  struct Case {
    const char* name;
    int64_t type;
    const char* triggerNode;
  };
  const Case cases[] = {
      {"edge", 1, "/dev2345/demods/0/sample.r"},
      {"hardware", 6, "/dev2345/demods/0/sample.trigin1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api.moduleUnsubscribe(handle, "*");
    api.moduleSubscribe(handle, kSignal);
    set("type", c.type);
    api.setModuleParameter<std::string>(handle, "triggernode", c.triggerNode);
    set("level", 1.25);
    set("holdoff/time", 0.0);
    const auto starts = acquireOneGrid(2, 64);
    ASSERT_EQ(starts.size(), 2u);
    // One column of pre-trigger delay: the trigger is the rising edge in column 1.
    for (const uint64_t start : starts) {
      const uint64_t trigger = start + kStep;
      EXPECT_EQ(trigger % lockin.signal.period, 0u) << trigger;
    }
    EXPECT_EQ(starts[1] - starts[0], lockin.signal.period);
    EXPECT_EQ(api.moduleProgress(handle), 1.0);
  }
}

/// Every value, NaN as "nan", of the datasets ".../trigger/lowpass/value" of an HDF5 file, in the
/// order of its groups, as h5py reads them.
std::vector<std::string> savedLowpass(const boost::filesystem::path& file) {
  const CommandOutput read = commandOutput(
      "/usr/bin/python3 -c \"import h5py, sys\n"
      "f = h5py.File(sys.argv[1], 'r')\n"
      "names = []\n"
      "f.visititems(lambda n, o: names.append(n) if n.endswith('trigger/lowpass/value') else None)\n"
      "print(' '.join(repr(float(v)) for n in sorted(names) for v in f[n][()].ravel()))\" '" +
      file.string() + "'");
  EXPECT_EQ(read.status, 0) << "h5py could not read " << file;
  std::vector<std::string> values;
  std::istringstream words(read.output);
  for (std::string word; words >> word;) values.push_back(word);
  return values;
}

// A tracking trigger returns its filtered trigger signal as /dev2345/trigger/lowpass beside the
// grids, in every grid mode; its cells are the generator's r through a second-order Butterworth
// low-pass of the trigger's bandwidth, worked out here from the analog prototype. A save after the
// read writes them, as h5py reads them back.
TEST_F(DaqRunTest, ATrackingTriggerReturnsItsLowPassedSignal) {
  constexpr double kBandwidth = 10.0;
  constexpr const char* kLowpass = "/dev2345/trigger/lowpass";
  const double sampleSeconds = static_cast<double>(kStep) / 60e6;
  // H(s) = w^2 / (s^2 + sqrt(2) w s + w^2), prewarped, through s = (2/T)(1 - 1/z)/(1 + 1/z).
  const double w = 2.0 / sampleSeconds * std::tan(std::numbers::pi * kBandwidth * sampleSeconds);
  const double c = 2.0 / sampleSeconds;
  const double norm = c * c + std::numbers::sqrt2 * w * c + w * w;
  const double b[3] = {w * w / norm, 2 * w * w / norm, w * w / norm};
  const double a[2] = {(2 * w * w - 2 * c * c) / norm, (c * c - std::numbers::sqrt2 * w * c + w * w) / norm};
  // Two seconds of history: the filter's start has died away far below the tolerance.
  const auto filtered = [&](uint64_t until) {
    double x1 = expectedR(until - 2000 * kStep), x2 = x1, y1 = x1, y2 = x1;
    for (uint64_t k = 1999; k + 1 > 0; --k) {
      const double x = expectedR(until - k * kStep);
      const double y = b[0] * x + b[1] * x1 + b[2] * x2 - a[0] * y1 - a[1] * y2;
      x2 = x1, x1 = x, y2 = y1, y1 = y;
    }
    return y1;
  };
  for (const int64_t mode : {4, 2}) {
    SCOPED_TRACE("grid/mode " + std::to_string(mode));
    api.moduleUnsubscribe(handle, "*");
    api.moduleSubscribe(handle, kSignal);
    set("type", int64_t{4});
    api.setModuleParameter<std::string>(handle, "triggernode", kSignal);
    set("bandwidth", kBandwidth);
    set("level", 0.2);
    set("grid/mode", mode);
    set("grid/cols", int64_t{64});
    set("grid/rows", int64_t{2});
    api.moduleExecute(handle);
    std::vector<CoreDouble> cells;
    // The low-pass values of the last read that returned any, as text a Python float reads back.
    std::vector<std::string> lastRead;
    bool finished = false;
    ASSERT_TRUE(waitFor([&] {
      finished = api.moduleFinished(handle);
      CoreNodeTree tree;
      api.moduleRead(handle, tree);
      if (const auto found = tree.find(kLowpass); found != tree.end()) {
        lastRead.clear();
        for (const auto& chunk : dynamic_cast<qvData<CoreDouble>&>(*found->second).chunkList()) {
          for (const CoreDouble& cell : chunk->samples) {
            lastRead.push_back(std::isnan(cell.value) ? "nan" : exactNumber(cell.value));
            if (!std::isnan(cell.value)) cells.push_back(cell);
          }
        }
      }
      return finished;
    }));
    ASSERT_FALSE(cells.empty()) << "no low-pass node read";
    for (const CoreDouble& cell : cells) {
      // Grid cells between the filter's own values, 12 samples apart at this bandwidth, are
      // interpolated: off by at most h^2/8 max|y''|, about 0.036 for the filtered pulse edges.
      EXPECT_NEAR(cell.value, filtered(cell.timestamp), 4e-2) << cell.timestamp;
    }
    const std::string name = "lowpass" + std::to_string(mode);
    const TempDir dir;
    api.setModuleParameter<std::string>(handle, "save/directory", dir.path().string());
    set("save/fileformat", static_cast<int64_t>(SaveFileFormat::Hdf5));
    api.moduleSave(handle, name);
    std::vector<std::string> saved = savedLowpass(dir.path() / (name + "_000") / (name + "_00000.h5"));
    // repr and %.17g write the same double alike but for a trailing ".0" or an exponent's form.
    for (std::string& value : saved) value = value == "nan" ? value : exactNumber(std::stod(value));
    ASSERT_FALSE(lastRead.empty());
    EXPECT_EQ(saved, lastRead) << saved.size() << " values saved, " << lastRead.size() << " read";
  }
}

TEST_F(DaqRunTest, ContinuousRowsFollowEachOtherWithoutGap) {
  api.moduleSubscribe(handle, kSignal);
  set("type", int64_t{0});
  const auto starts = acquireOneGrid(3, 32);
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_EQ(starts[1] - starts[0], 32 * kStep);
  EXPECT_EQ(starts[2] - starts[1], 32 * kStep);
}

// Rows and columns each within their bounds can still multiply to a grid that no machine holds:
// the set that makes it so is refused, naming both and the bytes, before anything is allocated,
// and the module goes on with the grid it had.
TEST_F(DaqRunTest, AGridBeyondTheMemoryAGridMayTakeIsRefusedAndTheModuleRunsOn) {
  api.moduleSubscribe(handle, kSignal);
  set("type", int64_t{0});
  set("grid/rows", int64_t{1000});
  const std::string refusal =
      "A grid of 1000 rows (grid/rows) and 100000 columns (grid/cols) for 1 signal takes 17632000000 bytes, more "
      "than the 2147483648 bytes the module's grids may take.";
  try {
    set("grid/cols", int64_t{100000});
    ADD_FAILURE() << "taken";
  } catch (const QVAPIException& e) {
    EXPECT_EQ(std::string(e.what()), refusal);
    EXPECT_EQ(e.code(), QV_ERROR_INVALID_ARGUMENT);
  }
  EXPECT_EQ(api.moduleGetInt(handle, "grid/cols"), 512);
  // In either order: the columns first, then the rows.
  set("grid/rows", int64_t{1});
  set("grid/cols", int64_t{100000});
  EXPECT_EQ(messageOf([&] { set("grid/rows", int64_t{1000}); }), refusal);
  EXPECT_EQ(api.moduleGetInt(handle, "grid/rows"), 1);
  const auto starts = acquireOneGrid(2, 16);
  EXPECT_EQ(starts.size(), 2u);
}

// The grids of all signals share the module's memory: with six signals of one demodulator the
// largest grid is found by their cells and their node's columns, a column more is refused naming
// the signals, and so is a seventh signal at that grid; one signal fewer leaves room again.
TEST_F(DaqRunTest, TheGridsOfAllSignalsTogetherStayWithinTheModulesMemory) {
  for (const char* signal : {"x", "y", "r", "theta", "frequency", "phase"}) {
    api.moduleSubscribe(handle, std::string("/dev2345/demods/0/sample.") + signal);
  }
  set("grid/rows", int64_t{2});
  set("grid/cols", int64_t{883011});
  EXPECT_EQ(api.moduleGetInt(handle, "grid/cols"), 883011);
  const auto refusal = [](uint64_t columns, int signals, uint64_t bytes) {
    return "A grid of 2 rows (grid/rows) and " + std::to_string(columns) + " columns (grid/cols) for " +
           std::to_string(signals) + " signals takes " + std::to_string(bytes) +
           " bytes, more than the 2147483648 bytes the module's grids may take.";
  };
  const Failure wider = failureOf([&] { set("grid/cols", int64_t{883012}); });
  EXPECT_EQ(wider.message, refusal(883012, 6, 2147485184));
  EXPECT_EQ(wider.code, QV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(api.moduleGetInt(handle, "grid/cols"), 883011);
  const Failure seventh = failureOf([&] { api.moduleSubscribe(handle, "/dev2345/demods/0/sample.auxin0"); });
  EXPECT_EQ(seventh.message, refusal(883011, 7, 2458302624));
  EXPECT_EQ(seventh.code, QV_ERROR_INVALID_ARGUMENT);
  // Five signals: 2080 bytes a column.
  api.moduleUnsubscribe(handle, "/dev2345/demods/0/sample.phase");
  EXPECT_TRUE(waitFor([&] { return failureOf([&] { set("grid/cols", int64_t{1032444}); }).code == 0; }));
  EXPECT_EQ(messageOf([&] { set("grid/cols", int64_t{1032445}); }), refusal(1032445, 5, 2147485600));
}

// A subscribe that the bound refuses on a node the module held nothing of leaves no subscription
// of that node on the server, nor anything the module counts: the grid it had is taken again.
TEST_F(DaqRunTest, ASubscribeTheMemoryRefusesLeavesNoSubscriptionBehind) {
  for (const char* signal : {"x", "y", "r", "theta", "frequency", "phase"}) {
    api.moduleSubscribe(handle, std::string("/dev2345/demods/0/sample.") + signal);
  }
  set("grid/rows", int64_t{2});
  set("grid/cols", int64_t{883011});
  server.clearRequests();
  const Failure refused = failureOf([&] { api.moduleSubscribe(handle, "/dev2345/demods/1/sample.x"); });
  EXPECT_EQ(refused.code, QV_ERROR_INVALID_ARGUMENT) << refused.message;
  std::vector<std::pair<uint16_t, std::string>> asked;
  for (const sim::RecordedRequest& r : server.requests()) {
    // Of the refused node alone: the module may still ask for its settings of demodulator 0.
    const bool subscription = r.code == binmsg::code(binmsg::MessageCode::subscribe) ||
                              r.code == binmsg::code(binmsg::MessageCode::unsubscribe);
    if (subscription && r.argument.starts_with("/dev2345/demods/1/")) {
      asked.emplace_back(r.code, r.argument);
    }
  }
  EXPECT_THAT(asked, ::testing::ElementsAre(
                         std::pair(binmsg::code(binmsg::MessageCode::subscribe), "/dev2345/demods/1/sample"),
                         std::pair(binmsg::code(binmsg::MessageCode::unsubscribe), "/dev2345/demods/1/sample")));
  EXPECT_NO_THROW(set("grid/cols", int64_t{883011}));
  EXPECT_EQ(api.moduleGetInt(handle, "grid/cols"), 883011);
}

TEST_F(DaqRunTest, FinishingOnItsOwnClearsEnableSoThatEnableStartsAgain) {
  api.moduleSubscribe(handle, kSignal);
  set("type", int64_t{0});
  const auto first = acquireOneGrid(1, 16);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(api.moduleGetInt(handle, "enable"), 0);
  // A user's enable := 1 is a change, so it starts a new acquisition that finishes with a later grid.
  set("enable", int64_t{1});
  // The set reaches the module thread a moment later: until then it still reports finished.
  std::vector<qvDataChunk<CoreDouble>> grids;
  ASSERT_TRUE(waitFor([&] {
    for (const auto& grid : runUntilFinished(kSignal)) grids.push_back(grid);
    return !grids.empty();
  })) << "enable := 1 did not start the acquisition again";
  ASSERT_EQ(grids.size(), 1u);
  EXPECT_GT(checkCells(grids[0], 1, 16).at(0), first[0]);
  EXPECT_EQ(api.moduleGetInt(handle, "enable"), 0);
}

TEST_F(DaqRunTest, AForcedTriggerMakesARowWhenNoEdgeComes) {
  api.moduleSubscribe(handle, kSignal);
  set("type", int64_t{1});
  api.setModuleParameter<std::string>(handle, "triggernode", kSignal);
  set("level", 100.0);
  set("grid/cols", int64_t{16});
  api.moduleExecute(handle);
  // Pulses past the running module (500 samples' bytes of frames), none of them reaching the level.
  const uint64_t samples = server.pollDataBytesWritten() + 500 * sizeof(QVDemodSample);
  ASSERT_TRUE(server.waitForPollDataBytes(samples, std::chrono::seconds(30)));
  ASSERT_TRUE(awaitSteps(api.getModuleByHandle(handle), 2));
  EXPECT_FALSE(api.moduleFinished(handle));
  api.moduleTrigger(handle);
  const auto grids = runUntilFinished(kSignal);
  ASSERT_EQ(grids.size(), 1u);
  checkCells(grids[0], 1, 16);
}

TEST_F(DaqRunTest, RepetitionsAverageAndDeviateLikeTheSamples) {
  struct Case {
    const char* op;
    bool std;
  };
  for (const Case c : {Case{"avg", false}, Case{"std", true}}) {
    SCOPED_TRACE(c.op);
    const std::string name = std::string(kSignal) + "." + c.op;
    api.moduleUnsubscribe(handle, "*");
    api.moduleSubscribe(handle, name);
    set("type", int64_t{0});
    set("grid/cols", int64_t{16});
    set("grid/repetitions", int64_t{3});
    api.moduleExecute(handle);
    const auto grids = runUntilFinished(name);
    ASSERT_EQ(grids.size(), 1u);
    const auto& cells = grids[0].samples;
    ASSERT_EQ(cells.size(), 16u);
    EXPECT_EQ(grids[0].header->grid_repetitions, 3u);
    // Continuous passes lie whole grid lengths apart, but under load the per-period row limit may
    // skip rows, so the two earlier passes are found: the cells keep the last pass's timestamp,
    // and the tone makes every other choice of passes miss by far more than the tolerance.
    const auto cellsMatch = [&](uint64_t back1, uint64_t back2) {
      for (const CoreDouble& cell : cells) {
        const double values[3] = {expectedR(cell.timestamp - back2 * 16 * kStep),
                                  expectedR(cell.timestamp - back1 * 16 * kStep), expectedR(cell.timestamp)};
        const double mean = (values[0] + values[1] + values[2]) / 3;
        double squares = 0;
        for (double v : values) squares += (v - mean) * (v - mean);
        const double expected = c.std ? std::sqrt(squares / 2) : mean;  // sample deviation (n - 1)
        if (std::abs(cell.value - expected) > 1e-12) return false;
      }
      return true;
    };
    bool found = false;
    for (uint64_t back1 = 1; back1 < 40 && !found; ++back1) {
      for (uint64_t back2 = back1 + 1; back2 < 41 && !found; ++back2) found = cellsMatch(back1, back2);
    }
    EXPECT_TRUE(found) << "no three passes of the signal give these cells";
  }
}

TEST_F(DaqRunTest, TheHistoryKeepsTheNewestGridsUntilARead) {
  api.moduleSubscribe(handle, kSignal);
  set("type", int64_t{0});
  set("grid/cols", int64_t{16});
  set("count", int64_t{3});
  set("historylength", int64_t{2});
  api.moduleExecute(handle);
  ASSERT_TRUE(waitFor([&] { return api.moduleFinished(handle); }));
  EXPECT_EQ(api.moduleProgress(handle), 1.0);
  CoreNodeTree tree;
  api.moduleRead(handle, tree);
  ASSERT_EQ(tree.count(kSignal), 1u);
  const auto& chunks = dynamic_cast<qvData<CoreDouble>&>(*tree[kSignal]).chunkList();
  ASSERT_EQ(chunks.size(), 2u);
  // Grids 1 and 2 (counted from 0) stay; each is finished and holds the generator.
  uint64_t number = 1;
  for (const auto& chunk : chunks) {
    EXPECT_TRUE(chunk->header->isFinished());
    EXPECT_EQ(chunk->header->sw_trigger_number, number++);
    checkCells(*chunk, 1, 16);
  }
  // Finished grids are handed over once.
  CoreNodeTree again;
  api.moduleRead(handle, again);
  EXPECT_TRUE(again.count(kSignal) == 0 || again[kSignal]->chunks() == 0);
}

TEST_F(DaqRunTest, RowsDroppedToKeepUpMarkTheirGridAsDataLoss) {
  // History length 1 bounds a buffer period to 5 rows; a period of 200 ms brings about 12 rows of
  // 16 ms, so every period drops some. Two rows per grid: some grids hold a gap, others not.
  constexpr uint64_t kCols = 16;
  constexpr uint64_t kRows = 2;
  constexpr size_t kGrids = 8;
  LogCapture log;
  api.moduleSubscribe(handle, kSignal);
  set("type", int64_t{0});
  set("grid/cols", static_cast<int64_t>(kCols));
  set("grid/rows", static_cast<int64_t>(kRows));
  set("count", static_cast<int64_t>(kGrids));
  set("historylength", int64_t{1});
  api.moduleExecute(handle);
  const auto grids = runUntilFinished(kSignal);
  ASSERT_EQ(grids.size(), kGrids);
  const auto gapBefore = [](const CoreDouble& earlier, const CoreDouble& later) {
    return later.timestamp - earlier.timestamp != kStep;
  };
  size_t flagged = 0;
  for (size_t g = 0; g < grids.size(); ++g) {
    const auto& cells = grids[g].samples;
    ASSERT_EQ(cells.size(), kRows * kCols);
    bool gap = g > 0 && gapBefore(grids[g - 1].samples.back(), cells.front());
    for (size_t i = 1; i < cells.size(); ++i) gap = gap || gapBefore(cells[i - 1], cells[i]);
    const bool loss = grids[g].continuousTime.data_loss;
    flagged += loss ? 1 : 0;
    // Rows dropped before the first row leave no gap between rows: grid 0 is flagged only for
    // a gap of its own.
    EXPECT_EQ(loss, gap) << "grid " << g;
  }
  EXPECT_GT(flagged, 0u) << "no grid is flagged: either no rows were dropped or their loss went unmarked";
  EXPECT_LT(flagged, kGrids) << "a grid without a gap must not be flagged";
  EXPECT_THAT(log.text(), ::testing::HasSubstr("trigger rows dropped; the grid with the gap is marked with data loss."));
}

TEST_F(DaqRunTest, SamplesLostInsideARowMarkTheirGridAsDataLoss) {
  // The stream leaves out 20 samples during the acquisition: the grids whose rows span the gap
  // have empty columns, and only those grids say they lost data, whether their rows are copies of
  // the samples (exact mode) or resampled (linear).
  constexpr int64_t kCols = 50;
  constexpr int64_t kRows = 2;
  constexpr int64_t kGrids = 10;
  for (const int64_t mode : {int64_t{4}, int64_t{2}}) {
    SCOPED_TRACE("grid/mode " + std::to_string(mode));
    api.moduleClear(handle);
    handle = api.createModule("dataAcquisitionModule");
    api.setModuleParameter<std::string>(handle, "device", "dev2345");
    api.moduleSubscribe(handle, kSignal);
    set("type", int64_t{0});
    set("grid/mode", mode);
    set("grid/cols", kCols);
    set("grid/rows", kRows);
    set("duration", static_cast<double>(kCols) * kStep / 60e6);
    set("count", kGrids);
    api.moduleExecute(handle);
    ASSERT_TRUE(server.waitForPollDataBytes(server.pollDataBytesWritten() + 330 * sizeof(QVDemodSample),
                                            std::chrono::seconds(30)));
    server.loseSamples(20);
    const auto grids = runUntilFinished(kSignal);
    ASSERT_EQ(grids.size(), static_cast<size_t>(kGrids));
    size_t flagged = 0;
    for (size_t g = 0; g < grids.size(); ++g) {
      const auto& cells = grids[g].samples;
      const bool gap =
          std::any_of(cells.begin(), cells.end(), [](const CoreDouble& c) { return std::isnan(c.value); });
      EXPECT_EQ(grids[g].continuousTime.data_loss, gap) << "grid " << g;
      flagged += gap ? 1 : 0;
    }
    EXPECT_GE(flagged, 1u) << "no grid shows the 20 samples that the stream left out";
  }
}

TEST_F(DaqRunTest, EndlessOverwriteReturnsOneGridOnEveryRead) {
  api.moduleSubscribe(handle, kSignal);
  set("type", int64_t{0});
  set("grid/cols", int64_t{16});
  set("endless", int64_t{1});
  set("grid/overwrite", int64_t{1});
  api.moduleExecute(handle);
  ASSERT_TRUE(waitFor([&] { return api.moduleProgress(handle) > 0.0; }));
  // Each read that finds the grid changed hands the one grid; the reads go on until it begins with
  // a newer row than the last one seen, three times: the grid is overwritten with newer rows.
  std::vector<uint64_t> firstStamps;
  while (firstStamps.size() < 3) {
    size_t chunkCount = 1;
    uint64_t first = 0;
    ASSERT_TRUE(waitFor([&] {
      CoreNodeTree tree;
      api.moduleRead(handle, tree);
      const auto found = tree.find(kSignal);
      if (found == tree.end()) return false;
      const auto& chunks = dynamic_cast<qvData<CoreDouble>&>(*found->second).chunkList();
      chunkCount = chunks.size();
      if (chunkCount != 1) return true;
      checkCells(*chunks.front(), 1, 16);
      first = chunks.front()->samples[0].timestamp;
      return firstStamps.empty() || first > firstStamps.back();
    })) << "no newer row after grid " << firstStamps.size();
    ASSERT_EQ(chunkCount, 1u) << "after grid " << firstStamps.size();
    firstStamps.push_back(first);
    EXPECT_LE(api.moduleProgress(handle), 1.0);
  }
  EXPECT_FALSE(api.moduleFinished(handle));
}

TEST_F(DaqRunTest, ExactModeCopiesTheSamplesAtEveryRateAndColumnCount) {
  // 15 kSa/s on 1000 columns once gave 3999 ticks per column, and every row was resampled.
  struct Case {
    double rate;
    int64_t cols;
    uint64_t spacing;
  };
  const Case cases[] = {{15000, 1000, 4000}, {7500, 500, 8000}, {1000, 16, 60000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.rate)) + " Sa/s, " + std::to_string(c.cols) + " columns");
    api.syncSetDouble("/dev2345/demods/0/rate", c.rate);
    // A module of its own for each rate, so that no sample of the rate before reaches it.
    api.moduleClear(handle);
    handle = api.createModule("dataAcquisitionModule");
    api.setModuleParameter<std::string>(handle, "device", "dev2345");
    ASSERT_EQ(api.moduleGetInt(handle, "grid/mode"), 4);
    api.moduleSubscribe(handle, kSignal);
    set("type", int64_t{0});
    set("grid/cols", c.cols);
    api.moduleExecute(handle);
    const auto grids = runUntilFinished(kSignal);
    ASSERT_EQ(grids.size(), 1u);
    const qvDataChunk<CoreDouble>& grid = grids[0];
    EXPECT_DOUBLE_EQ(grid.header->grid_col_delta, static_cast<double>(c.spacing) / 60e6);
    EXPECT_TRUE((grid.header->flags & kOnGridFlag) != 0) << "the row was resampled";
    ASSERT_EQ(grid.samples.size(), static_cast<size_t>(c.cols));
    for (size_t i = 0; i < grid.samples.size(); ++i) {
      const CoreDouble& cell = grid.samples[i];
      EXPECT_EQ(cell.timestamp, grid.samples[0].timestamp + i * c.spacing) << "column " << i;
      EXPECT_EQ(cell.timestamp % c.spacing, 0u) << "column " << i << " is not a sample";
      EXPECT_NEAR(cell.value, expectedR(cell.timestamp), 1e-12) << "column " << i;
      if (HasFailure()) break;
    }
  }
}

TEST_F(DaqRunTest, ExactModeFlagsAndLogsRowsThatItResamples) {
  api.moduleSubscribe(handle, kSignal);
  set("type", int64_t{0});
  set("grid/cols", int64_t{16});
  set("endless", int64_t{1});
  api.moduleExecute(handle);
  // The module puts the columns on the samples first.
  ASSERT_TRUE(waitFor([&] { return api.moduleGetDouble(handle, "duration") == 16 * kStep / 60e6; }));
  LogCapture log;
  // A duration of the user's that is not a whole number of samples per column: 58125 ticks.
  set("duration", 0.0155);
  const double resampledDelta = 58125 / 60e6;
  std::vector<qvDataChunk<CoreDouble>> grids;
  ASSERT_TRUE(waitFor([&] {
    CoreNodeTree tree;
    api.moduleRead(handle, tree);
    const auto found = tree.find(kSignal);
    if (found != tree.end()) {
      for (const auto& chunk : dynamic_cast<qvData<CoreDouble>&>(*found->second).chunkList()) {
        if (chunk->header->isFinished() && chunk->header->grid_col_delta == resampledDelta) grids.push_back(*chunk);
      }
    }
    return grids.size() >= 2;
  })) << "no grid on the user's spacing";
  for (const auto& grid : grids) {
    EXPECT_FALSE((grid.header->flags & kOnGridFlag) != 0);
    // Resampled columns lie on the grid, between the samples.
    EXPECT_EQ(grid.samples[1].timestamp - grid.samples[0].timestamp, 58125u);
  }
  const std::string line =
      "[warning] Exact grid mode: the samples of '/dev2345/demods/0/sample', 60000 ticks apart, do not lie on the "
      "grid of 58125 ticks per column; they are resampled.";
  const std::string text = log.text();
  const size_t first = text.find(line);
  EXPECT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find(line, first + 1), std::string::npos) << "said once, not once per row";
}

TEST_F(DaqRunTest, ASpectrumGridShowsTheToneInItsColumn) {
  // 128 columns of 1 ms: bins of 7.8125 Hz; the tone sits on bin 8 and the pulses are off.
  api.syncSetDouble("/qv/sim/signal/height", 0.0);
  api.syncSetDouble("/qv/sim/signal/tonefreq", 62.5);
  const std::string name = std::string(kSignal) + ".fft.abs";
  api.moduleSubscribe(handle, name);
  set("type", int64_t{0});
  set("grid/cols", int64_t{128});
  api.moduleExecute(handle);
  const auto grids = runUntilFinished(name);
  ASSERT_EQ(grids.size(), 1u);
  const auto& cells = grids[0].samples;
  ASSERT_GE(cells.size(), 10u);
  EXPECT_EQ(grids[0].header->grid_columns, cells.size());
  EXPECT_DOUBLE_EQ(grids[0].header->grid_col_delta, 7.8125);
  // Above the window's spread of the constant part (bins 0 and 1), the tone's bin is the peak.
  size_t peak = 3;
  for (size_t i = 3; i < cells.size(); ++i) {
    if (cells[i].value > cells[peak].value) peak = i;
  }
  EXPECT_EQ(peak, 8u);
  // Single-sided amplitudes of the tone and of the constant part, within the window's flatness
  // (the worker's spectra are checked bin by bin against numpy in its own tests).
  EXPECT_NEAR(cells[8].value, lockin.signal.toneAmplitude, 0.02 * lockin.signal.toneAmplitude);
  EXPECT_NEAR(cells[0].value, lockin.demods[0].amplitude, 0.02 * lockin.demods[0].amplitude);
  EXPECT_LT(cells[20].value, 1e-3);
}

// Column sets wait behind a slow server that then dies, the first of them in the module's reset:
// the sets fail and leave neither their value nor a grid whose shape differs from its cells; the
// grid read has the shape a get returns.
TEST_F(DaqRunTest, ColumnSetsThatFailAsTheServerDiesLeaveTheGridsShape) {
  set("type", int64_t{0});
  set("grid/cols", int64_t{16});
  set("grid/rows", int64_t{2});
  set("endless", int64_t{1});
  api.moduleSubscribe(handle, kSignal);
  api.moduleExecute(handle);
  ASSERT_TRUE(eventually([&] { return api.moduleProgress(handle) > 0.0; }, std::chrono::seconds(60)));
  const auto resetsAsked = [&] {
    const auto requests = server.requests();
    return std::count_if(requests.begin(), requests.end(), [](const sim::RecordedRequest& r) {
      return r.argument == "/dev2345/demods/0/timeconstant";
    });
  };
  const auto before = resetsAsked();
  api.syncSetInt("/qv/sim/faults/replydelay", 3000);
  std::vector<std::string> failures;
  const auto collect = [&](auto&& call) {
    const std::string failure = messageOf(call);
    if (failure != "<no exception>") failures.push_back(failure);
  };
  for (const int64_t cols : {20, 24, 28, 30}) collect([&] { set("grid/cols", cols); });
  ASSERT_TRUE(eventually([&] { return resetsAsked() > before; })) << "no set reached the module's reset";
  server.stop();
  ASSERT_TRUE(eventually(
      [&] {
        bool finished = false;
        collect([&] { finished = api.moduleFinished(handle); });
        return finished;
      },
      std::chrono::seconds(30)));
  EXPECT_THAT(failures, ::testing::Not(::testing::IsEmpty()));

  CoreNodeTree tree;
  for (int attempt = 0; attempt < 3 && tree.count(kSignal) == 0; ++attempt) {
    collect([&] { api.moduleRead(handle, tree); });
  }
  ASSERT_EQ(tree.count(kSignal), 1u) << ::testing::PrintToString(failures);
  const auto grid = std::dynamic_pointer_cast<qvData<CoreDouble>>(tree.find(kSignal)->second);
  ASSERT_NE(grid, nullptr);
  const ChunkHeader& header = *grid->lastChunk().header;
  EXPECT_EQ(uint64_t{header.grid_rows} * header.grid_columns, grid->lastChunk().samples.size());
  EXPECT_EQ(header.grid_rows, api.moduleGetInt(handle, "grid/rows"));
  EXPECT_EQ(header.grid_columns, api.moduleGetInt(handle, "grid/cols")) << ::testing::PrintToString(failures);
}

// The server goes away during a long acquisition: the rows recorded before stay readable, up to
// the samples that arrived last, the grid says it lost the rest, the loss is reported once, and
// the module is finished.
TEST(DaqServerLoss, RowsRecordedBeforeTheServerDiesStayReadable) {
  SimProcess server(DATASERVER_SIM_PROGRAM, {"--port", "0"});
  ApiSession api;
  api.connect("127.0.0.1", server.port(), QV_API_LEVEL6, "");
  const uint64_t handle = api.createModule("dataAcquisitionModule");
  constexpr int64_t kRows = 400;
  constexpr int64_t kCols = 16;
  api.setModuleParameter<std::string>(handle, "device", "dev2345");
  api.setModuleParameter<int64_t>(handle, "type", 0);
  api.setModuleParameter<int64_t>(handle, "grid/cols", kCols);
  api.setModuleParameter<int64_t>(handle, "grid/rows", kRows);
  // Rows are cut a buffer behind the stream: a long buffer makes a dropped tail plain to see.
  api.setModuleParameter<double>(handle, "refreshrate", 1.0);
  api.moduleSubscribe(handle, kSignal);
  api.moduleExecute(handle);
  ASSERT_TRUE(eventually([&] { return api.moduleProgress(handle) >= 0.1; }, std::chrono::seconds(60)));
  const double before = api.moduleProgress(handle);
  ASSERT_LT(before, 0.9) << "the acquisition ended before the server could be stopped";
  const ServerKill kill = killServerDuringRun(api, server, handle, "dev2345");
  ASSERT_TRUE(kill.finished);
  EXPECT_THAT(kill.report, ::testing::ContainsRegex(kConnectionLost));

  CoreNodeTree tree;
  api.moduleRead(handle, tree);
  const auto found = tree.find(kSignal);
  ASSERT_NE(found, tree.end()) << "nothing read after the loss";
  const auto grid = std::dynamic_pointer_cast<qvData<CoreDouble>>(found->second);
  ASSERT_NE(grid, nullptr);
  ASSERT_GE(grid->chunks(), 1u);
  const auto& cells = grid->lastChunk().samples;
  ASSERT_EQ(cells.size(), static_cast<std::size_t>(kRows * kCols));
  int64_t filledRows = 0;
  uint64_t newest = 0;
  for (int64_t r = 0; r < kRows; ++r) {
    bool filled = true;
    for (int64_t k = 0; k < kCols; ++k) {
      const CoreDouble& cell = cells[static_cast<std::size_t>(r * kCols + k)];
      filled = filled && !std::isnan(cell.value);
      if (!std::isnan(cell.value)) newest = std::max(newest, cell.timestamp);
    }
    filledRows += filled ? 1 : 0;
  }
  EXPECT_GE(filledRows, static_cast<int64_t>(std::floor(before * kRows)));
  EXPECT_LT(filledRows, kRows);
  // Only a row the stream had not completed is missing: its duration, and the stream's delivery
  // period with a scheduling allowance, are all that may lie between the last cell and the kill.
  const double rowSeconds = grid->lastChunk().header->grid_col_delta * kCols;
  EXPECT_LT(kill.secondsBefore(newest), rowSeconds + 0.3);
  EXPECT_TRUE(grid->lastChunk().continuousTime.data_loss);

  EXPECT_THAT(messageOf([&] { api.moduleExecute(handle); }),
              ::testing::HasSubstr("stopped after an error on its thread"));
  api.moduleClear(handle);
}

// Sets keep coming while the server dies: those left to the module's ended thread fail at once,
// naming the loss, and the rows, a save of them and the clear are still served.
TEST(DaqServerLoss, SetsMadeAsTheServerDiesLeaveTheRowsReadable) {
  SimProcess server(DATASERVER_SIM_PROGRAM, {"--port", "0"});
  TempDir folder;
  ApiSession api;
  api.connect("127.0.0.1", server.port(), QV_API_LEVEL6, "");
  const uint64_t handle = api.createModule("dataAcquisitionModule");
  api.setModuleParameter<std::string>(handle, "device", "dev2345");
  api.setModuleParameter<int64_t>(handle, "type", 0);
  api.setModuleParameter<int64_t>(handle, "grid/cols", 16);
  api.setModuleParameter<int64_t>(handle, "grid/rows", 400);
  api.setModuleParameter<std::string>(handle, "save/directory", folder.path().string());
  api.moduleSubscribe(handle, kSignal);
  api.moduleExecute(handle);
  ASSERT_TRUE(eventually([&] { return api.moduleProgress(handle) >= 0.1; }, std::chrono::seconds(60)));
  server.killNow();
  // Well below the set queue's time limit of 5 s, with room for a loaded machine.
  constexpr auto kAtOnce = std::chrono::seconds(3);
  const auto timed = [](auto&& call) {
    const auto start = std::chrono::steady_clock::now();
    std::string failure = messageOf(call);
    return std::make_pair(std::chrono::steady_clock::now() - start, failure);
  };
  std::vector<std::string> failures;
  ASSERT_TRUE(eventually(
      [&] {
        bool finished = false;
        const auto [took, failure] = timed([&] {
          api.setModuleParameter<std::string>(handle, "save/filename", "late");
          finished = api.moduleFinished(handle);
        });
        EXPECT_LT(took, kAtOnce) << failure;
        if (failure != "<no exception>") failures.push_back(failure);
        return finished;
      },
      std::chrono::seconds(30)));
  // The first call that finds sets left over reports them; the reads after it are served.
  CoreNodeTree tree;
  for (int attempt = 0; attempt < 3 && tree.count(kSignal) == 0; ++attempt) {
    const auto [took, failure] = timed([&] { api.moduleRead(handle, tree); });
    EXPECT_LT(took, kAtOnce) << failure;
    if (failure != "<no exception>") failures.push_back(failure);
  }
  ASSERT_EQ(tree.count(kSignal), 1u) << ::testing::PrintToString(failures);
  for (const std::string& failure : failures) {
    EXPECT_THAT(failure, ::testing::ContainsRegex(kConnectionLost));
  }
  EXPECT_LT(timed([&] { api.moduleSave(handle, "salvaged"); }).first, kAtOnce);
  EXPECT_TRUE(eventually([&] {
    for (const auto& entry : boost::filesystem::recursive_directory_iterator(folder.path())) {
      if (entry.path().filename().string().rfind("salvaged", 0) == 0) return true;
    }
    return false;
  })) << "the rows read after the loss were not saved";
  EXPECT_LT(timed([&] { api.moduleClear(handle); }).first, kAtOnce);
}

}  // namespace
}  // namespace quvane::test
