#pragma once

// MATLAB values of single results: scalars, texts, lists of texts, one sample and one
// discovered-device record. Each function returns a new array that the caller owns.

#include <cstdint>
#include <string>
#include <vector>

#include "quvane/matlab/mx_arrays.hpp"

namespace quvane {

struct CoreDemodSample;
struct CoreDioSample;
struct CoreAuxInSample;
struct DiscoveredDevice;

MxArrayPtr toMatlabString(const std::string& text);
/// 1 x N cell of char rows, in list order.
MxArrayPtr toMatlabStringCell(const std::vector<std::string>& texts);
MxArrayPtr toMatlabDouble(double value);
MxArrayPtr toMatlabComplex(double real, double imag);
MxArrayPtr toMatlabInt64(int64_t value);
MxArrayPtr toMatlabUint64(uint64_t value);
MxArrayPtr toMatlabUint32(uint32_t value);
MxArrayPtr toMatlabLogical(bool value);

/// 1 x 1 structs of scalar fields, without header or time struct.
MxArrayPtr toMatlab(const CoreDemodSample& sample);
MxArrayPtr toMatlab(const CoreDioSample& sample);
MxArrayPtr toMatlab(const CoreAuxInSample& sample);
/// The 18 fields of a discovered device, in record order.
MxArrayPtr toMatlab(const DiscoveredDevice& device);

}  // namespace quvane
