#pragma once

// The packed binary form of compensation data that is uploaded to the instrument: a header and
// one record per trace, chained by absolute offsets. Little-endian throughout.

#include <cstdint>
#include <vector>

#include "quvane/module_impedance/calibration_data.hpp"

namespace quvane::impedance {

/// Appends the image of `data` to `out` (empty when called); data without traces writes nothing.
/// Word 0 of the image holds its own length.
void writeCalibTraceBinary(const ImpedanceCompensationData& data, std::vector<uint8_t>& out);

}  // namespace quvane::impedance
