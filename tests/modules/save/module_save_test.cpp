// Module saving end to end: a saving test module made by an API session against the simulated
// data server, its save parameters set and read through the session, its files written by a
// writer of our own on the background saving thread.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include <atomic>

#include <boost/filesystem/operations.hpp>

#include "quvane/test/fake_save_writer.hpp"
#include "quvane/api_session/api_session.hpp"
#include "quvane/dataserver_sim/data_server_sim.hpp"
#include "quvane/foundation/interruption.hpp"
#include "quvane/module_base/core_module.hpp"
#include "quvane/test/eventually.hpp"
#include "quvane/test/exception_text.hpp"
#include "quvane/test/log_capture.hpp"
#include "saving_test_module.hpp"

namespace quvane::test {
namespace {

namespace fs = boost::filesystem;

// The probe of a test's calls that it stops from another thread.
std::atomic<bool> stopCalls{false};

class ModuleSaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.start();
    api.connect("127.0.0.1", server.port(), QV_API_LEVEL6, "");
    handle = api.createModule(SavingTestModule::kName);
  }
  void TearDown() override {
    writers.log().setGate(true);
    fs::remove_all(directory);
  }

  SavingTestModule& module() { return dynamic_cast<SavingTestModule&>(api.getModuleByHandle(handle)); }
  int64_t saveFlag() { return api.moduleGetInt(handle, "save/save"); }
  bool saved(size_t writes) {
    return eventually([&] { return writers.log().calls().size() >= writes && saveFlag() == 0; });
  }
  /// Waits until the module ran `count` whole steps from now, so that what was asked of it is done.
  bool stepsPass(uint64_t count) {
    const uint64_t from = module().steps();
    return eventually([&] { return module().steps() >= from + count; });
  }

  const std::string directory =
      (fs::temp_directory_path() / fs::unique_path("module_save_%%%%-%%%%-%%%%")).string();
  InstalledFakeWriters writers{{SaveFileFormat::Mat, SaveFileFormat::Csv, SaveFileFormat::Hdf5}};
  sim::DataServerSim server;
  SavingTestModuleMaker maker{directory};
  ApiSession api{maker};
  uint64_t handle = 0;
};

TEST_F(ModuleSaveTest, SaveParametersClampAndCleanTheirValues) {
  LogCapture capture;
  struct IntCase {
    const char* path;
    int64_t value;
    int64_t stored;
  };
  const IntCase ints[] = {
      {"save/fileformat", 7, 4}, {"save/fileformat", -1, 0}, {"save/fileformat", 1, 1},
      {"save/saveonread", 2, 1}, {"save/saveonread", 0, 0}, {"save/save", -3, 0},
  };
  for (const IntCase& c : ints) {
    api.setModuleParameter<int64_t>(handle, c.path, c.value);
    EXPECT_EQ(api.moduleGetInt(handle, c.path), c.stored) << c.path << " " << c.value;
  }
  EXPECT_TRUE(capture.contains("[warning]")) << capture.text();

  struct StringCase {
    const char* path;
    const char* value;
    const char* stored;
  };
  const StringCase strings[] = {
      {"save/filename", "../a/b<c>", "ab&lt;c&gt;"},
      {"save/filename", "x&y", "x&amp;y"},
      // Numeric references stay for the folder names to decode once.
      {"save/filename", "&#47;z", "&#47;z"},
      {"save/csvseparator", "\t", "\t"},
      {"save/csvlocale", "de_CH", "de_CH"},
      {"save/directory", "/elsewhere/../x", "/elsewhere/../x"},
  };
  for (const StringCase& c : strings) {
    api.setModuleParameter<std::string>(handle, c.path, c.value);
    EXPECT_EQ(api.moduleGetString(handle, c.path), c.stored) << c.path;
  }
  std::vector<std::string> listed;
  for (const std::string& path : api.moduleListNodes(handle, "save/*", 0)) {
    listed.push_back(path.substr(path.find("/save/")));
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"/save/csvlocale", "/save/csvseparator", "/save/directory",
                                              "/save/fileformat", "/save/filename", "/save/save",
                                              "/save/saveonread"}));
}

TEST_F(ModuleSaveTest, SaveReadsOneUntilTheWriteIsDone) {
  module().addResultChunk(100);
  api.setModuleParameter<std::string>(handle, "save/filename", "first");
  api.setModuleParameter<int64_t>(handle, "save/fileformat", 1);
  writers.log().setGate(false);
  api.setModuleParameter<int64_t>(handle, "save/save", 1);
  EXPECT_EQ(saveFlag(), 1);
  ASSERT_TRUE(eventually([&] { return writers.log().waitingAtGate() == 1; }));
  EXPECT_EQ(saveFlag(), 1) << "the write is under way";
  writers.log().setGate(true);
  ASSERT_TRUE(saved(1));

  const WriterCall call = writers.log().calls().at(0);
  EXPECT_EQ(call.format, 1u);
  EXPECT_EQ(call.settings.baseName, "first");
  EXPECT_EQ(call.settings.folder, directory);
  EXPECT_EQ(call.settings.moduleName, "tester");
  EXPECT_EQ(call.settings.csvSeparator, ";");
  EXPECT_EQ(call.csvLocale, "C");
  // Only the device node is written, with the chunk the results held.
  EXPECT_EQ(call.created, (std::map<std::string, std::vector<uint64_t>>{{SavingTestModule::kDevicePath, {100}}}));
  EXPECT_TRUE(fs::is_regular_file(fs::path(directory) / "first_000" / "first_00000.txt"));

  // The module's save operation sets the name and the flag through its own locked sets.
  api.moduleSave(handle, "second");
  ASSERT_TRUE(saved(2));
  EXPECT_EQ(api.moduleGetString(handle, "save/filename"), "second");
  EXPECT_EQ(writers.log().calls().at(1).settings.baseName, "second");
}

TEST_F(ModuleSaveTest, EverySaveIsWrittenWithTheNameAndFormatItWasAskedWith) {
  // Saves asked for from other threads before the module thread takes the first, or while it is
  // written: "save/save" reads 1 all that time, and none of them may be lost to it. Each save
  // returns once its file is written, and keeps no other caller of the module waiting meanwhile.
  module().addResultChunk(5);
  const std::vector<std::pair<std::string, int64_t>> saves = {{"mat", 0}, {"csv", 1}, {"hdf5", 4}};
  for (const bool whileWriting : {false, true}) {
    SCOPED_TRACE(whileWriting ? "while the first is written" : "before the module thread takes them");
    const size_t before = writers.log().calls().size();
    if (whileWriting) {
      writers.log().setGate(false);
    } else {
      module().holdSteps();
    }
    std::vector<std::thread> savers;
    std::atomic<size_t> returned{0};
    for (const auto& [name, format] : saves) {
      api.setModuleParameter<int64_t>(handle, "save/fileformat", format);
      const uint64_t queuedBefore = module().savesAsked();
      savers.emplace_back([&, name = name] {
        api.moduleSave(handle, name);
        ++returned;
      });
      // The next format is set once this save has been asked for with its own.
      ASSERT_TRUE(eventually([&] { return module().savesAsked() > queuedBefore; }));
      if (whileWriting && name == saves.front().first) {
        ASSERT_TRUE(eventually([&] { return writers.log().waitingAtGate() == 1; }));
      }
    }
    EXPECT_EQ(returned, 0u) << "a save returned before its file was written";
    writers.log().setGate(true);
    module().releaseSteps();
    for (std::thread& saver : savers) saver.join();
    EXPECT_EQ(writers.log().calls().size(), before + saves.size());
    ASSERT_TRUE(saved(before + saves.size()));
    for (size_t i = 0; i < saves.size(); ++i) {
      const WriterCall call = writers.log().calls().at(before + i);
      EXPECT_EQ(call.settings.baseName, saves[i].first);
      EXPECT_EQ(call.format, static_cast<uint32_t>(saves[i].second));
    }
  }
}

TEST_F(ModuleSaveTest, SaveSetBackBeforeTheNextStepMakesNoRequest) {
  module().holdSteps();
  api.setModuleParameter<int64_t>(handle, "save/save", 1);
  api.setModuleParameter<int64_t>(handle, "save/save", 0);
  module().releaseSteps();
  ASSERT_TRUE(stepsPass(4));
  EXPECT_EQ(saveFlag(), 0);
  EXPECT_EQ(writers.log().made(), 0u);
  EXPECT_EQ(module().pendingSaves(), 0u);
}

TEST_F(ModuleSaveTest, SaveOnReadSavesWhatWasRead) {
  module().addResultChunk(7);
  api.setModuleParameter<int64_t>(handle, "save/saveonread", 1);
  api.setModuleParameter<int64_t>(handle, "save/fileformat", 4);
  for (int read = 1; read <= 2; ++read) {
    CoreNodeTree tree;
    api.moduleRead(handle, tree);
    ASSERT_EQ(tree.count(SavingTestModule::kDevicePath), 1u);
    // The reader keeps its chunks; the saving thread gets a copy.
    EXPECT_EQ(tree.at(SavingTestModule::kDevicePath)->chunks(), 1u);
    ASSERT_TRUE(saved(static_cast<size_t>(read)));
  }
  const auto calls = writers.log().calls();
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& call : calls) {
    EXPECT_EQ(call.created.at(SavingTestModule::kDevicePath), std::vector<uint64_t>{7});
    EXPECT_EQ(call.settings.baseName, "testsave");
  }
  EXPECT_NE(calls[0].settings.sequence, calls[1].settings.sequence);
}

TEST_F(ModuleSaveTest, SaveTreeWaitsForOutstandingSavesUnlessAutomatic) {
  CoreNodeTree tree;
  tree["/dev2345/demods/1/sample"] = chunkedDoubles({{1, {1}}, {2, {2}}});
  SaveOptions options;
  options.fileFormat = 0;
  options.directory = "/somewhere/else";
  writers.log().setGate(false);
  CoreModule& m = api.getModuleByHandle(handle);
  m.saveTree(tree, "tree", options, DeviceType());
  ASSERT_TRUE(eventually([&] { return writers.log().waitingAtGate() == 1; }));
  // A save of this module is outstanding: a manual one is dropped, an automatic one queued.
  m.saveTree(tree, "dropped", options, DeviceType());
  options.mode = static_cast<int32_t>(SaveMode::AutoSaveNew);
  m.saveTree(tree, "auto", options, DeviceType());
  EXPECT_EQ(module().pendingSaves(), 2u);
  writers.log().setGate(true);
  ASSERT_TRUE(eventually([&] { return module().pendingSaves() == 0; }));
  // The incremental save found no chunk newer than those the first one took: its request holds
  // an empty tree, and nothing is written for it.
  const auto calls = writers.log().calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].settings.baseName, "tree");
  // The module's directory, not the caller's.
  EXPECT_EQ(calls[0].settings.folder, directory);
  EXPECT_EQ(calls[0].created.at("/dev2345/demods/1/sample"), (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(writers.log().made(), 1u);
}

// The text of the failure that the module's next call reports; empty when none came.
std::string nextFailure(const std::function<void()>& call) {
  std::string text;
  eventually([&] {
    try {
      call();
      return false;
    } catch (const QVException& e) {
      text = e.what();
      return true;
    }
  });
  return text;
}

TEST_F(ModuleSaveTest, AFailedSaveIsTheSavesOwnError) {
  LogCapture capture;
  SavingTestModule& saving = module();
  saving.addResultChunk(3);
  writers.log().failNext(FakeWriterLog::Failure::Open);
  const std::string failure = messageOf([&] { api.moduleSave(handle, "broken"); });
  EXPECT_EQ(failure.rfind("Save of 'broken' failed: Could not open file '", 0), 0u) << failure;
  // The failed request released "save/save" too; no later call reports it again.
  ASSERT_TRUE(eventually([&] { return saveFlag() == 0; }));
  EXPECT_EQ(messageOf([&] { saveFlag(); }), "<no exception>");
  EXPECT_TRUE(capture.contains("[error] Error: ")) << capture.text();
  // The module and its saving thread go on.
  api.moduleSave(handle, "fine");
  EXPECT_EQ(writers.log().calls().back().settings.baseName, "fine");
}

TEST_F(ModuleSaveTest, AFormatWithoutWriterFailsTheSave) {
  api.setModuleParameter<int64_t>(handle, "save/fileformat", 2);
  module().addResultChunk(4);
  EXPECT_EQ(messageOf([&] { api.moduleSave(handle, "zview"); }),
            "Save of 'zview' failed: File format ZView (2) is not available: its writer is not built.");
  EXPECT_FALSE(fs::exists(fs::path(directory) / "zview_000"));
  EXPECT_EQ(writers.log().made(), 0u);
  EXPECT_EQ(messageOf([&] { saveFlag(); }), "<no exception>");
}

// Asks for a save and stops the call, as Ctrl-C does, once the save was asked for and before the
// held module thread takes it.
void interruptSave(ApiSession& api, uint64_t handle, SavingTestModule& module, const std::string& name) {
  module.holdSteps();
  const uint64_t asked = module.savesAsked();
  stopCalls = false;
  const utils::interruption::ProbeScope probe(+[] { return stopCalls.load(); });
  std::thread stopper([&] {
    eventually([&] { return module.savesAsked() > asked; });
    stopCalls = true;
  });
  const std::string text = messageOf([&] { api.moduleSave(handle, name); });
  stopper.join();
  EXPECT_EQ(text, "The call was interrupted.");
  module.releaseSteps();
}

// A save whose waiter gave up is still written; a failure it meets then is the owner's next call's,
// naming the file, or the clear's that writes it.
TEST_F(ModuleSaveTest, AnInterruptedSaveIsWrittenAndItsLaterFailureNamesIt) {
  module().addResultChunk(6);
  interruptSave(api, handle, module(), "interrupted");
  ASSERT_TRUE(saved(1));
  EXPECT_EQ(writers.log().calls().back().settings.baseName, "interrupted");

  writers.log().failNext(FakeWriterLog::Failure::Open);
  interruptSave(api, handle, module(), "failing");
  ASSERT_TRUE(eventually([&] {
    return messageOf([&] { saveFlag(); }).rfind("Save of 'failing' failed: Could not open file '", 0) == 0;
  }));

  writers.log().setGate(false);
  writers.log().failNext(FakeWriterLog::Failure::Open);
  interruptSave(api, handle, module(), "last");
  writers.log().setGate(true);
  const std::string failure = messageOf([&] { api.moduleClear(handle); });
  EXPECT_EQ(failure.rfind("Save of 'last' failed: Could not open file '", 0), 0u) << failure;
  EXPECT_EQ(messageOf([&] { api.moduleClear(api.createModule(SavingTestModule::kName)); }), "<no exception>");
}

// The device chunks that a tree read from the module holds, by created timestamp.
std::vector<uint64_t> readChunks(ApiSession& api, uint64_t handle) {
  CoreNodeTree tree;
  api.moduleRead(handle, tree);
  std::vector<uint64_t> created;
  if (const auto found = tree.find(SavingTestModule::kDevicePath); found != tree.end()) {
    for (size_t i = 0; i < found->second->chunks(); ++i) {
      created.push_back(found->second->chunkHeader(i)->created_timestamp);
    }
  }
  return created;
}

TEST_F(ModuleSaveTest, ASaveAfterAReadWritesWhatTheReadHandedOver) {
  module().setHandOverOnRead(true);
  module().addResultChunk(7);
  ASSERT_TRUE(stepsPass(2));
  EXPECT_EQ(readChunks(api, handle), std::vector<uint64_t>{7});
  // The read took the results: a second read has none, and with save on read it saves nothing,
  // so the save flag stays down for the user's own save.
  api.setModuleParameter<int64_t>(handle, "save/saveonread", 1);
  EXPECT_EQ(readChunks(api, handle), std::vector<uint64_t>{});
  EXPECT_EQ(saveFlag(), 0) << "a read of nothing reported a save";
  api.setModuleParameter<int64_t>(handle, "save/saveonread", 0);
  api.moduleSave(handle, "afterread");
  ASSERT_TRUE(saved(1));
  EXPECT_EQ(writers.log().calls().at(0).created.at(SavingTestModule::kDevicePath), std::vector<uint64_t>{7});
  // A read that returned nothing leaves what the last read returned for the next save.
  api.moduleSave(handle, "again");
  ASSERT_TRUE(saved(2));
  EXPECT_EQ(writers.log().calls().at(1).created.at(SavingTestModule::kDevicePath), std::vector<uint64_t>{7});
  // Results recorded since the read are what the module holds: they are saved.
  module().addResultChunk(8);
  ASSERT_TRUE(stepsPass(2));
  api.moduleSave(handle, "newer");
  ASSERT_TRUE(saved(3));
  EXPECT_EQ(writers.log().calls().at(2).created.at(SavingTestModule::kDevicePath), std::vector<uint64_t>{8});
  EXPECT_EQ(readChunks(api, handle), std::vector<uint64_t>{8});
}

TEST_F(ModuleSaveTest, ASaveAfterAReadOfARunningMeasurementWritesTheReadNotTheChunkItHasJustBegun) {
  module().setHandOverOnRead(true);
  module().addResultChunk(7);
  ASSERT_TRUE(stepsPass(2));
  EXPECT_EQ(readChunks(api, handle), std::vector<uint64_t>{7});
  // The measurement goes on: its next chunk has begun and holds no sample yet. Saving that would
  // write a file without data and report it as done.
  module().addResultChunk(9, false);
  ASSERT_TRUE(stepsPass(2));
  api.moduleSave(handle, "running");
  ASSERT_TRUE(saved(1));
  EXPECT_EQ(writers.log().calls().at(0).created.at(SavingTestModule::kDevicePath), std::vector<uint64_t>{7});
}

TEST_F(ModuleSaveTest, ASaveOfARunningMeasurementDoesNotRestartIt) {
  api.moduleExecute(handle);
  ASSERT_TRUE(stepsPass(2));
  uint64_t before = 0;
  module().onModuleThread([&] { before = module().resets(); });
  module().addResultChunk(7);
  api.moduleSave(handle, "running");
  // Written before the test's folder goes.
  ASSERT_TRUE(saved(1));
  ASSERT_TRUE(stepsPass(2));
  uint64_t after = 0;
  module().onModuleThread([&] { after = module().resets(); });
  EXPECT_EQ(after, before);
}

TEST_F(ModuleSaveTest, ASaveRightBeforeAClearIsWritten) {
  module().addResultChunk(7);
  ASSERT_TRUE(stepsPass(2));
  api.moduleSave(handle, "last");
  api.moduleClear(handle);
  ASSERT_EQ(writers.log().calls().size(), 1u);
  EXPECT_EQ(writers.log().calls().at(0).settings.baseName, "last");
}

TEST_F(ModuleSaveTest, ASaveOfNothingIsAnErrorAndSaveFallsBackToZero) {
  LogCapture capture;
  api.setModuleParameter<int64_t>(handle, "save/fileformat", 4);
  EXPECT_EQ(messageOf([&] { api.moduleSave(handle, "nothing"); }),
            "Save of 'nothing' failed: There are no results to save.");
  ASSERT_TRUE(eventually([&] { return saveFlag() == 0; }));
  EXPECT_TRUE(capture.contains("[error] Save of 'nothing' failed: There are no results to save.")) << capture.text();
  EXPECT_EQ(writers.log().made(), 0u);
  EXPECT_FALSE(fs::exists(fs::path(directory) / "nothing_000"));
  // A read that returned nothing does not make a later save succeed.
  module().setHandOverOnRead(true);
  EXPECT_EQ(readChunks(api, handle), std::vector<uint64_t>{});
  EXPECT_EQ(messageOf([&] { api.moduleSave(handle, "still"); }),
            "Save of 'still' failed: There are no results to save.");
  EXPECT_EQ(messageOf([&] { saveFlag(); }), "<no exception>");
}

// The module thread ends on an error, as on a lost server. What it gathered is kept as a read
// would return it, and what a read salvaged is written by the save itself, on the caller's thread,
// since no thread is left to write it; its failure is the save's own error.
TEST_F(ModuleSaveTest, AfterTheThreadFailedASaveWritesWhatTheLastReadReturned) {
  module().setHandOverOnRead(true);
  module().addResultChunk(7);
  ASSERT_TRUE(stepsPass(2));
  module().failNextStep("The server closed the connection.");
  EXPECT_EQ(nextFailure([&] { api.moduleFinished(handle); }), "The server closed the connection.");
  ASSERT_TRUE(eventually([&] { return !module().isRunning(); }));
  api.moduleSave(handle, "unread");
  ASSERT_EQ(writers.log().calls().size(), 1u) << "not written when the save returned";
  EXPECT_EQ(writers.log().calls().at(0).settings.baseName, "unread");
  EXPECT_EQ(writers.log().calls().at(0).created.at(SavingTestModule::kDevicePath), std::vector<uint64_t>{7});

  EXPECT_EQ(readChunks(api, handle), std::vector<uint64_t>{7});
  api.moduleSave(handle, "salvaged");
  ASSERT_EQ(writers.log().calls().size(), 2u) << "not written when the save returned";
  EXPECT_EQ(writers.log().calls().at(1).settings.baseName, "salvaged");
  EXPECT_EQ(writers.log().calls().at(1).created.at(SavingTestModule::kDevicePath), std::vector<uint64_t>{7});
  EXPECT_EQ(saveFlag(), 0);

  writers.log().failNext(FakeWriterLog::Failure::Open);
  EXPECT_THAT(messageOf([&] { api.moduleSave(handle, "broken"); }),
              ::testing::StartsWith("Save of 'broken' failed: Could not open file '"));
  // A read of nothing keeps the last one for the next save.
  EXPECT_EQ(readChunks(api, handle), std::vector<uint64_t>{});
  api.moduleSave(handle, "again");
  EXPECT_EQ(writers.log().calls().back().settings.baseName, "again");
  EXPECT_EQ(writers.log().calls().back().created.at(SavingTestModule::kDevicePath), std::vector<uint64_t>{7});
}

TEST_F(ModuleSaveTest, AfterTheThreadFailedASaveSettingIsMadeAndTheErrorWaitsForTheNextCommand) {
  SavingTestModule& saving = module();
  saving.addResultChunk(7);
  ASSERT_TRUE(stepsPass(2));
  saving.failNextStep("The server closed the connection.");
  // The thread ends on its error before any command of the owner has seen it.
  ASSERT_TRUE(eventually([&] { return !saving.isRunning(); }));
  const std::string elsewhere = directory + "/elsewhere";
  EXPECT_NO_THROW(api.setModuleParameter<std::string>(handle, "save/directory", elsewhere));
  EXPECT_EQ(nextFailure([&] { api.moduleFinished(handle); }), "The server closed the connection.");
  EXPECT_EQ(api.moduleGetString(handle, "save/directory"), elsewhere);
  // No thread is left to take "save/save": the set writes what the thread gathered, and the flag
  // is at rest when it returns.
  api.setModuleParameter<int64_t>(handle, "save/save", 1);
  ASSERT_EQ(writers.log().calls().size(), 1u);
  EXPECT_EQ(writers.log().calls().at(0).created.at(SavingTestModule::kDevicePath), std::vector<uint64_t>{7});
  EXPECT_EQ(saveFlag(), 0);
}

TEST_F(ModuleSaveTest, AfterTheThreadFailedAFolderThatCannotBeMadeFailsTheSave) {
  const fs::path file = fs::path(directory) / "file";
  fs::create_directories(directory);
  std::ofstream(file.string()) << "not a folder";
  api.setModuleParameter<std::string>(handle, "save/directory", (file / "below").string());
  module().addResultChunk(7);
  ASSERT_TRUE(stepsPass(2));
  module().failNextStep("The server closed the connection.");
  EXPECT_EQ(nextFailure([&] { api.moduleFinished(handle); }), "The server closed the connection.");
  ASSERT_TRUE(eventually([&] { return !module().isRunning(); }));
  EXPECT_EQ(readChunks(api, handle), std::vector<uint64_t>{7});
  const Failure failure = failureOf([&] { api.moduleSave(handle, "salvaged"); });
  EXPECT_THAT(failure.message, ::testing::StartsWith("Save of 'salvaged' failed: Could not create directory '"));
  EXPECT_EQ(failure.code, QV_ERROR_FILE);
}

TEST_F(ModuleSaveTest, ASaveNameWithAFolderIsRefused) {
  module().addResultChunk(5);
  const std::string names[] = {"/tmp/elsewhere/run", "sub/run", "sub\\run", "C:\\data\\run", "run/"};
  for (const std::string& name : names) {
    const Failure failure = failureOf([&] { api.moduleSave(handle, name); });
    EXPECT_EQ(failure.message, "The save file name '" + name +
                                   "' holds a folder; give the file name alone and set the folder in "
                                   "'save/directory'.");
    EXPECT_EQ(failure.code, QV_ERROR_INVALID_ARGUMENT) << name;
    EXPECT_EQ(api.moduleGetString(handle, "save/filename"), "testsave") << name;
    EXPECT_EQ(saveFlag(), 0) << name;
  }
  EXPECT_EQ(writers.log().made(), 0u);
  EXPECT_FALSE(fs::exists(directory));
}

}  // namespace
}  // namespace quvane::test
