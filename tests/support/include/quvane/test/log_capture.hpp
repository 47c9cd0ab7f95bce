#pragma once

// Capture of the console log for tests.

#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>

#include "quvane/foundation/logging.hpp"

namespace quvane::test {

/// Turns console logging on at every severity for the lifetime of the object and collects what it
/// writes to std::clog. May be read while other threads log.
class LogCapture {
 public:
  LogCapture() : previous_(std::clog.rdbuf(&buffer_)) {
    logging::initLogging("qvTest", "", false);
    logging::setLogLevel(logging::Severity::trace);
  }
  ~LogCapture() {
    logging::shutdownLogging();
    logging::setLogLevel(logging::Severity::status);
    std::clog.rdbuf(previous_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() const { return buffer_.text(); }
  bool contains(const std::string& part) const { return text().find(part) != std::string::npos; }
  /// How often the text holds `part`.
  size_t count(const std::string& part) const {
    const std::string all = text();
    size_t n = 0;
    for (size_t at = all.find(part); at != std::string::npos; at = all.find(part, at + part.size())) ++n;
    return n;
  }
  void clear() { buffer_.clear(); }

  /// The message of the last line of `severity` that holds `part`; none when no line does.
  std::optional<std::string> lastMessage(const std::string& severity, const std::string& part) const {
    const std::string mark = "[" + severity + "] ";
    std::optional<std::string> found;
    std::istringstream lines(text());
    for (std::string line; std::getline(lines, line);) {
      const size_t at = line.find(mark);
      if (at != std::string::npos && line.find(part, at) != std::string::npos) found = line.substr(at + mark.size());
    }
    return found;
  }

  /// True when a line ends with "[severity] message".
  bool hasLine(const std::string& severity, const std::string& message) const {
    const std::string ending = "[" + severity + "] " + message;
    std::istringstream lines(text());
    for (std::string line; std::getline(lines, line);) {
      if (line.size() >= ending.size() && line.compare(line.size() - ending.size(), ending.size(), ending) == 0) {
        return true;
      }
    }
    return false;
  }

 private:
  class LockedBuffer : public std::streambuf {
   public:
    std::string text() const {
      std::lock_guard lock(mutex_);
      return text_;
    }
    void clear() {
      std::lock_guard lock(mutex_);
      text_.clear();
    }

   protected:
    int_type overflow(int_type c) override {
      if (!traits_type::eq_int_type(c, traits_type::eof())) {
        std::lock_guard lock(mutex_);
        text_.push_back(traits_type::to_char_type(c));
      }
      return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
      std::lock_guard lock(mutex_);
      text_.append(s, static_cast<size_t>(n));
      return n;
    }

   private:
    mutable std::mutex mutex_;
    std::string text_;
  };

  LockedBuffer buffer_;
  std::streambuf* previous_;
};

}  // namespace quvane::test
