// The quantum analyser module against the simulated data server over loopback: the test writes
// readout vectors into the simulated result nodes (each write reaches the module's subscription
// as a new measurement) and checks the module read's chunks and records against closed forms and
// the history's bound.

#include <gtest/gtest.h>

#include <chrono>
#include <complex>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "quvane/api_session/api_session.hpp"
#include "quvane/module_base/core_module.hpp"
#include "quvane/dataserver_sim/data_server_sim.hpp"
#include "quvane/nodes/chunk.hpp"
#include "quvane/nodes/core_node_tree.hpp"
#include "quvane/nodes/qv_data_vector.hpp"
#include "quvane/session/client_session.hpp"
#include "quvane/test/runnable_steps.hpp"

#include "iq_closed_form.hpp"

namespace quvane::test {
namespace {

using C = std::complex<double>;
using VectorNode = qvData<CoreVectorData>;

const std::string kData0 = "/dev8047/qas/0/result/data/0/wave";
const std::string kData1 = "/dev8047/qas/0/result/data/1/wave";
const std::string kMonitor = "/dev8047/qas/0/monitor/inputs/0/wave";

std::vector<C> complexValues(const CoreVectorData& v) {
  std::vector<C> out(v.getData() ? v.getData()->size() / sizeof(C) : 0);
  if (!out.empty()) std::memcpy(out.data(), v.getData()->data(), out.size() * sizeof(C));
  return out;
}

std::vector<double> doubleValues(const CoreVectorData& v) {
  std::vector<double> out(v.getData() ? v.getData()->size() / sizeof(double) : 0);
  if (!out.empty()) std::memcpy(out.data(), v.getData()->data(), out.size() * sizeof(double));
  return out;
}

std::shared_ptr<VectorNode> vectorNode(const CoreNodeTree& tree, const std::string& path) {
  const auto found = tree.find(path);
  return found == tree.end() ? nullptr : std::dynamic_pointer_cast<VectorNode>(found->second);
}

bool near(const std::vector<C>& a, const std::vector<C>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::abs(a[i] - b[i]) > 1e-12) return false;
  }
  return true;
}

class QuantumAnalyzerModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.start();
    api.connect("127.0.0.1", server.port(), QV_API_LEVEL6, "");
    handle = api.createModule("quantumAnalyzerModule");
    for (const auto& path : {kData0, kData1, kMonitor}) api.moduleSubscribe(handle, path);
    api.moduleExecute(handle);
    settle();
  }

  void writeComplex(const std::string& path, const std::vector<C>& values) {
    api.clientSession().setVector(NodePath(path), values.data(), QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE, values.size());
  }

  CoreNodeTree read() {
    CoreNodeTree tree;
    api.moduleRead(handle, tree);
    return tree;
  }

  /// Reads until `done` holds for a read (up to 30 s); the reads' trees are kept in order.
  bool readUntil(const std::function<bool(const CoreNodeTree&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      reads.push_back(read());
      if (done(reads.back())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  /// The newest record of the path's last chunk in the tree.
  static std::vector<C> newest(const CoreNodeTree& tree, const std::string& path) {
    const auto node = vectorNode(tree, path);
    if (!node || node->empty() || node->lastChunk().samples.empty()) return {};
    return complexValues(node->lastChunk().samples.back());
  }

  /// A measurement written after the subscriptions' first values: once the module shows it, every
  /// value sent before it has been taken in, and the history holds one open chunk per path.
  void settle() {
    writeComplex(kData0, first0);
    writeComplex(kData1, first1);
    ASSERT_TRUE(readUntil([&](const CoreNodeTree& t) { return newest(t, kData0) == first0 && newest(t, kData1) == first1; }));
    const CoreNodeTree open = read();
    for (const auto& path : {kData0, kData1}) {
      const auto node = vectorNode(open, path);
      ASSERT_TRUE(node) << path;
      ASSERT_EQ(node->chunks(), 1u) << path;
      EXPECT_FALSE(node->lastChunkHeader()->isFinished()) << path;
    }
    reads.clear();
  }

  void setDouble(const std::string& path, double value) { api.setModuleParameter<double>(handle, path, value); }

  const std::vector<C> first0{{1.0, 0.0}, {0.0, 0.0}, {-2.0, 0.5}};
  const std::vector<C> first1{{0.5, -0.5}, {3.0, 4.0}};
  sim::DataServerSim server;
  ApiSession api;
  uint64_t handle = 0;
  std::vector<CoreNodeTree> reads;
};

TEST_F(QuantumAnalyzerModuleTest, DefaultParametersPublishValuesUnchanged) {
  EXPECT_EQ(api.moduleGetInt(handle, "historylength"), 10);
  EXPECT_EQ(api.moduleGetInt(handle, "clearhistory"), 0);
  for (const char* name : {"shifti", "shiftq", "rotation"}) EXPECT_EQ(api.moduleGetDouble(handle, name), 0.0) << name;
  for (const char* name : {"scalingi", "scalingq"}) EXPECT_EQ(api.moduleGetDouble(handle, name), 1.0) << name;
  const CoreNodeTree tree = read();
  EXPECT_EQ(newest(tree, kData0), first0);
  EXPECT_EQ(newest(tree, kData1), first1);
  const auto monitor = vectorNode(tree, kMonitor);
  ASSERT_TRUE(monitor);
  EXPECT_EQ(doubleValues(monitor->lastChunk().samples.back()), (std::vector<double>{0.25, -0.75}));
  EXPECT_TRUE(vectorNode(tree, kData0)->chunked());
}

TEST_F(QuantumAnalyzerModuleTest, CorrectionsFollowTheClosedForm) {
  struct Case {
    double si, sq, degrees, ki, kq;
  };
  const Case cases[] = {{0, 0, 90, 1, 1}, {1, 0, 0, 1, 1}, {0.5, -0.25, 30, 2, -0.5}, {-1, 2, -135, 0.1, 3}};
  for (const Case& c : cases) {
    setDouble("shifti", c.si);
    setDouble("shiftq", c.sq);
    setDouble("rotation", c.degrees);
    setDouble("scalingi", c.ki);
    setDouble("scalingq", c.kq);
    std::vector<C> expected0, expected1;
    for (const C z : first0) expected0.push_back(iqClosedForm(z, c.si, c.sq, c.degrees, c.ki, c.kq));
    for (const C z : first1) expected1.push_back(iqClosedForm(z, c.si, c.sq, c.degrees, c.ki, c.kq));
    const bool seen = readUntil([&](const CoreNodeTree& t) {
      return near(newest(t, kData0), expected0) && near(newest(t, kData1), expected1);
    });
    EXPECT_TRUE(seen) << c.degrees;
    // The plain double vector is never corrected.
    const auto monitor = vectorNode(reads.back(), kMonitor);
    ASSERT_TRUE(monitor);
    EXPECT_EQ(doubleValues(monitor->lastChunk().samples.back()), (std::vector<double>{0.25, -0.75}));
  }
  // Rotation by 90 degrees turns 1 + 0i into 0 + 1i; a shift of I by 1 turns 0 + 0i into 1 + 0i.
  setDouble("shifti", 0.0);
  setDouble("shiftq", 0.0);
  setDouble("scalingi", 1.0);
  setDouble("scalingq", 1.0);
  setDouble("rotation", 90.0);
  ASSERT_TRUE(readUntil([&](const CoreNodeTree& t) { return near(newest(t, kData0), {{0, 1}, {0, 0}, {-0.5, -2}}); }));
}

TEST_F(QuantumAnalyzerModuleTest, AChangedScalingAddsARecordToTheOpenChunk) {
  const CoreNodeTree before = read();
  const size_t records = vectorNode(before, kData0)->lastChunk().samples.size();
  const size_t records1 = vectorNode(before, kData1)->lastChunk().samples.size();
  setDouble("scalingi", 2.0);
  ASSERT_TRUE(readUntil([&](const CoreNodeTree& t) { return newest(t, kData0).size() == 3 && newest(t, kData0)[0] == C(2, 0); }));
  for (const auto& path : {kData0, kData1}) {
    const auto node = vectorNode(reads.back(), path);
    ASSERT_EQ(node->chunks(), 1u) << path;
    EXPECT_FALSE(node->lastChunkHeader()->isFinished());
    EXPECT_EQ(node->lastChunk().samples.size(), (path == kData0 ? records : records1) + 1) << path;
  }
  std::vector<C> expected;
  for (const C z : first1) expected.push_back({2 * z.real(), z.imag()});
  EXPECT_EQ(newest(reads.back(), kData1), expected);
  // The open measurement stays with the module: a second read returns it again.
  const CoreNodeTree again = read();
  EXPECT_EQ(vectorNode(again, kData0)->lastChunk().samples.size(), records + 1);
}

TEST_F(QuantumAnalyzerModuleTest, ANewMeasurementOpensAChunkAndFinishedOnesLeaveWithTheRead) {
  const std::vector<C> second{{7.0, -7.0}};
  writeComplex(kData0, second);
  ASSERT_TRUE(readUntil([&](const CoreNodeTree& t) { return newest(t, kData0) == second; }));
  // Across the reads: the earlier measurement once, finished, then the new one open.
  size_t finishedChunks = 0;
  for (const auto& tree : reads) {
    const auto node = vectorNode(tree, kData0);
    if (!node) continue;
    for (const auto& chunk : node->chunkList()) {
      if (chunk->header->isFinished()) {
        ++finishedChunks;
        EXPECT_EQ(complexValues(chunk->samples.back()), first0);
      }
    }
  }
  EXPECT_EQ(finishedChunks, 1u);
  const auto last = vectorNode(reads.back(), kData0);
  EXPECT_FALSE(last->lastChunkHeader()->isFinished());
  EXPECT_EQ(last->lastChunk().samples.size(), 1u);
  // The other path's measurement is not newer: it stays in its one open chunk.
  const auto other = vectorNode(reads.back(), kData1);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->chunks(), 1u);
  EXPECT_EQ(newest(reads.back(), kData1), first1);
  // Two reads in a row: the second returns the open measurement only.
  const CoreNodeTree again = read();
  EXPECT_EQ(vectorNode(again, kData0)->chunks(), 1u);
  EXPECT_EQ(newest(again, kData0), second);
}

// A new measurement opens a chunk and a change of a correction appends a record: "historylength"
// bounds the records a path keeps over both, the newest staying, and a shorter length cuts what is
// held at once.
TEST_F(QuantumAnalyzerModuleTest, HistoryLengthBoundsTheRecordsOfAPathWhateverChanges) {
  const auto realParts = [](const CoreNodeTree& tree) {
    std::vector<double> parts;
    for (const auto& chunk : vectorNode(tree, kData0)->chunkList()) {
      for (const auto& record : chunk->samples) parts.push_back(complexValues(record).at(0).real());
    }
    return parts;
  };
  const auto from = [](double first, double last) {
    std::vector<double> parts;
    for (double v = first; v <= last; ++v) parts.push_back(v);
    return parts;
  };
  ASSERT_EQ(api.moduleGetInt(handle, "historylength"), 10);
  // Thirty measurements with no read between them: each one is sent before the next is written.
  for (int k = 1; k <= 30; ++k) {
    const uint64_t sent = server.pollDataBytesWritten();
    writeComplex(kData0, {{static_cast<double>(k), 0.0}});
    ASSERT_TRUE(server.waitForPollDataBytes(sent + 1, std::chrono::seconds(30)));
  }
  // The module takes one value a step.
  ASSERT_TRUE(awaitSteps(api.getModuleByHandle(handle), 31));
  const CoreNodeTree measured = read();
  EXPECT_EQ(realParts(measured), from(21, 30));
  EXPECT_EQ(vectorNode(measured, kData0)->chunks(), 10u);
  // Twenty-five corrections of the open measurement, each seen before the next.
  for (int i = 1; i <= 25; ++i) {
    setDouble("shifti", i);
    ASSERT_TRUE(readUntil([&](const CoreNodeTree& t) { return newest(t, kData0) == std::vector<C>{{30.0 + i, 0.0}}; }));
    EXPECT_LE(realParts(reads.back()).size(), 10u) << i;
  }
  EXPECT_EQ(realParts(reads.back()), from(46, 55));
  api.setModuleParameter<int64_t>(handle, "historylength", 3);
  ASSERT_EQ(api.moduleGetInt(handle, "historylength"), 3);
  EXPECT_EQ(realParts(read()), from(53, 55));
  // No length keeps nothing: the newest record stays; the length is bounded as the others are.
  api.setModuleParameter<int64_t>(handle, "historylength", 0);
  EXPECT_EQ(api.moduleGetInt(handle, "historylength"), 1);
  EXPECT_EQ(realParts(read()), from(55, 55));
  api.setModuleParameter<int64_t>(handle, "historylength", 2000000);
  EXPECT_EQ(api.moduleGetInt(handle, "historylength"), 1000000);
}

TEST_F(QuantumAnalyzerModuleTest, ClearHistoryWhileRunningEmptiesTheResults) {
  api.setModuleParameter<int64_t>(handle, "clearhistory", 1);
  EXPECT_EQ(api.moduleGetInt(handle, "clearhistory"), 0);
  const CoreNodeTree cleared = read();
  EXPECT_FALSE(vectorNode(cleared, kData0));
  EXPECT_FALSE(vectorNode(cleared, kData1));
  // The next publication starts a chunk afresh.
  setDouble("shiftq", 1.0);
  ASSERT_TRUE(readUntil([&](const CoreNodeTree& t) { return vectorNode(t, kData0) != nullptr; }));
  const auto node = vectorNode(reads.back(), kData0);
  EXPECT_EQ(node->chunks(), 1u);
  EXPECT_EQ(node->lastChunk().samples.size(), 1u);
  EXPECT_EQ(newest(reads.back(), kData0), (std::vector<C>{{1, 1}, {0, 1}, {-2, 1.5}}));
}

TEST_F(QuantumAnalyzerModuleTest, AfterFinishClearHistoryOnlyResetsAndAReadTakesEverything) {
  api.moduleFinish(handle);
  api.setModuleParameter<int64_t>(handle, "clearhistory", 1);
  EXPECT_EQ(api.moduleGetInt(handle, "clearhistory"), 0);
  const CoreNodeTree all = read();
  ASSERT_TRUE(vectorNode(all, kData0));
  EXPECT_EQ(vectorNode(all, kData0)->chunks(), 1u);
  EXPECT_EQ(newest(all, kData0), first0);
  EXPECT_EQ(newest(all, kData1), first1);
  const CoreNodeTree none = read();
  EXPECT_FALSE(vectorNode(none, kData0));
  EXPECT_FALSE(vectorNode(none, kData1));
  // Measurements written while finished are not taken in.
  const uint64_t sent = server.pollDataBytesWritten();
  writeComplex(kData0, {{9.0, 9.0}});
  // The measurement has gone out to the session, and the module has run steps since.
  ASSERT_TRUE(server.waitForPollDataBytes(sent + 1, std::chrono::seconds(30)));
  ASSERT_TRUE(awaitSteps(api.getModuleByHandle(handle), 2));
  EXPECT_FALSE(vectorNode(read(), kData0));
}

}  // namespace
}  // namespace quvane::test
