// The module framework end to end: the test module made by an API session whose own session and
// the module's run against the simulated data server over loopback, driven from the caller's
// thread and from a second one; and a read that comes while a module thread ends after an error.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "quvane/api_session/api_session.hpp"
#include "quvane/dataserver_sim/data_server_sim.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/interruption.hpp"
#include "quvane/foundation/node_path.hpp"
#include "quvane/module_base/basic_core_module.hpp"
#include "quvane/module_base/core_module.hpp"
#include "quvane/module_factory/core_module_factory.hpp"
#include "quvane/nodes/core_vector_data.hpp"
#include "quvane/nodes/qv_data_double.hpp"
#include "quvane/nodes/qv_data_scalar.hpp"
#include "quvane/nodes/qv_data_string.hpp"
#include "quvane/test/eventually.hpp"
#include "quvane/test/exception_text.hpp"
#include "quvane/test/extra_module_maker.hpp"
#include "quvane/test/log_capture.hpp"
#include "test_module.hpp"

namespace quvane::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

/// Reads the module and walks the result tree: its paths in order.
std::vector<std::string> readPaths(ApiSession& api, uint64_t handle) {
  api.moduleReadToResultTree(handle, "");
  std::vector<std::string> paths;
  std::string path;
  int32_t type = 0;
  uint64_t chunks = 0;
  try {
    for (;;) {
      api.moduleSelectNextNode(handle, path, type, chunks);
      paths.push_back(path);
    }
  } catch (const ApiNotFoundException&) {
  }
  return paths;
}

/// A vector parameter of doubles, of up to 8 elements.
std::vector<double> vectorOf(ApiSession& api, uint64_t handle, const std::string& path) {
  double buffer[8] = {};
  uint32_t bufferSize = sizeof buffer;
  int32_t type = -1;
  uint32_t count = 0;
  api.getVector(handle, path, buffer, bufferSize, type, count);
  return {buffer, buffer + count};
}

/// Asks whether the module finished until a call reports the error of its thread: that error's
/// text, or "<no exception>" once 20 s pass (or, with `untilFinished`, once the module says it
/// finished without one).
std::string nextError(ApiSession& api, uint64_t handle, bool untilFinished = false) {
  std::string report;
  eventually(
      [&] {
        bool finished = false;
        report = messageOf([&] { finished = api.moduleFinished(handle); });
        return report != "<no exception>" || (untilFinished && finished);
      },
      std::chrono::seconds(20));
  return report;
}

class ModuleFrameworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.start();
    api.connect("127.0.0.1", server.port(), QV_API_LEVEL6, "");
    handle = api.createModule(TestModule::kName);
  }

  CoreModule& module() { return api.getModuleByHandle(handle); }

  /// Waits (bounded) until the module reports finished.
  bool waitFinished() {
    return eventually([&] { return api.moduleFinished(handle); }, std::chrono::seconds(10));
  }

  sim::DataServerSim server;
  TestModuleMaker maker;
  ApiSession api{maker};
  uint64_t handle = 0;
};

TEST_F(ModuleFrameworkTest, AGetRightAfterASetSeesTheValueFromTwoThreads) {
  // Each thread sets and reads back its own parameter; the module serves both, one at a time.
  auto drive = [this](const std::string& path, int64_t offset, std::vector<int64_t>& seen) {
    for (int64_t i = 0; i < 50; ++i) {
      api.setModuleParameter(handle, path, offset + i);
      seen.push_back(module().getInt(path));
    }
  };
  std::vector<int64_t> first;
  std::vector<int64_t> second;
  std::thread other([&] { drive("narrow", 1000, second); });
  drive("count", 1, first);
  other.join();
  for (int64_t i = 0; i < 50; ++i) {
    EXPECT_EQ(first[i], 1 + i);
    EXPECT_EQ(second[i], 1000 + i);
  }
  api.setModuleParameter(handle, "testModule/gain", 2.5);
  EXPECT_EQ(api.moduleGetDouble(handle, "/testModule/GAIN"), 2.5) << "module prefix and case are normalised";
  api.setModuleParameter<std::string>(handle, "label", "second");
  EXPECT_EQ(api.moduleGetString(handle, "label"), "second");
}

TEST_F(ModuleFrameworkTest, OverlongPathsAndTextsAreRefusedAtTheCallNamingTheBound) {
  const std::string path = "/dev2345/demods/0/" + std::string(200000, 'p');
  const std::string pathMessage =
      "The node path '" + path.substr(0, 50) + "...' is too long (200018 bytes, max allowed is 255 bytes).";
  const std::function<void()> calls[] = {
      [&] { api.moduleSubscribe(handle, path); },
      [&] { api.moduleUnsubscribe(handle, path); },
      [&] { api.moduleGetString(handle, path); },
      [&] { api.setModuleParameter<std::string>(handle, path, "x"); },
      [&] { api.moduleGet(handle, path); },
  };
  for (const auto& call : calls) {
    const Failure failure = failureOf(call);
    EXPECT_EQ(failure.message, pathMessage);
    EXPECT_EQ(failure.code, QV_ERROR_LENGTH);
  }
  const std::string before = api.moduleGetString(handle, "label");
  const Failure text =
      failureOf([&] { api.setModuleParameter<std::string>(handle, "label", std::string(kMaxModuleTextBytes + 1, 'l')); });
  EXPECT_EQ(text.code, QV_ERROR_LENGTH) << text.message;
  EXPECT_EQ(api.moduleGetString(handle, "label"), before) << "the refused text was never queued";
}

TEST_F(ModuleFrameworkTest, AFailedSetSurfacesOnTheNextCallOfTheModule) {
  api.setModuleParameter<int64_t>(handle, "failset", 3);
  EXPECT_EQ(messageOf([&] { api.moduleGetInt(handle, "count"); }), "The test module refuses failset 3.");
  // Reported once: the module goes on.
  EXPECT_EQ(api.moduleGetInt(handle, "failset"), 0) << "a set whose callback failed leaves the value in use";
  EXPECT_EQ(api.moduleGetString(handle, "label"), "start") << "and the text its callback set";
  EXPECT_EQ(vectorOf(api, handle, "vector"), (std::vector<double>{1.0, 2.0, 3.0}));
  EXPECT_EQ(api.moduleGetInt(handle, "count"), 10);
}

struct MismatchCase {
  const char* path;
  int kind;  // 0 integer, 1 double, 2 complex, 3 vector of doubles
  const char* text;
};

class SetMismatchTest : public ModuleFrameworkTest, public ::testing::WithParamInterface<MismatchCase> {};

TEST_P(SetMismatchTest, FailsTheSetThatCausedItAndLeavesTheParameter) {
  const MismatchCase& c = GetParam();
  CoreNodeTree before;
  api.moduleRead(handle, before);
  const std::vector<double> elements{1.0, 2.0};
  EXPECT_EQ(messageOf([&] {
              switch (c.kind) {
                case 0: api.setModuleParameter<int64_t>(handle, c.path, 5); break;
                case 1: api.setModuleParameter(handle, c.path, 5.5); break;
                case 2: api.setModuleParameter(handle, c.path, std::complex<double>(1, 2)); break;
                default: api.setModuleParameter(handle, c.path, elements.data(), QV_VECTOR_ELEMENT_TYPE_DOUBLE, 2); break;
              }
            }),
            c.text);
  // Nothing was queued: the next operation has nothing to report.
  EXPECT_EQ(messageOf([&] { api.moduleGet(handle, c.path); }), "<no exception>");
  // Neither changed nor marked changed: the next read does not report it.
  CoreNodeTree after;
  api.moduleRead(handle, after);
  EXPECT_EQ(after.count(std::string("/") + c.path), 0u);
  EXPECT_EQ(after.size(), 3u) << "only the results";
}

INSTANTIATE_TEST_SUITE_P(
    Table, SetMismatchTest,
    ::testing::Values(
        MismatchCase{"save/filename", 0, "Cannot set a Integer to a String module parameter for the node /save/filename."},
        MismatchCase{"gain", 2, "Cannot set a Complex to a Double module parameter for the node /gain."},
        MismatchCase{"count", 2, "Cannot set a Complex to a Integer (64 bit) module parameter for the node /count."},
        MismatchCase{"label", 1, "Cannot set a Double to a String module parameter for the node /label."},
        MismatchCase{"gain", 3, "Cannot set a Vector to a Double module parameter for the node /gain."},
        MismatchCase{"vector", 1, "Cannot set a Double to a QVVectorData module parameter for the node /vector."}));

TEST_F(ModuleFrameworkTest, ARefusedSetLeavesTheFailureOfAnEarlierSetToTheNextOperation) {
  // A callback's failure is known only once the module thread ran the set; a kind that the
  // parameter does not take is known at once.
  api.setModuleParameter<int64_t>(handle, "failset", 4);
  EXPECT_THAT(messageOf([&] { api.setModuleParameter(handle, "label", 1.0); }), HasSubstr("node /label."));
  EXPECT_EQ(messageOf([&] { api.moduleGetInt(handle, "count"); }), "The test module refuses failset 4.");
  EXPECT_EQ(messageOf([&] { api.moduleGetInt(handle, "count"); }), "<no exception>");
}

TEST_F(ModuleFrameworkTest, SetsRefusedOnTheCallersThread) {
  EXPECT_EQ(messageOf([&] { api.setModuleParameter<int64_t>(handle, "steps", 1); }), "Path steps is read-only.");
  EXPECT_EQ(messageOf([&] { api.setModuleParameter(handle, "nosuch", 1.0); }), "Path nosuch not found.");
  EXPECT_EQ(messageOf([&] { api.setModuleParameter<std::string>(handle, "gain", "x"); }),
            "Path gain is not a string parameter.");
  EXPECT_EQ(messageOf([&] { api.setModuleParameter(handle, "steps", std::complex<double>(1, 0)); }),
            "Path steps is read-only.")
      << "read-only before the kind";
  EXPECT_THAT(messageOf([&] { api.setModuleParameter<std::string>(handle, "save/fileformat", "nokeyword"); }),
              HasSubstr("nokeyword"));
  EXPECT_EQ(api.moduleGetInt(handle, "save/fileformat"), 0) << "a refused keyword queues nothing";
  api.setModuleParameter<std::string>(handle, "save/fileformat", "csv");
  EXPECT_EQ(api.moduleGetInt(handle, "save/fileformat"), 1) << "a keyword of the common save format";
  EXPECT_EQ(messageOf([&] { api.moduleGetString(handle, "*"); }), messageOf([] { throw ApiNotFoundException("*"); }));
  EXPECT_EQ(messageOf([&] { api.moduleGetString(handle, "gain"); }),
            "Illegal data type during processsing of get command.");
}

TEST_F(ModuleFrameworkTest, IntegerGettersTruncateDoubles) {
  api.setModuleParameter(handle, "gain", -2.7);
  EXPECT_EQ(api.moduleGetInt(handle, "gain"), -2);
  api.setModuleParameter<int64_t>(handle, "count", 7);
  EXPECT_EQ(api.moduleGetDouble(handle, "count"), 7.0);
}

TEST_F(ModuleFrameworkTest, VectorParametersTakeConvertedElements) {
  const uint8_t text[] = {0xE9, 'A'};
  api.setModuleParameter(handle, "vector", text, QV_VECTOR_ELEMENT_TYPE_ASCIIZ, 2);
  uint32_t bufferSize = 64;
  int32_t type = -1;
  uint32_t count = 0;
  double buffer[8] = {};
  api.getVector(handle, "vector", buffer, bufferSize, type, count);
  EXPECT_EQ(type, QV_VECTOR_ELEMENT_TYPE_DOUBLE);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(buffer[0], -23.0);
  EXPECT_EQ(buffer[1], 65.0);
}

TEST_F(ModuleFrameworkTest, ExecuteRunsToTheEndWithResultsOfSeveralNodeTypes) {
  api.setModuleParameter<int64_t>(handle, "count", 4);
  api.setModuleParameter(handle, "gain", 0.5);
  EXPECT_TRUE(api.moduleFinished(handle)) << "a module starts finished";
  api.moduleExecute(handle);
  ASSERT_TRUE(waitFinished());
  EXPECT_EQ(api.moduleProgress(handle), 1.0);
  CoreNodeTree first;
  api.moduleRead(handle, first);
  const auto& values = dynamic_cast<qvData<CoreDouble>&>(*first.at("/result/value")).lastChunk().samples;
  ASSERT_EQ(values.size(), 4u);
  EXPECT_EQ(values.back().value, 2.0);
  EXPECT_EQ(dynamic_cast<qvData<CoreInteger>&>(*first.at("/result/count")).lastChunk().samples.back().value, 4);
  EXPECT_EQ(dynamic_cast<qvData<std::string>&>(*first.at("/result/label")).lastChunk().samples.back(), "start 4");
  EXPECT_EQ(first.count("/gain"), 1u) << "every parameter is new at the first read";
  CoreNodeTree second;
  api.moduleRead(handle, second);
  EXPECT_EQ(second.count("/gain"), 0u);
  EXPECT_EQ(second.count("/result/value"), 1u);
  api.setModuleParameter(handle, "gain", 0.75);
  CoreNodeTree third;
  api.moduleRead(handle, third);
  ASSERT_EQ(third.count("/gain"), 1u);
  EXPECT_EQ(third.at("/gain")->lastValue(), 0.75);
  EXPECT_EQ(third.at("/gain")->lastTimestamp(), 3u);
}

TEST_F(ModuleFrameworkTest, ABlockingResetTimesOutAndTheModuleStaysUsable) {
  api.setModuleParameter(handle, "resetdelay", 5.5);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(messageOf([&] { api.moduleExecute(handle); }), "Timeout during execute in testModule module.");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5000));
  // The module thread still serves the abandoned request, then the next ones.
  api.setModuleParameter(handle, "resetdelay", 0.0);
  EXPECT_EQ(api.moduleGetDouble(handle, "resetdelay"), 0.0);
  api.moduleExecute(handle);
  ASSERT_TRUE(waitFinished());
  EXPECT_EQ(api.moduleGetInt(handle, "steps"), 10);
}

TEST_F(ModuleFrameworkTest, AFailureOnTheModuleThreadIsLoggedAndSurfacesOnTheNextCall) {
  LogCapture log;
  const std::string logged =
      "Module testModule stopped after an exception on its thread: The test module's run step fails on request.";
  api.setModuleParameter<int64_t>(handle, "failrun", 1);
  // Logged, then handed to the owner's carrier: the next call after that reports it.
  const std::string report = nextError(api, handle);
  EXPECT_TRUE(log.contains(logged)) << log.text();
  EXPECT_EQ(report, "The test module's run step fails on request.");
  // Reported once; from then on the dead module says it is done and refuses new work.
  EXPECT_TRUE(api.moduleFinished(handle));
  const std::string refused =
      "The testModule module stopped after an error on its thread (The test module's run step fails on request.). "
      "Create the module again.";
  EXPECT_EQ(messageOf([&] { api.moduleExecute(handle); }), refused);
  EXPECT_EQ(messageOf([&] { api.moduleSubscribe(handle, "/dev1234/demods/0/sample"); }), refused);
  EXPECT_EQ(messageOf([&] { api.moduleSave(handle, "after_the_error"); }), refused);
  api.moduleFinish(handle);
  api.moduleClear(handle);
  EXPECT_EQ(messageOf([&] { api.moduleFinished(handle); }), "No module found for the handle specified.");
}

/// Queues a set of "label" while the module thread is held before it serves its requests, then
/// lets that thread fail: the set is left in the queue of a thread that has ended. Returns the
/// error the module reported.
std::string queueASetThenEndTheThread(ApiSession& api, uint64_t handle) {
  auto& module = dynamic_cast<TestModule&>(api.getModuleByHandle(handle));
  module.holdNextStepThenFail();
  struct Release {
    TestModule& module;
    ~Release() { module.releaseHeldStep(); }
  } release{module};
  if (!eventually([&] { return module.holdsStep(); }, std::chrono::seconds(20))) return "the step was never held";
  api.setModuleParameter<std::string>(handle, "label", "late");
  module.releaseHeldStep();
  return nextError(api, handle);
}

/// Runs `call` and tells how long it took.
template <typename F>
std::chrono::steady_clock::duration timed(F&& call) {
  const auto start = std::chrono::steady_clock::now();
  call();
  return std::chrono::steady_clock::now() - start;
}

// Well below the set queue's time limit of 5 s, with room for a loaded machine.
constexpr auto kAtOnce = std::chrono::seconds(3);

constexpr const char* kHeldStepFailsWithASetLeft =
    "The test module's held run step fails. A set of the testModule module was not applied.";

// The first call after the thread's end tells its error and the set it left, once; the calls after
// it serve what the module holds.
TEST_F(ModuleFrameworkTest, ASetLeftToAThreadThatEndedIsToldOnceWithItsErrorAndReadsGoOn) {
  ASSERT_EQ(queueASetThenEndTheThread(api, handle), kHeldStepFailsWithASetLeft);
  std::string report;
  EXPECT_LT(timed([&] { report = messageOf([&] { api.moduleGetString(handle, "label"); }); }), kAtOnce);
  EXPECT_EQ(report, "<no exception>");
  CoreNodeTree tree;
  EXPECT_LT(timed([&] { api.moduleRead(handle, tree); }), kAtOnce);
  EXPECT_EQ(tree.count("/label"), 1u);
  EXPECT_EQ(api.moduleGetString(handle, "label"), "start");
  EXPECT_LT(timed([&] { api.moduleClear(handle); }), kAtOnce);
}

// A set that failed on the module thread in the step that then ended it (as sets meet a lost server
// before the step does) is told with the thread's error, not by a call of its own.
TEST_F(ModuleFrameworkTest, ASetThatFailedUntoldIsToldWithTheThreadsEnd) {
  api.setModuleParameter<int64_t>(handle, "failset", 3);
  api.setModuleParameter<int64_t>(handle, "failrun", -1);
  EXPECT_EQ(nextError(api, handle),
            "The test module's run step fails on request. A set of the testModule module was not applied.");
  EXPECT_EQ(messageOf([&] { api.moduleGetString(handle, "label"); }), "<no exception>");
}

// Sets queued behind one that meets a lost server would each fail alike: the first call after the
// loss tells it once with every set it ended, whichever call that is and however late it comes;
// the module has ended by then, and the reads after it serve the results.
TEST_F(ModuleFrameworkTest, SetsQueuedAtALostServerAreToldOnceWithTheLossAndReadsGoOn) {
  const std::string lost =
      "QVAPIConnectionException with status code: 32780 - Connection invalid. Extended information: The test "
      "server was lost. The set of failset of the testModule module was not applied, nor were the 3 sets queued "
      "after it.";
  // What each first call reports; a module that finished its measurement says so until it is told.
  const std::vector<std::pair<std::string, std::function<std::string(uint64_t)>>> firstCalls = {
      {"read", [&](uint64_t h) { return messageOf([&] { CoreNodeTree tree; api.moduleRead(h, tree); }); }},
      {"finished", [&](uint64_t h) { return nextError(api, h); }},
      {"get", [&](uint64_t h) { return messageOf([&] { api.moduleGet(h, "*"); }); }},
  };
  for (int round = 0; round < 20; ++round) {
    for (const auto& [name, call] : firstCalls) {
      SCOPED_TRACE(name + ", round " + std::to_string(round));
      const uint64_t h = api.createModule(TestModule::kName);
      api.moduleExecute(h);
      auto& held = dynamic_cast<TestModule&>(api.getModuleByHandle(h));
      held.holdNextStep();
      ASSERT_TRUE(eventually([&] { return held.holdsStep(); }, std::chrono::seconds(20)));
      // The failing set first, queued without the wait for its report.
      held.setInt("failset", TestModule::kLostServer);
      api.setModuleParameter<std::string>(h, "label", "first");
      api.setModuleParameter<std::string>(h, "save/filename", "lost");
      api.setModuleParameter<std::string>(h, "label", "second");
      std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 4 * 20));
        held.releaseHeldStep();
      });
      EXPECT_EQ(call(h), lost);
      release.join();
      EXPECT_FALSE(held.isRunning());
      CoreNodeTree tree;
      EXPECT_EQ(messageOf([&] { api.moduleRead(h, tree); }), "<no exception>");
      EXPECT_EQ(tree.count("/result/value"), 1u);
      EXPECT_EQ(nextError(api, h, true), "<no exception>");
      EXPECT_EQ(api.moduleGetString(h, "label"), "start") << "a set the loss ended is not the value in use";
      EXPECT_TRUE(api.moduleFinished(h));
      api.moduleClear(h);
    }
  }
}

// The set that meets a lost server is not applied, and its failure says so by the parameter's
// name, with the sets the loss ended after it; told by the set's own call when it waits for the
// set, else by the next call.
TEST_F(ModuleFrameworkTest, ASetThatMeetsALostServerSaysByNameThatItWasNotApplied) {
  const std::string lost =
      "QVAPIConnectionException with status code: 32780 - Connection invalid. Extended information: The test "
      "server was lost. The set of failset of the testModule module was not applied";
  const std::vector<std::pair<int, std::string>> cases = {
      {0, lost + "."}, {1, lost + ", nor was the set queued after it."}, {2, lost + ", nor were the 2 sets queued after it."}};
  for (const auto& [following, says] : cases) {
    SCOPED_TRACE(following);
    const uint64_t h = api.createModule(TestModule::kName);
    api.moduleExecute(h);
    auto& held = dynamic_cast<TestModule&>(api.getModuleByHandle(h));
    held.holdNextStep();
    ASSERT_TRUE(eventually([&] { return held.holdsStep(); }, std::chrono::seconds(20)));
    api.setModuleParameter<int64_t>(h, "failset", TestModule::kLostServer);
    for (int set = 0; set < following; ++set) api.setModuleParameter<std::string>(h, "label", "after");
    held.releaseHeldStep();
    EXPECT_EQ(nextError(api, h), says);
    EXPECT_EQ(api.moduleGetInt(h, "failset"), 0) << "the set that met the loss is not the value in use";
    api.moduleClear(h);
  }
  const uint64_t h = api.createModule(TestModule::kName);
  api.moduleExecute(h);
  EXPECT_EQ(messageOf([&] { api.setModuleParameterAndReport<int64_t>(h, "failset", TestModule::kLostServer); }),
            lost + ".");
  api.moduleClear(h);
}

std::atomic<bool> readerWaits{false};

bool noteReaderWaits() {
  readerWaits = true;
  return false;
}

// A read that waits for a set when the thread's own step ends on an error (a lost server met by
// the step, not by a set) is the first call after it: it tells the error and the set, once.
TEST_F(ModuleFrameworkTest, AReadWaitingForASetWhenTheThreadEndsTellsItsError) {
  auto& held = dynamic_cast<TestModule&>(module());
  held.holdNextStepThenFail();
  ASSERT_TRUE(eventually([&] { return held.holdsStep(); }, std::chrono::seconds(20)));
  api.setModuleParameter<std::string>(handle, "label", "late");
  std::string report;
  readerWaits = false;
  std::thread reader([&] {
    // The wait asks the probe between its slices: once asked, the read waits for the queued set.
    const utils::interruption::ProbeScope probe(&noteReaderWaits);
    report = messageOf([&] { CoreNodeTree tree; api.moduleRead(handle, tree); });
  });
  const bool waited = eventually([] { return readerWaits.load(); }, std::chrono::seconds(20));
  held.releaseHeldStep();
  reader.join();
  ASSERT_TRUE(waited) << "the read never waited for the set";
  EXPECT_EQ(report, kHeldStepFailsWithASetLeft);
  CoreNodeTree tree;
  EXPECT_EQ(messageOf([&] { api.moduleRead(handle, tree); }), "<no exception>");
  EXPECT_EQ(tree.count("/label"), 1u);
  EXPECT_EQ(messageOf([&] { api.moduleFinished(handle); }), "<no exception>");
}

TEST_F(ModuleFrameworkTest, AModuleWhoseThreadEndedWithASetLeftIsClearedAtOnce) {
  ASSERT_EQ(queueASetThenEndTheThread(api, handle), kHeldStepFailsWithASetLeft);
  EXPECT_LT(timed([&] { api.moduleClear(handle); }), kAtOnce);
  EXPECT_EQ(messageOf([&] { api.moduleFinished(handle); }), "No module found for the handle specified.");
}

// The error that ends a run is said before, or with, the first answer "finished": a caller that
// polls for the end never takes a failed run for a complete one.
TEST_F(ModuleFrameworkTest, AFailedRunIsNeverReportedAsFinishedBeforeItsError) {
  const std::string failure = "The test module's run step fails on request.";
  for (int round = 0; round < 200; ++round) {
    const uint64_t failing = api.createModule(TestModule::kName);
    api.setModuleParameter<int64_t>(failing, "count", 100);
    api.setModuleParameter<int64_t>(failing, "failrun", 20);
    api.moduleExecute(failing);
    ASSERT_EQ(nextError(api, failing, true), failure) << "round " << round;
    EXPECT_TRUE(api.moduleFinished(failing));
    api.moduleClear(failing);
  }
}

TEST_F(ModuleFrameworkTest, SaveHooksSetTheirOwnParametersThroughTheLockedOperations) {
  api.moduleSave(handle, "myresults");
  EXPECT_EQ(api.moduleGetString(handle, "save/filename"), "myresults");
  EXPECT_EQ(api.moduleGetInt(handle, "save/save"), 1);
}

TEST_F(ModuleFrameworkTest, ParameterSubscriptionsChooseWhatReadsReport) {
  CoreNodeTree tree;
  api.moduleRead(handle, tree);
  api.moduleUnsubscribe(handle, "save/*");
  api.moduleSubscribe(handle, "nosuch");
  api.setModuleParameter<std::string>(handle, "save/filename", "x");
  api.setModuleParameter(handle, "gain", 3.0);
  CoreNodeTree after;
  api.moduleRead(handle, after);
  EXPECT_EQ(after.count("/save/filename"), 0u);
  EXPECT_EQ(after.count("/gain"), 1u);
  api.moduleSubscribe(handle, "/testModule/save/filename");
  CoreNodeTree again;
  api.moduleRead(handle, again);
  EXPECT_EQ(again.count("/save/filename"), 1u) << "changed while unsubscribed, reported once subscribed";
}

TEST_F(ModuleFrameworkTest, DeviceSubscriptionsGoToTheModuleThread) {
  // Device subscriptions are served on the module thread; what it answers reaches the caller at once.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THAT(messageOf([&] { api.moduleSubscribe(handle, "/dev1234/demods/0/sample"); }),
              HasSubstr("DEV1234"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4000));
}

TEST_F(ModuleFrameworkTest, TheCApiResultWalk) {
  std::string path = "given";
  int32_t type = -1;
  uint64_t chunks = 0;
  EXPECT_EQ(messageOf([&] { api.moduleSelectNextNode(handle, path, type, chunks); }),
            messageOf([] { throw ApiNotFoundException("given"); }));
  std::vector<std::pair<std::string, int32_t>> walked;
  api.moduleReadToResultTree(handle, "gain");
  api.moduleSelectNextNode(handle, path, type, chunks);
  walked.emplace_back(path, type);
  EXPECT_EQ(chunks, 1u);
  EXPECT_EQ(api.moduleCurrentNode(handle).first, "/gain");
  EXPECT_EQ(messageOf([&] { api.moduleSelectNextNode(handle, path, type, chunks); }),
            messageOf([] { throw ApiNotFoundException("/gain"); }));
  api.moduleReadToResultTree(handle, "*");
  for (;;) {
    try {
      api.moduleSelectNextNode(handle, path, type, chunks);
    } catch (const ApiNotFoundException&) {
      break;
    }
    walked.emplace_back(path, type);
  }
  auto codeOf = [&](const std::string& p) {
    for (const auto& [name, code] : walked) {
      if (name == p) return code;
    }
    return -1;
  };
  EXPECT_EQ(walked.front(), std::make_pair(std::string("/gain"), 1));
  EXPECT_EQ(codeOf("/count"), 2);
  EXPECT_EQ(codeOf("/label"), 7);
  EXPECT_EQ(codeOf("/vector"), 67);
  EXPECT_EQ(codeOf("/wave"), 66);
  EXPECT_EQ(walked.back().first, "/wave") << "in key order";
  EXPECT_THROW(api.moduleCurrentNode(handle), ApiNotFoundException) << "the walk has ended";
}

TEST_F(ModuleFrameworkTest, EachResultReadIsANewSnapshot) {
  EXPECT_THAT(readPaths(api, handle), Contains("/gain"));
  EXPECT_THAT(readPaths(api, handle), Not(Contains("/gain"))) << "unchanged parameters are not read again";
  api.setModuleParameter<double>(handle, "gain", 3.0);
  EXPECT_THAT(readPaths(api, handle), Contains("/gain"));
}

TEST_F(ModuleFrameworkTest, ListingsAsTheDocumentedExamples) {
  EXPECT_THAT(api.moduleListNodes(handle, "testModule/gain", 0), ElementsAre("testModule/gain"));
  EXPECT_THAT(api.moduleListNodes(handle, "testModule/GAIN", 0), ElementsAre("testModule/GAIN"));
  EXPECT_THAT(api.moduleListNodes(handle, "TESTMODULE/gain", 0), ElementsAre());
  EXPECT_THAT(api.moduleListNodes(handle, "testModule/save", 0), ElementsAre());
  EXPECT_THAT(api.moduleListNodes(handle, "testModule/save", 1),
              ElementsAre("testModule/save/directory", "testModule/save/fileformat", "testModule/save/filename",
                          "testModule/save/save"));
  EXPECT_EQ(api.moduleListNodes(handle, "testModule", 1).size(), 15u);
  EXPECT_THAT(api.moduleListNodes(handle, "testModule", 0), ElementsAre());
  const std::vector<std::string> top = api.moduleListNodes(handle, "*", 0);
  EXPECT_EQ(top.size(), 11u);
  EXPECT_EQ(top.front(), "/count");
  LogCapture log;
  EXPECT_THAT(api.moduleListNodes(handle, "testModule/save.x*", 0), ElementsAre());
  EXPECT_TRUE(log.hasLine("warning", "Invalid path expression in listNodes(). Returning empty node list."));
  EXPECT_EQ(api.moduleListNodesJson(handle, "nothing*", 0), "{\n}\n");
}

TEST_F(ModuleFrameworkTest, JsonListingForThePythonCheck) {
  // Written for module_list_json_check, which runs python3 -m json.tool and checks the members.
  std::ofstream(QUVANE_MODULE_JSON_FILE) << api.moduleListNodesJson(handle, "testModule/*", 1);
}

// A window type that no transform knows is refused by the set that names it, whether the value
// comes as an integer or as a double, and the window in use stays; every known type is taken.
TEST_F(ModuleFrameworkTest, WindowTypesThatNoTransformKnowsAreRefusedOnTheSet) {
  struct Window {
    const char* module;
    const char* path;
  };
  for (const Window& w : {Window{"dataAcquisitionModule", "fft/window"}, Window{"scopeModule", "fft/window"},
                          Window{"zoomFFT", "window"}}) {
    SCOPED_TRACE(w.module);
    const uint64_t spectra = api.createModule(w.module);
    api.setModuleParameter<int64_t>(spectra, w.path, 2);
    for (const int64_t unknown : {-1, 5, 15, 19, 100}) {
      const std::string refused = "The value " + std::to_string(unknown) + " is not accepted for " + w.path + ".";
      EXPECT_EQ(messageOf([&] { api.setModuleParameter<int64_t>(spectra, w.path, unknown); }), refused);
      EXPECT_EQ(messageOf([&] { api.setModuleParameter<double>(spectra, w.path, static_cast<double>(unknown)); }),
                refused);
      EXPECT_EQ(api.moduleGetInt(spectra, w.path), 2);
    }
    for (const int64_t known : {0, 1, 2, 3, 4, 16, 17, 18}) {
      api.setModuleParameter<int64_t>(spectra, w.path, known);
      EXPECT_EQ(api.moduleGetInt(spectra, w.path), known);
    }
    api.moduleClear(spectra);
  }
}

TEST(ModuleFactoryTest, NamesAndKinds) {
  struct Case {
    const char* name;
    int32_t kind;
    int64_t type;  // -1: refused
  };
  for (const Case& c : {Case{"record", 0, 2}, Case{"record", 1, 2}, Case{"record", 2, 2}, Case{"trigger", 0, 2},
                        Case{"trigger", 2, 2}, Case{"trigger", 1, -1}, Case{"Sweep", 0, -1}, Case{"pllAdvisor ", 0, -1},
                        Case{"pllAdvisor", 0, 3}, Case{"precompensationAdvisor", 0, 6}, Case{"saveEngine", 2, 7},
                        Case{"quantumAnalyzerModule", 2, 13}, Case{"sweep", 2, 0}}) {
    if (c.type < 0) {
      EXPECT_EQ(messageOf([&] { CoreModuleFactory::getModuleType(c.name, c.kind); }),
                std::string("Unknown module type requested (") + c.name + ").");
    } else {
      EXPECT_EQ(CoreModuleFactory::getModuleType(c.name, c.kind), static_cast<uint32_t>(c.type)) << c.name;
    }
  }
}

TEST_F(ModuleFrameworkTest, UnknownModulesAreRefusedByNameAndType) {
  EXPECT_EQ(messageOf([&] { api.createRecorderModule(); }), "<no exception>") << "the recorder is built";
  const std::string refused = messageOf([&] { api.createModule("nosuchModule"); });
  EXPECT_EQ(refused.rfind("Unknown module name 'nosuchModule'. The module names are: sweep, zoomFFT, ", 0), 0u)
      << refused;
  EXPECT_NE(refused.find(", testModule."), std::string::npos) << "the maker's own names too: " << refused;
  threading::ExceptionCarrier carrier(4);
  const uint32_t unknown = CoreModuleFactory::kLastType + 1;
  EXPECT_EQ(messageOf([&] { CoreModuleFactory::createModule(unknown, carrier, api.clientSession(), "", ""); }),
            "Unknown module type requested (" + std::to_string(unknown) + ").");
}

/// A maker that knows `Module` besides the factory's modules and starts it as the factory does.
template <typename Module>
ExtraModuleMaker makerOf() {
  return ExtraModuleMaker({Module::kName}, Module::kType, [](threading::ExceptionCarrier& carrier, ClientSession& session) {
    auto module = std::make_shared<Module>(carrier, session);
    module->start();
    return module;
  });
}

// Gathers one value in its first step and fails in its second; its thread then takes a while to
// end, as a thread that winds down after a lost server may.
class SlowToEndModule final : public BasicCoreModule {
 public:
  static constexpr const char* kName = "slowToEndModule";
  static constexpr uint32_t kType = 1001;

  SlowToEndModule(threading::ExceptionCarrier& carrier, ClientSession& session)
      : BasicCoreModule(kName, carrier, session, "", "") {}

  void stop() override {
    if (hasThrown()) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    BasicCoreModule::stop();
  }

 protected:
  void run() override {
    processPendingRequests();
    if (!results_.empty()) QV_THROW(QVException("The second step fails."));
    auto values = std::make_shared<qvData<CoreDouble>>(true);
    values->growBy(1);
    values->lastChunk().samples.emplace_back(1, 0.5);
    results_["/result/value"] = values;
  }
  double doProgress() override { return 0.0; }
  void readSpecifics(CoreNodeTree& tree) override { execLockedRead(readRequest_, readTarget_, tree, results_); }

 private:
  ExecLockedRequest readRequest_{"read"};
  CoreNodeTree* readTarget_ = nullptr;
  CoreNodeTree results_;
};

TEST(ModuleReadHandOver, AReadWhileTheThreadEndsAfterAnErrorTakesWhatItGathered) {
  sim::DataServerSim server;
  server.start();
  ExtraModuleMaker maker = makerOf<SlowToEndModule>();
  ApiSession api{maker};
  api.connect("127.0.0.1", server.port(), QV_API_LEVEL6, "");
  const uint64_t handle = api.createModule(SlowToEndModule::kName);
  ASSERT_EQ(nextError(api, handle), "The second step fails.");
  // The error reaches the owner before the thread has ended; a read in between still hands out
  // what the thread gathered.
  EXPECT_THAT(readPaths(api, handle), Contains("/result/value"));
  api.moduleClear(handle);
}

// Its first step outlasts the time a join waits and then asks the server through its session, as
// a step does that waits on a slow server.
class LongStepModule final : public BasicCoreModule {
 public:
  static constexpr const char* kName = "longStepModule";
  static constexpr uint32_t kType = 1002;

  LongStepModule(threading::ExceptionCarrier& carrier, ClientSession& session)
      : BasicCoreModule(kName, carrier, session, "", "") {}

  static inline std::atomic<bool> begun{false};
  static inline std::atomic<bool> ended{false};

 protected:
  void run() override {
    processPendingRequests();
    if (begun.exchange(true)) return;
    std::this_thread::sleep_for(kJoinTimeout + std::chrono::milliseconds(500));
    (void)session().getDouble(NodePath("/qv/clockbase"));
    ended = true;
  }
  double doProgress() override { return 0.0; }
  void readSpecifics(CoreNodeTree&) override {}
};

TEST(ModuleTeardown, AnEndingSessionWaitsForAModuleStepLongerThanTheJoinTimeLimit) {
  sim::DataServerSim server;
  server.start();
  ExtraModuleMaker maker = makerOf<LongStepModule>();
  {
    ApiSession api{maker};
    api.connect("127.0.0.1", server.port(), QV_API_LEVEL6, "");
    api.createModule(LongStepModule::kName);
    ASSERT_TRUE(eventually([] { return LongStepModule::begun.load(); }));
  }
  // Before, the session went with the registry once the join timed out, under the running step.
  EXPECT_TRUE(LongStepModule::ended.load());
}

}  // namespace
}  // namespace quvane::test
