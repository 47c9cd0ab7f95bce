// Polls behind a backlog through the API session, alike over both protocols: a binary message
// server and a server that speaks only Cap'n Proto (reached through the automatic connection's
// fallback to the broker), both streaming as fast as the client takes the data.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "quvane/api_session/api_session.hpp"
#include "quvane/dataserver_sim/capnp_server_sim.hpp"
#include "quvane/dataserver_sim/data_server_sim.hpp"

namespace quvane::test {
namespace {

enum class Protocol { binmsg, capnp };

std::string protocolName(const ::testing::TestParamInfo<Protocol>& info) {
  return info.param == Protocol::binmsg ? "binmsg" : "capnp";
}

/// Servers that stream as fast as the client takes the data.
class ApiSessionBacklogTest : public ::testing::TestWithParam<Protocol> {
 protected:
  void SetUp() override {
    uint16_t port = 0;
    if (GetParam() == Protocol::binmsg) {
      sim::SimOptions options;
      options.unpaced = true;
      server = std::make_unique<sim::DataServerSim>(options);
      server->start();
      port = server->port();
    } else {
      sim::CapnpSimOptions options;
      options.unpaced = true;
      capnpServer = std::make_unique<sim::CapnpServerSim>(options);
      capnpServer->start();
      port = capnpServer->port();
    }
    api.connect("127.0.0.1", port, QV_API_LEVEL6, "");
  }

  std::unique_ptr<sim::DataServerSim> server;
  std::unique_ptr<sim::CapnpServerSim> capnpServer;
  ApiSession api;
};

// A stream that outruns the client leaves a backlog for each poll, more than the poll can take in
// its time, and the poll's buffer grows as it fills: neither may keep the poll much past its
// recording time. What it leaves waits for the next poll.
TEST_P(ApiSessionBacklogTest, APollBehindABacklogEndsNearItsRecordingTime) {
  using namespace std::chrono_literals;
  api.subscribe("/dev2345/demods/0/sample");
  ASSERT_FALSE(api.poll(0.05, 100, 0).empty());
  constexpr double kRecording = 0.3;
  constexpr uint32_t kTimeoutMs = 50;
  // A bound, not a speed: one step of the poll under the sanitizers on a loaded machine.
  constexpr double kSlack = 2.0;
  for (int poll = 0; poll < 3; ++poll) {
    SCOPED_TRACE(poll);
    // The stream runs on while the program does other work.
    std::this_thread::sleep_for(200ms);
    const auto start = std::chrono::steady_clock::now();
    const CoreNodeTree tree = api.poll(kRecording, kTimeoutMs, 0);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(took, kRecording);
    EXPECT_LT(took, kRecording + kTimeoutMs / 1e3 + kSlack);
    EXPECT_FALSE(tree.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Protocols, ApiSessionBacklogTest, ::testing::Values(Protocol::binmsg, Protocol::capnp),
                         protocolName);

}  // namespace
}  // namespace quvane::test
