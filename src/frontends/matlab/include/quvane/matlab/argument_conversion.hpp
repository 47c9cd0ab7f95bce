#pragma once

// The MATLAB arrays of a qvDAQ call turned into the values the session takes. The converters are
// strict and refuse everything else with a QVException of a fixed text.

#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mex.h"
#include "quvane/foundation/vector_element_type.h"

namespace quvane {

/// A raw vector taken from a MATLAB array. Without a buffer, `data` points into the MATLAB array
/// and is valid only during the current call.
struct MatlabVector {
  const void* data = nullptr;
  QVVectorElementType_enum elementType = QV_VECTOR_ELEMENT_TYPE_UINT8;
  uint64_t count = 0;
  std::shared_ptr<std::vector<uint8_t>> buffer;
};

/// The bytes of a 1 x N uint8 row.
struct MatlabBytes {
  const uint8_t* data = nullptr;
  size_t count = 0;
};

std::string toString(const mxArray* array);
std::string toPath(const mxArray* array);
double toDouble(const mxArray* array);
int64_t toInt(const mxArray* array);
uint32_t toUint32(const mxArray* array);
/// A time-out in milliseconds, refused when negative, NaN or beyond 32 bits: the message names
/// the time-out as `what` ("poll").
uint32_t toTimeoutMs(const mxArray* array, const std::string& what);
/// A TCP port: a whole number from 1 to 65535, of any numeric class toDouble takes.
uint16_t toPort(const mxArray* array);
uint64_t toHandle(const mxArray* array);
std::complex<double> toComplex(const mxArray* array);
MatlabBytes toByte(const mxArray* array);
MatlabVector matlabToQVVector(const mxArray* array);

/// A double truncated toward zero; NaN gives 0 and values beyond the 64-bit range saturate.
int64_t truncateToInt64(double value) noexcept;

}  // namespace quvane
