#pragma once

// The text of the QVException a call raises, for tests that compare error messages.

#include <string>

#include "quvane/foundation/exceptions.hpp"

namespace quvane::test {

/// The exception's what(), or "<no exception>" when the call returns.
template <typename F>
std::string messageOf(F&& f) {
  try {
    f();
  } catch (const QVException& e) {
    return e.what();
  }
  return "<no exception>";
}

}  // namespace quvane::test
