#pragma once

// A simulated data server of either protocol, reached through the API session's automatic
// connection: the binary message server, or a server that speaks only Cap'n Proto (reached through
// the fallback to the broker); either of them also behind a simulated orchestrator that names it as
// the kernel of its devices and as its own, which the broker reaches.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "quvane/api_session/api_session.hpp"
#include "quvane/dataserver_sim/capnp_server_sim.hpp"
#include "quvane/dataserver_sim/data_server_sim.hpp"

namespace quvane::test {

enum class Protocol { binmsg, capnp };

inline std::string protocolName(const ::testing::TestParamInfo<Protocol>& info) {
  return info.param == Protocol::binmsg ? "binmsg" : "capnp";
}

/// How a session reaches the data server: straight, or through the broker behind an orchestrator.
enum class Reach { direct, broker };

/// The started server of one protocol; the other stays empty.
struct ProtocolServer {
  std::unique_ptr<sim::DataServerSim> server;
  std::unique_ptr<sim::CapnpServerSim> capnpServer;
  /// With Reach::broker: the orchestrator that names the server.
  std::unique_ptr<sim::CapnpServerSim> orchestrator;
  /// Over Cap'n Proto: the timestamp of the next streamed value per path.
  std::map<std::string, uint64_t> nextTimestamp;

  ProtocolServer(Protocol protocol, const sim::SimOptions& binmsgOptions = {},
                 const sim::CapnpSimOptions& capnpOptions = {}, Reach reach = Reach::direct) {
    if (protocol == Protocol::binmsg) {
      server = std::make_unique<sim::DataServerSim>(binmsgOptions);
      server->start();
    } else {
      capnpServer = std::make_unique<sim::CapnpServerSim>(capnpOptions);
      capnpServer->start();
    }
    if (reach == Reach::broker) startOrchestrator(protocol);
  }

  /// The port a session connects to: the orchestrator's, when there is one.
  uint16_t port() const { return orchestrator ? orchestrator->port() : dataPort(); }
  uint16_t dataPort() const { return server ? server->port() : capnpServer->port(); }
  /// Connections the data server accepted so far.
  uint64_t connectionCount() const { return server ? server->connectionCount() : capnpServer->connectionCount(); }

  void startOrchestrator(Protocol protocol) {
    sim::CapnpSimOptions options;
    options.orchestratorHello = true;
    options.devices = std::set<std::string>{};
    orchestrator = std::make_unique<sim::CapnpServerSim>(options);
    orchestrator->start();
    const uint16_t wire = protocol == Protocol::binmsg ? 0 : 1;
    std::vector<sim::SimKernel> kernels;
    for (const char* serial : {"self", "dev2345", "dev8047"}) {
      sim::SimKernel& row = kernels.emplace_back();
      row.serial = serial;
      row.port = dataPort();
      row.wireProtocol = wire;
    }
    orchestrator->setKernels(std::move(kernels));
  }

  /// Waits until the server has sent samples of a subscribed node. Over Cap'n Proto each call
  /// goes on from the timestamps of the last, as the binary server's real-time stream does, so
  /// that only a fault leaves a gap.
  void streamSamples(const std::string& path) {
    if (server) {
      ASSERT_TRUE(server->waitForPollDataBytes(server->pollDataBytesWritten() + 4096, std::chrono::seconds(10)));
    } else {
      constexpr uint32_t kValues = 20;
      uint64_t& next = nextTimestamp[path];
      if (next == 0) next = uint64_t{1} << 40;
      ASSERT_GT(capnpServer->streamValues(path, kValues, 1, next), 0u);
      next += kValues * capnpServer->sampleStep(path);
    }
  }

  /// Closes every connection of the server, as a server that goes away.
  void dropConnections() {
    if (server) {
      server->dropConnections();
    } else {
      capnpServer->dropConnections();
    }
  }
};

/// A test run once over each protocol, with `api` connected to the server of its parameter.
class BothProtocolsTest : public ::testing::TestWithParam<Protocol> {
 protected:
  void connect(const sim::SimOptions& binmsgOptions = {}, const sim::CapnpSimOptions& capnpOptions = {}) {
    servers = std::make_unique<ProtocolServer>(GetParam(), binmsgOptions, capnpOptions);
    api.connect("127.0.0.1", servers->port(), QV_API_LEVEL6, "");
  }

  std::unique_ptr<ProtocolServer> servers;
  ApiSession api;
};

}  // namespace quvane::test
