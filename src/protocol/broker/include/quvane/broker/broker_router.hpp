#pragma once

// Owns the broker's connections to the data servers (kernels): makes and connects one per kernel
// on first need through the asynchronous factory, keeps it in the connections index and watches
// it, so that a data server that goes away is logged and dropped with its routes. The other
// questions go to the index unchanged.

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "quvane/broker/async_connection_factory.hpp"
#include "quvane/broker/connections_index.hpp"

namespace quvane {

class BrokerRouter {
 public:
  BrokerRouter(std::unique_ptr<AsyncClientConnectionFactory> factory, QVAPIVersion_enum apiLevel);

  /// The indexed connection of the kernel, or a new one.
  kj_asio::Hopefully<ConnectionRef> connectionForKernel(const KernelDescriptor& kernel);
  /// Makes, connects and indexes a connection; when another one for the kernel was indexed in the
  /// meantime, that one is the answer and the new one is dropped.
  kj_asio::Hopefully<ConnectionRef> newConnection(const KernelDescriptor& kernel);

  std::optional<ConnectionRef> connectionForDevice(const DeviceSerial& serial) {
    return index_.connectionForDevice(serial);
  }
  KernelConnections kernelsForPath(const NodePath& path) { return index_.kernelsForPath(path); }
  std::vector<ConnectionRef> all() const { return index_.all(); }
  void route(std::string_view path, const KernelUid& uid) { index_.route(path, uid); }
  void route(const DeviceSerial& serial, const KernelUid& uid) { index_.route(serial, uid); }

 private:
  /// Completes when the connection has ended, after logging it; never fails.
  static kj::Promise<void> watch(AsyncClientConnection& connection, const KernelDescriptor& kernel);

  std::unique_ptr<AsyncClientConnectionFactory> factory_;
  ConnectionsIndex index_;
  QVAPIVersion_enum apiLevel_;
};

}  // namespace quvane
