#include "quvane/module_daq/data_resampler.hpp"

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quvane/module_daq/trigger_metadata.hpp"
#include "quvane/nodes/qv_data_double.hpp"
#include "quvane/nodes/qv_data_scalar.hpp"
#include "quvane/nodes/qv_data_string.hpp"
#include "quvane/test/log_capture.hpp"
#include "quvane/test/non_finite.hpp"

namespace quvane::detail {
namespace {

using test::kNaN;

template <typename T>
void addChunk(qvData<T>& node, std::vector<T> samples, uint64_t minDelta, bool rateChange = false) {
  auto chunk = std::make_shared<qvDataChunk<T>>();
  chunk->continuousTime.min_delta = minDelta;
  chunk->continuousTime.rate_change = rateChange;
  if (!samples.empty()) chunk->continuousTime.last_timestamp = SampleTraits<T>::timestamp(samples.back());
  chunk->samples = std::move(samples);
  node.chunkList().push_back(std::move(chunk));
}

std::vector<CoreDouble> doubles(uint64_t first, uint64_t step, std::vector<double> values) {
  std::vector<CoreDouble> out;
  for (size_t i = 0; i < values.size(); ++i) {
    CoreDouble s(values[i]);
    s.timestamp = first + i * step;
    out.push_back(s);
  }
  return out;
}

template <typename T>
NodeTrigMetaData run(qvData<T>& node, const ResampleRequest& request, std::vector<uint64_t> indices = {0},
                     double* frequency = nullptr) {
  NodeTrigMetaData row(indices.size(), request.gridColumns);
  DataResampler resampler(row, indices, request, frequency);
  node.accept(resampler);
  return row;
}

void expectSame(double actual, double expected, const std::string& where) {
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(actual)) << where << ": " << actual;
  } else {
    EXPECT_NEAR(actual, expected, 1e-12 * std::max(1.0, std::abs(expected))) << where;
  }
}

// ---- rows computed by numpy from the same samples ----

struct ReferenceCase {
  std::string name;
  uint32_t mode = 0;
  uint64_t start = 0, delta = 0, columns = 0, minDelta = 0, count = 0, losses = 0;
  double frequency = 0;
  std::vector<size_t> chunks;
  std::vector<uint64_t> t, et;
  std::vector<double> x, y, f, ex, ey;
};

template <typename V>
std::vector<V> readLine(std::istream& in, const std::string& tag) {
  std::string line;
  std::getline(in, line);
  std::istringstream fields(line);
  std::string head;
  fields >> head;
  EXPECT_EQ(head, tag);
  std::vector<V> out;
  for (std::string word; fields >> word;) {
    if constexpr (std::is_same_v<V, double>) {
      out.push_back(word == "nan" ? kNaN : std::stod(word));
    } else {
      out.push_back(static_cast<V>(std::stoull(word)));
    }
  }
  return out;
}

std::vector<ReferenceCase> readReferences() {
  std::ifstream in(QUVANE_RESAMPLER_REFERENCES);
  EXPECT_TRUE(in.is_open()) << QUVANE_RESAMPLER_REFERENCES << " is missing: run the test through CTest";
  std::vector<ReferenceCase> cases;
  for (std::string line; std::getline(in, line);) {
    std::istringstream head(line);
    std::string tag;
    ReferenceCase c;
    head >> tag >> c.name >> c.mode >> c.start >> c.delta >> c.columns >> c.minDelta >> c.count >> c.losses >> c.frequency;
    EXPECT_EQ(tag, "case");
    c.chunks = readLine<size_t>(in, "chunks");
    c.t = readLine<uint64_t>(in, "t");
    c.x = readLine<double>(in, "x");
    c.y = readLine<double>(in, "y");
    c.f = readLine<double>(in, "f");
    c.et = readLine<uint64_t>(in, "et");
    c.ex = readLine<double>(in, "ex");
    c.ey = readLine<double>(in, "ey");
    cases.push_back(std::move(c));
  }
  return cases;
}

TEST(DataResampler, ColumnsMatchNumpyInterpolationAndAverages) {
  const auto cases = readReferences();
  ASSERT_EQ(cases.size(), 6u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qvData<CoreDemodSample> node(true);
    size_t next = 0;
    for (size_t n : c.chunks) {
      std::vector<CoreDemodSample> samples;
      for (size_t i = next; i < next + n; ++i) {
        CoreDemodSample s;
        s.timestamp = c.t[i];
        s.x = c.x[i];
        s.y = c.y[i];
        s.frequency = c.f[i];
        samples.push_back(s);
      }
      next += n;
      addChunk(node, std::move(samples), c.minDelta);
    }
    test::LogCapture log;
    double frequency = -1.0;
    const auto row = run(node, {c.start, c.delta, c.columns, c.mode, false}, {0, 1}, &frequency);
    EXPECT_FALSE(row.onGrid());
    EXPECT_EQ(row.sampleCount(), c.count);
    EXPECT_EQ(frequency, c.frequency);
    ASSERT_EQ(c.et.size(), c.columns);
    for (size_t b = 0; b < c.columns; ++b) {
      const std::string where = "column " + std::to_string(b);
      EXPECT_EQ(row.timestamps()[b], c.et[b]) << where;
      expectSame(row.values()[0][b], c.ex[b], where + " x");
      expectSame(row.values()[1][b], c.ey[b], where + " y");
    }
    const std::string lossLine = "DataResampler detected sample loss " + std::to_string(c.losses) + " times.";
    EXPECT_EQ(log.hasLine("debug", lossLine), c.losses > 0) << log.text();
    EXPECT_EQ(log.contains("detected sample loss"), c.losses > 0) << log.text();
  }
}

// ---- exact copy ----

TEST(DataResampler, OnGridDataIsCopiedInEveryMode) {
  for (uint32_t mode : {1u, 2u, 4u}) {
    SCOPED_TRACE(mode);
    qvData<CoreDouble> node(true);
    addChunk(node, doubles(1000, 10, {1, 2, 3, 4, 5}), 10);
    test::LogCapture log;
    const auto row = run(node, {1000, 10, 5, mode, false});
    EXPECT_TRUE(row.onGrid());
    EXPECT_EQ(row.sampleCount(), 5u);
    EXPECT_EQ(row.timestamps(), (std::vector<uint64_t>{1000, 1010, 1020, 1030, 1040}));
    EXPECT_EQ(row.values()[0], (std::vector<double>{1, 2, 3, 4, 5}));
    EXPECT_EQ(log.text(), "");
  }
}

TEST(DataResampler, ExactCopyLeavesMissingSampleEmptyAndWarnsUnlessPreview) {
  struct Case {
    bool preview;
    bool warned;
  };
  for (const Case c : {Case{false, true}, Case{true, false}}) {
    SCOPED_TRACE(c.preview);
    qvData<CoreDouble> node(true);
    auto samples = doubles(1000, 10, {1, 2, 3, 4, 5});
    samples.erase(samples.begin() + 2);
    addChunk(node, std::move(samples), 10);
    test::LogCapture log;
    const auto row = run(node, {1000, 10, 5, 2, c.preview});
    EXPECT_TRUE(row.onGrid());
    EXPECT_EQ(row.preview(), c.preview);
    EXPECT_EQ(row.sampleCount(), 4u);
    EXPECT_EQ(row.timestamps(), (std::vector<uint64_t>{1000, 1010, 0, 1030, 1040}));
    EXPECT_TRUE(std::isnan(row.values()[0][2]));
    EXPECT_EQ(row.values()[0][3], 4.0);
    EXPECT_EQ(log.hasLine("warning", "Missed samples in on grid sampling. Number of samples: 4, cols: 5"), c.warned)
        << log.text();
  }
}

TEST(DataResampler, ChoiceOfPathFollowsTheData) {
  struct Case {
    const char* name;
    uint64_t minDelta;
    bool earlyRateChange;
    uint64_t gridStart;
    bool onGrid;
  };
  const Case cases[] = {
      {"on grid", 10, false, 1000, true},
      {"rate change in an early chunk", 10, true, 1000, false},
      {"other spacing", 5, false, 1000, false},
      {"other phase", 10, false, 1003, false},
      // The last timestamp lies before the grid start: still a whole number of spacings.
      {"grid after the data", 10, false, 1100, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qvData<CoreDouble> node(true);
    addChunk(node, doubles(900, 10, {0, 0}), 10, c.earlyRateChange);
    addChunk(node, doubles(1000, 10, {1, 2, 3}), c.minDelta);
    const auto row = run(node, {c.gridStart, 10, 3, 2, true});
    EXPECT_EQ(row.onGrid(), c.onGrid);
  }
}

// ---- resampling rules by hand ----

TEST(DataResampler, NearestTakesTheEarlierSampleHalfwayAndStampsTheGridTime) {
  qvData<CoreDouble> node(true);
  addChunk(node, doubles(0, 100, {0, 1, 2, 3, 4, 5}), 100);
  const auto row = run(node, {50, 100, 4, 1, false});
  EXPECT_FALSE(row.onGrid());
  EXPECT_EQ(row.timestamps(), (std::vector<uint64_t>{50, 150, 250, 350}));
  EXPECT_EQ(row.values()[0], (std::vector<double>{0, 1, 2, 3}));
  EXPECT_EQ(row.sampleCount(), 4u);

  const auto later = run(node, {51, 100, 4, 1, false});
  EXPECT_EQ(later.values()[0], (std::vector<double>{1, 2, 3, 4}));
}

TEST(DataResampler, NodeWithoutChunksLeavesTheRowEmpty) {
  qvData<CoreDemodSample> node(true);
  double frequency = 42.0;
  const auto row = run(node, {100, 10, 3, 2, false}, {0, 1}, &frequency);
  EXPECT_FALSE(row.onGrid());
  EXPECT_EQ(row.sampleCount(), 0u);
  EXPECT_EQ(row.timestamps(), (std::vector<uint64_t>{0, 0, 0}));
  for (const auto& column : row.values()) {
    for (double v : column) EXPECT_TRUE(std::isnan(v));
  }
  EXPECT_EQ(frequency, 42.0);
}

TEST(DataResampler, ColumnAbandonedAtTheEndOfTheDataKeepsItsFirstAveragedTimestamp) {
  // Ten samples per spacing; the data ends between the last column's window start and its grid time.
  std::vector<double> values(90, 1.0);
  qvData<CoreDouble> node(true);
  addChunk(node, doubles(3, 10, values), 10);
  const auto row = run(node, {300, 100, 7, 2, false});
  // Column 6 (grid time 900) takes samples from 853 on, but the data stops at 893.
  EXPECT_EQ(row.sampleCount(), 6u);
  EXPECT_EQ(row.timestamps()[6], 853u);
  EXPECT_TRUE(std::isnan(row.values()[0][6]));
  EXPECT_EQ(row.values()[0][5], 1.0);
  EXPECT_EQ(row.timestamps()[5], 753u);
}

TEST(DataResampler, ValuelessTypesPlaceTimestampsWithNaN) {
  qvData<CoreString> node(true);
  std::vector<CoreString> samples(4);
  for (size_t i = 0; i < samples.size(); ++i) samples[i].timestamp = 100 * i;
  addChunk(node, std::move(samples), 100);
  const auto row = run(node, {50, 100, 3, 2, false});
  EXPECT_EQ(row.timestamps(), (std::vector<uint64_t>{50, 150, 250}));
  EXPECT_EQ(row.sampleCount(), 3u);
  for (double v : row.values()[0]) EXPECT_TRUE(std::isnan(v));
}

TEST(DataResampler, ContainerWithoutItsOwnOverloadLeavesTheRowUntouched) {
  qvData<std::string> node(false);
  addChunk(node, std::vector<std::string>{"a", "b"}, 1);
  const auto row = run(node, {0, 1, 2, 2, true});
  EXPECT_TRUE(row.onGrid());
  EXPECT_FALSE(row.preview());
  EXPECT_EQ(row.sampleCount(), 0u);
}

TEST(DataResampler, ZeroSpacingNeverDivides) {
  qvData<CoreDouble> node(true);
  addChunk(node, doubles(0, 10, {1, 2, 3}), 0);
  const auto row = run(node, {5, 0, 2, 2, false});
  EXPECT_FALSE(row.onGrid());
}

}  // namespace
}  // namespace quvane::detail
