#pragma once

// One connection per data server (kernel) of a broker, keyed by the kernel's uid, and a route tree
// saying which kernel serves which first segment of a node path (a device such as dev1234, or qv
// for the data server's own nodes). A kernel leaves with all its routes when the watch given with
// its connection completes. Runs on the broker's event loop and takes no lock.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <kj/async.h>

#include "quvane/async_connection/async_client_connection.hpp"
#include "quvane/capnp/conversions.hpp"
#include "quvane/kj_asio/destructor_catcher.hpp"
#include "quvane/nodes/path_index.hpp"

namespace quvane {

/// Kernels in the order of their 16 uid bytes as unsigned values.
struct KernelUidOrder {
  bool operator()(const KernelUid& a, const KernelUid& b) const noexcept { return *a < *b; }
};

using ConnectionRef = std::reference_wrapper<AsyncClientConnection>;
using KernelConnections = std::map<KernelUid, ConnectionRef, KernelUidOrder>;

namespace detail {

/// A route: the kernel that serves a path, and that kernel's connection (not owned). Unrouted
/// nodes hold the nil uid and no connection.
struct IndexingNode {
  KernelUid kernelUid{};
  AsyncClientConnection* connection = nullptr;
};

struct KernelUidHash {
  std::size_t operator()(const KernelUid& uid) const noexcept;
};

}  // namespace detail

class ConnectionsIndex {
 public:
  ConnectionsIndex();
  ~ConnectionsIndex();
  ConnectionsIndex(const ConnectionsIndex&) = delete;
  ConnectionsIndex& operator=(const ConnectionsIndex&) = delete;

  /// Indexes the connection and removes the kernel when `disconnected` completes. A kernel that is
  /// indexed already keeps its connection: the offered one and its watch are dropped.
  void addConnection(const KernelUid& uid, std::unique_ptr<AsyncClientConnection> connection,
                     kj::Promise<void> disconnected);
  AsyncClientConnection* connectionOf(const KernelUid& uid) const;
  /// The connection routed for the device's lower-case serial, or null.
  AsyncClientConnection* connectionForDevice(const DeviceSerial& serial);
  /// The kernels routed for the path's first segment ("*" patterns match; no segment matches all).
  KernelConnections kernelsForPath(const NodePath& path);
  /// Every indexed connection, in no particular order.
  std::vector<ConnectionRef> all() const;
  /// Points the path's node at the kernel; a kernel that is not indexed is logged and not routed.
  void route(std::string_view path, const KernelUid& uid);
  void route(const DeviceSerial& serial, const KernelUid& uid);
  /// Removes the kernel's routes, then its connection.
  void removeKernel(const KernelUid& uid);

  std::size_t size() const noexcept { return connections_.size(); }

 private:
  /// A watch that breaks is logged: it must not end the loop that serves every other kernel.
  class WatchFailureLogger final : public kj::TaskSet::ErrorHandler {
   public:
    void taskFailed(kj::Exception&& exception) override;
  };

  // Destroyed in reverse: the watches, then the routes, then the connections.
  std::unordered_map<KernelUid, std::unique_ptr<AsyncClientConnection>, detail::KernelUidHash> connections_;
  PathIndexNode<detail::IndexingNode> root_;
  WatchFailureLogger errorHandler_;
  DestructorCatcher<kj::TaskSet> tasks_;
};

}  // namespace quvane
