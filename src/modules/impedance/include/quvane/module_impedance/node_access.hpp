#pragma once

// What the impedance data core needs of the module's client session: single node values by
// path. The module implements it over its session; tests over a map.

#include <cstdint>
#include <string>

namespace quvane::impedance {

class ImpedanceNodeAccess {
 public:
  virtual ~ImpedanceNodeAccess() = default;
  virtual double getDouble(const std::string& path) = 0;
  virtual void setDouble(const std::string& path, double value) = 0;
  virtual int64_t getInt(const std::string& path) = 0;
  virtual void setInt(const std::string& path, int64_t value) = 0;
};

/// The module's side of a compensation that the checks report to.
class CompensationHost {
 public:
  virtual ~CompensationHost() = default;
  /// Appends to the module's message list.
  virtual void addMessage(int64_t code, const std::string& text) = 0;
  /// Empties the module's message list.
  virtual void clearMessages() = 0;
  /// Forgets every measured step (statusBits = 0).
  virtual void clearStatusBits() = 0;
  /// Refreshes the flags that tell whether an auxiliary input carries a signal.
  virtual void updateAuxInputFlags() = 0;
};

}  // namespace quvane::impedance
