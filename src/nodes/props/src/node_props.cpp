#include "quvane/node_props/node_props.hpp"

#include <cctype>
#include <mutex>

#include <boost/property_tree/ptree.hpp>

#include "node_props_state.hpp"
#include "quvane/foundation/device_family.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/node_props/value_preprocessor.hpp"

namespace quvane {

std::string toLowerAscii(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

NodeProps::NodeProps(std::shared_ptr<NodePropsContextBase> context) : state_(std::make_unique<State>()) {
  state_->context = std::move(context);
  boost::property_tree::ptree tree;
  state_->context->load(tree);
  try {
    const auto& root =
        tree.get_child(boost::property_tree::ptree::path_type(state_->context->rootElementName(), '\0'));
    for (const auto& child : root) {
      if (child.first == "defaultNodeRule") {
        state_->defaultRule = NodeRule(*state_->context, 0, child.second);
      } else if (child.first == "branchRule" || child.first == "leafRule") {
        state_->rules.emplace_back(*state_->context, 0, child.second);
      }
    }
  } catch (...) {
    QV_LOG(warning) << "Can't parse node properties data - node properties will not be available.";
  }
}

NodeProps::NodeProps(const NodeProps& other) : state_(std::make_unique<State>()) {
  const std::shared_lock lock(other.state_->mutex);
  state_->context = other.state_->context;
  state_->rules = other.state_->rules;
  state_->defaultRule = other.state_->defaultRule;
  state_->preprocessors = other.state_->preprocessors;
  state_->items = other.state_->items;
}

NodeProps& NodeProps::operator=(const NodeProps& other) {
  if (this != &other) {
    NodeProps copy(other);
    std::swap(state_, copy.state_);
  }
  return *this;
}

NodeProps::~NodeProps() = default;

const std::vector<NodeRule>& NodeProps::rules() const noexcept { return state_->rules; }

const NodeRule& NodeProps::defaultRule() const noexcept { return state_->defaultRule; }

void NodeProps::addValuePreprocessor(const ValuePreprocessor* preprocessor) {
  const std::unique_lock lock(state_->mutex);
  state_->preprocessors.push_back(preprocessor);
}

const NodePropsItem* NodeProps::lookupItem(const std::string& path, bool reportMissing) const {
  const std::string key = state_->context->normalizePath(path);
  {
    const std::shared_lock lock(state_->mutex);
    if (const auto it = state_->items.find(key); it != state_->items.end()) {
      return it->second.get();
    }
  }
  // Matching and making the item happen under the exclusive lock, so that each key is matched
  // and reported once even when several threads ask for it first.
  const std::unique_lock lock(state_->mutex);
  if (const auto it = state_->items.find(key); it != state_->items.end()) {
    return it->second.get();
  }
  const std::vector<std::string> components = splitNodePath(key);
  const NodeRule* rule = nullptr;
  for (const NodeRule& topLevel : state_->rules) {
    if ((rule = NodeRule::match(topLevel, components)) != nullptr) {
      break;
    }
  }
  if (rule == nullptr) {
    if (reportMissing) {
      state_->context->reportMissingEntry(key);
    }
    rule = &state_->defaultRule;
  }
  auto item = std::make_shared<const NodePropsItem>(*rule, key, *state_->context);
  state_->items.emplace(key, item);
  return item.get();
}

const NodePropsItem& NodeProps::getItem(const std::string& path) const { return *lookupItem(path, true); }

std::string NodeProps::getItemValue(const std::string& path, const std::string& key) const {
  const NodePropsItem& item = getItem(path);
  const auto it = item.values().find(key);
  return it != item.values().end() ? it->second : std::string();
}

bool NodeProps::existingNode(const std::string& path) const {
  // The first lookup of an undocumented path from here is a question, not a missing entry.
  const NodePropsItem* item = lookupItem(path, false);
  const auto it = item->values().find("desc");
  return it == item->values().end() || it->second != "[empty]";
}

std::string NodeProps::resolveNodePath(const std::string& path, const std::string& prefix) const {
  const std::string rooted = !path.empty() && path.front() == '/' ? path : "/" + path;
  for (const std::string& candidate : {rooted, prefix + rooted, "common" + rooted}) {
    if (existingNode(candidate)) {
      return candidate;
    }
  }
  return path;
}

std::string NodeProps::getProperty(const std::string& path, const std::string& name,
                                   const std::string& deviceType) const {
  const std::string resolved = resolveNodePath(path, "");
  const std::string family = toString(toDeviceFamily(deviceType));
  std::vector<std::string> candidates;
  if (!deviceType.empty()) {
    candidates.push_back(name + deviceType);
  }
  if (!family.empty()) {
    candidates.push_back(name + family);
  }
  candidates.push_back(name);
  const NodePropsItem& item = getItem(resolved);
  std::string result;
  for (const std::string& candidate : candidates) {
    const auto it = item.values().find(candidate);
    if (it != item.values().end() && !it->second.empty()) {
      result = it->second;
      break;
    }
  }
  if (logging::LogRecord record{logging::Severity::debug}) {
    record.stream() << "prop = " << name << ", value = " << result << ", totalPath = " << resolved;
    if (!deviceType.empty()) {
      record.stream() << ", deviceType = " << deviceType;
    }
  }
  return result;
}

bool NodeProps::hasProperty(const std::string& path, const std::string& name) const {
  const NodePropsItem& item = getItem(toLowerAscii(path));
  if (item.values().empty()) {
    return false;
  }
  if (name.empty()) {
    return true;
  }
  // Keys that begin with the name sort right at or after it.
  const auto it = item.values().lower_bound(name);
  return it != item.values().end() && it->first.compare(0, name.size(), name) == 0;
}

const ValuePreprocessor* NodeProps::getValuePreprocessor(const std::string& path,
                                                         const std::string& deviceType) const {
  const std::string name = getProperty(toLowerAscii(path), "preprocessor", deviceType);
  if (name.empty()) {
    return &DefaultValuePreprocessor::instance();
  }
  {
    const std::shared_lock lock(state_->mutex);
    for (const ValuePreprocessor* preprocessor : state_->preprocessors) {
      if (preprocessor->name() == name) {
        return preprocessor;
      }
    }
  }
  // The vector would otherwise reach the device unchecked without a trace.
  QV_LOG(warning) << "No value preprocessor registered under the name " << name << " for " << path;
  return &DefaultValuePreprocessor::instance();
}

}  // namespace quvane
