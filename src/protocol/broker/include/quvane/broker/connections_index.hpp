#pragma once

// One connection per data server (kernel) of a broker, keyed by the kernel's uid, and a route tree
// saying which kernel serves which first segment of a node path (a device such as dev1234, or qv
// for the data server's own nodes). A kernel leaves with all its routes when the watch given with
// its connection completes. Runs on the broker's event loop and takes no lock.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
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

/// A data-server connection as a request holds it over its waits. The index alone owns the
/// connection, which goes as soon as its kernel leaves (another event of the loop); a request
/// therefore looks it up again each time it continues, and one whose connection has gone fails
/// there with the lost connection, naming the data server.
class ConnectionRef {
 public:
  /// Orders by the connection's identity, which stays the same once it has gone.
  struct Order {
    bool operator()(const ConnectionRef& a, const ConnectionRef& b) const noexcept {
      return a.connection_.owner_before(b.connection_);
    }
  };

  ConnectionRef(const std::shared_ptr<AsyncClientConnection>& connection, std::string server)
      : connection_(connection), identity_(connection.get()), server_(std::move(server)) {}

  /// The connection, for use before the loop turns again; ApiConnectionException "The connection
  /// to the data server at <host:port> was lost." once it has gone.
  AsyncClientConnection& get() const;
  bool expired() const noexcept { return connection_.expired(); }
  /// Tells connections apart and orders them; never followed, the connection may be gone.
  const AsyncClientConnection* identity() const noexcept { return identity_; }
  /// host:port of the data server.
  const std::string& server() const noexcept { return server_; }

 private:
  std::weak_ptr<AsyncClientConnection> connection_;
  const AsyncClientConnection* identity_;
  std::string server_;
};

using KernelConnections = std::map<KernelUid, ConnectionRef, KernelUidOrder>;

namespace detail {

/// A route: the kernel that serves a path. Unrouted nodes hold the nil uid.
struct IndexingNode {
  KernelUid kernelUid{};
  bool routed = false;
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

  /// Indexes the connection of the data server at `server` (host:port) and removes the kernel
  /// when `disconnected` completes. A kernel that is indexed already keeps its connection: the
  /// offered one and its watch are dropped.
  void addConnection(const KernelUid& uid, std::unique_ptr<AsyncClientConnection> connection,
                     kj::Promise<void> disconnected, std::string server);
  /// The kernel's connection, for use before the loop turns again; null when not indexed.
  AsyncClientConnection* connectionOf(const KernelUid& uid) const;
  std::optional<ConnectionRef> refOf(const KernelUid& uid) const;
  /// The connection routed for the device's lower-case serial, if any.
  std::optional<ConnectionRef> connectionForDevice(const DeviceSerial& serial);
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

  struct Indexed {
    // Shared only so that requests can hold weak references: the index is the one owner.
    std::shared_ptr<AsyncClientConnection> connection;
    std::string server;
  };

  // Destroyed in reverse: the watches, then the routes, then the connections.
  std::unordered_map<KernelUid, Indexed, detail::KernelUidHash> connections_;
  PathIndexNode<detail::IndexingNode> root_;
  WatchFailureLogger errorHandler_;
  DestructorCatcher<kj::TaskSet> tasks_;
};

}  // namespace quvane
