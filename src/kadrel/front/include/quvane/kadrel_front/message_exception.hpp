#pragma once

// The compiler's components each throw their own exception type carrying one message text;
// an empty text reads as the component's fixed default.

#include <exception>
#include <string>

namespace quvane::kadrel {

class MessageException : public std::exception {
 public:
  MessageException(std::string message, const char* emptyText)
      : message_(std::move(message)), emptyText_(emptyText) {}
  const char* what() const noexcept override;
  const std::string& message() const noexcept { return message_; }

 private:
  std::string message_;
  const char* emptyText_;
};

}  // namespace quvane::kadrel
