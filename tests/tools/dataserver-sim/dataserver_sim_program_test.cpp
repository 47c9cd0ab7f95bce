// The dataserver-sim program as tests and the demo use it: started as a child process on a free
// port, reached over loopback, stopped by closing its input or by a signal.

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "quvane/binmsg/binmsg_connection.hpp"
#include "quvane/capnp/capnp_connection.hpp"
#include "quvane/kj_asio/execution_context.hpp"
#include "quvane/foundation/exceptions.hpp"

extern char** environ;

namespace quvane {
namespace {

using namespace std::chrono_literals;

/// The program running as a child, with its standard input and output as pipes.
class SimProcess {
 public:
  explicit SimProcess(std::vector<std::string> args) {
    int input[2];
    int output[2];
    EXPECT_EQ(::pipe(input), 0);
    EXPECT_EQ(::pipe(output), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, input[1]);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    args.insert(args.begin(), DATASERVER_SIM_PROGRAM);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, DATASERVER_SIM_PROGRAM, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    stdin_ = input[1];
    stdout_ = output[0];
  }

  ~SimProcess() {
    closeInput();
    if (pid_ > 0 && !waitForExit(5s)) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(stdout_);
  }

  /// The next line the program prints, or "" when none comes within the limit.
  std::string firstLine(std::chrono::milliseconds limit) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd fd{stdout_, POLLIN, 0};
      if (::poll(&fd, 1, 50) <= 0) continue;
      char c;
      if (::read(stdout_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return {};
  }

  /// The port of the "listening on" line; read it once.
  uint16_t port() {
    const std::string line = firstLine(5s);
    const std::string prefix = "listening on 127.0.0.1:";
    EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
    return line.size() > prefix.size() ? static_cast<uint16_t>(std::stoul(line.substr(prefix.size()))) : 0;
  }

  void closeInput() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }

  void signal(int number) { ::kill(pid_, number); }

  /// Waits for the program to end; its exit status is kept.
  bool waitForExit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      const pid_t done = ::waitpid(pid_, &status_, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  int status() const { return status_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  int status_ = 0;
};

TEST(DataServerSimProgram, ServesOnTheFreePortItPrintsAndStopsWhenItsInputCloses) {
  SimProcess sim({"--port", "0"});
  const uint16_t port = sim.port();
  ASSERT_NE(port, 0);
  BinmsgConnection connection;
  connection.connect("127.0.0.1", port, QV_API_LEVEL6);
  EXPECT_EQ(connection.getIntegerData(NodePath("/qv/about/revision")), 230241338);
  EXPECT_FALSE(connection.isBrixoServer());
  connection.disconnect();
  sim.closeInput();
  ASSERT_TRUE(sim.waitForExit(5s));
  EXPECT_TRUE(WIFEXITED(sim.status()));
  EXPECT_EQ(WEXITSTATUS(sim.status()), 0);
}

TEST(DataServerSimProgram, StopsOnSigterm) {
  SimProcess sim({"--port", "0", "--brixo"});
  const uint16_t port = sim.port();
  BinmsgConnection connection;
  connection.connect("127.0.0.1", port, QV_API_LEVEL1);
  EXPECT_TRUE(connection.isBrixoServer());
  sim.signal(SIGTERM);
  ASSERT_TRUE(sim.waitForExit(5s));
  EXPECT_EQ(WEXITSTATUS(sim.status()), 0);
}

TEST(DataServerSimProgram, FaultsCanBeInjectedThroughControlNodes) {
  SimProcess sim({"--port", "0"});
  const uint16_t port = sim.port();
  BinmsgConnection connection;
  connection.connect("127.0.0.1", port, QV_API_LEVEL6);
  connection.setIntegerData(NodePath("/qv/sim/faults/drop"), 1, SetValueMode::plain);
  EXPECT_THROW(connection.getDoubleData(NodePath("/qv/clockbase")), ApiConnectionException);
  connection.connect("127.0.0.1", port, QV_API_LEVEL6);
  EXPECT_EQ(connection.getDoubleData(NodePath("/qv/clockbase")), 60e6);
}

TEST(DataServerSimProgram, ServesCapnProtoOnTheSecondPortItPrints) {
  SimProcess sim({"--port", "0", "--capnp-port", "0"});
  ASSERT_NE(sim.port(), 0);
  const std::string line = sim.firstLine(5s);
  const std::string prefix = "capnp listening on 127.0.0.1:";
  ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
  const auto port = static_cast<uint16_t>(std::stoul(line.substr(prefix.size())));
  struct DiscardingSink final : AnnotatedValueSink {
    void push(quvane_capnp::AnnotatedValue::Reader) override {}
  } sink;
  auto context = kj_asio::ThreadLocalExecutionContext::getOrCreate();
  {
    CapnProtoConnection connection(context->network(), context->timer(), sink);
    connection.connect("127.0.0.1", port, QV_API_LEVEL6).wait(context->waitScope()).unwrap();
    EXPECT_EQ(connection.getIntegerData(NodePath("/qv/about/revision")).wait(context->waitScope()).unwrap(),
              230241338);
  }
  sim.closeInput();
  ASSERT_TRUE(sim.waitForExit(5s));
  EXPECT_EQ(WEXITSTATUS(sim.status()), 0);
}

TEST(DataServerSimProgram, RefusesUnknownArguments) {
  SimProcess sim({"--no-such-option"});
  ASSERT_TRUE(sim.waitForExit(5s));
  EXPECT_EQ(WEXITSTATUS(sim.status()), 2);
}

}  // namespace
}  // namespace quvane
