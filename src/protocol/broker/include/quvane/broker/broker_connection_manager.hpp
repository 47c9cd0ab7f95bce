#pragma once

// Answers the broker's one question, which data-server connections serve a path, a path list or a
// device. Routes are learned lazily from the orchestrator and kept in the router's index, so the
// orchestrator is asked about a device only while no route for it exists. Creating the manager
// connects the orchestrator's own kernel and routes "qv" to it.

#include <memory>
#include <string>
#include <vector>

#include <kj/async-io.h>
#include <kj/timer.h>

#include "quvane/broker/broker_router.hpp"
#include "quvane/broker/orchestrator_queries.hpp"
#include "quvane/capnp/orchestrator_schema.hpp"
#include "quvane/kj_asio/destructor_catcher.hpp"

namespace quvane {

class FairQueue;

namespace kj_asio {
class RpcClient;
}

using ConnectionList = std::vector<ConnectionRef>;

class BrokerConnectionManager {
 public:
  virtual ~BrokerConnectionManager() = default;
  /// The connections routed for the path's first segment; for an unrouted device, the one the
  /// orchestrator names (connected and routed on the way). In kernel-uid order.
  virtual kj_asio::Hopefully<ConnectionList> getServersForPath(const NodePath& path) = 0;
  /// The union over the paths, each kernel once, in kernel-uid order.
  virtual kj_asio::Hopefully<ConnectionList> getServersForPaths(const NodePaths& paths) = 0;
  virtual kj_asio::Hopefully<ConnectionRef> getServerFor(const DeviceSerial& serial,
                                                         const DeviceInterface& deviceInterface) = 0;
  /// Every connected data server, in no particular order.
  virtual ConnectionList allConnections() = 0;

  /// The manager of a broker whose orchestrator link is `rpcClient` to `address` (host:port); its
  /// data-server connections stream into `fairQueue`.
  static kj_asio::Hopefully<std::unique_ptr<BrokerConnectionManager>> create(kj_asio::RpcClient& rpcClient,
                                                                             const std::string& address,
                                                                             kj::Network& network, kj::Timer& timer,
                                                                             FairQueue& fairQueue,
                                                                             QVAPIVersion_enum apiLevel);
};

class MainBrokerConnectionManager final : public BrokerConnectionManager {
 public:
  MainBrokerConnectionManager(OrchestratorLink orchestrator, std::unique_ptr<AsyncClientConnectionFactory> factory,
                              QVAPIVersion_enum apiLevel);

  static kj_asio::Hopefully<std::unique_ptr<BrokerConnectionManager>> launch(
      OrchestratorLink orchestrator, std::unique_ptr<AsyncClientConnectionFactory> factory, QVAPIVersion_enum apiLevel);

  kj_asio::Hopefully<ConnectionList> getServersForPath(const NodePath& path) override;
  kj_asio::Hopefully<ConnectionList> getServersForPaths(const NodePaths& paths) override;
  kj_asio::Hopefully<ConnectionRef> getServerFor(const DeviceSerial& serial,
                                                 const DeviceInterface& deviceInterface) override;
  ConnectionList allConnections() override { return router_.all(); }

 private:
  /// Asks for the own kernel, connects it and routes "qv" there.
  kj_asio::Hopefully<void> setupQvPathRouting();
  kj_asio::Hopefully<KernelConnections> doGetServersForPath(const NodePath& path);
  kj_asio::Hopefully<std::pair<KernelUid, ConnectionRef>> askOrchestratorHelp(const DeviceSerial& serial,
                                                                              DeviceInterface deviceInterface);

  BrokerRouter router_;
  // Released before the router and its connections.
  DestructorCatcher<OrchestratorLink> orchestrator_;
};

}  // namespace quvane
