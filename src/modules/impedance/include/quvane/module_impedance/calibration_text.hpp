#pragma once

// The text form of compensation data: a JSON document of a header object and an array of traces.
// The writer's layout is fixed byte for byte; the reader takes any JSON with these keys, compares
// keys without regard to case and drops traces that are not usable.

#include <string>

#include "quvane/module_impedance/calibration_data.hpp"

namespace quvane::impedance {

/// Replaces `out` by the text of `data`. QVException for a mode or an input number without text
/// form; `out` is then unchanged.
void writeCalibTraceJSON(const ImpedanceCompensationData& data, std::string& out);

/// Reads `text` into `data`: the header when one is met, and the usable traces in place of the old
/// ones. An empty text changes nothing; a syntax error is logged and changes nothing. Internal
/// calibration data made on a device other than `expectedDevice` is refused with a QVException;
/// a value that does not convert to its field propagates boost's ptree_bad_data.
void parseCalibTraceJSON(ImpedanceCompensationData& data, const std::string& text, const std::string& expectedDevice);

}  // namespace quvane::impedance
