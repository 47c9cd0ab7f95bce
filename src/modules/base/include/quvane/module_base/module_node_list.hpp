#pragma once

// The parameters of one module as a caller lists them: plain paths, or JSON with the
// documentation of the module document (description, read/write, unit, type, options). Also the
// normalisation of module-relative paths that every module operation applies.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quvane {

class NodeProps;

struct ModuleNodeEntry {
  std::string path;
  std::string typeName;
  bool readOnly = false;
};

class ModuleNodeList {
 public:
  /// Entries sorted by path in byte order.
  ModuleNodeList(std::string moduleName, std::vector<ModuleNodeEntry> entries);

  /// Bit 0 of `flags` lists recursively. An invalid pattern is logged and lists nothing.
  std::vector<std::string> listNodes(const std::string& expression, int32_t flags) const;
  /// Pretty JSON, one member per listed parameter; "{\n}\n" without any.
  std::string listNodesJSON(const std::string& expression, int32_t flags) const;
  std::string relativePath(const std::string& path) const;
  /// The option value whose keyword is `keyword` for the documented node of `path`.
  std::optional<int32_t> resolveKeywordValue(const std::string& path, const std::string& keyword) const;

 private:
  const ModuleNodeEntry* find(const std::string& path) const;
  std::vector<std::string> matchWildcard(const std::string& pattern, const std::string& prefix,
                                         int32_t flags) const;

  std::string moduleName_;
  std::vector<ModuleNodeEntry> entries_;
  const NodeProps* props_;
};

/// The first occurrence of moduleName + "/" removed (case-sensitive search), lower-cased, with a
/// leading "/": in a module named sweep, sweep/Start and /sweep/start both give /start.
std::string stripModulePrefix(const std::string& moduleName, const std::string& path);

/// "{\n}\n".
std::string makeEmptyJsonObject();
/// The members of the JSON object text `other` merged into the object text `target`.
std::string appendJsonObject(std::string target, const std::string& other);

}  // namespace quvane
