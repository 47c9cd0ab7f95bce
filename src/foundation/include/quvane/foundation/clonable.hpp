#pragma once

// The interface of objects that copy themselves through a base pointer.

#include <memory>

namespace quvane::utils {

/// Interface of objects that copy themselves through a base pointer.
template <typename T>
class Clonable {
 public:
  /// A new, independent object of the same concrete class.
  virtual std::unique_ptr<T> clone() const = 0;
  virtual ~Clonable() = default;
};

}  // namespace quvane::utils
