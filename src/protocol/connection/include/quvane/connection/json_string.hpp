#pragma once

// JSON text handed on without being parsed.

#include <string>
#include <utility>

namespace quvane {

/// JSON text as a listing returns it; handed on without being parsed.
class JsonString {
 public:
  JsonString() = default;
  explicit JsonString(std::string text) : text_(std::move(text)) {}

  const std::string& string() const& noexcept { return text_; }
  std::string string() && noexcept { return std::move(text_); }

  bool operator==(const JsonString& other) const noexcept = default;

 private:
  std::string text_;
};

}  // namespace quvane
