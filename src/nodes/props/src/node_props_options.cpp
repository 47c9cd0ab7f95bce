#include <algorithm>
#include <charconv>

#include <boost/property_tree/ptree.hpp>

#include "node_props_state.hpp"
#include "quvane/foundation/device_family.hpp"
#include "quvane/foundation/exceptions.hpp"

namespace quvane {
namespace {

// An optional sign, then decimal digits, and nothing else.
std::optional<int> parseInt(const std::string& text) {
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  if (begin != end && *begin == '+') {
    ++begin;
  }
  int value = 0;
  const auto [rest, error] = std::from_chars(begin, end, value);
  if (error != std::errc() || rest != end || begin == end) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

void NodeProps::forEachOption(const std::string& path, const std::string& deviceType,
                              const OptionCallback& callback, const std::string& prefix) const {
  const std::string resolved = resolveNodePath(path, prefix);
  const NodePropsItem& item = getItem(resolved);
  const OptionMap options = item.extras() ? item.extras()->options() : OptionMap();
  const std::string family = toString(toDeviceFamily(deviceType));
  for (const auto& [value, descriptions] : options) {
    auto it = descriptions.find(deviceType);
    if (it == descriptions.end()) {
      it = descriptions.find(family);
    }
    if (it == descriptions.end()) {
      it = descriptions.find("all");
    }
    if (it == descriptions.end()) {
      continue;  // the device does not offer this value
    }
    const auto [keywords, description] = splitKeywords(it->second);
    const std::string valueText = std::to_string(value);
    if (!callback(valueText, keywordsForValue(resolved, deviceType, keywords, valueText), description)) {
      return;
    }
  }
}

std::vector<std::string> NodeProps::keywordsForValue(const std::string& resolvedPath,
                                                     const std::string& deviceType,
                                                     const std::vector<std::string>& keywords,
                                                     const std::string& value) const {
  std::vector<std::string> kept;
  for (const std::string& keyword : keywords) {
    if (getProperty(resolvedPath, keyword, deviceType) == value) {
      kept.push_back(keyword);
    }
  }
  return kept;
}

boost::property_tree::ptree NodeProps::getOptionsPTree(const std::string& path,
                                                       const std::string& deviceType) const {
  boost::property_tree::ptree tree;
  forEachOption(
      path, deviceType,
      [&tree](const std::string& value, const std::vector<std::string>& keywords,
              const std::string& description) {
        tree.put(boost::property_tree::ptree::path_type(value, '.'), joinKeywords(description, keywords));
        return true;
      },
      "");
  return tree;
}

std::optional<int> NodeProps::resolveKeywordValue(const std::string& path, const std::string& deviceType,
                                                  const std::string& keyword,
                                                  const std::string& prefix) const {
  std::optional<int> result;
  forEachOption(
      path, deviceType,
      [&](const std::string& value, const std::vector<std::string>& keywords, const std::string&) {
        if (std::find(keywords.begin(), keywords.end(), keyword) == keywords.end()) {
          return true;
        }
        result = parseInt(value);
        if (!result) {
          QV_THROW(QVInternalException("Keyword value could not be cast to int."));
        }
        return false;
      },
      prefix);
  return result;
}

}  // namespace quvane
