// What the tests against the independent Cap'n Proto peer share: its node paths and the parsing of
// the lines it prints for each call it receives.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quvane::test {

inline const std::string kPeerTest = "/dev9000/test/";
inline const std::string kPeerDemod = "/dev9000/demods/0/sample";

/// The tab-separated fields of one line the peer printed.
inline std::vector<std::string> peerFieldsOf(const std::string& line) {
  std::vector<std::string> fields;
  for (std::size_t at = 0;;) {
    const auto tab = line.find('\t', at);
    fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
    if (tab == std::string::npos) return fields;
    at = tab + 1;
  }
}

}  // namespace quvane::test
