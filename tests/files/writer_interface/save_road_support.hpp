#pragma once

// Shared by the tests that save every kind of node on the save road: the save, and whether what it
// said names a node.

#include <cctype>
#include <exception>
#include <string>

#include <boost/filesystem/path.hpp>

#include "quvane/files_writer_interface/save_options.hpp"
#include "quvane/foundation/device_type.hpp"
#include "quvane/module_support/save_dispatch.hpp"
#include "quvane/nodes/core_node_tree.hpp"
#include "quvane/test/log_capture.hpp"

namespace quvane::test {

struct SaveSaid {
  bool failed = false;
  /// The save's warnings, and the error that ended it.
  std::string text;
};

/// Saves the tree in the format into `folder`, under the file name `name` (the sequence folder
/// is `name` followed by _000).
inline SaveSaid saveOnTheRoad(CoreNodeTree& tree, const boost::filesystem::path& folder, SaveFileFormat format,
                              const std::string& name, const std::string& moduleName) {
  SaveOptions options;
  options.fileFormat = static_cast<uint32_t>(format);
  options.csvSeparator = ";";
  options.csvLocale = "C";
  options.directory = folder.string();
  SaveInterface dispatch("");
  LogCapture log;
  const std::exception_ptr failure = dispatch.save(tree, folder.string(), name, options, moduleName, DeviceType());
  SaveSaid said{failure != nullptr, log.text()};
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      said.text += e.what();
    }
  }
  return said;
}

/// Whether the text names the path itself, not merely a longer path that begins with it.
inline bool namesNode(const std::string& text, const std::string& path) {
  for (size_t at = text.find(path); at != std::string::npos; at = text.find(path, at + 1)) {
    const size_t end = at + path.size();
    if (end == text.size() || !(std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '/' ||
                                text[end] == '_')) {
      return true;
    }
  }
  return false;
}

}  // namespace quvane::test
