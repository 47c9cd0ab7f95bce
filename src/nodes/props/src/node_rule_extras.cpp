#include "quvane/node_props/node_rule_extras.hpp"

#include <string>

#include <boost/property_tree/ptree.hpp>

namespace quvane {
namespace {

using boost::property_tree::ptree;

std::string attribute(const ptree& element, const std::string& name) {
  const auto attributes = element.get_child_optional("<xmlattr>");
  if (!attributes) {
    return {};
  }
  const auto value = attributes->get_child_optional(ptree::path_type(name, '\0'));
  return value ? value->data() : std::string();
}

// Splits at the separator; runs of separators count as one, so no piece is empty except when
// the text begins or ends with one.
std::vector<std::string> splitCompressed(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  std::string piece;
  bool lastWasSeparator = false;
  for (const char c : text) {
    if (c == separator) {
      if (!lastWasSeparator) {
        pieces.push_back(piece);
        piece.clear();
      }
      lastWasSeparator = true;
    } else {
      piece.push_back(c);
      lastWasSeparator = false;
    }
  }
  pieces.push_back(piece);
  return pieces;
}

// std::stoi semantics: leading blanks and one sign, trailing characters ignored.
int32_t optionValue(const std::string& text) { return static_cast<int32_t>(std::stoi(text, nullptr, 10)); }

}  // namespace

GenericNodeRuleExtras::GenericNodeRuleExtras(PlainPropertyFilter plainPropertyFilter)
    : plainPropertyFilter_(std::move(plainPropertyFilter)) {}

bool GenericNodeRuleExtras::isPlainProperty(const PTreeElement& element) const {
  return plainPropertyFilter_ ? plainPropertyFilter_(element) : false;
}

void GenericNodeRuleExtras::addElement(const std::string& name, const ptree& element,
                                       ExtrasData& extrasData) {
  if (name == "desc" || name == "preprocessor") {
    storePerFilter(name, element.data(), extrasData, getListAttribute(element, "device"));
  } else if (name == "unit") {
    storePerFilter("unit", element.data(), extrasData, getListAttribute(element, "device"));
    // One key for all filters: the last unit element of a rule decides it.
    extrasData["unitattr"] = attribute(element, "unit");
  } else if (name == "option") {
    addOption(element, extrasData);
  }
}

void GenericNodeRuleExtras::addOption(const ptree& element, ExtrasData& extrasData) {
  const std::string valueText = attribute(element, "value");
  const int32_t value = optionValue(valueText);
  for (const auto& child : element) {
    if (child.first != "desc") {
      continue;
    }
    const std::vector<std::string> filters = getListAttribute(child.second, "device");
    const std::vector<std::string> keywords = getListAttribute(child.second, "keyword");
    const std::string description = joinKeywords(child.second.data(), keywords);
    if (filters.empty()) {
      optionMap_[value]["all"] = description;
      for (const std::string& keyword : keywords) {
        extrasData[keyword] = valueText;
      }
    } else {
      for (const std::string& filter : filters) {
        optionMap_[value][filter] = description;
        for (const std::string& keyword : keywords) {
          extrasData[keyword + filter] = valueText;
        }
      }
    }
  }
}

GenericNodePropsItemExtras::GenericNodePropsItemExtras(std::shared_ptr<NodeRuleExtrasBase> ruleExtras)
    : ruleExtras_(std::move(ruleExtras)) {}

OptionMap GenericNodePropsItemExtras::options() const {
  return ruleExtras_ ? ruleExtras_->options() : OptionMap();
}

std::vector<std::string> getListAttribute(const ptree& element, const std::string& name) {
  const std::string text = attribute(element, name);
  if (text.empty()) {
    return {};
  }
  std::vector<std::string> list = splitCompressed(text, '|');
  // A list that begins or ends with a separator names only its non-empty pieces.
  std::erase_if(list, [](const std::string& piece) { return piece.empty(); });
  return list;
}

void storePerFilter(const std::string& key, const std::string& value, ExtrasData& extrasData,
                    const std::vector<std::string>& filters) {
  if (filters.empty()) {
    extrasData[key] = value;
    return;
  }
  for (const std::string& filter : filters) {
    extrasData[key + filter] = value;
  }
}

std::string joinKeywords(const std::string& text, const std::vector<std::string>& keywords) {
  if (keywords.empty()) {
    return text;
  }
  std::string joined;
  for (size_t i = 0; i < keywords.size(); ++i) {
    if (i > 0) {
      joined += ", ";
    }
    joined += '"' + keywords[i] + '"';
  }
  joined += ": ";
  joined += text;
  return joined;
}

std::pair<std::vector<std::string>, std::string> splitKeywords(const std::string& text) {
  // The prefix is one or more quoted words, each free of quotes, separated by ", " and closed by
  // ": ". Quoted words hold no quote, so the first one that is not followed by ", " and a quote
  // has to be the last.
  size_t pos = 0;
  size_t prefixEnd = std::string::npos;
  while (pos < text.size() && text[pos] == '"') {
    const size_t close = text.find('"', pos + 1);
    if (close == std::string::npos || close == pos + 1) {
      break;
    }
    if (text.compare(close + 1, 3, ", \"") == 0) {
      pos = close + 3;
      continue;
    }
    if (text.compare(close + 1, 2, ": ") == 0) {
      prefixEnd = close + 1;
    }
    break;
  }
  if (prefixEnd == std::string::npos) {
    return {{}, text};
  }
  std::vector<std::string> keywords;
  for (const std::string& piece : splitCompressed(text.substr(0, prefixEnd), ',')) {
    const auto first = piece.find_first_not_of(" \"");
    if (first == std::string::npos) {
      continue;
    }
    const auto last = piece.find_last_not_of(" \"");
    keywords.push_back(piece.substr(first, last - first + 1));
  }
  return {keywords, text.substr(prefixEnd + 2)};
}

}  // namespace quvane
