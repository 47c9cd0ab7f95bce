// The dataserver-sim program as tests and the demo use it: started as a child process on a free
// port, reached over loopback, stopped by closing its input or by a signal.

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "quvane/binmsg/binmsg_connection.hpp"
#include "quvane/capnp/capnp_connection.hpp"
#include "quvane/kj_asio/execution_context.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/dataserver_sim/data_server_sim.hpp"
#include "quvane/test/sim_process.hpp"

namespace quvane {
namespace {

using namespace std::chrono_literals;

/// The program as a child process.
class SimProcess : public test::SimProcess {
 public:
  explicit SimProcess(std::vector<std::string> args) : test::SimProcess(DATASERVER_SIM_PROGRAM, std::move(args)) {}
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

TEST(DataServerSimProgram, RunsDeviceTimeFasterByTheTimeScale) {
  SimProcess sim({"--port", "0", "--time-scale", "50"});
  BinmsgConnection connection;
  connection.connect("127.0.0.1", sim.port(), QV_API_LEVEL6);
  const int64_t first = connection.getIntegerData(NodePath("/dev2345/status/time"));
  const auto afterFirst = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(100ms);
  const auto beforeSecond = std::chrono::steady_clock::now();
  const int64_t second = connection.getIntegerData(NodePath("/dev2345/status/time"));
  const double seconds = std::chrono::duration<double>(beforeSecond - afterFirst).count();
  EXPECT_GE(static_cast<double>(second - first) + 1, 50 * 60e6 * seconds);
}

TEST(DataServerSimProgram, RefusesATimeScaleThatIsNotAPositiveNumber) {
  for (const char* scale : {"0", "-2", "fast"}) {
    SimProcess sim({"--time-scale", scale});
    ASSERT_TRUE(sim.waitForExit(5s)) << scale;
    EXPECT_EQ(WEXITSTATUS(sim.status()), 2) << scale;
  }
}

TEST(DataServerSimProgram, RefusesUnknownArguments) {
  SimProcess sim({"--no-such-option"});
  ASSERT_TRUE(sim.waitForExit(5s));
  EXPECT_EQ(WEXITSTATUS(sim.status()), 2);
}

TEST(DataServerSimProgram, HelpNamesEveryServableDeviceAndUnknownNamesAreRefused) {
  SimProcess help({"--help"});
  std::string text;
  for (std::string line = help.firstLine(5s); !line.empty(); line = help.firstLine(5s)) text += line + "\n";
  ASSERT_TRUE(help.waitForExit(5s));
  EXPECT_EQ(WEXITSTATUS(help.status()), 0);
  const std::vector<std::string> devices = sim::servableDevices();
  EXPECT_NE(std::find(devices.begin(), devices.end(), "dev7004"), devices.end());
  for (const std::string& device : devices) EXPECT_NE(text.find(device), std::string::npos) << device << "\n" << text;

  for (const char* list : {"dev2345,dev9999", "dev2345,DEV2345", "qv"}) {
    SimProcess sim({"--port", "0", "--devices", list});
    ASSERT_TRUE(sim.waitForExit(5s)) << list;
    EXPECT_EQ(WEXITSTATUS(sim.status()), 2) << list;
  }
  SimProcess served({"--port", "0", "--devices", "dev2345,dev7004"});
  EXPECT_NE(served.port(), 0);
}

}  // namespace
}  // namespace quvane
