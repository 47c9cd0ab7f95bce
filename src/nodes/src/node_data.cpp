#include "quvane/nodes/node_data.hpp"

#include <algorithm>
#include <cctype>

#include "quvane/nodes/event_readers.hpp"

namespace quvane::detail {
namespace {

std::string lowerCasePath(const QVEvent& event) {
  std::string path(eventPath(event));
  // Servers send their paths in lower case: then there is nothing to change, with every value.
  const bool lower = std::none_of(path.begin(), path.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80;
  });
  if (!lower) {
    std::transform(path.begin(), path.end(), path.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  }
  return path;
}

}  // namespace

QvEventHolder::QvEventHolder(const QVEvent& event) : NodeData(lowerCasePath(event)), event_(&event) {}

}  // namespace quvane::detail
