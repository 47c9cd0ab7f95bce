// Feeds arbitrary texts to the path and signal parsers and to the path index with wildcards.

#include <boost/lexical_cast.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/nodes/path_index.hpp"
#include "quvane/nodes/path_parsing.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quvane;
  const std::string text(reinterpret_cast<const char*>(data), size);

  const PathSignalPair pair(text);
  if (pair.signalText.size() > text.size()) {
    __builtin_trap();
  }
  const PathSignalPair split(pair.path, pair.signalText);
  if (split.signal != pair.signal || split.operations != pair.operations) {
    __builtin_trap();
  }
  for (uint64_t level = 0; level < 4; ++level) {
    try {
      extractIndexFromPathLevel(text, level);
    } catch (const QVAPIException&) {
    } catch (const boost::bad_lexical_cast&) {
    }
  }
  const std::string device = extractDeviceFromPath(text);
  if (!device.empty() && text.find('/') == std::string::npos && device.size() != text.size()) {
    __builtin_trap();
  }

  // The first half names nodes, the second is a pattern.
  PathIndexNode<int> root;
  const std::string nodes = text.substr(0, size / 2);
  const std::string pattern = text.substr(size / 2);
  size_t begin = 0;
  while (begin <= nodes.size()) {
    const size_t end = std::min(nodes.find(',', begin), nodes.size());
    root.findOrCreate(std::string_view(nodes).substr(begin, end - begin)).first.value() += 1;
    begin = end + 1;
  }
  size_t found = 0;
  root.findMatching(
      pattern, [&found](PathIndexNode<int>&) { ++found; }, IncludeHidden(true), UseWildcards(true));
  return found > nodes.size() + 1 ? (__builtin_trap(), 0) : 0;
}
