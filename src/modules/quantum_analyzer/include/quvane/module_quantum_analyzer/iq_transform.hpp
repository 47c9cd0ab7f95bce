#pragma once

// The correction applied to readout values: shift in the I/Q plane, rotation by an angle in
// degrees, then separate scaling of I and Q. Free of threads and servers so that it can be checked
// against closed forms on its own.

#include <complex>

#include "quvane/nodes/core_vector_data.hpp"

namespace quvane {

struct IqTransform {
  double shiftI = 0.0;
  double shiftQ = 0.0;
  double rotationDegrees = 0.0;
  double scalingI = 1.0;
  double scalingQ = 1.0;

  std::complex<double> apply(std::complex<double> z) const;
  /// A copy of the vector (header fields and data shared); complex-double elements are replaced
  /// by their transformed values, other element types stay as they are.
  CoreVectorData applyTo(const CoreVectorData& vector) const;
};

}  // namespace quvane
