#pragma once

// A transfer function in controllable canonical state-space form and its unit-step response,
// integrated with a fixed-step fourth-order Rosenbrock method (the numerics stay in the source).

#include <atomic>
#include <cstddef>
#include <utility>
#include <vector>

#include "quvane/control/transfer_fn.hpp"

namespace quvane::control {

/// A dense row-major matrix with its row and column counts.
class Matrix {
 public:
  Matrix() = default;
  Matrix(std::size_t rows, std::size_t columns) : rows_(rows), columns_(columns), data_(rows * columns, 0.0) {}
  std::size_t size1() const noexcept { return rows_; }
  std::size_t size2() const noexcept { return columns_; }
  double& operator()(std::size_t row, std::size_t column) { return data_[row * columns_ + column]; }
  double operator()(std::size_t row, std::size_t column) const { return data_[row * columns_ + column]; }

 private:
  std::size_t rows_ = 0;
  std::size_t columns_ = 0;
  std::vector<double> data_;
};

class StateSpace {
 public:
  /// Controllable canonical form; a function with an empty denominator has no states and D = 0.
  explicit StateSpace(const TransferFn& tf);

  /// The response to a unit step applied at tStart, at `count` evenly spaced times from tStart to
  /// tEnd, every state starting at initialValue. Fewer than two points: a warning and no pairs.
  /// Throws QVInterruptException once *interruptFlag reads true (another thread may set it).
  /// Integrated in a time scaled by a power of two, with the states scaled to match, so that
  /// denominators whose coefficients span many decades stay solvable; the results are those of
  /// the unscaled integration up to rounding.
  std::vector<std::pair<double, double>> integrate(std::size_t count, const std::atomic<bool>* interruptFlag,
                                                   double tStart, double tEnd, double initialValue) const;
  std::vector<std::pair<double, double>> stepResponse(std::size_t count, const std::atomic<bool>* interruptFlag,
                                                      double tStart, double tEnd, double initialValue) const {
    return integrate(count, interruptFlag, tStart, tEnd, initialValue);
  }

  Matrix A;
  Matrix B;
  Matrix C;
  Matrix D;
  double delay = 0.0;
  double samplingTime = 0.0;
};

}  // namespace quvane::control
