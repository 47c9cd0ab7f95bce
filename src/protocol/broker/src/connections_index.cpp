#include "quvane/broker/connections_index.hpp"

#include <string>

#include <boost/uuid/uuid_hash.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"

namespace quvane {

AsyncClientConnection& ConnectionRef::get() const {
  const std::shared_ptr<AsyncClientConnection> connection = connection_.lock();
  if (connection == nullptr) {
    QV_THROW(ApiConnectionException("The connection to the data server at " + server_ + " was lost."));
  }
  // The index still owns it, and only another event of the loop can take it away.
  return *connection;
}

std::size_t detail::KernelUidHash::operator()(const KernelUid& uid) const noexcept {
  return boost::uuids::hash_value(*uid);
}

void ConnectionsIndex::WatchFailureLogger::taskFailed(kj::Exception&& exception) {
  QV_LOG(error) << "The watch of a data-server connection failed: " << exception.getDescription().cStr();
}

ConnectionsIndex::ConnectionsIndex() : tasks_(errorHandler_) {}

ConnectionsIndex::~ConnectionsIndex() = default;

void ConnectionsIndex::addConnection(const KernelUid& uid, std::unique_ptr<AsyncClientConnection> connection,
                                     kj::Promise<void> disconnected, std::string server) {
  if (connections_.contains(uid)) {
    return;
  }
  connections_.emplace(uid, Indexed{std::shared_ptr<AsyncClientConnection>(std::move(connection)), std::move(server)});
  // A watch that breaks cannot tell whether its kernel lives: the kernel is dropped as if it had
  // disconnected, so that its devices are asked for again instead of failing for good.
  tasks_->add(disconnected.then([this, uid]() { removeKernel(uid); },
                                [this, uid](kj::Exception&& exception) {
                                  QV_LOG(error) << "The watch of data-server kernel " << boost::uuids::to_string(*uid)
                                                << " failed: " << exception.getDescription().cStr();
                                  removeKernel(uid);
                                }));
}

AsyncClientConnection* ConnectionsIndex::connectionOf(const KernelUid& uid) const {
  const auto found = connections_.find(uid);
  return found == connections_.end() ? nullptr : found->second.connection.get();
}

std::optional<ConnectionRef> ConnectionsIndex::refOf(const KernelUid& uid) const {
  const auto found = connections_.find(uid);
  if (found == connections_.end()) return std::nullopt;
  return ConnectionRef(found->second.connection, found->second.server);
}

std::optional<ConnectionRef> ConnectionsIndex::connectionForDevice(const DeviceSerial& serial) {
  PathIndexNode<detail::IndexingNode>* last = nullptr;
  root_.findMatching(
      serial.toLowerString(), [&last](PathIndexNode<detail::IndexingNode>& node) { last = &node; }, IncludeHidden(true),
      UseWildcards(false));
  if (last == nullptr || !last->value().routed) return std::nullopt;
  return refOf(last->value().kernelUid);
}

KernelConnections ConnectionsIndex::kernelsForPath(const NodePath& path) {
  KernelConnections kernels;
  const auto take = [this, &kernels](PathIndexNode<detail::IndexingNode>& node) {
    if (!node.value().routed) return;
    if (std::optional<ConnectionRef> connection = refOf(node.value().kernelUid)) {
      kernels.emplace(node.value().kernelUid, std::move(*connection));
    }
  };
  const std::vector<std::string_view> segments = tokenizePath(path.string());
  if (segments.empty()) {
    for (auto& node : root_.allChildren(IncludeHidden(false))) take(node);
  } else if (segments.front().find('*') != std::string_view::npos) {
    for (auto& node : root_.wildcardMatching(PathTokenView(segments.front()), IncludeHidden(false))) take(node);
  } else {
    for (auto& node : root_.childrenNamed(segments.front())) take(node);
  }
  return kernels;
}

std::vector<ConnectionRef> ConnectionsIndex::all() const {
  std::vector<ConnectionRef> connections;
  connections.reserve(connections_.size());
  for (const auto& [uid, indexed] : connections_) {
    connections.emplace_back(indexed.connection, indexed.server);
  }
  return connections;
}

void ConnectionsIndex::route(std::string_view path, const KernelUid& uid) {
  if (connectionOf(uid) == nullptr) {
    QV_LOG(debug) << "Cannot route requests for " << path << " to " << boost::uuids::to_string(*uid)
                  << ". There's no kernel with such id.";
    return;
  }
  root_.emplacePath(path).value() = detail::IndexingNode{uid, true};
}

void ConnectionsIndex::route(const DeviceSerial& serial, const KernelUid& uid) { route(serial.toLowerString(), uid); }

void ConnectionsIndex::removeKernel(const KernelUid& uid) {
  std::vector<std::string> paths;
  root_.forEachMatching(
      "",
      [&](PathIndexNode<detail::IndexingNode>& node) {
        if (node.value().routed && node.value().kernelUid == uid) paths.push_back(node.key().path());
      },
      IncludeHidden(true), true, false);
  for (const std::string& path : paths) {
    std::vector<PathIndexNode<detail::IndexingNode>*> nodes;
    root_.collectMatching(path, std::back_inserter(nodes), IncludeHidden(true), true);
    for (auto* node : nodes) node->removeSubtree();
  }
  connections_.erase(uid);
}

}  // namespace quvane
