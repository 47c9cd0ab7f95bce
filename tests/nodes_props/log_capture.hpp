#pragma once

#include <iostream>
#include <sstream>
#include <string>

#include "quvane/foundation/logging.hpp"

namespace quvane::test {

/// Collects the console log lines written while it lives (all severities).
class LogCapture {
 public:
  LogCapture() : previous_(std::clog.rdbuf(text_.rdbuf())) {
    logging::initLogging("node_props_test", "", false);
    logging::setLogLevel(logging::Severity::trace);
  }
  ~LogCapture() {
    logging::shutdownLogging();
    std::clog.rdbuf(previous_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() {
    std::clog.flush();
    return text_.str();
  }

 private:
  std::ostringstream text_;
  std::streambuf* previous_;
};

}  // namespace quvane::test
