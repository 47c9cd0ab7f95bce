#pragma once

// The element types of vector values: their sizes and their texts.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "quvane/foundation/vector_element_type.h"

namespace quvane {

static_assert(sizeof(QVVectorElementType_enum) == 4);

/// Called with an element type that has no text; returns the text to use instead.
using ElementTypeFailureHandler = std::function<std::string(QVVectorElementType_enum)>;

/// Bytes per element; 0 for a value that is no element type.
std::size_t elementSize(QVVectorElementType_enum type) noexcept;
/// Bytes per element; raises QVTypeMismatchException for a value that is no element type.
std::size_t elementSizeChecked(QVVectorElementType_enum type);
[[noreturn]] void elementTypeError(int32_t type);

/// The element type of its exact text ("uint8" ... "complex_double"); raises QVException otherwise.
QVVectorElementType_enum stringToElementType(const std::string& text);
/// The element type's text, or what `onUnknown` gives for a value that is no element type.
std::string elementTypeToString(QVVectorElementType_enum type, const ElementTypeFailureHandler& onUnknown);
/// A failure handler that raises QVException.
[[noreturn]] std::string failWithException(QVVectorElementType_enum type);

}  // namespace quvane
