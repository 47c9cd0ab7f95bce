#pragma once

// The spacing of a trigger row's grid columns in device ticks, and the duration that puts the
// columns on samples of a given spacing. The duration is a double, so the ticks are found again
// by division, which may land a hair below the whole number the duration was made from.

#include <cstdint>

namespace quvane::daq {

/// Whole device ticks per column for `duration` seconds over `columns` columns, one tick lasting
/// `timeBase` seconds: the quotient truncated, except that a quotient within rounding error of a
/// whole number is that number. 0 for a negative quotient or none; saturated above 64 bits.
uint64_t columnSpacingTicks(double duration, uint64_t columns, double timeBase);

/// The duration in seconds of `columns` columns of `sampleSpacing` ticks each.
double durationOfColumns(uint64_t sampleSpacing, uint64_t columns, double timeBase);

}  // namespace quvane::daq
