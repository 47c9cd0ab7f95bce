#pragma once

// The empty node in which a module buffers the polled data of one path.

#include <cstdint>
#include <memory>
#include <string>

namespace quvane {

class ClientSession;
class QvNode;

namespace sample_streams {

/// A node of the value type, named by the path, with the time base of its device; PID streams and
/// boxcar samples are marked equisampled.
std::shared_ptr<QvNode> makeBufferNode(ClientSession& session, const std::string& path, uint32_t valueType);

}  // namespace sample_streams
}  // namespace quvane
