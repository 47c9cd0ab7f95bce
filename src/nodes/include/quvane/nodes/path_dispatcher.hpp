#pragma once

// Splits one stream of node data records into one stream per node path.

#include <memory>
#include <string_view>
#include <utility>

#include "quvane/nodes/data_stream.hpp"
#include "quvane/nodes/node_data.hpp"
#include "quvane/nodes/path_index.hpp"

namespace quvane {

/// The sink of an incoming record stream. Consumers connect to the source of a path; records of a
/// path without a node in the index go to the default source. Connect it by value or through
/// std::ref; it throws nothing itself, while a consumer's exception reaches the pushing code.
class NodeDataPathDispatcher {
 public:
  using Record = std::unique_ptr<NodeData>;
  using Source = data_stream::SourceDefinition<Record>;
  using Index = PathIndexNode<Source>;

  /// Without a consumer on the default source: records of unknown paths are destroyed.
  NodeDataPathDispatcher();
  /// With `defaultSink` connected to the default source for as long as the dispatcher lives.
  template <typename Sink>
  explicit NodeDataPathDispatcher(Sink defaultSink) : NodeDataPathDispatcher() {
    defaultConnection_ = data_stream::connect(defaultSource_.handle(), std::move(defaultSink));
  }

  NodeDataPathDispatcher(NodeDataPathDispatcher&&) noexcept = default;
  NodeDataPathDispatcher& operator=(NodeDataPathDispatcher&&) noexcept = default;

  /// The handle of the path's source, made (with the nodes above it) when missing. Asking twice gives
  /// two handles of one source, so connecting through the second replaces the first connection.
  data_stream::SourceHandle<Record> getSourceDefinition(std::string_view path);

  /// Hands the record to the source of exactly its path (leading, trailing and doubled '/' aside; case
  /// counts), or to the default source when the index has no such node.
  void dispatch(Record record);

  void operator()(Record record) { dispatch(std::move(record)); }

 private:
  std::unique_ptr<Index> index_;
  Source defaultSource_;
  data_stream::ScopedConnection defaultConnection_;
};

}  // namespace quvane
