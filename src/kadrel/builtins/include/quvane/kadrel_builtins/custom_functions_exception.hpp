#pragma once

// The two exceptions in which every built-in reports a failure; the evaluator turns either into
// a compile error at the line of the call. The value exception names the offending argument.

#include <cstddef>
#include <string>

#include "quvane/kadrel/message_exception.hpp"

namespace quvane::kadrel {

class CustomFunctionsException : public MessageException {
 public:
  explicit CustomFunctionsException(std::string message);
};

/// Not derived from CustomFunctionsException: callers catch the two apart.
class CustomFunctionsValueException : public MessageException {
 public:
  CustomFunctionsValueException(std::string message, std::size_t argumentIndex);

  std::size_t argumentIndex;
  /// Empty when thrown; the evaluator fills it.
  std::string argumentText;
};

}  // namespace quvane::kadrel
