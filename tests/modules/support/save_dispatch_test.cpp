#include "quvane/module_support/save_dispatch.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include <boost/filesystem/operations.hpp>

#include "quvane/test/fake_save_writer.hpp"
#include "quvane/foundation/device_type.hpp"
#include "quvane/nodes/qv_data_scalar.hpp"
#include "quvane/test/log_capture.hpp"

namespace quvane {
namespace {

namespace fs = boost::filesystem;
using test::chunkedDoubles;
using test::FakeWriterLog;
using test::InstalledFakeWriters;

const std::vector<SaveFileFormat> kAllFormats = {SaveFileFormat::Mat, SaveFileFormat::Csv, SaveFileFormat::ZView,
                                                 SaveFileFormat::Sxm, SaveFileFormat::Hdf5};

SaveOptions optionsFor(SaveFileFormat format, SaveMode mode, const std::string& directory) {
  SaveOptions options;
  options.fileFormat = static_cast<uint32_t>(format);
  options.csvSeparator = ",";
  options.csvLocale = "C";
  options.directory = directory;
  options.mode = static_cast<int32_t>(mode);
  return options;
}

std::vector<std::string> entriesOf(const fs::path& folder) {
  std::set<std::string> names;
  if (fs::exists(folder)) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.insert(entry.path().filename().string());
    }
  }
  return {names.begin(), names.end()};
}

class SaveDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / fs::unique_path("save_dispatch_%%%%-%%%%-%%%%");
    directory_ = (root_ / "saves").string();
  }
  void TearDown() override { fs::remove_all(root_); }

  CoreNodeTree deviceTree() {
    CoreNodeTree tree;
    tree["/dev1/demods/0/sample"] = chunkedDoubles({{10, {1, 2}}, {20, {3}}});
    tree["/dev1/demods/1/sample"] = chunkedDoubles({{10, {5}}});
    return tree;
  }

  std::exception_ptr save(SaveInterface& dispatch, const std::string& fileName, SaveFileFormat format,
                          SaveMode mode = SaveMode::All) {
    CoreNodeTree tree = deviceTree();
    return dispatch.save(tree, directory_, fileName, optionsFor(format, mode, directory_), "sweeper", DeviceType());
  }

  fs::path root_;
  std::string directory_;
  InstalledFakeWriters writers_{kAllFormats};
  FakeWriterLog& log_ = writers_.log();
};

TEST_F(SaveDispatch, EachManualSaveTakesANewNumberedFolder) {
  SaveInterface dispatch("");
  fs::create_directories(directory_);
  fs::create_directory(fs::path(directory_) / "sweep_000");
  fs::create_directory(fs::path(directory_) / "sweep_007");
  std::ofstream(fs::path(directory_) / "sweep_050") << "a plain file is no sequence";
  std::ofstream(fs::path(directory_) / "sweep_009") << "nor is this one, and it is not overwritten";

  EXPECT_EQ(save(dispatch, "sweep", SaveFileFormat::Hdf5), nullptr);
  EXPECT_EQ(save(dispatch, "sweep", SaveFileFormat::Hdf5), nullptr);
  const auto calls = log_.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].settings.sequence, 8u);
  // The plain file sweep_009 is stepped over.
  EXPECT_EQ(calls[1].settings.sequence, 10u);
  EXPECT_EQ(dispatch.sequenceNumber(), 10u);
  EXPECT_EQ(calls[0].settings.folder, directory_);
  EXPECT_EQ(calls[0].file, (fs::path(directory_) / "sweep_008" / "sweep_00000.txt").string());
  EXPECT_EQ(entriesOf(directory_), (std::vector<std::string>{"sweep_000", "sweep_007", "sweep_008", "sweep_009",
                                                             "sweep_010", "sweep_050"}));
  EXPECT_TRUE(fs::is_regular_file(fs::path(directory_) / "sweep_009"));
}

TEST_F(SaveDispatch, NamesAreDecodedOnceAndSanitisedAfterIt) {
  struct Case {
    const char* fileName;
    const char* folder;
  };
  const Case cases[] = {
      {"a/b&c", "ab&amp;c_000"},
      {"&#65;x", "Ax_000"},
      // A reference that decodes to another reference stays text; no second decode makes a "/".
      {"&#38;#47;x", "&#47;x_000"},
      {"&#47;..&#47;up", "up_000"},
      {"..\\..\\win", "win_000"},
  };
  for (const Case& c : cases) {
    fs::remove_all(directory_);
    SaveInterface dispatch("");
    EXPECT_EQ(save(dispatch, c.fileName, SaveFileFormat::Mat), nullptr) << c.fileName;
    EXPECT_EQ(entriesOf(directory_), std::vector<std::string>{c.folder}) << c.fileName;
    // The writer gets the name as given and names its files with the same functions.
    EXPECT_EQ(log_.calls().back().settings.baseName, c.fileName);
    EXPECT_EQ(entriesOf(fs::path(directory_) / c.folder).size(), 1u) << c.fileName;
  }
}

TEST_F(SaveDispatch, WritersAreMadeWithTheSettingsOfTheirFormat) {
  struct Case {
    SaveFileFormat format;
    SaveMode mode;
    bool truncate;
    bool advance;
    bool finishes;
  };
  const Case cases[] = {
      {SaveFileFormat::Mat, SaveMode::All, true, false, false},
      {SaveFileFormat::Csv, SaveMode::All, false, false, true},
      {SaveFileFormat::Csv, SaveMode::AutoSaveAll, false, true, true},
      {SaveFileFormat::ZView, SaveMode::All, true, false, false},
      {SaveFileFormat::ZView, SaveMode::AutoSaveAll, false, true, false},
      {SaveFileFormat::Sxm, SaveMode::Selected, true, false, false},
      {SaveFileFormat::Hdf5, SaveMode::All, true, false, false},
      {SaveFileFormat::Hdf5, SaveMode::AutoSaveAll, true, true, false},
      // A mode outside 0 to 3 is a manual save.
      {SaveFileFormat::Hdf5, static_cast<SaveMode>(9), true, false, false},
  };
  SaveInterface dispatch("sub");
  const DeviceType device(deviceTypeName(DeviceTypeEnum::Dornik), "");
  for (const Case& c : cases) {
    const size_t before = log_.finishedSequences().size();
    SaveOptions options = optionsFor(c.format, c.mode, directory_);
    options.hdf5FileMode = 1;
    CoreNodeTree tree = deviceTree();
    ASSERT_EQ(dispatch.save(tree, directory_, "run", options, "DAQ", device), nullptr);
    const test::WriterCall call = log_.calls().back();
    const auto what = saveFileFormatName(call.format) + " mode " + std::to_string(static_cast<int>(c.mode));
    EXPECT_EQ(call.format, static_cast<uint32_t>(c.format)) << what;
    EXPECT_EQ(call.settings.folder, (fs::path(directory_) / "sub").string()) << what;
    EXPECT_EQ(call.settings.baseName, isAutomaticSave(options.mode) ? "run_autosave" : "run") << what;
    EXPECT_EQ(call.settings.truncate, c.truncate) << what;
    EXPECT_EQ(call.settings.advanceAfterStep, c.advance) << what;
    EXPECT_EQ(call.settings.csvSeparator, ",") << what;
    EXPECT_EQ(call.csvLocale, "C") << what;
    EXPECT_EQ(call.settings.moduleName, "DAQ") << what;
    EXPECT_EQ(call.settings.deviceType.type(), DeviceTypeEnum::Dornik) << what;
    EXPECT_EQ(call.settings.hdf5FileMode, 1) << what;
    EXPECT_EQ(log_.finishedSequences().size(), before + (c.finishes ? 1 : 0)) << what;
    EXPECT_EQ(call.created.size(), 2u) << what;
  }
}

TEST_F(SaveDispatch, AutomaticSavesContinueOneSequence) {
  SaveInterface dispatch("");
  fs::create_directories(fs::path(directory_) / "run_autosave_004");
  // Before any AutoSaveAll, AutoSaveNew writes into sequence 0.
  ASSERT_EQ(save(dispatch, "run", SaveFileFormat::Csv, SaveMode::AutoSaveNew), nullptr);
  ASSERT_EQ(save(dispatch, "run", SaveFileFormat::Csv, SaveMode::AutoSaveAll), nullptr);
  ASSERT_EQ(save(dispatch, "run", SaveFileFormat::Csv, SaveMode::AutoSaveNew), nullptr);
  ASSERT_EQ(save(dispatch, "run", SaveFileFormat::Csv, SaveMode::AutoSaveNew), nullptr);
  // A manual save in between takes a folder of its own and leaves the automatic count alone.
  ASSERT_EQ(save(dispatch, "run", SaveFileFormat::Csv, SaveMode::All), nullptr);
  ASSERT_EQ(save(dispatch, "run", SaveFileFormat::Csv, SaveMode::AutoSaveNew), nullptr);

  const auto calls = log_.calls();
  ASSERT_EQ(calls.size(), 6u);
  const std::vector<uint64_t> sequences = {0, 5, 5, 5, 0, 5};
  // Each write of the two-chunk tree uses two chunk slots.
  const std::vector<uint64_t> offsets = {0, 0, 2, 4, 0, 2};
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].settings.sequence, sequences[i]) << i;
    EXPECT_EQ(calls[i].settings.chunkOffset, offsets[i]) << i;
  }
  EXPECT_EQ(calls[4].settings.baseName, "run");
  EXPECT_EQ(dispatch.autoSaveSequenceNumber(), 5u);
  EXPECT_EQ(dispatch.chunkOffset(), 4u);
  EXPECT_EQ(entriesOf(directory_),
            (std::vector<std::string>{"run_000", "run_autosave_000", "run_autosave_004", "run_autosave_005"}));
  EXPECT_EQ(entriesOf(fs::path(directory_) / "run_autosave_005"),
            (std::vector<std::string>{"run_autosave_00000.txt", "run_autosave_00002.txt", "run_autosave_00004.txt"}));
}

TEST_F(SaveDispatch, AutomaticMatSavesWriteOneFilePerChunkPosition) {
  SaveInterface dispatch("");
  CoreNodeTree tree;
  tree["/dev1/a"] = chunkedDoubles({{10, {1}}, {20, {2, 3}}, {30, {4}}});
  tree["/dev1/b"] = chunkedDoubles({{15, {7}}});
  ASSERT_EQ(dispatch.save(tree, directory_, "m", optionsFor(SaveFileFormat::Mat, SaveMode::AutoSaveAll, directory_),
                          "scope", DeviceType()),
            nullptr);
  const auto calls = log_.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(log_.made(), 3u);
  using Chunks = std::map<std::string, std::vector<std::vector<uint64_t>>>;
  EXPECT_EQ(calls[0].samples, (Chunks{{"/dev1/a", {{1}}}, {"/dev1/b", {{7}}}}));
  EXPECT_EQ(calls[1].samples, (Chunks{{"/dev1/a", {{2, 3}}}}));
  EXPECT_EQ(calls[2].samples, (Chunks{{"/dev1/a", {{4}}}}));
  // Each part carries the header of the chunk whose samples it holds.
  EXPECT_EQ(calls[1].created.at("/dev1/a"), std::vector<uint64_t>{20});
  EXPECT_EQ(calls[2].created.at("/dev1/a"), std::vector<uint64_t>{30});
  for (size_t k = 0; k < calls.size(); ++k) {
    EXPECT_EQ(calls[k].settings.chunkOffset, k);
  }
  EXPECT_EQ(dispatch.chunkOffset(), 3u);
  EXPECT_TRUE(tree.at("/dev1/a")->empty());
}

TEST_F(SaveDispatch, AnEmptyTreeOnlyCreatesTheDirectory) {
  SaveInterface dispatch("");
  CoreNodeTree empty;
  EXPECT_EQ(dispatch.save(empty, directory_, "x", optionsFor(SaveFileFormat::Hdf5, SaveMode::All, directory_), "m",
                          DeviceType()),
            nullptr);
  EXPECT_TRUE(fs::is_directory(directory_));
  EXPECT_TRUE(entriesOf(directory_).empty());
  EXPECT_EQ(log_.made(), 0u);
}

TEST_F(SaveDispatch, AFormatThatCannotBeWrittenIsAnErrorAndLeavesNoFolder) {
  struct Case {
    uint32_t format;
    const char* text;
  };
  const Case cases[] = {
      {7, "Invalid file format: 7."},
      {5, "Invalid file format: 5."},
      {static_cast<uint32_t>(SaveFileFormat::Sxm), "File format SXM (3) is not available: its writer is not built."},
  };
  installSaveWriter(SaveFileFormat::Sxm, {});
  test::LogCapture capture;
  SaveInterface dispatch("");
  for (const Case& c : cases) {
    capture.clear();
    CoreNodeTree tree = deviceTree();
    SaveOptions options = optionsFor(SaveFileFormat::Mat, SaveMode::All, directory_);
    options.fileFormat = c.format;
    std::exception_ptr failure = dispatch.save(tree, directory_, "sweep", options, "m", DeviceType());
    ASSERT_NE(failure, nullptr) << c.text;
    try {
      std::rethrow_exception(failure);
    } catch (const QVAPIException& e) {
      EXPECT_EQ(std::string(e.what()), c.text);
    }
    const std::string logged = capture.text();
    EXPECT_NE(logged.find("[error] Error: "), std::string::npos) << logged;
    EXPECT_NE(logged.find(c.text), std::string::npos) << logged;
    EXPECT_TRUE(entriesOf(directory_).empty()) << c.text;
  }
  EXPECT_EQ(log_.made(), 0u);
  // The next request is handled normally.
  EXPECT_EQ(save(dispatch, "sweep", SaveFileFormat::Hdf5), nullptr);
  EXPECT_EQ(entriesOf(directory_), std::vector<std::string>{"sweep_000"});
}

TEST_F(SaveDispatch, AFailedOpenOrWriteIsReturnedAndLogged) {
  SaveInterface dispatch("");
  test::LogCapture capture;
  for (auto failure : {FakeWriterLog::Failure::Open, FakeWriterLog::Failure::Write}) {
    capture.clear();
    log_.failNext(failure);
    std::exception_ptr result = save(dispatch, "sweep", SaveFileFormat::Csv);
    ASSERT_NE(result, nullptr);
    try {
      std::rethrow_exception(result);
    } catch (const QVException& e) {
      EXPECT_EQ(e.code(), QV_ERROR_FILE);
      EXPECT_NE(capture.text().find(e.what()), std::string::npos) << capture.text();
    }
    // A failed write does not finish the sequence.
    EXPECT_TRUE(log_.finishedSequences().empty());
  }
  // The failed saves kept their numbers; the next one takes a new folder.
  EXPECT_EQ(save(dispatch, "sweep", SaveFileFormat::Csv), nullptr);
  EXPECT_EQ(log_.calls().back().settings.sequence, 2u);
}

TEST_F(SaveDispatch, AFailedWriteKeepsItsFilesUnderANameThatSaysSo) {
  SaveInterface dispatch("");
  const FakeWriterLog::Failure failures[] = {FakeWriterLog::Failure::Write, FakeWriterLog::Failure::Open,
                                             FakeWriterLog::Failure::RuntimeError};
  uint64_t sequence = 0;
  for (const auto failure : failures) {
    log_.failNext(failure);
    const std::string folder = "sweep_00" + std::to_string(sequence);
    try {
      EXPECT_NE(save(dispatch, "sweep", SaveFileFormat::Csv), nullptr);
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "disk full");
    }
    EXPECT_EQ(dispatch.incompleteFolder(), (fs::path(directory_) / ("incomplete_" + folder)).string());
    EXPECT_FALSE(fs::exists(fs::path(directory_) / folder)) << folder;
    ++sequence;
  }
  // A written file went with its folder.
  EXPECT_TRUE(fs::is_regular_file(fs::path(directory_) / "incomplete_sweep_000" / "sweep_00000.txt"));
  // The next save takes the next number and leaves no note.
  EXPECT_EQ(save(dispatch, "sweep", SaveFileFormat::Csv), nullptr);
  EXPECT_EQ(dispatch.incompleteFolder(), "");
  EXPECT_EQ(entriesOf(directory_), (std::vector<std::string>{"incomplete_sweep_000", "incomplete_sweep_001",
                                                             "incomplete_sweep_002", "sweep_003"}));
}

TEST_F(SaveDispatch, AFormatThatHoldsNoneOfTheResultsIsRefusedBeforeAnyFolder) {
  const test::IntegersOnlyScope scope(SaveFileFormat::ZView);
  SaveInterface dispatch("");
  struct Case {
    std::vector<std::string> paths;
    const char* text;
  };
  const Case cases[] = {
      {{"/dev1/a"}, "File format ZView holds only integers, and these results have none (/dev1/a: values)."},
      {{"/dev1/a", "/dev1/b", "/dev1/c", "/dev1/d", "/dev1/e"},
       "File format ZView holds only integers, and these results have none (/dev1/a: values, /dev1/b: values, "
       "/dev1/c: values, ...)."},
  };
  for (const Case& c : cases) {
    CoreNodeTree tree;
    for (const std::string& path : c.paths) {
      tree[path] = chunkedDoubles({{10, {1}}});
    }
    const SaveOptions options = optionsFor(SaveFileFormat::ZView, SaveMode::All, directory_);
    std::exception_ptr failure = dispatch.save(tree, directory_, "zview", options, "m", DeviceType());
    ASSERT_NE(failure, nullptr) << c.text;
    try {
      std::rethrow_exception(failure);
    } catch (const QVAPIException& e) {
      EXPECT_EQ(std::string(e.what()), c.text);
    }
    EXPECT_TRUE(entriesOf(directory_).empty()) << c.text;
    EXPECT_EQ(dispatch.incompleteFolder(), "");
  }
  EXPECT_EQ(log_.made(), 0u);
  // One node of the format's kind is enough: the save is written.
  CoreNodeTree tree;
  tree["/dev1/a"] = chunkedDoubles({{10, {1}}});
  auto integers = std::make_shared<qvData<CoreInteger>>(false);
  integers->growBy(1);
  integers->lastChunk().samples.emplace_back(5, 7);
  tree["/dev1/n"] = integers;
  const SaveOptions options = optionsFor(SaveFileFormat::ZView, SaveMode::All, directory_);
  EXPECT_EQ(dispatch.save(tree, directory_, "zview", options, "m", DeviceType()), nullptr);
  EXPECT_EQ(entriesOf(directory_), std::vector<std::string>{"zview_000"});
}

TEST_F(SaveDispatch, AFailedDirectoryLeavesTheSaveAndIsTriedAgain) {
  SaveInterface dispatch("");
  fs::create_directories(root_);
  std::ofstream(directory_) << "a file where the directory should be";
  CoreNodeTree tree = deviceTree();
  const SaveOptions options = optionsFor(SaveFileFormat::Hdf5, SaveMode::All, directory_);
  try {
    dispatch.save(tree, directory_, "x", options, "m", DeviceType());
    ADD_FAILURE() << "no exception";
  } catch (const QVException& e) {
    EXPECT_EQ(e.code(), QV_ERROR_FILE);
    EXPECT_NE(std::string(e.what()).find("Could not create directory '"), std::string::npos) << e.what();
  }
  fs::remove(directory_);
  EXPECT_EQ(dispatch.save(tree, directory_, "x", options, "m", DeviceType()), nullptr);
  EXPECT_EQ(entriesOf(directory_), std::vector<std::string>{"x_000"});
}

TEST_F(SaveDispatch, ConcurrentSavesNeverShareAFolder) {
  // Several modules saving under one name into one directory, among older folders and plain files.
  fs::create_directories(directory_);
  fs::create_directory(fs::path(directory_) / "race_000");
  fs::create_directory(fs::path(directory_) / "race_004");
  std::ofstream(fs::path(directory_) / "race_005") << "plain";
  std::ofstream(fs::path(directory_) / "race_020") << "plain";
  constexpr int kModules = 6;
  constexpr int kSaves = 8;
  std::vector<std::thread> threads;
  std::vector<int> failures(kModules, 0);
  for (int m = 0; m < kModules; ++m) {
    threads.emplace_back([&, m] {
      SaveInterface dispatch("");
      for (int i = 0; i < kSaves; ++i) {
        CoreNodeTree tree = deviceTree();
        if (dispatch.save(tree, directory_, "race", optionsFor(SaveFileFormat::Hdf5, SaveMode::All, directory_), "m",
                          DeviceType()) != nullptr) {
          ++failures[m];
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(failures, std::vector<int>(kModules, 0));
  std::set<uint64_t> sequences;
  for (const auto& call : log_.calls()) {
    sequences.insert(call.settings.sequence);
  }
  ASSERT_EQ(sequences.size(), static_cast<size_t>(kModules * kSaves));
  EXPECT_EQ(*sequences.begin(), 6u);
  EXPECT_EQ(sequences.count(20), 0u);
  EXPECT_EQ(*sequences.rbegin(), static_cast<uint64_t>(6 + kModules * kSaves));
  for (uint64_t sequence : sequences) {
    const fs::path folder = fs::path(directory_) / appendSequenceSuffix("race", sequence);
    EXPECT_EQ(entriesOf(folder), std::vector<std::string>{"race_00000.txt"}) << folder;
  }
  EXPECT_TRUE(fs::is_regular_file(fs::path(directory_) / "race_020"));
}

}  // namespace
}  // namespace quvane
