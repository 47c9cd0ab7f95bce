// The exceptions of the built-in table that the compiler catches, with the names and fallback
// texts of their own records. They stay here, since the built-in table sits above the evaluator;
// the optimiser's is the back end's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "quvane/kadrel_front/message_exception.hpp"

namespace quvane::kadrel {

// The built-ins' two exceptions live here, below the built-in table, because the evaluator
// catches them; the value exception is deliberately not derived from the other.
class CustomFunctionsException : public MessageException {
 public:
  explicit CustomFunctionsException(std::string message)
      : MessageException(std::move(message), "CustomFunctions Exception") {}
};

class CustomFunctionsValueException : public MessageException {
 public:
  CustomFunctionsValueException(std::string message, std::size_t argumentIndex)
      : MessageException(std::move(message), "CustomFunctions Exception"),
        argumentIndex(argumentIndex) {}
  /// Zero-based position of the offending argument in the call that threw.
  std::size_t argumentIndex;
  /// Empty when thrown; the evaluator fills it with the caller's argument name.
  std::string argumentText;
};

}  // namespace quvane::kadrel
