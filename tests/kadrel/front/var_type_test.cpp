#include "quvane/kadrel_front/var_type.hpp"

#include <gtest/gtest.h>

namespace quvane::kadrel {
namespace {

TEST(VarTypeTest, TextsOfTypesAndAttributes) {
  const char* types[] = {"notype", "void", "var", "string", "const", "wave", "cvar"};
  for (int code = 0; code <= 6; ++code) EXPECT_EQ(VarType::toString(code), types[code]) << code;
  for (int code : {7, 100, -1}) EXPECT_EQ(VarType::toString(code), "notype") << code;
  const char* attributes[] = {"none", "bool", "arg", "vect"};
  for (int code = 0; code <= 3; ++code) EXPECT_EQ(VarType::attributeToString(code), attributes[code]);
  for (int code : {4, -1}) EXPECT_EQ(VarType::attributeToString(code), "none") << code;
}

TEST(VarTypeTest, CombineFollowsTheWholeTable) {
  // Rows: left 0..6, columns: right 0..6; row 0 gives the right type.
  const int expected[7][7] = {
      {0, 1, 2, 3, 4, 5, 6}, {1, 1, 2, 3, 2, 5, 2}, {2, 1, 2, 3, 2, 5, 2}, {3, 1, 2, 3, 3, 5, 3},
      {4, 1, 2, 5, 4, 5, 6}, {5, 1, 2, 5, 5, 5, 5}, {6, 1, 2, 5, 6, 5, 6},
  };
  for (int left = 0; left <= 6; ++left)
    for (int right = 0; right <= 6; ++right)
      EXPECT_EQ(VarType::combine(left, right), expected[left][right]) << left << "," << right;
}

TEST(VarTypeTest, CombineIsNotSymmetric) {
  EXPECT_EQ(VarType::combine(VarType::string, VarType::constType), VarType::string);
  EXPECT_EQ(VarType::combine(VarType::constType, VarType::string), VarType::wave);
  EXPECT_EQ(VarType::combine(VarType::voidType, VarType::constType), VarType::var);
  EXPECT_EQ(VarType::combine(VarType::constType, VarType::voidType), VarType::voidType);
}

TEST(VarTypeTest, CombineRefusesCodesOutsideTheTable) {
  struct Case {
    int left, right;
    const char* message;
  };
  const Case cases[] = {
      {7, 2, "can't combine variables of type notype and var"},
      {2, 9, "can't combine variables of type var and notype"},
      // A negative code would index before the table.
      {-1, 4, "can't combine variables of type notype and const"},
      {0, -3, "can't combine variables of type notype and notype"},
  };
  for (const auto& c : cases) {
    try {
      VarType::combine(c.left, c.right);
      ADD_FAILURE() << c.left << "," << c.right << " was accepted";
    } catch (const VarTypeException& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  EXPECT_STREQ(VarTypeException("").what(), "VarType Exception");
}

TEST(VarTypeTest, CombineAttributes) {
  struct Case {
    int left, right, result;
  };
  const Case cases[] = {
      {3, 3, 0}, {3, 1, 3}, {1, 3, 3}, {1, 2, 2}, {2, 3, 2}, {0, 3, 3}, {2, 0, 2}, {0, 0, 0}, {1, 1, 0},
      {1, 0, 0}, {0, 1, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(VarType::combineAttributes(c.left, c.right), c.result) << c.left << "," << c.right;
}

TEST(VarTypeTest, ConstantMeansConstOrCvar) {
  for (int code = 0; code <= 6; ++code)
    EXPECT_EQ(VarType::isConstant(code), code == VarType::constType || code == VarType::cvar) << code;
}

}  // namespace
}  // namespace quvane::kadrel
