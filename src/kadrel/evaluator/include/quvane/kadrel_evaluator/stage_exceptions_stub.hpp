// The exceptions of stages not built yet (built-in table, optimiser), with
// the names and fallback texts of their own records, so the compiler can turn them into
// messages now. They move to their stages when those exist.
#pragma once

#include <cstdint>
#include <string>

#include "quvane/kadrel/message_exception.hpp"

namespace quvane::kadrel {

class CustomFunctionsException : public MessageException {
 public:
  explicit CustomFunctionsException(std::string message)
      : MessageException(std::move(message), "CustomFunctions Exception") {}
};

class CustomFunctionsValueException : public MessageException {
 public:
  CustomFunctionsValueException(std::string message, std::size_t index, std::string name = {})
      : MessageException(std::move(message), "CustomFunctions Exception"),
        index(index),
        name(std::move(name)) {}
  std::size_t index;
  std::string name;
};

class OptimizeException : public MessageException {
 public:
  OptimizeException(std::string message, std::int32_t line)
      : MessageException(std::move(message), "Optimize Exception"), line(line) {}
  std::int32_t line;
};

}  // namespace quvane::kadrel
