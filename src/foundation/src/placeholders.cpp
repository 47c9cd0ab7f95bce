#include "quvane/foundation/placeholders.hpp"

#include <algorithm>

#include <boost/regex.hpp>

namespace quvane {

Placeholders::Placeholders(const std::string& name, const std::string& value) { set(name, value); }

void Placeholders::set(const std::string& name, const std::string& value) {
  std::string key = "$" + name + "$";
  const auto entry =
      std::find_if(entries_.begin(), entries_.end(), [&key](const auto& e) { return e.first == key; });
  if (entry != entries_.end()) {
    entry->second = value;
  } else {
    entries_.emplace_back(std::move(key), value);
  }
}

std::string Placeholders::expand(const std::string& text) const {
  static const boost::regex placeholder(R"(\$.+?\$)", boost::regex::perl);
  std::string result;
  auto copied = text.begin();
  for (boost::sregex_iterator it(text.begin(), text.end(), placeholder), last; it != last; ++it) {
    const auto& match = (*it)[0];
    result.append(copied, match.first);
    const auto entry = std::find_if(entries_.begin(), entries_.end(),
                                    [&match](const auto& e) { return match == e.first; });
    if (entry != entries_.end()) {
      result.append(entry->second);
    } else {
      result.append(match.first, match.second);
    }
    copied = match.second;
  }
  result.append(copied, text.end());
  return result;
}

}  // namespace quvane
