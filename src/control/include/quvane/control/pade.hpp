#pragma once

// Dead times replaced by rational factors, so that margins can be found as polynomial roots.

#include <cstddef>
#include <utility>
#include <vector>

#include "quvane/control/transfer_fn.hpp"

namespace quvane::control {

/// (numerator, denominator) of the order-n Padé approximation of exp(-s * delay), highest power
/// first, denominator monic; ([1], [1]) for a zero delay.
std::pair<std::vector<double>, std::vector<double>> pade(std::size_t order, double delay);

/// A delay-free function with tf's names: times the Padé factor of the given order (continuous)
/// or shifted by whole samples (discrete).
TransferFn removeDelay(const TransferFn& tf, std::size_t order);
/// The order min(ceil(delay + 3), 10) for a positive delay, else 0.
TransferFn removeDelay(const TransferFn& tf);

}  // namespace quvane::control
