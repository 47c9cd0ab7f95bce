#include "quvane/threading/runnable.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <boost/exception/errinfo_nested_exception.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/exception_ptr.hpp>
#include <gtest/gtest.h>

#include "quvane/foundation/exception_barrier.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/threading/exception_carrier.hpp"
#include "quvane/threading/runner.hpp"
#include "test_support.hpp"

namespace quvane::threading {
namespace {

using namespace std::chrono_literals;
using test::Count;
using test::eventually;
using test::Gate;
using test::RecordingHandler;
using test::Worker;

std::string dump(Runnable& runnable) {
  std::ostringstream stream;
  runnable.logData(stream);
  return stream.str();
}

std::string pointerText(pthread_t id) {
  std::ostringstream stream;
  stream << reinterpret_cast<const void*>(id);
  return stream.str();
}

std::string timeoutText(const std::string& name, pthread_t id) {
  return "Joining loop thread timed out for " +
         (name.empty() ? "thread id " : "runner " + name + " with thread id ") + pointerText(id) + ".";
}

std::string readComm(const std::filesystem::path& taskDirectory) {
  std::ifstream file(taskDirectory / "comm");
  std::string line;
  std::getline(file, line);
  return line;
}

/// True while the thread sleeps in the kernel (state S in its /proc stat line), as a thread does
/// that waits for another.
bool isSleeping(pid_t thread) {
  std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/stat");
  std::string line;
  std::getline(file, line);
  const auto end = line.rfind(')');
  return end != std::string::npos && line.compare(end + 1, 3, " S ") == 0;
}

// Runner ------------------------------------------------------------------------------------

TEST(Runner, NewRunnerIsNotRunningAndJoinsAtOnce) {
  RecordingHandler handler;
  auto runner = std::make_shared<detail::Runner>(std::weak_ptr<Runnable>(), "runner", 100ms, handler);
  EXPECT_FALSE(runner->isRunning());
  EXPECT_FALSE(runner->hasThrown());
  EXPECT_FALSE(runner->isLoopThread());
  EXPECT_NO_THROW(runner->join());
  EXPECT_FALSE(runner->requestStop());
  EXPECT_TRUE(runner->requestStop());
  EXPECT_TRUE(runner->stopRequested());
}

TEST(Runner, LoopOfARunnableThatIsGoneReturnsAtOnce) {
  RecordingHandler handler;
  auto runner = std::make_shared<detail::Runner>(std::weak_ptr<Runnable>(), "orphan", 1000ms, handler);
  runner->requestStop();
  runner->start();
  EXPECT_FALSE(runner->stopRequested());  // cleared by the start
  EXPECT_NO_THROW(runner->join());
  EXPECT_FALSE(runner->isRunning());
  EXPECT_EQ(handler.count(), 0u);
}

// Lifecycle ---------------------------------------------------------------------------------

TEST(Runnable, RunsOnStartOnceStepsUntilStoppedThenOnExit) {
  RecordingHandler handler;
  auto worker = std::make_shared<Worker>("lifecycle", handler);
  EXPECT_FALSE(worker->isRunning());
  EXPECT_FALSE(worker->isStopped());
  EXPECT_EQ(worker->stepsRun(), 0u);

  worker->start();
  ASSERT_TRUE(worker->steps.waitAtLeast(3));
  EXPECT_TRUE(worker->isRunning());
  EXPECT_FALSE(worker->isStopped());

  worker->stop();
  EXPECT_TRUE(worker->isStopped());
  worker->join();
  EXPECT_FALSE(worker->isRunning());
  EXPECT_EQ(worker->starts.get(), 1);
  EXPECT_EQ(worker->exits.get(), 1);
  // Every step the loop ran is counted, once it has completed.
  EXPECT_EQ(worker->stepsRun(), static_cast<uint64_t>(worker->steps.get()));
  EXPECT_FALSE(worker->hasThrown());
  EXPECT_EQ(handler.count(), 0u);
}

struct ThreadNameCase {
  const char* name;
  const char* platformName;
};

void PrintTo(const ThreadNameCase& c, std::ostream* stream) { *stream << '"' << c.name << '"'; }

class RunnableThreadName : public ::testing::TestWithParam<ThreadNameCase> {};

TEST_P(RunnableThreadName, IsVisibleInProcTaskComm) {
  RecordingHandler handler;
  auto worker = std::make_shared<Worker>(GetParam().name, handler);
  worker->start();
  ASSERT_TRUE(worker->starts.waitAtLeast(1));

  const std::filesystem::path tasks = "/proc/" + std::to_string(::getpid()) + "/task";
  EXPECT_EQ(readComm(tasks / std::to_string(worker->tid.load())), GetParam().platformName);
  bool listed = false;
  for (const auto& task : std::filesystem::directory_iterator(tasks)) {
    listed = listed || readComm(task.path()) == GetParam().platformName;
  }
  EXPECT_TRUE(listed);
  worker->join();
}

INSTANTIATE_TEST_SUITE_P(Names, RunnableThreadName,
                         ::testing::Values(ThreadNameCase{"short", "short"},
                                           ThreadNameCase{"exactly15chars_", "exactly15chars_"},
                                           ThreadNameCase{"quvane-threading-worker", "quvane-threadin"}),
                         [](const ::testing::TestParamInfo<ThreadNameCase>& info) {
                           return std::to_string(std::string(info.param.name).size()) + "Characters";
                         });

TEST(Runnable, StartWithoutSharedOwnerThrowsBadWeakPtr) {
  RecordingHandler handler;
  Worker worker("unowned", handler);
  EXPECT_THROW(worker.start(), std::bad_weak_ptr);
  EXPECT_FALSE(worker.isRunning());
  EXPECT_EQ(worker.starts.get(), 0);
}

TEST(Runnable, StartAfterStopDoesNothingUntilJoined) {
  RecordingHandler handler;
  auto worker = std::make_shared<Worker>("restart", handler);
  worker->start();
  ASSERT_TRUE(worker->starts.waitAtLeast(1));
  worker->stop();
  worker->stop();
  worker->start();
  worker->join();
  EXPECT_EQ(worker->starts.get(), 1);
  EXPECT_FALSE(worker->isRunning());

  worker->start();
  ASSERT_TRUE(worker->starts.waitAtLeast(2));
  EXPECT_TRUE(worker->isRunning());
  EXPECT_FALSE(worker->isStopped());
  worker->join();
  EXPECT_EQ(worker->exits.get(), 2);
}

TEST(Runnable, StartWhileRunningChangesNothing) {
  RecordingHandler handler;
  auto worker = std::make_shared<Worker>("running", handler);
  worker->start();
  ASSERT_TRUE(worker->starts.waitAtLeast(1));
  worker->start();
  worker->start();
  worker->join();
  EXPECT_EQ(worker->starts.get(), 1);
}

TEST(Runnable, StopWhileAJoinIsInProgressReturnsAtOnce) {
  RecordingHandler handler;
  Gate release;
  auto worker = std::make_shared<Worker>("stuck", handler);
  worker->runBody = [&](Worker&) { release.wait(); };
  worker->start();
  ASSERT_TRUE(worker->steps.waitAtLeast(1));

  std::atomic<bool> joinReturned{false};
  std::thread joiner([&] {
    worker->join();
    joinReturned = true;
  });
  // The join has taken its locks once it has asked the loop to stop.
  ASSERT_TRUE(eventually([&] { return worker->isStopped(); }));
  worker->stop();
  EXPECT_FALSE(joinReturned);
  release.open();
  joiner.join();
  EXPECT_TRUE(joinReturned);
  EXPECT_FALSE(worker->isRunning());
}

TEST(Runnable, JoinOfARunnableNeverStartedReturns) {
  RecordingHandler handler;
  auto worker = std::make_shared<Worker>("idle", handler);
  EXPECT_NO_THROW(worker->join());
  EXPECT_FALSE(worker->isRunning());
  EXPECT_EQ(worker->starts.get(), 0);
}

TEST(Runnable, EndLoopFromOnStartSkipsEveryStepButRunsOnExit) {
  RecordingHandler handler;
  auto worker = std::make_shared<Worker>("facade", handler);
  worker->onStartBody = [](Worker& self) { self.endLoop(); };
  worker->start();
  ASSERT_TRUE(worker->exits.waitAtLeast(1));
  worker->join();
  EXPECT_EQ(worker->steps.get(), 0);
  EXPECT_TRUE(worker->isStopped());
  EXPECT_EQ(handler.count(), 0u);
}

TEST(Runnable, JoinFromItsOwnLoopReturnsAtOnceAndEndsTheLoop) {
  RecordingHandler handler;
  std::atomic<bool> joinThrew{false};
  auto worker = std::make_shared<Worker>("self-join", handler, 10000ms);
  worker->runBody = [&](Worker& self) {
    try {
      self.join();
    } catch (...) {
      joinThrew = true;
    }
  };
  worker->start();
  ASSERT_TRUE(worker->exits.waitAtLeast(1));
  EXPECT_FALSE(joinThrew);
  EXPECT_EQ(worker->steps.get(), 1);
  worker->join();
  EXPECT_EQ(handler.count(), 0u);
}

TEST(Runnable, ReleasingTheLastReferenceEndsTheLoopAndDestroysItOnTheLoopThread) {
  struct Tracked : Worker {
    Tracked(ExceptionHandler& handler, std::atomic<std::thread::id>& destroyedOn, Gate& destroyed)
        : Worker("last-owner", handler), destroyedOn(destroyedOn), destroyed(destroyed) {}
    ~Tracked() override {
      destroyedOn = std::this_thread::get_id();
      destroyed.open();
    }
    std::atomic<std::thread::id>& destroyedOn;
    Gate& destroyed;
  };
  RecordingHandler handler;
  std::atomic<std::thread::id> destroyedOn{};
  Gate destroyed;
  Count exits;
  std::thread::id loopThread;
  {
    auto worker = std::make_shared<Tracked>(handler, destroyedOn, destroyed);
    worker->onExitBody = [&exits](Worker&) { exits.increment(); };
    worker->start();
    ASSERT_TRUE(worker->steps.waitAtLeast(2));
    loopThread = worker->loopThreadId;
  }
  ASSERT_TRUE(destroyed.wait());
  EXPECT_EQ(destroyedOn.load(), loopThread);
  EXPECT_EQ(exits.get(), 1);
  EXPECT_EQ(handler.count(), 0u);
}

// Priority requests from the loop ---------------------------------------------------------

TEST(Runnable, LoopThatAsksForItsStateWhileBeingJoinedEndsInTime) {
  RecordingHandler handler;
  auto worker = std::make_shared<Worker>("polling", handler, 2000ms);
  worker->onStartBody = [](Worker& self) { self.setPriority(1); };
  // A step that waits for its work until the runnable is stopped, asking for the state.
  worker->runBody = [](Worker& self) {
    while (!self.isStopped() && self.isRunning() && !self.hasThrown()) {
      std::this_thread::yield();
    }
  };
  worker->start();
  ASSERT_TRUE(worker->steps.waitAtLeast(1));
  EXPECT_NO_THROW(worker->join());
  EXPECT_FALSE(worker->isRunning());
}

// Tree ------------------------------------------------------------------------------------

TEST(Runnable, ParentAndChildrenStartStopAndJoinTogether) {
  RecordingHandler handler;
  auto parent = std::make_shared<Worker>("parent", handler);
  auto first = std::make_shared<Worker>("first", handler);
  auto second = std::make_shared<Worker>("second", handler);

  parent->addChild(first);  // started although the parent does not run yet
  ASSERT_TRUE(first->starts.waitAtLeast(1));
  EXPECT_FALSE(parent->isRunning());
  parent->start();
  parent->addChild(second);
  ASSERT_TRUE(parent->starts.waitAtLeast(1));
  ASSERT_TRUE(second->starts.waitAtLeast(1));
  EXPECT_NE(dump(*parent).find("\nChildren:       2\n"), std::string::npos);

  parent->stop();
  EXPECT_TRUE(parent->isStopped());
  EXPECT_TRUE(first->isStopped());
  EXPECT_TRUE(second->isStopped());
  EXPECT_NE(dump(*parent).find("\nChildren:       0\n"), std::string::npos);

  parent->join();
  for (const auto& runnable : {parent, first, second}) {
    EXPECT_FALSE(runnable->isRunning()) << runnable->name();
    EXPECT_EQ(runnable->starts.get(), 1) << runnable->name();
    EXPECT_EQ(runnable->exits.get(), 1) << runnable->name();
  }
  EXPECT_EQ(handler.count(), 0u);
}

TEST(Runnable, JoinOfTheParentJoinsItsChildren) {
  RecordingHandler handler;
  auto parent = std::make_shared<Worker>("parent", handler);
  auto child = std::make_shared<Worker>("child", handler);
  parent->start();
  parent->addChild(child);
  ASSERT_TRUE(child->starts.waitAtLeast(1));
  parent->join();
  EXPECT_FALSE(child->isRunning());
  EXPECT_EQ(child->exits.get(), 1);
  EXPECT_NE(dump(*parent).find("\nChildren:       0\n"), std::string::npos);

  // Joined, the parent starts again, without its former children.
  parent->start();
  ASSERT_TRUE(parent->starts.waitAtLeast(2));
  parent->join();
  EXPECT_EQ(child->starts.get(), 1);
}

TEST(Runnable, ChildAddedFromTheParentsLoopIsJoinedWithIt) {
  RecordingHandler handler;
  auto parent = std::make_shared<Worker>("parent", handler, 2000ms);
  auto child = std::make_shared<Worker>("child", handler, 2000ms);
  parent->onStartBody = [&child](Worker& self) {
    self.setPriority(2);
    self.addChild(child);
  };
  parent->start();
  ASSERT_TRUE(child->starts.waitAtLeast(1));
  EXPECT_NO_THROW(parent->join());
  EXPECT_FALSE(child->isRunning());
}

TEST(Runnable, AddChildIgnoresAnEmptyPointerAndAStoppingParent) {
  RecordingHandler handler;
  auto parent = std::make_shared<Worker>("parent", handler);
  auto child = std::make_shared<Worker>("child", handler);
  parent->addChild(nullptr);
  EXPECT_NE(dump(*parent).find("\nChildren:       0\n"), std::string::npos);

  parent->start();
  parent->stop();
  parent->addChild(child);
  EXPECT_NE(dump(*parent).find("\nChildren:       0\n"), std::string::npos);
  parent->join();
  EXPECT_EQ(child->starts.get(), 0);
  EXPECT_FALSE(child->isRunning());
}

TEST(Runnable, SameChildAddedTwiceIsListedAndStartedOnce) {
  RecordingHandler handler;
  auto parent = std::make_shared<Worker>("parent", handler);
  auto child = std::make_shared<Worker>("child", handler);
  parent->addChild(child);
  parent->addChild(child);
  EXPECT_NE(dump(*parent).find("\nChildren:       1\n"), std::string::npos);
  parent->join();
  EXPECT_EQ(child->starts.get(), 1);
}

TEST(Runnable, AddChildFromTheParentsConstructorIsRefused) {
  struct EagerParent : Worker {
    EagerParent(ExceptionHandler& handler, const std::shared_ptr<Runnable>& child)
        : Worker("eager", handler) {
      try {
        addChild(child);
      } catch (const QVException& e) {
        message = e.what();
      }
    }
    std::string message;
  };
  RecordingHandler handler;
  auto child = std::make_shared<Worker>("child", handler);
  auto parent = std::make_shared<EagerParent>(handler, child);
  EXPECT_EQ(parent->message, "Attempt to add a child Runnable from parent's ctor");
  EXPECT_NE(dump(*parent).find("\nChildren:       0\n"), std::string::npos);

  parent->start();
  ASSERT_TRUE(parent->starts.waitAtLeast(1));
  parent->join();
  EXPECT_EQ(child->starts.get(), 0);
  EXPECT_FALSE(child->isRunning());
}

TEST(Runnable, ChildThatThrewLeavesItsParentButTheParentsJoinWaitsForItsThread) {
  // A handler that holds the child's thread until the test lets it go.
  struct HoldingHandler : ExceptionHandler {
    void handle(std::exception_ptr) override {
      entered.open();
      release.wait();
      returned = true;
    }
    Gate entered;
    Gate release;
    std::atomic<bool> returned{false};
  };
  RecordingHandler parentHandler;
  HoldingHandler childHandler;
  auto parent = std::make_shared<Worker>("parent", parentHandler);
  auto child = std::make_shared<Worker>("child", childHandler);
  child->runBody = [](Worker&) { throw std::runtime_error("child failed"); };
  parent->start();
  parent->addChild(child);
  ASSERT_TRUE(childHandler.entered.wait());
  // The error is held before the child reads as having thrown.
  EXPECT_FALSE(child->hasThrown());

  std::atomic<bool> handlerDoneAtJoinEnd{false};
  std::atomic<pid_t> joinerThread{0};
  std::thread joiner([&] {
    joinerThread = static_cast<pid_t>(::syscall(SYS_gettid));
    parent->join();
    handlerDoneAtJoinEnd = childHandler.returned.load();
  });
  // Past the parent's own loop, the join only waits for the child's thread.
  EXPECT_TRUE(eventually([&] { return joinerThread != 0 && !parent->isRunning() && isSleeping(joinerThread); }));
  childHandler.release.open();
  joiner.join();
  EXPECT_TRUE(handlerDoneAtJoinEnd);
  EXPECT_FALSE(child->isRunning());
  EXPECT_TRUE(child->hasThrown());
  EXPECT_TRUE(child->isStopped());
  EXPECT_NE(dump(*parent).find("\nChildren:       0\n"), std::string::npos);
  EXPECT_FALSE(parent->hasThrown());
  EXPECT_EQ(parentHandler.count(), 0u);
}

// Join time limits ------------------------------------------------------------------------

class RunnableJoinTimeout : public ::testing::TestWithParam<const char*> {};

TEST_P(RunnableJoinTimeout, NamesTheRunnerAndLeavesTheThreadRunning) {
  RecordingHandler handler;
  Gate release;
  auto worker = std::make_shared<Worker>(GetParam(), handler, 100ms);
  worker->runBody = [&](Worker&) { release.wait(); };
  worker->start();
  ASSERT_TRUE(worker->steps.waitAtLeast(1));
  try {
    worker->join();
    FAIL() << "the join did not time out";
  } catch (const JoinTimeoutException& e) {
    EXPECT_EQ(e.what(), timeoutText(GetParam(), worker->loopThread));
    EXPECT_EQ(e.code(), 0x8000);
  }
  EXPECT_TRUE(worker->isRunning());
  release.open();
  EXPECT_NO_THROW(worker->join());
  EXPECT_FALSE(worker->isRunning());
}

INSTANTIATE_TEST_SUITE_P(Names, RunnableJoinTimeout, ::testing::Values("stuck-worker", ""),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(*info.param == '\0' ? "Unnamed" : "Named");
                         });

TEST(Runnable, TwoTimeoutsInOneJoinMakeOneExceptionWithBothTexts) {
  RecordingHandler handler;
  Gate release;
  auto parent = std::make_shared<Worker>("parent", handler, 100ms);
  auto a = std::make_shared<Worker>("stuck-a", handler, 100ms);
  auto b = std::make_shared<Worker>("stuck-b", handler, 100ms);
  for (const auto& child : {a, b}) {
    child->runBody = [&](Worker&) { release.wait(); };
    child->start();
    ASSERT_TRUE(child->steps.waitAtLeast(1));
    parent->addChild(child);
  }
  // Children are joined in the order of their addresses.
  const auto& [lower, upper] = a.get() < b.get() ? std::pair(a, b) : std::pair(b, a);
  try {
    parent->join();
    FAIL() << "the join did not time out";
  } catch (const JoinTimeoutException& e) {
    EXPECT_EQ(e.what(), timeoutText(lower->name(), lower->loopThread) +
                            timeoutText(upper->name(), upper->loopThread));
  }
  release.open();
  EXPECT_NO_THROW(a->join());
  EXPECT_NO_THROW(b->join());
  EXPECT_NO_THROW(parent->join());
}

// A module's owner frees what the module's threads use once a join succeeds: a child that did not
// end in one join is waited for by the next, also when it was running before it was added (so
// that only the tree knew it) and has left the tree with the first join.
TEST(Runnable, AJoinAfterATimeoutWaitsForTheChildThatDidNotEnd) {
  RecordingHandler handler;
  Gate release;
  auto parent = std::make_shared<Worker>("parent", handler, 100ms);
  auto child = std::make_shared<Worker>("stuck-child", handler, 100ms);
  child->runBody = [&](Worker&) { release.wait(); };
  child->start();
  ASSERT_TRUE(child->steps.waitAtLeast(1));
  parent->addChild(child);
  EXPECT_THROW(parent->join(), JoinTimeoutException);
  std::thread opener([&] {
    std::this_thread::sleep_for(150ms);
    release.open();
  });
  bool joined = false;
  for (int attempt = 0; attempt < 100 && !joined; ++attempt) {
    try {
      parent->join();
      joined = true;
    } catch (const JoinTimeoutException&) {
    }
  }
  EXPECT_TRUE(joined);
  EXPECT_FALSE(child->isRunning());
  opener.join();
}

/// Ends its loop by itself once stopped, as a save thread does after writing what was queued; its
/// stop does not leave its parent.
class DrainingWorker final : public Worker {
 public:
  DrainingWorker(std::string name, ExceptionHandler& handler, std::chrono::milliseconds joinTimeout)
      : Worker(std::move(name), handler, joinTimeout) {
    runBody = [this](Worker&) {
      if (draining_.exchange(false)) endLoop();
    };
  }
  void stop() override { draining_ = true; }

 private:
  std::atomic<bool> draining_{false};
};

// Stopped with its parent and started again by its owner, such a loop is a descendant of the
// stopped parent but not its child, and nothing told it to stop: the parent's join timed out on it
// at every try, and a session's end, which tries until its modules' threads end, waited for good.
// The join ends it within the join's limit.
TEST(Runnable, AChildStartedAgainAfterItsParentStoppedEndsWithTheParentsJoin) {
  RecordingHandler handler;
  auto parent = std::make_shared<Worker>("parent", handler, 200ms);
  auto child = std::make_shared<DrainingWorker>("saving-child", handler, 200ms);
  parent->start();
  parent->addChild(child);
  ASSERT_TRUE(child->starts.waitAtLeast(1));
  parent->stop();
  ASSERT_TRUE(child->exits.waitAtLeast(1)) << "the stopped child's loop did not end by itself";
  ASSERT_TRUE(eventually([&] { return !child->isRunning(); }));
  child->start();
  ASSERT_TRUE(child->steps.waitAtLeast(child->steps.get() + 1));
  EXPECT_NO_THROW(parent->join());
  EXPECT_FALSE(child->isRunning());
  EXPECT_EQ(child->exits.get(), 2);
}

TEST(Runnable, DestructorSwallowsAChildsJoinTimeout) {
  RecordingHandler handler;
  Gate release;
  auto child = std::make_shared<Worker>("stuck-child", handler, 100ms);
  child->runBody = [&](Worker&) { release.wait(); };
  child->start();
  ASSERT_TRUE(child->steps.waitAtLeast(1));
  {
    test::LogCapture log;
    {
      auto parent = std::make_shared<Worker>("", handler, 100ms);
      parent->addChild(child);
    }
    EXPECT_TRUE(log.hasLine("debug", "Runnable failed to join its children.")) << log.text();
    EXPECT_TRUE(log.hasLine("trace", "Runnable exiting.")) << log.text();
  }
  EXPECT_TRUE(child->isRunning());
  release.open();
  EXPECT_NO_THROW(child->join());
}

// Exceptions ------------------------------------------------------------------------------

enum class Hook { onStart, run, onExit };

struct EscapeCase {
  const char* label;
  Hook hook;
  std::function<void()> raise;
  std::function<bool(std::exception_ptr)> isExpected;
};

void PrintTo(const EscapeCase& c, std::ostream* stream) { *stream << c.label; }

class RunnableEscape : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(RunnableEscape, ReachesTheHandlerAndStopsTheLoop) {
  const EscapeCase& c = GetParam();
  RecordingHandler handler;
  auto worker = std::make_shared<Worker>("escape", handler);
  Worker::Body body = [&c](Worker&) { c.raise(); };
  (c.hook == Hook::onStart ? worker->onStartBody : c.hook == Hook::run ? worker->runBody : worker->onExitBody) =
      body;
  worker->start();
  if (c.hook == Hook::onExit) {
    ASSERT_TRUE(worker->starts.waitAtLeast(1));
    worker->stop();
  }
  ASSERT_TRUE(handler.waitForCount(1));
  ASSERT_TRUE(eventually([&] { return !worker->isRunning(); }));
  EXPECT_TRUE(c.isExpected(handler.at(0)));
  EXPECT_TRUE(worker->hasThrown());
  EXPECT_TRUE(worker->isStopped());
  EXPECT_EQ(worker->exits.get(), c.hook == Hook::onExit ? 1 : 0);
  worker->join();
  EXPECT_EQ(handler.count(), 1u);
}

template <typename E>
bool holds(std::exception_ptr exception, const char* text) {
  try {
    std::rethrow_exception(exception);
  } catch (const E& e) {
    return std::string(e.what()) == text;
  } catch (...) {
    return false;
  }
}

bool holdsInt(std::exception_ptr exception) {
  try {
    std::rethrow_exception(exception);
  } catch (int value) {
    return value == 7;
  } catch (...) {
    return false;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Hooks, RunnableEscape,
    ::testing::Values(
        EscapeCase{"StdFromRun", Hook::run, [] { throw std::runtime_error("run failed"); },
                   [](std::exception_ptr e) { return holds<std::runtime_error>(e, "run failed"); }},
        EscapeCase{"QvFromRun", Hook::run, [] { QV_THROW(QVTimeoutException("too slow")); },
                   [](std::exception_ptr e) { return holds<QVTimeoutException>(e, "too slow"); }},
        EscapeCase{"IntFromRun", Hook::run, [] { throw 7; }, holdsInt},
        EscapeCase{"StdFromOnStart", Hook::onStart, [] { throw std::logic_error("no start"); },
                   [](std::exception_ptr e) { return holds<std::logic_error>(e, "no start"); }},
        EscapeCase{"QvFromOnExit", Hook::onExit, [] { QV_THROW(QVInternalException("no exit")); },
                   [](std::exception_ptr e) { return holds<QVInternalException>(e, "no exit"); }}),
    [](const ::testing::TestParamInfo<EscapeCase>& info) { return std::string(info.param.label); });

TEST(Runnable, IOExceptionIsReportedAsDeviceExceptionCarryingIt) {
  RecordingHandler handler;
  auto worker = std::make_shared<Worker>("io", handler);
  worker->runBody = [](Worker&) { QV_THROW(QVIOException("link lost")); };
  worker->start();
  ASSERT_TRUE(handler.waitForCount(1));
  worker->join();
  try {
    std::rethrow_exception(handler.at(0));
  } catch (const QVDeviceException& e) {
    EXPECT_STREQ(e.what(), "link lost");
    const boost::exception_ptr* nested = boost::get_error_info<boost::errinfo_nested_exception>(e);
    ASSERT_NE(nested, nullptr);
    EXPECT_THROW(boost::rethrow_exception(*nested), QVIOException);
    const std::string diagnostics = formatExceptionDiagnostics(e);
    EXPECT_EQ(diagnostics.rfind("Exception: link lost\nSource: ", 0), 0u) << diagnostics;
    EXPECT_NE(diagnostics.find("runnable_test.cpp:"), std::string::npos) << diagnostics;
  } catch (...) {
    FAIL() << "not a QVDeviceException";
  }
}

TEST(Runnable, TranslationThatReturnsEndsTheLoopQuietly) {
  struct Quiet : Worker {
    using Worker::Worker;
    void translateRethrow(std::exception_ptr exception) override {
      seen = exception;
      translated.open();
    }
    std::exception_ptr seen;
    Gate translated;
  };
  RecordingHandler handler;
  auto worker = std::make_shared<Quiet>("quiet", handler);
  worker->runBody = [](Worker&) { QV_THROW(QVException("swallowed")); };
  worker->start();
  ASSERT_TRUE(worker->translated.wait());
  ASSERT_TRUE(eventually([&] { return !worker->isRunning(); }));
  worker->join();
  EXPECT_TRUE(holds<QVException>(worker->seen, "swallowed"));
  EXPECT_FALSE(worker->hasThrown());
  EXPECT_EQ(worker->exits.get(), 0);
  EXPECT_EQ(handler.count(), 0u);
}

TEST(Runnable, HandlerThatThrowsDoesNotEndTheProcess) {
  struct ThrowingHandler : ExceptionHandler {
    void handle(std::exception_ptr) override {
      calls.increment();
      throw std::runtime_error("handler failed");
    }
    Count calls;
  };
  ThrowingHandler handler;
  auto worker = std::make_shared<Worker>("throwing-handler", handler);
  worker->runBody = [](Worker&) { throw std::runtime_error("step failed"); };
  worker->start();
  ASSERT_TRUE(handler.calls.waitAtLeast(1));
  worker->join();
  EXPECT_TRUE(worker->hasThrown());
  EXPECT_FALSE(worker->isRunning());
}

// Module commands report "finished" once the thread has thrown; the report must be there by then,
// or the caller stops looking for it and the next, unrelated call gets it.
TEST(Runnable, TheHandlerHoldsTheErrorBeforeTheThreadReadsAsThrown) {
  struct OrderHandler : ExceptionHandler {
    void handle(std::exception_ptr) override { thrownWhenHandled = worker->hasThrown(); handled.increment(); }
    Worker* worker = nullptr;
    std::atomic<bool> thrownWhenHandled{true};
    Count handled;
  };
  OrderHandler handler;
  auto worker = std::make_shared<Worker>("report-first", handler);
  handler.worker = worker.get();
  worker->runBody = [](Worker&) { throw std::runtime_error("step failed"); };
  worker->start();
  ASSERT_TRUE(handler.handled.waitAtLeast(1));
  worker->join();
  EXPECT_FALSE(handler.thrownWhenHandled.load());
  EXPECT_TRUE(worker->hasThrown());
}

// The owner reads the error on its own thread while the loop thread goes on; if the loop thread
// still held a share, the exception would die there, under the reader's feet.
TEST(Runnable, TheLoopThreadKeepsNoShareOfTheErrorItHandsOver) {
  struct Tracked : std::runtime_error {
    explicit Tracked(std::atomic<int>& destroyed) : std::runtime_error("step failed"), destroyed(&destroyed) {}
    ~Tracked() override { destroyed->fetch_add(1); }
    std::atomic<int>* destroyed;
  };
  struct DroppingHandler : ExceptionHandler {
    void handle(std::exception_ptr exception) override {
      std::exception_ptr held = std::move(exception);
      std::thread([taken = std::move(held)]() mutable { taken = nullptr; }).join();
      destroyedAtHandoff = destroyed.load();
      handled.increment();
    }
    std::atomic<int> destroyed{0};
    std::atomic<int> destroyedAtHandoff{-1};
    Count handled;
  };
  DroppingHandler handler;
  auto worker = std::make_shared<Worker>("hand-over", handler);
  worker->runBody = [&handler](Worker&) { throw Tracked(handler.destroyed); };
  worker->start();
  ASSERT_TRUE(handler.handled.waitAtLeast(1));
  worker->join();
  EXPECT_EQ(handler.destroyedAtHandoff.load(), 1);
}

TEST(Runnable, RestartAfterAnEscapedExceptionKeepsTheThrownFlag) {
  RecordingHandler handler;
  std::atomic<bool> failed{false};
  auto worker = std::make_shared<Worker>("restart-after-throw", handler);
  worker->runBody = [&](Worker&) {
    if (!failed.exchange(true)) {
      throw std::runtime_error("first step failed");
    }
  };
  worker->start();
  ASSERT_TRUE(handler.waitForCount(1));
  worker->start();  // stopping until joined
  ASSERT_TRUE(eventually([&] { return !worker->isRunning(); }));
  EXPECT_EQ(worker->starts.get(), 1);
  worker->join();

  worker->start();
  ASSERT_TRUE(worker->steps.waitAtLeast(3));
  EXPECT_TRUE(worker->isRunning());
  EXPECT_TRUE(worker->hasThrown());
  worker->join();
  EXPECT_EQ(handler.count(), 1u);
}

TEST(Runnable, ExceptionsOfWorkerThreadsReachTheOwnerThroughTheCarrierUpToItsCapacity) {
  constexpr size_t capacity = 3;
  constexpr int workers = 6;
  ExceptionCarrier carrier(capacity);
  std::vector<std::shared_ptr<Worker>> threads;
  for (int i = 0; i < workers; ++i) {
    auto worker = std::make_shared<Worker>("worker" + std::to_string(i), carrier);
    worker->runBody = [i](Worker&) { QV_THROW(QVTimeoutException("worker " + std::to_string(i))); };
    worker->start();
    threads.push_back(worker);
  }
  for (const auto& worker : threads) {
    ASSERT_TRUE(eventually([&] { return worker->hasThrown(); }));
    worker->join();
  }
  std::vector<std::string> texts;
  while (std::exception_ptr exception = carrier.pop()) {
    try {
      std::rethrow_exception(exception);
    } catch (const QVTimeoutException& e) {
      texts.emplace_back(e.what());
    }
  }
  ASSERT_EQ(texts.size(), capacity);
  for (const std::string& text : texts) {
    EXPECT_EQ(text.rfind("worker ", 0), 0u) << text;
  }
}

// Busy loops ------------------------------------------------------------------------------

TEST(Runnable, StepsThatReturnAtOnceDoNotSpin) {
  RecordingHandler handler;
  auto runnable = std::make_shared<test::IdleRunnable>("idle-steps", handler);
  runnable->start();
  ASSERT_TRUE(runnable->started.wait());
  const double share = test::cpuShare(runnable->loopThread, 100ms);
  EXPECT_GE(share, 0.0);
  EXPECT_LT(share, 0.5);  // a spinning loop uses the whole core
  EXPECT_GT(runnable->steps.load(), 0);
  runnable->join();
  EXPECT_EQ(handler.count(), 0u);
}

// Diagnostic dump ---------------------------------------------------------------------------

TEST(Runnable, LogDataOfAFreshRunnable) {
  RecordingHandler handler;
  for (const std::string name : {"dump", ""}) {
    auto worker = std::make_shared<Worker>(name, handler);
    std::ostringstream stream;
    stream << false << ' ';
    worker->logData(stream);
    stream << ' ' << true;
    EXPECT_EQ(stream.str(),
              "0 -- Runnable Log Data Start --------------------------\nRunnable:       " + name +
                  "\nChildren:       0\nStatus:  Threw: false\n       Stopped: false\n       Running: false"
                  "\n-- Runnable Log Data End   -------------------------- 1");
  }
}

TEST(Runnable, LogDataOfARunningParent) {
  RecordingHandler handler;
  auto parent = std::make_shared<Worker>("parent", handler);
  parent->addChild(std::make_shared<Worker>("child", handler));
  parent->start();
  ASSERT_TRUE(parent->starts.waitAtLeast(1));
  EXPECT_EQ(dump(*parent),
            "-- Runnable Log Data Start --------------------------\nRunnable:       parent"
            "\nChildren:       1\nStatus:  Threw: false\n       Stopped: false\n       Running: true"
            "\n-- Runnable Log Data End   --------------------------");
  parent->join();
}

}  // namespace
}  // namespace quvane::threading
