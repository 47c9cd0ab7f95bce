#pragma once

// Polynomials of the control library: coefficient vectors with the highest power first, their
// products and combinations, and the real-coefficient root finder (Jenkins-Traub, three stages).

#include <complex>
#include <vector>

namespace quvane::control {

using RealPoly = std::vector<double>;
using ComplexPoly = std::vector<std::complex<double>>;

/// The largest degree the root finder takes; its working arrays are fixed at MAXDEGREE + 1.
inline constexpr int MAXDEGREE = 100;

/// The full convolution, of length len(a) + len(b) - 1 (empty when both are empty).
RealPoly polyMult(const RealPoly& a, const RealPoly& b);
ComplexPoly polyMult(const ComplexPoly& a, const ComplexPoly& b);

/// Appends zeros to the shorter one until both have the longer one's length.
void eqPolySize(RealPoly& a, RealPoly& b);
void eqPolySize(ComplexPoly& a, ComplexPoly& b);

/// alpha * a + beta * b after both are brought to one length (aligned at their first coefficient).
RealPoly polyCombine(RealPoly a, RealPoly b, double alpha, double beta);
ComplexPoly polyCombine(ComplexPoly a, ComplexPoly b, double alpha, double beta);

/// The roots, zeros at the origin first, then in the order deflation finds them; empty for a
/// constant, an all-zero or an over-long polynomial; all NaN when a coefficient is not finite.
std::vector<std::complex<double>> roots(const RealPoly& c);

/// The root finder on c[0..degree]: fills re and im (at least `degree` entries each) and sets
/// degree to the number of roots delivered, or -1 above MAXDEGREE. Roots that cannot be numbers (a
/// coefficient, or one after deflation, that is not finite) are NaN.
void findRealPolyRoots(const double* c, int& degree, double* re, double* im);

}  // namespace quvane::control
