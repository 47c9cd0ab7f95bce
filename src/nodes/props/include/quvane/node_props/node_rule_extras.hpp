#pragma once

// The key/value data of a node-properties rule.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/property_tree/ptree_fwd.hpp>

namespace quvane {

/// One child element of a document element: its name and its subtree.
using PTreeElement = std::pair<const std::string, boost::property_tree::ptree>;
/// Tells which child elements of a rule are plain properties.
using PlainPropertyFilter = std::function<bool(const PTreeElement&)>;
/// Key/value data of a rule: "desc", "unit", "unitattr", "preprocessor" and option keywords,
/// each optionally followed by a device filter name.
using ExtrasData = std::map<std::string, std::string>;
/// Option value to (filter name or "all" to description with keyword prefix).
using OptionMap = std::map<int32_t, std::map<std::string, std::string>>;

/// What a rule keeps of its child elements besides match and child rules.
class NodeRuleExtrasBase {
 public:
  virtual ~NodeRuleExtrasBase() = default;
  virtual bool isPlainProperty(const PTreeElement& element) const = 0;
  virtual void addElement(const std::string& name, const boost::property_tree::ptree& element,
                          ExtrasData& extrasData) = 0;
  virtual const OptionMap& options() const = 0;
};

class GenericNodeRuleExtras : public NodeRuleExtrasBase {
 public:
  explicit GenericNodeRuleExtras(PlainPropertyFilter plainPropertyFilter);

  bool isPlainProperty(const PTreeElement& element) const override;
  /// Stores "desc", "unit", "preprocessor" and "option" elements; ignores any other.
  void addElement(const std::string& name, const boost::property_tree::ptree& element,
                  ExtrasData& extrasData) override;
  const OptionMap& options() const override { return optionMap_; }

 private:
  void addOption(const boost::property_tree::ptree& element, ExtrasData& extrasData);

  PlainPropertyFilter plainPropertyFilter_;
  OptionMap optionMap_;
};

/// What a cached node item keeps besides its values.
class NodePropsItemExtrasBase {
 public:
  virtual ~NodePropsItemExtrasBase() = default;
  virtual OptionMap options() const = 0;
};

class GenericNodePropsItemExtras : public NodePropsItemExtrasBase {
 public:
  explicit GenericNodePropsItemExtras(std::shared_ptr<NodeRuleExtrasBase> ruleExtras);
  /// A copy of the rule's options; none for a rule without extras.
  OptionMap options() const override;

 private:
  std::shared_ptr<NodeRuleExtrasBase> ruleExtras_;
};

/// The attribute's text split at '|' (adjacent separators count as one); empty when absent.
std::vector<std::string> getListAttribute(const boost::property_tree::ptree& element,
                                          const std::string& name);
/// Stores the value under the key, or under the key followed by each filter name.
void storePerFilter(const std::string& key, const std::string& value, ExtrasData& extrasData,
                    const std::vector<std::string>& filters);
/// `"a", "b": text` for the keywords a and b; the text alone without keywords.
std::string joinKeywords(const std::string& text, const std::vector<std::string>& keywords);
/// The keywords and the text of a description made by joinKeywords.
std::pair<std::vector<std::string>, std::string> splitKeywords(const std::string& text);

}  // namespace quvane
