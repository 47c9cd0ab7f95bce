#include "quvane/module_support/vector_elements.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "quvane/nodes/core_vector_data.hpp"

namespace quvane {
namespace {

template <typename S>
std::vector<uint8_t> bytesOf(std::initializer_list<S> values) {
  std::vector<uint8_t> bytes(values.size() * sizeof(S));
  std::memcpy(bytes.data(), std::data(values), bytes.size());
  return bytes;
}

template <typename T>
std::vector<T> convert(QVVectorElementType_enum type, const std::vector<uint8_t>& bytes) {
  return convertVectorElements<T>(type, std::span<const uint8_t>(bytes));
}

TEST(VectorElements, IntegerTargets) {
  const auto asciiz = std::vector<uint8_t>{0xE9, 0x41};
  EXPECT_EQ(convert<uint16_t>(QV_VECTOR_ELEMENT_TYPE_ASCIIZ, asciiz), (std::vector<uint16_t>{65513, 65}));
  EXPECT_EQ(convert<uint8_t>(QV_VECTOR_ELEMENT_TYPE_ASCIIZ, asciiz), (std::vector<uint8_t>{233, 65}));
  EXPECT_EQ(convert<uint64_t>(QV_VECTOR_ELEMENT_TYPE_ASCIIZ, {0x80}),
            (std::vector<uint64_t>{std::numeric_limits<uint64_t>::max() - 127}));
  EXPECT_EQ(convert<uint8_t>(QV_VECTOR_ELEMENT_TYPE_UINT16, bytesOf<uint16_t>({300, 255})),
            (std::vector<uint8_t>{44, 255}));
  EXPECT_EQ(convert<uint16_t>(QV_VECTOR_ELEMENT_TYPE_UINT32, bytesOf<uint32_t>({0x12345678})),
            (std::vector<uint16_t>{0x5678}));
  EXPECT_EQ(convert<uint32_t>(QV_VECTOR_ELEMENT_TYPE_UINT64, bytesOf<uint64_t>({0x1'0000'0007ull})),
            (std::vector<uint32_t>{7}));
  EXPECT_EQ(convert<uint64_t>(QV_VECTOR_ELEMENT_TYPE_UINT8, {1, 255}), (std::vector<uint64_t>{1, 255}));
  EXPECT_EQ(convert<uint8_t>(QV_VECTOR_ELEMENT_TYPE_FLOAT, bytesOf<float>({3.99f, 0.5f})),
            (std::vector<uint8_t>{3, 0}));
  EXPECT_EQ(convert<uint32_t>(QV_VECTOR_ELEMENT_TYPE_DOUBLE, bytesOf<double>({4e9, 7.9})),
            (std::vector<uint32_t>{4000000000u, 7}));
  // Out of range: saturated, NaN gives 0.
  EXPECT_EQ(convert<uint8_t>(QV_VECTOR_ELEMENT_TYPE_DOUBLE,
                             bytesOf<double>({-3.5, 256.0, std::nan(""), INFINITY, -INFINITY})),
            (std::vector<uint8_t>{0, 255, 0, 255, 0}));
  EXPECT_EQ(convert<uint64_t>(QV_VECTOR_ELEMENT_TYPE_FLOAT, bytesOf<float>({1.8446744e19f, 1e30f})),
            (std::vector<uint64_t>{std::numeric_limits<uint64_t>::max(), std::numeric_limits<uint64_t>::max()}));
}

TEST(VectorElements, FloatingTargets) {
  EXPECT_EQ(convert<double>(QV_VECTOR_ELEMENT_TYPE_ASCIIZ, {0xE9}), (std::vector<double>{-23.0}));
  EXPECT_EQ(convert<float>(QV_VECTOR_ELEMENT_TYPE_ASCIIZ, {0x80, 0x7F}), (std::vector<float>{-128.0f, 127.0f}));
  EXPECT_EQ(convert<double>(QV_VECTOR_ELEMENT_TYPE_UINT64, bytesOf<uint64_t>({~0ull})),
            (std::vector<double>{18446744073709551616.0}));
  // Nearest float, ties to even: 2^24 + 1 lies halfway and goes to 2^24.
  EXPECT_EQ(convert<float>(QV_VECTOR_ELEMENT_TYPE_UINT32, bytesOf<uint32_t>({16777217u, 16777219u})),
            (std::vector<float>{16777216.0f, 16777220.0f}));
  EXPECT_EQ(convert<float>(QV_VECTOR_ELEMENT_TYPE_DOUBLE, bytesOf<double>({1e39, -1e39, 0.1})),
            (std::vector<float>{INFINITY, -INFINITY, 0.1f}));
  EXPECT_EQ(convert<double>(QV_VECTOR_ELEMENT_TYPE_FLOAT, bytesOf<float>({0.1f})),
            (std::vector<double>{static_cast<double>(0.1f)}));
}

TEST(VectorElements, CountsAndUnconvertedTypes) {
  struct Case {
    QVVectorElementType_enum type;
    size_t bytes;
    size_t elements;
  };
  const Case cases[] = {
      {QV_VECTOR_ELEMENT_TYPE_UINT16, 5, 2},
      {QV_VECTOR_ELEMENT_TYPE_UINT64, 7, 0},
      {QV_VECTOR_ELEMENT_TYPE_DOUBLE, 24, 3},
      {QV_VECTOR_ELEMENT_TYPE_ASCIIZ, 3, 3},
      {QV_VECTOR_ELEMENT_TYPE_COMPLEX_FLOAT, 16, 0},
      {QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE, 32, 0},
      {static_cast<QVVectorElementType_enum>(9), 32, 0},
      {static_cast<QVVectorElementType_enum>(-1), 32, 0},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes(c.bytes, 1);
    EXPECT_EQ(convert<double>(c.type, bytes).size(), c.elements) << c.type;
    EXPECT_EQ(convert<uint8_t>(c.type, bytes).size(), c.elements) << c.type;
  }
}

TEST(VectorElements, Records) {
  const CoreVectorData empty;
  EXPECT_TRUE(convertVectorToDouble(empty).empty());
  EXPECT_TRUE(convertVectorElements<uint32_t>(QV_VECTOR_ELEMENT_TYPE_UINT8, empty).empty());

  CoreVectorData doubles;
  const double values[] = {1.5, -2.25, 1e300};
  doubles.assign<double>(values);
  EXPECT_EQ(convertVectorToDouble(doubles), (std::vector<double>{1.5, -2.25, 1e300}));
  EXPECT_EQ(convertVectorElements<uint16_t>(doubles.elementType(), doubles), (std::vector<uint16_t>{1, 0, 65535}));
}

}  // namespace
}  // namespace quvane
