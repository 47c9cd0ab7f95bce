#pragma once

// The I/Q correction's closed form, which the transform and the module's records are held to.

#include <complex>
#include <numbers>

namespace quvane::test {

/// (z + s) turned by the angle in degrees, then I scaled by ki and Q by kq.
inline std::complex<double> iqClosedForm(std::complex<double> z, double si, double sq, double degrees, double ki,
                                         double kq) {
  const std::complex<double> turned =
      (z + std::complex<double>(si, sq)) * std::polar(1.0, degrees * std::numbers::pi / 180.0);
  return {ki * turned.real(), kq * turned.imag()};
}

}  // namespace quvane::test
