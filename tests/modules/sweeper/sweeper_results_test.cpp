// The sweep result collection: history entries per path, their headers and waves, trimming,
// closing, discarding and the hand-over to a reader.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/module_support/chunk_name_generator.hpp"
#include "quvane/nodes/qv_data_waves.hpp"
#include "quvane/module_sweeper/sweeper_results.hpp"
#include "quvane/test/exception_text.hpp"

namespace quvane {
namespace {

using detail::NodeStatistics;
using detail::SweeperResults;
using Node = qvData<CoreSweeperWave>;

constexpr double kPi = std::numbers::pi;

NodeStatistics demodAtPhase(double theta, bool unwrap = false) {
  DemodSampleStatistics s(unwrap);
  for (int i = 0; i < 3; ++i) {
    CoreDemodSample sample;
    sample.x = 2 * std::cos(theta);
    sample.y = 2 * std::sin(theta);
    sample.frequency = 1000 + i;
    sample.phase = 0;
    sample.auxin0 = sample.auxin1 = 0;
    s.add(sample);
  }
  return s;
}

NodeStatistics values(std::initializer_list<double> list) {
  RunningStatistics s;
  for (const double v : list) s.add(v);
  return s;
}

SweepPointRecord point(uint64_t index, uint64_t next, uint64_t count = 4) {
  SweepPointRecord r;
  r.timeBase = 1.0 / 60e6;
  r.grid = 100.0 * static_cast<double>(index + 1);
  r.bandwidth = 10.0;
  r.waveTimestamp = next - 1;
  r.nextTimestamp = next;
  r.sampleCount = count;
  r.pointIndex = index;
  r.sweepMode = 3;
  r.bandwidthMode = 1;
  return r;
}

Node& node(const SweeperResults& results, const std::string& path) {
  return static_cast<Node&>(*results.nodes().at(path));
}

CoreSweeperWave& lastWave(const SweeperResults& results, const std::string& path) {
  return node(results, path).lastChunk().samples.back();
}

struct ResultsTest : ::testing::Test {
  ChunkNameGenerator names;
  SweeperResults results{names};
};

TEST_F(ResultsTest, PointFillsTheWaveOfItsEntry) {
  SweepPointRecord r = point(1, 5000);
  r.tc = 0.01;
  r.settling = 0.05;
  r.setTimestamp = 4000;
  r.sincFilter = true;
  results.addPoint("/dev1/demods/0/sample", demodAtPhase(0.5), r);

  const Node& n = node(results, "/dev1/demods/0/sample");
  EXPECT_TRUE(n.chunked());
  EXPECT_DOUBLE_EQ(n.timeBase(), 1.0 / 60e6);
  ASSERT_EQ(n.chunks(), 1u);
  const auto& chunk = n.lastChunk();
  EXPECT_TRUE(chunk.header->isValid());
  EXPECT_EQ(chunk.header->created_timestamp, 5000u);
  EXPECT_EQ(chunk.header->changed_timestamp, 5000u);
  EXPECT_EQ(chunk.continuousTime.last_timestamp, 5000u);
  EXPECT_EQ(chunk.header->grid_bandwidth, 10.0);
  ASSERT_EQ(chunk.samples.size(), 1u);

  CoreSweeperWave& wave = lastWave(results, "/dev1/demods/0/sample");
  EXPECT_EQ(wave.timestamp(), 4999u);
  EXPECT_EQ(wave.getHeader().sampleformat, 1);
  EXPECT_EQ(wave.getHeader().flags, 2);
  EXPECT_EQ(wave.getHeader().sweepmode, 3);
  EXPECT_EQ(wave.getHeader().bandwidthmode, 1);
  EXPECT_EQ(wave.getSampleCount(), 4u);
  EXPECT_TRUE(std::isnan(wave.getSignal("grid")[0]));
  EXPECT_EQ(wave.getSignal("grid")[1], 200.0);
  EXPECT_EQ(wave.getSignal("tc")[1], 0.01);
  EXPECT_TRUE(std::isnan(wave.getSignal("tcmeas")[1]));
  EXPECT_EQ(wave.getSignal("settling")[1], 0.05);
  EXPECT_NEAR(wave.getSignal("r")[1], 2.0, 1e-15);
  EXPECT_NEAR(wave.getSignal("phase")[1], 0.5, 1e-15);
  EXPECT_EQ(wave.getSignal("frequency")[1], 1001.0);
  EXPECT_EQ(wave.getIntegerSignal("count")[1], 3u);
  EXPECT_EQ(wave.getIntegerSignal("settimestamp")[1], 4000u);
  EXPECT_EQ(wave.getIntegerSignal("nexttimestamp")[1], 5000u);

  // Absent set timestamp: 0.
  results.addPoint("/dev1/demods/0/sample", demodAtPhase(0.5), point(2, 6000));
  EXPECT_EQ(wave.getIntegerSignal("settimestamp")[2], 0u);
}

TEST_F(ResultsTest, WaveKindFollowsTheStatistics) {
  struct Case {
    std::string path;
    NodeStatistics statistics;
    bool center;
    uint8_t kind;
  };
  const std::vector<Case> cases{
      {"/a", values({1, 2}), false, 0},
      {"/b", AuxInSampleStatistics(), false, 0},
      {"/c", demodAtPhase(1), false, 1},
      {"/d", ImpedanceSampleStatistics(false), false, 2},
      {"/e", ComplexSampleStatistics(false), true, 3},
      {"/f", ComplexSampleStatistics(false), false, 4},
  };
  for (const auto& c : cases) {
    SweepPointRecord r = point(0, 10);
    if (c.center) r.centerFrequency = 2.1e9;
    results.addPoint(c.path, c.statistics, r);
    EXPECT_EQ(lastWave(results, c.path).getHeader().sampleformat, c.kind) << c.path;
  }
  EXPECT_EQ(lastWave(results, "/a").getSignal("value")[0], 1.5);
  EXPECT_EQ(lastWave(results, "/e").getSignal("centerfrequency")[0], 2.1e9);
  EXPECT_EQ(lastWave(results, "/f").getSignals().count("centerfrequency"), 0u);
}

TEST_F(ResultsTest, NewPathJoinsTheCurrentEntry) {
  results.addPoint("/dev1/demods/0/sample", demodAtPhase(0), point(0, 10));
  results.addEmptyChunk();
  results.addEmptyChunk();
  results.addPoint("/dev1/demods/1/sample", demodAtPhase(0), point(0, 20));
  const Node& late = node(results, "/dev1/demods/1/sample");
  ASSERT_EQ(late.chunks(), 3u);
  EXPECT_TRUE(late.chunkList().front()->samples.empty());
  EXPECT_EQ(late.lastChunk().samples.size(), 1u);
  EXPECT_FALSE(results.anyNodeEmpty());
}

TEST_F(ResultsTest, EntryIsNamedByItsFirstPoint) {
  results.addPoint("/p", values({1}), point(0, 1000));
  const auto header = node(results, "/p").lastChunkHeader();
  const std::string name = header->history_name;
  EXPECT_FALSE(name.empty());
  results.addPoint("/p", values({2}), point(1, 2000));
  EXPECT_EQ(node(results, "/p").lastChunkHeader(), header);
  EXPECT_EQ(header->history_name, name);
  EXPECT_EQ(header->created_timestamp, 1000u);
  EXPECT_EQ(header->changed_timestamp, 2000u);

  // A new entry gets a header of its own, named anew.
  results.addEmptyChunk();
  EXPECT_FALSE(results.allLastHeadersValid());
  results.addPoint("/p", values({3}), point(0, 3000));
  EXPECT_TRUE(results.allLastHeadersValid());
  EXPECT_NE(node(results, "/p").lastChunkHeader()->history_name, name);
  EXPECT_EQ(node(results, "/p").lastChunkHeader()->created_timestamp, 3000u);
}

TEST_F(ResultsTest, AutomaticBandwidthLeavesTheEntryBandwidthNaN) {
  for (uint64_t i = 0; i < 3; ++i) {
    SweepPointRecord r = point(i, 10 + i);
    r.bandwidthMode = 2;
    results.addPoint("/p", values({1}), r);
  }
  EXPECT_TRUE(std::isnan(node(results, "/p").lastChunkHeader()->grid_bandwidth));
  EXPECT_EQ(lastWave(results, "/p").getSignal("bandwidth")[2], 10.0);
}

TEST_F(ResultsTest, PhaseIsUnwrappedAcrossPointsAfterEveryPoint) {
  struct Case {
    std::string path;
    bool hasPhase;
    bool unwrap;
    double second;
  };
  const std::vector<Case> cases{
      {"/unwrapped", true, true, -3.0 + 2 * kPi},
      {"/asked-without-phase", false, true, -3.0},
      {"/not-asked", true, false, -3.0},
  };
  for (const auto& c : cases) {
    SweepPointRecord r = point(0, 10);
    r.hasPhase = c.hasPhase;
    r.phaseUnwrap = c.unwrap;
    results.addPoint(c.path, demodAtPhase(3.0), r);
    r.pointIndex = 1;
    results.addPoint(c.path, demodAtPhase(-3.0), r);
    const auto& phase = lastWave(results, c.path).getSignal("phase");
    EXPECT_NEAR(phase[0], 3.0, 1e-12) << c.path;
    EXPECT_NEAR(phase[1], c.second, 1e-12) << c.path;
    EXPECT_EQ(lastWave(results, c.path).getHeader().flags, c.unwrap ? 1 : 0) << c.path;
  }
  // A later point can change earlier ones: written out of order, point 0 is unwrapped against point 1.
  SweepPointRecord r = point(1, 10);
  r.hasPhase = r.phaseUnwrap = true;
  results.addPoint("/reverse", demodAtPhase(-3.0), r);
  r.pointIndex = 0;
  results.addPoint("/reverse", demodAtPhase(3.0), r);
  EXPECT_NEAR(lastWave(results, "/reverse").getSignal("phase")[1], -3.0 + 2 * kPi, 1e-12);
}

TEST_F(ResultsTest, ImpedancePhaseIsUnwrappedUnderItsOwnName) {
  const auto impedance = [](double theta) {
    ImpedanceSampleStatistics s(false);
    CoreImpedanceSample sample;
    sample.realz = std::cos(theta);
    sample.imagz = std::sin(theta);
    s.add(sample);
    return NodeStatistics(s);
  };
  SweepPointRecord r = point(0, 10);
  r.hasPhase = r.phaseUnwrap = true;
  results.addPoint("/imp", impedance(3.0), r);
  r.pointIndex = 1;
  results.addPoint("/imp", impedance(-3.0), r);
  EXPECT_NEAR(lastWave(results, "/imp").getSignal("phasez")[1], -3.0 + 2 * kPi, 1e-12);
}

TEST_F(ResultsTest, TimestampsFinishingAndDiscarding) {
  results.addPoint("/a", values({1}), point(0, 10));
  results.addPoint("/b", values({1}), point(0, 10));
  results.setTimestamp("/a", 77);
  results.setTimestamp("/unknown", 78);
  EXPECT_EQ(lastWave(results, "/a").timestamp(), 77u);
  EXPECT_EQ(node(results, "/a").lastChunkHeader()->changed_timestamp, 77u);
  EXPECT_EQ(node(results, "/a").lastTimestamp(), 77u);
  EXPECT_EQ(results.nodes().count("/unknown"), 0u);

  results.finishAll();
  results.addEmptyChunk();
  results.addPoint("/a", values({1}), point(0, 20));  // an unfinished second entry of /a
  results.discardUnfinished();
  EXPECT_EQ(node(results, "/a").chunks(), 2u);
  EXPECT_TRUE(node(results, "/a").lastChunk().samples.empty());
  EXPECT_FALSE(node(results, "/a").lastChunkHeader()->isValid());
  EXPECT_TRUE(node(results, "/a").chunkHeader(0)->isFinished());
  EXPECT_EQ(node(results, "/a").chunkList().front()->samples.size(), 1u);
}

TEST_F(ResultsTest, TrimHistory) {
  for (uint64_t entry = 0; entry < 4; ++entry) {
    if (entry) results.addEmptyChunk();
    results.addPoint("/a", values({static_cast<double>(entry)}), point(0, 10 + entry));
    results.addPoint("/b", values({static_cast<double>(entry)}), point(0, 10 + entry));
  }
  results.trimHistory(10);
  EXPECT_EQ(results.nodes().chunkCount(), 4u);
  results.trimHistory(2);
  EXPECT_EQ(node(results, "/b").chunks(), 2u);
  EXPECT_EQ(node(results, "/b").chunkList().front()->samples.back().getSignal("value")[0], 2.0);  // oldest dropped
  results.trimHistory(0);
  EXPECT_EQ(node(results, "/a").chunks(), 0u);
  EXPECT_TRUE(results.anyNodeEmpty());
  EXPECT_EQ(test::messageOf([&] { results.allLastHeadersValid(); }), "Accessing last data chunk on empty data.");
  // A point for an emptied node opens a new entry.
  results.addPoint("/a", values({5}), point(0, 30));
  EXPECT_EQ(node(results, "/a").chunks(), 1u);
}

TEST_F(ResultsTest, MoveToHandsEverythingOver) {
  EXPECT_FALSE(results.allLastHeadersValid());
  results.addPoint("/a", values({1}), point(0, 10));
  results.addEmptyChunk();
  results.addPoint("/a", values({2}), point(0, 20));
  results.addPoint("/b", values({3}), point(0, 20));  // two entries, the first empty

  CoreNodeTree target;
  target.emplace("/old", std::make_shared<Node>(true));
  results.moveTo(target, true);
  EXPECT_EQ(target.size(), 2u);
  EXPECT_EQ(target.count("/old"), 0u);
  EXPECT_EQ(target.at("/a")->chunks(), 2u);
  ASSERT_EQ(results.nodes().size(), 2u);
  for (const std::string path : {"/a", "/b"}) {
    EXPECT_EQ(node(results, path).chunks(), 1u) << path;
    EXPECT_NE(results.nodes().at(path), target.at(path)) << path;
  }
  // The kept copy goes on where the entry stood.
  EXPECT_EQ(lastWave(results, "/a").getSignal("value")[0], 2.0);
  results.addPoint("/a", values({4}), point(1, 30));
  EXPECT_EQ(lastWave(results, "/a").getSignal("value")[1], 4.0);
  EXPECT_TRUE(std::isnan(static_cast<Node&>(*target.at("/a")).lastChunk().samples.back().getSignal("value")[1]));

  results.moveTo(target, false);
  EXPECT_TRUE(results.empty());
  EXPECT_EQ(target.size(), 2u);
}

TEST_F(ResultsTest, PointPastTheWaveIsRefused) {
  EXPECT_THROW(results.addPoint("/a", values({1}), point(4, 10, 4)), std::out_of_range);
}

}  // namespace
}  // namespace quvane
