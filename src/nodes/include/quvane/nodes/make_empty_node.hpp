#pragma once

// Empty node containers made for a node value type code.

#include <cstdint>
#include <memory>

#include "quvane/nodes/qv_event.h"
#include "quvane/nodes/qv_node.hpp"

namespace quvane {

/// A new container for a node value type code, holding one empty chunk: the default time base, no
/// name, `chunked` and `equisampled` clear, and `timestamped` as the code says. The API level
/// matters only for code 38: timestamped strings from level 6 on, plain texts below. Any other
/// code throws `QVException` "Unknown node type (<code>). Consider to upgrade the Tessora API.".
std::unique_ptr<QvNode> makeEmptyNode(uint32_t valueType, int apiLevel);
/// The same for the event's node value type code.
std::unique_ptr<QvNode> makeEmptyNode(const QVEvent& event, int apiLevel);

}  // namespace quvane
