#pragma once

// Turns received values into nodes: chooses the container, names the node after its path, gives
// it the device's time base and the poll's loss handling, and appends the value.

#include <cstdint>
#include <exception>
#include <memory>

namespace quvane {

class NodeData;
class PollSession;
class QvNode;
struct ContinuousTime;

namespace detail {
class MissingSampleHandler;
}  // namespace detail

struct NodeConversionContext {
  PollSession& session;
  /// Bits as `kPollFlagFillHoles` and its neighbours.
  uint32_t pollFlags;
  int32_t apiLevel;
  /// The path's record from the missing-sample handler.
  const ContinuousTime* continuity;
  /// When given, a new container of raw events continues the path's stream from the handler.
  const detail::MissingSampleHandler* streams = nullptr;
};

/// A new node holding the value; on failure nothing is returned and the node is destroyed.
/// Decoded records are moved out of `value`. With `sampleLoss` given, sample loss that the append
/// raises after appending is kept there and the node, which holds the samples, is returned.
std::unique_ptr<QvNode> convertToQvNode(const NodeConversionContext& context, NodeData& value,
                                        std::exception_ptr* sampleLoss = nullptr);

/// Appends the value to the node of its path. A node whose container is not the one the value
/// needs raises `QVException` naming the path and both containers; nothing is appended then.
void appendToQvNode(const NodeConversionContext& context, NodeData& value, QvNode& node);

/// The container's class, as "qvData<CoreDemodSample>"; "QvNodeNone" for the empty node.
const char* containerTypeName(QvNode& node);

namespace detail {
/// The container class that `makeEmptyNode` makes for a node value type, named as
/// `containerTypeName` names it; null for a type without container.
const char* containerNameForValueType(uint32_t type, int32_t apiLevel);
}  // namespace detail

}  // namespace quvane
