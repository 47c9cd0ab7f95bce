#include "quvane/broker/broker_connection_manager.hpp"

#include <string>
#include <utility>

#include "quvane/adapters/fair_queue.hpp"
#include "quvane/broker/orchestrator_queries.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/node_path_text.hpp"
#include "quvane/kj_asio/rpc_client.hpp"

namespace quvane {

using utils::ts::ExceptionOr;
using Manager = std::unique_ptr<BrokerConnectionManager>;

namespace {

ConnectionList listOf(const KernelConnections& kernels) {
  ConnectionList list;
  list.reserve(kernels.size());
  for (const auto& [uid, connection] : kernels) list.push_back(connection);
  return list;
}

/// The path's first segment is the data server's own tree, in any letter case as the server takes it.
bool isQvPath(const NodePath& path) {
  const auto segments = tokenizePath(path.string());
  return !segments.empty() && segments.front().size() == 2 && (segments.front()[0] | 0x20) == 'q' &&
         (segments.front()[1] | 0x20) == 'v';
}

/// The own tree's route is kept under "qv"; other spellings are looked up there.
const NodePath& qvRoot() {
  static const NodePath root("/qv");
  return root;
}

}  // namespace

kj_asio::Hopefully<Manager> BrokerConnectionManager::create(kj_asio::RpcClient& rpcClient, const std::string& address,
                                                            kj::Network& network, kj::Timer& timer,
                                                            FairQueue& fairQueue, QVAPIVersion_enum apiLevel) {
  OrchestratorLink orchestrator{rpcClient.bootstrap().castAs<quvane_capnp::Orchestrator>(), address};
  return MainBrokerConnectionManager::launch(
      std::move(orchestrator), std::make_unique<MainAsyncClientConnectionFactory>(network, timer, fairQueue), apiLevel);
}

MainBrokerConnectionManager::MainBrokerConnectionManager(OrchestratorLink orchestrator,
                                                         std::unique_ptr<AsyncClientConnectionFactory> factory,
                                                         QVAPIVersion_enum apiLevel)
    : router_(std::move(factory), apiLevel), orchestrator_(std::move(orchestrator)) {}

kj_asio::Hopefully<Manager> MainBrokerConnectionManager::launch(OrchestratorLink orchestrator,
                                                               std::unique_ptr<AsyncClientConnectionFactory> factory,
                                                               QVAPIVersion_enum apiLevel) {
  auto manager = std::make_unique<MainBrokerConnectionManager>(std::move(orchestrator), std::move(factory), apiLevel);
  MainBrokerConnectionManager& made = *manager;
  return kj_asio::Hopefully<Manager>(made.setupQvPathRouting().then(
      kj_asio::ifOk([manager = std::move(manager)]() mutable -> Manager { return std::move(manager); })));
}

kj_asio::Hopefully<void> MainBrokerConnectionManager::setupQvPathRouting() {
  return kj_asio::Hopefully<void>(askOwnKernel(*orchestrator_).then(kj_asio::ifOk([this](KernelDescriptor&& kernel) {
    return kj_asio::Hopefully<void>(router_.connectionForKernel(kernel).then(
        kj_asio::ifOk([this, uid = kernel.uid](ConnectionRef) { router_.route("qv", uid); })));
  })));
}

kj_asio::Hopefully<KernelConnections> MainBrokerConnectionManager::doGetServersForPath(const NodePath& path) {
  const bool qv = isQvPath(path);
  KernelConnections routed = router_.kernelsForPath(qv ? qvRoot() : path);
  if (!routed.empty()) {
    return ExceptionOr<KernelConnections>(std::move(routed));
  }
  // The own kernel's route goes with its connection; the orchestrator names it again.
  if (qv) {
    return kj_asio::Hopefully<KernelConnections>(
        setupQvPathRouting().then(kj_asio::ifOk([this]() { return router_.kernelsForPath(qvRoot()); })));
  }
  std::optional<DeviceSerial> serial;
  try {
    serial = DeviceSerial::fromPath(path.string());
  } catch (const QVException&) {
    return ExceptionOr<KernelConnections>(KernelConnections{});
  }
  return kj_asio::Hopefully<KernelConnections>(
      askOrchestratorHelp(*serial, DeviceInterface(DeviceInterface::unknown))
          .then(kj_asio::ifOk([](std::pair<KernelUid, ConnectionRef>&& kernel) {
            KernelConnections one;
            one.emplace(kernel.first, kernel.second);
            return one;
          })));
}

kj_asio::Hopefully<ConnectionList> MainBrokerConnectionManager::getServersForPath(const NodePath& path) {
  return kj_asio::Hopefully<ConnectionList>(
      doGetServersForPath(path).then(kj_asio::ifOk([](KernelConnections&& kernels) { return listOf(kernels); })));
}

kj_asio::Hopefully<ConnectionList> MainBrokerConnectionManager::getServersForPaths(const NodePaths& paths) {
  if (paths.empty()) {
    return ExceptionOr<ConnectionList>(ConnectionList{});
  }
  return kj_asio::mapReduce(
      paths, [this](const NodePath& path) { return doGetServersForPath(path); },
      [](kj::Array<KernelConnections>&& maps) {
        KernelConnections merged;
        for (auto& kernels : maps) merged.insert(kernels.begin(), kernels.end());
        return listOf(merged);
      });
}

kj_asio::Hopefully<ConnectionRef> MainBrokerConnectionManager::getServerFor(const DeviceSerial& serial,
                                                                            const DeviceInterface& deviceInterface) {
  if (std::optional<ConnectionRef> routed = router_.connectionForDevice(serial)) {
    return ExceptionOr<ConnectionRef>(std::move(*routed));
  }
  return kj_asio::Hopefully<ConnectionRef>(askOrchestratorHelp(serial, deviceInterface)
                                               .then(kj_asio::ifOk([](std::pair<KernelUid, ConnectionRef>&& kernel) {
                                                 return kernel.second;
                                               })));
}

kj_asio::Hopefully<std::pair<KernelUid, ConnectionRef>> MainBrokerConnectionManager::askOrchestratorHelp(
    const DeviceSerial& serial, DeviceInterface deviceInterface) {
  using Found = std::pair<KernelUid, ConnectionRef>;
  return kj_asio::Hopefully<Found>(askKernelOfDevice(*orchestrator_, serial, deviceInterface)
                                       .then(kj_asio::ifOk([this, serial](KernelDescriptor&& kernel) {
                                         return kj_asio::Hopefully<Found>(router_.connectionForKernel(kernel).then(
                                             kj_asio::ifOk([this, serial, uid = kernel.uid](ConnectionRef connection) {
                                               router_.route(serial, uid);
                                               return Found(uid, connection);
                                             })));
                                       })));
}

}  // namespace quvane
