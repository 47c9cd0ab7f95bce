#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "quvane/test/container_test_support.hpp"
#include "quvane/test/log_capture.hpp"
#include "quvane/foundation/exceptions.hpp"

namespace quvane {
namespace {

using Node = qvData<CoreDouble>;
using Samples = std::vector<std::pair<uint64_t, double>>;

std::shared_ptr<Node> sourceOf(const std::vector<Samples>& chunks, uint64_t minDelta = 0) {
  auto node = std::make_shared<Node>(true);
  for (const auto& samples : chunks) {
    node->growBy(1);
    for (const auto& [t, v] : samples) {
      node->lastChunk().samples.emplace_back(t, v);
    }
    if (!samples.empty()) {
      node->setLastTimestamp(samples.back().first);
    }
  }
  if (node->chunks() != 0) {
    node->lastChunk().continuousTime.min_delta = minDelta;
  }
  return node;
}

// Samples every `step` ticks from `first` to `last`, valued by `value(t)`.
Samples every(uint64_t first, uint64_t last, uint64_t step, const std::function<double(uint64_t)>& value) {
  Samples out;
  for (uint64_t t = first; t <= last; t += step) {
    out.emplace_back(t, value(t));
  }
  return out;
}

double ramp(uint64_t t) { return static_cast<double>(t) / 100.0; }

struct Call {
  uint64_t start;
  uint64_t delta;
  size_t columns;
  int mode = 0;
  int operation = 0;
  bool newChunk = false;
  size_t row = 0;
  size_t rows = 1;
  int direction = 0;
  uint64_t trigger = 0;
};

bool run(Node& destination, const Node& source, ResampleGrid& grid, const Call& c) {
  return destination.makeDataChunkResampled(&source, grid, c.start, c.delta, c.trigger, c.columns, c.mode,
                                            c.operation, c.newChunk, c.row, c.rows, c.direction);
}

TEST(Resample, DirectAssignmentWhenTheSourceLiesOnTheGrid) {
  test::LogCapture log;
  auto source = sourceOf({every(1000, 1900, 100, ramp)}, 100);
  for (int direction : {0, 1}) {
    Node grid(true);
    ResampleGrid state;
    EXPECT_TRUE(run(grid, *source, state, {.start = 1000, .delta = 100, .columns = 10, .direction = direction,
                                           .trigger = 42}));
    const auto& cells = grid.lastChunk().samples;
    ASSERT_EQ(cells.size(), 10u);
    for (size_t k = 0; k < 10; ++k) {
      const auto& cell = cells[direction == 1 ? 9 - k : k];
      EXPECT_EQ(cell.timestamp, 1000 + 100 * k);
      EXPECT_EQ(cell.value, ramp(1000 + 100 * k));
      EXPECT_EQ(state.cellCounts[k], 1u);
    }
    EXPECT_EQ(state.maxCellCount, 1u);
    EXPECT_EQ(grid.lastChunk().continuousTime.trigger, 42u);
  }
  EXPECT_NE(log.text().find("Ultra fast grid assignment possible"), std::string::npos);
}

TEST(Resample, DirectAssignmentSkipsColumnsWithoutSample) {
  Samples samples = every(1000, 1900, 100, ramp);
  samples.erase(samples.begin() + 3);  // no sample at 1300
  auto source = sourceOf({samples}, 100);
  Node grid(true);
  ResampleGrid state;
  run(grid, *source, state, {.start = 1000, .delta = 100, .columns = 10});
  EXPECT_TRUE(std::isnan(grid.lastChunk().samples[3].value));
  EXPECT_EQ(state.cellCounts[3], 0u);
  EXPECT_EQ(grid.lastChunk().samples[4].timestamp, 1400u);
}

TEST(Resample, BetweenSamplesLinearAndNearest) {
  auto source = sourceOf({every(1000, 1900, 100, [](uint64_t t) { return t == 1000 ? 1.0 : 3.0; })}, 100);
  Node linear(true);
  ResampleGrid state;
  run(linear, *source, state, {.start = 1050, .delta = 100, .columns = 10, .mode = 2});
  EXPECT_EQ(linear.lastChunk().samples[0].timestamp, 1050u);
  EXPECT_EQ(linear.lastChunk().samples[0].value, 2.0);
  // The last column has no later sample: it stays untouched.
  EXPECT_TRUE(std::isnan(linear.lastChunk().samples[9].value));
  EXPECT_EQ(state.cellCounts[9], 0u);

  Node nearest(true);
  ResampleGrid other;
  run(nearest, *source, other, {.start = 1050, .delta = 100, .columns = 10, .mode = 0});
  EXPECT_EQ(nearest.lastChunk().samples[0].value, 1.0);  // 50 is not more than half of 100
  Node later(true);
  ResampleGrid third;
  run(later, *source, third, {.start = 1051, .delta = 100, .columns = 2, .mode = 0});
  EXPECT_EQ(later.lastChunk().samples[0].value, 3.0);
}

TEST(Resample, DenseSourceAveragesHalfAStepAroundEachColumn) {
  auto source = sourceOf({every(1000, 3000, 10, [](uint64_t t) { return static_cast<double>(t); })});
  Node grid(true);
  ResampleGrid state;
  run(grid, *source, state, {.start = 1205, .delta = 100, .columns = 10, .mode = 2});
  const auto& cells = grid.lastChunk().samples;
  for (size_t k = 1; k < 10; ++k) {
    const uint64_t u = 1205 + 100 * k;
    // The walk for a column starts 95 before it, so its first three samples lie more than 50 before
    // it: the mean takes u - 45 ... u + 45.
    EXPECT_EQ(cells[k].timestamp, u);
    EXPECT_NEAR(cells[k].value, static_cast<double>(u), 1e-9) << k;
  }
  // The first column's walk starts at the window's widened start, 1150: its first three samples are
  // 1150, 1160 and 1170, so the mean takes 1180 ... 1250.
  EXPECT_EQ(cells[0].timestamp, 1205u);
  EXPECT_NEAR(cells[0].value, 1215.0, 1e-9);
}

TEST(Resample, GapsLeaveColumnsUntouched) {
  Samples samples = every(1000, 1500, 100, ramp);
  const Samples after = every(1900, 2500, 100, ramp);
  samples.insert(samples.end(), after.begin(), after.end());
  auto source = sourceOf({samples});
  Node grid(true);
  ResampleGrid state;
  run(grid, *source, state, {.start = 1050, .delta = 100, .columns = 14, .mode = 2});
  const auto& cells = grid.lastChunk().samples;
  for (size_t k = 0; k < 14; ++k) {
    const uint64_t u = 1050 + 100 * k;
    const bool inGap = u > 1500 && u < 1900;
    EXPECT_EQ(std::isnan(cells[k].value), inGap) << u;
    EXPECT_EQ(state.cellCounts[k], inGap ? 0u : 1u) << u;
  }
}

TEST(Resample, AverageOverTwoCalls) {
  auto first = sourceOf({{{1000, 2.0}, {1100, 2.0}}});
  auto second = sourceOf({{{1000, 4.0}, {1100, 4.0}}});
  Node grid(true);
  ResampleGrid state;
  const Call call{.start = 1050, .delta = 100, .columns = 1, .mode = 2, .operation = 1};
  EXPECT_TRUE(run(grid, *first, state, call));
  EXPECT_EQ(grid.lastChunk().samples[0].value, 2.0);
  EXPECT_EQ(state.cellCounts[0], 1u);
  EXPECT_FALSE(run(grid, *second, state, call));
  EXPECT_EQ(grid.lastChunk().samples[0].value, 3.0);
  EXPECT_EQ(grid.lastChunk().samples[0].timestamp, 1050u);
  EXPECT_EQ(state.cellCounts[0], 2u);
  EXPECT_EQ(state.maxCellCount, 2u);
  // A third pass keeps the running mean: (2 + 4 + 6) / 3.
  auto third = sourceOf({{{1000, 6.0}, {1100, 6.0}}});
  run(grid, *third, state, call);
  EXPECT_DOUBLE_EQ(grid.lastChunk().samples[0].value, 4.0);
  // Replacing instead overwrites and still counts.
  run(grid, *first, state, {.start = 1050, .delta = 100, .columns = 1, .mode = 2, .operation = 0});
  EXPECT_EQ(grid.lastChunk().samples[0].value, 2.0);
  EXPECT_EQ(state.maxCellCount, 4u);
}

TEST(Resample, BidirectionalRows) {
  auto source = sourceOf({every(1000, 1400, 100, ramp)}, 100);
  Node grid(true);
  ResampleGrid state;
  run(grid, *source, state, {.start = 1000, .delta = 100, .columns = 3, .row = 0, .rows = 2, .direction = 2});
  EXPECT_FALSE(run(grid, *source, state,
                   {.start = 1100, .delta = 100, .columns = 3, .row = 1, .rows = 2, .direction = 2}));
  const auto& cells = grid.lastChunk().samples;
  ASSERT_EQ(cells.size(), 6u);
  const std::vector<uint64_t> expected{1000, 1100, 1200, 1300, 1200, 1100};
  for (size_t x = 0; x < 6; ++x) {
    EXPECT_EQ(cells[x].timestamp, expected[x]) << x;
  }
  EXPECT_EQ(state.rowValues.size(), 2u);
}

TEST(Resample, NewGridChunk) {
  auto source = sourceOf({every(1000, 1900, 100, ramp)}, 100);
  Node grid(true);
  ResampleGrid state;
  EXPECT_TRUE(run(grid, *source, state, {.start = 1000, .delta = 100, .columns = 5}));
  EXPECT_FALSE(run(grid, *source, state, {.start = 1000, .delta = 100, .columns = 5, .operation = 1}));
  EXPECT_EQ(state.maxCellCount, 2u);
  EXPECT_TRUE(run(grid, *source, state, {.start = 1000, .delta = 100, .columns = 6}));
  EXPECT_EQ(grid.chunks(), 2u);
  EXPECT_EQ(state.maxCellCount, 1u);
  EXPECT_TRUE(run(grid, *source, state, {.start = 1000, .delta = 100, .columns = 6, .newChunk = true}));
  EXPECT_EQ(grid.chunks(), 3u);
}

TEST(Resample, SourceWithoutChunksFailsAfterPreparingTheGrid) {
  Node empty(true);
  Node grid(true);
  ResampleGrid state;
  try {
    run(grid, empty, state, {.start = 0, .delta = 10, .columns = 4, .trigger = 3});
    FAIL();
  } catch (const QVAPIException& e) {
    EXPECT_STREQ(e.what(), "Accessing last data chunk on empty data.");
  }
  ASSERT_EQ(grid.chunks(), 1u);
  EXPECT_EQ(grid.lastChunk().samples.size(), 4u);
  EXPECT_EQ(grid.lastChunk().continuousTime.trigger, 3u);
}

TEST(Resample, RefusesArgumentsOutsideTheGrid) {
  auto source = sourceOf({every(1000, 1900, 100, ramp)}, 100);
  qvData<CoreDouble> grid(true);
  ResampleGrid state;
  EXPECT_THROW(run(grid, *source, state, {.start = 1000, .delta = 0, .columns = 5}), QVAPIException);
  EXPECT_THROW(run(grid, *source, state, {.start = 1000, .delta = 100, .columns = 5, .row = 2, .rows = 2}),
               QVAPIException);
  EXPECT_THROW(run(grid, *source, state,
                   {.start = 1000, .delta = 100, .columns = size_t{1} << 40, .row = 0, .rows = size_t{1} << 40}),
               QVAPIException);
  QvNodeNone none;
  EXPECT_THROW(grid.makeDataChunkResampled(&none, state, 0, 1, 0, 1, 0, 0, false, 0, 1, 0), QVAPIException);
  EXPECT_EQ(grid.chunks(), 0u);
}

// Compares the grid with the independent reference script, cell by cell.
class ResampleReference : public ::testing::Test {
 protected:
  struct Result {
    std::vector<bool> started;
    std::vector<CoreDouble> cells;
    std::vector<uint32_t> counts;
    uint32_t maxCount = 0;
  };

  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("quvane_resample_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  Result reference(const Node& source, const std::vector<Call>& calls) {
    const auto input = dir_ / "input.txt";
    const auto output = dir_ / "output.txt";
    {
      std::ofstream out(input);
      out.precision(17);
      out << source.lastMinDelta() << ' ' << source.lastTimestamp() << '\n' << source.chunks() << '\n';
      for (const auto& chunk : source.chunkList()) {
        out << chunk->samples.size() << '\n';
        for (const auto& s : chunk->samples) {
          out << s.timestamp << ' ' << s.value << '\n';
        }
      }
      out << calls.size() << '\n';
      for (const auto& c : calls) {
        out << c.start << ' ' << c.delta << ' ' << c.trigger << ' ' << c.columns << ' ' << c.mode << ' '
            << c.operation << ' ' << (c.newChunk ? 1 : 0) << ' ' << c.row << ' ' << c.rows << ' ' << c.direction
            << '\n';
      }
    }
    const std::string command = std::string("/usr/bin/python3 ") + QUVANE_RESAMPLE_REFERENCE + " " +
                                input.string() + " " + output.string();
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    Result result;
    std::ifstream in(output);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string first;
      words >> first;
      if (first == "started") {
        int flag = 0;
        words >> flag;
        result.started.push_back(flag != 0);
      } else if (first == "max") {
        words >> result.maxCount;
      } else {
        std::string value;
        uint32_t count = 0;
        words >> value >> count;
        result.cells.emplace_back(std::stoull(first), value == "nan" ? std::nan("") : std::stod(value));
        result.counts.push_back(count);
      }
    }
    return result;
  }

  static Result ours(const Node& source, const std::vector<Call>& calls) {
    Node grid(true);
    ResampleGrid state;
    Result result;
    for (const auto& c : calls) {
      result.started.push_back(run(grid, source, state, c));
    }
    result.cells = grid.lastChunk().samples;
    result.counts = state.cellCounts;
    result.maxCount = state.maxCellCount;
    return result;
  }

  void compare(const Node& source, const std::vector<Call>& calls) {
    const Result expected = reference(source, calls);
    const Result actual = ours(source, calls);
    EXPECT_EQ(actual.started, expected.started);
    EXPECT_EQ(actual.maxCount, expected.maxCount);
    ASSERT_EQ(actual.cells.size(), expected.cells.size());
    ASSERT_EQ(actual.counts, expected.counts);
    size_t written = 0;
    for (size_t x = 0; x < actual.cells.size(); ++x) {
      ASSERT_EQ(actual.cells[x].timestamp, expected.cells[x].timestamp) << "cell " << x;
      const double a = actual.cells[x].value;
      const double e = expected.cells[x].value;
      if (std::isnan(e)) {
        ASSERT_TRUE(std::isnan(a)) << "cell " << x;
      } else {
        ASSERT_NEAR(a, e, 1e-12 * std::max(1.0, std::fabs(e))) << "cell " << x;
        ++written;
      }
    }
    // The data must exercise the grid: most cells written, some left untouched.
    EXPECT_GT(written, actual.cells.size() / 2);
    EXPECT_LT(written, actual.cells.size());
  }

  // 100,000 samples in six chunks: one wholly before the grid; a sparse part with lost samples; an
  // irregular part with gaps; a dense part; one wholly after the grid; and an empty one. Sparser parts
  // come first, since a gap of twice the smallest gap seen so far counts as missing data.
  static std::shared_ptr<Node> generatedSource() {
    std::mt19937_64 random(20240613);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::uniform_int_distribution<int> jitter(0, 4);
    std::uniform_int_distribution<int> drop(0, 99);
    std::vector<Samples> chunks(6);
    uint64_t t = 100;
    for (int i = 0; i < 100; ++i, t += 10) {
      chunks[0].emplace_back(t, noise(random));
    }
    t = 1'000'003;
    for (int i = 0; i < 30'000; ++i, t += 100) {
      if (drop(random) < 2) {
        continue;  // single lost samples
      }
      chunks[1].emplace_back(t, std::sin(static_cast<double>(t) * 1e-5) + 0.1 * noise(random));
    }
    t += 5'000;  // a gap between the chunks
    for (int i = 0; i < 30'000; ++i, t += 37) {
      if (i % 5000 > 4950) {
        t += 2'000;  // gaps inside the chunk
      }
      chunks[2].emplace_back(t + static_cast<uint64_t>(jitter(random)), noise(random));
    }
    for (int i = 0; i < 39'800; ++i, t += 10) {
      chunks[3].emplace_back(t, 5.0 + noise(random));
    }
    t = 50'000'000;
    for (int i = 0; i < 100; ++i, t += 10) {
      chunks[4].emplace_back(t, noise(random));
    }
    return sourceOf(chunks, 10);
  }

  std::filesystem::path dir_;
};

TEST_F(ResampleReference, LinearForward) {
  compare(*generatedSource(), {{.start = 990'000, .delta = 100, .columns = 60'000, .mode = 2}});
}

TEST_F(ResampleReference, NearestReversed) {
  compare(*generatedSource(), {{.start = 990'017, .delta = 250, .columns = 24'000, .mode = 0, .direction = 1}});
}

TEST_F(ResampleReference, AveragedRowsBothWays) {
  const Call base{.start = 1'000'000, .delta = 80, .columns = 30'000, .mode = 2, .operation = 1, .rows = 3,
                  .direction = 2};
  std::vector<Call> calls;
  for (size_t row : {0, 1, 2, 1}) {
    Call call = base;
    call.row = row;
    call.start += row * 1'000'000;
    call.mode = row % 2 == 0 ? 2 : 0;
    calls.push_back(call);
  }
  compare(*generatedSource(), calls);
}

TEST_F(ResampleReference, SourceOnTheGrid) {
  std::mt19937_64 random(7);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::uniform_int_distribution<int> drop(0, 99);
  std::vector<Samples> chunks(2);
  uint64_t t = 500'000;
  for (int i = 0; i < 100'000; ++i, t += 50) {
    if (drop(random) < 5) {
      continue;
    }
    chunks[i < 60'000 ? 0 : 1].emplace_back(t, noise(random));
  }
  auto source = sourceOf(chunks, 50);
  compare(*source, {{.start = 499'000, .delta = 50, .columns = 90'000, .operation = 0},
                    {.start = 499'000, .delta = 50, .columns = 90'000, .operation = 1}});
}

}  // namespace
}  // namespace quvane
