#include "quvane/foundation/vector_element_type.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <boost/exception/get_error_info.hpp>

#include "quvane/foundation/exceptions.hpp"

namespace quvane {
namespace {

QVVectorElementType_enum elementType(int32_t value) { return static_cast<QVVectorElementType_enum>(value); }

struct ElementCase {
  int32_t value;
  std::string text;
  std::size_t size;
};

const ElementCase elementTable[] = {
    {0, "uint8", 1}, {1, "uint16", 2},        {2, "uint32", 4},         {3, "uint64", 8},  {4, "float", 4},
    {5, "double", 8}, {6, "asciiz", 1}, {7, "complex_float", 8}, {8, "complex_double", 16},
};

TEST(VectorElementType, TheCEnumeratorsHaveTheirCodes) {
  EXPECT_EQ(QV_VECTOR_ELEMENT_TYPE_UINT8, 0);
  EXPECT_EQ(QV_VECTOR_ELEMENT_TYPE_FLOAT, 4);
  EXPECT_EQ(QV_VECTOR_ELEMENT_TYPE_ASCIIZ, 6);
  EXPECT_EQ(QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE, 8);
  EXPECT_EQ(sizeof(QVVectorElementType_enum), 4U);
}

TEST(VectorElementType, SizesAndTextsOfEveryType) {
  const ElementTypeFailureHandler unused = [](QVVectorElementType_enum) -> std::string {
    ADD_FAILURE() << "handler called";
    return "";
  };
  for (const auto& c : elementTable) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(elementSize(elementType(c.value)), c.size);
    EXPECT_EQ(elementSizeChecked(elementType(c.value)), c.size);
    EXPECT_EQ(stringToElementType(c.text), elementType(c.value));
    EXPECT_EQ(elementTypeToString(elementType(c.value), unused), c.text);
  }
}

TEST(VectorElementType, SizeOfValuesOutsideTheTableIsZero) {
  for (const int32_t value : {9, -1, 12, 1000, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(elementSize(elementType(value)), 0U);
  }
}

TEST(VectorElementType, CheckedSizeRejectsValuesOutsideTheTable) {
  const std::pair<int32_t, std::string> cases[] = {
      {9, "Unknown vector element type 9"},
      {-1, "Unknown vector element type -1"},
      {INT32_MIN, "Unknown vector element type -2147483648"},
  };
  for (const auto& [value, message] : cases) {
    SCOPED_TRACE(value);
    try {
      elementSizeChecked(elementType(value));
      ADD_FAILURE() << "no exception";
    } catch (const QVTypeMismatchException& e) {
      EXPECT_EQ(std::string(e.what()), message);
      EXPECT_EQ(e.code(), 0x8000);
      const auto* function = boost::get_error_info<boost::throw_function>(e);
      ASSERT_NE(function, nullptr);
      EXPECT_EQ(std::string(*function), "elementTypeError");
    }
  }
}

TEST(VectorElementType, OnlyExactTextsConvert) {
  for (const std::string text : {"Double", "", "uint8 ", " uint8", "complex"}) {
    SCOPED_TRACE(text);
    try {
      stringToElementType(text);
      ADD_FAILURE() << "no exception";
    } catch (const QVException& e) {
      EXPECT_EQ(std::string(e.what()),
                "Unrecognised text found while converting to QVVectorElementType_enum");
      EXPECT_EQ(e.code(), 0x8000);
    }
  }
}

TEST(VectorElementType, TextOfUnknownTypesComesFromTheHandler) {
  EXPECT_EQ(elementTypeToString(elementType(4), failWithException), "float");
  EXPECT_EQ(elementTypeToString(elementType(4), ElementTypeFailureHandler()), "float");
  EXPECT_EQ(elementTypeToString(elementType(12),
                                [](QVVectorElementType_enum t) { return "#" + std::to_string(int32_t(t)); }),
            "#12");
  try {
    elementTypeToString(elementType(12), failWithException);
    ADD_FAILURE() << "no exception";
  } catch (const QVException& e) {
    EXPECT_EQ(std::string(e.what()),
              "Unsupported QVVectorElementType_enum value 12 found while converting to text");
    EXPECT_EQ(e.code(), 0x8000);
  }
  EXPECT_THROW(elementTypeToString(elementType(12), ElementTypeFailureHandler()), std::bad_function_call);
}

}  // namespace
}  // namespace quvane
