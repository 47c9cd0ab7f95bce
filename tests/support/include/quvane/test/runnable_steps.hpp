#pragma once

// Waiting for a runnable's own progress: a check that something does not happen waits until the
// loop that would do it has run, not for a time.

#include <chrono>
#include <cstdint>

#include "quvane/test/eventually.hpp"
#include "quvane/threading/runnable.hpp"

namespace quvane::test {

/// True once the loop has run `steps` whole steps that began after the call (the step under way
/// at the call is not one of them); false when the loop stalls past the limit.
inline bool awaitSteps(const threading::Runnable& runnable, uint64_t steps,
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const uint64_t target = runnable.stepsRun() + steps + 1;
  return eventually([&] { return runnable.stepsRun() >= target; }, limit);
}

}  // namespace quvane::test
