#pragma once

// An action run when a scope ends, however it ends.

#include <functional>
#include <utility>

namespace quvane {

/// Runs an action when the scope ends, normally or by an exception. Whatever the action throws
/// is swallowed (an empty action counts as one that throws).
class ScopeGuard {
 public:
  explicit ScopeGuard(std::function<void()>&& action) : action_(std::move(action)) {}
  ~ScopeGuard() {
    try {
      action_();
    } catch (...) {
    }
  }
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;

 private:
  std::function<void()> action_;
};

}  // namespace quvane
