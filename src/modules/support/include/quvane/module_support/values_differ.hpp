#pragma once

// The change test of double module parameters and of the members bound to them.

namespace quvane {

/// True when |a - b| > 1e-12 * |b| (relative to b), or when exactly one of them is NaN, or
/// exactly one is infinite. Two NaNs are equal, and so are any two infinities.
bool valuesDiffer(double a, double b) noexcept;

}  // namespace quvane
