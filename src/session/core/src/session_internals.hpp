#pragma once

// Helpers shared by the client session's sources.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "quvane/connection/lazy_node_event.hpp"
#include "quvane/nodes/event_readers.hpp"
#include "quvane/nodes/qv_event.h"
#include "quvane/session/client_session.hpp"

namespace quvane::detail {

std::string toLowerAscii(std::string text);

/// Marks the event as holding nothing.
using quvane::clearEvent;

inline bool hasEventData(const QVEvent& event) noexcept {
  return event.valueType != QV_VALUE_TYPE_NONE && event.count != 0;
}

/// Collects read values into one node per lower-case path, in the order the paths first came.
class NodeListBuilder {
 public:
  explicit NodeListBuilder(int32_t apiLevel) : apiLevel_(apiLevel) {}

  /// Appends the event's values to the node of its path, made on first sight; an empty event
  /// changes nothing.
  void append(const QVEvent& event);
  /// Appends a text too long for an event to the node of its path, as `append` an event's.
  void append(const LongByteArray& value);
  bool contains(const std::string& lowerPath) const { return index_.count(lowerPath) != 0; }
  QvNodeList take() noexcept { return std::move(nodes_); }

 private:
  QvNode& nodeFor(std::string_view path, uint32_t valueType);

  int32_t apiLevel_;
  QvNodeList nodes_;
  std::map<std::string, std::size_t> index_;
};

/// The read of connections without a direct get: lists the subtree, subscribes to every listed
/// node (on BRIXO servers without the excluded ones), polls until each has sent a value or
/// nothing more comes, and unsubscribes again.
void readSubtreeBySubscription(ClientSession& session, const NodePaths& paths, uint32_t flags,
                               NodeListBuilder& builder);

}  // namespace quvane::detail
