#pragma once

// What MATLAB reads of a failed qvDAQ statement: an identifier that tells the cause apart, and
// the text.

#include <exception>
#include <string>
#include <utility>

#include "quvane/foundation/exceptions.hpp"

namespace quvane::detail {

/// The identifiers of the front end's own failures (the help lists them).
inline constexpr const char* kUnknownCommand = "qvDAQ:unknownCommand";
inline constexpr const char* kArgumentCount = "qvDAQ:argumentCount";
inline constexpr const char* kBadArgument = "qvDAQ:badArgument";
inline constexpr const char* kUnknownHandle = "qvDAQ:unknownHandle";
inline constexpr const char* kFailed = "qvDAQ:failed";

/// A failure of the front end itself, raised under its identifier. A conversion that refuses an
/// argument keeps it, so that the dispatcher can say which argument it was.
class FrontEndError : public QVException {
 public:
  FrontEndError(std::string identifier, std::string message, const void* argument = nullptr)
      : QVException(std::move(message)), identifier_(std::move(identifier)), argument_(argument) {}
  const std::string& identifier() const noexcept { return identifier_; }
  const void* argument() const noexcept { return argument_; }

 private:
  std::string identifier_;
  const void* argument_;
};

struct MexFailure {
  /// "qvAPI:error_<code>" for the session's and the server's failures, "qvDAQ:<cause>" for the
  /// front end's own.
  std::string identifier;
  std::string message;
};

/// API exceptions carry their code; running out of memory carries the code of a failed allocation
/// and its text, never the class name of the exception.
MexFailure mexFailureOf(const std::exception_ptr& failure);

}  // namespace quvane::detail
