#include "quvane/foundation/vector_element_type.hpp"

#include <array>

#include "quvane/foundation/exceptions.hpp"

namespace quvane {
namespace {

struct ElementTypeEntry {
  const char* text;
  std::size_t size;
};

constexpr std::array<ElementTypeEntry, 9> elementTypes{{
    {"uint8", 1},
    {"uint16", 2},
    {"uint32", 4},
    {"uint64", 8},
    {"float", 4},
    {"double", 8},
    {"asciiz", 1},
    {"complex_float", 8},
    {"complex_double", 16},
}};

// Compared as unsigned so that negative codes fall outside the table too.
bool isKnown(QVVectorElementType_enum type) noexcept {
  return static_cast<uint32_t>(type) < elementTypes.size();
}

}  // namespace

std::size_t elementSize(QVVectorElementType_enum type) noexcept {
  return isKnown(type) ? elementTypes[static_cast<uint32_t>(type)].size : 0;
}

std::size_t elementSizeChecked(QVVectorElementType_enum type) {
  if (!isKnown(type)) {
    elementTypeError(static_cast<int32_t>(type));
  }
  return elementTypes[static_cast<uint32_t>(type)].size;
}

void elementTypeError(int32_t type) {
  QV_THROW(QVTypeMismatchException("Unknown vector element type " + std::to_string(type)));
}

QVVectorElementType_enum stringToElementType(const std::string& text) {
  for (std::size_t i = 0; i < elementTypes.size(); ++i) {
    if (text == elementTypes[i].text) {
      return static_cast<QVVectorElementType_enum>(i);
    }
  }
  QV_THROW(QVException("Unrecognised text found while converting to QVVectorElementType_enum"));
}

std::string elementTypeToString(QVVectorElementType_enum type, const ElementTypeFailureHandler& onUnknown) {
  if (isKnown(type)) {
    return elementTypes[static_cast<uint32_t>(type)].text;
  }
  return onUnknown(type);
}

std::string failWithException(QVVectorElementType_enum type) {
  QV_THROW(QVException("Unsupported QVVectorElementType_enum value " +
                       std::to_string(static_cast<int32_t>(type)) + " found while converting to text"));
}

}  // namespace quvane
