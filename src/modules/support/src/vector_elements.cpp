#include "quvane/module_support/vector_elements.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "quvane/foundation/vector_element_type.hpp"
#include "quvane/nodes/core_vector_data.hpp"

namespace quvane {

namespace {

template <typename S>
S load(const uint8_t* bytes) {
  S value;
  std::memcpy(&value, bytes, sizeof(S));
  return value;
}

// Out-of-range floating values have no defined unsigned conversion; they saturate.
template <typename T, typename S>
T fromFloating(S value) {
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(value);
  } else {
    if (!(value > 0)) {
      return 0;
    }
    constexpr auto kMax = std::numeric_limits<T>::max();
    // 2^bits as a floating value: exact, unlike the maximum itself for 64 bits.
    const S limit = std::ldexp(S{1}, std::numeric_limits<T>::digits);
    if (value >= limit) {
      return kMax;
    }
    return static_cast<T>(value);
  }
}

template <typename T, typename S>
void convertAll(const uint8_t* p, size_t count, std::vector<T>& out) {
  for (size_t i = 0; i < count; ++i, p += sizeof(S)) {
    const S value = load<S>(p);
    if constexpr (std::is_floating_point_v<S>) {
      out.push_back(fromFloating<T>(value));
    } else {
      // Integers keep their low bits in an unsigned target; characters arrive as int8_t.
      out.push_back(static_cast<T>(value));
    }
  }
}

}  // namespace

template <typename T>
std::vector<T> convertVectorElements(QVVectorElementType_enum elementType, std::span<const uint8_t> bytes) {
  std::vector<T> out;
  if (elementType == QV_VECTOR_ELEMENT_TYPE_COMPLEX_FLOAT || elementType == QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE) {
    return out;
  }
  const size_t size = elementSize(elementType);
  if (size == 0) {
    return out;
  }
  const size_t count = bytes.size() / size;
  out.reserve(count);
  const uint8_t* p = bytes.data();
  switch (elementType) {
    case QV_VECTOR_ELEMENT_TYPE_UINT8: convertAll<T, uint8_t>(p, count, out); break;
    case QV_VECTOR_ELEMENT_TYPE_UINT16: convertAll<T, uint16_t>(p, count, out); break;
    case QV_VECTOR_ELEMENT_TYPE_UINT32: convertAll<T, uint32_t>(p, count, out); break;
    case QV_VECTOR_ELEMENT_TYPE_UINT64: convertAll<T, uint64_t>(p, count, out); break;
    case QV_VECTOR_ELEMENT_TYPE_FLOAT: convertAll<T, float>(p, count, out); break;
    case QV_VECTOR_ELEMENT_TYPE_DOUBLE: convertAll<T, double>(p, count, out); break;
    case QV_VECTOR_ELEMENT_TYPE_ASCIIZ: convertAll<T, int8_t>(p, count, out); break;
    default: break;
  }
  return out;
}

template <typename T>
std::vector<T> convertVectorElements(QVVectorElementType_enum elementType, const CoreVectorData& record) {
  const auto& data = record.getData();
  if (!data) {
    return {};
  }
  return convertVectorElements<T>(elementType, std::span<const uint8_t>(*data));
}

std::vector<double> convertVectorToDouble(const CoreVectorData& record) {
  return convertVectorElements<double>(record.elementType(), record);
}

#define QUVANE_DEFINE_VECTOR_CONVERSION(T)                                                            \
  template std::vector<T> convertVectorElements<T>(QVVectorElementType_enum, std::span<const uint8_t>); \
  template std::vector<T> convertVectorElements<T>(QVVectorElementType_enum, const CoreVectorData&);
QUVANE_DEFINE_VECTOR_CONVERSION(uint8_t)
QUVANE_DEFINE_VECTOR_CONVERSION(uint16_t)
QUVANE_DEFINE_VECTOR_CONVERSION(uint32_t)
QUVANE_DEFINE_VECTOR_CONVERSION(uint64_t)
QUVANE_DEFINE_VECTOR_CONVERSION(float)
QUVANE_DEFINE_VECTOR_CONVERSION(double)
#undef QUVANE_DEFINE_VECTOR_CONVERSION

}  // namespace quvane
