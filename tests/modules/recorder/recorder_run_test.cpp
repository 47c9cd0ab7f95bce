// The recorder against the simulated data server over loopback: frames around edge and forced
// triggers hold the generator's demodulator samples, retrigger joins the frames of one buffer
// period, the history length drops the oldest ready events, grid rows hold the samples at their
// columns, continuous recording moves one chunk of every path per buffer period, and what arrived
// before the server died stays readable.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quvane/api_session/api_session.hpp"
#include "quvane/module_base/core_module.hpp"
#include "quvane/dataserver_sim/data_server_sim.hpp"
#include "quvane/dataserver_sim/signals.hpp"
#include "quvane/nodes/chunk.hpp"
#include "quvane/nodes/core_node_tree.hpp"
#include "quvane/nodes/qv_data.hpp"
#include "quvane/nodes/qv_data_device_samples.hpp"
#include "quvane/test/eventually.hpp"
#include "quvane/test/runnable_steps.hpp"
#include "quvane/test/server_loss.hpp"
#include "quvane/test/sim_process.hpp"

namespace quvane::test {
namespace {

constexpr uint64_t kStep = 60000;  // demodulator 0 streams 1 kSa/s at 60 MHz
constexpr double kClockbase = 60e6;
constexpr const char* kSample = "/dev2345/demods/0/sample";
constexpr const char* kLowpass = "/dev2345/trigger/0/lowpass";

using DemodChunk = qvDataChunk<CoreDemodSample>;

/// The clock of dev2345 now, in ticks.
uint64_t deviceTime(ApiSession& api) { return static_cast<uint64_t>(api.getInt("/dev2345/status/time")); }

/// Waits until the clock of dev2345 has reached `ticks`.
bool deviceClockReaches(ApiSession& api, uint64_t ticks) {
  return eventually([&] { return deviceTime(api) >= ticks; }, std::chrono::seconds(30));
}

/// Appends the chunks of `path` that a read of the module returns.
void appendReadChunks(ApiSession& api, uint64_t handle, const std::string& path, std::vector<DemodChunk>& out) {
  CoreNodeTree tree;
  api.moduleRead(handle, tree);
  const auto found = tree.find(path);
  if (found == tree.end()) return;
  for (const auto& chunk : dynamic_cast<qvData<CoreDemodSample>&>(*found->second).chunkList()) {
    out.push_back(*chunk);
  }
}

class RecorderRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.start();
    api.connect("127.0.0.1", server.port(), QV_API_LEVEL6, "");
    // r = 1 between pulses and 1.5 on them; pulses every 250 samples, 50 samples wide.
    lockin.demods[0].amplitude = 1.0;
    lockin.signal.period = 250 * kStep;
    lockin.signal.width = 50 * kStep;
    lockin.signal.height = 0.5;
    api.syncSetDouble("/dev2345/sigouts/0/amplitudes/0", lockin.demods[0].amplitude);
    api.syncSetInt("/qv/sim/signal/period", static_cast<int64_t>(lockin.signal.period));
    api.syncSetInt("/qv/sim/signal/width", static_cast<int64_t>(lockin.signal.width));
    api.syncSetDouble("/qv/sim/signal/height", lockin.signal.height);
    handle = api.createModule("record");
    setString("device", "dev2345");
    api.moduleSubscribe(handle, kSample);
  }

  void set(const std::string& path, int64_t value) { api.setModuleParameter<int64_t>(handle, path, value); }
  void set(const std::string& path, double value) { api.setModuleParameter<double>(handle, path, value); }
  void setString(const std::string& path, const std::string& value) {
    api.setModuleParameter<std::string>(handle, path, value);
  }

  /// Frames of a few milliseconds fit a quarter-second buffer as well as the default second, and
  /// the buffer periods that a test waits for pass four times as fast.
  void shortBufferPeriod() { set("buffersize", 0.25); }

  void edgeTriggerOnR() {
    setString("0/triggernode", std::string(kSample) + ".r");
    set("0/type", int64_t{1});
    set("0/level", 1.25);
    set("0/holdoff/time", 0.0);
  }

  double r(uint64_t ticks) const {
    const QVDemodSample s = sim::demodSample(lockin, 0, ticks);
    return std::hypot(s.x, s.y);
  }

  template <typename F>
  bool waitFor(F done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    return eventually(done, limit);
  }

  void readChunks(const std::string& path, std::vector<DemodChunk>& out) { appendReadChunks(api, handle, path, out); }

  /// Reads until the module finishes; the read after the finish collects what is left.
  std::vector<DemodChunk> readUntilFinished(const std::string& path = kSample) {
    std::vector<DemodChunk> chunks;
    EXPECT_TRUE(waitFor([&] {
      const bool finished = api.moduleFinished(handle);
      readChunks(path, chunks);
      return finished;
    })) << "the recording did not finish";
    return chunks;
  }

  /// Reads until the module finishes, keeping the finished grids of kSample.
  std::vector<DemodChunk> readFinishedGrids() {
    std::vector<DemodChunk> grids;
    EXPECT_TRUE(waitFor([&] {
      const bool finished = api.moduleFinished(handle);
      std::vector<DemodChunk> read;
      readChunks(kSample, read);
      for (const DemodChunk& grid : read) {
        if (grid.header->isFinished()) grids.push_back(grid);
      }
      return finished;
    })) << "the recording did not finish";
    return grids;
  }

  /// Every sample is the generator's at its timestamp, one sample step after the previous.
  void expectGeneratorSamples(const DemodChunk& chunk) {
    ASSERT_FALSE(chunk.samples.empty());
    for (size_t i = 0; i < chunk.samples.size(); ++i) {
      const CoreDemodSample& s = chunk.samples[i];
      const QVDemodSample expected = sim::demodSample(lockin, 0, s.timestamp);
      ASSERT_NEAR(s.x, expected.x, 1e-12) << "sample " << i;
      ASSERT_NEAR(s.y, expected.y, 1e-12) << "sample " << i;
      if (i > 0) {
        ASSERT_EQ(s.timestamp - chunk.samples[i - 1].timestamp, kStep) << "sample " << i;
      }
    }
  }

  /// The rising edge a frame was cut for: the first sample at or above the level.
  uint64_t edgeIn(const DemodChunk& chunk) {
    for (const CoreDemodSample& s : chunk.samples) {
      if (std::hypot(s.x, s.y) >= 1.25) return s.timestamp;
    }
    ADD_FAILURE() << "no edge in the frame";
    return 0;
  }

  /// A default frame (delay -1 ms, duration 10 ms, one sample beyond each end) around `edge`.
  void expectFrameAround(const DemodChunk& chunk, uint64_t edge) {
    expectGeneratorSamples(chunk);
    const uint64_t start = edge - kStep;          // 1 ms before the trigger
    const uint64_t stop = start + 10 * kStep;     // 10 ms long
    EXPECT_LE(chunk.samples.front().timestamp, start);
    EXPECT_GE(chunk.samples.front().timestamp + kStep, start);
    EXPECT_GE(chunk.samples.back().timestamp + kStep, stop);
    EXPECT_LE(chunk.samples.back().timestamp, stop + kStep);
  }

  sim::DataServerSim server;
  ApiSession api;
  sim::LockinSettings lockin;
  uint64_t handle = 0;
};

TEST_F(RecorderRunTest, OneEdgeTriggerCutsOneFrameAroundTheEdgeAndFinishes) {
  shortBufferPeriod();
  edgeTriggerOnR();
  api.moduleExecute(handle);
  const auto frames = readUntilFinished();
  ASSERT_EQ(frames.size(), 1u);
  const uint64_t edge = edgeIn(frames[0]);
  EXPECT_EQ(edge % lockin.signal.period, 0u) << "a rising edge of the pulse train";
  EXPECT_LT(r(edge - kStep), 1.25);
  expectFrameAround(frames[0], edge);
  const ChunkHeader& header = *frames[0].header;
  EXPECT_TRUE(header.isFinished());
  EXPECT_EQ(header.sw_trigger_number, 0u);
  EXPECT_EQ(header.grid_repetitions, 1u);
  EXPECT_EQ(header.grid_rows, 0u);
  EXPECT_EQ(api.moduleProgress(handle), 1.0);
}

TEST_F(RecorderRunTest, WithoutADeviceTheFramesTakeTheTimeBaseOfTheData) {
  handle = api.createModule("record");
  api.moduleSubscribe(handle, kSample);
  shortBufferPeriod();
  edgeTriggerOnR();
  api.moduleExecute(handle);
  const auto frames = readUntilFinished();
  ASSERT_EQ(frames.size(), 1u);
  expectFrameAround(frames[0], edgeIn(frames[0]));
}

TEST_F(RecorderRunTest, ACountOfThreeRecordsThreeNumberedFramesOnePulseApart) {
  shortBufferPeriod();
  edgeTriggerOnR();
  set("0/count", int64_t{3});
  api.moduleExecute(handle);
  const auto frames = readUntilFinished();
  ASSERT_EQ(frames.size(), 3u);
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frames[i].header->sw_trigger_number, i);
    expectFrameAround(frames[i], edgeIn(frames[i]));
    if (i > 0) {
      EXPECT_EQ(edgeIn(frames[i]) - edgeIn(frames[i - 1]), lockin.signal.period);
    }
  }
  EXPECT_EQ(api.moduleProgress(handle), 1.0);
}

TEST_F(RecorderRunTest, TheTriggerPathGetsALowpassNodeBesideTheFrames) {
  shortBufferPeriod();
  edgeTriggerOnR();
  api.moduleExecute(handle);
  readUntilFinished();
  // The low-pass node is recorded like every buffered path; its history is a timestamped double.
  api.moduleExecute(handle);
  bool seen = false;
  EXPECT_TRUE(waitFor([&] {
    CoreNodeTree tree;
    const bool finished = api.moduleFinished(handle);
    api.moduleRead(handle, tree);
    seen = seen || tree.count(kLowpass) == 1;
    return finished;
  }));
  EXPECT_TRUE(seen);
}

TEST_F(RecorderRunTest, AForcedTriggerRecordsAFrameWhenNoEdgeComes) {
  shortBufferPeriod();
  edgeTriggerOnR();
  set("0/level", 100.0);
  api.moduleExecute(handle);
  // Pulses past the running module (1500 samples' bytes of frames), none of them reaching the level.
  const uint64_t samples = server.pollDataBytesWritten() + 1500 * sizeof(QVDemodSample);
  ASSERT_TRUE(server.waitForPollDataBytes(samples, std::chrono::seconds(30)));
  ASSERT_TRUE(awaitSteps(api.getModuleByHandle(handle), 2));
  EXPECT_FALSE(api.moduleFinished(handle));
  EXPECT_EQ(api.moduleProgress(handle), 0.0);
  set("forcetrigger", int64_t{1});
  EXPECT_EQ(api.moduleGetInt(handle, "forcetrigger"), 0);
  const auto frames = readUntilFinished();
  ASSERT_EQ(frames.size(), 1u);
  expectGeneratorSamples(frames[0]);
  // The frame starts 1 ms before the newest timestamp the module had seen.
  EXPECT_GE(frames[0].samples.size(), 10u);
}

TEST_F(RecorderRunTest, RetriggerJoinsOverlappingFramesOfOneBufferPeriodIntoOneChunk) {
  // Frames of 300 ms around edges 250 ms apart overlap.
  const uint64_t duration = 300 * kStep;
  for (const int64_t retrigger : {int64_t{0}, int64_t{1}}) {
    SCOPED_TRACE(retrigger);
    edgeTriggerOnR();
    set("endless", int64_t{1});
    set("0/duration", 0.3);
    set("0/retrigger", retrigger);
    api.moduleExecute(handle);
    std::vector<DemodChunk> chunks;
    ASSERT_TRUE(waitFor([&] {
      readChunks(kSample, chunks);
      return chunks.size() >= 3;
    }));
    api.moduleFinish(handle);
    uint64_t longest = 0;
    uint64_t largestStep = 0;
    for (size_t i = 0; i < chunks.size(); ++i) {
      expectGeneratorSamples(chunks[i]);
      longest = std::max(longest, chunks[i].samples.back().timestamp - chunks[i].samples.front().timestamp);
      if (i > 0) {
        largestStep = std::max(largestStep, chunks[i].header->sw_trigger_number - chunks[i - 1].header->sw_trigger_number);
      }
    }
    if (retrigger == 0) {
      // One chunk per frame: the frame and a sample beyond each end, numbered one by one.
      EXPECT_LE(longest, duration + 2 * kStep);
      EXPECT_EQ(largestStep, 1u);
    } else {
      // The later frames of a pass extend the first one's chunk and are counted all the same.
      EXPECT_GE(longest, duration + lockin.signal.period);
      EXPECT_GT(largestStep, 1u);
    }
  }
}

TEST_F(RecorderRunTest, TheHistoryLengthDropsTheOldestReadyEvents) {
  edgeTriggerOnR();
  set("endless", int64_t{1});
  set("historylength", int64_t{2});
  api.moduleExecute(handle);
  std::vector<DemodChunk> frames;
  ASSERT_TRUE(waitFor([&] {
    readChunks(kSample, frames);
    return frames.size() >= 6;
  }));
  api.moduleFinish(handle);
  // Four edges become ready per buffer period and two of them are kept: the numbers count the
  // recorded frames without a gap, while the edges skip the dropped pulses.
  bool skipped = false;
  for (size_t i = 1; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].header->sw_trigger_number, frames[i - 1].header->sw_trigger_number + 1);
    skipped = skipped || edgeIn(frames[i]) - edgeIn(frames[i - 1]) > lockin.signal.period;
  }
  EXPECT_TRUE(skipped);
}

// Frames nobody reads stay within the history length from pass to pass, the newest kept, on every
// path the recorder writes.
TEST_F(RecorderRunTest, TheHistoryLengthBoundsTheFramesKeptBetweenReads) {
  shortBufferPeriod();
  edgeTriggerOnR();
  set("endless", int64_t{1});
  set("historylength", int64_t{2});
  api.moduleExecute(handle);
  // Four pulses a second: about eight passes with an edge each.
  ASSERT_TRUE(deviceClockReaches(api, deviceTime(api) + static_cast<uint64_t>(2 * kClockbase)));
  CoreNodeTree tree;
  api.moduleRead(handle, tree);
  api.moduleFinish(handle);
  for (const char* path : {kSample, kLowpass}) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(tree.count(path));
    EXPECT_GE(tree.at(path)->chunks(), 1u);
    EXPECT_LE(tree.at(path)->chunks(), 2u);
  }
  const auto& frames = dynamic_cast<qvData<CoreDemodSample>&>(*tree.at(kSample)).chunkList();
  // The newest: more than two were recorded, and the two kept follow each other.
  EXPECT_GT(frames.back()->header->sw_trigger_number, 2u);
  if (frames.size() == 2) {
    EXPECT_EQ(frames.back()->header->sw_trigger_number, frames.front()->header->sw_trigger_number + 1);
  }
}

TEST_F(RecorderRunTest, TriggeredReportsPendingEventsAndFindLevelSettlesInTheMiddleOfTheSignal) {
  // A 50 Hz tone of 0.125 on r: every 100 ms window of the level search sees r swing by 0.25.
  lockin.signal.toneAmplitude = 0.125;
  lockin.signal.toneFreq = 50;
  api.syncSetDouble("/qv/sim/signal/toneamplitude", lockin.signal.toneAmplitude);
  api.syncSetDouble("/qv/sim/signal/tonefreq", lockin.signal.toneFreq);
  edgeTriggerOnR();
  set("endless", int64_t{1});
  set("0/findlevel", int64_t{1});
  api.moduleExecute(handle);
  EXPECT_TRUE(waitFor([&] { return api.moduleGetInt(handle, "0/findlevel") == 0; }))
      << "the trigger found no level";
  // The level is the middle of the window's extremes and the hysteresis a tenth of their span: at
  // least the tone's swing, at most the tone's and the pulse's together.
  const double level = api.moduleGetDouble(handle, "0/level");
  const double hysteresis = api.moduleGetDouble(handle, "0/hysteresis");
  EXPECT_GE(level, 0.99);
  EXPECT_LE(level, 1.26);
  EXPECT_GE(hysteresis, 0.1 * 0.25 * 0.99);
  EXPECT_LE(hysteresis, 0.1 * 0.75 * 1.01);
  EXPECT_TRUE(waitFor([&] { return api.moduleGetInt(handle, "triggered") == 1; }));
  api.moduleFinish(handle);
  EXPECT_TRUE(waitFor([&] { return api.moduleGetInt(handle, "triggered") == 0; }))
      << "a finished recorder reports nothing pending";
}

TEST_F(RecorderRunTest, GridRowsHoldTheSamplesAtTheirColumnsAndTheGridFinishesAtRowZero) {
  shortBufferPeriod();
  edgeTriggerOnR();
  // One sample per column: 16 columns of 1 ms, the first column one sample before the edge.
  set("0/duration", 0.016);
  set("0/grid/mode", int64_t{4});
  set("0/grid/cols", int64_t{16});
  set("0/grid/rows", int64_t{4});
  for (const int64_t count : {int64_t{1}, int64_t{2}}) {
    SCOPED_TRACE(count);
    set("0/count", count);
    api.moduleExecute(handle);
    const auto grids = readFinishedGrids();
    ASSERT_EQ(grids.size(), static_cast<size_t>(count));
    std::vector<uint64_t> edges;
    for (const DemodChunk& grid : grids) {
      const ChunkHeader& header = *grid.header;
      EXPECT_EQ(header.grid_rows, 4u);
      EXPECT_EQ(header.grid_columns, 16u);
      EXPECT_EQ(header.grid_mode, 4u);
      EXPECT_EQ(header.grid_repetitions, 1u);
      EXPECT_DOUBLE_EQ(header.grid_col_delta, kStep / kClockbase);
      EXPECT_DOUBLE_EQ(header.grid_col_offset, -(kStep / kClockbase));
      EXPECT_DOUBLE_EQ(header.grid_row_delta, 1.0);
      EXPECT_EQ(header.history_active_row, 3u);
      ASSERT_EQ(grid.samples.size(), 64u);
      for (size_t row = 0; row < 4; ++row) {
        SCOPED_TRACE(row);
        DemodChunk line;
        line.samples.assign(grid.samples.begin() + row * 16, grid.samples.begin() + (row + 1) * 16);
        expectGeneratorSamples(line);
        edges.push_back(line.samples[1].timestamp);
      }
    }
    // Every row starts one sample before a rising edge, and the edges follow one another.
    for (size_t i = 0; i < edges.size(); ++i) {
      EXPECT_EQ(edges[i] % lockin.signal.period, 0u);
      if (i > 0) {
        EXPECT_EQ(edges[i] - edges[i - 1], lockin.signal.period);
      }
    }
    EXPECT_EQ(api.moduleProgress(handle), 1.0);
  }
}

TEST_F(RecorderRunTest, UnderAwgControlTheTriggerWordChoosesTheGridRow) {
  shortBufferPeriod();
  // The pulses set trigger input 1 (bit 2) and bit 19 of the trigger word: row 2 from bit 18 on.
  lockin.signal.triggerBits = 0x80004;
  api.syncSetInt("/qv/sim/signal/triggerbits", lockin.signal.triggerBits);
  setString("0/triggernode", std::string(kSample) + ".trigin1");
  set("0/type", int64_t{6});
  set("0/holdoff/time", 0.0);
  set("awgcontrol", int64_t{1});
  set("endless", int64_t{1});
  set("0/duration", 0.016);
  set("0/grid/mode", int64_t{4});
  set("0/grid/cols", int64_t{16});
  // Every pulse lands in the same row; replacing keeps one pulse's samples there however many
  // pulses pass before the first read, where the default would average them.
  set("0/grid/operation", int64_t{0});
  struct Case {
    int64_t rows;
    size_t row;
  };
  for (const Case c : {Case{4, 2}, Case{2, 0}}) {
    SCOPED_TRACE(c.rows);
    set("0/grid/rows", c.rows);
    api.moduleExecute(handle);
    std::vector<DemodChunk> grids;
    ASSERT_TRUE(waitFor([&] {
      readChunks(kSample, grids);
      return !grids.empty();
    }));
    api.moduleFinish(handle);
    const DemodChunk& grid = grids.back();
    EXPECT_EQ(grid.header->history_active_row, c.row);
    ASSERT_EQ(grid.samples.size(), static_cast<size_t>(c.rows) * 16);
    for (size_t row = 0; row < static_cast<size_t>(c.rows); ++row) {
      SCOPED_TRACE(row);
      DemodChunk line;
      line.samples.assign(grid.samples.begin() + row * 16, grid.samples.begin() + (row + 1) * 16);
      if (row == c.row) {
        expectGeneratorSamples(line);
        EXPECT_EQ(line.samples[1].timestamp % lockin.signal.period, 0u);
      } else {
        for (const CoreDemodSample& cell : line.samples) EXPECT_EQ(cell.timestamp, 0u) << "an empty cell";
      }
    }
    // A read of the finished recorder empties its history before the next case.
    CoreNodeTree drained;
    api.moduleRead(handle, drained);
  }
}

TEST_F(RecorderRunTest, ContinuousGridModeClocksRowsBackToBack) {
  shortBufferPeriod();
  set("0/type", int64_t{0});
  set("0/duration", 0.016);
  set("0/delay", 0.0);
  set("0/grid/mode", int64_t{4});
  set("0/grid/cols", int64_t{16});
  set("0/grid/rows", int64_t{2});
  api.moduleExecute(handle);
  const auto grids = readFinishedGrids();
  ASSERT_EQ(grids.size(), 1u);
  ASSERT_EQ(grids[0].samples.size(), 32u);
  // The frame clock runs one grid row of 16 samples after the other: the rows join without a gap.
  expectGeneratorSamples(grids[0]);
  EXPECT_EQ(api.moduleProgress(handle), 1.0);
}

TEST_F(RecorderRunTest, ContinuousRecordingMovesOneChunkPerBufferPeriodWithoutGaps) {
  shortBufferPeriod();
  api.moduleSubscribe(handle, "/dev2345/auxins/0/sample");
  set("0/type", int64_t{0});
  // More than a buffer period between the settings and the run, as on a loaded machine: the get
  // returns once the module thread has taken the settings, and the device clock then runs on.
  ASSERT_EQ(api.moduleGetInt(handle, "0/type"), 0);
  ASSERT_TRUE(deviceClockReaches(api, deviceTime(api) + static_cast<uint64_t>(0.4 * kClockbase)));
  api.moduleExecute(handle);
  std::vector<DemodChunk> chunks;
  std::vector<uint64_t> auxHeaders;
  ASSERT_TRUE(waitFor([&] {
    CoreNodeTree tree;
    api.moduleRead(handle, tree);
    const auto demod = tree.find(kSample);
    const auto aux = tree.find("/dev2345/auxins/0/sample");
    if (demod != tree.end()) {
      for (const auto& chunk : dynamic_cast<qvData<CoreDemodSample>&>(*demod->second).chunkList()) {
        chunks.push_back(*chunk);
      }
    }
    if (aux != tree.end()) {
      for (const auto& chunk : dynamic_cast<qvData<CoreAuxInSample>&>(*aux->second).chunkList()) {
        auxHeaders.push_back(chunk->header->created_timestamp);
      }
    }
    return chunks.size() >= 3;
  }));
  api.moduleFinish(handle);
  for (size_t i = 0; i < chunks.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(chunks[i].header->isFinished());
    expectGeneratorSamples(chunks[i]);
    // Chunks after the first follow their predecessor without a missing sample.
    if (i > 1) {
      EXPECT_EQ(chunks[i].samples.front().timestamp, chunks[i - 1].samples.back().timestamp + kStep);
    }
  }
  // Every path's chunk of one period carries the one header of that period; the first period is
  // a whole one that starts with the run, so both paths have data in it.
  ASSERT_GE(auxHeaders.size(), 2u);
  EXPECT_EQ(auxHeaders.front(), chunks.front().header->created_timestamp) << "the first period lacks a path";
  std::set<uint64_t> periods;
  for (const auto& chunk : chunks) periods.insert(chunk.header->created_timestamp);
  for (const uint64_t header : auxHeaders) {
    EXPECT_TRUE(periods.count(header)) << "an auxiliary chunk of no period: " << header;
  }
}

// A frame longer than any span the clock can hold stays an open window: it neither ends at once
// nor overflows the window's deadline, while a recorder beside it on the same stream cuts its frames.
TEST_F(RecorderRunTest, AFrameBeyondTheClocksRangeStaysOpenWhileAnotherRecorderFinishes) {
  const uint64_t witness = handle;
  shortBufferPeriod();
  edgeTriggerOnR();
  set("0/count", int64_t{3});
  // The longest span a recorder takes (a longer one is refused at its set); its window lies beyond
  // the steady clock's range from any time the machine has been up.
  for (const double duration : {1e9, 9223372036.0}) {
    SCOPED_TRACE(duration);
    handle = api.createModule("record");
    setString("device", "dev2345");
    api.moduleSubscribe(handle, kSample);
    edgeTriggerOnR();
    set("0/duration", duration);
    const uint64_t open = handle;
    EXPECT_EQ(api.moduleGetDouble(open, "0/duration"), duration);
    EXPECT_GT(api.moduleGetDouble(open, "buffersize"), duration);
    api.moduleExecute(open);
    api.moduleExecute(witness);
    handle = witness;
    EXPECT_EQ(readUntilFinished().size(), 3u);
    EXPECT_FALSE(api.moduleFinished(open));
    EXPECT_LT(api.moduleProgress(open), 1.0);
    std::vector<DemodChunk> frames;
    appendReadChunks(api, open, kSample, frames);
    EXPECT_TRUE(frames.empty());
    api.moduleFinish(open);
    api.moduleClear(open);
  }
}

// The server goes away during a continuous recording: the samples that arrived up to the end are
// in the last chunk, which says that what would have followed is lost; the loss is reported once.
TEST(RecorderServerLoss, WhatArrivedBeforeTheServerDiesStaysReadable) {
  SimProcess server(DATASERVER_SIM_PROGRAM, {"--port", "0"});
  ApiSession api;
  api.connect("127.0.0.1", server.port(), QV_API_LEVEL6, "");
  const uint64_t handle = api.createModule("record");
  api.setModuleParameter<std::string>(handle, "device", "dev2345");
  api.setModuleParameter<int64_t>(handle, "0/type", 0);
  api.moduleSubscribe(handle, kSample);
  api.moduleExecute(handle);
  std::vector<DemodChunk> chunks;
  const auto readChunks = [&] { appendReadChunks(api, handle, kSample, chunks); };
  // A buffer period (a second) in, the next chunk is half recorded when the server dies: half a
  // period of device time after the first chunk's last sample.
  ASSERT_TRUE(eventually(
      [&] {
        readChunks();
        return !chunks.empty();
      },
      std::chrono::seconds(60)));
  ASSERT_FALSE(chunks.front().samples.empty());
  const uint64_t firstEnd = chunks.front().samples.back().timestamp;
  ASSERT_TRUE(deviceClockReaches(api, firstEnd + static_cast<uint64_t>(0.5 * kClockbase)));
  const ServerKill kill = killServerDuringRun(api, server, handle, "dev2345");
  ASSERT_TRUE(kill.finished);
  EXPECT_THAT(kill.report, ::testing::ContainsRegex(kConnectionLost));
  readChunks();
  ASSERT_FALSE(chunks.empty());
  const DemodChunk& last = chunks.back();
  ASSERT_FALSE(last.samples.empty());
  // The stream's delivery period with a scheduling allowance is all that may lie between them.
  EXPECT_LT(kill.secondsBefore(last.samples.back().timestamp), 0.3);
  EXPECT_TRUE(last.continuousTime.data_loss);
  // Chunks after the first follow their predecessor without a missing sample.
  for (size_t i = 2; i < chunks.size(); ++i) {
    EXPECT_EQ(chunks[i].samples.front().timestamp, chunks[i - 1].samples.back().timestamp + kStep) << i;
  }
  api.moduleClear(handle);
}

}  // namespace
}  // namespace quvane::test
