#include "quvane/module_sample_streams/buffer_node.hpp"

#include "quvane/foundation/node_path.hpp"
#include "quvane/nodes/make_empty_node.hpp"
#include "quvane/nodes/qv_node.hpp"
#include "quvane/nodes/sample_stream_paths.hpp"
#include "quvane/session/client_session.hpp"

namespace quvane::sample_streams {

std::shared_ptr<QvNode> makeBufferNode(ClientSession& session, const std::string& path, uint32_t valueType) {
  std::shared_ptr<QvNode> node = makeEmptyNode(valueType, static_cast<int>(session.apiLevel()));
  node->setName(path);
  if (isEquisampledStreamPath(path)) {
    node->setEquisampled(true);
  }
  node->setTimeBase(session.getTimeBase(NodePath(path)));
  return node;
}

}  // namespace quvane::sample_streams
