#include <chrono>
#include <set>
#include <string_view>
#include <vector>

#include "quvane/connection/client_connection.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/poll/client_command_processor.hpp"
#include "quvane/nodes/event_readers.hpp"
#include "quvane/nodes/make_empty_node.hpp"
#include "quvane/nodes/qv_data_string.hpp"
#include "quvane/nodes/qv_node.hpp"
#include "quvane/session/brixo_read_exclusions.hpp"
#include "session_internals.hpp"

namespace quvane::detail {
namespace {

/// How long the subscription read waits for the next value before it gives up on the rest.
constexpr std::chrono::milliseconds kSubscriptionReadIdleLimit{500};

}  // namespace

std::string toLowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

QvNode& NodeListBuilder::nodeFor(std::string_view path, uint32_t valueType) {
  const std::string lower = toLowerAscii(std::string(path));
  auto found = index_.find(lower);
  if (found == index_.end()) {
    nodes_.push_back(makeEmptyNode(valueType, apiLevel_));
    found = index_.emplace(lower, nodes_.size() - 1).first;
  }
  return *nodes_[found->second];
}

void NodeListBuilder::append(const QVEvent& event) {
  if (!hasEventData(event)) return;
  nodeFor(eventPath(event), event.valueType).appendData(event);
}

void NodeListBuilder::append(const LongByteArray& value) {
  if (!appendByteArray(nodeFor(value.path, value.valueType), value.path, {value.timestamp, value.bytes})) {
    QV_THROW(QVException("Node " + std::string(value.path) + " mixes a text with values of another kind."));
  }
}

void readSubtreeBySubscription(ClientSession& session, const NodePaths& paths, uint32_t flags,
                               NodeListBuilder& builder) {
  ClientConnection& connection = session.connection();
  std::vector<std::string> listed = connection.listNodes(paths, flags | 7);
  for (auto& path : listed) path = toLowerAscii(std::move(path));
  if (connection.isBrixoServer()) removeBrixoReadExclusions(listed);
  if (listed.empty()) return;

  std::set<std::string> waiting(listed.begin(), listed.end());
  std::vector<NodePath> subscribed;
  auto unsubscribeAll = [&] {
    for (const NodePath& path : subscribed) {
      session.commandProcessor().removePaths(connection.unsubscribe(path));
    }
    subscribed.clear();
  };
  try {
    for (const std::string& path : listed) {
      subscribed.emplace_back(path);
      connection.subscribe(subscribed.back());
    }
    QVEvent& event = session.eventBuffer();
    while (!waiting.empty()) {
      clearEvent(event);
      connection.poll(event, kSubscriptionReadIdleLimit);
      if (!hasEventData(event)) break;
      const std::string path = toLowerAscii(std::string(eventPath(event)));
      if (waiting.erase(path) == 0) {
        QV_LOG(debug) << "A value of " << path << " arrived during a subtree read and is not kept.";
        continue;
      }
      builder.append(event);
    }
    if (!waiting.empty()) {
      QV_LOG(warning) << waiting.size() << " of " << listed.size()
                      << " nodes sent no value during a subtree read of " << paths.joined() << ".";
    }
    unsubscribeAll();
  } catch (...) {
    try {
      unsubscribeAll();
    } catch (const std::exception& e) {
      QV_LOG(warning) << "Unsubscribing after a failed subtree read failed: " << e.what();
    }
    throw;
  }
}

}  // namespace quvane::detail
