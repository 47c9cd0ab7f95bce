#include "quvane/module_support/save_background.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <boost/filesystem/operations.hpp>

#include "quvane/test/fake_save_writer.hpp"
#include "quvane/test/eventually.hpp"
#include "quvane/test/log_capture.hpp"
#include "quvane/threading/exception_carrier.hpp"

namespace quvane {
namespace {

namespace fs = boost::filesystem;
using detail::SaveBackground;
using test::chunkedDoubles;
using test::FakeWriterLog;
using test::InstalledFakeWriters;
using test::eventually;

// Long enough for any machine; the tests never wait for it to pass.

size_t countOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

class SaveBackgroundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = (fs::temp_directory_path() / fs::unique_path("save_background_%%%%-%%%%-%%%%")).string();
  }
  void TearDown() override {
    background_->join();
    fs::remove_all(directory_);
  }

  SaveOptions options(SaveMode mode = SaveMode::All) const {
    SaveOptions o;
    o.fileFormat = static_cast<uint32_t>(SaveFileFormat::Hdf5);
    o.directory = directory_;
    o.mode = static_cast<int32_t>(mode);
    return o;
  }

  uint64_t enqueueTwoChunks(const std::string& fileName) {
    CoreNodeTree tree;
    tree["/dev7/demods/0/sample"] = chunkedDoubles({{1, {1}}, {2, {2}}});
    return background_->enqueue(tree, fileName, options(), "DAQ", DeviceType());
  }

  void start() { background_->start(); }
  bool drained() {
    return eventually([this] { return background_->pendingCount() == 0; });
  }

  std::string directory_;
  InstalledFakeWriters writers_{{SaveFileFormat::Hdf5}};
  FakeWriterLog& log_ = writers_.log();
  threading::ExceptionCarrier carrier_{16};
  std::shared_ptr<SaveBackground> background_ = SaveBackground::make("SaveBackgroundTest", carrier_, "");
};

TEST_F(SaveBackgroundTest, OnlyDeviceNodesAreWritten) {
  CoreNodeTree tree;
  tree["/dev123/demods/0/sample"] = chunkedDoubles({{1, {10, 11}}});
  tree["/DEV123/demods/1/sample"] = chunkedDoubles({{1, {12}}});
  tree["/sweep/grid"] = chunkedDoubles({{1, {13}}});
  tree["/devx/a"] = chunkedDoubles({{1, {14}}});
  tree["/qv/x/dev1/b"] = chunkedDoubles({{1, {15}}});
  EXPECT_EQ(background_->enqueue(tree, "f", options(), "DAQ", DeviceType()), 1u);
  // The caller's tree keeps its nodes, emptied of their chunks.
  ASSERT_EQ(tree.size(), 5u);
  for (const auto& [path, node] : tree) {
    EXPECT_TRUE(node->empty()) << path;
  }
  start();
  ASSERT_TRUE(drained());
  const auto calls = log_.calls();
  ASSERT_EQ(calls.size(), 1u);
  using Chunks = std::map<std::string, std::vector<std::vector<uint64_t>>>;
  EXPECT_EQ(calls[0].samples, (Chunks{{"/DEV123/demods/1/sample", {{12}}}, {"/dev123/demods/0/sample", {{10, 11}}}}));
  EXPECT_EQ(calls[0].settings.moduleName, "DAQ");
  EXPECT_EQ(calls[0].settings.folder, directory_);
  EXPECT_EQ(carrier_.pop(), nullptr);
}

TEST_F(SaveBackgroundTest, SaveTreeTakesTheChunksItsModeSelects) {
  CoreNodeTree tree;
  auto node = chunkedDoubles({{100, {1}}, {200, {2}}, {300, {3}}});
  node->chunkHeader(1)->history_status = ChunkHeader::kHistorySelected;
  tree["/dev1/a"] = node;

  struct Step {
    SaveMode mode;
    std::vector<uint64_t> created;  // chunks handed to the writer; empty: nothing written
  };
  const Step steps[] = {
      {SaveMode::AutoSaveNew, {100, 200, 300}},
      {SaveMode::AutoSaveNew, {}},
      {SaveMode::Selected, {200}},
      {SaveMode::AutoSaveNew, {}},
      {SaveMode::All, {100, 200, 300}},
      {SaveMode::AutoSaveAll, {100, 200, 300}},
  };
  start();
  for (const Step& step : steps) {
    const size_t before = log_.calls().size();
    background_->enqueueTree(tree, "t", options(step.mode), "scope", DeviceType());
    ASSERT_TRUE(drained());
    // The caller's tree is left as it was.
    ASSERT_EQ(node->chunks(), 3u);
    const auto calls = log_.calls();
    if (step.created.empty()) {
      EXPECT_EQ(calls.size(), before) << static_cast<int>(step.mode);
    } else {
      ASSERT_EQ(calls.size(), before + 1) << static_cast<int>(step.mode);
      EXPECT_EQ(calls.back().created.at("/dev1/a"), step.created) << static_cast<int>(step.mode);
    }
    if (step.mode == SaveMode::AutoSaveNew && step.created.empty()) {
      // A new chunk is taken by the next incremental save, alone.
      node->growBy(1);
      node->lastChunk().header->created_timestamp = 400;
      background_->enqueueTree(tree, "t", options(SaveMode::AutoSaveNew), "scope", DeviceType());
      ASSERT_TRUE(drained());
      EXPECT_EQ(log_.calls().back().created.at("/dev1/a"), std::vector<uint64_t>{400});
      node->chunkList().pop_back();
    }
  }
}

TEST_F(SaveBackgroundTest, SaveTreeOfANodeWithoutChunksQueuesNothing) {
  CoreNodeTree tree;
  tree["/dev1/a"] = chunkedDoubles({{5, {1}}});
  tree["/dev1/b"] = chunkedDoubles({});
  try {
    background_->enqueueTree(tree, "t", options(SaveMode::All), "m", DeviceType());
    ADD_FAILURE() << "no exception";
  } catch (const QVAPIException& e) {
    EXPECT_EQ(std::string(e.what()), "Accessing last data chunk on empty data.");
  }
  EXPECT_EQ(background_->pendingCount(), 0u);
  EXPECT_EQ(background_->queuedCount(), 0u);
  // An incremental save leaves such a node out instead.
  EXPECT_EQ(background_->enqueueTree(tree, "t", options(SaveMode::AutoSaveNew), "m", DeviceType()), 1u);
}

TEST_F(SaveBackgroundTest, OnlyIncrementalSavesDropTheOldestRequest) {
  test::LogCapture capture;
  CoreNodeTree tree;
  tree["/dev1/a"] = chunkedDoubles({{5, {1}}});
  for (size_t i = 0; i < SaveBackground::kAutoSaveQueueLimit; ++i) {
    background_->enqueueTree(tree, "first" + std::to_string(i), options(SaveMode::All), "m", DeviceType());
  }
  const std::string warning = "Saving cannot keep up with the volume of data. Dropping oldest save request";
  EXPECT_EQ(background_->enqueueTree(tree, "n1", options(SaveMode::AutoSaveNew), "m", DeviceType()), 201u);
  EXPECT_FALSE(capture.contains(warning));
  EXPECT_EQ(background_->enqueueTree(tree, "n2", options(SaveMode::AutoSaveNew), "m", DeviceType()), 201u);
  EXPECT_EQ(countOf(capture.text(), warning), 1u);
  EXPECT_TRUE(capture.hasLine("warning", warning));
  // Requests of the module's own save parameters and other modes are never dropped.
  for (int i = 0; i < 300; ++i) {
    background_->enqueueTree(tree, "all", options(SaveMode::All), "m", DeviceType());
    enqueueTwoChunks("own");
  }
  EXPECT_EQ(background_->queuedCount(), 801u);
  EXPECT_EQ(background_->pendingCount(), 801u);
  EXPECT_EQ(countOf(capture.text(), warning), 1u);
  // The dropped one was the oldest: the first written request is "first1".
  log_.failNext(FakeWriterLog::Failure::None, 0);
  start();
  ASSERT_TRUE(eventually([this] { return !log_.calls().empty(); }));
  EXPECT_EQ(log_.calls().front().settings.baseName, "first1");
}

TEST_F(SaveBackgroundTest, AStopLetsTheThreadWriteWhatWasQueuedBeforeItEnds) {
  log_.setGate(false);
  start();
  enqueueTwoChunks("a");
  ASSERT_TRUE(eventually([this] { return log_.waitingAtGate() == 1; }));
  for (int i = 0; i < 5; ++i) {
    enqueueTwoChunks("queued");
  }
  background_->stop();
  EXPECT_TRUE(background_->isRunning());
  log_.setGate(true);
  ASSERT_TRUE(eventually([this] { return !background_->isRunning(); }));
  background_->join();
  EXPECT_EQ(log_.calls().size(), 6u);
  EXPECT_EQ(background_->queuedCount(), 0u);
  EXPECT_EQ(background_->pendingCount(), 0u);
  // What a thread that never ran left is written on the caller's thread at the end.
  enqueueTwoChunks("late");
  background_->writeQueued();
  EXPECT_EQ(log_.calls().size(), 7u);
  EXPECT_EQ(background_->pendingCount(), 0u);
}

// A save that its caller waits for tells that caller how it ended, and the owner hears nothing of
// it; one whose waiter gave up, or that is dropped unwritten, reaches the owner, naming its file.
TEST_F(SaveBackgroundTest, ASaveThatIsWaitedForTellsItsWaiterAlone) {
  start();
  CoreNodeTree tree;
  tree["/dev7/demods/0/sample"] = chunkedDoubles({{1, {1}}});
  const auto written = std::make_shared<detail::SaveOutcome>();
  background_->enqueue(tree, "kept", options(), "DAQ", DeviceType(), background_->claim(written, "kept"));
  EXPECT_NO_THROW(written->await(nullptr));
  const auto refused = std::make_shared<detail::SaveOutcome>();
  background_->refuse("nothing", "There are no results to save.", background_->claim(refused, "nothing"));
  try {
    refused->await(nullptr);
    ADD_FAILURE() << "the refused save was not told";
  } catch (const QVAPIException& e) {
    EXPECT_STREQ(e.what(), "Save of 'nothing' failed: There are no results to save.");
  }
  EXPECT_EQ(carrier_.pop(), nullptr);

  const auto gaveUp = std::make_shared<detail::SaveOutcome>();
  EXPECT_EQ(gaveUp->abandon(), nullptr);
  background_->refuse("late", "There are no results to save.", background_->claim(gaveUp, "late"));
  const auto dropped = std::make_shared<detail::SaveOutcome>();
  dropped->abandon();
  { detail::SaveClaim claim = background_->claim(dropped, "unmade"); }
  const std::string reports[] = {"Save of 'late' failed: There are no results to save.",
                                 "Save of 'unmade' was not written: the module ended before it was made."};
  for (const std::string& report : reports) {
    try {
      carrier_.rethrowFirst();
      ADD_FAILURE() << "not reported: " << report;
    } catch (const QVAPIException& e) {
      EXPECT_EQ(e.what(), report);
    }
  }
  EXPECT_EQ(carrier_.pop(), nullptr);
}

TEST_F(SaveBackgroundTest, AFailedSaveIsLoggedAndReachesTheOwner) {
  struct Case {
    FakeWriterLog::Failure failure;
    const char* logged;
    const char* reported;
    int32_t code;
  };
  const Case cases[] = {
      {FakeWriterLog::Failure::Open, "[error] Error: ", "Save of 'a' failed: Could not open file '", QV_ERROR_FILE},
      {FakeWriterLog::Failure::Write, "[error] Error: ", "Save of 'a' failed: Could not write file '", QV_ERROR_FILE},
      {FakeWriterLog::Failure::RuntimeError, "[error] std::exception: ", "Save of 'a' failed: disk full",
       QV_ERROR_GENERAL},
  };
  test::LogCapture capture;
  start();
  for (const Case& c : cases) {
    capture.clear();
    log_.failNext(c.failure);
    enqueueTwoChunks("a");
    enqueueTwoChunks("b");
    // When the count drops to 0 the failure is already with the owner.
    ASSERT_TRUE(drained());
    std::exception_ptr failure = carrier_.pop();
    ASSERT_NE(failure, nullptr) << c.reported;
    try {
      std::rethrow_exception(failure);
    } catch (const QVException& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.reported, 0), 0u) << e.what();
      EXPECT_EQ(e.code(), c.code);
    }
    EXPECT_EQ(carrier_.pop(), nullptr);
    EXPECT_EQ(countOf(capture.text(), "[error]"), 1u) << capture.text();
    EXPECT_NE(capture.text().find(c.logged), std::string::npos) << capture.text();
    // The next request was written: the thread goes on.
    EXPECT_EQ(log_.calls().back().settings.baseName, "b");
    EXPECT_TRUE(background_->isRunning());
  }
}

TEST_F(SaveBackgroundTest, AFailedWriteTellsTheOwnerWhereItsFilesWereKept) {
  start();
  log_.failNext(FakeWriterLog::Failure::Write);
  enqueueTwoChunks("a");
  ASSERT_TRUE(drained());
  const fs::path kept = fs::path(directory_) / "incomplete_a_000";
  try {
    carrier_.rethrowFirst();
    ADD_FAILURE() << "no failure reported";
  } catch (const QVException& e) {
    // The file is named where it is now.
    EXPECT_EQ(std::string(e.what()), "Save of 'a' failed: Could not write file '" +
                                         (kept / "a_00000.txt").string() +
                                         "'. The files written before the failure were kept in '" + kept.string() +
                                         "'.");
  }
  EXPECT_TRUE(fs::is_regular_file(kept / "a_00000.txt"));
  EXPECT_FALSE(fs::exists(fs::path(directory_) / "a_000"));
}

TEST_F(SaveBackgroundTest, ADirectoryThatCannotBeMadeReachesTheOwner) {
  fs::create_directories(fs::path(directory_).parent_path());
  std::ofstream(directory_) << "a file in the way";
  test::LogCapture capture;
  start();
  enqueueTwoChunks("a");
  ASSERT_TRUE(drained());
  fs::remove(directory_);
  try {
    carrier_.rethrowFirst();
    ADD_FAILURE() << "no failure reported";
  } catch (const QVException& e) {
    EXPECT_NE(std::string(e.what()).find("Could not create directory '"), std::string::npos) << e.what();
    EXPECT_EQ(e.code(), QV_ERROR_FILE);
  }
  EXPECT_NE(capture.text().find("[error] Exception: Could not create directory '"), std::string::npos)
      << capture.text();
  // The directory is tried again by the next save.
  enqueueTwoChunks("a");
  ASSERT_TRUE(drained());
  EXPECT_EQ(carrier_.pop(), nullptr);
  EXPECT_EQ(log_.calls().size(), 1u);
}

TEST_F(SaveBackgroundTest, ThreadCanBeStartedAgainAfterAStop) {
  start();
  background_->join();
  enqueueTwoChunks("later");
  start();
  ASSERT_TRUE(drained());
  EXPECT_EQ(log_.calls().size(), 1u);
}

}  // namespace
}  // namespace quvane
