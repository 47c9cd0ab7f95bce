#pragma once

// The elements of a vector value converted into the element type of a vector module
// parameter (unsigned 8 to 64 bits, float or double).

#include <cstdint>
#include <span>
#include <vector>

#include "quvane/foundation/vector_element_type.h"

namespace quvane {

class CoreVectorData;

/// Source elements packed back to back in host byte order; trailing bytes that do not fill an
/// element are ignored. Complex and unknown element types give an empty vector. Unsigned targets
/// keep the low bits of integers (characters are read as signed), and truncate floating values
/// toward zero, saturating at the target's range with NaN giving 0; float and double targets
/// take the nearest value.
template <typename T>
std::vector<T> convertVectorElements(QVVectorElementType_enum elementType, std::span<const uint8_t> bytes);

/// The record's data, or an empty vector for a record without data.
template <typename T>
std::vector<T> convertVectorElements(QVVectorElementType_enum elementType, const CoreVectorData& record);

/// convertVectorElements<double> of the record's own element type.
std::vector<double> convertVectorToDouble(const CoreVectorData& record);

#define QUVANE_DECLARE_VECTOR_CONVERSION(T)                                                                  \
  extern template std::vector<T> convertVectorElements<T>(QVVectorElementType_enum, std::span<const uint8_t>); \
  extern template std::vector<T> convertVectorElements<T>(QVVectorElementType_enum, const CoreVectorData&);
QUVANE_DECLARE_VECTOR_CONVERSION(uint8_t)
QUVANE_DECLARE_VECTOR_CONVERSION(uint16_t)
QUVANE_DECLARE_VECTOR_CONVERSION(uint32_t)
QUVANE_DECLARE_VECTOR_CONVERSION(uint64_t)
QUVANE_DECLARE_VECTOR_CONVERSION(float)
QUVANE_DECLARE_VECTOR_CONVERSION(double)
#undef QUVANE_DECLARE_VECTOR_CONVERSION

}  // namespace quvane
