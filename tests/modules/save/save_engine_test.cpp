// The save engine module on its own thread: chunk sets queued by the test as the producer, cut
// and written by writers of our own into the numbered stream folders; its reporting parameters
// read through the module's locked operations.

#include <gtest/gtest.h>

#include <chrono>

#include <boost/filesystem/operations.hpp>

#include "quvane/test/fake_save_writer.hpp"
#include "quvane/binmsg/binmsg_connection.hpp"
#include "quvane/dataserver_sim/data_server_sim.hpp"
#include "quvane/files_writer_interface/save_writer.hpp"
#include "quvane/module_save/save_engine.hpp"
#include "quvane/nodes/qv_data_scalar.hpp"
#include "quvane/session/client_session.hpp"
#include "quvane/test/eventually.hpp"
#include "quvane/test/log_capture.hpp"
#include "quvane/test/runnable_steps.hpp"
#include "quvane/threading/exception_carrier.hpp"

namespace quvane::test {
namespace {

namespace fs = boost::filesystem;

constexpr const char* kA = "/dev2345/demods/0/sample";
constexpr const char* kB = "/dev2345/demods/1/sample";

class SaveEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.start();
    session = std::make_unique<ClientSession>(std::make_unique<BinmsgConnection>(), "127.0.0.1", server.port(),
                                              QV_API_LEVEL6);
    session->connect();
    engine = SaveEngine::make(carrier, *session, directory, "");
  }
  void TearDown() override {
    engine->join();
    engine.reset();
    fs::remove_all(directory);
  }

  SaveOptions options(SaveFileFormat format, const std::string& sub = "") const {
    SaveOptions o;
    o.fileFormat = static_cast<uint32_t>(format);
    o.csvSeparator = ";";
    o.csvLocale = "C";
    o.directory = sub.empty() ? directory : (fs::path(directory) / sub).string();
    return o;
  }
  static ChunkSetCut cut(uint64_t at, bool opens, bool openEnded, const SaveOptions& o) {
    return ChunkSetCut{{{"dev2345", at}}, opens, openEnded, o};
  }
  /// One chunk set of both nodes with samples at the timestamps.
  void queue(const std::vector<uint64_t>& timestamps, std::vector<ChunkSetCut> cuts) {
    CoreNodeTree set;
    set[kA] = chunkedDoubles({{1, timestamps}});
    set[kB] = chunkedDoubles({{1, timestamps}});
    engine->queueChunkSet(set, std::move(cuts));
  }
  bool writes(size_t count) {
    return eventually([&] { return writers.log().calls().size() >= count; });
  }

  const std::string directory = (fs::temp_directory_path() / fs::unique_path("save_engine_%%%%-%%%%-%%%%")).string();
  InstalledFakeWriters writers{{SaveFileFormat::Mat, SaveFileFormat::Csv, SaveFileFormat::Hdf5}};
  sim::DataServerSim server;
  std::unique_ptr<ClientSession> session;
  threading::ExceptionCarrier carrier{16};
  std::shared_ptr<SaveEngine> engine;
};

TEST_F(SaveEngineTest, ParametersOnlyReport) {
  EXPECT_EQ(engine->getInt("savedbytes"), 0);
  EXPECT_EQ(engine->getInt("queuedchunks"), 0);
  EXPECT_EQ(engine->getInt("fileformat"), 0);
  EXPECT_EQ(engine->getString("directory"), directory);
  for (const char* path : {"savedbytes", "queuedchunks", "fileformat"}) {
    try {
      engine->setInt(path, 5);
      ADD_FAILURE() << path;
    } catch (const QVAPIException& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Path ") + path + " is read-only.");
    }
  }
}

TEST_F(SaveEngineTest, AnIdleEngineClearsItsRecyclerOnce) {
  LogCapture capture;
  engine->start();
  const std::string line = "SaveEngine: Long idle time -> recycler clear.";
  ASSERT_TRUE(eventually([&] { return capture.contains(line); }));
  // Further idle steps, each of which would log again were it logged more than once.
  ASSERT_TRUE(awaitSteps(*engine, 3));
  const std::string text = capture.text();
  EXPECT_EQ(text.find(line), text.rfind(line));
  EXPECT_EQ(engine->getInt("savedbytes"), 0);
  EXPECT_EQ(engine->getInt("queuedchunks"), 0);
  EXPECT_EQ(engine->getInt("fileformat"), 0);
}

TEST_F(SaveEngineTest, SegmentsAreCutAndWrittenIntoNumberedStreams) {
  engine->selectPaths({kA});
  const SaveOptions csv = options(SaveFileFormat::Csv);
  const SaveOptions mat = options(SaveFileFormat::Mat);
  // Set 1: a segment opens at 20 and stays open: the whole chunk, with the last cut's options.
  queue({10, 20, 30}, {cut(0, false, false, csv), cut(20, true, true, mat)});
  // Set 2: the open segment ends at 50, another opens at 60 and ends at 80: two trees, each
  // closing its sequence.
  queue({40, 50, 60, 70, 80, 90}, {cut(50, false, false, mat), cut(60, true, false, csv), cut(80, false, false, csv)});
  engine->start();
  ASSERT_TRUE(writes(3));
  const auto calls = writers.log().calls();
  ASSERT_EQ(calls.size(), 3u);
  using Chunks = std::map<std::string, std::vector<std::vector<uint64_t>>>;
  EXPECT_EQ(calls[0].format, 0u);
  EXPECT_EQ(calls[0].samples, (Chunks{{kA, {{10, 20, 30}}}})) << "only the selected path";
  EXPECT_EQ(calls[1].format, 0u);
  EXPECT_EQ(calls[1].samples, (Chunks{{kA, {{40}}}}));
  EXPECT_EQ(calls[2].format, 1u);
  EXPECT_EQ(calls[2].samples, (Chunks{{kA, {{60, 70}}}}));
  // The first write goes to sequence 0; the second continues it (same format, still open); the
  // CSV segment changes the format, so a new sequence.
  EXPECT_EQ(calls[0].settings.sequence, 0u);
  EXPECT_EQ(calls[1].settings.sequence, 0u);
  EXPECT_EQ(calls[2].settings.sequence, 1u);
  EXPECT_EQ(calls[2].settings.csvSeparator, ";");
  // Both segments of set 2 closed their sequence; CSV writes its description each time. The last
  // close follows the last write on the engine's thread.
  EXPECT_TRUE(eventually([&] { return writers.log().finishedSequences() == std::vector<uint32_t>{1}; }))
      << writers.log().finishedSequences().size();
  EXPECT_TRUE(fs::is_directory(fs::path(directory) / "stream_000"));
  EXPECT_TRUE(fs::is_directory(fs::path(directory) / "stream_001"));
}

TEST_F(SaveEngineTest, APathSelectionChangeStartsANewSequence) {
  const SaveOptions csv = options(SaveFileFormat::Csv);
  engine->selectPaths({kA});
  engine->start();
  queue({10}, {cut(0, true, true, csv)});
  ASSERT_TRUE(writes(1));
  queue({20}, {cut(0, true, true, csv)});
  ASSERT_TRUE(writes(2));
  ASSERT_TRUE(eventually([&] { return engine->getString("directory") == (fs::path(directory) / "stream_000").string(); }));
  // The set being written counts as queued until the next one replaces it.
  EXPECT_EQ(engine->getInt("queuedchunks"), 1);
  engine->selectPaths({kA, kB});
  queue({30}, {cut(0, true, true, csv)});
  ASSERT_TRUE(writes(3));
  const auto calls = writers.log().calls();
  EXPECT_EQ(calls[1].settings.sequence, 0u);
  EXPECT_EQ(calls[2].settings.sequence, 1u);
  EXPECT_EQ(calls[2].created.size(), 2u);
  // The CSV sequence was finished before the new one began.
  EXPECT_EQ(writers.log().finishedSequences(), std::vector<uint32_t>{0});
  EXPECT_TRUE(eventually([&] { return engine->getString("directory") == (fs::path(directory) / "stream_001").string(); }));
  EXPECT_GT(engine->getInt("savedbytes"), 0);
}

TEST_F(SaveEngineTest, SxmWritesNothingAndReportsNoBytes) {
  engine->selectPaths({kA});
  engine->start();
  queue({10}, {cut(0, true, true, options(SaveFileFormat::Csv))});
  ASSERT_TRUE(writes(1));
  ASSERT_TRUE(eventually([&] { return engine->getInt("savedbytes") > 0; }));
  queue({20}, {cut(0, true, true, options(SaveFileFormat::Sxm))});
  ASSERT_TRUE(eventually([&] { return engine->getInt("savedbytes") == 0; }));
  EXPECT_EQ(writers.log().calls().size(), 1u);
  EXPECT_EQ(carrier.pop(), nullptr);
}

TEST_F(SaveEngineTest, ADirectoryChangeMovesTheWritersAndIsPublishedWithAnOpeningCut) {
  engine->selectPaths({kA});
  engine->start();
  queue({10}, {cut(0, true, true, options(SaveFileFormat::Hdf5))});
  ASSERT_TRUE(writes(1));
  // The segment of the other directory ends in this set: the writer moves, nothing is published.
  queue({20, 30}, {cut(30, false, false, options(SaveFileFormat::Hdf5, "other"))});
  ASSERT_TRUE(writes(2));
  const auto calls = writers.log().calls();
  EXPECT_EQ(calls[1].settings.folder, (fs::path(directory) / "other").string());
  EXPECT_EQ(calls[1].samples.at(kA), std::vector<std::vector<uint64_t>>{{20}});
  EXPECT_EQ(calls[1].settings.sequence, 1u);
  EXPECT_EQ(engine->getString("directory"), (fs::path(directory) / "stream_000").string());
  queue({40}, {cut(0, true, true, options(SaveFileFormat::Hdf5, "other"))});
  ASSERT_TRUE(writes(3));
  EXPECT_TRUE(eventually([&] {
    return engine->getString("directory") == (fs::path(directory) / "other" / "stream_002").string();
  }));
}

TEST_F(SaveEngineTest, AFailedWriteIsLoggedAndReportedOncePerKind) {
  LogCapture capture;
  engine->selectPaths({kA});
  engine->start();
  writers.log().failNext(FakeWriterLog::Failure::Write, 2);
  const SaveOptions hdf5 = options(SaveFileFormat::Hdf5);
  queue({10}, {cut(0, true, true, hdf5)});
  queue({20}, {cut(0, true, true, hdf5)});
  queue({30}, {cut(0, true, true, hdf5)});
  ASSERT_TRUE(writes(1));
  EXPECT_EQ(writers.log().calls().size(), 1u) << "the third set was written";
  std::exception_ptr failure = carrier.pop();
  ASSERT_NE(failure, nullptr);
  try {
    std::rethrow_exception(failure);
  } catch (const QVException& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Could not write file '", 0), 0u) << e.what();
  }
  EXPECT_EQ(carrier.pop(), nullptr) << "the same kind of failure is reported once";
  const std::string text = capture.text();
  EXPECT_NE(text.find("[error] Exception: Could not write file '"), std::string::npos) << text;
  EXPECT_EQ(text.find("[error]"), text.rfind("[error]"));
}

TEST_F(SaveEngineTest, AFormatWithoutWriterIsReported) {
  engine->selectPaths({kA});
  engine->start();
  queue({10}, {cut(0, true, true, options(SaveFileFormat::ZView))});
  std::exception_ptr failure;
  ASSERT_TRUE(eventually([&] { return (failure = carrier.pop()) != nullptr; }));
  try {
    std::rethrow_exception(failure);
  } catch (const QVException& e) {
    EXPECT_EQ(std::string(e.what()), "File format ZView (2) is not available: its writer is not built.");
  }
  EXPECT_EQ(writers.log().calls().size(), 0u);
}

TEST_F(SaveEngineTest, NodesTheFormatLeavesOutAreNamedOnceInAWarning) {
  const IntegersOnlyScope scope(SaveFileFormat::Hdf5);
  LogCapture capture;
  engine->selectPaths({kA, kB});
  engine->start();
  const SaveOptions hdf5 = options(SaveFileFormat::Hdf5);
  for (uint64_t timestamp : {10, 20}) {
    CoreNodeTree set;
    auto integers = std::make_shared<qvData<CoreInteger>>(false);
    integers->growBy(1);
    integers->lastChunk().samples.emplace_back(timestamp, 7);
    set[kA] = integers;
    set[kB] = chunkedDoubles({{1, {timestamp}}});
    engine->queueChunkSet(set, {cut(0, true, true, hdf5)});
  }
  ASSERT_TRUE(writes(2));
  const std::string text = capture.text();
  const std::string warning = "File format HDF5 holds only integers; these nodes are left out of the file: " +
                              std::string(kB) + ": values.";
  EXPECT_NE(text.find(warning), std::string::npos) << text;
  EXPECT_EQ(text.find(warning), text.rfind(warning)) << "one warning for the same nodes";
}

}  // namespace
}  // namespace quvane::test
