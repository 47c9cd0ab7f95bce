#pragma once

// Waiting for a condition that another thread brings about.

#include <chrono>
#include <thread>

namespace quvane::test {

/// Polls a condition that another thread brings about; true when it held before the limit. The
/// limit only ends a test that would hang: no test waits for it to pass.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace quvane::test
