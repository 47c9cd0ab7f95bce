#pragma once

// The gains a PLL of the instrument can hold: P, I and D are stored in fixed-point registers
// whose step grows with the value, so a requested gain is moved to the nearest representable one
// and clamped to the register's range. NaN falls through to the upper bound.

namespace quvane {

double quantisePllP(double x);
double quantisePllI(double x);
double quantisePllD(double x);

}  // namespace quvane
