#pragma once

// The text and code of the QVException a call raises, for tests that compare error messages.

#include <cstdint>
#include <string>
#include <utility>

#include "quvane/foundation/exceptions.hpp"

namespace quvane::test {

struct Failure {
  std::string message;
  int32_t code = 0;
};

/// The exception's what() and code, or "<no exception>" and 0 when the call returns.
template <typename F>
Failure failureOf(F&& f) {
  try {
    f();
  } catch (const QVException& e) {
    return {e.what(), e.code()};
  }
  return {"<no exception>", 0};
}

/// The exception's what(), or "<no exception>" when the call returns.
template <typename F>
std::string messageOf(F&& f) {
  return failureOf(std::forward<F>(f)).message;
}

}  // namespace quvane::test
