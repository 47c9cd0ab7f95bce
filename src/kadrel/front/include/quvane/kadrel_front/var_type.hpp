#pragma once

// The type of every Kadrel quantity and the attribute every evaluated value carries, with the
// rules that give a binary operation's result type and attribute from its operands'.

#include <string>

#include "quvane/kadrel_front/message_exception.hpp"

namespace quvane::kadrel {

class VarTypeException : public MessageException {
 public:
  explicit VarTypeException(std::string message)
      : MessageException(std::move(message), "VarType Exception") {}
};

class VarType {
 public:
  // Type codes; the texts double as the declaring keywords.
  static constexpr int notype = 0;
  static constexpr int voidType = 1;
  static constexpr int var = 2;
  static constexpr int string = 3;
  static constexpr int constType = 4;
  static constexpr int wave = 5;
  static constexpr int cvar = 6;

  // Attribute codes.
  static constexpr int attrNone = 0;
  static constexpr int attrBool = 1;
  static constexpr int attrArg = 2;
  static constexpr int attrVect = 3;

  /// "notype" for every code outside 1..6.
  static std::string toString(int type);
  /// "none" for every code outside 1..3.
  static std::string attributeToString(int attribute);
  /// Result type of left <op> right (not symmetric); a code above 6 throws VarTypeException.
  static int combine(int left, int right);
  /// Attribute of a result made of two operands; never bool, which only the bit operations of
  /// two truth values (and the comparisons and logical operators) give.
  static int combineAttributes(int left, int right);
  /// Const or cvar: known while compiling.
  static bool isConstant(int type) { return type == constType || type == cvar; }
};

}  // namespace quvane::kadrel
