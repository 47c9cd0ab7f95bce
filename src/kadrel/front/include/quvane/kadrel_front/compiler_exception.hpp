// The exception that ends the evaluation of a program where no result can be made.
#pragma once

#include <exception>
#include <string>

namespace quvane::kadrel {

class CompilerException : public std::exception {
 public:
  explicit CompilerException(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override;

 private:
  std::string message_;
};

}  // namespace quvane::kadrel
