#pragma once

// What MATLAB reads of a failed qvDAQ statement: an identifier that tells the cause apart, and
// the text.

#include <exception>
#include <string>

namespace quvane::detail {

struct MexFailure {
  /// "qvAPI:error_<code>"; empty for a failure that carries no code, which MATLAB gets as text alone.
  std::string identifier;
  std::string message;
};

/// API exceptions carry their code; running out of memory carries the code of a failed allocation
/// and its text, never the class name of the exception.
MexFailure mexFailureOf(const std::exception_ptr& failure);

}  // namespace quvane::detail
