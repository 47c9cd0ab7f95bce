#pragma once

// What every fuzz target checks: a reader of untrusted input refuses it only with a QVException.

#include "quvane/foundation/exceptions.hpp"

namespace quvane::fuzz {

/// Runs `f`, taking a QVException as a refusal; anything else leaves the target, which libFuzzer
/// reports as a finding.
template <typename F>
void refusedOnlyAsQVException(F&& f) {
  try {
    f();
  } catch (const QVException&) {
  }
}

}  // namespace quvane::fuzz
