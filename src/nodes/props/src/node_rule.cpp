#include "quvane/node_props/node_rule.hpp"

#include <stdexcept>

#include <boost/property_tree/ptree.hpp>

#include "quvane/foundation/logging.hpp"
#include "quvane/node_props/expressions.hpp"

namespace quvane {
namespace {

const std::string kNoMatch = "$-NO-MATCH-";

// A pattern that the regex engine gives up on for a text (its matching would take too long)
// counts as not matching it: lookups in a well-formed document raise nothing.
bool matches(const std::string& text, const CompiledRegex& pattern, NodeCaptures* captures = nullptr) {
  try {
    return captures != nullptr ? pattern.matchesWhole(text, *captures) : pattern.matchesWhole(text);
  } catch (const std::runtime_error& error) {
    QV_LOG(warning) << "The node rule pattern '" << pattern.str() << "' cannot be matched against '" << text
                    << "' (" << error.what() << "); it is taken as not matching.";
    return false;
  }
}

}  // namespace

std::vector<std::string> splitNodePath(const std::string& path) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (true) {
    const size_t slash = path.find('/', start);
    pieces.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) {
      break;
    }
    start = slash + 1;
  }
  if (pieces.front().empty()) {
    pieces.erase(pieces.begin());
  }
  return pieces;
}

NodeRule::NodeRule() : levelRegex_(kNoMatch), fullRegex_(kNoMatch) {}

NodeRule::NodeRule(const NodePropsContextBase& context, size_t level,
                   const boost::property_tree::ptree& element)
    : level_(level), extras_(context.makeRuleExtras(level, element)) {
  compile(element.get<std::string>("<xmlattr>.match", kNoMatch));
  for (const auto& child : element) {
    if (child.first == "branchRule" || child.first == "leafRule") {
      children_.emplace_back(context, level + 1, child.second);
    } else if (extras_->isPlainProperty(child)) {
      plainProperties_[child.first] = child.second.data();
    } else {
      extras_->addElement(child.first, child.second, extrasData_);
    }
  }
}

void NodeRule::compile(const std::string& matchAttribute) {
  const std::vector<std::string> pieces = splitNodePath(matchAttribute);
  if (level_ < pieces.size()) {
    levelRegex_ = CompiledRegex(pieces[level_]);
    fullRegex_ = CompiledRegex(matchAttribute);
  }
}

const NodeRule* NodeRule::match(const NodeRule& rule, const std::vector<std::string>& components) {
  // A rule without a pattern for its level (its match attribute is too short) matches nothing.
  if (rule.level_ >= components.size() || rule.levelRegex_.empty() ||
      !matches(components[rule.level_], rule.levelRegex_)) {
    return nullptr;
  }
  if (rule.level_ + 1 >= components.size()) {
    return &rule;
  }
  for (const NodeRule& child : rule.children_) {
    if (const NodeRule* found = match(child, components)) {
      return found;
    }
  }
  return nullptr;
}

NodePropsItem::NodePropsItem(const NodeRule& rule, std::string key, const NodePropsContextBase& context)
    : path_(std::move(key)) {
  // What a failed match leaves in its results is unspecified, so match into a temporary.
  NodeCaptures captures;
  if (!rule.fullRegex().empty() && matches(path_, rule.fullRegex(), &captures)) {
    captures_ = captures;
  }
  values_ = expandExpressions(rule.plainProperties(), captures_);
  extras_ = context.makeItemExtras(rule, path_, captures_);
  values_.insert(rule.extrasData().begin(), rule.extrasData().end());
}

}  // namespace quvane
