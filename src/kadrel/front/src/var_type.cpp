#include "quvane/kadrel_front/var_type.hpp"

#include <array>

#include "quvane/kadrel_front/error_messages.hpp"

namespace quvane::kadrel {

namespace {

constexpr std::array<const char*, 7> typeTexts = {"notype", "void", "var", "string", "const", "wave", "cvar"};
constexpr std::array<const char*, 4> attributeTexts = {"none", "bool", "arg", "vect"};

// Rows: left 1..6; columns: right 0..6.
constexpr int combined[6][7] = {
    {1, 1, 2, 3, 2, 5, 2},  // void
    {2, 1, 2, 3, 2, 5, 2},  // var
    {3, 1, 2, 3, 3, 5, 3},  // string
    {4, 1, 2, 5, 4, 5, 6},  // const
    {5, 1, 2, 5, 5, 5, 5},  // wave
    {6, 1, 2, 5, 6, 5, 6},  // cvar
};

}  // namespace

std::string VarType::toString(int type) {
  return type >= 1 && type <= 6 ? typeTexts[type] : typeTexts[0];
}

std::string VarType::attributeToString(int attribute) {
  return attribute >= 1 && attribute <= 3 ? attributeTexts[attribute] : attributeTexts[0];
}

int VarType::combine(int left, int right) {
  // Negative codes are refused as well: they would index outside the table.
  if (left > 6 || right > 6 || left < 0 || right < 0)
    throw VarTypeException(ErrorMessages::format(141, toString(left), toString(right)));
  if (left == notype) return right;
  return combined[left - 1][right];
}

int VarType::combineAttributes(int left, int right) {
  // Arithmetic and shifts on a truth value give numbers beyond 0 and 1, so bool does not pass
  // through; the bit operations that keep it (of two truth values) say so themselves.
  if (left == attrBool) left = attrNone;
  if (right == attrBool) right = attrNone;
  if (left == attrNone) return right;
  if (right == attrNone) return left;
  if (left == attrArg || right == attrArg) return attrArg;
  return attrNone;
}

}  // namespace quvane::kadrel
