#pragma once

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "quvane/node_props/node_props.hpp"
#include "quvane/node_props/node_rule.hpp"

namespace quvane {

struct NodeProps::State {
  std::shared_ptr<NodePropsContextBase> context;
  std::vector<NodeRule> rules;  // read-only once built
  NodeRule defaultRule;         // read-only once built
  // Guards what queries change (the item cache) and the preprocessor registry.
  mutable std::shared_mutex mutex;
  std::vector<const ValuePreprocessor*> preprocessors;
  mutable std::map<std::string, std::shared_ptr<const NodePropsItem>> items;
};

std::string toLowerAscii(std::string text);

}  // namespace quvane
