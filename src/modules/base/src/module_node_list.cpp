#include "quvane/module_base/module_node_list.hpp"

#include <algorithm>
#include <cctype>
#include <sstream>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/wildcards.hpp"
#include "quvane/node_props/node_props.hpp"
#include "quvane/node_props/standard_node_props.hpp"

namespace quvane {

std::string stripModulePrefix(const std::string& moduleName, const std::string& path) {
  std::string result = path;
  const std::string prefix = moduleName + "/";
  if (const size_t at = result.find(prefix); at != std::string::npos) {
    result.erase(at, prefix.size());
  }
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (result.empty() || result.front() != '/') {
    result.insert(result.begin(), '/');
  }
  return result;
}

std::string makeEmptyJsonObject() { return "{\n}\n"; }

std::string appendJsonObject(std::string target, const std::string& other) {
  const size_t last = target.rfind('}');
  const size_t beforeLast = last == std::string::npos || last == 0 ? std::string::npos : target.rfind('}', last - 1);
  if (beforeLast == std::string::npos) {
    return other;
  }
  target.erase(beforeLast + 1);
  target += ",";
  const size_t open = other.find('{');
  target += open == std::string::npos ? other : other.substr(open + 1);
  return target;
}

ModuleNodeList::ModuleNodeList(std::string moduleName, std::vector<ModuleNodeEntry> entries)
    : moduleName_(std::move(moduleName)), entries_(std::move(entries)), props_(&moduleNodeProps()) {
  std::sort(entries_.begin(), entries_.end(),
            [](const ModuleNodeEntry& a, const ModuleNodeEntry& b) { return a.path < b.path; });
}

std::string ModuleNodeList::relativePath(const std::string& path) const {
  return stripModulePrefix(moduleName_, path);
}

const ModuleNodeEntry* ModuleNodeList::find(const std::string& path) const {
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                                   [](const ModuleNodeEntry& e, const std::string& p) { return e.path < p; });
  return it != entries_.end() && it->path == path ? &*it : nullptr;
}

std::vector<std::string> ModuleNodeList::matchWildcard(const std::string& pattern, const std::string& prefix,
                                                       int32_t flags) const {
  std::vector<std::string> result;
  if (!isValidPathPattern(pattern)) {
    QV_LOG(warning) << "Invalid path expression in listNodes(). Returning empty node list.";
    return result;
  }
  const WildcardRegex regex = makeWildcardRegex(pattern, (flags & 1) != 0);
  for (const ModuleNodeEntry& entry : entries_) {
    if (regexMatch(entry.path, regex)) {
      result.push_back(prefix + entry.path);
    }
  }
  return result;
}

std::vector<std::string> ModuleNodeList::listNodes(const std::string& expression, int32_t flags) const {
  std::string rel = relativePath(expression);
  const bool namesModule = expression == moduleName_;
  const std::string prefix =
      namesModule || expression.rfind(moduleName_ + "/", 0) == 0 ? moduleName_ : std::string();
  if (namesModule) {
    rel.clear();
  }
  if (containsWildcard(rel)) {
    return matchWildcard(rel, prefix, flags);
  }
  if (find(rel) != nullptr) {
    return {expression};
  }
  if ((flags & 1) != 0) {
    return matchWildcard(rel + "/*", prefix, flags);
  }
  return {};
}

std::string ModuleNodeList::listNodesJSON(const std::string& expression, int32_t flags) const {
  namespace pt = boost::property_tree;
  pt::ptree root;
  for (const std::string& path : listNodes(expression, flags | 7)) {
    const ModuleNodeEntry* entry = find(relativePath(path));
    if (entry == nullptr) {
      continue;
    }
    const std::string node = props_->resolveNodePath(entry->path, moduleName_);
    pt::ptree item;
    item.put("Node", path);
    item.put("Description", props_->getItemValue(node, "desc"));
    item.put("Properties", entry->readOnly ? "Read" : "Read, Write");
    std::string unit = props_->getItemValue(node, "unit");
    if (unit.empty()) {
      unit = props_->getItemValue(node, "unitattr") == "input" ? "Dependent" : "None";
    }
    item.put("Unit", unit);
    const pt::ptree options = props_->getOptionsPTree(node, "");
    item.put("Type", options.empty() ? entry->typeName : std::string("Integer (enumerated)"));
    if (!options.empty()) {
      item.add_child("Options", options);
    }
    // Module paths hold no ".", the tree's path separator.
    root.add_child(pt::ptree::path_type(path, '\0'), item);
  }
  if (root.empty()) {
    return makeEmptyJsonObject();
  }
  std::ostringstream text;
  pt::write_json(text, root, true);
  return text.str();
}

std::optional<int32_t> ModuleNodeList::resolveKeywordValue(const std::string& path,
                                                           const std::string& keyword) const {
  const std::optional<int> value = props_->resolveKeywordValue(path, "", keyword, moduleName_);
  if (!value) return std::nullopt;
  return static_cast<int32_t>(*value);
}

}  // namespace quvane
