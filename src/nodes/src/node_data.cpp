#include "quvane/nodes/node_data.hpp"

#include <algorithm>
#include <cctype>

#include "quvane/nodes/event_readers.hpp"

namespace quvane::detail {
namespace {

std::string lowerCasePath(const QVEvent& event) {
  std::string path(eventPath(event));
  std::transform(path.begin(), path.end(), path.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return path;
}

}  // namespace

QvEventHolder::QvEventHolder(const QVEvent& event) : NodeData(lowerCasePath(event)), event_(&event) {}

}  // namespace quvane::detail
