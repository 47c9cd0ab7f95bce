#pragma once

#include <ifaddrs.h>

#include <cstdlib>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quvane/foundation/logging.hpp"

namespace quvane::testing {

/// Collects the console log lines written while it lives, at severity debug and above.
class LogCapture {
 public:
  LogCapture() : previous_(std::clog.rdbuf(buffer_.rdbuf())) {
    logging::initLogging("discovery_test", "", false);
    logging::setLogLevel(logging::Severity::debug);
  }
  ~LogCapture() {
    logging::setLogLevel(logging::Severity::status);
    std::clog.rdbuf(previous_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  /// Lines whose message part (after "[severity] ") is exactly `message`.
  int count(const std::string& severity, const std::string& message) const {
    return countMatching(severity, [&message](const std::string& text) { return text == message; });
  }
  /// Lines whose message contains `part`.
  int countContaining(const std::string& severity, const std::string& part) const {
    return countMatching(severity,
                         [&part](const std::string& text) { return text.find(part) != std::string::npos; });
  }
  std::string text() const { return buffer_.str(); }

 private:
  template <typename Predicate>
  int countMatching(const std::string& severity, Predicate predicate) const {
    const std::string tag = "[" + severity + "] ";
    std::istringstream lines(buffer_.str());
    int matches = 0;
    for (std::string line; std::getline(lines, line);) {
      const std::size_t at = line.find(tag);
      if (at != std::string::npos && predicate(line.substr(at + tag.size()))) {
        ++matches;
      }
    }
    return matches;
  }

  std::ostringstream buffer_;
  std::streambuf* previous_;
};

/// The names of the network interfaces of this process's namespace.
inline std::set<std::string> interfaceNames() {
  std::set<std::string> names;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
      names.insert(entry->ifa_name);
    }
    freeifaddrs(list);
  }
  return names;
}

/// Network tests send datagrams; they run only inside the loopback-only network namespace that
/// their CTest entry creates, which sets QUVANE_DISCOVERY_NETNS to the namespace's layout.
inline bool inDiscoveryNamespace(const std::string& layout) {
  const char* value = std::getenv("QUVANE_DISCOVERY_NETNS");
  return value != nullptr && layout == value;
}

}  // namespace quvane::testing

/// Skips the test outside its namespace and fails it when the namespace has more than loopback.
#define QUVANE_REQUIRE_DISCOVERY_NAMESPACE(layout)                                                   \
  do {                                                                                               \
    if (!::quvane::testing::inDiscoveryNamespace(layout)) {                                          \
      GTEST_SKIP() << "sends datagrams: runs only in its own network namespace (ctest discovery_netns)"; \
    }                                                                                                \
    if (::quvane::testing::interfaceNames() != std::set<std::string>{"lo"}) {                       \
      FAIL() << "the network namespace has interfaces other than loopback";                         \
    }                                                                                                \
  } while (false)
